// Reader of IFV recordings pushed as a stream: the raw H.264 reader does the framing.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_IFV_IFVSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_IFV_IFVSTREAM_H

#include "IAnalyzer/IStreamAnalzyer.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"

namespace Kavro { namespace Quarn {

class CIfvStream : public IStreamAnalzyer {
public:
    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override
    {
        return m_h64RawParser.ParseData(logicData, frameCallBack);
    }
    int GetType() override { return QN_STREAM_TYPE_IFV; }
    // The last access unit comes out at the end of the input.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override
    {
        return m_h64RawParser.FlushBuffer(logicData, frameCallBack);
    }

private:
    CRawH264Stream m_h64RawParser;
};

}}  // namespace Kavro::Quarn

#endif
