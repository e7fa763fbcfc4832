// Reader of the maker's old "New" stream (type 4) in its three head variants (4, 192,
// 193): MPEG-4 or H.264 frames behind short heads with ids 00 00 01 FA to FD, old audio
// frames (00 00 01 F0) and data frames (00 00 01 F1).
#ifndef KAVRO_QUARN_STREAMANALZYER_OLDSTREAM_NEWSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_OLDSTREAM_NEWSTREAM_H

#include "StreamAnalzyer/OldStream/OldStreamDefine.h"
#include "StreamAnalzyer/RawStream/RawFrameHelper.h"  // CFrameEndSearch

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct NEW_STREAM_I_FRAME_HEADER {
    uint32_t nID;
    uint8_t reserved;  // low 4 bits 2: single-field H.264
    uint8_t chRate;    // bits 0-4 frame rate, 5-7 deinterlace
    uint8_t chWidth;   // width / 8
    uint8_t chHeight;  // height / 8
    uint32_t time;     // packed date
    int32_t nFrameBodyLen;  // low 24 bits
};
struct NEW_STREAM_P_FRAME_HEADER {
    uint32_t nID;
    int32_t nFrameBodyLen;
};
struct NEWEX1_STREAM_I_FRAME_HEADER {
    NEW_STREAM_I_FRAME_HEADER head;
    uint32_t reserved;
};
struct NEWEX1_STREAM_P_FRAME_HEADER {
    NEW_STREAM_P_FRAME_HEADER head;
    uint32_t reserved;
};
#pragma pack(pop)

class CNewStream : public COldScanStream, public COldFrameHelper {
public:
    explicit CNewStream(int nType);
    int GetType() override { return QN_STREAM_TYPE_NEW; }
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;

    int Variant() const { return m_nType; }

private:
    // The I or P head of an id in this variant; false when the id is not video.
    bool VideoHead(uint32_t id, bool& iFrame, int& headSize) const;
    // The low 24 bits of the body length at offset, written back; false (a length
    // error) when the frame cannot be held.
    bool BodyLength(CLogicData* logicData, int frameStartPos, int offset, int headSize, int64_t& body);
    bool BuildIFrame(CLogicData* logicData, int frameStartPos, int headSize, FrameInfo& frame);
    bool BuildPFrame(CLogicData* logicData, int frameStartPos, int headSize, FrameInfo& frame);
    bool BuildDataFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame);

    const int m_nType;
    CFrameEndSearch m_dataEnd;  // where the search for a data frame's end stopped
};

}}  // namespace Kavro::Quarn

#endif
