// Local files read and written with stdio, and the null object every failed open gives.
#ifndef KAVRO_QUARN_TOOLS_QNFILE_H
#define KAVRO_QUARN_TOOLS_QNFILE_H

#include <cstdio>
#include <string>

#include "Tools/FileManipulate.h"
#include "Tools/QNMutex.h"

namespace Kavro { namespace Quarn {

class CQNFile : public IFileManipulate {
public:
    CQNFile();
    ~CQNFile() override;
    CQNFile(const CQNFile&) = delete;
    CQNFile& operator=(const CQNFile&) = delete;

    bool OpenFile(const char* path, OPEN_MODE mode) override;
    bool CloseFile() override;
    bool IsOpen() override { return m_pFile != nullptr; }
    long WriteFile(const char* data, long len) override;
    long ReadFile(void* buffer, long len) override;
    int64_t GetSize() override;
    bool SetPos(long offset, MOVE_MODE origin) override;
    const char* GetFileName() const override { return m_szFileName.c_str(); }

private:
    std::string m_szFileName;
    CQNMutex m_lockHandle;
    FILE* m_pFile;
};

// Every operation fails; GetSize answers 1.
class CNullFileManip : public IFileManipulate {
public:
    bool OpenFile(const char*, OPEN_MODE) override { return false; }
    bool CloseFile() override { return false; }
    bool IsOpen() override { return false; }
    long WriteFile(const char*, long) override { return 0; }
    long ReadFile(void*, long) override { return 0; }
    int64_t GetSize() override { return 1; }
    bool SetPos(long, MOVE_MODE) override { return false; }
    const char* GetFileName() const override { return "Null"; }
};

}}  // namespace Kavro::Quarn

#endif
