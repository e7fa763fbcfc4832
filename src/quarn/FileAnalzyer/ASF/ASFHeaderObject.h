// The ASF header object: file properties and the first video and audio stream.
#ifndef KAVRO_QUARN_FILEANALZYER_ASF_ASFHEADEROBJECT_H
#define KAVRO_QUARN_FILEANALZYER_ASF_ASFHEADEROBJECT_H

#include <cstdint>
#include <vector>

#include "Tools/FileParseContext.h"

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct ASF_FILE_PROPERTIES {
    uint8_t guid[16];
    uint64_t objectSize;
    uint8_t fileId[16];
    uint64_t fileSize;
    uint64_t creationDate;
    uint64_t dataPacketsCount;
    uint64_t playDuration;
    uint64_t sendDuration;
    uint64_t preroll;
    uint32_t flags;
    uint32_t minDataPacketSize;
    uint32_t maxDataPacketSize;
    uint32_t maxBitrate;
};

struct ASF_VIDEO_FORMAT_DATA {
    uint32_t dataSize;
    int32_t width;
    int32_t height;
    uint16_t reserved;
    uint16_t bitsPerPixel;
    uint8_t compressionId[4];
    uint32_t imageSize;
    int32_t pixelsPerMeterH;
    int32_t pixelsPerMeterV;
    uint32_t colorsUsed;
    uint32_t importantColors;
};

struct ASF_VIDEO_MEDIA {
    uint32_t width;
    uint32_t height;
    uint8_t reservedFlags;
    uint16_t formatDataSize;
    ASF_VIDEO_FORMAT_DATA format;
};

struct ASF_AUDIO_MEDIA {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t specificDataSize;
};
#pragma pack(pop)
static_assert(sizeof(ASF_FILE_PROPERTIES) == 104, "file properties object is 104 bytes");
static_assert(sizeof(ASF_VIDEO_MEDIA) == 51, "video media header is 51 bytes");
static_assert(sizeof(ASF_AUDIO_MEDIA) == 18, "wave format is 18 bytes");

class CAsfHeaderObject {
public:
    static const uint64_t kMaxHeaderSize = 64ull << 20;

    CAsfHeaderObject();

    // Parses the header object at the context's position and leaves the context at its
    // end. 0, or 9 for a header that is not one or does not hold together.
    int Parse(CFileParseContext& context, int64_t fileSize);
    // Video codec of a compression ID (QN_ENCODE_VIDEO_TYPE), 0 when unknown.
    static int GetEncodeType(const uint8_t id[4]);

    ASF_FILE_PROPERTIES m_fileProperties;
    ASF_VIDEO_MEDIA m_videoMedia;
    ASF_AUDIO_MEDIA m_audioMedia;
    int m_videoEncodeType;
    int m_audioEncodeType;
    uint32_t m_streamNumber[2];  // video, audio; 0 when there is none
    std::vector<uint8_t> m_esHeader;
    std::vector<uint8_t> m_pAudioCodecData;

private:
    bool ParseStreamProperties(const uint8_t* object, uint64_t size);
};

}}  // namespace Kavro::Quarn

#endif
