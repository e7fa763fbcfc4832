#include "Tools/QNFile.h"

namespace Kavro { namespace Quarn {

namespace {
const char* StdioMode(IFileManipulate::OPEN_MODE mode)
{
    switch (mode) {
    case IFileManipulate::READ_ONLY: return "rb";
    case IFileManipulate::WRITE_ONLY: return "wb";
    case IFileManipulate::READ_WRITE: return "r+";
    case IFileManipulate::READ_WRITE_SUPER: return "ab+";
    case IFileManipulate::WRITE_SUPER: return "a";
    }
    return nullptr;
}
}  // namespace

CQNFile::CQNFile() : m_pFile(nullptr) {}

CQNFile::~CQNFile() { CloseFile(); }

bool CQNFile::OpenFile(const char* path, OPEN_MODE mode)
{
    if (path == nullptr) return false;
    try {
        m_szFileName = path;
    } catch (...) {
        return false;
    }
    if (m_pFile != nullptr) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    const char* stdioMode = StdioMode(mode);
    if (stdioMode != nullptr) m_pFile = std::fopen(path, stdioMode);
    return m_pFile != nullptr;
}

bool CQNFile::CloseFile()
{
    m_szFileName.clear();
    CQNAutoMutexLock lock(m_lockHandle);
    if (m_pFile == nullptr) return false;
    const bool closed = std::fclose(m_pFile) == 0;
    m_pFile = nullptr;
    return closed;
}

long CQNFile::WriteFile(const char* data, long len)
{
    if (m_pFile == nullptr || data == nullptr || len <= 0) return 0;
    return static_cast<long>(std::fwrite(data, 1, static_cast<size_t>(len), m_pFile));
}

long CQNFile::ReadFile(void* buffer, long len)
{
    if (m_pFile == nullptr || buffer == nullptr || len <= 0) return 0;
    return static_cast<long>(std::fread(buffer, 1, static_cast<size_t>(len), m_pFile));
}

int64_t CQNFile::GetSize()
{
    if (m_pFile == nullptr) return 0;
    const off_t pos = ftello(m_pFile);
    if (pos < 0 || fseeko(m_pFile, 0, SEEK_END) != 0) return 0;
    const off_t end = ftello(m_pFile);
    fseeko(m_pFile, pos, SEEK_SET);
    return end < 0 ? 0 : static_cast<int64_t>(end);
}

bool CQNFile::SetPos(long offset, MOVE_MODE origin)
{
    if (m_pFile == nullptr) return false;
    return fseeko(m_pFile, static_cast<off_t>(offset), static_cast<int>(origin)) == 0;
}

}}  // namespace Kavro::Quarn
