/*
 * Answers which kinds of parsing a stream type has by searching a constant table of pairs from its
 * start, so threads may ask at the same time.
 */
#include "ParserMethod/StreamTypeMap.h"

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {
const int32_t ALL = QN_PARSE_TYPE_SUPPORT_ALL;
const int32_t STREAM = QN_PARSE_TYPE_ONLY_STREAM;
// The trailing underscore keeps the name apart from FILE of the C library.
const int32_t FILE_ = QN_PARSE_TYPE_ONLY_FILE;
const int32_t NONE = QN_PARSE_TYPE_NOT_SUPPORT;
}  // namespace

// Entries 63 to 255 are {0, 0}.
const STREAM_TYPE_MAP_ENTRY g_StreamTypeMap[kStreamTypeMapSize] = {
    {0, NONE},
    {1, ALL},     {3, ALL},     {4, ALL},     {5, STREAM},  {6, ALL},     {7, ALL},     {8, ALL},
    {9, FILE_},   {10, FILE_},  {11, ALL},    {12, ALL},    {13, ALL},    {14, ALL},    {15, FILE_},
    {16, ALL},    {17, ALL},    {18, ALL},    {19, FILE_},  {20, STREAM}, {21, ALL},    {22, ALL},
    {23, ALL},    {24, ALL},    {25, ALL},    {26, ALL},    {27, FILE_},  {28, STREAM}, {29, ALL},
    {30, STREAM}, {31, ALL},
    {129, ALL},   {130, ALL},   {131, ALL},   {132, ALL},   {133, ALL},   {134, ALL},   {135, STREAM},
    {136, NONE},  {137, ALL},   {138, ALL},   {139, ALL},   {140, ALL},   {141, ALL},   {142, ALL},
    {143, ALL},   {144, ALL},   {145, ALL},   {146, ALL},   {147, STREAM},
    {149, STREAM}, {150, ALL},  {151, STREAM}, {152, STREAM}, {153, STREAM}, {154, STREAM}, {155, FILE_},
    {156, ALL},   {157, STREAM}, {158, STREAM},
    {194, STREAM}, {159, STREAM}, {161, STREAM},
};

int GetStreamParseType(int streamType)
{
    // The entries are not in ascending order (194 stands before 159), so the scan is linear. Type
    // 0 stops at the first entry, ahead of the zero-filled tail.
    for (const STREAM_TYPE_MAP_ENTRY& entry : g_StreamTypeMap) {
        if (entry.nStreamType == streamType) {
            return entry.nParseType;
        }
    }
    // Types without an entry, such as 2 and 148, end here.
    return QN_PARSE_TYPE_NOT_SUPPORT;
}

}}  // namespace Kavro::Quarn
