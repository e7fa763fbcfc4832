// Reader of concatenated JPEG pictures, each beginning with SOI and an APP0 marker.
#ifndef KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWMJPEGSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWMJPEGSTREAM_H

#include "ESParse/JPEGESParser.h"
#include "StreamAnalzyer/RawStream/RawFrameHelper.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"

namespace Kavro { namespace Quarn {

// Only the search for the end of a picture carries over between calls; a picture is built in one
// go once its end is known.
class CRawMJPEGStream : public CStreamParseBase {
public:
    CRawMJPEGStream();
    ~CRawMJPEGStream() override = default;

    int GetType() override;
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;

private:
    CJPEGESParser m_mjpegESParser;
    // Remembers, relative to the picture's start, up to where no next mark was found.
    CFrameEndSearch m_endSearch;
    // Number for the next picture; the time stamp is derived from it too, after it was raised.
    int m_nSeq;
    unsigned char m_flushMark[4];
};

} }  // namespace Kavro::Quarn

#endif
