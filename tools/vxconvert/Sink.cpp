#include "Sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace vxconvert {

namespace {

const int64_t kBufferBytes = 1 << 20;
// Far beyond any output; a position past it is a writer fault, not a file to make.
const int64_t kMaxPosition = int64_t(1) << 44;
// A new file's blocks are reserved this far ahead of its writes: a write into reserved
// blocks skips the filesystem's allocation for each page it fills.
const int64_t kReserveBytes = int64_t(32) << 20;

}  // namespace

Sink::Sink(int fd, Kind kind) : m_fd(fd), m_kind(kind)
{
    if (kind != kMemory) {
        m_buf.reserve(kBufferBytes);
    }
}

void Sink::WriteAt(const unsigned char* data, int length, int64_t offset, int64_t origin)
{
    int64_t base = 0;
    if (origin == 1) {
        base = m_pos;
    } else if (origin == 2) {
        base = m_end;
    } else if (origin != 0) {
        m_error = m_error != 0 ? m_error : EINVAL;
        return;
    }
    Put(data, length, base + offset);
}

void Sink::Append(const unsigned char* data, int length)
{
    Put(data, length, m_end);
}

void Sink::Put(const unsigned char* data, int64_t length, int64_t at)
{
    if (m_error != 0 || data == nullptr || length <= 0) {
        return;
    }
    if (at < 0 || at > kMaxPosition) {
        m_error = EINVAL;
        return;
    }
    if (m_kind == kStream && at < m_written) {
        m_error = -1;  // those bytes are gone already
        return;
    }
    const int64_t bufEnd = m_bufAt + static_cast<int64_t>(m_buf.size());
    const bool joins = m_kind == kMemory || (!m_buf.empty() && at >= m_bufAt && at <= bufEnd &&
                                             at + length - m_bufAt <= kBufferBytes);
    if (joins) {
        if (m_kind == kMemory) {
            m_bufAt = 0;
        }
        const size_t from = static_cast<size_t>(at - m_bufAt);
        const size_t n = static_cast<size_t>(length);
        // Bytes over held ones are copied in place, the rest appended: nothing is zeroed
        // first but a gap before the piece.
        const size_t over = from < m_buf.size() ? std::min(n, m_buf.size() - from) : 0;
        try {
            if (from > m_buf.size()) m_buf.resize(from);
            m_buf.insert(m_buf.end(), data + over, data + n);
        } catch (const std::bad_alloc&) {
            m_error = ENOMEM;
            return;
        }
        if (over > 0) std::memcpy(m_buf.data() + from, data, over);
    } else {
        if (!Flush()) {
            return;
        }
        if (length >= kBufferBytes) {
            if (!WriteOut(data, length, at)) {
                return;
            }
        } else {
            m_bufAt = at;
            m_buf.assign(data, data + length);
        }
    }
    m_pos = at + length;
    if (m_pos > m_end) {
        m_end = m_pos;
    }
}

bool Sink::Flush()
{
    if (m_buf.empty()) {
        return m_error == 0;
    }
    const bool ok = WriteOut(m_buf.data(), static_cast<int64_t>(m_buf.size()), m_bufAt);
    m_buf.clear();
    return ok;
}

bool Sink::WriteOut(const unsigned char* data, int64_t length, int64_t at)
{
    if (m_error != 0) {
        return false;
    }
    if (m_kind != kFile && at != m_written) {
        m_error = -1;  // a stream takes its bytes in order, without gaps
        return false;
    }
    if (m_kind == kFile) {
        Reserve(at + length);
    }
    int64_t done = 0;
    while (done < length) {
        const size_t want = static_cast<size_t>(length - done);
        const ssize_t n = m_kind == kFile ? ::pwrite(m_fd, data + done, want, static_cast<off_t>(at + done))
                                          : ::write(m_fd, data + done, want);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            m_error = n < 0 ? errno : EIO;
            return false;
        }
        done += n;
    }
    m_written = at + length;
    return true;
}

void Sink::Reserve(int64_t end)
{
    if (m_reserved < 0 || end <= m_reserved) {
        return;
    }
    const int64_t from = m_reserved;
    const int64_t to = end + kReserveBytes;
    // The size stays as written; the blocks past it go back at Finish. A filesystem that
    // cannot reserve (or has no room to) is simply written without.
    if (::fallocate(m_fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from), static_cast<off_t>(to - from)) != 0) {
        m_reserved = -1;
        return;
    }
    m_reserved = to;
}

bool Sink::Finish()
{
    if (m_kind == kMemory) {
        m_kind = kStream;
        m_bufAt = 0;
    }
    const bool ok = Flush();
    if (m_kind == kFile && m_reserved > 0) {
        // Cutting the file at its own size frees the reserved blocks past the end.
        int r;
        do {
            r = ::ftruncate(m_fd, static_cast<off_t>(m_end));
        } while (r != 0 && errno == EINTR);
        m_reserved = 0;
    }
    return ok;
}

}  // namespace vxconvert
