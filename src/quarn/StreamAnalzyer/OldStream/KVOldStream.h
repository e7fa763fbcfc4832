// The selector of the maker's old stream formats (stream type 194). Until a video id is
// seen it reads the stream as pure old audio; at the first video id it judges which
// sub-format the buffered input is (KVPT, New in one of three head variants, HB),
// creates that reader and passes every later call to it.
#ifndef KAVRO_QUARN_STREAMANALZYER_OLDSTREAM_KVOLDSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_OLDSTREAM_KVOLDSTREAM_H

#include <vector>

#include "IAnalyzer/IStreamAnalzyer.h"
#include "StreamAnalzyer/OldStream/OldStreamDefine.h"

namespace Kavro { namespace Quarn {

enum KVOLD_AUDIO_TYPE { AUDIO_TYPE_UNKNOWN = -1, AUDIO_TYPE_OLD = 0, AUDIO_TYPE_OLD_EX = 1 };

class CKVOldStream : public IStreamAnalzyer {
public:
    CKVOldStream();
    ~CKVOldStream() override;
    CKVOldStream(const CKVOldStream&) = delete;
    CKVOldStream& operator=(const CKVOldStream&) = delete;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    // Passed to the chosen reader; before one is chosen the last audio frame, which
    // waits only for the id after it, is delivered.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override;
    void SetCallBackUserData(void* user) override;

    // The reader of a sub-format (3, 4, 192, 193 or 5), its audio numbered after
    // audioNumber frames; null when it cannot be made.
    static IStreamAnalzyer* CreateOldStream(int type, int audioNumber = 0);

private:
    // What judging gave for the buffered input.
    struct Judgement {
        int type = 0;         // the sub-format, 0 none
        int64_t lacking = -1; // first id up to the current one whose rule lacks bytes
    };
    int ScanAudio(CLogicData* logicData, IFrameCallBack* frameCallBack, bool atEnd);
    // Judges the buffered input for the video id at current (see the class comment).
    Judgement Judge(CLogicData* logicData, int current, bool atEnd);
    // The rule of the id at pos: a sub-format, 0 for none; lacks set when its bytes are
    // not all in the view.
    int Rule(CLogicData* logicData, uint32_t id, int pos, bool atEnd, bool& lacks);
    bool BuildAudio(CLogicData* logicData, int start, bool atEnd, FrameInfo& frame, bool& wait);
    void Deliver(IFrameCallBack* frameCallBack, int64_t before);
    // An audio frame followed by a video id whose judging bytes have not all come.
    bool FollowerWaits(CLogicData* logicData, int start, bool atEnd);

    int m_nhbCount;
    IStreamAnalzyer* m_pOldStream;
    int m_frameNumber;
    KVOLD_AUDIO_TYPE m_audioType;
    std::vector<KVOldPureAudoFrame> m_lsAudio;
    void* m_pCallBackUserData;
    int m_nDelivered;  // pure-audio frames handed out

    // One full judging pass per call; later passes of the same call over the same bytes
    // differ only in the HB sighting count, so they are worked out from this summary.
    struct Pass {
        const CLogicData* data = nullptr;
        int64_t at = -1;          // stream position of the view's first byte
        int size = -1;
        int otherType = 0;        // first non-HB rule that yields, and where
        int64_t otherPos = -1;
        std::vector<int> hbPos;   // block ids, in order
        std::vector<int> lacking; // ids whose rules lack bytes, in order
    } m_pass;
};

}}  // namespace Kavro::Quarn

#endif
