/*
 * Delivers a converter's output to one destination, a callback or the sink's own file, with an
 * optional debug copy beside it. While a CHold scope is open on the thread, CVXOutFile gathers
 * pieces that follow each other and writes them together. Small pieces are copied into a block;
 * large ones lying in memory announced through KeptUntilRelease are only pointed to. Such memory
 * must therefore stay in place until the outermost scope ends, which flushes the files first and
 * forgets the ranges afterwards. Deliver records a failed file write in a flag that the converter
 * collects with TakeWriteFailed.
 */
#include "Policy/ConvSink.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <vector>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "Ostel/CopyBytes.h"
#include "Policy/FramePolicy.h"
#include "Tools/VXFile.h"
#include "VolmexManager/Convert.h"

namespace Kavro { namespace Volmex {

namespace {

bool WriteAll(int fd, const uint8_t* data, int length)
{
    int64_t done = 0;
    // write may take only part: if 4 of 10 bytes go out, the next round offers the remaining 6. A
    // result of 0 counts as failure, since repeating it could loop forever.
    while (done < length) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(length - done));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return false;
        }
        done += n;
    }
    return true;
}

}  // namespace

// ---- own output file ---------------------------------------------------------------

namespace {

// The hold scopes open on this thread and the files holding bytes meanwhile.
thread_local int t_holdDepth = 0;
// The list belongs to the thread, so a file must be flushed on the thread whose writes it holds;
// on another one Forget would not find it.
thread_local std::vector<CVXOutFile*> t_holding;

// Bytes that stay in place until the outermost scope ends, [begin, end).
struct KeptRange {
    const uint8_t* begin;
    const uint8_t* end;
    // Whether the owner allows the bytes to be changed in place, as MayRewrite reports.
    bool rewritable;
};
thread_local std::vector<KeptRange> t_kept;
// Bounds the list that FindKept searches; a range beyond the limit is not recorded, and its pieces
// are copied.
const size_t kMaxKept = 4096;

const KeptRange* FindKept(const uint8_t* data, int64_t length)
{
    // The piece is nearly always in the latest frame.
    for (size_t i = t_kept.size(); i > 0; --i) {
        const KeptRange& r = t_kept[i - 1];
        // The piece must lie wholly inside one range: with 100 to 200 kept, 50 bytes at 150 fit
        // and 51 do not. Comparing against the space left avoids forming an address past the
        // range.
        if (data >= r.begin && data < r.end && length <= r.end - data) {
            return &r;
        }
    }
    return nullptr;
}

bool IsKept(const uint8_t* data, int length) { return FindKept(data, length) != nullptr; }

void Forget(CVXOutFile* file)
{
    for (size_t i = 0; i < t_holding.size(); ++i) {
        if (t_holding[i] == file) {
            // The last entry fills the gap, as the order of the list does not matter.
            t_holding[i] = t_holding.back();
            t_holding.pop_back();
            return;
        }
    }
}

}  // namespace

CVXOutFile::CHold::CHold() : m_bReleased(false)
{
    ++t_holdDepth;
}

CVXOutFile::CHold::~CHold()
{
    Release();
}

bool CVXOutFile::CHold::Release()
{
    // Only the first call counts, so the destructor may follow an explicit Release without
    // lowering the depth twice.
    if (m_bReleased) {
        return true;
    }
    m_bReleased = true;
    // An inner scope writes nothing and answers true; failures show when the outermost one is
    // released.
    if (--t_holdDepth > 0) {
        return true;
    }
    bool ok = true;
    while (!t_holding.empty()) {
        CVXOutFile* file = t_holding.back();
        // Flush stands before ok so that the remaining files are still written after one fails.
        // The loop ends because a listed file holds bytes, and Flush then takes it off the list.
        ok = file->Flush() && ok;  // drops itself from the list
    }
    // Must follow the flushes, as held pieces may point into these ranges.
    t_kept.clear();
    return ok;
}

bool CVXOutFile::MayRewrite(const uint8_t* data, int64_t length)
{
    const KeptRange* r = data != nullptr && length > 0 ? FindKept(data, length) : nullptr;
    return r != nullptr && r->rewritable;
}

void CVXOutFile::KeptUntilRelease(const uint8_t* data, int64_t length, bool rewritable)
{
    // Only the outermost scope's own input counts: an inner scope is another conversion's
    // input call, made from a callback, and that conversion may parse again (and drop
    // these bytes) before the outer scope ends.
    if (t_holdDepth != 1 || data == nullptr || length < kByReference || t_kept.size() >= kMaxKept) {
        return;
    }
    try {
        t_kept.push_back(KeptRange{data, data + length, rewritable});
    } catch (const std::bad_alloc&) {
        // Its pieces are copied.
    }
}

CVXOutFile::CVXOutFile()
    : m_fd(-1), m_bFailed(false), m_nPos(0), m_nEnd(0), m_nHeldAt(0), m_nHeld(0), m_nCopied(0), m_pBlock(nullptr)
{
}

CVXOutFile::~CVXOutFile()
{
    CloseFile();
    delete[] m_pBlock;
}

bool CVXOutFile::OpenFile(const char* path, bool exclusive)
{
    CloseFile();
    m_fd = OpenOutputFd(path, exclusive);
    m_bFailed = false;
    m_nPos = 0;
    m_nEnd = 0;  // created or truncated
    return m_fd >= 0;
}

bool CVXOutFile::CloseFile()
{
    if (m_fd < 0) {
        return true;
    }
    // Held bytes need the descriptor, so they go out before it is closed. An earlier failure of a
    // held write is reported here too.
    const bool flushed = Flush();
    const bool ok = ::close(m_fd) == 0;
    m_fd = -1;
    return flushed && ok;
}

bool CVXOutFile::WriteOut(const uint8_t* data, int64_t length, int64_t at)
{
    int64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(m_fd, data + done, static_cast<size_t>(length - done), static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

bool CVXOutFile::WriteHeld()
{
    size_t first = 0;
    int64_t at = m_nHeldAt;
    while (first < m_pieces.size()) {
        // One pwritev call accepts at most IOV_MAX pieces, so a longer list takes several rounds.
        const size_t count = std::min<size_t>(m_pieces.size() - first, IOV_MAX);
        ssize_t n = ::pwritev(m_fd, &m_pieces[first], static_cast<int>(count), static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += n;
        // A short write goes on where it stopped.
        while (n > 0 && first < m_pieces.size()) {
            struct iovec& piece = m_pieces[first];
            if (static_cast<size_t>(n) >= piece.iov_len) {
                n -= static_cast<ssize_t>(piece.iov_len);
                ++first;
            } else {
                piece.iov_base = static_cast<uint8_t*>(piece.iov_base) + n;
                piece.iov_len -= static_cast<size_t>(n);
                n = 0;
            }
        }
    }
    return true;
}

bool CVXOutFile::Flush()
{
    if (m_nHeld == 0) {
        return !m_bFailed;
    }
    m_nHeld = 0;
    m_nCopied = 0;
    Forget(this);
    if (m_fd < 0 || !WriteHeld()) {
        // The failure sticks until OpenFile: the held bytes are gone, and WriteAt refuses
        // everything after them.
        m_bFailed = true;
    }
    m_pieces.clear();
    return !m_bFailed;
}

bool CVXOutFile::WriteAt(int64_t offset, int origin, const uint8_t* data, int length)
{
    if (m_fd < 0 || m_bFailed || data == nullptr || length < 0 || origin < 0 || origin > 2) {
        return false;
    }
    // Origin 0 counts from the start, 1 from the current position and 2 from the end. Position and
    // end already include bytes that are held but not yet written.
    const int64_t base = origin == 0 ? 0 : origin == 1 ? m_nPos : m_nEnd;
    // Base is not negative, so only a positive offset can overflow. Base 100 with offset -120
    // gives -20 and is refused.
    if ((offset > 0 && base > INT64_MAX - offset) || base + offset < 0) {
        return false;
    }
    const int64_t at = base + offset;
    if (length > 0) {
        const bool byReference = t_holdDepth > 0 && length >= kByReference && IsKept(data, length);
        // A piece joins only if it starts where the held run ends. With 300 bytes held at 1000,
        // one for 1300 joins, while one going back to 1000 does not.
        const bool joins = m_nHeld > 0 && at == m_nHeldAt + m_nHeld && m_pieces.size() < kPieces &&
                           (byReference || m_nCopied + length <= kBlock);
        // The old run is flushed before a new run or a direct write starts, so overlapping writes
        // reach the file in the order they were made.
        if (!joins && (!Flush() || !Hold(at, length, byReference))) {
            if (m_bFailed || !WriteOut(data, length, at)) {
                return false;
            }
        } else {
            Append(data, length, byReference);
        }
        // Rewriting earlier bytes leaves the end where it is.
        if (at + length > m_nEnd) {
            m_nEnd = at + length;
        }
    }
    // Also runs for length 0, which makes an empty write a plain seek.
    m_nPos = at + length;
    return true;
}

bool CVXOutFile::Hold(int64_t at, int length, bool byReference)
{
    // False sends the piece straight to the file: outside a scope nothing is held, and a piece to
    // be copied that is as large as the block gains nothing from it.
    if (t_holdDepth == 0 || (!byReference && length >= kBlock)) {
        return false;
    }
    if (m_pBlock == nullptr) {
        m_pBlock = new (std::nothrow) uint8_t[kBlock];
    }
    try {
        if (m_pBlock == nullptr) {
            return false;
        }
        // Reserving here means that Append cannot run out of memory halfway. The file is listed
        // last, so a failure leaves no entry behind.
        m_pieces.reserve(kPieces);
        t_holding.push_back(this);
    } catch (const std::bad_alloc&) {
        return false;
    }
    m_nHeldAt = at;
    return true;
}

void CVXOutFile::Append(const uint8_t* data, int length, bool byReference)
{
    // Room for the piece is known: the list is reserved and the block checked.
    if (byReference) {
        m_pieces.push_back(iovec{const_cast<uint8_t*>(data), static_cast<size_t>(length)});
    } else {
        uint8_t* to = m_pBlock + m_nCopied;
        CopyBytes(to, data, static_cast<size_t>(length));
        m_nCopied += length;
        // Copies that lie back to back in the block share one entry: 10 and then 6 bytes become a
        // piece of 16. A referenced piece in between starts a new entry.
        if (!m_pieces.empty() && static_cast<uint8_t*>(m_pieces.back().iov_base) + m_pieces.back().iov_len == to) {
            m_pieces.back().iov_len += static_cast<size_t>(length);
        } else {
            m_pieces.push_back(iovec{to, static_cast<size_t>(length)});
        }
    }
    m_nHeld += length;
}

// ---- debug copies ------------------------------------------------------------------

struct CVXDebugCopy::State {
    // Guards fd and disabled, since one copy can serve converters on several threads.
    std::mutex lock;
    const char* name = nullptr;
    int fd = -1;
    bool disabled = false;
};

CVXDebugCopy::CVXDebugCopy(const char* name) : m_pState(new (std::nothrow) State)
{
    if (m_pState != nullptr) {
        m_pState->name = name;
    }
}

CVXDebugCopy::~CVXDebugCopy()
{
    if (m_pState != nullptr && m_pState->fd >= 0) {
        ::close(m_pState->fd);
    }
    delete m_pState;
}

CVXDebugCopy& CVXDebugCopy::Ps()
{
    // One object serves the whole process. On a POSIX system the backslash is an ordinary
    // character, so this names a file in the current directory.
    static CVXDebugCopy copy("E:\\Convertps.ps");
    return copy;
}

CVXDebugCopy& CVXDebugCopy::Ts()
{
    static CVXDebugCopy copy("E:\\ConvertTs.ts");
    return copy;
}

void CVXDebugCopy::Append(const uint8_t* data, int length)
{
    if (m_pState == nullptr || data == nullptr || length <= 0) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_pState->lock);
    if (m_pState->disabled) {
        return;
    }
    if (m_pState->fd < 0) {
        // Opened at the first append and continued if it exists. O_NOFOLLOW refuses a symbolic
        // link as the last path component, and a new file is open to its owner only.
        m_pState->fd = ::open(m_pState->name, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (m_pState->fd < 0) {
            m_pState->disabled = true;
            return;
        }
    }
    if (!WriteAll(m_pState->fd, data, length)) {
        ::close(m_pState->fd);
        m_pState->fd = -1;
        // One failure ends the copying until Reset; the conversion's own result is not affected.
        m_pState->disabled = true;
    }
}

bool CVXDebugCopy::Usable()
{
    if (m_pState == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(m_pState->lock);
    // Also true before the first append, when no open has been tried.
    return !m_pState->disabled;
}

void CVXDebugCopy::Reset()
{
    if (m_pState == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> guard(m_pState->lock);
    if (m_pState->fd >= 0) {
        ::close(m_pState->fd);
    }
    m_pState->fd = -1;
    m_pState->disabled = false;
}

// ---- sink --------------------------------------------------------------------------

CConvSink::CConvSink(ORDER order, CVXDebugCopy& debug)
    : m_cbPacket(nullptr),
      m_cbPacket2(nullptr),
      m_cbFile(nullptr),
      m_pUser(nullptr),
      m_bFileWriteEnable(false),
      m_eOrder(order),
      m_debug(debug),
      m_bWriteFailed(false)
{
}

int CConvSink::SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser)
{
    if (cbFile == nullptr) {
        return -1;
    }
    m_cbFile = cbFile;
    // All callbacks share this one pointer, so the latest setting applies to each of them.
    m_pUser = pUser;
    return 0;
}

void CConvSink::TakeCallbacks(const CConvert& record, int nParam)
{
    // 0 takes the plain callback, any other value the one that also receives offset and origin.
    // The frame-data callback is taken either way and goes first in Deliver.
    if (nParam == 0) {
        m_cbPacket = record.fVXPacketsCallback;
    } else {
        m_cbFile = record.fVXPacketsCallbackEx;
    }
    m_cbPacket2 = record.fVXFrameDataCallback;
    m_pUser = record.pPacketUser;
}

int CConvSink::Deliver(BLOutputData* data, BLOutputInfo* info)
{
    if (data == nullptr) {
        return -1;
    }
    const int length = data->data_size > 0 ? data->data_size : 0;
    auto toFile = [&]() {
        if (!m_fFile.WriteAt(data->offset_pos64, data->offset_type, data->data_pointer, length)) {
            m_bWriteFailed = true;
            // The zero size is visible in the writer's own record; the debug copy below still uses
            // the length saved before.
            data->data_size = 0;
        }
    };
    // Only the first match receives the data. ORDER_PS puts the positioned callback before the own
    // file, the other order puts it after; with no destination the data is dropped and the answer
    // is still 0.
    if (m_cbPacket2 != nullptr) {
        VX_FRAME_INFO desc;
        FillFrameDescription(info, desc);
        m_cbPacket2(&desc, data->data_pointer, length, m_pUser);
    } else if (m_cbPacket != nullptr) {
        m_cbPacket(data->data_pointer, length, m_pUser);
    } else if (m_eOrder == ORDER_PS && m_cbFile != nullptr) {
        m_cbFile(data->data_pointer, length, data->offset_pos64, data->offset_type, m_pUser);
    } else if (m_fFile.IsOpen()) {
        toFile();
    } else if (m_cbFile != nullptr) {
        m_cbFile(data->data_pointer, length, data->offset_pos64, data->offset_type, m_pUser);
    }
    if (m_bFileWriteEnable) {
        m_debug.Append(data->data_pointer, length);
    }
    return 0;
}

bool CConvSink::TakeWriteFailed()
{
    // Reading clears the flag, so one failure is reported once.
    const bool failed = m_bWriteFailed;
    m_bWriteFailed = false;
    return failed;
}

}}  // namespace Kavro::Volmex
