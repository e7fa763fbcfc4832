// The interface through which the file-analysis facade drives a file reader. The
// operations with bodies are optional: they ignore their arguments and answer 0.
#ifndef KAVRO_QUARN_IANALYZER_IFILEANALZYER_H
#define KAVRO_QUARN_IANALYZER_IFILEANALZYER_H

#include <cstdint>

#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IIndexCallBack.h"

namespace Kavro { namespace Quarn {

class IFileManipulate;
template <typename T> class CQNSmartPtr;

class IFileAnalzyer {
public:
    virtual ~IFileAnalzyer() {}

    // One indexing pass over the whole file, or over size bytes from offset.
    virtual int ParseFile(CQNSmartPtr<IFileManipulate>& file, IIndexCallBack* callback) = 0;
    virtual int ParseSlice(CQNSmartPtr<IFileManipulate>& file, IIndexCallBack* callback, int64_t offset,
                           int64_t size) = 0;
    // Progress of the running pass, 0 to 100.
    virtual int GetProcess(int* process) = 0;
    virtual int GetFrameByIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) = 0;
    virtual int StopParse() = 0;
    virtual int GetOneIndex(int number, QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* extension) = 0;
    virtual int GetIndexCount(int flags, int* count) = 0;
    virtual int GetAllIndex(int flags, QN_INDEX_INFO* indexes, FrameInfo* frames, int capacity, int* count) = 0;
    virtual int SetExtInfo(unsigned int type, unsigned char* data, int length)
    {
        (void)type;
        (void)data;
        (void)length;
        return 0;
    }
    virtual int SetExtCommonInfo(unsigned int type, unsigned char* data, int length)
    {
        (void)type;
        (void)data;
        (void)length;
        return 0;
    }
    virtual int BaseParseFile(CQNSmartPtr<IFileManipulate>& file, IIndexCallBack* callback, bool bHasCallback)
    {
        (void)file;
        (void)callback;
        (void)bHasCallback;
        return 0;
    }
    virtual int ReadOneFrame(int64_t* offset, FrameInfo* frame, ExtKVAVIFrameInfo* extension)
    {
        (void)offset;
        (void)frame;
        (void)extension;
        return 0;
    }
    virtual int SeekByTime(unsigned int time)
    {
        (void)time;
        return 0;
    }
    virtual int SeekByFileOffset(int64_t offset, int mode)
    {
        (void)offset;
        (void)mode;
        return 0;
    }
};

}}  // namespace Kavro::Quarn

#endif
