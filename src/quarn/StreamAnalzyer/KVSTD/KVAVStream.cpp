/*
 * Reads streams of self-contained frames, each made of a head, an extension area of up to 255
 * bytes, a payload and a tail that repeats the length. The base class scan calls the overrides
 * here: CheckFrameID notes the mark it found in m_nScanID, BuildFrame decodes, decrypts and
 * completes the record, and FrameVerify tests its checksums and sequence. ParseExtHead leaves the
 * entries of the latest frame in m_extFrameHead, which decryption and verification read, so a
 * frame has to be verified before the next is built. Key-frame records are kept per level to
 * complete later P frames.
 */
#include "StreamAnalzyer/KVSTD/KVAVStream.h"

#include <climits>
#include <cstdint>
#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/JPEGESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "Encrypt/LazyCrypto.h"
#include "Encrypt/QNVerify.h"
#include "StreamAnalzyer/KVSTD/KavFrameFormat.h"
#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn {

namespace {

using KavFrameFormat::kHeadLen;
using KavFrameFormat::kTailLen;
using KavFrameFormat::Le16;
using KavFrameFormat::Le24;
using KavFrameFormat::Le32;
using KavFrameFormat::PackedDateToTime;

const int kLookAhead = 48;  // bytes a build wants to see from a frame start

// The head fields by offset (the head may lie anywhere, unaligned).
struct Head {
    uint8_t type, subType;
    uint32_t seq;
    int32_t frameLen;
    uint32_t date;
    uint16_t timeStamp;
    uint8_t extLen;
    bool sumOk;
};

// Needs kHeadLen readable bytes. The checksum result is only recorded in sumOk; acting on it is
// left to the caller.
Head ReadHead(const uint8_t* p)
{
    Head h;
    h.type = p[4];
    h.subType = p[5];
    h.seq = Le32(p + 8);
    h.frameLen = static_cast<int32_t>(Le32(p + 12));
    h.date = Le32(p + 16);
    h.timeStamp = Le16(p + 20);
    h.extLen = p[22];
    h.sumOk = KavFrameFormat::HeadSumOk(p);
    return h;
}

// Frame kind and sub-kind of a head; false for a type code that names no frame kind.
bool HeadKind(uint8_t type, uint8_t subType, int& frameType, int& frameSubType)
{
    // Indexed by the raw sub-type of a data frame. Raw 18 becomes 21, 17 becomes 22 and 22 becomes
    // 25, the three values ParsePayloadHeaders acts on, so a change here has to be matched there.
    static const int kDataMap[26] = {15, 0, 0, 0, 0, 7, 0, 0, 13, 12, 10, 9, 17,
                                     14, 11, 0, 0, 22, 21, 23, 29, 24, 25, 26, 27, 28};
    switch (type) {
    case 0xFD:
        frameType = QN_FRAME_TYPE_VIDEO;
        // Sub-types 0, 18 and 20 are all key frames to IsKeyFrame and FillPFrameByKeyFrameInfo.
        frameSubType = subType == 1 ? 18 : subType == 2 ? 20 : 0;
        return true;
    case 0xFC:
        frameType = QN_FRAME_TYPE_VIDEO;
        frameSubType = subType == 1 ? 19 : 1;
        return true;
    case 0xFE:
        frameType = QN_FRAME_TYPE_VIDEO;
        frameSubType = 2;
        return true;
    case 0xFB:
        frameType = QN_FRAME_TYPE_VIDEO;
        frameSubType = 8;
        return true;
    case 0xF0:
        frameType = QN_FRAME_TYPE_AUDIO;
        frameSubType = 0;
        return true;
    case 0xF1:
    case 0xF2:
        frameType = QN_FRAME_TYPE_DATA;
        frameSubType = subType <= 25 ? kDataMap[subType] : 0;
        return true;
    case 0x55:
        frameType = QN_FRAME_TYPE_DATA;
        // Raw 0 is moved to 256 so that it stays distinct from the 0 that other kinds use.
        frameSubType = subType == 0 ? 256 : subType;
        return true;
    default:
        // The outputs are not written here, so callers preset them to 0.
        return false;
    }
}

// The results are the numbers FrameVideoInfoVerify switches on: code 8 becomes 4 and goes to the
// H.264 parser, code 5 becomes 3 and goes to the JPEG parser. An unknown code gives 0, for which
// no parser runs.
int VideoCodec(uint8_t code)
{
    switch (code) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 1;
    case 5: return 3;
    case 8: return 4;
    case 9: return 9;
    case 10: return 10;
    case 11: return 11;
    case 12: return 12;
    case 13: return 35;
    case 14: return 129;
    case 15: return 13;
    default: return 0;
    }
}

uint32_t CodecBitrate(uint8_t code)
{
    switch (code) {
    case 27: return 40000;
    case 28: case 34: case 44: return 32000;
    case 29: case 42: case 43: return 24000;
    case 30: case 41: return 16000;
    case 36: return 48000;
    default: return 0;
    }
}

// Serves entry 0x8C, which stores a table index, while entry 0x83 implies the rate through its
// codec code (CodecBitrate). An index of 22 or more gives 0.
uint32_t IndexBitrate(uint8_t index)
{
    static const uint32_t kRates[22] = {0, 16000, 32000, 5300, 6300, 8000, 24000, 40000, 48000, 56000, 64000,
                                        80000, 96000, 112000, 128000, 144000, 160000, 192000, 224000, 256000,
                                        320000, 384000};
    return index < 22 ? kRates[index] : 0;
}

// gm is m_bGMSet, which TakeStreamKeys sets once the stream has delivered a wrapped key. From then
// on code 1 selects the variant that looks its key up by id.
int B5Kind(uint8_t code, bool gm)
{
    switch (code) {
    case 1: return gm ? QN_ENCRYPT_AES256_GDPR2 : QN_ENCRYPT_AES256;
    case 2: return QN_ENCRYPT_SM4_OFB;
    case 3: return QN_ENCRYPT_SM4_ECB;
    case 4: return QN_ENCRYPT_SM1_OFB;
    case 5: return QN_ENCRYPT_SM1_ECB;
    case 6: return QN_ENCRYPT_TORVIS;
    default: return 0;
    }
}

// The codes are numbered differently from those of entry 0xB5: 1 means SM1 ECB here but AES-256
// there, so the two tables can't be merged.
int B6Kind(uint8_t code)
{
    switch (code) {
    case 1: return QN_ENCRYPT_SM1_ECB;
    case 2: return QN_ENCRYPT_SM4_ECB;
    case 3: return QN_ENCRYPT_SM1_OFB;
    case 4: return QN_ENCRYPT_SM4_OFB;
    default: return 0;
    }
}

bool IsKeyFrame(int subType)
{
    return subType == 0 || subType == 8 || subType == 18 || subType == 20;
}

// Length of the entry at e (avail bytes left in the area); 0 when it cannot be told.
int EntryLength(const uint8_t* e, int avail)
{
    // Reads e[0] unchecked, so at least one byte must be left. Tags with a variable size check
    // avail before they read their size bytes, and the caller compares the result with avail.
    const uint8_t tag = e[0];
    switch (tag) {
    case 0x82: case 0x88: case 0x8A: case 0x8C: case 0x91: case 0x92: case 0x93: case 0x95: case 0x9A: case 0x9B:
        return 8;
    case 0x99:
        if (avail < 3)
            return 0;
        // The two count bytes multiply: 2 by 3 gives 8 + 96 = 104 bytes.
        return 8 + 16 * e[1] * e[2];
    case 0x9C:
        if (avail < 6)
            return 0;
        return 8 + Le16(e + 4);
    case 0xB0: case 0xB1: case 0xB3: case 0xB4: case 0xB6:
        if (avail < 2)
            return 0;
        // Size bytes below 3 stand for a plain 4-byte entry. ParseExtHead tests e[1] >= 3 for the
        // same reason and takes no fields from such an entry.
        return e[1] < 3 ? 4 : e[1];
    case 0xB5:
        if (avail < 2)
            return 0;
        return (e[1] < 3 || e[1] > 76) ? 4 : e[1];
    default:
        if (tag >= 0xB0) {  // 0xB2, 0xB7 to 0xFF: size byte, 4 when it is 0
            if (avail < 2)
                return 0;
            return e[1] == 0 ? 4 : e[1];
        }
        return 4;
    }
}

}  // namespace

CKVAVStream::CKVAVStream()
    : m_nPrevVideoFrameSeq(-1), m_bHavePrevVideoSeq(false), m_B5ExtStartOffset(0), m_B6ExtStartOffset(0),
      m_nCommonEncryptHeadoffset(0), m_nPRate(0), m_bGMSet(false), m_bFlushing(false), m_bExtDamaged(false), m_bNoCopies(false)
{
    std::memset(&m_prevIFrameInfo, 0, sizeof(m_prevIFrameInfo));
    std::memset(&m_preIKvavFrameInfo, 0, sizeof(m_preIKvavFrameInfo));
    std::memset(&m_extFrameHead, 0, sizeof(m_extFrameHead));
    // The limit includes the look-ahead because BuildFrame asks for the whole frame plus
    // kLookAhead bytes behind it.
    m_nMaxFrameLen = kMaxFrameLen + kLookAhead;
}

CKVAVStream::~CKVAVStream() {}

int CKVAVStream::GetType()
{
    return QN_STREAM_TYPE_KVSTD;
}

bool CKVAVStream::CheckStdFrameHead(const STD_FRAME_HEAD* head)
{
    if (head == nullptr)
        return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(head);
    // This list is not the one in HeadKind: 0x80 passes here though HeadKind has no kind for it,
    // while 0xF2 and 0x55 are known there but don't pass here.
    switch (p[4]) {
    case 0x80: case 0xF0: case 0xF1: case 0xFB: case 0xFC: case 0xFD: case 0xFE:
        break;
    default:
        return false;
    }
    // Compared as unsigned, so a length that would be negative as a signed number is refused as
    // too large.
    if (Le32(p + 12) > static_cast<uint32_t>(kMaxDetectFrameLen))
        return false;
    return KavFrameFormat::HeadSumOk(p);
}

int CKVAVStream::SetExtInfo(unsigned int type, unsigned char* data, int length)
{
    switch (type) {
    case QN_ENCRYPT_AES:
        if (data == nullptr || length <= 0)
            return QN_ERROR_PARAMETER;
        return m_Aes.SetKey(data, static_cast<unsigned>(length)) ? QN_SUCCESS : QN_ERROR_PARAMETER;
    case QN_ENCRYPT_AES256:
        if (data == nullptr || length <= 0)
            return QN_ERROR_PARAMETER;
        return m_Decrypt.SetKey(QN_ENCRYPT_AES256, data, static_cast<unsigned>(length)) ? QN_SUCCESS
                                                                                        : QN_ERROR_PARAMETER;
    case QN_ENCRYPT_AES256_GDPR2: {
        if (data == nullptr || length < static_cast<int>(sizeof(QN_DECRYPT_PARAM)))
            return QN_ERROR_PARAMETER;
        // Copied out because data need not be aligned for the struct. The struct carries pointers
        // to key and key id, which must be valid during this call.
        QN_DECRYPT_PARAM param;
        std::memcpy(&param, data, sizeof(param));
        if (param.nKeyLen <= 0)
            return QN_ERROR_PARAMETER;
        const unsigned idLen = param.nKeyIdLen > 0 ? static_cast<unsigned>(param.nKeyIdLen) : 0u;
        return m_Decrypt.SetKey(param.pKey, static_cast<unsigned>(param.nKeyLen), param.pKeyId, idLen)
                   ? QN_SUCCESS
                   : QN_ERROR_PARAMETER;
    }
    default:
        return QN_ERROR_PARAMETER;
    }
}

bool CKVAVStream::CheckFrameID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID);
    // A user-data value of 2 is used as a mode switch, in which BuildFrame fills in just kind and
    // time; a stray tail is of no use there and is passed over. The mark is stored because
    // BuildFrame and the GetFrame methods decide by it what they are looking at.
    if (v == kFrameMark || (v == kTailMark && reinterpret_cast<uintptr_t>(m_pCallBackUserData) != 2)) {
        m_nScanID = scanID;
        return true;
    }
    return false;
}

bool CKVAVStream::IsBorderID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID);
    return v == kFrameMark || v == kTailMark;
}

bool CKVAVStream::CheckFrameTimeID(int scanID)
{
    if (static_cast<uint32_t>(scanID) == kFrameMark) {
        m_nScanID = scanID;
        return true;
    }
    return false;
}

namespace {

// The copies an extension record points at live only until the next parse.
void DropParseCopies(ExtKVAVIFrameInfo& e)
{
    // Pointers and lengths are cleared together, so no record claims bytes it no longer has.
    e.digtalSignatureSamplenlen = 0;
    e.digtalSignatureEncdeclen = 0;
    e.digtalSignatureEncdecDataPtr = nullptr;
    e.svacEncryptKeyLen = 0;
    e.svacEncryptDataLen = 0;
    e.svacEncryptKeyData = nullptr;
    e.osdExtDataLen = 0;
    e.osdExtDataPtr = nullptr;
}

}  // namespace

void CKVAVStream::DoInit()
{
    m_linkBuffer.Clear();
    m_frameListBuffer.Clear();
    // Key-frame records kept for later P frames must not point at the freed copies.
    DropParseCopies(m_preIKvavFrameInfo);
    // A frame of sub-kind 19 takes over a stored extension record whole, so a stale pointer left
    // here would end up in a delivered frame.
    for (auto& kv : m_preIKvavFrameInfoMap)
        DropParseCopies(kv.second);
}

bool CKVAVStream::GetActualFrameLength(CLogicData* logicData, int frameStartPos, FrameInfo& frame)
{
    (void)logicData;
    (void)frameStartPos;
    (void)frame;
    return true;
}

void CKVAVStream::SetActualFrameLength(int frameStartPos, int nEndID, int nEndIDPos, FrameInfo& frame)
{
    // nEndIDPos is the last byte of the mark found. With a start of 100 and a tail mark ending at
    // 203, the four length bytes behind it belong to the frame, which makes 108. A head mark
    // ending at 203 begins at 200, so the frame before it has 100 bytes.
    if (static_cast<uint32_t>(nEndID) == kTailMark)
        frame.frameLen = nEndIDPos - frameStartPos + 5;
    else
        frame.frameLen = nEndIDPos - frameStartPos - 3;
}

bool CKVAVStream::GetFrameEndPos(CLogicData* logicData, int frameStartPos, int& endPos)
{
    if (logicData == nullptr || static_cast<uint32_t>(m_nScanID) != kFrameMark)
        return false;
    const uint8_t* p = logicData->GetData(frameStartPos, kHeadLen);
    if (p == nullptr)
        return false;
    const Head h = ReadHead(p);
    // endPos is the frame's last byte, not the one after it: start 100 and length 50 give 149. The
    // sum is 64-bit because the length comes straight from the head.
    const int64_t end = static_cast<int64_t>(frameStartPos) + h.frameLen - 1;
    if (h.frameLen < 1 || end > INT32_MAX)
        return false;  // a length that does not move the scan on, or runs past any buffer
    endPos = static_cast<int>(end);
    return true;
}

bool CKVAVStream::GetFrameType(CLogicData* logicData, int frameStartPos, int& type, int& subType)
{
    if (logicData == nullptr || static_cast<uint32_t>(m_nScanID) != kFrameMark)
        return false;
    const uint8_t* p = logicData->GetData(frameStartPos, kHeadLen);
    if (p == nullptr)
        return false;
    const Head h = ReadHead(p);
    int t = 0, s = 0;
    // A type code without a kind still returns true, with both outputs 0.
    HeadKind(h.type, h.subType, t, s);
    type = t;
    subType = s;
    return true;
}

bool CKVAVStream::GetFrameTime(CLogicData* logicData, int& pos, long& time)
{
    if (logicData == nullptr || static_cast<uint32_t>(m_nScanID) != kFrameMark)
        return false;
    const uint8_t* p = logicData->GetData(pos, kHeadLen);
    if (p == nullptr)
        return false;
    const Head h = ReadHead(p);
    const QN_TIME t = PackedDateToTime(h.date);
    // Built from the packed date alone; the head's separate 16-bit time stamp is not added.
    time = static_cast<long>(CQNConvert::QNTimeToTimeStamp(t)) * 1000L;
    return true;
}

void CKVAVStream::ParseExtHead(const uint8_t* frameStart, int extLen, uint32_t seq, FrameInfo& frame,
                               ExtKVAVIFrameInfo& extension)
{
    // The pHead members point into the frame's own bytes. Clearing them first keeps entries of the
    // previous frame from steering decryption and checks of this one.
    std::memset(&m_extFrameHead, 0, sizeof(m_extFrameHead));
    m_bExtDamaged = false;
    const uint8_t* area = frameStart + kHeadLen;
    int off = 0;
    while (off < extLen) {
        const uint8_t* e = area + off;
        const int avail = extLen - off;
        const int len = EntryLength(e, avail);
        if (len <= 0 || len > avail) {
            // Entries decoded before the damage keep their effect; BuildFrame reports the damage
            // later, unless the frame already has another error.
            m_bExtDamaged = true;  // the entry reaches past the area: stop here
            break;
        }
        // A field is taken only when the entry covers it.
        auto has = [len](int at, int width) { return at + width <= len; };
        const int entryOffset = kHeadLen + off;  // from the frame start
        // Runs before the switch, so the cases below override what the common decoding stored.
        KavFrameFormat::DecodeCommonEntry(e, entryOffset, frame, extension, m_extFrameHead);
        switch (e[0]) {  // what this format reads its own way
        case 0x81:
            frame.frameEncodeType = VideoCodec(e[2]);
            if (frame.frameType == QN_FRAME_TYPE_VIDEO &&
                (frame.frameSubType == 1 || frame.frameSubType == 2 || frame.frameSubType == 19))
                m_nPRate = e[3];
            break;
        case 0x83:
            frame.audioBitrate = CodecBitrate(e[2]);
            break;
        case 0x89:
        case 0x95:
            m_nCommonEncryptHeadoffset = entryOffset;
            frame.nCommonEncryptHeadoffset = static_cast<uint32_t>(entryOffset);
            break;
        case 0x8A:
            frame.frameEncodeType = VideoCodec(e[2]);
            break;
        case 0x8C:
            frame.audioBitrate = IndexBitrate(e[5]);
            break;
        case 0x9C:
            extension.digtalSignatureEncdecDataPtr = CopyOut(e + 8, extension.digtalSignatureEncdeclen);
            break;
        case 0xA0:
            m_extFrameHead.pHeadA0 = e;
            {
                QN_TIME t = frame.frameTime;
                // Only the milliseconds are replaced; date and time of day stay as the head gave
                // them.
                t.nMilliSecond = Le16(e + 2);
                frame.frameTime = t;
            }
            break;
        case 0xA1:
            m_extFrameHead.pHeadA1 = e;
            frame.incompleteFrameFlag = static_cast<uint8_t>(e[1] & 0x80);
            break;
        case 0xB0:
            if (e[1] >= 3) {
                std::memset(m_extFrameHead.headB0, 0, 8);
                // Entries shorter than 8 bytes leave the rest of the copy zero.
                std::memcpy(m_extFrameHead.headB0, e, len < 8 ? static_cast<size_t>(len) : 8u);
                if (has(2, 2))
                    extension.svacEncryptDataLen = Le16(e + 2);
                if (has(7, 1)) {
                    int keyLen = e[7];
                    // The key length byte is held to what the entry really contains: 16 claimed in
                    // an entry of 20 bytes yields 12.
                    if (keyLen > len - 8)
                        keyLen = len - 8 > 0 ? len - 8 : 0;
                    extension.svacEncryptKeyLen = static_cast<uint8_t>(keyLen);
                    extension.svacEncryptKeyData =
                        keyLen > 0 ? CopyOut(e + 8, static_cast<unsigned>(keyLen)) : nullptr;
                }
            }
            break;
        case 0xB1:
            if (e[1] >= 3) {
                std::memset(m_extFrameHead.headB1, 0, 8);
                std::memcpy(m_extFrameHead.headB1, e, len < 8 ? static_cast<size_t>(len) : 8u);
                extension.osdExtDataLen = static_cast<uint8_t>(len - 2);
                extension.osdExtDataPtr = CopyOut(e + 2, static_cast<unsigned>(len - 2));
            }
            break;
        case 0xB2:
            m_extFrameHead.pHeadB2 = e;
            if (has(2, 2))
                extension.refIFrameSeq = seq - Le16(e + 2);
            break;
        case 0xB3:
            if (e[1] >= 3) {
                m_extFrameHead.pHeadB3 = e;
                const uint32_t low = has(2, 2) ? Le16(e + 2) : 0;
                const uint32_t high = has(6, 2) ? Le16(e + 6) : 0;
                // The checksum is split around the two nonce bytes: low half 0x5678 at byte 2 and
                // high half 0x1234 at byte 6 join to 0x12345678.
                extension.encryptCheckSum = high * 65536u + low;
                extension.encryptNonse[0] = has(4, 1) ? e[4] : 0;
                extension.encryptNonse[1] = has(5, 1) ? e[5] : 0;
            }
            break;
        case 0xB4:
            if (e[1] >= 3) {
                m_extFrameHead.pHeadB4 = e;
                extension.mSliceSensor = e[2];
                extension.nSliceSensor = has(3, 1) ? e[3] : 0;
                // Eight bytes per slice, so 2 by 3 slices need 48. extLen comes from one byte, so
                // a table that passes the check below also fits the 16-bit length field.
                const int tableLen = 8 * extension.mSliceSensor * extension.nSliceSensor;
                // The position table is reported only when it lies inside the extension area.
                if (off + 4 + tableLen <= extLen) {
                    extension.slicePosOffset = static_cast<uint16_t>(entryOffset + 4);
                    extension.slicePosLength = static_cast<uint16_t>(tableLen);
                }
            }
            break;
        case 0xB5:
            if (e[1] >= 3 && e[1] <= 76) {
                m_extFrameHead.pHeadB5 = e;
                // Counted from the start of the extension area, whereas nB5Headoffset counts from
                // the frame start. DecryptFrame adds kHeadLen to this one when it writes to the
                // entry.
                m_B5ExtStartOffset = off;
                frame.nB5Headoffset = static_cast<uint32_t>(entryOffset);
                frame.nEncryptType = B5Kind(e[2], m_bGMSet);
                if (has(3, 3))
                    frame.encryptOffset = static_cast<uint16_t>(Le24(e + 3));
                if (has(6, 3))
                    frame.nEncryptLen = static_cast<int32_t>(Le24(e + 6));
                if (has(9, 16))
                    std::memcpy(frame.nB5HeadEncryptVKid, e + 9, 16);
                if (has(25, 2))
                    frame.nB5HeadEncryptCrc16 = Le16(e + 25);
                if (has(27, 16))
                    std::memcpy(frame.nB5HeadIV, e + 27, 16);
                if (has(43, 32))
                    std::memcpy(frame.nB5Random, e + 43, 32);
            }
            break;
        case 0xB6:
            if (e[1] >= 3) {
                m_extFrameHead.pHeadB6 = e;
                m_B6ExtStartOffset = off;
                frame.nB6Headoffset = static_cast<uint32_t>(entryOffset);
                frame.nEncryptType = B6Kind(e[2]);
                frame.encryptOffset = has(3, 3) ? static_cast<uint16_t>(Le24(e + 3)) : 0;
                frame.nEncryptLen = has(6, 3) ? static_cast<int32_t>(Le24(e + 6)) : 0;
                // The entry goes through a zeroed buffer of 80 bytes, where the last field ends
                // (64 + 16). Fields that a shorter entry lacks therefore read as zero without a
                // test for each.
                uint8_t buf[80];
                std::memset(buf, 0, sizeof(buf));
                std::memcpy(buf, e, static_cast<size_t>(len < 80 ? len : 80));
                std::memcpy(frame.nB6HeadGmIv, buf + 27, 16);
                frame.nB6HeadVekEncryptType = static_cast<uint32_t>(B6Kind(buf[43]));
                std::memcpy(frame.nB6HeadVkekVersion, buf + 44, 20);
                std::memcpy(frame.nB6HeadVek, buf + 64, 16);
            }
            break;
        case 0xB8:
            m_extFrameHead.pHeadB8 = e;
            if (has(4, 4))
                frame.nYuvTimeStamp = Le32(e + 4);
            break;
        case 0xB9:
            m_extFrameHead.pHeadB9 = e;
            if (has(2, 1))
                frame.bPrivacyEnable = e[2];
            break;
        default:
            break;
        }
        off += len;
    }
    if (frame.frameType == QN_FRAME_TYPE_VIDEO && (frame.frameEncodeType == 1 || frame.frameEncodeType == 2))
        frame.deinterlace = QN_DEINTERLACE_NONE;
}

uint8_t* CKVAVStream::CopyOut(const uint8_t* p, unsigned n)
{
    // Gives null when copies are switched off, so users of the extension record can't rely on the
    // pointer even where a length is set.
    return m_bNoCopies ? nullptr : m_linkBuffer.InsertBuffer(p, n);
}

bool CKVAVStream::DecryptRange(FrameInfo& frame, uint8_t* data, int len, CDynamicBuffer* scratch)
{
    // Decrypts in place by way of a second buffer: data is overwritten only after success, so a
    // failed attempt leaves the encrypted bytes as they were. Kinds other than the three AES ones
    // are refused.
    if (data == nullptr || len <= 0)
        return false;
    const int kind = frame.nEncryptType;
    const bool aes = kind == QN_ENCRYPT_AES;
    const bool keyId = kind == QN_ENCRYPT_AES256 || kind == QN_ENCRYPT_AES256_GDPR2;
    if ((aes && !m_Aes.HaveKey()) || (keyId && !m_Decrypt.HaveKey()) || (!aes && !keyId))
        return false;

    uint8_t* tmp = nullptr;
    uint8_t* owned = nullptr;
    // The caller's scratch buffer saves an allocation; without one, or if Init fails, a heap block
    // is used and freed at the end.
    if (scratch != nullptr && scratch->Init(static_cast<unsigned>(len)) == 0 && scratch->GetBuffer() != nullptr)
        tmp = scratch->GetBuffer();
    if (tmp == nullptr) {
        owned = new (std::nothrow) uint8_t[static_cast<size_t>(len)];
        tmp = owned;
    }
    if (tmp == nullptr)
        return false;
    bool ok = false;
    size_t plainLen = 0;
    if (aes) {
        unsigned outLen = static_cast<unsigned>(len);
        ok = m_Aes.Decrypt(data, static_cast<unsigned>(len), tmp, outLen);
        plainLen = outLen;
    } else {
        int outLen = len;
        ok = m_Decrypt.Decrypt(frame, data, len, tmp, outLen);
        plainLen = static_cast<size_t>(len);
    }
    if (ok)
        std::memcpy(data, tmp, plainLen);
    // The working buffer may hold plain text or a partial result, so it is wiped on success and on
    // failure before it is released or goes back to the caller.
    WipeSecret(tmp, static_cast<size_t>(len));
    delete[] owned;
    return ok;
}

bool CKVAVStream::DecryptFrame(FrameInfo& frame, uint8_t* frameStart, int payloadLen)
{
    uint8_t* payload = frameStart + kHeadLen + (frameStart[22]);
    const int kind = frame.nEncryptType;
    const bool common = m_extFrameHead.pHead89 != nullptr || m_extFrameHead.pHead95 != nullptr;
    if (m_extFrameHead.pHead89 != nullptr)
        frame.nEncryptLen = payloadLen;
    if (common)
        frame.nCommonEncryptHeadoffset = static_cast<uint32_t>(m_nCommonEncryptHeadoffset);

    // The cast keeps offsets of 32768 and more positive. The 64-bit sum below can't overflow: with
    // a payload of 1000, offset 200 and length 800 fit, 801 does not.
    const int64_t encOffset = static_cast<uint16_t>(frame.encryptOffset);
    const int64_t encLen = frame.nEncryptLen;
    const bool inPayload = encLen >= 0 && encOffset + encLen <= payloadLen;

    // Without a key the frame goes out still encrypted and with no error; the failure flag is for
    // a key that is present but doesn't lead to plain bytes.
    if (common && kind == QN_ENCRYPT_AES && encLen != 0 && m_Aes.HaveKey()) {
        if (inPayload && DecryptRange(frame, payload + encOffset, static_cast<int>(encLen), nullptr)) {
            frame.bHasDecrypt = 1;
            frameStart[m_nCommonEncryptHeadoffset + 1] = 0xFF;
        } else {
            frame.errorFlags = QN_ERROR_FLAGS_DECRYPTION_FAILURE;
        }
    }
    // The comparison relies on the numeric order of the QN_ENCRYPT constants. Kinds inside the
    // range other than the two AES-256 ones are reported as failures once a key is loaded.
    if (m_extFrameHead.pHeadB5 != nullptr && kind >= QN_ENCRYPT_AES256 && kind <= QN_ENCRYPT_SM4_OFB &&
        encLen != 0 && m_Decrypt.HaveKey()) {
        const bool keyId = kind == QN_ENCRYPT_AES256 || kind == QN_ENCRYPT_AES256_GDPR2;
        if (keyId && inPayload && DecryptRange(frame, payload + encOffset, static_cast<int>(encLen), nullptr)) {
            frame.bHasDecrypt = 1;
            // Changes the kind byte inside the frame. B5Kind turns 0 into no encryption, so a
            // later read of the same bytes treats the payload as plain.
            frameStart[kHeadLen + m_B5ExtStartOffset + 2] = 0;
        } else {
            frame.errorFlags = QN_ERROR_FLAGS_DECRYPTION_FAILURE;
        }
    }
    return frame.errorFlags == 0;
}

bool CKVAVStream::ParseEncryptData(FrameInfo& frame, CDynamicBuffer* scratch, CQNGm* gm)
{
    (void)gm;
    // Decrypts a finished record on request, in place. It neither reads nor sets bHasDecrypt, so
    // the caller has to keep track of which ranges are done.
    const int kind = frame.nEncryptType;
    if (kind != QN_ENCRYPT_AES && kind != QN_ENCRYPT_AES256 && kind != QN_ENCRYPT_AES256_GDPR2)
        return false;
    uint8_t* stream = frame.streamPointer;
    const int64_t off = static_cast<uint16_t>(frame.encryptOffset);
    const int64_t len = frame.nEncryptLen;
    if (stream == nullptr || len <= 0)
        return false;
    // The range must lie inside the bytes the record describes.
    uint8_t* begin = stream + off;
    bool inside = off + len <= static_cast<int64_t>(frame.streamLen);
    uint8_t* fp = frame.framePointer;
    const int64_t fl = frame.frameLen;
    // If the range is longer than the payload described, the bounds of the whole frame are tried
    // instead, measured from framePointer.
    if (!inside && fp != nullptr && fl > 0 && begin >= fp)
        inside = (begin - fp) + len <= fl;
    if (!inside)
        return false;
    return DecryptRange(frame, begin, static_cast<int>(len), scratch);
}

void CKVAVStream::FrameVideoInfoVerify(FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    if (frame.frameType != QN_FRAME_TYPE_VIDEO || !IsKeyFrame(frame.frameSubType))
        return;
    // The elementary stream is parsed only if the extension gave no source size. nEncryptType is
    // still set after a successful decryption, so decrypted frames are skipped as well.
    if (static_cast<int>(extension.srcPicWidth) * static_cast<int>(extension.srcPicHeight) != 0 ||
        frame.nEncryptType != 0)
        return;
    uint8_t* es = frame.streamPointer;
    const int esLenSigned = frame.streamLen;
    if (es == nullptr || esLenSigned <= 0)
        return;
    const uint32_t esLen = static_cast<uint32_t>(esLenSigned);
    // Sizes outside 1 to 14999 count as a misread header, and the frame keeps the size it already
    // had.
    auto sizeOk = [](int64_t w, int64_t h) { return w >= 1 && w <= 14999 && h >= 1 && h <= 14999; };
    switch (frame.frameEncodeType) {
    case 2:
    case 4:
    case 8: {
        CH264ESParser parser;
        h264SPS sps;
        std::memset(&sps, 0, sizeof(sps));
        if (parser.GetPicSize(es, esLen, sps) && sizeOk(sps.width, sps.height)) {
            frame.width = static_cast<int32_t>(sps.width);
            frame.height = static_cast<int32_t>(sps.height);
            frame.cropBeforeWidth = sps.cropBeforeWidth;
            frame.cropBeforeHeight = sps.cropBeforeHeight;
        }
        const int structure = parser.GetPicStructure(es, esLen);
        // Overrides the QN_DEINTERLACE_NONE that ParseExtHead sets for codec 2.
        if (structure == 1 || structure == 2)
            frame.deinterlace = QN_DEINTERLACE_PAIR;
        break;
    }
    case 12: {
        CH265ESParser parser;
        H265_SPS sps;
        std::memset(&sps, 0, sizeof(sps));
        if (parser.GetSPSInfo(es, esLen, sps)) {
            if (sizeOk(sps.pic_width_in_luam_samples, sps.pic_height_in_luma_samples)) {
                frame.width = static_cast<int32_t>(sps.pic_width_in_luam_samples);
                frame.height = static_cast<int32_t>(sps.pic_height_in_luma_samples);
                frame.cropBeforeWidth = static_cast<int32_t>(sps.cropBeforePicwidth_in_luam_samples);
                frame.cropBeforeHeight = static_cast<int32_t>(sps.cropBeforePicheight_in_luma_samples);
            }
            // Taken even when the size was rejected.
            frame.nVideoBitDepth = static_cast<int32_t>(sps.bit_depth_luma);
        }
        break;
    }
    case 1: {
        CMPEG4ESParser parser;
        MPEG4_INFO info;
        std::memset(&info, 0, sizeof(info));
        if (parser.GetPicSize(es, esLen, info) && sizeOk(info.nWidth, info.nHeight)) {
            // These formats get no separate crop, so both size pairs take the same value.
            frame.width = frame.cropBeforeWidth = static_cast<int32_t>(info.nWidth);
            frame.height = frame.cropBeforeHeight = static_cast<int32_t>(info.nHeight);
        }
        break;
    }
    case 3: {
        CJPEGESParser parser;
        JPEGInfo info;
        std::memset(&info, 0, sizeof(info));
        if (parser.GetPicSize(es, esLen, info) && sizeOk(info.width, info.height)) {
            frame.width = frame.cropBeforeWidth = static_cast<int32_t>(info.width);
            frame.height = frame.cropBeforeHeight = static_cast<int32_t>(info.height);
        }
        break;
    }
    default:
        break;
    }
}

void CKVAVStream::FillPFrameByKeyFrameInfo(FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    if (frame.frameType != QN_FRAME_TYPE_VIDEO)
        return;
    const int sub = frame.frameSubType;
    const int32_t level = frame.levelOrder;
    // Sub-kind 8 is missing here although IsKeyFrame accepts it: such a frame is neither stored as
    // a reference nor completed from one.
    if (sub == 0 || sub == 18 || sub == 20) {
        m_prevIFrameInfoMap[level] = frame;
        m_preIKvavFrameInfoMap[level] = extension;
        m_prevIFrameInfo = frame;
        m_preIKvavFrameInfo = extension;
        return;
    }
    if (sub != 1 && sub != 2 && sub != 19)
        return;
    auto it = m_prevIFrameInfoMap.find(level);
    auto ext = m_preIKvavFrameInfoMap.find(level);
    // A level without a key frame of its own falls back on the record used last. Before the first
    // key frame that record is all zero, and the P frame gets zeros for size and rate.
    if (it != m_prevIFrameInfoMap.end() && ext != m_preIKvavFrameInfoMap.end()) {
        m_prevIFrameInfo = it->second;
        m_preIKvavFrameInfo = ext->second;
    }
    const FrameInfo& key = m_prevIFrameInfo;
    frame.frameEncodeType = key.frameEncodeType;
    frame.deinterlace = key.deinterlace;
    frame.width = key.width;
    frame.height = key.height;
    frame.cropBeforeWidth = key.cropBeforeWidth;
    frame.cropBeforeHeight = key.cropBeforeHeight;
    frame.frameRate = key.frameRate;
    frame.rateValue = key.rateValue;
    frame.rateDenominator = key.rateDenominator;
    frame.rotationAngle = key.rotationAngle;
    frame.nVideoBitDepth = key.nVideoBitDepth;
    frame.bPrivacyEnable = key.bPrivacyEnable;
    if (sub == 19) {
        // A frame of sub-kind 19 takes the key frame's whole extension record, so its own number
        // and reference are saved first and put back afterwards.
        const int32_t ownSeq = extension.frameSeq;
        const uint32_t ownRef = extension.refIFrameSeq;
        extension = m_preIKvavFrameInfo;
        extension.frameSeq = ownSeq;
        extension.refIFrameSeq = ownRef;
        extension.frameSubType = 19;
    }
    // A rate from the P frame's own 0x81 entry wins over the key frame's: 25 from the key frame
    // and 15 from the entry give 15. It is cleared so that it applies once.
    if (m_nPRate != 0) {
        frame.frameRate = m_nPRate;
        m_nPRate = 0;
    }
}

void CKVAVStream::TakeStreamKeys(const uint8_t* payload, int payloadLen)
{
    if (payload == nullptr || payloadLen < 1)
        return;
    if (payload[0] == 3) {
        if (payloadLen < 4)
            return;
        const int L = Le16(payload + 1);
        // L counts one byte ahead of the list plus the list itself, so the list ends at byte 3 +
        // L. With L = 33 the list fills bytes 4 to 35 and the payload needs at least 36 bytes.
        if (L > 17 && L < payloadLen - 2) {
            const unsigned listLen = static_cast<unsigned>(L - 1);
            const uint8_t* list = payload + 4;
            // Only a list made of whole key records is passed on.
            if (list[0] == 1 && listLen % CQNDecrypt::KEY_RECORD_LEN == 0)
                m_Decrypt.SetStreamKeyList(const_cast<uint8_t*>(list), listLen);
        }
        return;
    }
    if (payload[0] != 4 || payloadLen < 8)
        return;
    const int kekIdLen = payload[1];
    const int segArea = Le16(payload + 2);
    const uint8_t kekKind = payload[4];
    if (segArea < 3)
        return;
    // The segments start after 8 fixed bytes and the key id: an id of 16 bytes puts the first one
    // at 24.
    int64_t pos = 8 + kekIdLen;
    int64_t consumed = 0;
    while (consumed < segArea && pos + 2 <= payloadLen) {
        const uint8_t segType = payload[pos];
        const int segLen = payload[pos + 1];
        if (segType == 1) {
            // A key segment begins with 33 bytes: one for the kind, 16 for the key id and 16 for
            // the IV. The rest is the wrapped key, so a segment of 65 bytes carries 32.
            if (segLen >= 33 && pos + 2 + 33 <= payloadLen) {
                const uint8_t* s = payload + pos + 2;
                DECRYPT_PARAM param;
                std::memset(&param, 0, sizeof(param));
                param.pVek = pos + 2 + segLen <= payloadLen ? const_cast<uint8_t*>(s + 33) : nullptr;
                param.nVekLen = segLen - 33;
                param.nDecryptType = s[0];
                std::memcpy(param.VekId, s + 1, 16);
                std::memcpy(param.VkekIV, s + 17, 16);
                const bool idFits = kekIdLen > 0 && 8 + kekIdLen <= payloadLen;
                param.pVkekId = idFits ? const_cast<uint8_t*>(payload + 8) : nullptr;
                param.nVkekIdLen = idFits ? kekIdLen : 0;
                m_Decrypt.SetVkekType(kekKind);
                m_Decrypt.SetStreamKeyEx(&param);
                // Changes how B5Kind reads code 1 in the frames that follow.
                m_bGMSet = true;
            }
            // The first segment of type 1 ends the walk, even if it was too short to use.
            break;
        }
        // A step is at least 2 bytes, so segments of length 0 can't stall the loop.
        const int step = 2 + segLen;
        pos += step;
        consumed += step;
    }
}

void CKVAVStream::ParsePayloadHeaders(FrameInfo& frame)
{
    if (frame.frameType != QN_FRAME_TYPE_DATA)
        return;
    uint8_t* p = frame.streamPointer;
    const int len = frame.streamLen;
    if (p == nullptr || len <= 0)
        return;
    switch (frame.frameSubType) {
    case 21: {
        // The first byte is the header's size, itself included, and decides which fields exist.
        // With a size of 3, purpose and action are read, the code format becomes 0 and the stream
        // moves on by 3 bytes.
        const int s = p[0];
        if (s > len)
            return;  // a header larger than the payload is not applied
        frame.nOverLayPicPurpose = s >= 2 ? p[1] : 0;
        frame.nOverLayPicAction = s >= 3 ? p[2] : 0;
        frame.nOverLayPicCodeFormat = s >= 4 ? p[3] : 0;
        frame.streamPointer = p + s;
        frame.streamLen = len - s;
        break;
    }
    case 22: {
        if (len < 2)
            return;
        const int s = Le16(p);
        if (s > len)
            return;
        frame.nOsdTopLeftCornercoordinateX = s >= 4 ? Le16(p + 2) : 0;
        frame.nOsdTopLeftCornercoordinateY = s >= 6 ? Le16(p + 4) : 0;
        frame.nOsdWordSize = s >= 7 ? p[6] : 0;
        frame.nOsdWordAlignment = s >= 11 ? p[10] : 0;
        // The colour value is read only from a header of exactly 20 bytes, not from longer ones.
        frame.nOsdRgbaValue = s == 20 ? Le32(p + 12) : 0;
        frame.streamPointer = p + s;
        frame.streamLen = len - s;
        break;
    }
    case 25:
        // Runs after DecryptFrame, so the key lists are read from the decrypted payload. The
        // record's stream pointer and length stay as they are.
        TakeStreamKeys(p, len);
        break;
    default:
        break;
    }
}

bool CKVAVStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    m_nNeedReadDataLen = 0;
    if (logicData == nullptr)
        return false;
    const int size = logicData->Size();
    const int64_t avail = static_cast<int64_t>(size) - frameStartPos;

    if (static_cast<uint32_t>(m_nScanID) == kTailMark) {
        // A tail without its head.
        frame.errorFlags = QN_ERROR_FLAGS_LOST_HEADER;
        // Four bytes is the size of the mark itself, so the record covers nothing but the stray
        // tail mark.
        frame.frameLen = 4;
        uint8_t* p = logicData->GetData(frameStartPos, 4);
        frame.framePointer = p;
        frame.streamPointer = p;
        return true;
    }
    // Normally a build waits for kLookAhead bytes. At the end of the data no more will come, so
    // the head alone is enough.
    if (avail < (m_bFlushing ? kHeadLen : kLookAhead))
        return false;
    const uint8_t* hp = logicData->GetData(frameStartPos, kHeadLen);
    if (hp == nullptr)
        return false;
    const Head h = ReadHead(hp);
    int frameType = 0, frameSubType = 0;
    const bool hasKind = HeadKind(h.type, h.subType, frameType, frameSubType);

    // In this mode a head is enough: kind and time are filled in and the frame need not be
    // complete. Its checksum and tail are not looked at.
    if (reinterpret_cast<uintptr_t>(m_pCallBackUserData) == 2) {
        frame.frameType = frameType;
        frame.frameSubType = frameSubType;
        frame.timeStamp = h.timeStamp;
        frame.frameTime = PackedDateToTime(h.date);
        return true;
    }

    const int64_t frameLen = h.frameLen;
    // 32 is head plus tail, so with 40 extension bytes a frame has at least 72.
    const bool lengthOk = frameLen >= 1 && frameLen <= kMaxFrameLen && frameLen >= 32 + h.extLen;
    bool damaged = !h.sumOk || !hasKind || !lengthOk;
    if (!damaged && frameLen > avail) {
        if (m_bFlushing)
            return false;
        // The number of bytes still missing: start 100, length 5000 and 3000 bytes at hand give
        // 100 + 5000 + 48 - 3000 = 2148.
        m_nNeedReadDataLen = static_cast<int32_t>(frameStartPos + frameLen + kLookAhead - size);
        return false;  // wait for the rest of the frame
    }
    uint8_t* fp = nullptr;
    if (!damaged) {
        fp = logicData->GetData(frameStartPos, static_cast<int>(frameLen));
        if (fp == nullptr)
            return false;
        const uint8_t* tail = fp + frameLen - kTailLen;
        // The tail must carry its mark and the same length as the head; otherwise the length may
        // have led into other data.
        damaged = Le32(tail) != 0x7661766Bu /* "kvav" */ || static_cast<int64_t>(Le32(tail + 4)) != frameLen;
    }
    if (damaged) {
        frame.timeStamp = h.timeStamp;
        frame.frameTime = PackedDateToTime(h.date);
        // Kind and sub-kind are reported only if the head's checksum holds.
        if (h.sumOk) {
            frame.frameType = frameType;
            frame.frameSubType = frameSubType;
        }
        // Only the mark is claimed, not the length from the head, so that real frames inside the
        // damaged stretch are not swallowed.
        frame.frameLen = 4;
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        return true;
    }

    frame.frameType = frameType;
    frame.frameSubType = frameSubType;
    if (frameType == QN_FRAME_TYPE_VIDEO)
        extension.frameSubType = frameSubType;
    frame.frameSeq = static_cast<int32_t>(h.seq);
    extension.frameSeq = static_cast<int32_t>(h.seq);
    frame.timeStamp = h.timeStamp;
    frame.frameTime = PackedDateToTime(h.date);
    frame.nB5Headoffset = 0;
    frame.nB6Headoffset = 0;
    frame.nCommonEncryptHeadoffset = 0;
    // The offsets of the last frame are dropped first, since ParseExtHead sets them only for
    // entries that are present.
    m_nCommonEncryptHeadoffset = 0;
    m_B5ExtStartOffset = 0;
    m_B6ExtStartOffset = 0;
    ParseExtHead(fp, h.extLen, h.seq, frame, extension);

    frame.streamType = m_extFrameHead.pHead94 != nullptr ? QN_STREAM_TYPE_SVC : QN_STREAM_TYPE_KVSTD;
    frame.frameLen = static_cast<int32_t>(frameLen);
    frame.framePointer = fp;
    frame.streamPointer = fp + kHeadLen + h.extLen;
    const int payloadLen = static_cast<int>(frameLen - h.extLen - 32);
    frame.streamLen = payloadLen;

    // The order matters: size parsing and payload headers read decrypted bytes, and the key
    // frame's size has to be settled before FillPFrameByKeyFrameInfo stores it for later P frames.
    DecryptFrame(frame, fp, payloadLen);
    FrameVideoInfoVerify(frame, extension);
    FillPFrameByKeyFrameInfo(frame, extension);
    ParsePayloadHeaders(frame);
    // An error set earlier, such as a failed decryption, is kept.
    if (m_bExtDamaged && frame.errorFlags == 0)
        frame.errorFlags = QN_ERROR_FLAGS_HEAD_VERIFY;
    return true;
}

bool CKVAVStream::LostFrameVerify(FrameInfo& frame)
{
    if (frame.frameType != QN_FRAME_TYPE_VIDEO || m_pCallBackUserData != nullptr || frame.totalChannels != 0)
        return true;
    const uint32_t seq = static_cast<uint32_t>(frame.frameSeq);
    if (!m_bHavePrevVideoSeq) {
        m_bHavePrevVideoSeq = true;
        m_nPrevVideoFrameSeq = static_cast<int32_t>(seq);
        return true;
    }
    const uint32_t prev = static_cast<uint32_t>(m_nPrevVideoFrameSeq);
    m_nPrevVideoFrameSeq = static_cast<int32_t>(seq);
    // The same number again and the next number both count as no loss. The unsigned arithmetic
    // lets 0xFFFFFFFF be followed by 0.
    if (seq == prev || seq == prev + 1u)
        return true;
    FrameInfo lost;
    std::memset(&lost, 0, sizeof(lost));
    lost.frameType = frame.frameType;
    lost.errorFlags = QN_ERROR_FLAGS_LOSTFRAME;
    lost.frameTime = frame.frameTime;
    lost.timeStamp = frame.timeStamp;
    // A gap gives one notice however wide it is: after 10, a frame numbered 15 yields a single
    // record with number 14.
    lost.frameSeq = static_cast<int32_t>(seq - 1u);
    if (m_pFrameCallBack != nullptr)
        m_pFrameCallBack->OnFrame(&lost, nullptr, m_pCallBackUserData);
    return false;
}

bool CKVAVStream::PayloadCheck(const uint8_t* frameStart, const FrameInfo& frame)
{
    const uint8_t* e = m_extFrameHead.head88;
    const int extLen = frameStart[22];
    // The check runs over the bytes as they stand in the buffer now, so after decryption in place
    // it covers plain data. An empty payload fails.
    const int64_t payloadLen = static_cast<int64_t>(frame.frameLen) - extLen - 32;
    if (payloadLen <= 0)
        return false;
    const uint8_t* payload = frameStart + kHeadLen + extLen;
    return KavFrameFormat::PayloadCheckOk(e, payload, static_cast<size_t>(payloadLen));
}

void CKVAVStream::WatermarkVerify(const uint8_t* frameStart, FrameInfo& frame)
{
    const int extLen = frameStart[22];
    const int64_t payloadLen = static_cast<int64_t>(frame.frameLen) - extLen - 32;
    const uint8_t* payload = frameStart + kHeadLen + extLen;
    if (payloadLen < 12) {
        frame.errorFlags = QN_ERROR_FLAGS_WATERMARK;
        return;
    }
    KavFrameFormat::SetWatermarkKind(payload, frame);
    const uint32_t crc = Le32(payload + 4);
    const int64_t dataLen = Le32(payload + 8);
    const int64_t room = payloadLen - 12;
    frame.streamPointer = const_cast<uint8_t*>(payload + 12);
    // The data sits behind 12 bytes of its own header. With a payload of 112 the room is 100; a
    // stored length of 80 gives a stream of 80 bytes and an error, and one of 300 is cut to 100.
    frame.streamLen = static_cast<int32_t>(dataLen < room ? dataLen : room);
    // The length is compared first, so the CRC never runs past the payload.
    const bool ok = dataLen == room && CQNVerify::GetCRC32(payload + 12, static_cast<size_t>(dataLen)) == crc;
    if (!ok)
        frame.errorFlags = QN_ERROR_FLAGS_WATERMARK;
}

bool CKVAVStream::FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    (void)extension;
    (void)logicData;
    (void)frameStartPos;
    // Comes first so that a gap is reported even if the frame then fails its own checks. The
    // result is ignored, as a loss is no fault of this frame.
    LostFrameVerify(frame);

    const uint8_t* fp = frame.framePointer;
    const int frameLen = frame.frameLen;
    if (fp == nullptr || frameLen < 32)
        return false;
    const int envelope = KavFrameFormat::FrameEnvelopeError(fp, frameLen, 0x7661766Bu /* "kvav" */);
    if (envelope != 0) {
        frame.errorFlags = envelope;
        return false;
    }
    if (m_extFrameHead.pHead88 != nullptr) {
        const int kind = frame.nEncryptType;
        const bool decrypted = frame.bHasDecrypt != 0;
        bool test = false;
        // The check value is tested over plain data for unencrypted frames, over encrypted data
        // for the AES kind and over decrypted data for AES-256. For other combinations the test is
        // skipped.
        if (kind == 0)
            test = true;
        else if (kind == QN_ENCRYPT_AES)
            test = !decrypted;
        else if (kind == QN_ENCRYPT_AES256)
            test = decrypted;
        if (test && !PayloadCheck(fp, frame)) {
            frame.errorFlags = QN_ERROR_FLAGS_DATA_VERIFY;
            return false;
        }
    }
    // Tests the raw sub-type byte because the table in HeadKind maps 6 to 0, a value it shares
    // with other codes. Payloads that are still encrypted are left out.
    if (fp[5] == 6 && frame.frameType == QN_FRAME_TYPE_DATA && (frame.nEncryptType == 0 || frame.bHasDecrypt != 0))
        WatermarkVerify(fp, frame);
    return frame.errorFlags == 0;
}

int CKVAVStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr)
        return QN_ERROR_PARAMETER;
    // Make the tail kept by the last parse the visible data, then build without look-ahead.
    static unsigned char s_none[1] = {0};
    const int joined = logicData->JoinData(s_none, 0);
    if (joined != QN_SUCCESS)
        return joined;
    // BuildFrame sees this flag and neither waits for look-ahead nor asks for more bytes. It has
    // to be cleared again, or later parses would drop frames that are merely incomplete.
    m_bFlushing = true;
    CStreamParseBase::ParseData(logicData, frameCallBack);  // a short tail simply holds no frame
    m_bFlushing = false;
    return QN_SUCCESS;
}

int CKVAVStream::ParseData(QN_INDEX_INFO* index, FrameInfo* frame)
{
    (void)index;
    if (frame == nullptr)
        return QN_ERROR_PARAMETER;
    uint8_t* fp = frame->framePointer;
    const int frameLen = frame->frameLen;
    if (fp == nullptr || frameLen < kHeadLen || std::memcmp(fp, "KVAV", 4) != 0)
        return QN_ERROR_PARAMETER;
    const Head h = ReadHead(fp);
    int type = 0, sub = 0;
    HeadKind(h.type, h.subType, type, sub);
    frame->frameType = type;
    frame->frameSubType = sub;
    // The area is checked against the bytes given, since ParseExtHead relies on extLen alone.
    if (frameLen - kHeadLen < h.extLen)
        return QN_ERROR_PARAMETER;
    ExtKVAVIFrameInfo discard;
    std::memset(&discard, 0, sizeof(discard));
    // ParseExtHead may set the pending P-frame rate, which the next P frame of the running parse
    // would then use, so the old value is put back. m_extFrameHead is not restored and describes
    // this frame afterwards.
    const int32_t savedPRate = m_nPRate;
    m_bNoCopies = true;  // a re-read keeps no copies: its extension record is discarded
    ParseExtHead(fp, h.extLen, h.seq, *frame, discard);
    m_bNoCopies = false;
    m_nPRate = savedPRate;
    frame->streamPointer = fp + kHeadLen + h.extLen;
    const int64_t avail = static_cast<int64_t>(frameLen) - kHeadLen - h.extLen;
    // The length in the head counts even if the caller's differs. If it claims more than the
    // caller's bytes hold, the clamp below cuts the stream to what follows the extension area, and
    // a negative result becomes 0.
    int64_t len = h.frameLen == frameLen ? static_cast<int64_t>(frameLen) - kHeadLen - h.extLen - kTailLen
                                         : static_cast<int64_t>(h.frameLen) - h.extLen - 32;
    if (len > avail)
        len = avail;
    if (len < 0)
        len = 0;
    frame->streamLen = static_cast<int32_t>(len);
    return QN_SUCCESS;
}

} }
