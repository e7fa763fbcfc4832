/*
 * Indexes an MPEG program stream file and reads its frames back by number. Pass finds one pack
 * after another by its start code and hands each to the pack walker with this object as receiver:
 * OnPes notes where the packets lie in the file, and OnFrame ties each finished frame to the
 * packets that hold it. GetFrameByIndex later reads those ranges again and cuts the frame out of
 * their payloads. Indexing and reading back share two buffers, so OnFrame and GetFrameByIndex both
 * work under m_csMutex.
 */
#include "FileAnalzyer/PS/PSFile.h"

#include <cstring>
#include <new>

#include "Quarn/Quarn.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"
#include "Tools/FileFactory.h"

namespace Kavro { namespace Quarn {

// The buffers are allocated without throwing; Pass and GetFrameByIndex test them and report the
// lack of memory, since a constructor has no result to do it with.
CPSFile::CPSFile()
    : m_pFPContext(nullptr),
      m_nFrameBeginPos(-1),
      m_nFrameEndPos(-1),
      m_NowPsHeadPos(-1),
      m_nVideoSkip(0),
      m_pFrameBuffer(new (std::nothrow) uint8_t[kBufferLen]),
      m_pStreamBuffer(new (std::nothrow) uint8_t[kBufferLen]),
      m_pReadBuff(new (std::nothrow) uint8_t[kBlockLen]),
      m_nFrameBufferlen(0),
      m_nStreamBufferlen(0),
      m_nScanBase(0),
      m_nScanLen(0),
      m_nAudioNumber(0),
      m_nVideoNumber(0),
      m_nKeyFrameNum(0),
      m_nResidual(0)
{
    m_pQuarn = new (std::nothrow) CPSStream();
    std::memset(&fileInfo, 0, sizeof fileInfo);
}

CPSFile::~CPSFile()
{
    delete m_pFPContext;
    delete[] m_pFrameBuffer;
    delete[] m_pStreamBuffer;
    delete[] m_pReadBuff;
    if (!m_fileForReadData.IsNull()) m_fileForReadData->CloseFile();
}

int CPSFile::StopParse()
{
    // Looked at between packs, so the pack in hand is finished first. Pass does not clear the
    // flag, so a stop set beforehand keeps it from walking any pack.
    m_bStopParse.store(true);
    return QN_SUCCESS;
}

int CPSFile::ParseFile(IFileManipPtr& file, IIndexCallBack* callback)
{
    return Pass(file, callback, 0, INT64_MAX, false);
}

int CPSFile::ParseSlice(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t size)
{
    // The last test keeps offset + size from overflowing. Their sum is the first position behind
    // the slice.
    if (offset < 0 || size <= 0 || size > INT64_MAX - offset) return QN_ERROR_PARAMETER;
    return Pass(file, callback, offset, offset + size, true);
}

void CPSFile::Progress(int64_t done, int64_t total)
{
    if (total <= 0) return;
    int64_t p = static_cast<int64_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
    // Held at 99 while packs are being walked; 100 is set by Pass alone, once the walker has been
    // flushed.
    if (p >= 100) p = 99;
    if (p < 0) p = 0;
    m_nProcess.store(static_cast<int32_t>(p));
}

// Answers the file position of the next 00 00 01 BA at or after from, or -1. The last block read
// stays in m_pReadBuff as a window on the file, so searches close together do not read it again.
int64_t CPSFile::FindPackStart(int64_t from)
{
    IFileManipPtr& file = m_pFPContext->m_pFile;
    for (;;) {
        // A new block is needed unless all four bytes of a start code at from would lie inside the
        // window.
        if (from < m_nScanBase || from + 4 > m_nScanBase + m_nScanLen) {
            if (!file->SetPos(static_cast<long>(from), IFileManipulate::QN_FILE_BEGIN)) return -1;
            m_pFPContext->m_nCurFilePos = from;
            const long n = m_pFPContext->ReadBuffer(m_pReadBuff, static_cast<long>(kBlockLen));
            m_nScanBase = from;
            m_nScanLen = n > 0 ? n : 0;
            if (m_nScanLen < 4) return -1;
        }
        const uint8_t* d = m_pReadBuff;
        for (int64_t i = from - m_nScanBase; i + 4 <= m_nScanLen; ++i) {
            if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && d[i + 3] == 0xBA) return m_nScanBase + i;
        }
        // Keep the last three bytes: a start code may run over the block end.
        const int64_t next = m_nScanBase + m_nScanLen - 3;
        // A short block was the last one in the file. After a full block the search goes on at its
        // last three bytes: with 1000 bytes from position 0 that is 997, and as 997 + 4 is past
        // 1000 the window is loaded anew from there.
        if (m_nScanLen < kBlockLen) return -1;
        from = next > from ? next : from + 1;
    }
}

// Sets m_nFrameBeginPos and m_nFrameEndPos to the first and last byte of the next pack. Packs
// starting at 0 and 2048 give 0 and 2047 for the first; the last pack runs to the end of the file.
bool CPSFile::GetNextPsPacketPos(int64_t from)
{
    const int64_t begin = FindPackStart(from);
    if (begin < 0) return false;
    m_nFrameBeginPos = begin;
    int64_t header = 14;
    // The low three bits of byte 13 count the stuffing bytes behind the 14-byte pack header: a
    // value of 3 makes it 17 bytes. The search for the next pack starts behind them.
    if (begin + 13 < m_nScanBase + m_nScanLen && begin >= m_nScanBase) header += m_pReadBuff[begin + 13 - m_nScanBase] & 7;
    const int64_t next = FindPackStart(begin + header);
    m_nFrameEndPos = next >= 0 ? next - 1 : m_nFileSize - 1;
    return m_nFrameEndPos >= m_nFrameBeginPos;
}

int CPSFile::Pass(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t limit, bool slice)
{
    if (m_pFrameBuffer == nullptr || m_pStreamBuffer == nullptr || m_pReadBuff == nullptr)
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (file.IsNull()) return QN_ERROR_PARAMETER;
    m_pIndexCallBack = callback;
    m_nProcess.store(0);
    {
        CQNAutoMutexLock lock(m_csMutex);
        // A second handle on the same file. ReadFrameBytes reads through it while a pack is being
        // walked, so the scan's own handle is not moved.
        m_fileForReadData = CFileFactory::createFileManipObj(file->GetFileName(), IFileManipulate::READ_ONLY);
        if (m_fileForReadData.IsNull() || !m_fileForReadData->IsOpen()) return QN_ERROR_FILE_OPEN;
        m_nFileSize = m_fileForReadData->GetSize();
    }
    delete m_pFPContext;
    m_pFPContext = new (std::nothrow) CFileParseContext(file);
    if (!m_pPass) m_pPass.reset(new (std::nothrow) CPSStream());
    if (m_pFPContext == nullptr || !m_pPass) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    try {
        m_pack.resize(static_cast<size_t>(slice ? 1048576 : kBufferLen));
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    // The window may still hold bytes from an earlier pass, perhaps of another file, so it is
    // emptied before the first search.
    m_nScanBase = 0;
    m_nScanLen = 0;
    const int64_t total = slice ? limit - offset : m_nFileSize;
    int64_t from = offset;
    while (!m_bStopParse.load() && GetNextPsPacketPos(from)) {
        // The end position is inclusive and limit is not, so a pack must lie wholly inside. For a
        // slice of 4096 bytes from 0, a pack ending at 4095 is walked and one ending at 4096 stops
        // the pass.
        if (slice && m_nFrameEndPos >= limit) {
            m_bStopParse.store(true);
            break;
        }
        int64_t len = m_nFrameEndPos - m_nFrameBeginPos + 1;
        // An oversized pack is walked only as far as the buffer reaches; from still moves behind
        // its real end.
        if (len > static_cast<int64_t>(m_pack.size())) len = static_cast<int64_t>(m_pack.size());
        if (!file->SetPos(static_cast<long>(m_nFrameBeginPos), IFileManipulate::QN_FILE_BEGIN)) break;
        m_pFPContext->m_nCurFilePos = m_nFrameBeginPos;
        const long got = m_pFPContext->ReadBuffer(m_pack.data(), static_cast<long>(len));
        if (got > 0) {
            // Set before the walk so that the first packet of this pack takes the pack header into
            // its range; OnPes clears it.
            m_NowPsHeadPos = m_nFrameBeginPos;
            m_pPass->WalkFilePack(m_pack.data(), static_cast<int>(got), this, this);
        }
        Progress(m_nFrameEndPos - offset, total);
        from = m_nFrameEndPos + 1;
    }
    // Comes before the totals are copied, so that frames handed over by the flush are counted too.
    m_pPass->FlushFileWalk();
    m_nProcess.store(100);
    // A slice neither completes the index nor reports file totals; those belong to a pass over the
    // whole file.
    if (slice) return QN_SUCCESS;
    m_bStopParse.store(true);
    m_IndexList.SetIndexComplete(true);
    if (callback != nullptr) {
        fileInfo.videonum = static_cast<uint32_t>(m_nVideoNumber);
        fileInfo.audionum = static_cast<uint32_t>(m_nAudioNumber);
        fileInfo.framenum = fileInfo.videonum + fileInfo.audionum;
        fileInfo.filesize = static_cast<uint32_t>(m_nFileSize);
        fileInfo.filesize64 = m_nFileSize;
        // OnFrame sums milliseconds; the report is in whole seconds, so 2500 becomes 2.
        fileInfo.duration /= 1000;
        fileInfo.keyframenum = static_cast<uint32_t>(m_nKeyFrameNum);
        callback->OnFileInfo(&fileInfo);
    }
    return QN_SUCCESS;
}

// Turns a packet's place in the pack into file positions. For a pack at 2048 and a first packet at
// 14 with 2034 bytes, start is 2048, cur is 2062 and the inclusive end is 4095; later packets of
// the pack have start equal to cur.
void CPSFile::OnPes(bool video, int start, int len)
{
    TsPosRange r;
    r.cur = m_nFrameBeginPos + start;
    r.start = m_NowPsHeadPos >= 0 ? m_NowPsHeadPos : r.cur;
    r.end = r.cur + len - 1;
    m_NowPsHeadPos = -1;
    if (!video) {
        // Only the latest audio packet is remembered, while video packets queue up because one
        // frame can span several.
        m_AudioPesPos = r;
        return;
    }
    try {
        m_lsPerVideoPos.push_back(r);
    } catch (...) {
        return;
    }
    // Data the cutter never hands on (a codec it does not cut) must not pile up.
    int64_t held = 0;
    for (const TsPosRange& p : m_lsPerVideoPos) held += p.end - p.start + 1;
    // The oldest ranges go first, but one always stays. The skip counted into the payload of the
    // front range, so it loses its meaning when that range is dropped.
    while (held > kBufferLen && m_lsPerVideoPos.size() > 1) {
        held -= m_lsPerVideoPos.front().end - m_lsPerVideoPos.front().start + 1;
        m_lsPerVideoPos.pop_front();
        m_nVideoSkip = 0;
    }
}

// Reads the ranges one behind the other into m_pFrameBuffer and their bare payloads into
// m_pStreamBuffer; at records where each range landed in both. A false result still leaves the
// parts read so far in the buffers and in at.
bool CPSFile::ReadFrameBytes(const PosRangeList& ranges, std::vector<RangeBytes>& at)
{
    at.clear();
    m_nFrameBufferlen = 0;
    m_nStreamBufferlen = 0;
    for (const TsPosRange& r : ranges) {
        const int64_t len = r.end - r.start + 1;
        if (r.start < 0 || len <= 0 || r.cur < r.start || r.cur > r.end) return false;
        // Compared with the room left, so that no sum has to be formed; a range that does not fit
        // ends the reading.
        if (len > kBufferLen - m_nFrameBufferlen) return false;
        PosRangeList one(1, r);
        const int64_t got = ReadPosRanges(m_fileForReadData, one, m_pFrameBuffer + m_nFrameBufferlen, len);
        RangeBytes b{m_nFrameBufferlen, m_nFrameBufferlen + got, m_nStreamBufferlen, m_nStreamBufferlen};
        m_nFrameBufferlen += got;
        // The bytes before the packet, such as a pack header, stay in the frame buffer but are
        // stepped over for the payload parser.
        const int64_t pes = r.cur - r.start;
        if (got > pes) {
            QN_PES_PAYLOAD_INFO info;
            std::memset(&info, 0, sizeof info);
            int offset = 0;
            CPESParser::GetPayloadWithParse(m_pFrameBuffer + b.psStart + pes, static_cast<int>(got - pes), &info, offset,
                                            false);
            int64_t n = info.pData != nullptr ? info.nDataLen : 0;
            if (n > kBufferLen - m_nStreamBufferlen) n = kBufferLen - m_nStreamBufferlen;
            if (n > 0) std::memcpy(m_pStreamBuffer + m_nStreamBufferlen, info.pData, static_cast<size_t>(n));
            m_nStreamBufferlen += n;
            b.esEnd = m_nStreamBufferlen;
        }
        try {
            at.push_back(b);
        } catch (...) {
            return false;
        }
        // Tested after the range was recorded, so that a file cut short still gives the bytes it
        // has.
        if (got != len) return false;
    }
    return true;
}

// Finds which queued packets hold the frame, passes their ranges to out and drops the ones used
// up. It relies on m_lsPerVideoPos being in stream order and on m_nVideoSkip being the part of the
// front payload already given to earlier frames.
int CPSFile::OnVideoFrame(FrameInfo* frame, FrameRanges& out)
{
    std::vector<RangeBytes> at;
    const bool whole = ReadFrameBytes(m_lsPerVideoPos, at);
    const int64_t es = m_nStreamBufferlen;
    int64_t len = frame->streamLen > 0 ? frame->streamLen : 0;
    const uint8_t* bytes = frame->streamPointer;
    // The frame's bytes follow those handed on before; a frame the cutter started later
    // (data it dropped) is looked for in the payloads.
    int64_t s = m_nVideoSkip;
    auto matches = [&](int64_t from) {
        return bytes != nullptr && from >= 0 && from + len <= es && std::memcmp(m_pStreamBuffer + from, bytes, len) == 0;
    };
    if (!matches(s) && len > 0 && bytes != nullptr) {
        // A bounded look: damaged data must not make every frame a quadratic search.
        const int64_t prefix = len < 64 ? len : 64;
        // Limits the search to kSearchSpan start positions that still leave room for the whole
        // frame. At most eight prefix matches are compared in full; if none fits, s keeps its
        // expected place.
        const int64_t last = es - len < kSearchSpan ? es - len : kSearchSpan;
        int whole = 0;
        for (int64_t k = 0; k <= last && whole < 8; ++k) {
            if (std::memcmp(m_pStreamBuffer + k, bytes, static_cast<size_t>(prefix)) != 0) continue;
            ++whole;
            if (matches(k)) {
                s = k;
                break;
            }
        }
    }
    if (s > es) s = es;
    // Fewer payload bytes are held than the frame claims: it is cut to them and marked incomplete.
    if (len > es - s) {
        len = es - s;
        frame->streamLen = static_cast<int32_t>(len);
        frame->incompleteFrameFlag = 1;
    }
    if (!whole) frame->incompleteFrameFlag = 1;
    // The ranges that hold [s, s + len) go with the frame; those used up leave the queue.
    size_t k = 0, first = at.size();
    int64_t psFrom = 0, psTo = 0;
    auto it = m_lsPerVideoPos.begin();
    for (; k < at.size(); ++k, ++it) {
        const RangeBytes& b = at[k];
        // Both spans are half-open. For payloads 0 to 2000 and 2000 to 4000 and a frame of 1000
        // bytes at 1500, both ranges touch the frame and out.skip is 1500.
        const bool touches = b.esEnd > s && b.esStart < s + len;
        if (touches) {
            if (first == at.size()) {
                first = k;
                out.skip = s - b.esStart;
                psFrom = b.psStart;
            }
            psTo = b.psEnd;
            out.ranges.push_back(*it);
        }
    }
    // Counts the ranges whose payload ends within the frame. In the case above the first leaves
    // the queue, while the second stays because the next frame begins 500 bytes into it; that 500
    // becomes m_nVideoSkip.
    size_t used = 0;
    while (used < at.size() && at[used].esEnd <= s + len) ++used;
    for (size_t d = 0; d < used && !m_lsPerVideoPos.empty(); ++d) m_lsPerVideoPos.pop_front();
    m_nVideoSkip = used < at.size() ? s + len - at[used].esStart : 0;
    if (m_nVideoSkip < 0) m_nVideoSkip = 0;
    // The touched ranges lie back to back in m_pFrameBuffer, so one pointer and length cover them.
    // Without any, the length is 0.
    frame->framePointer = psTo > psFrom ? m_pFrameBuffer + psFrom : m_pFrameBuffer;
    frame->frameLen = static_cast<int32_t>(psTo > psFrom ? psTo - psFrom : 0);
    return QN_SUCCESS;
}

int CPSFile::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode)
{
    if (frame == nullptr) return QN_ERROR_PARAMETER;
    if (reinterpret_cast<intptr_t>(mode) != CALLBACK_USE_COMMON) return CFileParseBase::OnFrame(frame, extension, mode);
    // The frame bytes are read into the same buffers GetFrameByIndex uses, so the lock is held
    // until the index callback has returned.
    CQNAutoMutexLock lock(m_csMutex);
    try {
        FrameRanges stored;
        const bool video = frame->frameType == QN_FRAME_TYPE_VIDEO;
        if (video) {
            OnVideoFrame(frame, stored);
            if (frame->frameRate > 0) {
                fileInfo.duration += static_cast<uint32_t>(1000 / frame->frameRate);
                // Carries the fraction that whole milliseconds lose. At 24 frames a second each
                // frame adds 41 and leaves about 0.67; after the second frame the rest is 1.33, so
                // 1 more is added and 0.33 is kept.
                m_nResidual += 1000.0f / frame->frameRate - static_cast<float>(1000 / frame->frameRate);
                if (m_nResidual >= 1) {
                    fileInfo.duration += static_cast<uint32_t>(m_nResidual);
                    m_nResidual -= static_cast<float>(static_cast<uint32_t>(m_nResidual));
                }
            }
            if (frame->frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) ++m_nKeyFrameNum;
            ++m_nVideoNumber;
        } else {
            if (m_AudioPesPos.start >= 0 && m_AudioPesPos.start <= m_AudioPesPos.end) {
                stored.ranges.push_back(m_AudioPesPos);
                std::vector<RangeBytes> at;
                ReadFrameBytes(stored.ranges, at);
                frame->framePointer = m_pFrameBuffer;
                frame->frameLen = static_cast<int32_t>(m_nFrameBufferlen);
            }
            // Cleared after use, so that the same packet is not tied to the next audio frame as
            // well.
            m_AudioPesPos = TsPosRange();
            ++m_nAudioNumber;
        }
        QN_INDEX_INFO index;
        std::memset(&index, 0, sizeof index);
        if (!stored.ranges.empty()) {
            // frameOffset points to the start of the range, with the pack header if it has one,
            // and streamOffset to the packet itself. Both are read before stored is moved into the
            // map.
            index.frameOffset = stored.ranges.front().start;
            index.streamOffset = stored.ranges.front().cur;
        }
        ExtKVAVIFrameInfo ext;
        std::memset(&ext, 0, sizeof ext);
        const int rc = m_IndexList.InputFrame(&index, frame, &ext);
        if (rc != QN_SUCCESS) return rc;
        // The key is taken from index only after InputFrame has had the record, as it is the
        // number GetFrameByIndex looks up.
        m_mapFrameIndex2PesPos[index.index] = std::move(stored);
        if (frame->streamLen > 0 && static_cast<uint32_t>(frame->streamLen) > fileInfo.maxframesize)
            fileInfo.maxframesize = static_cast<uint32_t>(frame->streamLen);
        if (m_pIndexCallBack == nullptr) return rc;
        return m_pIndexCallBack->OnIndex(&index, frame, &ext);
    } catch (...) {
        // No exception leaves the callback; a failed allocation in the lists or the map reaches
        // the walker as an error code.
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
}

int CPSFile::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (m_pFrameBuffer == nullptr || m_pStreamBuffer == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (index == nullptr || frame == nullptr) return QN_ERROR_PARAMETER;
    CQNAutoMutexLock lock(m_csMutex);
    const int rc = m_IndexList.GetOneIndex(index->index, index, frame, extension);
    if (rc != QN_SUCCESS) return rc;
    // Set to 0 first, so that a frame without stored ranges comes back with empty data and not
    // with the bytes of an earlier read.
    m_nFrameBufferlen = 0;
    m_nStreamBufferlen = 0;
    auto it = m_mapFrameIndex2PesPos.find(index->index);
    if (it != m_mapFrameIndex2PesPos.end()) {
        std::vector<RangeBytes> at;
        try {
            ReadFrameBytes(it->second.ranges, at);
        } catch (...) {
            return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
        // The payload of the first range may begin with the end of the previous frame. The skip
        // and the length are both cut to what was read, in case the file has become shorter.
        int64_t skip = it->second.skip;
        if (skip > m_nStreamBufferlen) skip = m_nStreamBufferlen;
        int64_t len = frame->streamLen > 0 ? frame->streamLen : 0;
        if (len > m_nStreamBufferlen - skip) len = m_nStreamBufferlen - skip;
        // Moves the frame to the start of the buffer; source and target can overlap, which memcpy
        // would not allow.
        if (skip > 0 && len > 0) std::memmove(m_pStreamBuffer, m_pStreamBuffer + skip, static_cast<size_t>(len));
        m_nStreamBufferlen = len;
    }
    // Both pointers lead into the shared buffers, and the next read here or in OnFrame overwrites
    // them. A caller has to use or copy the data before that, since the lock ends with this call.
    frame->framePointer = m_pFrameBuffer;
    frame->frameLen = static_cast<int32_t>(m_nFrameBufferlen);
    frame->streamPointer = m_pStreamBuffer;
    frame->streamLen = static_cast<int32_t>(m_nStreamBufferlen);
    return QN_SUCCESS;
}

}}  // namespace Kavro::Quarn
