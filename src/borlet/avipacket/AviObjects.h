#ifndef KAVRO_BORLET_AVIOBJECTS_H
#define KAVRO_BORLET_AVIOBJECTS_H

// The byte images of the AVI writer's header list and indexes: the fixed-size "hdrl" LIST
// (rewritten in place at the end), the AVI 1.0 "idx1" index, the OpenDML super index
// ("indx") in its fixed slot and the OpenDML standard index ("ix00", "ix01"). All values
// little-endian.

#include <cstdint>
#include <vector>

#include "Borlet/Borlet.h"
#include "tool/CalculateTime.h"

namespace Kavro { namespace Borlet {

// Hands bytes to the file at an absolute position.
typedef void (*AviOutput_t)(void* user, uint8_t* data, uint32_t size, uint64_t position);

struct Avi_Idx1Entry {
    uint32_t tag;
    uint32_t key;
    uint32_t offset;
    uint32_t size;
};

struct superindex_entry {
    uint64_t offset;
    uint32_t size;
    uint32_t duration;
};

struct stdindex_entry {
    uint32_t offset;
    uint32_t size;
};

uint32_t AviFourcc(const char* s);

class CAviIdx1Object {
public:
    void Init();
    // 3 when the buffer cannot grow, 6 for null.
    int32_t InputEntry(const Avi_Idx1Entry* entry, uint32_t size);
    uint8_t* GetBuffer() { return m_outputBuffer.data(); }
    uint32_t GetBufferLen() const { return static_cast<uint32_t>(m_outputBuffer.size()); }
    uint32_t GetEntryCount() const { return m_entryCount; }
    void Deinit();

private:
    uint32_t m_objectSize = 0;
    uint32_t m_entryCount = 0;
    std::vector<uint8_t> m_outputBuffer;
};

class CAviIndxObject {
public:
    static constexpr uint32_t kSlotSize = 1032;
    static constexpr uint32_t kMaxEntries = 62;

    CAviIndxObject() : m_outputBuffer(kSlotSize, 0) {}
    void Init(uint32_t chunkId);
    // 6 for null; entries past the 62nd are not recorded (3).
    int32_t InputEntry(const superindex_entry* entry, uint32_t size);
    const uint8_t* GetBuffer() const { return m_outputBuffer.data(); }
    uint32_t GetBufferLen() const { return kSlotSize; }
    uint32_t GetEntryCount() const { return m_entryCount; }
    bool IsFull() const { return m_entryCount >= kMaxEntries; }
    void Deinit();

private:
    uint32_t m_entryCount = 0;
    uint32_t m_chunkId = 0;
    std::vector<uint8_t> m_outputBuffer;
};

class CAviIxObject {
public:
    // type 1 video ("ix00", "00dc"), 2 audio ("ix01", "01wb"); 3 for any other type.
    int32_t Init(int32_t type, uint64_t moviOffset);
    // 3 when the buffer cannot grow, 6 for null.
    int32_t InputEntry(const stdindex_entry* entry, uint32_t size);
    uint8_t* GetBuffer() { return m_outputBuffer.data(); }
    // 0 while there is no entry, else 32 + 8 per entry.
    uint32_t GetBufferLen() const { return m_entryCount == 0 ? 0 : static_cast<uint32_t>(m_outputBuffer.size()); }
    uint32_t GetEntryCount() const { return m_entryCount; }
    void Deinit();

private:
    void WriteHead();

    uint32_t m_fourcc = 0;
    uint32_t m_entryCount = 0;
    uint32_t m_chunkId = 0;
    uint64_t m_moviOffset = 0;
    std::vector<uint8_t> m_outputBuffer;
};

class CAviHdrlList {
public:
    static constexpr uint32_t kSize = 4104;

    int32_t Init(uint64_t baseOffset, const BLHeaderInfo* info, AviOutput_t cb, void* user);
    void InitVideoStreamList(const BLVideoInfo* video);
    // The list's byte size, or 0 when the codec has no WAVE format tag (nothing set up).
    uint32_t InitAudioStreamList(const BLAudioInfo* audio, const uint8_t* codecData, uint32_t codecLen);
    void CalcMicroSecPerFrameAndRate(uint32_t frameRate);
    // An exact rate value / denominator pair (29.97 as 30000/1001); a zero part is ignored.
    void SetExactRate(uint32_t rateValue, uint32_t rateDenominator);
    // One written chunk: video frames and audio chunks (AAC without its ADTS header).
    int32_t InputFrame(uint32_t frameType, uint64_t payloadSize);
    int32_t InputEntry(int32_t type, const superindex_entry* entry);
    // Serialises the list and hands its 4104 bytes to the output; answers the byte count.
    uint32_t Write();
    const uint8_t* Image();

    uint32_t Size() const { return kSize; }
    bool IsVideoInited() const { return m_bVideoInited; }
    bool IsAudioInited() const { return m_bAudioInited; }
    bool UseOpenDML() const { return m_bOpenDML; }
    bool IndexFull() const { return m_VIndxObject.IsFull() || m_AIndxObject.IsFull(); }
    uint32_t JunkSize() const;
    uint32_t AudioBlockAlign() const { return m_nBlockAlign; }

private:
    void Build();

    AviOutput_t m_cbOutput = nullptr;
    void* m_pUser = nullptr;
    uint64_t m_nBaseOffset = 12;
    bool m_bOpenDML = false;
    bool m_bVideoInited = false;
    bool m_bAudioInited = false;
    uint32_t m_nVEncodeType = 0;
    uint32_t m_nWidth = 0;
    uint32_t m_nHeight = 0;
    uint32_t m_nFrameRate = 0;
    uint32_t m_nRateValue = 0;  // exact rate, when known
    uint32_t m_nRateScale = 0;
    uint64_t m_nVFrameCount = 0;
    uint64_t m_nVPayloadSize = 0;
    uint32_t m_nVMaxFrameSize = 0;
    uint32_t m_nAEncodeType = 0;
    uint32_t m_nSampleRate = 0;
    uint32_t m_nBitPerSample = 0;
    uint32_t m_nChannels = 0;
    uint32_t m_nBlockAlign = 0;
    uint64_t m_nAFrameCount = 0;
    uint64_t m_nAPayloadSize = 0;
    uint32_t m_nAMaxFrameSize = 0;
    uint32_t m_nCodecID = 0;
    uint32_t m_nTotalCount = 0;
    std::vector<uint8_t> m_codecData;
    CAviIndxObject m_VIndxObject;
    CAviIndxObject m_AIndxObject;
    std::vector<uint8_t> m_OutputBuffer;
    CCalculateTime m_oCalTime;
};

} }  // namespace Kavro::Borlet

#endif
