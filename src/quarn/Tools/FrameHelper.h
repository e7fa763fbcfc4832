// Carries the picture attributes of the last video I frame over to the frames after it.
#ifndef KAVRO_QUARN_TOOLS_FRAMEHELPER_H
#define KAVRO_QUARN_TOOLS_FRAMEHELPER_H

#include "IAnalyzer/FrameInfo.h"

namespace Kavro { namespace Quarn {

class CFrameHelper {
public:
    CFrameHelper();
    virtual ~CFrameHelper();

    // A video I frame (rate below 1 becomes 25) is saved whole; any other frame takes
    // frameEncodeType, deinterlace, width, height and frameRate from the saved one.
    void fillPFrameByKeyFrameInfo(FrameInfo& frameInfo);
    // Zeroes the counters and the saved frame.
    void Clear();

protected:
    int m_nVideoFrameNumber;
    int m_nAudioFrameNumber;
    int m_nDataFrameNumber;
    FrameInfo m_prevIframeInfo;
};

} }  // namespace Kavro::Quarn

#endif
