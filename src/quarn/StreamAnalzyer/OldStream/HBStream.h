// Reader of the maker's old "HB" stream (type 5): MPEG-4 video cut into 1040-byte blocks
// (a 16-byte head and 1024 bytes of elementary stream) mixed with 16-byte-head audio.
// The block payloads are joined and cut into frames by an inner raw MPEG-4 reader;
// block numbers tell when its output can be trusted.
#ifndef KAVRO_QUARN_STREAMANALZYER_OLDSTREAM_HBSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_OLDSTREAM_HBSTREAM_H

#include "IAnalyzer/IFrameCallBack.h"
#include "Memory/LinkedBuffer.h"
#include "StreamAnalzyer/OldStream/OldStreamDefine.h"
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct HB_HEADER {
    int32_t ID;  // the bytes 00 00 01 F2
    uint8_t chReserved;
    uint8_t chRate;     // frame rate in bits 3-7
    uint16_t nSize;     // width / 16 in bits 3-8, height / 16 in bits 9-15
    uint32_t dataTime;  // big-endian
    uint32_t nBlockSeq;
};
#pragma pack(pop)

enum CLEAR_STEP { STEP_NEED_CLEAR = 0, STEP_BEGIN_FIND_I_FRAME = 1, STEP_FINISH = 2 };

class CHBStream : public COldScanStream, public IFrameCallBack {
public:
    static const int kBlockLen = 1040;
    static const int kBlockPayload = 1024;

    CHBStream();
    int GetType() override { return QN_STREAM_TYPE_HB; }
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    void DoInit() override;
    // The inner reader's frames, and this reader's own.
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* userData) override;
    virtual void ClearInsideMemory();
    // The audio frames already numbered by another reader of the stream.
    void SetAudioNumber(int n) { m_nAudioFramNumber = n + 1; }

private:
    void Restart();
    void Deliver(FrameInfo* frame);

    int m_nAudioFramNumber;
    int m_prevBlockSeq;
    FrameInfo m_prevIFrameInfo;
    CRawMPEG4StreamEx m_rwEx;
    CLogicData m_rwExLogicData;
    CLEAR_STEP m_clearStep;
    CLinkedBuffer m_linkedBuffer;
    IFrameCallBack* m_pOuterCallBack;
};

}}  // namespace Kavro::Quarn

#endif
