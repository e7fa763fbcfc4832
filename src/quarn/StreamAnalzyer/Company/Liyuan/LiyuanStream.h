// Liyuan recorder streams: frames between a 16-byte "NWJK" head and a "nwjk" tail,
// carrying H.264 in the vendor's N264 packing (turned back into Annex B here), H.264 in
// pieces, MPEG-4 or other video. The N264 repacking of the older recorders
// (ParseN264) is shared with the Star reader and the ASF file reader.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_LIYUAN_LIYUANSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_LIYUAN_LIYUANSTREAM_H

#include <cstdint>

#include "ESParse/ESParser.h"
#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

class CLiyuanStream : public CStreamParseBase, public CFrameHelper {
public:
    CLiyuanStream();
    ~CLiyuanStream() override;

    int GetType() override { return QN_STREAM_TYPE_LIYUAN; }
    // 16 for a null view or callback, else what the view answers when it keeps the rest.
    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    // Builds the frame of frame.frameLen bytes (head to tail) at frameStartPos.
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    // Frames marked as length errors or as pieces of a picture are not handed on.
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;

    // The older N264 packing: units behind 16-bit lengths that count their start code,
    // the sequence parameter set a fixed 16 bytes. Appends the Annex B form of len bytes
    // at src to dst: -1 without source or output (or when dst cannot grow), else 0.
    static int ParseN264(const uint8_t* src, int len, CDynamicBuffer* dst);
    // The reader's own N264 packings (length-prefixed with 16- or 32-bit lengths, or a
    // counted unit table): true when a packing was found and gave bytes.
    static bool ParseN264_New(const uint8_t* src, int len, CDynamicBuffer* dst);

    // More input than this held from a frame start resets the reader.
    static const int kResetSize = 4194304;

private:
    CESParser* Parser(int codec);
    bool BuildN264(uint8_t* p, FrameInfo& frame);
    bool BuildPieces(uint8_t* p, FrameInfo& frame);
    void RateAndSeq(const uint8_t* head, FrameInfo& frame);

    CESParser* m_pEsParser;
    CESParser* m_pMpeg4Parser;
    CDynamicBuffer m_pBuffer;
    CDynamicBuffer m_pBuffer62;
    CLinkedBuffer m_lsBuffer;
    int32_t m_nCurParseIndex;
    bool m_bFindFrameStart;
    int32_t m_nFrameStartPOS;
    int32_t m_nFrameEndPOS;
    int32_t m_nBasicFrameSeq;
};

}}  // namespace Kavro::Quarn

#endif
