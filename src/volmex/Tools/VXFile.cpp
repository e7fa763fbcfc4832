#include "Tools/VXFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace Kavro { namespace Volmex {

int OpenOutputFd(const char* path, bool exclusive, bool append)
{
    if (path == nullptr || *path == '\0') {
        return -1;
    }
    // Non-blocking, so that a FIFO is refused rather than waited on; the truncation waits
    // until the file is known to be a regular one.
    int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (exclusive) {
        flags |= O_EXCL;
    }
    if (append) {
        flags |= O_APPEND;
    }
    int fd;
    do {
        fd = ::open(path, flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const int fl = regular ? ::fcntl(fd, F_GETFL) : -1;
    if (!regular || fl < 0 || ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0 ||
        (!exclusive && !append && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        errno = regular ? errno : EINVAL;
        return -1;
    }
    return fd;
}

CVXFile::CVXFile() : m_pFile(nullptr) {}

CVXFile::~CVXFile()
{
    CloseFile();
}

bool CVXFile::OpenFile(const char* path, OPEN_MODE mode)
{
    static const char* const kModes[] = {"rb", "wb", "r+", "wb+", "a"};
    if (path == nullptr) {
        return IsOpen();
    }
    try {
        m_szFileName = path;
    } catch (...) {
        return IsOpen();
    }
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (mode == READ_ONLY || mode == READ_WRITE) {
        m_pFile = std::fopen(path, kModes[mode]);
    } else if (mode == WRITE_ONLY || mode == READ_WRITE_SUPER || mode == WRITE_SUPER) {
        const int fd = OpenOutputFd(path, false, mode == WRITE_SUPER);
        if (fd >= 0) {
            m_pFile = ::fdopen(fd, kModes[mode]);
            if (m_pFile == nullptr) {
                ::close(fd);
            }
        }
    }
    return IsOpen();
}

bool CVXFile::CloseFile()
{
    m_szFileName.clear();
    if (m_pFile == nullptr) {
        return true;
    }
    const bool ok = std::fclose(m_pFile) == 0;
    m_pFile = nullptr;
    return ok;
}

long CVXFile::WriteFile(const char* data, long length)
{
    if (m_pFile == nullptr || data == nullptr || length <= 0) {
        return 0;
    }
    const size_t written = std::fwrite(data, 1, static_cast<size_t>(length), m_pFile);
    // A buffered write always seems to succeed: only the flush tells whether it did.
    if (std::fflush(m_pFile) != 0) {
        return 0;
    }
    return static_cast<long>(written);
}

long CVXFile::ReadFile(void* buffer, long length)
{
    if (m_pFile == nullptr || buffer == nullptr || length <= 0) {
        return 0;
    }
    return static_cast<long>(std::fread(buffer, 1, static_cast<size_t>(length), m_pFile));
}

bool CVXFile::SetPos(long offset, MOVE_MODE origin)
{
    if (m_pFile == nullptr) {
        return false;
    }
    static const int kOrigins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (static_cast<unsigned>(origin) > VX_FILE_END) {
        return false;
    }
    return std::fseek(m_pFile, offset, kOrigins[origin]) == 0;
}

long CVXFile::TellPos()
{
    if (m_pFile == nullptr) {
        return 0;
    }
    const long pos = std::ftell(m_pFile);
    return pos < 0 ? 0 : pos;
}

long CVXFile::GetSize()
{
    if (m_pFile == nullptr) {
        return 0;
    }
    std::fseek(m_pFile, 0, SEEK_END);
    const long size = std::ftell(m_pFile);
    std::fseek(m_pFile, 0, SEEK_SET);
    return size < 0 ? 0 : size;
}

void CVXFile::VXSleep(unsigned ms)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(ms / 1000);
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0) {
    }
}

}}  // namespace Kavro::Volmex
