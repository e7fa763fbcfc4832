// Where the PS and TS converters send each piece of writer output: the caller's
// frame-data, plain or positioned callback, or the converter's own output file; and the
// process-wide debug copies switched on by "write_enable".
#ifndef KAVRO_VOLMEX_CONVSINK_H
#define KAVRO_VOLMEX_CONVSINK_H

#include <cstdint>
#include <string>
#include <vector>

#include <sys/uio.h>

#include "Borlet/Borlet.h"
#include "Volmex/Volmex.h"

namespace Kavro { namespace Volmex {

class CConvert;

// A converter's own output file, created or truncated as OpenOutputFd does. Pieces are
// written at the position the writer names. Inside a CHold scope (one input call) the
// contiguous pieces gather, and go out in one gathered write when the copy block of
// kBlock bytes or the list of kPieces pieces is full, when a piece lands elsewhere (a
// rewrite of the head or a jump), at close and when the scope ends; outside one every
// piece goes out at once. A piece of at least kByReference bytes that lies within bytes
// kept until the scope ends (KeptUntilRelease) is held where it is; others are copied
// into the block. Bytes held that cannot be written fail the scope and every later write
// of the file.
class CVXOutFile {
public:
    static const int64_t kBlock = 1 << 20;
    static const size_t kPieces = 1024;
    static const int kByReference = 256;

    // Bytes that stay in place until this thread's outermost hold scope ends (the frames a
    // demuxer handed out of the input being converted), changed only by the writer they
    // go to, and by it only where rewritable (bytes of the library's own, not the
    // caller's). Ignored outside a scope or inside an inner one, and for fewer than
    // kByReference bytes.
    static void KeptUntilRelease(const uint8_t* data, int64_t length, bool rewritable);
    // Whether the bytes lie within rewritable kept ones.
    static bool MayRewrite(const uint8_t* data, int64_t length);

    // Holds the writes of this thread's files while it lives; scopes nest.
    class CHold {
    public:
        CHold();
        ~CHold();
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;
        // Sends out what the files hold (at the end of the outermost scope only); false
        // when a write failed.
        bool Release();

    private:
        bool m_bReleased;
    };

    CVXOutFile();
    ~CVXOutFile();
    CVXOutFile(const CVXOutFile&) = delete;
    CVXOutFile& operator=(const CVXOutFile&) = delete;

    // Closes an open file first; true when the file is open afterwards. exclusive
    // refuses a name that exists.
    bool OpenFile(const char* path, bool exclusive = false);
    // Sends out what is held; true when no file was open or it closed cleanly.
    bool CloseFile();
    bool IsOpen() const { return m_fd >= 0; }
    // Positions (origin 0 start, 1 current, 2 end) and writes all bytes; false on any
    // failure.
    bool WriteAt(int64_t offset, int origin, const uint8_t* data, int length);
    // Sends out what is held; false when that or an earlier held write failed.
    bool Flush();

private:
    bool WriteOut(const uint8_t* data, int64_t length, int64_t at);
    // Writes the held pieces at m_nHeldAt.
    bool WriteHeld();
    // Starts holding at `at` for a piece of length bytes (copied unless byReference);
    // false when the piece goes out at once.
    bool Hold(int64_t at, int length, bool byReference);
    // Adds a piece behind the held ones.
    void Append(const uint8_t* data, int length, bool byReference);

    int m_fd;
    bool m_bFailed;     // held bytes were lost
    int64_t m_nPos;     // where the next piece of origin 1 goes
    int64_t m_nEnd;     // the file's length once the held bytes are out
    int64_t m_nHeldAt;  // file position of the held block
    int64_t m_nHeld;    // bytes held
    int64_t m_nCopied;  // bytes of the block in use
    uint8_t* m_pBlock;  // kBlock bytes, allocated on first hold
    std::vector<struct iovec> m_pieces;  // the held pieces in file order
};

// One debug copy file, shared by every conversion of the process. It is opened once, on
// the first piece, in the working directory, appending, without following a link and
// readable by its owner only; a failed open or write turns it off for the process.
class CVXDebugCopy {
public:
    static CVXDebugCopy& Ps();  // "E:\Convertps.ps"
    static CVXDebugCopy& Ts();  // "E:\ConvertTs.ts"

    void Append(const uint8_t* data, int length);
    // True while pieces may still be appended.
    bool Usable();
    // Closes the file and allows a new open (for a new working directory).
    void Reset();

private:
    explicit CVXDebugCopy(const char* name);
    ~CVXDebugCopy();

    struct State;
    State* m_pState;
};

// The sink of a PS or TS converter.
class CConvSink {
public:
    enum ORDER {
        ORDER_PS,  // frame-data, plain, positioned callback, own file
        ORDER_TS   // frame-data, plain callback, own file, positioned callback
    };

    CConvSink(ORDER order, CVXDebugCopy& debug);

    pfVXPacketsCallback m_cbPacket;
    pfVXFrameDataCallback m_cbPacket2;
    pfVXPacketsCallbackEx m_cbFile;
    void* m_pUser;
    CVXOutFile m_fFile;
    bool m_bFileWriteEnable;

    // Sets the positioned callback and its user value: -1 for a null callback, else 0.
    int SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser);
    // Takes the callbacks of a conversion record: the plain callback (nParam 0) or the
    // positioned one (nParam 2), with the frame-data callback and the user value.
    void TakeCallbacks(const CConvert& record, int nParam);

    // Delivers one piece: -1 for a null piece, else 0. A failed write of the own file
    // is noted (WriteFailed) and reported to the writer by lowering data_size.
    int Deliver(BLOutputData* data, BLOutputInfo* info);

    // Write failures since the last call; clears the note.
    bool TakeWriteFailed();

private:
    ORDER m_eOrder;
    CVXDebugCopy& m_debug;
    bool m_bWriteFailed;
};

}}  // namespace Kavro::Volmex

#endif
