#include "Tools/VXFile.h"

#include <time.h>

namespace Kavro { namespace Volmex {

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
    if (static_cast<unsigned>(mode) <= WRITE_SUPER) {
        m_pFile = std::fopen(path, kModes[mode]);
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
    std::fflush(m_pFile);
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
