// Receiver of the frames a stream reader cuts.
#ifndef KAVRO_QUARN_IANALYZER_IFRAMECALLBACK_H
#define KAVRO_QUARN_IANALYZER_IFRAMECALLBACK_H

#include "IAnalyzer/FrameInfo.h"

namespace Kavro { namespace Quarn {

class IFrameCallBack {
public:
    virtual ~IFrameCallBack() {}
    // Called once per finished frame. Both records are only borrowed for the call: the
    // receiver copies what it keeps. Answers a QN_RESULT code.
    virtual int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* user) = 0;
};

}}  // namespace Kavro::Quarn

#endif
