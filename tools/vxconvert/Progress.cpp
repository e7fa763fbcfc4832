/*
 * Writes a running progress line and a closing summary of a conversion to a given stream. Updates
 * are throttled against the time of the last printed line, and rates are averages since
 * construction. On a terminal one line is redrawn in place, and a flag remembers that it is still
 * open so that it can be wiped before other output.
 */
#include "Progress.h"

namespace vxconvert {

namespace {

const auto kInterval = std::chrono::milliseconds(100);

double Mb(int64_t bytes)
{
    return static_cast<double>(bytes) / 1e6;
}

}  // namespace

Progress::Progress(std::FILE* to, bool show, bool terminal, int64_t total)
    : m_to(to),
      m_show(show),
      m_terminal(terminal),
      m_total(total),
      m_start(std::chrono::steady_clock::now()),
      m_last(m_start)
{
}

double Progress::Seconds() const
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
}

// The last print time starts at construction, so a run shorter than 100 ms prints no progress
// line.
void Progress::Update(int64_t bytesIn, long frames)
{
    if (!m_show) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - m_last < kInterval) {
        return;
    }
    m_last = now;
    PrintLine(bytesIn, frames);
}

void Progress::PrintLine(int64_t bytesIn, long frames)
{
    const double seconds = Seconds();
    std::fputs(m_terminal ? "\r" : "", m_to);
    // A total of zero or less counts as unknown: it drops the percentage and avoids dividing by
    // zero.
    if (m_total > 0) {
        std::fprintf(m_to, "vxconvert: %.1f of %.1f MB (%d%%)", Mb(bytesIn), Mb(m_total),
                     static_cast<int>(bytesIn * 100 / m_total));
    } else {
        std::fprintf(m_to, "vxconvert: %.1f MB", Mb(bytesIn));
    }
    std::fprintf(m_to, ", %.1f MB/s", seconds > 0 ? Mb(bytesIn) / seconds : 0.0);
    if (frames >= 0) {
        std::fprintf(m_to, ", %ld frames", frames);
    }
    // On a terminal the line is redrawn; the rest of a longer earlier line is erased.
    std::fputs(m_terminal ? "\033[K" : "\n", m_to);
    std::fflush(m_to);
    // Only a terminal line stays open; elsewhere the newline has ended it and Clear does nothing.
    m_lineOpen = m_terminal;
}

void Progress::Clear()
{
    if (m_lineOpen) {
        std::fputs("\r\033[K", m_to);
        std::fflush(m_to);
        m_lineOpen = false;
    }
}

// Prints even when progress is hidden; a negative frame count leaves that part out.
void Progress::Summary(int64_t bytesIn, int64_t bytesOut, long frames)
{
    Clear();
    const double seconds = Seconds();
    std::fprintf(m_to, "vxconvert: %lld bytes in, %lld bytes out", static_cast<long long>(bytesIn),
                 static_cast<long long>(bytesOut));
    if (frames >= 0) {
        std::fprintf(m_to, ", %ld frames", frames);
    }
    std::fprintf(m_to, ", %.2f s, %.1f MB/s\n", seconds, seconds > 0 ? Mb(bytesIn) / seconds : 0.0);
    std::fflush(m_to);
}

}  // namespace vxconvert
