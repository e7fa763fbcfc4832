// HIK's MPEG-2 program streams, stream type 145. A pushed byte stream goes, after one
// look for HIK's 40-byte media-info head, to the standard PS reader. A container frame
// holding one HIK PS frame (a Star frame, an ASF payload) goes through the reader's own
// demultiplexer, which gives back one elementary-stream frame per input: to a frame
// callback, or, for a file reader's index re-parse, to an index callback with the
// container frame's bytes and the elementary stream's pointer.
#ifndef KAVRO_QUARN_STREAMANALZYER_HIK_HIKPSSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_HIK_HIKPSSTREAM_H

#include <cstdint>

#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IIndexCallBack.h"
#include "Memory/LinkedBuffer.h"
#include "StreamAnalzyer/HIK/MPEG2PSDemux.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"

namespace Kavro { namespace Quarn {

class CPSStream;

class CHikPsStream : public CStreamParseBase {
public:
    CHikPsStream();
    ~CHikPsStream() override;
    CHikPsStream(const CHikPsStream&) = delete;
    CHikPsStream& operator=(const CHikPsStream&) = delete;

    int GetType() override { return QN_STREAM_TYPE_HIK_PS; }
    bool CheckFrameID(int) override { return true; }
    bool IsBorderID(int) override { return true; }
    bool BuildFrame(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }

    // Stream mode: the pushed bytes, through the PS reader.
    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    // The PS reader holds the last video frame until the input ends.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    void SetInfoProcCallback(fQNInfoCallback callback, void* user) override;
    void SetCallBackUserData(void* user) override;
    int SetParam(const char* key, long value) override;
    void SeekClear() override;

    // Index mode: one container frame read back by a file reader; each frame inside goes
    // to OnIndex with the container frame's pointer and length.
    virtual int ParseData(QN_INDEX_INFO* index, FrameInfo* frame, IIndexCallBack* indexCallBack);
    // Frame mode: one container frame; the frame inside goes to OnFrame.
    virtual int ParseData(FrameInfo* frame, IFrameCallBack* frameCallBack);
    // Each frame the demultiplexer completes.
    virtual void OutputFrame(FrameInfo* frame);

    // False when the inner readers could not be made.
    bool IsReady() const;

private:
    int DemuxFrame(FrameInfo* frame);

    bool m_bHasPreParsed;
    IIndexCallBack* m_pIndexCallBack;
    CLinkedBuffer m_frameListBuffer;
    CMPEG2PSDemux m_psParser;
    CPSStream* m_pSTDPSParser;
    uint32_t m_nVideoSeq;
    uint32_t m_nAudioSeq;
    QN_INDEX_INFO m_indexInfo;
    FrameInfo m_frameInfo;
};

} }  // namespace Kavro::Quarn

#endif
