// Dali reader: a stream head "DALI264" or "DALIMP4" chooses between 24-byte H.264 and
// 16-byte MPEG-4 frame heads (big-endian fields), and frames open with 55 AA AA 55. The
// scan, the check of the id after a frame and the resynchronisation are those of the
// vendor scan readers; the stream head is one more id the scan stops at.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_DALI_DALISTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_DALI_DALISTREAM_H

#include "StreamAnalzyer/Company/Vendor/VendorScanStream.h"

namespace Kavro { namespace Quarn {

class CDaliStream : public CVendorScanStream {
public:
    CDaliStream();

    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;

protected:
    Measure MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span) override;
    VendorKind FrameKind(const CFieldReader& head) override;
    void FillVideo(const CFieldReader& head, FrameInfo& frame) override;

private:
    int HeadSize() const { return m_nMode == QN_ENCODE_VIDEO_MPEG4 ? 16 : 24; }

    int m_nMode;  // the codec the stream head named: 2 H.264, 1 MPEG-4
    bool m_bStreamHead;  // the record being built is the stream head
};

}}  // namespace Kavro::Quarn

#endif
