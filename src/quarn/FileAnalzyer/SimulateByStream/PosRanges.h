// Byte ranges of a file that carry one frame, and their reading back: ranges that touch
// are read as one run, and a run that would not fit the buffer is left out.
#ifndef KAVRO_QUARN_FILEANALZYER_SIMULATEBYSTREAM_POSRANGES_H
#define KAVRO_QUARN_FILEANALZYER_SIMULATEBYSTREAM_POSRANGES_H

#include <cstdint>
#include <list>

#include "StreamAnalzyer/MPEG-2/TsChnStream.h"
#include "Tools/FileManipulate.h"

namespace Kavro { namespace Quarn {

typedef std::list<TsPosRange> PosRangeList;

// Adds [start, end] to the list, extending the last range when this one follows it.
inline void AppendPosRange(PosRangeList& list, int64_t start, int64_t end, int64_t cur = -1)
{
    if (!list.empty() && list.back().end + 1 == start) {
        list.back().end = end;
        return;
    }
    TsPosRange r;
    r.start = start;
    r.cur = cur == -1 ? start : cur;
    r.end = end;
    try {
        list.push_back(r);
    } catch (...) {
    }
}

// Reads the ranges into buffer (capacity bytes); answers the fill. A run the file does not
// give whole ends the read.
inline int64_t ReadPosRanges(IFileManipPtr& file, const PosRangeList& list, uint8_t* buffer, int64_t capacity)
{
    if (file.IsNull() || buffer == nullptr) return 0;
    int64_t fill = 0;
    auto it = list.begin();
    while (it != list.end()) {
        const int64_t start = it->start;
        int64_t end = it->end;
        for (++it; it != list.end() && it->start == end + 1; ++it) end = it->end;
        const int64_t len = end - start + 1;
        if (start < 0 || len <= 0 || len > capacity - fill) continue;
        if (!file->SetPos(static_cast<long>(start), IFileManipulate::QN_FILE_BEGIN)) break;
        const long got = file->ReadFile(buffer + fill, static_cast<long>(len));
        if (got > 0) fill += got;
        if (got != len) break;
    }
    return fill;
}

}}  // namespace Kavro::Quarn

#endif
