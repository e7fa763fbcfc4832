#ifndef KAVRO_BORLET_ASFPACKET_H
#define KAVRO_BORLET_ASFPACKET_H

// Writer of ASF with one video stream (number 1) and at most one audio stream (number 2).
// Nothing is written before the first video key frame, which brings the 768-byte header
// object, the 50-byte data object head and its packets at position 0. Every frame is cut
// into fixed 2076-byte data packets with one payload each. The file variant keeps a
// simple index (one entry per second) and at the tail appends it and rewrites the header;
// the stream variant is a broadcast without a tail.

#include <cstdint>
#include <vector>

#include "PackageImpl/Package.h"

namespace Kavro { namespace Borlet {

struct AsfIndexEntry {
    uint32_t packet_num;    // first data packet of the key frame
    uint16_t packet_count;  // its packets, 65535 at most
};

// The format of the audio stream as the header declares it.
struct AsfAudioFormat {
    uint32_t codec_id = 1;  // WAVE format tag
    uint32_t encode = 0;
    uint32_t sample_rate = 16000;
    uint32_t bit_per_sample = 16;
    uint32_t channels = 1;
    uint8_t aac_config[2] = {0, 0};
};

class CAsfPacket : public CPackage {
public:
    CAsfPacket(uint32_t nType, BLCreateParamInner* param);
    ~CAsfPacket() override;

    int32_t Init() override { return BL_ERR_NOERR; }
    int32_t Deinit() override;
    int32_t CreateHeader(BLHeaderInfo*, uint32_t) override { return BL_ERR_NOERR; }
    int32_t InputData(BLFrameInfo* frame, uint32_t reserved) override;
    int32_t CreateTailer(BLTailerInfo* tailer, uint32_t reserved) override;
    bool IsValid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;

    static const uint32_t kHeaderSize = 768;
    static const uint32_t kDataHeadSize = 50;
    static const uint32_t kPacketSize = 2076;
    static const uint32_t kPacketHeadSize = 28;
    static const uint32_t kPayloadSize = 2048;
    static const uint32_t kMaxVExtLen = 64;

private:
    bool IsStream() const { return m_nType == BL_STREAM_TYPE_STREAM_ASF; }
    // Makes the buffer hold `bytes` (doubling); false when it cannot (the writer then has
    // no buffer, or the frame is too large to hand out in one piece).
    bool Reserve(uint64_t bytes);
    void InputVideo(BLFrameInfo* f);
    void InputAudio(BLFrameInfo* f);
    void WriteAudioFrame(const BLFrameInfo* f);
    void TakeMpeg4Config(BLFrameInfo* f, bool keep);
    // Presentation and send times of a video frame, in ms from the first video frame.
    void VideoTimes(const BLFrameInfo* f, int64_t* pts, int64_t* send);
    int64_t ClockInterval(int64_t frames) const;
    uint32_t SendTime() const;
    // Index entries for every second before `until` ms, pointing to the latest key frame.
    void FillIndex(int64_t until, bool inclusive);

    uint32_t WriteHeader(uint8_t* p) const;  // header object and data object head: 818
    uint32_t WriteFileProperties(uint8_t* p) const;
    uint32_t WriteHeaderExtension(uint8_t* p, uint32_t size) const;
    uint32_t WriteVideoProperties(uint8_t* p) const;
    uint32_t WriteAudioProperties(uint8_t* p) const;
    uint32_t WriteDataHead(uint8_t* p) const;
    uint64_t WriteIndex(uint8_t* p) const;
    // The frame's data packets at p; answers their bytes.
    uint64_t WritePackets(uint8_t* p, const uint8_t* frame, uint32_t size, uint8_t stream, uint32_t object,
                          int64_t pts);
    void Emit(uint64_t size, uint64_t position, bool advance);

    uint8_t* m_pOutBuffer = nullptr;
    uint64_t m_nFileOffset = 0;
    AsfIndexEntry m_CurKeyEntry{};
    bool m_bKeySeen = false;

    bool m_bVideo = false;  // the header has been written
    uint32_t m_nVEncodeType = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nFrameRate = 0;
    // Stream properties of the first key frame.
    uint32_t m_nHdrEncode = 0;
    uint32_t m_nHdrWidth = 0;
    uint32_t m_nHdrHeight = 0;
    uint32_t m_nHdrFrameRate = 0;
    uint64_t m_nVFrameNum = 1;
    int64_t m_nCurVideoTime = 0;   // presentation time of the current video frame
    int64_t m_nLastVideoTime = 0;  // latest presentation time so far
    int64_t m_nVideoSendTime = 0;
    // The frame clock of frames without a time: anchor time, frames since, their rate.
    int64_t m_nClockAnchor = 0;
    int64_t m_nClockFrames = 0;
    uint32_t m_nClockRate = 0;
    uint32_t m_nLastTimedStamp = 0;  // frame_time of the last video frame with a time
    int64_t m_nLastTimedPts = 0;
    uint32_t m_nLastDecodeStamp = 0;
    int64_t m_nLastDecodeTime = 0;
    bool m_bDecodeSeen = false;
    uint32_t m_nVExtLen = 0;
    uint8_t m_VExtData[kMaxVExtLen] = {};

    bool m_bAudio = false;  // the audio stream is declared
    bool m_bPendingAudio = false;  // stream variant: an audio frame came before the header
    AsfAudioFormat m_Audio;
    AsfAudioFormat m_PendingAudio;
    uint64_t m_nAFrameNum = 1;
    int64_t m_nCurAudioTime = 0;
    uint32_t m_nCurAudioChannel = 0;
    uint32_t m_nPreAudioDuration = 0;
    double m_nAudioResidual = 0;

    uint32_t m_nBasicTimeStamp = 0;
    uint64_t m_nDataPackets = 0;
    uint64_t m_nFileSize = 0;
    uint64_t m_nCreationDate = 0;
    bool m_bTailDone = false;
    std::vector<AsfIndexEntry> m_Index_Entry;
    uint32_t m_nOutBufLen = 0;
};

} }  // namespace Kavro::Borlet

#endif
