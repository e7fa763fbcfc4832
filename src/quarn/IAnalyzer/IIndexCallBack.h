// Receiver of a file reader's index entries and file summary.
#ifndef KAVRO_QUARN_IANALYZER_IINDEXCALLBACK_H
#define KAVRO_QUARN_IANALYZER_IINDEXCALLBACK_H

#include "IAnalyzer/FrameInfo.h"

namespace Kavro { namespace Quarn {

class IIndexCallBack {
public:
    virtual ~IIndexCallBack() {}
    virtual int OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) = 0;
    virtual int OnFileInfo(QN_FILE_INFO* fileInfo) = 0;
};

}}  // namespace Kavro::Quarn

#endif
