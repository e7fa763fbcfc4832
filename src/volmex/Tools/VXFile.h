// A stdio file object: the output files of conversions and converters.
#ifndef KAVRO_VOLMEX_VXFILE_H
#define KAVRO_VOLMEX_VXFILE_H

#include <cstdio>
#include <string>

namespace Kavro { namespace Volmex {

// Opens an output file the library creates, read and write: never through a symbolic
// link at its last component, never anything but a regular file (a device, FIFO or
// folder is refused untouched), created with mode 0644 less the umask. exclusive refuses
// a name that exists; otherwise an existing file is truncated unless append is set.
// Answers the descriptor, or -1.
int OpenOutputFd(const char* path, bool exclusive, bool append = false);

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

    // Closes an open stream first; true when a stream is open afterwards. The writing
    // modes create the file as OpenOutputFd does.
    bool OpenFile(const char* path, OPEN_MODE mode);
    // True when no stream was open or it closed cleanly.
    bool CloseFile();
    bool IsOpen() const { return m_pFile != nullptr; }
    // Writes and flushes; answers the bytes written, 0 without a stream or when the
    // flush failed (the bytes did not all reach the file).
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
