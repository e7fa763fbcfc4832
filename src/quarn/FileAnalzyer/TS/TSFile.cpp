/*
 * Walks a transport stream file block by block, finds the packets by their sync bytes and sorts
 * them by PID: tables build the program and stream maps, and other packets go to the channel
 * stream of their PID. A channel stream hands finished frames back through OnFrame, which numbers
 * them, adds them to the index and remembers which byte ranges of the file they came from.
 * GetFrameByIndex later reads those ranges again and strips the packet and PES headers. OnFrame
 * finds its stream through m_nPID, so that must be set before a channel stream is fed or flushed.
 */
#include "FileAnalzyer/TS/TSFile.h"

#include <cstring>
#include <new>
#include <vector>

#include "Quarn/Quarn.h"
#include "StreamAnalzyer/MPEG-2/PESPacket.h"
#include "Tools/FileFactory.h"

namespace Kavro { namespace Quarn {

namespace {
// The PID is 13 bits wide: the low five bits of byte 1, then byte 2. Bytes 0x41 0x00 give 0x100,
// as the upper three bits of byte 1 are flags.
uint16_t PidOf(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }
}  // namespace

// The allocations here do not throw, so either buffer may be null afterwards; Pass and
// GetFrameByIndex test both before any work.
CTSFile::CTSFile()
    : m_pFPContext(nullptr),
      m_nPID(0),
      m_bPat(false),
      m_pFrameBuffer(new (std::nothrow) uint8_t[kBufferLen]),
      m_pStreamBuffer(new (std::nothrow) uint8_t[kBufferLen]),
      m_nFrameBufferLen(0),
      m_nStreamBufferlen(0),
      m_nAudioNumber(0),
      m_nVideoNumber(0),
      m_nKeyFrameNum(0),
      m_nResidual(0)
{
    m_pQuarn = new (std::nothrow) CTSStream();
    std::memset(&m_CurTimeBase, 0, sizeof m_CurTimeBase);
    std::memset(&fileInfo, 0, sizeof fileInfo);
}

CTSFile::~CTSFile()
{
    for (auto& s : m_streamMap) delete s.second;
    delete m_pFPContext;
    delete[] m_pFrameBuffer;
    delete[] m_pStreamBuffer;
    if (!m_fileForIndexRead.IsNull()) m_fileForIndexRead->CloseFile();
}

// Drops what the previous pass learned about programs, streams and frame positions. The channel
// streams are owned by the map and must be deleted before it is emptied. Without the position map
// GetFrameByIndex has no bytes to read back, so the ranges are good only until the next pass
// begins.
void CTSFile::Clear()
{
    CQNAutoMutexLock lock(m_csMutex);
    m_nPID = 0;
    m_bPat = false;
    m_nFrameBufferLen = 0;
    m_nStreamBufferlen = 0;
    std::memset(&m_CurTimeBase, 0, sizeof m_CurTimeBase);
    m_progMap.clear();
    m_progInfo.clear();
    for (auto& s : m_streamMap) delete s.second;
    m_streamMap.clear();
    m_timeLines.clear();
    m_counterMap.clear();
    m_mapFrameIndex2PesPos.clear();
    m_lsPerPATPMTPos.clear();
    m_mapPATPMTForPID.clear();
}

int CTSFile::StopParse()
{
    m_bStopParse.store(true);
    return QN_SUCCESS;
}

int CTSFile::ParseFile(IFileManipPtr& file, IIndexCallBack* callback)
{
    return Pass(file, callback, 0, INT64_MAX, false);
}

// Reads just the packets that lie wholly inside the slice. Unlike ParseFile it does not mark the
// index complete or report file totals.
int CTSFile::ParseSlice(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t size)
{
    if (offset < 0 || size <= 0) return QN_ERROR_PARAMETER;
    return Pass(file, callback, offset, offset + size, true);
}

void CTSFile::Progress(int64_t done, int64_t total)
{
    if (total <= 0) return;
    int64_t p = static_cast<int64_t>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
    // The walk itself stops at 99; Pass stores 100 once the last frames have been flushed.
    if (p >= 100) p = 99;
    if (p < 0) p = 0;
    m_nProcess.store(static_cast<int32_t>(p));
}

int CTSFile::Pass(IFileManipPtr& file, IIndexCallBack* callback, int64_t offset, int64_t limit, bool slice)
{
    if (m_pFrameBuffer == nullptr || m_pStreamBuffer == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (file.IsNull()) return QN_ERROR_PARAMETER;
    Clear();
    m_pIndexCallBack = callback;
    m_nProcess.store(0);
    {
        CQNAutoMutexLock lock(m_csMutex);
        // Frames are read back through a second handle on the same file, so OnFrame can seek while
        // the walk is under way without moving the walk's own position.
        m_fileForIndexRead = CFileFactory::createFileManipObj(file->GetFileName(), IFileManipulate::READ_ONLY);
        if (m_fileForIndexRead.IsNull() || !m_fileForIndexRead->IsOpen()) return QN_ERROR_FILE_OPEN;
        m_nFileSize = m_fileForIndexRead->GetSize();
    }
    delete m_pFPContext;
    m_pFPContext = new (std::nothrow) CFileParseContext(file);
    std::vector<uint8_t> block;
    try {
        block.resize(static_cast<size_t>(kBlockLen));
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    if (m_pFPContext == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    file->SetPos(static_cast<long>(offset), IFileManipulate::QN_FILE_BEGIN);
    m_pFPContext->m_nCurFilePos = offset;
    // A full pass ends at the file size; its limit of INT64_MAX is not used for this test or for
    // progress.
    const int64_t end = slice ? limit : m_nFileSize;
    const int64_t total = slice ? limit - offset : m_nFileSize;
    while (!m_bStopParse.load()) {
        const int64_t b = m_pFPContext->GetCurFilePos();
        const long n = m_pFPContext->ReadBuffer(block.data(), static_cast<long>(kBlockLen));
        if (n <= 0) break;
        const int64_t next = WalkBlock(block.data(), n, b, limit, slice);
        Progress(b + next - offset, total);
        // This block reached the end, so what WalkBlock left over cannot be completed by reading
        // on.
        if (b + n >= end) break;
        // Every block moves on, so a damaged tail cannot hold the walk in place.
        const int64_t to = b + (next > 0 ? next : 1);
        // The next block starts at the first byte not consumed, so a packet cut by the block's end
        // is read again whole. If a block at 1000 consumed 900 bytes, the next one starts at 1900,
        // however many bytes were read.
        if (!file->SetPos(static_cast<long>(to), IFileManipulate::QN_FILE_BEGIN)) break;
        m_pFPContext->m_nCurFilePos = to;
    }
    // A frame is handed on when its successor begins, so the last one of each stream is still
    // waiting here. It has to come out before the totals below are taken.
    FlushBuffer();
    m_nProcess.store(100);
    if (slice) return QN_SUCCESS;
    m_bStopParse.store(true);
    m_IndexList.SetIndexComplete(true);
    if (callback != nullptr) {
        fileInfo.videonum = static_cast<uint32_t>(m_nVideoNumber);
        fileInfo.audionum = static_cast<uint32_t>(m_nAudioNumber);
        fileInfo.framenum = fileInfo.videonum + fileInfo.audionum;
        fileInfo.filesize = static_cast<uint32_t>(m_nFileSize);
        fileInfo.filesize64 = m_nFileSize;
        // OnFrame adds up the duration in milliseconds; the callback gets whole seconds.
        fileInfo.duration /= 1000;
        fileInfo.keyframenum = static_cast<uint32_t>(m_nKeyFrameNum);
        callback->OnFileInfo(&fileInfo);
    }
    return QN_SUCCESS;
}

// Decides on a packet with no sync byte after it: it is taken only if its four-bit continuity
// counter follows the last one seen on that PID. After 15 the counter must be 0. A PID not met
// before is refused.
bool CTSFile::TakeDamaged(const uint8_t* p)
{
    auto it = m_counterMap.find(PidOf(p));
    return it != m_counterMap.end() && ((it->second + 1) & 0x0F) == (p[3] & 0x0F);
}

// Takes the packets out of one block that starts at file position b and answers how many bytes
// were used up. A packet normally needs a second sync byte right behind it, because 0x47 can also
// occur inside a payload.
int64_t CTSFile::WalkBlock(const uint8_t* d, int64_t n, int64_t b, int64_t limit, bool slice)
{
    int64_t i = 0;
    auto take = [&](int64_t at) {
        try {
            m_counterMap[PidOf(d + at)] = d[at + 3] & 0x0F;
        } catch (...) {
        }
        OnTsFrame(d + at, b + at, b + at + kPacketSize - 1);
    };
    // The strict comparison keeps d[i + kPacketSize] inside the block; a packet that ends exactly
    // at n is dealt with after the loop.
    while (i + kPacketSize < n) {
        if (d[i] != 0x47) {
            ++i;
            continue;
        }
        // Setting the stop flag also ends the loop in Pass, so no further block is read once a
        // packet crosses the slice's end.
        if (slice && b + i + kPacketSize > limit) {
            m_bStopParse.store(true);
            return i;
        }
        if (d[i + kPacketSize] != 0x47) {
            // Looks within one packet length for a better start: a sync byte followed by another
            // one, or one too near the block's end to be checked. If there is one, the walk jumps
            // to it and the bytes before it are dropped.
            int64_t j = 1;
            for (; j < kPacketSize; ++j) {
                if (d[i + j] == 0x47 && (i + j + kPacketSize >= n || d[i + j + kPacketSize] == 0x47)) break;
            }
            if (j < kPacketSize) {
                if (slice && b + i + j + kPacketSize > limit) {
                    m_bStopParse.store(true);
                    return i + j;
                }
                i += j;
                continue;
            }
            if (!TakeDamaged(d + i)) {
                ++i;
                continue;
            }
        }
        take(i);
        i += kPacketSize;
    }
    // The last packet of the data has no successor to test; a slice takes it too when it
    // lies inside the slice, so a slice over all the data gives what the full pass gives.
    if (i + kPacketSize == n && d[i] == 0x47 && (!slice || b + n <= limit)) {
        take(i);
        i += kPacketSize;
    }
    return i;
}

void CTSFile::OnTsFrame(const uint8_t* packet, int64_t start, int64_t end)
{
    const uint16_t pid = PidOf(packet);
    // PID 0 always carries the program association table. Its position is kept so that the table
    // can be read back with a frame.
    if (pid == 0) {
        AppendPosRange(m_lsPerPATPMTPos, start, end);
        ParsePAT(packet);
        return;
    }
    if (m_progMap.find(pid) != m_progMap.end()) {
        AppendPosRange(m_lsPerPATPMTPos, start, end);
        ParsePMT(packet, pid);
        return;
    }
    auto it = m_streamMap.find(pid);
    if (it == m_streamMap.end()) return;
    // InputPacketEx may finish the previous frame and call OnFrame at once, and OnFrame looks up
    // the stream by this PID.
    m_nPID = pid;
    it->second->InputPacketEx(pid, packet, kPacketSize, m_CurTimeBase, start, end);
    // The tables met so far go with the frame this PES begins (the frame handed on above
    // was the one before it).
    if ((packet[1] & 0x40) != 0 && !m_lsPerPATPMTPos.empty()) {
        try {
            // This must come after InputPacketEx; earlier, the previous frame's OnFrame would take
            // these tables. Several tables can gather under one PID until its next frame is handed
            // on.
            PosRangeList& held = m_mapPATPMTForPID[pid];
            held.splice(held.end(), m_lsPerPATPMTPos);
        } catch (...) {
        }
        m_lsPerPATPMTPos.clear();
    }
}

int CTSFile::ParsePAT(const uint8_t* packet)
{
    CQNAutoMutexLock lock(m_csMutex);
    const int rc = CTSStream::ReadPat(packet, m_progMap);
    if (rc == QN_SUCCESS) m_bPat = true;
    return rc;
}

int CTSFile::ParsePMT(const uint8_t* packet, uint16_t pid)
{
    // Without a program association table there is no program number to file the streams under.
    if (!m_bPat) return QN_ERROR_BAD_FORMATTED;
    TsPmt pmt;
    int rc = CTSStream::ReadPmt(packet, pmt);
    if (rc != QN_SUCCESS) return rc;
    try {
        const uint16_t program = m_progMap.at(pid);
        if (pmt.dated) m_CurTimeBase = pmt.date;
        int videoCount = 0, audioCount = 0;
        for (const TsPmtEntry& e : pmt.streams) {
            // Numbers streams separately by kind, each from 0, and anything that is not video
            // counts as audio: video, audio, audio gives 0, 0, 1.
            const int index = e.kind == QN_FRAME_TYPE_VIDEO ? videoCount++ : audioCount++;
            // A stream that cannot be added does not end the loop; the others are still set up and
            // the error is returned at the end.
            if (AddStream(program, e.pid, e.kind, e.codec, index) != QN_SUCCESS) rc = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
        CQNAutoMutexLock lock(m_csMutex);
        programeInfo& info = m_progInfo[program];
        info.progPID = pid;
        info.progNum = program;
        info.videoCount = videoCount;
        info.audioCount = audioCount;
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    return rc;
}

int CTSFile::AddStream(int program, int pid, int kind, int codec, int index)
{
    auto it = m_streamMap.find(static_cast<uint16_t>(pid));
    // Program tables repeat throughout a stream, so a known PID is updated in place and keeps the
    // data it has gathered.
    if (it != m_streamMap.end()) return it->second->Update(kind, codec);
    CTsChnStream* s = new (std::nothrow) CTsChnStream(program, pid, index);
    if (s == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    s->Init(kind, codec, this);
    try {
        // Streams of one program are given the same time line entry.
        s->SetTimeLine(&m_timeLines[program]);
        m_streamMap[static_cast<uint16_t>(pid)] = s;
    } catch (...) {
        // If either map insert throws, no map holds the new stream yet, so it is deleted here.
        delete s;
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    return QN_SUCCESS;
}

void CTSFile::FlushBuffer()
{
    for (auto& s : m_streamMap) {
        // Flushing can call OnFrame, which needs the PID of the stream being flushed.
        m_nPID = s.first;
        s.second->FlushBuffer();
    }
}

int CTSFile::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* mode)
{
    if (frame == nullptr) return QN_ERROR_PARAMETER;
    if (reinterpret_cast<intptr_t>(mode) != CALLBACK_USE_COMMON) {
        return CFileParseBase::OnFrame(frame, extension, mode);
    }
    CQNAutoMutexLock lock(m_csMutex);
    auto stream = m_streamMap.find(m_nPID);
    if (stream == m_streamMap.end()) return QN_ERROR_PARAMETER;
    PosRangeList ranges;
    try {
        auto held = m_mapPATPMTForPID.find(m_nPID);
        if (held != m_mapPATPMTForPID.end()) {
            // The table ranges move out of the held map, so they are attached to this frame only.
            ranges.splice(ranges.end(), held->second);
            m_mapPATPMTForPID.erase(held);
        }
        const PosRangeList& own = stream->second->GetPerFramePosList();
        // Remembers how many ranges belong to tables, because the frame's own ranges follow them
        // in the same list and the index needs the first of those.
        const int64_t tables = static_cast<int64_t>(ranges.size());
        ranges.insert(ranges.end(), own.begin(), own.end());
        frame->streamType = QN_STREAM_TYPE_TS;
        frame->programCount = static_cast<uint16_t>(m_progMap.size());
        const uint16_t program = frame->programNum;
        const programeInfo& info = m_progInfo[program];
        frame->totalChannels =
            static_cast<uint8_t>(frame->frameType == QN_FRAME_TYPE_VIDEO ? info.videoCount : info.audioCount);
        // The frame's packets are read back from the file, tables first. m_pFrameBuffer is shared
        // with GetFrameByIndex and overwritten by the next frame, so framePointer is good only
        // until then.
        m_nFrameBufferLen = ReadPosRanges(m_fileForIndexRead, ranges, m_pFrameBuffer, kBufferLen);
        frame->framePointer = m_pFrameBuffer;
        frame->frameLen = static_cast<int32_t>(m_nFrameBufferLen);
        if (frame->frameType == QN_FRAME_TYPE_VIDEO) {
            frame->frameSeq = static_cast<int32_t>(++m_nVideoNumber);
            // The rate calculator works on an aligned copy, and only the rate fields are taken
            // back from it, and only where the frame had none.
            alignas(8) FrameInfo aligned;
            std::memcpy(&aligned, frame, sizeof aligned);
            const float rate = m_Calculate.GetFrameRate(&aligned);
            if (frame->rateValue == 0 || frame->rateDenominator == 0) {
                frame->rateValue = aligned.rateValue;
                frame->rateDenominator = aligned.rateDenominator;
            }
            // A calculated rate of at least 1 wins. Otherwise the frame's own rate stays if it
            // lies between 1 and 100, and anything else becomes 25.
            if (rate >= 1) frame->frameRate = static_cast<int32_t>(rate);
            else if (frame->frameRate < 1 || frame->frameRate > 100) frame->frameRate = 25;
        } else {
            frame->frameSeq = static_cast<int32_t>(++m_nAudioNumber);
        }
        QN_INDEX_INFO index;
        std::memset(&index, 0, sizeof index);
        // Positions are those of the frame's own first packet, not of the tables before it.
        auto first = ranges.begin();
        std::advance(first, tables);
        if (first != ranges.end()) {
            index.frameOffset = first->start;
            index.streamOffset = first->start;
        }
        const int rc = m_IndexList.InputFrame(&index, frame, nullptr);
        if (rc != QN_SUCCESS) return rc;
        // InputFrame has just filled in index.index, so the ranges must be stored after it to be
        // found under the right number.
        m_mapFrameIndex2PesPos[index.index] = ranges;
        if (frame->frameType == QN_FRAME_TYPE_VIDEO && frame->frameRate > 0) {
            // Whole milliseconds are added at once and the fraction is saved until it makes up one
            // more. At 24 frames a second each frame adds 41 and leaves about 0.67, so the second
            // frame adds 42 and leaves about 0.33.
            fileInfo.duration += static_cast<uint32_t>(1000 / frame->frameRate);
            m_nResidual += 1000.0f / frame->frameRate - static_cast<float>(1000 / frame->frameRate);
            if (m_nResidual >= 1) {
                fileInfo.duration += static_cast<uint32_t>(m_nResidual);
                m_nResidual -= static_cast<float>(static_cast<uint32_t>(m_nResidual));
            }
            if (frame->frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) ++m_nKeyFrameNum;
        }
        if (frame->streamLen > 0 && static_cast<uint32_t>(frame->streamLen) > fileInfo.maxframesize) {
            fileInfo.maxframesize = static_cast<uint32_t>(frame->streamLen);
        }
        if (m_pIndexCallBack == nullptr) return 1;
        return m_pIndexCallBack->OnIndex(&index, frame, extension);
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
}

// Looks the frame up by index->index, then rebuilds its data from the file. The pointers given out
// refer to this object's own buffers, which the next call overwrites. A frame with no stored
// ranges still succeeds, with both lengths 0.
int CTSFile::GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (m_pFrameBuffer == nullptr || m_pStreamBuffer == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    if (index == nullptr || frame == nullptr) return QN_ERROR_PARAMETER;
    CQNAutoMutexLock lock(m_csMutex);
    // The caller's index record is both input and output: its number selects the record, which is
    // then copied over it.
    const int rc = m_IndexList.GetOneIndex(index->index, index, frame, extension);
    if (rc != QN_SUCCESS) return rc;
    m_nFrameBufferLen = 0;
    m_nStreamBufferlen = 0;
    auto it = m_mapFrameIndex2PesPos.find(index->index);
    if (it != m_mapFrameIndex2PesPos.end()) {
        m_nFrameBufferLen = ReadPosRanges(m_fileForIndexRead, it->second, m_pFrameBuffer, kBufferLen);
        m_nStreamBufferlen = ParseBuffer();
    }
    frame->framePointer = m_pFrameBuffer;
    frame->frameLen = static_cast<int32_t>(m_nFrameBufferLen);
    frame->streamPointer = m_pStreamBuffer;
    frame->streamLen = static_cast<int32_t>(m_nStreamBufferlen);
    return QN_SUCCESS;
}

// Turns the packets in m_pFrameBuffer into the bare stream in m_pStreamBuffer and answers its
// length. It tests sync bytes much as WalkBlock does.
int64_t CTSFile::ParseBuffer()
{
    const uint8_t* d = m_pFrameBuffer;
    const int64_t n = m_nFrameBufferLen;
    int64_t out = 0;
    int lastCounter = -1;
    int64_t i = 0;
    while (i + kPacketSize <= n) {
        if (d[i] != 0x47) {
            ++i;
            continue;
        }
        const uint8_t* p = d + i;
        if (i + kPacketSize < n && d[i + kPacketSize] != 0x47) {
            bool resync = false;
            for (int64_t j = 1; j < kPacketSize && !resync; ++j) {
                resync = d[i + j] == 0x47 && (i + j + kPacketSize >= n || d[i + j + kPacketSize] == 0x47);
            }
            // With no sync byte behind it, a packet is kept only if no better start lies within it
            // and its counter follows that of the last packet accepted.
            if (resync || lastCounter < 0 || ((lastCounter + 1) & 0x0F) != (p[3] & 0x0F)) {
                ++i;
                continue;
            }
        }
        lastCounter = p[3] & 0x0F;
        i += kPacketSize;
        const uint16_t pid = PidOf(p);
        // Table packets were stored with the frame but are not part of its stream; bit 0x80 marks
        // a packet with a transport error, whose payload is left out.
        if (pid == 0 || m_progMap.find(pid) != m_progMap.end() || (p[1] & 0x80) != 0) continue;
        const uint8_t* payload = nullptr;
        int len = 0;
        if (!CTsChnStream::GetPayload(p, payload, len) || len <= 0) continue;
        // Bit 0x40 marks the packet where a PES packet begins, so its header is skipped here;
        // later packets are all payload.
        if ((p[1] & 0x40) != 0) {
            PesInfo pes;
            if (CPESPacket::ParsePes(payload, len, &pes) != QN_SUCCESS || pes.payloadOffset > len) continue;
            payload += pes.payloadOffset;
            len -= pes.payloadOffset;
        }
        // Cuts the payload to the room left. Once the buffer is full, len becomes 0 and the
        // remaining packets add nothing.
        if (len > kBufferLen - out) len = static_cast<int>(kBufferLen - out);
        if (len <= 0) continue;
        std::memcpy(m_pStreamBuffer + out, payload, static_cast<size_t>(len));
        out += len;
    }
    return out;
}

}}  // namespace Kavro::Quarn
