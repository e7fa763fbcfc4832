/*
 * Reads the audio of an old stream on its own until the video ids show the format, then creates
 * the reader for it and forwards later calls there. ScanAudio makes one pass over the input:
 * BuildAudio cuts audio frames, which gather in m_lsAudio, and Judge, through Rule, weighs the
 * video ids. Once a type is found the list is dropped, because the chosen reader reads the same
 * bytes again; otherwise Deliver hands it out at the end of the pass. The learned audio form, the
 * block count and the frame numbers carry over between passes.
 */
#include "StreamAnalzyer/OldStream/KVOldStream.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "StreamAnalzyer/OldStream/HBStream.h"
#include "StreamAnalzyer/OldStream/KVPTStream.h"
#include "StreamAnalzyer/OldStream/NewStream.h"

namespace Kavro { namespace Quarn {

namespace {

// 0x1B0 and 0x1B6 have no test of their own in Rule; meeting one only makes Judge look through the
// input held.
bool IsVideoId(uint32_t v)
{
    return v == kOldBlockId || v == kKvptId || (v >= 0x1FA && v <= 0x1FD) || v == 0x1B0 || v == 0x1B6;
}

// Sightings of the block id from which on the stream is taken for HB.
const int kHbSightings = 6;

}  // namespace

CKVOldStream::CKVOldStream()
    : m_nhbCount(0), m_pOldStream(nullptr), m_frameNumber(1), m_audioType(AUDIO_TYPE_UNKNOWN),
      m_pCallBackUserData(nullptr), m_nDelivered(0)
{
}

CKVOldStream::~CKVOldStream()
{
    delete m_pOldStream;
}

// Returns null when memory runs out or the type has no reader here. audioNumber is the count of
// audio frames already handed out: with 3, the HB reader numbers its next one 4.
IStreamAnalzyer* CKVOldStream::CreateOldStream(int type, int audioNumber)
{
    switch (type) {
    case QN_STREAM_TYPE_KVPT: {
        CKVPTStream* r = new (std::nothrow) CKVPTStream();
        if (r != nullptr) r->SetAudioNumber(audioNumber);
        return r;
    }
    case QN_STREAM_TYPE_NEW:
    case QN_STREAM_TYPE_NEW_EX:
    case QN_STREAM_TYPE_NEW_EX1: {
        CNewStream* r = new (std::nothrow) CNewStream(type);
        if (r != nullptr) r->SetAudioNumber(audioNumber);
        return r;
    }
    case QN_STREAM_TYPE_HB: {
        CHBStream* r = new (std::nothrow) CHBStream();
        if (r != nullptr) r->SetAudioNumber(audioNumber);
        return r;
    }
    default: return nullptr;
    }
}

int CKVOldStream::GetType()
{
    return m_pOldStream != nullptr ? m_pOldStream->GetType() : 0;
}

void CKVOldStream::SetCallBackUserData(void* user)
{
    m_pCallBackUserData = user;
}

int CKVOldStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (m_pOldStream != nullptr) {
        m_pOldStream->SetCallBackUserData(m_pCallBackUserData);
        return m_pOldStream->ParseData(logicData, frameCallBack);
    }
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    return ScanAudio(logicData, frameCallBack, false);
}

int CKVOldStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (m_pOldStream != nullptr) {
        m_pOldStream->SetCallBackUserData(m_pCallBackUserData);
        return m_pOldStream->FlushBuffer(logicData, frameCallBack);
    }
    if (logicData == nullptr || frameCallBack == nullptr) return QN_ERROR_PARAMETER;
    static unsigned char kNothing = 0;
    if (logicData->JoinData(&kNothing, 0) != QN_SUCCESS) return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    const int r = ScanAudio(logicData, frameCallBack, true);
    return r < 0 ? r : QN_SUCCESS;
}

// False with wait set asks for more input. True also covers a frame in error, which comes out as
// its 4-byte id alone, so that the scan goes on right behind the id.
bool CKVOldStream::BuildAudio(CLogicData* logicData, int start, bool atEnd, FrameInfo& frame, bool& wait)
{
    wait = false;
    const int64_t held = static_cast<int64_t>(logicData->Size()) - start;
    const uint8_t* head = held >= 8 ? logicData->GetData(start, 8) : nullptr;
    if (head == nullptr) {
        wait = true;
        return false;
    }
    const int64_t dataLen = head[6] | (head[7] << 8);
    int headLen = m_audioType == AUDIO_TYPE_OLD_EX ? 16 : 8;
    // With 160 data bytes, 180 must be held before the end of input: the longer head, the data and
    // the next id. An audio id at 168 then means 8-byte heads, one at 176 means 16-byte heads, and
    // the choice stays for later frames.
    if (m_audioType == AUDIO_TYPE_UNKNOWN) {
        // Both forms must be whole, with the id after each, before one is chosen.
        if (held < dataLen + (atEnd ? 8 : 20)) {
            wait = true;
            return false;
        }
        uint32_t next = 0;
        const bool has8 = OldIdAt(logicData, start + dataLen + 8, next);
        if (!has8 || next == kOldAudioId) {
            m_audioType = AUDIO_TYPE_OLD;
        } else if (OldIdAt(logicData, start + dataLen + 16, next) && next == kOldAudioId) {
            m_audioType = AUDIO_TYPE_OLD_EX;
            headLen = 16;
        } else {
            headLen = 0;  // neither form: a length error
        }
    }
    if (headLen != 0) {
        if (!BuildOldAudio(logicData, start, headLen, atEnd, false, frame)) {
            wait = true;
            return false;
        }
        uint32_t next = 0;
        // The frame passes if audio follows it or no id can be read there. A video id behind it
        // also leads to the 4-byte error frame; FollowerWaits looks at that case.
        if (!OldIdAt(logicData, start + frame.frameLen, next) || next == kOldAudioId) {
            frame.streamType = headLen == 8 ? QN_STREAM_TYPE_NEW : QN_STREAM_TYPE_HB;
            return true;
        }
    } else {
        BuildOldAudio(logicData, start, 8, true, false, frame);
    }
    frame.streamType = headLen == 16 ? QN_STREAM_TYPE_HB : QN_STREAM_TYPE_NEW;
    uint8_t* p = logicData->GetData(start, 4);
    frame.framePointer = p;
    frame.streamPointer = p;
    frame.streamLen = 4;
    frame.frameLen = 4;
    frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
    return true;
}

// Tests whether the id at pos opens a video frame of a known format; 0 means no. lacks is set only
// before the end of input, when the deciding bytes are still to come.
int CKVOldStream::Rule(CLogicData* logicData, uint32_t id, int pos, bool atEnd, bool& lacks)
{
    lacks = false;
    uint32_t v = 0;
    if (id == kKvptId) {
        uint8_t* head = logicData->GetData(pos, 8);
        if (head == nullptr) {
            lacks = !atEnd;
            return 0;
        }
        // A body of 100 bytes puts the next id at pos + 108, where the KVPT id must stand again.
        // The 64-bit sum keeps a huge length from overflowing.
        const int64_t body = uint32_t(head[4]) | uint32_t(head[5]) << 8 | uint32_t(head[6]) << 16 |
                             uint32_t(head[7]) << 24;
        // A frame longer than any reader holds is no KVPT frame.
        if (body + 12 > CStreamParseBase::kDefaultMaxFrameLen) return 0;
        if (!OldIdAt(logicData, pos + 8 + body, v)) {
            lacks = !atEnd;
            return 0;
        }
        return v == kKvptId ? QN_STREAM_TYPE_KVPT : 0;
    }
    // A row pairs the distance from the id to the next start code with the format it shows: 16
    // bytes after 0x1FA gives NEW_EX, but 16 bytes after 0x1FB gives NEW.
    static const int kFaFc[3][2] = {{8, QN_STREAM_TYPE_NEW}, {16, QN_STREAM_TYPE_NEW_EX}, {12, QN_STREAM_TYPE_NEW_EX1}};
    static const int kFbFd[3][2] = {{16, QN_STREAM_TYPE_NEW}, {8, QN_STREAM_TYPE_NEW_EX}, {20, QN_STREAM_TYPE_NEW_EX1}};
    const int(*tests)[2] = nullptr;
    if (id == 0x1FA || id == 0x1FC) tests = kFaFc;
    if (id == 0x1FB || id == 0x1FD) tests = kFbFd;
    if (tests == nullptr) return 0;
    for (int k = 0; k < 3; ++k) {
        if (!OldIdAt(logicData, static_cast<int64_t>(pos) + tests[k][0], v)) {
            lacks = !atEnd;
            return 0;
        }
        if (StartCodeLike(v)) return tests[k][1];
    }
    return 0;
}

// Judges the whole input held, not just the id at current; that id matters only when nothing is
// decided, to see whether it lacks bytes.
CKVOldStream::Judgement CKVOldStream::Judge(CLogicData* logicData, int current, bool atEnd)
{
    const int size = logicData->Size();
    const int64_t at = logicData->GetDeletedLen();
    // Buffer, deleted length and size identify the view, so a second id in the same pass reuses
    // the walk instead of repeating it.
    if (m_pass.data != logicData || m_pass.at != at || m_pass.size != size) {
        // The first judging of this view: one walk over the whole of it.
        m_pass = Pass();
        m_pass.data = logicData;
        m_pass.at = at;
        m_pass.size = size;
        uint32_t value = 0xFFFFFFFFu;
        for (int i = 0; i < size; ++i) {
            value = (value << 8) | logicData->GetByte(i);
            if (i < 3) continue;
            const int pos = i - 3;
            if (value == kOldBlockId) {
                m_pass.hbPos.push_back(pos);
                continue;
            }
            bool lacks = false;
            // With atEnd given as true, an id too close to the end of the view simply yields no
            // type; lacking bytes are looked at below, for the current id alone.
            const int type = Rule(logicData, value, pos, true, lacks);
            if (type != 0) {
                m_pass.otherType = type;
                m_pass.otherPos = pos;
                break;
            }
        }
    }
    Judgement j;
    // The sighting that makes the count reach six, in this pass.
    const size_t k = m_nhbCount >= kHbSightings - 1 ? 0 : static_cast<size_t>(kHbSightings - 1 - m_nhbCount);
    // With a count of 4, k is 1 and the second position listed completes six; with 5 or more, the
    // first is enough.
    const bool hb = k < m_pass.hbPos.size();
    // The walk stops at the first other format, so the listed positions lie before it: that format
    // wins only when too few block ids precede it.
    if (m_pass.otherType != 0 && (!hb || m_pass.otherPos < m_pass.hbPos[k])) {
        j.type = m_pass.otherType;
    } else if (hb) {
        j.type = QN_STREAM_TYPE_HB;
        m_nhbCount += static_cast<int>(k + 1);
    } else {
        m_nhbCount += static_cast<int>(m_pass.hbPos.size());
        uint32_t id = 0;
        bool lacks = false;
        if (OldIdAt(logicData, current, id)) Rule(logicData, id, current, atEnd, lacks);
        if (lacks) j.lacking = current;
    }
    return j;
}

// Tells whether a video id behind an audio frame in error still lacks bytes. Handed out now, the
// audio would leave as an error and lie before the point where a reader chosen later begins.
bool CKVOldStream::FollowerWaits(CLogicData* logicData, int start, bool atEnd)
{
    const uint8_t* head = logicData->GetData(start, 8);
    if (head == nullptr) return false;
    const int headLen = m_audioType == AUDIO_TYPE_OLD_EX ? 16 : 8;
    const int64_t follower = start + headLen + (head[6] | (head[7] << 8));
    uint32_t id = 0;
    if (follower > INT32_MAX || !OldIdAt(logicData, follower, id) || !IsVideoId(id)) return false;
    bool lacks = false;
    Rule(logicData, id, static_cast<int>(follower), atEnd, lacks);
    return lacks;
}

// before is an absolute input offset, negative for no limit. Records lie in input order, so the
// first one at or past it ends the loop.
void CKVOldStream::Deliver(IFrameCallBack* frameCallBack, int64_t before)
{
    for (KVOldPureAudoFrame& record : m_lsAudio) {
        if (before >= 0 && record.nFrameOffset >= before) break;
        frameCallBack->OnFrame(&record.frame, nullptr, m_pCallBackUserData);
        ++m_nDelivered;
    }
    m_lsAudio.clear();
}

int CKVOldStream::ScanAudio(CLogicData* logicData, IFrameCallBack* frameCallBack, bool atEnd)
{
    m_lsAudio.clear();
    m_pass = Pass();
    const int size = logicData->Size();
    uint32_t value = 0xFFFFFFFFu;
    int windowStart = 0;
    int last = 0;
    int delivered = 0;
    int stop = -1;
    for (int i = 0; i < size; ++i) {
        value = (value << 8) | logicData->GetByte(i);
        // After a frame is taken, four new bytes must be gathered before an id is compared, so
        // none is read across the frame's end.
        if (i - windowStart < 3) {
            last = i;
            continue;
        }
        const int start = i - 3;
        if (value == kOldAudioId) {
            KVOldPureAudoFrame record;
            std::memset(&record, 0, sizeof(record));
            bool wait = false;
            if (!BuildAudio(logicData, start, atEnd, record.frame, wait)) {
                stop = start;
                break;
            }
            if (record.frame.errorFlags != QN_ERROR_FLAGS_NOERROR && FollowerWaits(logicData, start, atEnd)) {
                // Judged again with the video frame after it, which decides who reads it.
                stop = start;
                break;
            }
            record.frame.frameSeq = m_frameNumber++;
            const int payload = static_cast<int>(record.frame.streamPointer - record.frame.framePointer);
            logicData->SetKeyPos(start + payload, start);
            int64_t streamAt = 0, frameAt = 0;
            logicData->GetKeyPos(streamAt, frameAt);
            record.nStreamOffset = streamAt;
            record.nFrameOffset = frameAt;
            try {
                m_lsAudio.push_back(record);
            } catch (...) {
                m_lsAudio.clear();
                logicData->SetCurParseIndex(0);
                return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
            }
            const int next = start + record.frame.frameLen;
            delivered = next;
            // A frame at 100 with 168 bytes sets i to 267; the loop's increment then goes on at
            // 268, the first byte behind it.
            i = next - 1;
            last = next - 1;
            value = 0xFFFFFFFFu;
            windowStart = next;
            continue;
        }
        if (IsVideoId(value)) {
            const Judgement j = Judge(logicData, start, atEnd);
            if (j.type != 0) {
                // The chosen reader reads the whole input again, the audio with it.
                m_lsAudio.clear();
                // Its audio is numbered on from the frames this reader handed out.
                m_pOldStream = CreateOldStream(j.type, m_nDelivered);
                if (m_pOldStream == nullptr) {
                    logicData->SetCurParseIndex(size);
                    return QN_SUCCESS;
                }
                m_pOldStream->SetCallBackUserData(m_pCallBackUserData);
                if (!atEnd) return m_pOldStream->ParseData(logicData, frameCallBack);
                // The whole view is held for the chosen reader's own flush.
                logicData->SetCurParseIndex(0);
                return m_pOldStream->FlushBuffer(logicData, frameCallBack);
            }
            if (j.lacking >= 0) {
                // The id is judged again with more input.
                stop = start;
                break;
            }
        }
        last = i;
    }
    const int64_t keepAbs = stop >= 0 ? logicData->GetDeletedLen() + stop : -1;
    Deliver(frameCallBack, keepAbs);
    // At the end no more input comes, so even an unfinished frame at the stop is given up.
    if (atEnd) return logicData->SetCurParseIndex(size);
    if (stop >= 0) return logicData->SetCurParseIndex(stop);
    // The last bytes scanned may begin an id; never before the end of a frame taken.
    int keep = last - 3 < delivered ? delivered : last - 3;
    if (keep < 0) keep = 0;
    // After 1000 bytes without a stop, last is 999 and bytes 996 to 999 stay; with a frame ending
    // at 998, only 998 and 999 do.
    return logicData->SetCurParseIndex(keep);
}

}}  // namespace Kavro::Quarn
