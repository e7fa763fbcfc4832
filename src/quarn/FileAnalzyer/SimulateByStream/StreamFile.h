// The thin file readers: a file read by running one stream reader over its bytes, with
// everything else done by the base. A format's class names its stream reader and, where
// it must, overrides a few of the base's slots.
#ifndef KAVRO_QUARN_FILEANALZYER_SIMULATEBYSTREAM_STREAMFILE_H
#define KAVRO_QUARN_FILEANALZYER_SIMULATEBYSTREAM_STREAMFILE_H

#include <new>

#include "FileAnalzyer/SimulateByStream/FileParseBase.h"

namespace Kavro { namespace Quarn {

template <class Stream>
class CStreamFile : public CFileParseBase {
public:
    CStreamFile() { m_pQuarn = new (std::nothrow) Stream(); }
    ~CStreamFile() override {}

    IStreamAnalzyer* CreateStreamObj() override { return new (std::nothrow) Stream(); }
    // The stream reader could be made.
    bool HasStreamReader() const { return m_pQuarn != nullptr; }
};

}}  // namespace Kavro::Quarn

#endif
