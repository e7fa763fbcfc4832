// Kaer recorder streams: H.264 and G.711 A-law cut into packets behind a 16-byte head;
// consecutive packets with one frame number make a frame, handed on when the first
// packet of the next frame arrives (or at the flush).
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_KAER_KAERSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_KAER_KAERSTREAM_H

#include <cstdint>

#include "ESParse/H264ESParser.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

struct KAER_FRAME_HEAD {
    uint16_t nFrameNumID;
    uint16_t nPacketNumID;
    uint32_t nFrameTime;
    uint8_t nFrameTimeStamp;  // hundredths of a second, 0 to 99
    uint8_t nJudgeUsefulNal;  // 0x50 audio; bit 7: a video packet that goes on with a unit
    uint16_t nFrameLen;       // packet bytes after the first 12
    uint32_t nFlag;           // big-endian 1: the bytes 00 00 00 01

    // The head at p (16 bytes).
    static KAER_FRAME_HEAD Read(const uint8_t* p);
    static const int kSize = 16;
    static const int kPacketHead = 12;
    static const uint8_t kAudio = 0x50;
    static const uint8_t kContinues = 0x80;
};

class CKaerStream : public CStreamParseBase, public CFrameHelper {
public:
    CKaerStream();
    ~CKaerStream() override;

    int GetType() override { return QN_STREAM_TYPE_KAER; }
    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    // Hands on the frame still in assembly at the end of the input.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int) override { return false; }
    bool IsBorderID(int) override { return false; }
    bool BuildFrame(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return false; }
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }

private:
    int Parse(CLogicData* logicData, IFrameCallBack* frameCallBack, bool flushing);
    void AppendPacket(const uint8_t* packet, const KAER_FRAME_HEAD& head);
    void Deliver(CLogicData* logicData);
    void ClearFrame();
    // The millisecond clock of a kind, moved on to this packet's hundredths.
    uint32_t Clock(int kind, uint8_t hundredths);

    bool m_bInited;
    int32_t m_nFrameStartPos;
    KAER_FRAME_HEAD m_stCurrentUnit;
    KAER_FRAME_HEAD m_stLastUnit;
    KAER_FRAME_HEAD m_nLastVideoUnit;
    KAER_FRAME_HEAD m_nCurrentVideoUint;
    bool m_bHaveVideo;
    uint32_t m_nFrameCount;
    uint32_t m_nDuration;
    uint32_t m_nPreFrameRate;
    uint32_t m_nClock[2];
    uint8_t m_nClockAt[2];
    bool m_bClockSet[2];
    CDynamicBuffer m_DatBuffer;
    CDynamicBuffer m_FrameBuffer;
    CLinkedBuffer m_FrameLinkBuffer;
    CH264ESParser m_pEsParser;
};

}}  // namespace Kavro::Quarn

#endif
