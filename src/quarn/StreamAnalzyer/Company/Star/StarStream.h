// Star recorder streams: segments that start with "FGGF", each a 20-byte head, a table
// of 20-byte index items (one per frame) and the frames back to back. A frame's payload
// is named by the four-character code of its item: plain H.264 or MPEG-4 is delivered as
// it is; HIK private blocks, the maker's KAV frames and N264 go through an inner reader
// made on first use; HIK PS frames come back demultiplexed through OnFrame.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_STAR_STARSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_STAR_STARSTREAM_H

#include <cstdint>
#include <deque>

#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IFrameCallBack.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"

namespace Kavro { namespace Quarn {

class CKVAVStream;
class CHikPrivateStream;
class CHikPsStream;

#pragma pack(push, 1)
struct STAR_SEG_HEAD {
    uint32_t nSegFlag;  // "FGGF"
    uint32_t nSegSize;
    uint32_t nTimeStamp;  // milliseconds, base of the segment
    uint32_t nReserved;
    int16_t nFrameCount;
    int16_t nReserved2;
};

struct STAR_INDEX_ITEM {
    uint32_t nFrameSize;
    uint32_t nTimeOffset;  // milliseconds from the segment base
    char Compression[4];
    uint16_t nCompanyFlag;
    uint16_t nWidth;
    uint16_t nHeight;
    uint16_t nFrameType;  // 2 and 10 video P, 3 and 11 video I, else audio
};
#pragma pack(pop)

static_assert(sizeof(STAR_SEG_HEAD) == 20, "Star segment head is 20 bytes");
static_assert(sizeof(STAR_INDEX_ITEM) == 20, "Star index item is 20 bytes");

class CStarStream : public CStreamParseBase, public IFrameCallBack {
public:
    static const uint32_t kSegMark = 0x46474746;  // "FGGF" read big-endian

    CStarStream();
    ~CStarStream() override;
    CStarStream(const CStarStream&) = delete;
    CStarStream& operator=(const CStarStream&) = delete;

    int GetType() override;
    // The reader's own loop over segments and their frames; 6 for a null argument.
    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    void DoInit() override;
    // The next frame of the current segment at frameStartPos; false while it is not all in
    // the buffer.
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    // Frames of the inner HIK PS reader.
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* user) override;

    // Reads the segment head and index table at pos and moves pos past them; false while
    // they are not all in the buffer.
    virtual bool ParseSegment(CLogicData* logicData, int& pos);

    // 145 for a buffer that starts with a pack header, 144 for a HIK block id, 0 otherwise,
    // -1 for a null buffer.
    static int IsHikStream(const uint8_t* buffer, int length);
    // KAV frames: an I frame is kept, every other takes its codec, size and rate.
    void FillPFrameByKeyFrameInfo(FrameInfo& frame);

private:
    // Delivery to the registered callback, without an extension record.
    void Deliver(FrameInfo* frame);
    void DropSegment();

    STAR_SEG_HEAD m_curSegHeader;  // nFrameCount: the frames still to build
    std::deque<STAR_INDEX_ITEM> m_curIndexList;
    FrameInfo m_prevIframeInfo;
    FrameInfo m_backupframeInfo;
    int32_t m_nFrameRate;
    int32_t m_nVideoSeq;
    CKVAVStream* m_pKvavStream;
    CHikPrivateStream* m_pHikPrivateStream;
    CHikPsStream* m_pHikPsStream;
    CDynamicBuffer m_pN264Buffer;
    CLinkedBuffer m_frameListBuffer;
};

} }  // namespace Kavro::Quarn

#endif
