// SSAV packet streams: 25-byte "SSAV" heads, each with a payload. A head packet carries
// HIK's 40-byte "IMKH" media head, whose system format says whether the payloads, joined,
// form a HIK private stream or a HIK PS stream; the matching HIK reader then runs over the
// joined payloads and its frames are passed on. Other streams deliver their packets.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_SSAV_SSAVSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_SSAV_SSAVSTREAM_H

#include <cstdint>

#include "IAnalyzer/IFrameCallBack.h"
#include "Memory/LinkedBuffer.h"
#include "Memory/LogicData.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct SSAV_STREAM_HEAD {
    uint32_t nIDFlag;   // "SSAV"
    uint8_t nTypeFlag;  // 1: head packet
    uint32_t nReserved;
    uint32_t nReserved1;
    uint32_t nReserved2;
    uint32_t nReserved3;
    uint32_t nDataLen;  // payload bytes after the head
};
#pragma pack(pop)

static_assert(sizeof(SSAV_STREAM_HEAD) == 25, "SSAV head is 25 bytes");

class CSsavStream : public CStreamParseBase, public IFrameCallBack {
public:
    static const uint32_t kPacketMark = 0x53534156;  // "SSAV" read big-endian

    CSsavStream();
    ~CSsavStream() override;
    CSsavStream(const CSsavStream&) = delete;
    CSsavStream& operator=(const CSsavStream&) = delete;

    int GetType() override;
    // Hands on what the inner reader still holds at the end of the input.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    void DoInit() override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
    // Frames of the inner HIK reader.
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* user) override;

    // The stream kind a media-info head names: 144 for system format 1, 145 for 2, else 0;
    // -1 for a null pointer or fewer than 40 bytes.
    static int PreParse(const uint8_t* data, int length);

private:
    IStreamAnalzyer* m_pParseStream;
    CLogicData m_rwLogicData;
    int32_t m_nStreamType;
    bool m_bFileHeadFind;
    CLinkedBuffer m_linkedBuffer;
};

} }  // namespace Kavro::Quarn

#endif
