// Progress of a conversion on standard error: bytes read (out of the total when known),
// MB/s and frames, at most ten updates a second; on a terminal the line is redrawn in
// place. One summary line at the end.
#ifndef VXCONVERT_PROGRESS_H
#define VXCONVERT_PROGRESS_H

#include <chrono>
#include <cstdint>
#include <cstdio>

namespace vxconvert {

class Progress {
public:
    // show: print updates; terminal: redraw one line; total: input size or -1.
    Progress(std::FILE* to, bool show, bool terminal, int64_t total);

    // frames is -1 when the target does not describe its frames.
    void Update(int64_t bytesIn, long frames);
    // Removes a progress line still on the terminal, so that a message can follow.
    void Clear();
    void Summary(int64_t bytesIn, int64_t bytesOut, long frames);

private:
    double Seconds() const;
    void PrintLine(int64_t bytesIn, long frames);

    std::FILE* m_to;
    bool m_show;
    bool m_terminal;
    bool m_lineOpen = false;
    int64_t m_total;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_last;
};

}  // namespace vxconvert

#endif
