// Base of the scan-based stream readers: one shared scan loop over the logical input
// that finds frame marks with a rolling 32-bit value and leaves the format's own work
// (recognise a mark, build the frame, verify it) to the hooks below.
#ifndef KAVRO_QUARN_STREAMANALZYER_STREAMPARSEBASE_STREAMPARSEBASE_H
#define KAVRO_QUARN_STREAMANALZYER_STREAMPARSEBASE_STREAMPARSEBASE_H

#include <cstdint>
#include <deque>

#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IFrameCallBack.h"
#include "IAnalyzer/IStreamAnalzyer.h"
#include "Memory/LogicData.h"

namespace Kavro { namespace Quarn {

// The rolling value: each next byte is shifted in from the right, so after the byte at
// index i it holds bytes i - 3 to i big-endian, and a mark found at i starts at i - 3.
// It starts at all ones, and a mark is only taken once four bytes have been shifted in
// since the scan (re)started, so a mark always lies wholly inside the data.
//
// The scan loop always advances. A frame whose length does not cover its own 4-byte
// mark, whose payload length is negative (a length smaller than its head) or whose
// length is beyond m_nMaxFrameLen, and a frame the reader still calls incomplete while
// more than m_nMaxFrameLen bytes are held from its mark, are handled as a length error
// (QN_ERROR_FLAGS_LENGTH): measured up to the next border mark and delivered as a raw
// block; when that gives no usable length either, the mark is passed over. A frame
// built with a good length that reaches past the buffer waits for more input, like an
// incomplete one. So no stream makes the buffer grow without bound or the scan stand
// still, and the frames do not depend on how the input was cut into pieces.
class CStreamParseBase : public IStreamAnalzyer {
public:
    CStreamParseBase();
    ~CStreamParseBase() override;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int SetExtInfo(unsigned int type, unsigned char* data, int length) override;
    void SetInfoProcCallback(fQNInfoCallback callback, void* user) override;
    void SetCallBackUserData(void* user) override;
    bool ParseFrameTime(CLogicData* logicData, long& time) override;
    bool ParseKeyFrame(CLogicData* logicData, bool bOnlyParseOneIframe) override;
    bool GetVideoKeyFrameInfo(VIDEO_KEY_FRAME_INFO& info) override;
    void ClearKeyFrameInfo() override;
    int GetNeedReadDataLen() override;

    // Is this 32-bit value the mark that starts a frame.
    virtual bool CheckFrameID(int scanID) = 0;
    // Fills the records for the frame whose mark starts at frameStartPos; false when the
    // frame is not complete in the buffer yet.
    virtual bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame,
                            ExtKVAVIFrameInfo& extension) = 0;
    // Runs the format's checks, setting errorFlags.
    virtual bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame,
                             ExtKVAVIFrameInfo& extension) = 0;
    // Is this value a mark at which a frame may end.
    virtual bool IsBorderID(int scanID) = 0;
    // Hands the frame to the callback of the current parse with m_pCallBackUserData.
    virtual void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension);
    // Called at the start of every ParseData.
    virtual void DoInit();
    // frameLen = nEndIDPos - frameStartPos - 3: the frame ends where the 4-byte mark
    // ending at nEndIDPos begins.
    virtual void SetActualFrameLength(int frameStartPos, int nEndID, int nEndIDPos, FrameInfo& frame);
    // Called at the end of every ParseData.
    virtual void OnOneParseOver();
    // Searches the next border mark from frameStartPos + 4 and sets the frame length up
    // to it; false when the buffer ends first.
    virtual bool GetActualFrameLength(CLogicData* logicData, int frameStartPos, FrameInfo& frame);
    virtual bool HandleParseData(FrameInfo& frame, void* user);
    virtual bool GetFrameTime(CLogicData* logicData, int& pos, long& time);
    virtual bool CheckFrameTimeID(int scanID);
    virtual bool GetFrameEndPos(CLogicData* logicData, int frameStartPos, int& endPos);
    virtual bool GetFrameType(CLogicData* logicData, int frameStartPos, int& type, int& subType);

    // Largest frame a reader of this kind may hold in the buffer (bytes).
    static const int kDefaultMaxFrameLen = 32 * 1024 * 1024;

protected:
    // Where the held input starts after a parse: from tail, the last bytes scanned (so
    // that a mark split over two pieces is found next time), but never before the end of
    // a frame already delivered, and never below 0.
    static int KeepIndex(int tail, int delivered) {
        const int keep = tail < delivered ? delivered : tail;
        return keep < 0 ? 0 : keep;
    }

    // A flush that parses the held bytes once more: they become the view again (no new
    // bytes), and flushing is set during the parse, so that a frame that waits only for
    // the mark after it ends at the end of the input. A negative code of the parse is
    // passed on, any other gives QN_SUCCESS.
    int FlushByParse(CLogicData* logicData, IFrameCallBack* frameCallBack, bool& flushing);

    IFrameCallBack* m_pFrameCallBack;
    int32_t m_nScanID;
    fQNInfoCallback m_pfInfoCallback;
    void* m_pInfoUserData;
    void* m_pCallBackUserData;
    int32_t m_nNeedReadDataLen;
    std::deque<VIDEO_KEY_FRAME_INFO> m_videoKeyFrameInfo;
    // Readers whose format bounds its frames tighter (or looser) may change it.
    int32_t m_nMaxFrameLen;

private:
    // Bad: a length no frame can have; short: a good length whose end is not in the
    // buffer yet.
    enum Span { kSpanOk, kSpanShort, kSpanBad };
    Span CheckSpan(const FrameInfo& frame, int frameStartPos, int size) const;

    // Where the last unfinished border search stopped, so that a frame waiting for its
    // border is not searched again from its start with every new piece.
    const CLogicData* m_pBorderData;
    uint32_t m_nBorderClearCount;
    int64_t m_nBorderFrameAbs;
    int64_t m_nBorderScannedAbs;
};

}}  // namespace Kavro::Quarn

#endif
