// Stream reader of the maker's program-stream variant: one frame per pack, its codec,
// picture size, rate, audio format and date taken from the "KVES" blocks of the stream
// map, key frames from the packs that carry a map, times from the PES time stamps.
#ifndef KAVRO_QUARN_STREAMANALZYER_KVPS_KVPSSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_KVPS_KVPSSTREAM_H

#include <cstdint>
#include <vector>

#include "Memory/LinkedBuffer.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

class CKVPSStream : public CStreamParseBase, public CFrameHelper {
public:
    CKVPSStream();
    ~CKVPSStream() override;

    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    int GetType() override { return QN_STREAM_TYPE_KVPS; }
    // Delivers the last pack.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override { return static_cast<uint32_t>(scanID) == 0x1BA; }
    bool IsBorderID(int) override { return true; }
    bool BuildFrame(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }

    // Reads one pack into a frame record: -1 for a null or empty pack and for a pack
    // without PES, else 0.
    int ParsePacket(const uint8_t* pack, int length, FrameInfo& frame);

    // A pack longer than this without a next pack header is dropped.
    static const int kMaxPackLen = 32 * 1024 * 1024;

private:
    void ParsePsMap(const uint8_t* map, int length);
    void ReadPes(const uint8_t* pes, int avail, bool video);
    void FrameDate(FrameInfo& frame, bool video);

    bool m_bFindPMT;
    bool m_bKeyFrame;
    bool m_bAudioDateFresh;  // the audio block's date waits for its first frame
    PS_ES_Video_Info m_VideoESInfo;
    PS_ES_Audio_Info m_AudioESInfo;
    uint32_t m_nLastAudioTimeStamp;
    uint32_t m_nLastVideoTimeStamp;
    uint32_t m_nAudioTimeStamp;
    uint32_t m_nVideoTimeStamp;
    std::vector<uint8_t> m_EsBuffer;
    CLinkedBuffer m_frameListBuffer;
    QN_TIME m_CurVideoTimeBase;
    QN_TIME m_CurAudioTimeBase;
};

// The demuxer's video codec number of a "KVES" EncodeType; 0 for none.
int KvesVideoCodec(int encodeType);

}}  // namespace Kavro::Quarn

#endif
