/*
 * Turns a run of MPEG-2 transport packets into audio and video frames. ParseData and FlushBuffer
 * both drive ParsePackets, which finds each packet by its sync byte and gives it to OnTsFrame.
 * From there a PAT fills the program map, a PMT creates one CTsChnStream per audio or video PID,
 * and a packet of a known PID goes to its stream. Finished frames come back through OnFrame, which
 * adds channel counts, numbering, frame rate and key position before calling the caller's
 * callback. Scan positions are indexes into the current view of the logic data, so they are
 * rebased whenever SetIndexInLogicData drops bytes from its front.
 */
#include "StreamAnalzyer/MPEG-2/TSStream.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {
// The PID has 13 bits: the low five of byte 1 and all of byte 2. Bytes 0x41 0x00 give 0x100, the
// 0x40 being the payload start flag.
uint16_t PidOf(const uint8_t* p) { return static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]); }
}  // namespace

CTSStream::CTSStream()
{
    std::memset(&m_CurTimeBase, 0, sizeof m_CurTimeBase);
}

CTSStream::~CTSStream() { ClearStreamMap(); }

// m_streamMap owns the streams. m_streams holds the same pointers and the PID table refers to
// positions in that list, so all three are emptied together.
void CTSStream::ClearStreamMap()
{
    for (auto& s : m_streamMap) delete s.second;
    m_streamMap.clear();
    m_streams.clear();
    m_pids.ClearStreams();
}

CTsChnStream* CTSStream::StreamInMap(uint16_t pid) const
{
    auto it = m_streamMap.find(pid);
    return it != m_streamMap.end() ? it->second : nullptr;
}

// The scan ID carries the first byte of the data in its top eight bits, so 0x47400010 passes.
// m_nScanID changes only on a match.
bool CTSStream::CheckFrameID(int scanID)
{
    if ((static_cast<uint32_t>(scanID) >> 24) != 0x47) return false;
    m_nScanID = scanID;
    return true;
}

bool CTSStream::IsBorderID(int scanID) { return (static_cast<uint32_t>(scanID) >> 24) == 0x47; }

bool CTSStream::CheckFrameTimeID(int scanID) { return CheckFrameID(scanID); }

void CTSStream::DoInit()
{
    // The caller has read the frames of the last parse.
    for (CTsChnStream* s : m_streams) s->ReleaseFrames();
}

// Maps a PMT stream type to a codec and sets kind. Types 0x80 to 0xFE without a case of their own
// count as audio with codec 0, so 0x81 still gets a stream; other unlisted types get kind 0, which
// ReadPmt leaves out.
int CTSStream::GetEncodeType(uint8_t st, int& kind)
{
    kind = QN_FRAME_TYPE_VIDEO;
    switch (st) {
    case 0x02: return QN_ENCODE_VIDEO_MPEG2;
    case 0x10: return QN_ENCODE_VIDEO_MPEG4;
    case 0x1B:
    case 0x20: return QN_ENCODE_VIDEO_KV_H264;
    case 0x21: return QN_ENCODE_VIDEO_JPEG2000;
    case 0x24: return QN_ENCODE_VIDEO_KV_H265;
    default: break;
    }
    kind = QN_FRAME_TYPE_AUDIO;
    switch (st) {
    case 0x03:
    case 0x04: return QN_ENCODE_AUDIO_MP2;
    case 0x0F: return QN_ENCODE_AUDIO_AAC;
    case 0x90: return QN_ENCODE_AUDIO_G711A;
    case 0x91: return QN_ENCODE_AUDIO_G711U;
    case 0x92: return QN_ENCODE_AUDIO_G722_1;
    default: break;
    }
    if (st >= 0x80 && st <= 0xFE) return 0;
    kind = 0;
    return 0;
}

int CTSStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    m_pFrameCallBack = frameCallBack;
    m_plogicData = logicData;
    // Releases the frames of the previous parse, so pointers handed out by OnFrame must not be
    // used once the next ParseData begins.
    DoInit();
    return ParsePackets(false);
}

int CTSStream::ParsePackets(bool flushing)
{
    CLogicData* logicData = m_plogicData;
    const int64_t size = logicData->Size();
    // At the end of the input a sync byte is taken to stand behind the last byte, so that
    // the last real packet passes the sync test; nothing else lies beyond.
    auto byteAt = [&](int64_t k) -> uint8_t {
        if (k < size) return logicData->GetByte(static_cast<int>(k));
        return flushing && k == size ? 0x47 : 0x00;
    };
    // The positions were left for the view after the next join. Without one in between (the
    // flush) the bytes kept still sit at their old indices; after a cleared buffer they are gone.
    const bool same = logicData == m_pKeptFor && logicData->GetClearCount() == m_nKeptClearCount;
    // Keep stores the deleted length expected after the next join. With 5000 bytes deleted and
    // Keep(1000) it stores 6000: after the join the offset is 0, while without a join the deleted
    // length is still 5000 and the positions move up by 1000.
    const int64_t offset = same ? m_nExpectedDeleted - logicData->GetDeletedLen() : 0;
    if (!same) {
        m_framePos = TsPosRange();
        m_nNextParsePos = 0;
    } else if (offset > 0 && offset <= size) {
        if (m_framePos.start != -1) m_framePos.start += offset;
        if (m_framePos.end != -1) m_framePos.end += offset;
        if (m_framePos.cur != -1) m_framePos.cur += offset;
        m_nNextParsePos += offset;
    } else if (offset != 0) {
        // A negative offset, or one past the data, means the kept positions no longer match this
        // view; the scan starts again at 0.
        m_framePos = TsPosRange();
        m_nNextParsePos = 0;
    }
    m_nExpectedDeleted = logicData->GetDeletedLen();
    // Only a join changes it: the packets of this parse take it from here.
    m_nParseDeleted = m_nExpectedDeleted;
    int64_t i = m_nNextParsePos;
    if (i < 0 || i > size) i = 0;
    // The last packet start the loop takes.
    const int64_t lastStart = flushing ? size - kPacketSize : size - kPacketSize - 1;
    // The bytes from i on are read in place where they lie in one run. A run stays readable,
    // with the same bytes, until the next join, whatever the parse moves into the kept
    // tail, so it is asked for again only once i leaves it.
    const uint8_t* runAt = nullptr;
    int64_t runStart = 0;
    int64_t runEnd = 0;
    while (i <= lastStart) {
        if (runAt == nullptr || i < runStart || i >= runEnd) {
            int length = 0;
            runAt = logicData->GetRun(static_cast<int>(i), &length);
            if (runAt == nullptr) break;
            runStart = i;
            runEnd = i + length;
        }
        const uint8_t* here = runAt + (i - runStart);
        const int run = static_cast<int>(runEnd - i);
        if (here[0] != 0x47) {
            // The search stops at the run's end or just past lastStart, whichever comes first, so
            // a sync byte too close to the end is left for the next parse.
            const int64_t span = run < lastStart - i + 1 ? run : lastStart - i + 1;
            const void* sync = std::memchr(here, 0x47, static_cast<size_t>(span));
            i += sync != nullptr ? static_cast<const uint8_t*>(sync) - here : span;
            continue;
        }
        // The following sync byte may lie in another run, in which case it is read through byteAt.
        const bool nextSync = run > kPacketSize ? here[kPacketSize] == 0x47 : byteAt(i + kPacketSize) == 0x47;
        if (!nextSync) {
            // Damage: look for the next pair of sync bytes one packet apart. Where the second
            // byte of a candidate has not arrived yet, wait for it, so that the outcome does not
            // depend on how the input was cut.
            bool wait = false, found = false;
            int64_t j = 1;
            for (; j < kPacketSize; ++j) {
                if (byteAt(i + j) != 0x47) continue;
                if (!flushing && i + j + kPacketSize >= size) {
                    wait = true;
                    break;
                }
                if (byteAt(i + j + kPacketSize) == 0x47) {
                    found = true;
                    break;
                }
            }
            // i still points at the doubtful packet, so the next parse examines it again with more
            // data behind it.
            if (wait) break;
            if (found) {
                i += j;
                continue;
            }
            // No resynchronisation: the packet stands only when it continues its PID.
            const uint16_t pid = static_cast<uint16_t>(((byteAt(i + 1) & 0x1F) << 8) | byteAt(i + 2));
            const uint8_t cc = byteAt(i + 3) & 0x0F;
            bool continues = false;
            if (m_bPidsShort) {
                auto it = m_counterMap.find(pid);
                // The continuity counter has four bits and wraps: after 15 the packet that
                // continues the PID carries 0. A PID not seen before can't vouch for a packet.
                continues = it != m_counterMap.end() && ((it->second + 1) & 0x0F) == cc;
            } else {
                const CTsPidTable::Entry* e = m_pids.Find(pid);
                continues = e != nullptr && e->seen && ((e->counter + 1) & 0x0F) == cc;
            }
            if (!continues) {
                ++i;
                continue;
            }
        }
        // A packet lying wholly in the run is used in place; one that crosses the run's end is
        // fetched through GetData.
        uint8_t* packet =
            run >= kPacketSize ? const_cast<uint8_t*>(here) : logicData->GetData(static_cast<int>(i), kPacketSize);
        if (packet == nullptr) {
            // Marking the start here makes SetIndexInLogicData keep the data from this packet on
            // when raw spans are wanted.
            if (m_framePos.start == -1) m_framePos.start = i;
            break;
        }
        // Stopping before i advances leaves this packet to be taken again by the next parse.
        if (!NoteCounter(PidOf(packet), packet[3] & 0x0F)) break;
        if (m_framePos.start == -1) {
            m_framePos.start = i;
            m_framePos.end = -1;
        } else {
            // The span ends just before the current packet, because a frame may only be completed
            // by the packet that begins the next one. With packets at 0, 188 and 376, the third
            // sets end to 375 and cur to 376.
            m_framePos.end = i - 1;
        }
        m_framePos.cur = i;
        OnTsFrame(packet, static_cast<int>(i));
        i += kPacketSize;
    }
    // Outside the loop OnTsFrame must ask the logic data for its deleted length again.
    m_nParseDeleted = -1;
    OnOneParseOver();
    return SetIndexInLogicData(static_cast<int>(i < size ? i : size));
}

// Moves the continuity counters from the PID table to m_counterMap for good. If memory runs out
// during the copy, the remaining PIDs simply have no counter until their next packet.
void CTSStream::GoShort()
{
    // No page for a PID: the maps take over, with the counters seen so far.
    m_bPidsShort = true;
    try {
        for (int k = 0; k < CTsPidTable::kPids; ++k) {
            const CTsPidTable::Entry* seen = m_pids.Find(static_cast<uint16_t>(k));
            if (seen != nullptr && seen->seen) m_counterMap[static_cast<uint16_t>(k)] = seen->counter;
        }
    } catch (...) {
    }
}

// Returns false when the counter can't be stored. The first call also switches over to the maps.
bool CTSStream::NoteCounterInMap(uint16_t pid, uint8_t counter)
{
    if (!m_bPidsShort) GoShort();
    try {
        m_counterMap[pid] = counter;
    } catch (...) {
        return false;
    }
    return true;
}

void CTSStream::DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo*)
{
    if (frame == nullptr || frame->streamType != QN_STREAM_TYPE_TS || frame->frameLen != kPacketSize ||
        frame->framePointer == nullptr)
        return;
    OnTsFrame(frame->framePointer, static_cast<int>(m_framePos.cur));
}

void CTSStream::OnTsFrame(const uint8_t* packet, int index)
{
    const uint16_t pid = PidOf(packet);
    // Positions are kept as offsets from the start of the whole input, since indexes into the view
    // change as data is dropped.
    const int64_t absolute = (m_nParseDeleted >= 0 ? m_nParseDeleted : m_plogicData->GetDeletedLen()) + index;
    if (pid == 0) {
        m_nPATPos = absolute;
        ParsePAT(packet);
        return;
    }
    if (IsPmtPid(pid)) {
        ParsePMT(packet, pid);
        return;
    }
    CTsChnStream* stream = StreamOf(pid);
    if (stream == nullptr) return;
    int64_t position = absolute;
    // The first stream packet after a PAT takes the PAT's position and uses it up. With a PAT at
    // 1000 and a stream packet at 1376, the position passed on is 1000, so reading from there
    // meets the tables first.
    if (m_nPATPos != -1) {
        position = m_nPATPos;
        m_nPATPos = -1;
    }
    stream->InputPacket(pid, packet, kPacketSize, m_CurTimeBase, position);
}

// Returns the offset of the section in the packet, or -1 when there is no payload or the offset
// runs past the packet. A payload start without adaptation field and with pointer 0 gives 5: four
// header bytes plus the pointer byte.
int CTSStream::SectionStart(const uint8_t* p)
{
    const int afc = (p[3] >> 4) & 3;
    if ((afc & 1) == 0) return -1;
    int off = 4;
    if (afc == 3) off += 1 + p[4];
    // Checked before the pointer byte is read, since the adaptation field length may lead past the
    // packet.
    if (off >= kPacketSize) return -1;
    if (p[1] & 0x40) off += (p[off] + 1) % 256;
    return off < kPacketSize ? off : -1;
}

// Adds the programs of one PAT packet to progMap, keyed by PMT PID with the program number as
// value. Existing entries stay, and a section that doesn't fit in the packet is refused.
int CTSStream::ReadPat(const uint8_t* p, std::map<uint16_t, uint16_t>& progMap)
{
    const int s = SectionStart(p);
    if (s < 0 || s + 8 > kPacketSize) return QN_ERROR_INDEX_OUTOFRANGE;
    const int length = ((p[s + 1] & 0x0F) << 8) | p[s + 2];
    if (s + 3 + length > kPacketSize) return QN_ERROR_INDEX_OUTOFRANGE;
    // The section length includes five header bytes and four CRC bytes besides the four-byte
    // entries, so a length of 13 means one program.
    const int entries = length >= 9 ? (length - 9) / 4 : 0;
    try {
        for (int k = 0; k < entries; ++k) {
            const uint8_t* e = p + s + 8 + 4 * k;
            progMap[static_cast<uint16_t>(((e[2] & 0x1F) << 8) | e[3])] = static_cast<uint16_t>((e[0] << 8) | e[1]);
        }
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    return QN_SUCCESS;
}

// Reads the date and the audio and video entries of one PMT packet into pmt and changes nothing in
// the parser itself.
int CTSStream::ReadPmt(const uint8_t* p, TsPmt& pmt)
{
    const int s = SectionStart(p);
    if (s < 0) return QN_ERROR_BAD_FORMATTED;
    if (s + 12 > kPacketSize) return QN_ERROR_INDEX_OUTOFRANGE;
    if (p[s] != 0x02) return QN_ERROR_BAD_FORMATTED;
    const int64_t length = ((p[s + 1] & 0x0F) << 8) | p[s + 2];
    const int64_t infoLength = ((p[s + 10] & 0x0F) << 8) | p[s + 11];
    // The maker's date: the first program descriptor, tag 0xFF with six bytes.
    if (infoLength >= 8 && s + 20 <= kPacketSize && p[s + 12] == 0xFF && p[s + 13] == 6) {
        const uint8_t* d = p + s + 14;
        std::memset(&pmt.date, 0, sizeof pmt.date);
        pmt.date.nYear = 2000 + d[0];
        pmt.date.nMonth = d[1];
        pmt.date.nDay = d[2];
        pmt.date.nHour = d[3];
        pmt.date.nMinute = d[4];
        pmt.date.nSecond = d[5];
        pmt.date.nMilliSecond = 0;
        pmt.dated = true;
    }
    int64_t at = s + 12 + infoLength;
    // The section length covers nine bytes up to the descriptors, the descriptors and a four-byte
    // CRC. Length 23 without descriptors leaves 10 bytes, enough for two entries without
    // descriptors of their own.
    int64_t end = at + (length - 13 - infoLength);
    // Only this packet's bytes can be read, so the entry list is cut at its end.
    if (end > kPacketSize) end = kPacketSize;
    try {
        while (at + 5 <= end) {
            const uint8_t* e = p + at;
            TsPmtEntry entry;
            entry.pid = static_cast<uint16_t>(((e[1] & 0x1F) << 8) | e[2]);
            entry.codec = GetEncodeType(e[0], entry.kind);
            if (entry.kind == QN_FRAME_TYPE_VIDEO || entry.kind == QN_FRAME_TYPE_AUDIO) pmt.streams.push_back(entry);
            // Skipped kinds must be stepped over too, together with their own descriptors, to
            // reach the next entry.
            at += 5 + (((e[3] & 0x0F) << 8) | e[4]);
        }
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    return QN_SUCCESS;
}

int CTSStream::ParsePAT(const uint8_t* p)
{
    const size_t before = m_progMap.size();
    const int rc = ReadPat(p, m_progMap);
    // The PMT PIDs the PAT adds are marked in the table too.
    if (m_progMap.size() != before && !m_bPidsShort) {
        for (const auto& e : m_progMap) {
            CTsPidTable::Entry* entry = m_pids.Get(e.first);
            if (entry == nullptr) {
                GoShort();
                break;
            }
            entry->pmt = true;
        }
    }
    if (rc != QN_SUCCESS) return rc;
    // ParsePMT refuses its packets until one PAT has been read successfully.
    m_bPat = true;
    return QN_SUCCESS;
}

int CTSStream::ParsePMT(const uint8_t* p, uint16_t pid)
{
    if (!m_bPat) return QN_ERROR_BAD_FORMATTED;
    TsPmt pmt;
    int rc = ReadPmt(p, pmt);
    if (rc != QN_SUCCESS) return rc;
    try {
        const uint16_t program = m_progMap[pid];
        // One time base serves all programs; OnTsFrame passes it along with each stream packet.
        if (pmt.dated) m_CurTimeBase = pmt.date;
        int videoCount = 0, audioCount = 0;
        for (const TsPmtEntry& e : pmt.streams) {
            // Video and audio streams are numbered separately, each from 0 in PMT order: video,
            // audio, audio gives 0, 0, 1.
            const int index = e.kind == QN_FRAME_TYPE_VIDEO ? videoCount++ : audioCount++;
            // One failed stream doesn't stop the others; the failure shows only in the result.
            if (AddStream(program, e.pid, e.kind, e.codec, index) != QN_SUCCESS) rc = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        }
        programeInfo& info = m_progInfo[program];
        info.progPID = pid;
        info.progNum = program;
        info.videoCount = videoCount;
        info.audioCount = audioCount;
        return rc;
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
}

int CTSStream::AddStream(int program, int pid, int kind, int codec, int index)
{
    auto it = m_streamMap.find(static_cast<uint16_t>(pid));
    // PMTs repeat, so a PID that already has a stream is updated in place and keeps its data and
    // index.
    if (it != m_streamMap.end()) return it->second->Update(kind, codec);
    CTsChnStream* s = new (std::nothrow) CTsChnStream(program, pid, index);
    if (s == nullptr) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    s->Init(kind, codec, this);
    s->SetKeepFrames(true);
    try {
        // Streams of the same program share one time line.
        s->SetTimeLine(&m_timeLines[program]);
        // Reserving first means the push_back after the map insertion can't fail, so the map and
        // the list can't get out of step. Until the insertion succeeds, this method owns s and
        // must delete it.
        m_streams.reserve(m_streams.size() + 1);
        m_streamMap[static_cast<uint16_t>(pid)] = s;
    } catch (...) {
        delete s;
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    m_streams.push_back(s);
    CTsPidTable::Entry* entry = m_bPidsShort ? nullptr : m_pids.Get(static_cast<uint16_t>(pid));
    if (entry != nullptr)
        entry->stream = static_cast<uint16_t>(m_streams.size());
    else if (!m_bPidsShort)
        GoShort();
    return QN_SUCCESS;
}

// Receives each frame from the streams. user carries the absolute input position rather than a
// pointer. Returns 1, without numbering the frame, when there is no callback or the frame is
// empty.
int CTSStream::OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, void* user)
{
    if (m_plogicData == nullptr || frame == nullptr) return QN_ERROR_PARAMETER;
    const int64_t position = static_cast<int64_t>(reinterpret_cast<intptr_t>(user));
    frame->streamType = QN_STREAM_TYPE_TS;
    frame->programCount = static_cast<uint16_t>(m_progMap.size());
    try {
        const uint16_t program = frame->programNum;
        const programeInfo& info = m_progInfo[program];
        frame->totalChannels =
            static_cast<uint8_t>(frame->frameType == QN_FRAME_TYPE_VIDEO ? info.videoCount : info.audioCount);
    } catch (...) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    // The frame's bytes stay in its stream's block until the next parse.
    if (frame->streamPointer != nullptr && frame->streamLen > 0) frame->frameLen = frame->streamLen;
    const int64_t size = m_plogicData->Size();
    // Without raw spans framePointer is the stream data itself. With them it covers the whole
    // transport packets the frame came from, including packets of other PIDs in between.
    if (!m_bRawSpans) {
        frame->framePointer = frame->streamPointer;
        frame->frameLen = frame->streamLen;
    } else if (m_framePos.start != -1 && m_framePos.end != -1 && m_framePos.end >= m_framePos.start &&
               m_framePos.end < size) {
        uint8_t* span = m_plogicData->GetData(static_cast<int>(m_framePos.start),
                                              static_cast<int>(m_framePos.end - m_framePos.start + 1));
        if (span != nullptr) {
            frame->framePointer = span;
            frame->frameLen = static_cast<int32_t>(m_framePos.end - m_framePos.start + 1);
        }
        // The next span begins at the packet that completed this frame. With start 0, end 375 and
        // cur 376, this frame gets 376 bytes and the next begins at 376.
        m_framePos.start = m_framePos.cur;
    }
    if (m_pFrameCallBack == nullptr || frame->streamLen <= 0) return 1;
    if (frame->frameType == QN_FRAME_TYPE_VIDEO) {
        frame->frameSeq = static_cast<int32_t>(++m_nVideoNumber);
        // The estimator keys its map on the record's fields: give it an aligned copy.
        alignas(8) FrameInfo aligned;
        std::memcpy(&aligned, frame, sizeof aligned);
        const float rate = m_Calculate.GetFrameRate(&aligned);
        // A rate the frame already carries wins; the estimate fills in only when one is missing.
        if (frame->rateValue == 0 || frame->rateDenominator == 0) {
            frame->rateValue = aligned.rateValue;
            frame->rateDenominator = aligned.rateDenominator;
        }
        // Without an estimate a frame rate from 1 to 100 is kept, and anything else becomes 25.
        if (rate > 0)
            frame->frameRate = static_cast<int32_t>(rate);
        else if (frame->frameRate < 1 || frame->frameRate > 100)
            frame->frameRate = 25;
    } else {
        frame->frameSeq = static_cast<int32_t>(++m_nAudioNumber);
    }
    // Relative to the view: a frame that began in bytes already dropped lies below 0, and
    // GetKeyPos still gives its absolute position.
    int64_t key = position - m_plogicData->GetDeletedLen();
    if (key < INT32_MIN) key = INT32_MIN;
    if (key > size) key = size;
    // Set before the callback, so that the callback can read the position of the frame it is
    // given.
    m_plogicData->SetKeyPos(static_cast<int>(key), static_cast<int>(key));
    m_pFrameCallBack->OnFrame(frame, nullptr, m_pCallBackUserData);
    return QN_SUCCESS;
}

// Tells the logic data what to keep for the next parse and rebases the positions to it. resume is
// where the scan stopped.
int CTSStream::SetIndexInLogicData(int resume)
{
    if (m_plogicData == nullptr) return QN_ERROR_PARAMETER;
    const int64_t size = m_plogicData->Size();
    if (m_framePos.start != -1) {
        const int64_t start = m_framePos.start;
        if (!m_bRawSpans || size - start > kMaxRetained) {
            // No raw spans wanted, or no frame for 5 MiB: let the span go.
            m_framePos = TsPosRange();
            m_nNextParsePos = 0;
            return Keep(resume);
        }
        // Everything from the start of the open span is kept. With start 376, end 751, cur 752 and
        // resume 940, they become 0, 375, 376 and 564.
        const int rc = Keep(static_cast<int>(start));
        if (rc != QN_SUCCESS) return rc;
        m_framePos.start = 0;
        // Right after a frame, end lies before start; -1 then says that no complete span exists
        // yet.
        m_framePos.end = m_framePos.end >= start ? m_framePos.end - start : -1;
        m_framePos.cur = m_framePos.cur > start ? m_framePos.cur - start : 0;
        m_nNextParsePos = resume > start ? resume - start : 0;
        return QN_SUCCESS;
    }
    // Nothing taken: keep what the scan has not passed yet.
    m_nNextParsePos = 0;
    return Keep(resume);
}

// Records what ParsePackets needs to recognise these positions later: the expected deleted length,
// the logic data and its clear count. On failure the old record stays.
int CTSStream::Keep(int from)
{
    const int rc = m_plogicData->SetCurParseIndex(from);
    if (rc == QN_SUCCESS) {
        m_nExpectedDeleted = m_plogicData->GetDeletedLen() + from;
        m_pKeptFor = m_plogicData;
        m_nKeptClearCount = m_plogicData->GetClearCount();
    }
    return rc;
}

int CTSStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    // Make the tail kept by the last parse the visible data (the caller's last piece may be
    // gone by now), then take the last packets with the end of the input as their sync mark.
    // The frames handed out before stay: their blocks are not released here.
    static unsigned char s_none[1] = {0};
    const int joined = logicData->JoinData(s_none, 0);
    if (joined != QN_SUCCESS) return joined;
    m_pFrameCallBack = frameCallBack;
    m_plogicData = logicData;
    ParsePackets(true);
    // Comes after ParsePackets so that the last packets have reached their streams before these
    // give out what they still hold.
    for (auto& s : m_streamMap) s.second->FlushBuffer();
    return QN_SUCCESS;
}

// Drops positions and partly built frames after a jump in the input. The program map and the
// streams stay, so packets can be assigned at once without waiting for new tables.
void CTSStream::SeekClear()
{
    for (CTsChnStream* s : m_streams) s->ReleaseFrames();
    m_nNextParsePos = 0;
    m_nPATPos = -1;
    m_framePos = TsPosRange();
    // With no owner recorded, the next parse treats the kept positions as foreign and starts at 0.
    m_pKeptFor = nullptr;
    m_Calculate.SeekClear();
    for (auto& s : m_streamMap) s.second->SeekClear();
}

// Checks that a sync byte follows the packet. With fewer than four bytes there it can't tell and
// accepts: start 0 and length 188 in 190 bytes give true.
bool CTSStream::FrameLengthVerify(CLogicData* logicData, int start, int length)
{
    if (logicData == nullptr) return false;
    const int64_t at = static_cast<int64_t>(start) + length;
    if (at < 0 || at + 4 > logicData->Size()) return true;
    return logicData->GetByte(static_cast<int>(at)) == 0x47;
}

// Moves i to the next packet confirmed by a second sync byte one packet later. Null means that no
// such pair is left or the packet can't be fetched, so the very last packet of the data isn't
// found.
const uint8_t* CTSStream::NextSyncedPacket(CLogicData* logicData, int& i)
{
    const int size = logicData->Size();
    while (i >= 0 && i < size - kPacketSize) {
        if (logicData->GetByte(i) == 0x47 && logicData->GetByte(i + kPacketSize) == 0x47) {
            const uint8_t* p = logicData->GetData(i, kPacketSize);
            if (p != nullptr) return p;
            return nullptr;
        }
        ++i;
    }
    return nullptr;
}

// Finds the first PES header of a known stream from pos on and gives its time. Tables met on the
// way are parsed into the parser's own state, so streams may be created here; pos and time change
// only on success.
bool CTSStream::GetFrameTime(CLogicData* logicData, int& pos, long& time)
{
    if (logicData == nullptr) return false;
    for (int i = pos;; i += kPacketSize) {
        const uint8_t* p = NextSyncedPacket(logicData, i);
        if (p == nullptr) return false;
        const uint16_t pid = PidOf(p);
        if (pid == 0) {
            ParsePAT(p);
        } else if (m_progMap.find(pid) != m_progMap.end()) {
            ParsePMT(p, pid);
        } else if (m_streamMap.find(pid) != m_streamMap.end() && (p[1] & 0x40)) {
            const uint8_t* payload = nullptr;
            int len = 0;
            PesInfo pes;
            if (CTsChnStream::GetPayload(p, payload, len) && CPESPacket::ParsePes(payload, len, &pes) == QN_SUCCESS) {
                // PTS counts at 90 kHz, so dividing by 90 gives milliseconds: 900000 becomes
                // 10000.
                time = static_cast<long>(pes.pts / 90);
                pos = i;
                return true;
            }
        }
    }
}

// Looks for the first video packet that reveals its frame's subtype, learning streams from the
// tables it passes. type and subType stay untouched when it returns false.
bool CTSStream::GetFrameType(CLogicData* logicData, int frameStartPos, int& type, int& subType)
{
    if (logicData == nullptr) return false;
    for (int i = frameStartPos;; i += kPacketSize) {
        const uint8_t* p = NextSyncedPacket(logicData, i);
        if (p == nullptr) return false;
        const uint16_t pid = PidOf(p);
        if (pid == 0) {
            ParsePAT(p);
            continue;
        }
        if (m_progMap.find(pid) != m_progMap.end()) {
            ParsePMT(p, pid);
            continue;
        }
        auto it = m_streamMap.find(pid);
        if (it == m_streamMap.end() || it->second->GetKind() != QN_FRAME_TYPE_VIDEO) continue;
        // -1 stands for a packet that doesn't tell the subtype; the search then goes on with the
        // next one.
        int sub = -1;
        it->second->ParseVideoSubType(pid, p, kPacketSize, sub);
        if (sub != -1) {
            type = QN_FRAME_TYPE_VIDEO;
            subType = sub;
            return true;
        }
    }
}

// Takes the next payload start of a video stream as the end of the frame. It doesn't parse tables,
// so the streams must already be known.
bool CTSStream::GetFrameEndPos(CLogicData* logicData, int frameStartPos, int& endPos)
{
    if (logicData == nullptr) return false;
    for (int i = frameStartPos;; i += kPacketSize) {
        const uint8_t* p = NextSyncedPacket(logicData, i);
        if (p == nullptr) return false;
        auto it = m_streamMap.find(PidOf(p));
        if (it == m_streamMap.end() || it->second->GetKind() != QN_FRAME_TYPE_VIDEO || (p[1] & 0x40) == 0) continue;
        int end = i - 1;
        // Far enough in, the end is set two 188-byte packets earlier: a payload start at 1880
        // gives 1503, one at 376 gives 375.
        if (i - 1 > 376) end = i - 377;
        // Keeps the frame's own first packet from counting as its end: at frameStartPos 0 it gives
        // -1, which is passed over.
        if (end > frameStartPos + 10) {
            endPos = end;
            return true;
        }
    }
}

} }  // namespace Kavro::Quarn
