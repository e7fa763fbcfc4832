// A stdio file object: the output files of conversions and converters.
#ifndef KAVRO_VOLMEX_VXFILE_H
#define KAVRO_VOLMEX_VXFILE_H

#include <cstdio>
#include <string>

namespace Kavro { namespace Volmex {

class CVXFile {
public:
    enum OPEN_MODE {
        READ_ONLY = 0,        // "rb"
        WRITE_ONLY = 1,       // "wb"
        READ_WRITE = 2,       // "r+"
        READ_WRITE_SUPER = 3, // "wb+": created or truncated, read and write
        WRITE_SUPER = 4       // "a"
    };
    enum MOVE_MODE { VX_FILE_BEGIN = 0, VX_FILE_CURRENT = 1, VX_FILE_END = 2 };

    CVXFile();
    virtual ~CVXFile();
    CVXFile(const CVXFile&) = delete;
    CVXFile& operator=(const CVXFile&) = delete;

    // Closes an open stream first; true when a stream is open afterwards.
    bool OpenFile(const char* path, OPEN_MODE mode);
    // True when no stream was open or it closed cleanly.
    bool CloseFile();
    bool IsOpen() const { return m_pFile != nullptr; }
    // Writes and flushes; answers the bytes written (0 without a stream).
    long WriteFile(const char* data, long length);
    long ReadFile(void* buffer, long length);
    bool SetPos(long offset, MOVE_MODE origin);
    long TellPos();
    // The size; leaves the position at the start of the file.
    long GetSize();
    const char* GetFileName() const { return m_szFileName.c_str(); }
    static void VXSleep(unsigned ms);

private:
    std::string m_szFileName;
    FILE* m_pFile;
};

}}  // namespace Kavro::Volmex

#endif
