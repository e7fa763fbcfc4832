// What the demuxer offers for each stream type: stream parsing, file parsing, both or
// neither. A declaration of its own, not derived from the reader factories.
#ifndef KAVRO_QUARN_PARSERMETHOD_STREAMTYPEMAP_H
#define KAVRO_QUARN_PARSERMETHOD_STREAMTYPEMAP_H

#include <cstdint>

namespace Kavro { namespace Quarn {

struct STREAM_TYPE_MAP_ENTRY {
    int32_t nStreamType;  // QN_STREAM_TYPE
    int32_t nParseType;   // QN_PARSE_TYPE
};

const int kStreamTypeMapSize = 256;
extern const STREAM_TYPE_MAP_ENTRY g_StreamTypeMap[kStreamTypeMapSize];

// The parse kind of the first entry of the stream type; 0 when no entry has it.
int GetStreamParseType(int streamType);

}}  // namespace Kavro::Quarn

#endif
