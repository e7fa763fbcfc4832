// Reader of the maker's KAV container: frames tagged "KVAV" with a 24-byte head, an area
// of extension entries, the payload and an 8-byte "kvav" tail. Builds, verifies, decrypts
// and completes each frame and hands it on.
#ifndef KAVRO_QUARN_STREAMANALZYER_KVSTD_KVAVSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_KVSTD_KVAVSTREAM_H

#include <cstdint>
#include <map>

#include "Encrypt/QNAes.h"
#include "Encrypt/QNDecrypt.h"
#include "ESParse/SvacESParser.h"
#include "IAnalyzer/FrameInfo.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"

namespace Kavro { namespace Quarn {

class CQNGm;

#pragma pack(push, 1)
// The 24-byte frame head, little-endian.
struct STD_FRAME_HEAD {
    uint32_t dwFlag;  // "KVAV"
    uint8_t chType;
    uint8_t chSubType;
    uint8_t chChannel;
    uint8_t chSubSeq;
    uint32_t dwSeq;
    int32_t dwFrameLen;  // head to tail inclusive
    uint32_t dateTime;   // packed date
    uint16_t nTimeStamp;
    uint8_t nExtFrameLen;
    uint8_t nTotalValue;  // 8-bit sum of bytes 0 to 22
};

// The 8-byte frame tail.
struct STD_FRAME_TAIL {
    uint32_t dwFlag;  // "kvav"
    uint32_t nFrameLen;
};

// Head of a watermark payload.
struct STD_WATER_MARK {
    uint32_t nType;  // "TEXT", "JPEG" or "BMP "
    uint32_t nCrc32Ret;
    uint32_t nDataLen;
};
#pragma pack(pop)

static_assert(sizeof(STD_FRAME_HEAD) == 24, "KAV frame head is 24 bytes");
static_assert(sizeof(STD_FRAME_TAIL) == 8, "KAV frame tail is 8 bytes");

// Where the current frame's entries lie (pointers into the frame), with copies of the
// fixed 8 bytes of the entries whose data is copied out.
struct EXT_FRAME_HEAD {
    const uint8_t* pHead80;
    const uint8_t* pHead81;
    const uint8_t* pHead82;
    const uint8_t* pHead83;
    const uint8_t* pHead84;
    const uint8_t* pHead88;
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
    const uint8_t* pHeadB2;
    const uint8_t* pHeadB3;
    const uint8_t* pHeadB4;
    const uint8_t* pHeadA0;
    const uint8_t* pHeadA1;
    const uint8_t* pHeadB5;
    const uint8_t* pHeadB6;
    const uint8_t* pHeadB8;
    const uint8_t* pHeadB9;
    uint8_t head88[8];
    uint8_t head9C[8];
    uint8_t headB0[8];
    uint8_t headB1[8];
};

class CKVAVStream : public CStreamParseBase {
public:
    static const uint32_t kFrameMark = 0x4B564156;  // "KVAV" read big-endian
    static const uint32_t kTailMark = 0x6B766176;   // "kvav"
    static const int32_t kMaxFrameLen = 0x13FFFFF;  // longest frame the reader takes
    static const int32_t kMaxDetectFrameLen = 0xA00000;

    CKVAVStream();
    ~CKVAVStream() override;
    CKVAVStream(const CKVAVStream&) = delete;
    CKVAVStream& operator=(const CKVAVStream&) = delete;

    int GetType() override;
    // Delivers a last frame that is complete but shorter than the look-ahead a build needs.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    // Keys: 1 plain AES; 8 key-id keys (list of 49-byte records or passphrase);
    // 9 key-encryption key as a QN_DECRYPT_PARAM. 0 when taken, 6 otherwise.
    int SetExtInfo(unsigned int type, unsigned char* data, int length) override;

    bool CheckFrameID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool IsBorderID(int scanID) override;
    void DoInit() override;
    void SetActualFrameLength(int frameStartPos, int nEndID, int nEndIDPos, FrameInfo& frame) override;
    bool GetActualFrameLength(CLogicData* logicData, int frameStartPos, FrameInfo& frame) override;
    bool GetFrameTime(CLogicData* logicData, int& pos, long& time) override;
    bool CheckFrameTimeID(int scanID) override;
    bool GetFrameEndPos(CLogicData* logicData, int frameStartPos, int& endPos) override;
    bool GetFrameType(CLogicData* logicData, int frameStartPos, int& type, int& subType) override;

    // Re-reads a frame a file reader has located (frame->framePointer, frame->frameLen).
    virtual int ParseData(QN_INDEX_INFO* index, FrameInfo* frame);
    using CStreamParseBase::ParseData;

    // Decrypts the record's encrypted payload range in place with the keys set so far.
    bool ParseEncryptData(FrameInfo& frame, CDynamicBuffer* scratch, CQNGm* gm);

    // The head check format detection shares: type code, length at most 0xA00000, byte sum.
    static bool CheckStdFrameHead(const STD_FRAME_HEAD* head);

private:
    void ParseExtHead(const uint8_t* frameStart, int extLen, uint32_t seq, FrameInfo& frame,
                      ExtKVAVIFrameInfo& extension);
    bool DecryptFrame(FrameInfo& frame, uint8_t* frameStart, int payloadLen);
    uint8_t* CopyOut(const uint8_t* p, unsigned n);
    bool DecryptRange(FrameInfo& frame, uint8_t* data, int len, CDynamicBuffer* scratch);
    void FrameVideoInfoVerify(FrameInfo& frame, ExtKVAVIFrameInfo& extension);
    void FillPFrameByKeyFrameInfo(FrameInfo& frame, ExtKVAVIFrameInfo& extension);
    void ParsePayloadHeaders(FrameInfo& frame);
    void TakeStreamKeys(const uint8_t* payload, int payloadLen);
    bool LostFrameVerify(FrameInfo& frame);
    bool PayloadCheck(const uint8_t* frameStart, const FrameInfo& frame);
    void WatermarkVerify(const uint8_t* frameStart, FrameInfo& frame);

    int32_t m_nPrevVideoFrameSeq;
    bool m_bHavePrevVideoSeq;
    std::map<int32_t, FrameInfo> m_prevIFrameInfoMap;
    std::map<int32_t, ExtKVAVIFrameInfo> m_preIKvavFrameInfoMap;
    FrameInfo m_prevIFrameInfo;
    ExtKVAVIFrameInfo m_preIKvavFrameInfo;
    CLinkedBuffer m_linkBuffer;
    CLinkedBuffer m_frameListBuffer;
    EXT_FRAME_HEAD m_extFrameHead;
    CQNAes m_Aes;
    CQNDecrypt m_Decrypt;
    int32_t m_B5ExtStartOffset;
    int32_t m_B6ExtStartOffset;
    int32_t m_nCommonEncryptHeadoffset;
    int32_t m_nPRate;
    bool m_bGMSet;
    CSvacESParser m_SvacESParser;  // constructed with the reader, otherwise idle
    bool m_bFlushing;   // a flush builds frames without the look-ahead
    bool m_bExtDamaged; // an entry of the current frame reached past the extension area
    bool m_bNoCopies;   // entries are read without keeping copies of their data
};

} }

#endif
