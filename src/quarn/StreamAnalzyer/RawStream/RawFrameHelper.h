// CFrameHelper as a member of the raw readers, with access to its video counter.
#ifndef KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWFRAMEHELPER_H
#define KAVRO_QUARN_STREAMANALZYER_RAWSTREAM_RAWFRAMEHELPER_H

#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

class CRawFrameHelper : public CFrameHelper {
public:
    // The video frame counter after adding 1.
    int NextVideoFrame() { return ++m_nVideoFrameNumber; }
};

} }  // namespace Kavro::Quarn

#endif
