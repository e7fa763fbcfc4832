// QMAV frame reader: a customer's copy of the KAV frame format with its own magics
// ("QMAV" head, "qmav" tail), an older and smaller set of extension entries and plain
// AES-ECB decryption only. Builds, verifies and, with a key, decrypts each frame.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_QMAV_TAMRIOSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_QMAV_TAMRIOSTREAM_H

#include <cstdint>
#include <memory>

#include "Encrypt/QNAes.h"
#include "IAnalyzer/FrameInfo.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct QMAV_STD_FRAME_HEAD {
    uint32_t dwFlag;
    uint8_t chType;
    uint8_t chSubType;
    uint8_t chChannel;
    uint8_t chSubSeq;
    uint32_t dwSeq;
    int32_t dwFrameLen;
    uint32_t dateTime;
    uint16_t nTimeStamp;
    uint8_t nExtFrameLen;
    uint8_t nTotalValue;
};

struct QMAV_FRAME_TAIL {
    uint32_t dwFlag;
    uint32_t nFrameLen;
};

// Head of a watermark payload.
struct QMAV_WATER_MARK {
    uint32_t nType;  // "TEXT", "JPEG" or "BMP "
    uint32_t nCrc32Ret;
    uint32_t nDataLen;
};
#pragma pack(pop)

static_assert(sizeof(QMAV_STD_FRAME_HEAD) == 24, "QMAV head is 24 bytes");
static_assert(sizeof(QMAV_FRAME_TAIL) == 8, "QMAV tail is 8 bytes");
static_assert(sizeof(QMAV_WATER_MARK) == 12, "QMAV watermark head is 12 bytes");

// Where the current frame's entries lie (pointers into the frame), with copies of the
// entries whose data the reader keeps. Cleared at the start of every extension parse.
struct QMAV_EXT_FRAME_HEAD {
    const uint8_t* pHead80;
    const uint8_t* pHead81;
    const uint8_t* pHead82;
    const uint8_t* pHead83;
    const uint8_t* pHead84;
    const uint8_t* pHead88;
    uint8_t head88[8];
    const uint8_t* pHead89;
    const uint8_t* pHead8B;
    const uint8_t* pHead8C;
    const uint8_t* pHead91;
    const uint8_t* pHead92;
    const uint8_t* pHead94;
    const uint8_t* pHead95;
    const uint8_t* pHead96;
    const uint8_t* pHead9A;
    const uint8_t* pHead9B;
    uint8_t head9C[8];
    uint8_t headB0[8];
    uint8_t headB1[8];
    const uint8_t* pHeadB2;
    const uint8_t* pHeadB3;
};

class CQMAVStream : public CStreamParseBase {
public:
    static const uint32_t kFrameMark = 0x514D4156;  // "QMAV" read big-endian
    static const uint32_t kTailMark = 0x716D6176;   // "qmav"
    static const int32_t kMaxFrameLen = 0x13FFFFF;

    CQMAVStream();
    ~CQMAVStream() override;
    CQMAVStream(const CQMAVStream&) = delete;
    CQMAVStream& operator=(const CQMAVStream&) = delete;

    int GetType() override;
    // Delivers a last frame that is complete but shorter than the look-ahead a build needs.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    // Type 1: the AES key. 0 when taken, 6 for another type or a refused key.
    int SetExtInfo(unsigned int type, unsigned char* data, int length) override;

    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    void SetActualFrameLength(int frameStartPos, int nEndID, int nEndIDPos, FrameInfo& frame) override;
    bool GetActualFrameLength(CLogicData* logicData, int frameStartPos, FrameInfo& frame) override;

    // Re-reads a frame a file reader has read back whole (frame->framePointer, frameLen).
    virtual int ParseData(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    using CStreamParseBase::ParseData;

    // Decrypts the record's AES range (encryptOffset, nEncryptLen from streamPointer) in
    // place, whole 16-byte blocks only; a range outside the payload is refused (false).
    bool ParseAESData(FrameInfo& frame);

    // Frame kind, length bound and head sum of a 24-byte head; the magic is not looked at.
    static bool CheckStdFrameHead(const QMAV_STD_FRAME_HEAD* head);

private:
    void ParseExtHead(const uint8_t* frameStart, int extLen, FrameInfo& frame, ExtKVAVIFrameInfo& extension);
    uint8_t* Keep(std::unique_ptr<uint8_t[]>& slot, const uint8_t* p, size_t n);
    void FillPFrame(FrameInfo& frame);
    void LostFrameVerify(const FrameInfo& frame);
    void WatermarkVerify(const uint8_t* frameStart, FrameInfo& frame);

    int32_t m_nPrevVideoFrameSeq;
    FrameInfo m_prevIFrameInfo;
    QMAV_EXT_FRAME_HEAD m_extFrameHead;
    std::unique_ptr<uint8_t[]> m_signature;  // copy behind head9C
    std::unique_ptr<uint8_t[]> m_svacKey;    // copy behind headB0
    std::unique_ptr<uint8_t[]> m_osd;        // copy behind headB1
    CQNAes m_Aes;
    bool m_bFlushing;     // a flush builds frames without the look-ahead
    bool m_bExtDamaged;   // an entry of the current frame reached past the extension area
};

} }  // namespace Kavro::Quarn

#endif
