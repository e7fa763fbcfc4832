/*
 * Cuts QMAV frames out of a byte stream and fills a record for each from its 24-byte head,
 * extension entries and 8-byte tail. CheckFrameID must accept a mark first, because BuildFrame
 * decides by the remembered ID whether it stands on a head or a stray tail. BuildFrame reads the
 * head, walks the entries, borrows picture data from the last key frame and decrypts in place.
 * FrameVerify then checks that same frame using the entry pointers left in m_extFrameHead, so no
 * other parse may come between the two. A separate ParseData overload re-reads one whole frame
 * without decrypting or verifying it.
 */
#include "StreamAnalzyer/Company/QMAV/TamrioStream.h"

#include <cstring>
#include <new>


#include "Encrypt/LazyCrypto.h"
#include "Encrypt/QNVerify.h"
#include "StreamAnalzyer/KVSTD/KavFrameFormat.h"

namespace Kavro { namespace Quarn {

namespace {

using KavFrameFormat::HeadSumOk;
using KavFrameFormat::kHeadLen;
using KavFrameFormat::kTailLen;
using KavFrameFormat::Le16;
using KavFrameFormat::Le32;

const int kLookAhead = 48;  // bytes a build wants to see from a frame start
const uint32_t kTailWord = 0x76616D71u;  // "qmav" read little-endian

// Frame kind of a head's type code; types without a kind leave both at 0.
void HeadKind(uint8_t type, uint8_t subType, FrameInfo& frame)
{
    // Indexed by the sub type, so subType 5 gives 7.
    static const int kDataMap[15] = {15, 0, 0, 0, 0, 7, 0, 0, 13, 12, 10, 9, 17, 14, 11};
    switch (type) {
    case 0xFD:
        frame.frameType = QN_FRAME_TYPE_VIDEO;
        // All three results (18, 20 and 0) count as key frames in FillPFrame, which remembers
        // their picture data.
        frame.frameSubType = subType == 1 ? 18 : subType == 2 ? 20 : 0;
        break;
    case 0xFC:
        frame.frameType = QN_FRAME_TYPE_VIDEO;
        frame.frameSubType = subType == 1 ? 19 : 1;
        break;
    case 0xFE:
        frame.frameType = QN_FRAME_TYPE_VIDEO;
        frame.frameSubType = 2;
        break;
    case 0xFB:
        frame.frameType = QN_FRAME_TYPE_VIDEO;
        frame.frameSubType = 8;
        break;
    case 0xF0:
        frame.frameType = QN_FRAME_TYPE_AUDIO;
        break;
    case 0xF1:
        frame.frameType = QN_FRAME_TYPE_DATA;
        // The bound protects the table: a sub type of 15 or more leaves frameSubType as it was.
        if (subType < 15)
            frame.frameSubType = kDataMap[subType];
        break;
    case 0x55:
        frame.frameType = QN_FRAME_TYPE_DATA;
        // 256 lies outside the byte range, so sub type 0 cannot be mistaken for one of the others.
        frame.frameSubType = subType == 0 ? 256 : subType;
        break;
    default:
        break;
    }
}

// Codec byte of entries 0x81 and 0x8A.
int VideoCodec(uint8_t code)
{
    // An unlisted code gives 0, which also replaces any codec the common decoder had set for the
    // entry.
    switch (code) {
    case 1: case 3: return 1;
    case 2: return 2;
    case 5: return 3;
    case 8: return 4;
    case 9: return 9;
    case 10: return 10;
    case 11: return 11;
    case 12: return 12;
    case 13: return 35;
    case 14: return 129;
    default: return 0;
    }
}

// The size byte of the variable entries: 4 when it is 0.
inline int SizeByte(const uint8_t* e)
{
    // Without the 4, a zero size would leave the walk in ParseExtHead on the same entry for good.
    return e[1] == 0 ? 4 : e[1];
}

}  // namespace

// A previous sequence number of -1 means no video frame has been seen, so the first one reports no
// loss.
CQMAVStream::CQMAVStream() : m_nPrevVideoFrameSeq(-1), m_bFlushing(false), m_bExtDamaged(false)
{
    // Dependent frames that arrive before any key frame copy these zeros as their codec, size and
    // rate.
    std::memset(&m_prevIFrameInfo, 0, sizeof(m_prevIFrameInfo));
    std::memset(&m_extFrameHead, 0, sizeof(m_extFrameHead));
    // BuildFrame asks for the look-ahead on top of the frame length, so the limit has to leave
    // room for both.
    m_nMaxFrameLen = kMaxFrameLen + kLookAhead;
}

CQMAVStream::~CQMAVStream() {}

int CQMAVStream::GetType()
{
    return QN_STREAM_TYPE_QMAV;
}

// BuildFrame does not call this; it applies its own, wider length limit, kMaxFrameLen.
bool CQMAVStream::CheckStdFrameHead(const QMAV_STD_FRAME_HEAD* head)
{
    if (head == nullptr)
        return false;
    switch (head->chType) {
    case 0x80: case 0xF0: case 0xF1: case 0xFB: case 0xFC: case 0xFD: case 0xFE:
        break;
    default:
        return false;
    }
    // The cast turns a negative length into a huge one, so this single test refuses it as well.
    if (static_cast<uint32_t>(head->dwFrameLen) > 0xA00000u)
        return false;
    return HeadSumOk(reinterpret_cast<const uint8_t*>(head));
}

int CQMAVStream::SetExtInfo(unsigned int type, unsigned char* data, int length)
{
    if (type != QN_ENCRYPT_AES || data == nullptr || length <= 0)
        return QN_ERROR_PARAMETER;
    return m_Aes.SetKey(data, static_cast<unsigned>(length)) ? QN_SUCCESS : QN_ERROR_PARAMETER;
}

// Stores the accepted ID in m_nScanID, which BuildFrame reads to tell a head from a tail. A
// refused ID leaves the stored one alone.
bool CQMAVStream::CheckFrameID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID);
    if (v != kFrameMark && v != kTailMark)
        return false;
    m_nScanID = scanID;
    return true;
}

// The same test as CheckFrameID but without storing the ID, so asking about a border does not
// change what BuildFrame will see.
bool CQMAVStream::IsBorderID(int scanID)
{
    const uint32_t v = static_cast<uint32_t>(scanID);
    return v == kFrameMark || v == kTailMark;
}

bool CQMAVStream::GetActualFrameLength(CLogicData* logicData, int frameStartPos, FrameInfo& frame)
{
    (void)logicData;
    (void)frameStartPos;
    (void)frame;
    return true;  // a damaged frame keeps the length its head or the build gave
}

// nEndIDPos is the position of the mark's last byte. With a start of 100 and a tail mark at 1120
// to 1123, the length is 1123 - 100 + 5 = 1028, which takes in the 4 length bytes behind the mark.
// If the next head stands there instead, the frame ends just before it: 1123 - 100 - 3 = 1020.
void CQMAVStream::SetActualFrameLength(int frameStartPos, int nEndID, int nEndIDPos, FrameInfo& frame)
{
    if (static_cast<uint32_t>(nEndID) == kTailMark)
        frame.frameLen = nEndIDPos - frameStartPos + 5;  // the frame ends after its tail
    else
        frame.frameLen = nEndIDPos - frameStartPos - 3;
}

// Copies n bytes into a buffer the slot owns and returns a pointer to it, or null when n is 0 or
// memory runs out. The pointer dies when the slot is next reset, and the length the caller stores
// is not corrected on failure, so users must test the pointer.
uint8_t* CQMAVStream::Keep(std::unique_ptr<uint8_t[]>& slot, const uint8_t* p, size_t n)
{
    slot.reset();
    if (n == 0)
        return nullptr;
    slot.reset(new (std::nothrow) uint8_t[n]);
    if (slot)
        std::memcpy(slot.get(), p, n);
    return slot.get();
}

// Each turn sizes one entry, checks it against the area, lets the shared decoder read it and then
// applies what this format reads differently. The resets at the top free the copies made for the
// previous frame, so extension pointers handed out with that frame end here.
void CQMAVStream::ParseExtHead(const uint8_t* frameStart, int extLen, FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    std::memset(&m_extFrameHead, 0, sizeof(m_extFrameHead));
    m_signature.reset();
    m_svacKey.reset();
    m_osd.reset();
    m_bExtDamaged = false;
    const uint8_t* area = frameStart + kHeadLen;
    int64_t off = 0;
    while (off < extLen) {
        const uint8_t* e = area + off;
        const int64_t avail = extLen - off;
        // need: the bytes of the entry its fields are read from; advance: its length.
        int64_t need = 4, advance = 4;
        switch (e[0]) {
        case 0x82: case 0x88: case 0x8A: case 0x8C: case 0x91: case 0x92: case 0x93: case 0x95: case 0x9A: case 0x9B:
            need = advance = 8;
            break;
        case 0x99:
            need = 8;
            // Counts of 2 and 3 give 8 + 16 * 2 * 3 = 104 bytes. The avail test keeps e[1] and
            // e[2] inside the area; a shorter rest fails on need below.
            if (avail >= 3)
                advance = 8 + 16 * static_cast<int64_t>(e[1]) * e[2];
            break;
        case 0x9C:
            need = 8;
            if (avail >= 6)
                advance = 8 + static_cast<int64_t>(Le16(e + 4));
            break;
        case 0xB0:
            need = 8;
            // Here need and advance differ: a size byte of 24 with a 16-byte key gives 24 for
            // both, but a smaller size byte still demands 8 + 16 bytes for the key copy.
            if (avail >= 8) {
                advance = SizeByte(e);
                need = 8 + static_cast<int64_t>(e[7]);  // the key must lie in the area too
            }
            break;
        case 0xB1:
            need = 2;
            // The size counts the two leading bytes, so 3 is the smallest that carries data; below
            // that the entry is taken as 4 bytes and nothing is copied.
            if (avail >= 2)
                need = advance = e[1] >= 3 ? e[1] : 4;
            break;
        case 0xB2:
            need = 4;
            if (avail >= 2)
                advance = SizeByte(e);
            break;
        case 0xB3:
            need = 8;
            if (avail >= 2)
                advance = SizeByte(e);
            break;
        default:
            // Types from 0xB4 up have no case of their own here, but their size byte lets the walk
            // step over them. Lower types not listed above keep the fixed 4 bytes.
            if (e[0] >= 0xB4) {
                need = 2;
                if (avail >= 2)
                    advance = SizeByte(e);
            }
            break;
        }
        // This break leaves the while loop. Entries already read stay applied, and BuildFrame
        // reports the damage through m_bExtDamaged.
        if (need > avail || advance > avail) {
            m_bExtDamaged = true;  // the entry reaches past the area: stop here
            break;
        }
        // Must run before the switch below, which overwrites some of its results and uses others,
        // such as the signature length.
        KavFrameFormat::DecodeCommonEntry(e, kHeadLen + off, frame, extension, m_extFrameHead);
        switch (e[0]) {  // what this format reads its own way

        case 0x81:
        case 0x8A:
            frame.frameEncodeType = VideoCodec(e[2]);
            break;
        case 0x8C:
            frame.audioBitrate = e[5] == 1 ? 16000 : e[5] == 2 ? 32000 : 0;
            break;
        case 0x9C:
            extension.digtalSignatureEncdecDataPtr = Keep(m_signature, e + 8, extension.digtalSignatureEncdeclen);
            break;
        case 0xB0: {
            std::memcpy(m_extFrameHead.headB0, e, 8);
            const uint8_t keyLen = e[7];
            extension.svacEncryptDataLen = Le16(e + 2);
            extension.svacEncryptKeyLen = keyLen;
            extension.svacEncryptKeyData = Keep(m_svacKey, e + 8, keyLen);
            break;
        }
        case 0xB1:
            if (e[1] >= 3) {
                // headB1 holds 8 bytes, so longer entries are cut; shorter ones leave the zeros
                // from the memset behind them.
                std::memcpy(m_extFrameHead.headB1, e, e[1] < 8 ? e[1] : 8u);
                // An entry size of 10 gives 8 data bytes, copied from e + 2.
                extension.osdExtDataLen = static_cast<uint8_t>(e[1] - 2);
                extension.osdExtDataPtr = Keep(m_osd, e + 2, static_cast<size_t>(e[1] - 2));
            }
            break;
        case 0xB2:
            m_extFrameHead.pHeadB2 = e;
            // The entry holds a distance back: sequence 1000 with 25 gives 975. frameSeq must
            // therefore be set before the entries are parsed.
            extension.refIFrameSeq = static_cast<uint32_t>(frame.frameSeq) - Le16(e + 2);
            break;
        case 0xB3:
            m_extFrameHead.pHeadB3 = e;
            // The two halves lie apart: 0x1234 at e + 6 and 0x5678 at e + 2 give 0x12345678.
            extension.encryptCheckSum = (static_cast<uint32_t>(Le16(e + 6)) << 16) | Le16(e + 2);
            extension.encryptNonse[0] = e[4];
            extension.encryptNonse[1] = e[5];
            break;
        default:
            break;
        }
        off += advance;
    }
    // Placed after the loop because both the codec and the deinterlace setting can come from
    // entries.
    if (frame.frameType == QN_FRAME_TYPE_VIDEO && (frame.frameEncodeType == 1 || frame.frameEncodeType == 2))
        frame.deinterlace = QN_DEINTERLACE_NONE;
}

// Key frames (sub types 0, 18, 20) are remembered, and sub types 1, 2 and 19 take codec, size,
// rate and rotation from the last one, replacing what their own entries gave. Other video sub
// types, such as 8, do neither.
void CQMAVStream::FillPFrame(FrameInfo& frame)
{
    if (frame.frameType != QN_FRAME_TYPE_VIDEO)
        return;
    const int sub = frame.frameSubType;
    if (sub == 0 || sub == 18 || sub == 20) {
        m_prevIFrameInfo = frame;
        return;
    }
    if (sub != 1 && sub != 2 && sub != 19)
        return;
    const FrameInfo& key = m_prevIFrameInfo;
    frame.frameEncodeType = key.frameEncodeType;
    frame.frameRate = key.frameRate;
    frame.width = key.width;
    frame.height = key.height;
    frame.deinterlace = key.deinterlace;
    frame.rateValue = key.rateValue;
    frame.rateDenominator = key.rateDenominator;
    frame.rotationAngle = key.rotationAngle;
}

bool CQMAVStream::ParseAESData(FrameInfo& frame)
{
    if (frame.nEncryptType != QN_ENCRYPT_AES || !m_Aes.HaveKey())
        return false;
    uint8_t* stream = frame.streamPointer;
    // The cast reads the stored offset as 0 to 65535, so it cannot point in front of the payload.
    const int64_t offset = static_cast<uint16_t>(frame.encryptOffset);
    const int64_t len = frame.nEncryptLen;
    // Only a range inside the payload is touched.
    if (stream == nullptr || len <= 0 || frame.streamLen < 0 || offset + len > static_cast<int64_t>(frame.streamLen))
        return false;
    uint8_t* range = stream + offset;
    // Decrypting into a separate buffer leaves the payload unchanged if Decrypt fails.
    uint8_t* scratch = new (std::nothrow) uint8_t[static_cast<size_t>(len)];
    if (scratch == nullptr)
        return false;
    unsigned plain = static_cast<unsigned>(len);
    const bool ok = m_Aes.Decrypt(range, static_cast<unsigned>(len), scratch, plain);
    // For a range of 100 bytes, 96 are replaced and the last 4 keep their stored value.
    if (ok)
        std::memcpy(range, scratch, plain);  // a last partial block stays as it was
    // The buffer holds decrypted data, so it is cleared before it is freed.
    WipeSecret(scratch, static_cast<size_t>(len));
    delete[] scratch;
    if (ok)
        frame.bHasDecrypt = 1;
    return ok;
}

// True means the record describes something to consume, possibly with an error flag; false means
// nothing could be built yet, and m_nNeedReadDataLen says how much more is wanted when that is
// known.
bool CQMAVStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    m_nNeedReadDataLen = 0;
    if (logicData == nullptr)
        return false;
    const uint32_t id = static_cast<uint32_t>(m_nScanID);
    if (id == kTailMark) {
        // A tail without its head.
        frame.errorFlags = QN_ERROR_FLAGS_LOST_HEADER;
        frame.frameLen = 4;
        uint8_t* p = logicData->GetData(frameStartPos, 4);
        frame.framePointer = p;
        frame.streamPointer = p;
        return true;
    }
    if (id != kFrameMark)
        return false;
    const int size = logicData->Size();
    const int64_t avail = static_cast<int64_t>(size) - frameStartPos;
    // A flush has no more data to wait for, so a bare head is enough to go on.
    if (avail < (m_bFlushing ? kHeadLen : kLookAhead))
        return false;
    const uint8_t* hp = logicData->GetData(frameStartPos, kHeadLen);
    if (hp == nullptr)
        return false;
    // Read as signed, so a length with the top bit set turns negative and fails the range test
    // below.
    const int64_t frameLen = static_cast<int32_t>(Le32(hp + 12));
    const int extLen = hp[22];
    // A length outside 1..0x13FFFFF, or one that does not hold head, entries and tail.
    if (!HeadSumOk(hp) || frameLen < 1 || frameLen > kMaxFrameLen || frameLen < 32 + extLen) {
        // Only the 4 mark bytes are given up, since the length in this head cannot be relied on to
        // skip further.
        frame.frameLen = 4;
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        return true;
    }
    if (frameLen > avail) {
        // With a start of 100, a length of 1000 and 600 bytes held, this asks for 100 + 1000 + 48
        // - 600 = 548 more.
        if (!m_bFlushing)
            m_nNeedReadDataLen = static_cast<int32_t>(frameStartPos + frameLen + kLookAhead - size);
        return false;  // wait for the rest of the frame
    }
    // Fetched again at full length, because the earlier pointer was requested for the head alone.
    uint8_t* fp = logicData->GetData(frameStartPos, static_cast<int>(frameLen));
    if (fp == nullptr)
        return false;

    HeadKind(fp[4], fp[5], frame);
    frame.frameSeq = static_cast<int32_t>(Le32(fp + 8));
    frame.timeStamp = Le16(fp + 20);
    frame.frameTime = KavFrameFormat::PackedDateToTime(Le32(fp + 16));
    ParseExtHead(fp, extLen, frame, extension);

    frame.streamType = m_extFrameHead.pHead94 != nullptr ? QN_STREAM_TYPE_SVC : QN_STREAM_TYPE_QMAV;
    frame.frameLen = static_cast<int32_t>(frameLen);
    frame.framePointer = fp;
    frame.streamPointer = fp + kHeadLen + extLen;
    // The 32 is head plus tail: a 1000-byte frame with 40 bytes of entries has 928 payload bytes
    // starting at offset 64.
    frame.streamLen = static_cast<int32_t>(frameLen - extLen - 32);

    FillPFrame(frame);
    // An 0x89 entry makes the encrypted length the whole payload; this has to be settled before
    // ParseAESData reads it.
    if (m_extFrameHead.pHead89 != nullptr)
        frame.nEncryptLen = frame.streamLen;
    // Without a key the frame goes on still encrypted and without an error flag.
    if (m_extFrameHead.pHead95 != nullptr && frame.nEncryptType == QN_ENCRYPT_AES && frame.nEncryptLen != 0 &&
        m_Aes.HaveKey() && !ParseAESData(frame))
        frame.errorFlags = QN_ERROR_FLAGS_DECRYPTION_FAILURE;  // a range outside the payload stays as it is
    // An earlier decryption error is kept in preference to the damaged entry area.
    if (m_bExtDamaged && frame.errorFlags == 0)
        frame.errorFlags = QN_ERROR_FLAGS_HEAD_VERIFY;
    return true;
}

// Reports a gap in the video sequence numbers. A repeated number is accepted, and frames with a
// nonzero totalChannels are left out.
void CQMAVStream::LostFrameVerify(const FrameInfo& frame)
{
    if (frame.frameType != QN_FRAME_TYPE_VIDEO || frame.totalChannels != 0)
        return;
    const int32_t seq = frame.frameSeq;
    const int32_t prev = m_nPrevVideoFrameSeq;
    m_nPrevVideoFrameSeq = seq;
    // Adding as unsigned avoids signed overflow when the number passes 0x7FFFFFFF.
    if (prev == -1 || seq == prev || static_cast<uint32_t>(seq) == static_cast<uint32_t>(prev) + 1u)
        return;
    FrameInfo lost;
    std::memset(&lost, 0, sizeof(lost));
    lost.frameType = frame.frameType;
    // One record stands for the whole gap: after 10, a frame numbered 15 reports only 14.
    lost.frameSeq = static_cast<int32_t>(static_cast<uint32_t>(seq) - 1u);
    lost.errorFlags = QN_ERROR_FLAGS_LOSTFRAME;
    // The extension argument is null here, so the callback must cope with that.
    if (m_pFrameCallBack != nullptr)
        m_pFrameCallBack->OnFrame(&lost, nullptr, m_pCallBackUserData);
}

// Checks the 12-byte watermark head and moves the stream behind it, so that streamPointer and
// streamLen cover the mark's data alone.
void CQMAVStream::WatermarkVerify(const uint8_t* frameStart, FrameInfo& frame)
{
    const int extLen = frameStart[22];
    const int64_t payloadLen = static_cast<int64_t>(frame.frameLen) - extLen - 32;
    const uint8_t* payload = frameStart + kHeadLen + extLen;
    if (payloadLen < static_cast<int64_t>(sizeof(QMAV_WATER_MARK))) {
        frame.errorFlags = QN_ERROR_FLAGS_WATERMARK;
        return;
    }
    KavFrameFormat::SetWatermarkKind(payload, frame);
    const uint32_t crc = Le32(payload + 4);
    // Held in 64 bits so that adding 12 cannot wrap. A payload of 928 bytes must state 916.
    const int64_t dataLen = Le32(payload + 8);
    if (dataLen + 12 != payloadLen) {
        frame.errorFlags = QN_ERROR_FLAGS_WATERMARK;  // the payload stays as it is
        return;
    }
    // Set before the checksum is compared, so a frame that fails it still points at the mark's
    // data.
    frame.streamPointer = const_cast<uint8_t*>(payload + 12);
    frame.streamLen = static_cast<int32_t>(dataLen);
    const bool tailOk = Le32(payload + payloadLen) == kTailWord;
    if (!tailOk || CQNVerify::GetCRC32(payload + 12, static_cast<size_t>(dataLen)) != crc)
        frame.errorFlags = QN_ERROR_FLAGS_WATERMARK;
}

bool CQMAVStream::FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension)
{
    (void)logicData;
    (void)frameStartPos;
    (void)extension;
    // Runs ahead of the checks so that the sequence is followed even through frames that are then
    // refused.
    LostFrameVerify(frame);

    const uint8_t* fp = frame.framePointer;
    const int64_t frameLen = frame.frameLen;
    // Stray tails and bad lengths come from BuildFrame with a frameLen of 4 and leave here,
    // keeping the error flag they were given.
    if (fp == nullptr || frameLen < 32)
        return false;
    const int envelope = KavFrameFormat::FrameEnvelopeError(fp, frameLen, kTailWord);
    if (envelope != 0) {
        frame.errorFlags = envelope;
        return false;
    }
    const int extLen = fp[22];
    // The payload sum is compared only for frames with no encryption type.
    if (m_extFrameHead.pHead88 != nullptr && frame.nEncryptType == 0 &&
        !KavFrameFormat::PayloadCheckOk(m_extFrameHead.head88, fp + kHeadLen + extLen,
                                        static_cast<size_t>(frameLen - 32 - extLen))) {
        frame.errorFlags = QN_ERROR_FLAGS_DATA_VERIFY;
        return false;
    }
    if (fp[5] == 6)
        WatermarkVerify(fp, frame);
    // Also false for errors that BuildFrame had already set, such as a failed decryption.
    return frame.errorFlags == 0;
}

int CQMAVStream::FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr)
        return QN_ERROR_PARAMETER;
    // Make the tail kept by the last parse the visible data, then build without look-ahead.
    static unsigned char s_none[1] = {0};
    const int joined = logicData->JoinData(s_none, 0);
    if (joined != QN_SUCCESS)
        return joined;
    // While set, BuildFrame drops the 48-byte look-ahead and asks for no further data. It must be
    // cleared afterwards, or later parses would stop requesting the rest of a frame.
    m_bFlushing = true;
    CStreamParseBase::ParseData(logicData, frameCallBack);
    m_bFlushing = false;
    return QN_SUCCESS;
}

// index is only tested for null. The caller must have set frameSeq, since an 0xB2 entry subtracts
// from it. Pointers placed in extension refer to this reader's own copies and last until its next
// entry parse.
int CQMAVStream::ParseData(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
{
    if (index == nullptr || frame == nullptr)
        return QN_ERROR_PARAMETER;
    uint8_t* fp = frame->framePointer;
    const int64_t given = frame->frameLen;
    // The whole 24-byte head must be present before its fields are read.
    if (fp == nullptr || given <= 23 || std::memcmp(fp, "QMAV", 4) != 0)
        return QN_ERROR_PARAMETER;
    const int extLen = fp[22];
    if (extLen > given - kHeadLen)
        return QN_ERROR_PARAMETER;
    const int64_t headLen = static_cast<int32_t>(Le32(fp + 12));
    int64_t len = headLen == given ? given - kHeadLen - extLen - kTailLen : headLen - extLen - 32;
    // Limits the payload to the bytes at hand: a head stating 1000 with 40 entry bytes gives 928,
    // but if only 500 bytes were read back it becomes 436.
    if (len > given - kHeadLen - extLen)
        len = given - kHeadLen - extLen;
    if (len < 0)
        return QN_ERROR_PARAMETER;  // no payload range the bytes can hold
    // Gives ParseExtHead somewhere to write when the caller wants no extension data.
    ExtKVAVIFrameInfo scratch;
    if (extension == nullptr) {
        std::memset(&scratch, 0, sizeof(scratch));
        extension = &scratch;
    }
    HeadKind(fp[4], fp[5], *frame);
    ParseExtHead(fp, extLen, *frame, *extension);
    frame->streamPointer = fp + kHeadLen + extLen;
    frame->streamLen = static_cast<int32_t>(len);
    return QN_SUCCESS;
}

} }  // namespace Kavro::Quarn
