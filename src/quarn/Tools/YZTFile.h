// Read-only files of the network storage, reached through the storage adapter library.
#ifndef KAVRO_QUARN_TOOLS_YZTFILE_H
#define KAVRO_QUARN_TOOLS_YZTFILE_H

#include <string>

#include "Tools/FileManipulate.h"
#include "Tools/QNMutex.h"
#include "Tools/YZTAdapter.h"

namespace Kavro { namespace Quarn {

// The stored "yzt://" name holds the password, because the readers open their second
// object from GetFileName; it is never logged and is wiped at close and destruction.
class CYZTFile : public IFileManipulate {
public:
    // Consecutive "nothing yet" answers of one read before it ends with what it has.
    static const int kMaxZeroReads = 200;
    static const int kZeroReadWaitMs = 5;

    explicit CYZTFile(__YZTConfig& config);
    ~CYZTFile() override;
    CYZTFile(const CYZTFile&) = delete;
    CYZTFile& operator=(const CYZTFile&) = delete;

    bool OpenFile(const char* path, OPEN_MODE mode) override;
    bool CloseFile() override;
    bool IsOpen() override;
    long WriteFile(const char*, long) override { return 0; }
    long ReadFile(void* buffer, long len) override;
    int64_t GetSize() override;
    bool SetPos(long offset, MOVE_MODE origin) override;
    const char* GetFileName() const override { return m_szFileName.c_str(); }

private:
    void Init(__YZTConfig& config);
    bool FileValid() const;
    void waitForCircle(int) {}

    void* m_hInst;
    bool m_bInited;
    std::string m_szFileName;
    int64_t m_fileSize;
    CQNMutex m_lockHandle;
    void* m_yztHandle;
    void* m_fileHandle;
    PFN_yztCreate m_fYztCreate;
    PFN_yztClose m_fYztClose;
    PFN_yztOpenFile m_fYztOpenFile;
    PFN_yztRead m_fYztRead;
    PFN_yztSeek m_fYztSeek;
    PFN_yztTell m_fYztTell;
    PFN_yztCloseFile m_fYztCloseFile;
    PFN_isYZTHandleValid m_fYztIsHandleValid;
    PFN_isYZTFileHandleValid m_fYztIsFileHandleValid;
    PFN_yztGetLastError m_fYztGetLastError;
    PFN_yztGetErrorMsg m_fYztGetErrorMsg;
};

}}  // namespace Kavro::Quarn

#endif
