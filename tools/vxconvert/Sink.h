// Where vxconvert's output goes: a file written through a buffer that joins consecutive
// positioned writes into large ones and seeks only where the position jumps, or a stream
// (standard output, a device) that takes bytes in order only, or memory written out at
// the end.
#ifndef VXCONVERT_SINK_H
#define VXCONVERT_SINK_H

#include <cstdint>
#include <vector>

namespace vxconvert {

class Sink {
public:
    enum Kind {
        kFile,    // seekable: positioned writes
        kStream,  // in order only; a write before the end fails
        kMemory   // everything held until Finish
    };

    Sink(int fd, Kind kind);

    // Writes length bytes at offset from origin (0 start, 1 current position, 2 end).
    void WriteAt(const unsigned char* data, int length, int64_t offset, int64_t origin);
    // Appends at the end.
    void Append(const unsigned char* data, int length);
    // Writes out what is held; false when any write failed.
    bool Finish();

    bool Failed() const { return m_error != 0; }
    // errno of the first failure, or -1 for a rewrite a stream cannot take.
    int Error() const { return m_error; }
    int64_t Size() const { return m_end; }

private:
    void Put(const unsigned char* data, int64_t length, int64_t at);
    bool Flush();
    bool WriteOut(const unsigned char* data, int64_t length, int64_t at);
    // Reserves a file's blocks up to past end.
    void Reserve(int64_t end);

    int m_fd;
    Kind m_kind;
    int m_error = 0;
    int64_t m_pos = 0;       // position after the last write
    int64_t m_end = 0;       // end of the output
    int64_t m_written = 0;   // bytes a stream has taken
    std::vector<unsigned char> m_buf;
    int64_t m_bufAt = 0;     // output position of m_buf[0]
    int64_t m_reserved = 0;  // a file's blocks reserved up to here; -1 when it cannot be
};

}  // namespace vxconvert

#endif
