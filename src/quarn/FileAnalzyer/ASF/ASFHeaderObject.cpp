/*
 * Reads an ASF header into memory in one piece and walks the objects packed inside it. Parse
 * checks the outer object, then copies out the file properties and hands each stream properties
 * object to ParseStreamProperties. That method keeps one video and one audio stream, maps their
 * format codes to codec numbers and saves the codec setup bytes that follow the fixed structures.
 * Results stay in the public members, and fields already filled keep their values when a later
 * object makes Parse fail.
 */
#include "FileAnalzyer/ASF/ASFHeaderObject.h"

#include <cctype>
#include <cstring>
#include <new>

#include "FileAnalzyer/ASF/ASFGuids.h"
#include "Quarn/Quarn.h"
#include "Tools/QNConvert.h"

namespace Kavro { namespace Quarn {

namespace {

uint64_t Le64(const uint8_t* p)
{
    // Goes from the highest byte down, so the result does not depend on the byte order of the
    // machine: 1E 00 00 00 00 00 00 00 gives 30.
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

struct CodecRow {
    const char* id;
    int type;
};

// The IDs must be in upper case, because GetEncodeType raises its input to upper case before
// comparing; "h264" therefore finds the H264 row.
const CodecRow kVideoCodecs[] = {
    {"X264", QN_ENCODE_VIDEO_KV_H264}, {"H264", QN_ENCODE_VIDEO_KV_H264}, {"MP4S", QN_ENCODE_VIDEO_MPEG4},
    {"M4S2", QN_ENCODE_VIDEO_MPEG4},   {"MCM4", QN_ENCODE_VIDEO_MPEG4},   {"MP43", 39},
    {"MP42", 38},                      {"WMV1", 40},                      {"WMV2", 41},
    {"HKH4", 130},                     {"N264", 131},                     {"MJPG", QN_ENCODE_VIDEO_JPEG},
    {"H265", 12},
};

}  // namespace

CAsfHeaderObject::CAsfHeaderObject() : m_videoEncodeType(0), m_audioEncodeType(0), m_streamNumber{0, 0}
{
    std::memset(&m_fileProperties, 0, sizeof m_fileProperties);
    std::memset(&m_videoMedia, 0, sizeof m_videoMedia);
    std::memset(&m_audioMedia, 0, sizeof m_audioMedia);
}

int CAsfHeaderObject::GetEncodeType(const uint8_t id[4])
{
    char upper[4];
    for (int i = 0; i < 4; ++i) upper[i] = static_cast<char>(std::toupper(id[i]));
    for (const CodecRow& row : kVideoCodecs) {
        if (std::memcmp(upper, row.id, 4) == 0) return row.type;
    }
    return 0;
}

int CAsfHeaderObject::Parse(CFileParseContext& context, int64_t fileSize)
{
    const int64_t start = context.GetCurFilePos();
    uint8_t head[30];
    if (context.ReadBuffer(head, sizeof head) != static_cast<long>(sizeof head)) return QN_ERROR_BAD_FORMATTED;
    if (std::memcmp(head, kAsfHeaderObjectGuid, 16) != 0) return QN_ERROR_BAD_FORMATTED;
    const uint64_t size = Le64(head + 16);
    // All limits are checked before the allocation, so a damaged size field cannot ask for more
    // than 64 MiB or more than the file still holds.
    if (size < sizeof head || size > kMaxHeaderSize || size > static_cast<uint64_t>(fileSize - start)) {
        return QN_ERROR_BAD_FORMATTED;
    }
    std::vector<uint8_t> header;
    try {
        header.resize(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
        return QN_ERROR_SYSTEM_OUT_OF_MEMORY;
    }
    std::memcpy(header.data(), head, sizeof head);
    const long rest = static_cast<long>(size - sizeof head);
    if (rest > 0 && context.ReadBuffer(header.data() + sizeof head, rest) != rest) return QN_ERROR_BAD_FORMATTED;

    // Each object starts with a 16-byte GUID and an 8-byte size that includes those 24 bytes.
    // Fewer than 24 bytes left over at the end are ignored.
    for (uint64_t at = sizeof head; at + 24 <= size;) {
        const uint8_t* object = header.data() + at;
        const uint64_t objectSize = Le64(object + 16);
        // The lower limit also guarantees that the walk moves forward; a size of 0 would otherwise
        // repeat the same object forever.
        if (objectSize < 24 || objectSize > size - at) return QN_ERROR_BAD_FORMATTED;
        if (std::memcmp(object, kAsfFilePropertiesGuid, 16) == 0) {
            if (objectSize < sizeof m_fileProperties) return QN_ERROR_BAD_FORMATTED;
            std::memcpy(&m_fileProperties, object, sizeof m_fileProperties);
        } else if (std::memcmp(object, kAsfStreamPropertiesGuid, 16) == 0) {
            if (!ParseStreamProperties(object, objectSize)) return QN_ERROR_BAD_FORMATTED;
        }
        at += objectSize;
    }
    return 0;
}

bool CAsfHeaderObject::ParseStreamProperties(const uint8_t* object, uint64_t size)
{
    // The type-specific data starts at byte 78, so the fields read below lie inside the object.
    if (size < 78) return false;
    const uint64_t typeLen = Le32(object + 64);
    const uint64_t ecLen = Le32(object + 68);
    if (typeLen + ecLen > size - 78) return false;
    // Only the low 7 bits hold the stream number: 0x8002 gives stream 2.
    const uint32_t number = (object[72] | object[73] << 8) & 0x7F;
    const uint8_t* data = object + 78;

    if (std::memcmp(object + 24, kAsfVideoMediaGuid, 16) == 0) {
        // The format data starts 11 bytes into the video data, and its own length has to fit in
        // typeLen as well.
        if (typeLen < sizeof m_videoMedia || typeLen < uint64_t(Le32(data + 11)) + 11) return false;
        if (m_streamNumber[0] != 0) return true;  // the first video stream is the one read
        std::memcpy(&m_videoMedia, data, sizeof m_videoMedia);
        m_videoEncodeType = GetEncodeType(m_videoMedia.format.compressionId);
        m_streamNumber[0] = number;
        const uint32_t dataSize = m_videoMedia.format.dataSize;
        // The fixed format part takes 40 bytes, and what follows is codec setup data. A dataSize
        // of 60 copies 20 bytes, from data + 51 up to data + 71.
        if (dataSize > 40 && m_esHeader.empty()) m_esHeader.assign(data + sizeof m_videoMedia, data + 11 + dataSize);
    } else if (std::memcmp(object + 24, kAsfAudioMediaGuid, 16) == 0) {
        if (typeLen < sizeof m_audioMedia || typeLen < uint64_t(data[16] | data[17] << 8) + 18) return false;
        if (m_streamNumber[1] != 0) return true;
        std::memcpy(&m_audioMedia, data, sizeof m_audioMedia);
        m_audioEncodeType = CQNConvert::WaveFormatToEncodeType(m_audioMedia.formatTag);
        m_streamNumber[1] = number;
        m_pAudioCodecData.assign(data + sizeof m_audioMedia, data + sizeof m_audioMedia + m_audioMedia.specificDataSize);
    }
    return true;
}

}}  // namespace Kavro::Quarn
