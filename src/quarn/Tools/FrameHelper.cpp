#include "Tools/FrameHelper.h"

#include <cstring>

namespace Kavro { namespace Quarn {

CFrameHelper::CFrameHelper() { Clear(); }

CFrameHelper::~CFrameHelper() {}

void CFrameHelper::Clear() {
    m_nVideoFrameNumber = 0;
    m_nAudioFrameNumber = 0;
    m_nDataFrameNumber = 0;
    std::memset(&m_prevIframeInfo, 0, sizeof m_prevIframeInfo);
}

void CFrameHelper::fillPFrameByKeyFrameInfo(FrameInfo& frameInfo) {
    if (frameInfo.frameType == QN_FRAME_TYPE_VIDEO && frameInfo.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) {
        if (frameInfo.frameRate < 1) frameInfo.frameRate = 25;
        std::memcpy(&m_prevIframeInfo, &frameInfo, sizeof m_prevIframeInfo);
        return;
    }
    frameInfo.frameEncodeType = m_prevIframeInfo.frameEncodeType;
    frameInfo.deinterlace = m_prevIframeInfo.deinterlace;
    frameInfo.width = m_prevIframeInfo.width;
    frameInfo.height = m_prevIframeInfo.height;
    frameInfo.frameRate = m_prevIframeInfo.frameRate;
}

} }  // namespace Kavro::Quarn
