#ifndef KAVRO_BORLET_WAVPACKET_H
#define KAVRO_BORLET_WAVPACKET_H

// The WAV writer: a 44-byte RIFF WAVE header at position 0, written at the header step,
// again when the first frame gives the format and once more at the tail with the final
// sizes, followed by the audio payloads as they come. The receiver must write at positions.

#include <cstdint>

#include "PackageImpl/Package.h"

namespace Kavro { namespace Borlet {

struct Wav_PcmFormat {
    uint32_t file_size_8 = 0;
    uint16_t fmt_tag = 0;
    uint16_t ch_num = 0;
    uint32_t sample_rate = 0;
    uint32_t bytes_per_sec = 0;
    uint16_t block_align = 0;
    uint16_t bitpersamples = 0;
    uint32_t data_size = 0;
};

class CWavPacket : public CPackage {
public:
    static const uint32_t kHeaderLen = 44;

    CWavPacket(uint32_t nType, BLCreateParamInner* param);
    ~CWavPacket() override = default;

    int32_t Init() override { return BL_ERR_NOERR; }
    int32_t Deinit() override { return BL_ERR_NOERR; }
    int32_t CreateHeader(BLHeaderInfo* header, uint32_t reserved) override;
    int32_t InputData(BLFrameInfo* frame, uint32_t reserved) override;
    int32_t CreateTailer(BLTailerInfo* tailer, uint32_t reserved) override;
    int32_t GetFileHeader(BLOutputData*) override { return BL_ERR_NOERR; }
    bool IsValid(const BLFrameInfo* frame) const override;
    int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const override;
    int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const override;

private:
    // Fills m_FileHeader from the current values; atTail picks the final byte rate.
    void FillHeader(bool atTail);
    int32_t WriteHeader(bool atTail);

    uint8_t m_pDynamicBuffer[kHeaderLen] = {};
    Wav_PcmFormat m_FileHeader;
    bool m_bHeader = false;      // the header step has run
    uint64_t m_nFileOffset = 0;  // bytes written
    uint32_t m_bAudio = 0;
    uint32_t m_nAEncodeType = 0;
    uint32_t m_nSampleRate = 0;
    uint32_t m_nBitPerSample = 0;
    uint32_t m_nChannels = 1;
    uint32_t m_nCodecID = 0;
    uint64_t m_nFrameNum = 0;
};

} }  // namespace Kavro::Borlet

#endif
