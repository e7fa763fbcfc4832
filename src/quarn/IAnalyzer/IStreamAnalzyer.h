// The interface through which the stream facade drives every stream reader. Optional
// operations have bodies that do nothing: they answer 0 (false for the bool ones),
// except GetParam and SetParam, which answer 1 (key not handled).
#ifndef KAVRO_QUARN_IANALYZER_ISTREAMANALZYER_H
#define KAVRO_QUARN_IANALYZER_ISTREAMANALZYER_H

#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IFrameCallBack.h"
#include "Memory/LogicData.h"
#include "Quarn/Quarn.h"  // fQNInfoCallback

namespace Kavro { namespace Quarn {

class IStreamAnalzyer {
public:
    virtual ~IStreamAnalzyer() {}

    // Parses what logicData holds, hands each finished frame to frameCallBack and tells
    // logicData where it stopped. Answers a QN_RESULT code.
    virtual int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) = 0;
    // The QN_STREAM_TYPE the reader serves.
    virtual int GetType() = 0;
    virtual int GetParam(const char* key, long& value) { (void)key; (void)value; return 1; }
    virtual int SetParam(const char* key, long value) { (void)key; (void)value; return 1; }
    virtual int Init() { return 0; }
    // Hands on the last buffered frame at the end of the input.
    virtual int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack)
    {
        (void)logicData;
        (void)frameCallBack;
        return 0;
    }
    // Keys and other out-of-band data (types of QN_ENCRYPT).
    virtual int SetExtInfo(unsigned int type, unsigned char* data, int length)
    {
        (void)type;
        (void)data;
        (void)length;
        return 0;
    }
    virtual void SetInfoProcCallback(fQNInfoCallback callback, void* user)
    {
        (void)callback;
        (void)user;
    }
    // The value handed to OnFrame as its third argument.
    virtual void SetCallBackUserData(void* user) { (void)user; }
    // True with the millisecond time of the next frame that has one.
    virtual bool ParseFrameTime(CLogicData* logicData, long& time)
    {
        (void)logicData;
        (void)time;
        return false;
    }
    // Lists the positions of the video key frames in the joined data.
    virtual bool ParseKeyFrame(CLogicData* logicData, bool bOnlyParseOneIframe)
    {
        (void)logicData;
        (void)bOnlyParseOneIframe;
        return false;
    }
    // Takes the newest listed key frame.
    virtual bool GetVideoKeyFrameInfo(VIDEO_KEY_FRAME_INFO& info)
    {
        (void)info;
        return false;
    }
    virtual void ClearKeyFrameInfo() {}
    // The bytes the reader wants next; 0 for no wish.
    virtual int GetNeedReadDataLen() { return 0; }
    // Forgets partial frames.
    virtual void SeekClear() {}
    // The next video sequence number.
    virtual void SetVideoNumber(int number) { (void)number; }
    // Whether a frame's framePointer/frameLen give the raw input bytes it came in (the
    // default) or only its elementary-stream bytes, so that the input need not be kept
    // for it. Readers whose frames carry no raw span of their own ignore it.
    virtual void SetRawFrameSpans(bool keep) { (void)keep; }
};

}}  // namespace Kavro::Quarn

#endif
