#include "Tools/YZTFile.h"

#include <climits>

#include "Tools/QNConvert.h"
#include "Tools/QNSystem.h"

namespace Kavro { namespace Quarn {

namespace {
template <typename F>
F Resolve(void* lib, const char* name)
{
    return reinterpret_cast<F>(CQNSystem::GetProcAddress(lib, name));
}
}  // namespace

CYZTFile::CYZTFile(__YZTConfig& config)
    : m_hInst(nullptr),
      m_bInited(false),
      m_fileSize(-1),
      m_yztHandle(nullptr),
      m_fileHandle(nullptr),
      m_fYztCreate(nullptr),
      m_fYztClose(nullptr),
      m_fYztOpenFile(nullptr),
      m_fYztRead(nullptr),
      m_fYztSeek(nullptr),
      m_fYztTell(nullptr),
      m_fYztCloseFile(nullptr),
      m_fYztIsHandleValid(nullptr),
      m_fYztIsFileHandleValid(nullptr),
      m_fYztGetLastError(nullptr),
      m_fYztGetErrorMsg(nullptr)
{
    Init(config);
}

void CYZTFile::Init(__YZTConfig& config)
{
    m_hInst = CQNSystem::LoadStorageAdapter();
    if (m_hInst == nullptr) return;
    m_fYztCreate = Resolve<PFN_yztCreate>(m_hInst, "yztCreate");
    m_fYztClose = Resolve<PFN_yztClose>(m_hInst, "yztClose");
    m_fYztOpenFile = Resolve<PFN_yztOpenFile>(m_hInst, "yztOpenFile");
    m_fYztRead = Resolve<PFN_yztRead>(m_hInst, "yztRead");
    m_fYztSeek = Resolve<PFN_yztSeek>(m_hInst, "yztSeek");
    m_fYztTell = Resolve<PFN_yztTell>(m_hInst, "yztTell");
    m_fYztCloseFile = Resolve<PFN_yztCloseFile>(m_hInst, "yztCloseFile");
    m_fYztIsHandleValid = Resolve<PFN_isYZTHandleValid>(m_hInst, "isYZTHandleValid");
    m_fYztIsFileHandleValid = Resolve<PFN_isYZTFileHandleValid>(m_hInst, "isYZTFileHandleValid");
    m_fYztGetLastError = Resolve<PFN_yztGetLastError>(m_hInst, "yztGetLastError");
    m_fYztGetErrorMsg = Resolve<PFN_yztGetErrorMsg>(m_hInst, "yztGetErrorMsg");
    if (m_fYztCreate == nullptr) return;
    m_yztHandle = m_fYztCreate(&config);
    m_bInited = true;
}

CYZTFile::~CYZTFile()
{
    CloseFile();
    WipeString(m_szFileName);
    if (m_fYztClose != nullptr && m_fYztIsHandleValid != nullptr && m_yztHandle != nullptr &&
        m_fYztIsHandleValid(m_yztHandle) != 0) {
        m_fYztClose(m_yztHandle);
    }
    m_yztHandle = nullptr;
    if (m_hInst != nullptr) CQNSystem::FreeLibrary(m_hInst);
}

bool CYZTFile::FileValid() const
{
    return m_fYztIsFileHandleValid != nullptr && m_fileHandle != nullptr && m_fYztIsFileHandleValid(m_fileHandle) != 0;
}

bool CYZTFile::OpenFile(const char* path, OPEN_MODE mode)
{
    if (!m_bInited || path == nullptr || m_fYztOpenFile == nullptr || m_fYztIsFileHandleValid == nullptr) return false;
    if (m_fYztIsHandleValid == nullptr || m_fYztIsHandleValid(m_yztHandle) == 0 || mode != READ_ONLY) return false;
    CloseFile();
    URLInfo url;
    try {
        m_szFileName = path;
    } catch (...) {
        return false;
    }
    if (!CQNConvert::ParseUrl(path, url)) return false;
    m_fileHandle = m_fYztOpenFile(m_yztHandle, url.strFileName.c_str(), fileModeRead);
    m_fileSize = -1;
    return m_fileHandle != nullptr && m_fYztIsFileHandleValid(m_fileHandle) == 1;
}

bool CYZTFile::IsOpen()
{
    return m_bInited && m_fYztIsFileHandleValid != nullptr && m_fileHandle != nullptr &&
           m_fYztIsFileHandleValid(m_fileHandle) == 1;
}

long CYZTFile::ReadFile(void* buffer, long len)
{
    if (!m_bInited || buffer == nullptr || len <= 0 || m_fYztRead == nullptr || !FileValid()) return 0;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    long got = 0;
    int zeros = 0;
    while (got < len) {
        const long want = len - got > INT_MAX ? INT_MAX : len - got;
        const int n = m_fYztRead(m_fileHandle, out + got, static_cast<int>(want));
        if (n > 0) {
            got += n > want ? want : n;
            zeros = 0;
            continue;
        }
        if (n == -1) {
            CloseFile();
            break;
        }
        if (n < 0 || ++zeros > kMaxZeroReads) break;
        CQNSystem::QNSleep(kZeroReadWaitMs);
    }
    return got;
}

int64_t CYZTFile::GetSize()
{
    if (!m_bInited) return -1;
    if (m_fileSize >= 0) return m_fileSize;
    if (m_fYztSeek == nullptr || m_fYztTell == nullptr || !FileValid()) return -1;
    const int64_t pos = m_fYztTell(m_fileHandle);
    if (m_fYztSeek(m_fileHandle, 0, yztEnd) != 1) return -1;
    const int64_t end = m_fYztTell(m_fileHandle);
    m_fYztSeek(m_fileHandle, pos, yztBegin);
    if (end < 0) return -1;
    m_fileSize = end;
    return m_fileSize;
}

bool CYZTFile::SetPos(long offset, MOVE_MODE origin)
{
    if (!m_bInited || m_fYztSeek == nullptr || !FileValid()) return false;
    return m_fYztSeek(m_fileHandle, static_cast<int64_t>(offset), static_cast<int>(origin)) == 1;
}

bool CYZTFile::CloseFile()
{
    if (!m_bInited) return false;
    if (m_fYztCloseFile != nullptr && FileValid()) m_fYztCloseFile(m_fileHandle);
    m_fileHandle = nullptr;
    WipeString(m_szFileName);
    return true;
}

}}  // namespace Kavro::Quarn
