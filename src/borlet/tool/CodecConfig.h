#ifndef KAVRO_BORLET_CODECCONFIG_H
#define KAVRO_BORLET_CODECCONFIG_H

// Codec-configuration tools of the writers: H.264 and H.265 parameter sets cut out of
// start-code frames, start codes turned into 4-byte length prefixes, the HEVC decoder
// configuration fields of an SPS, and the picture size, frame rate and sample aspect ratio
// of an H.264 SPS, an H.265 SPS or an MPEG-4 Part 2 VOL header.
//
// NAL units: a start code is 00 00 01 (a 4-byte one is found through its last three bytes);
// a unit begins at its header byte and ends where the next start code begins or at the end
// of the buffer; a start code beginning in the last 3 bytes is not recognised.

#include <cstdint>
#include <vector>

namespace Kavro { namespace Borlet {

struct SAR {
    int32_t nSarWidth;
    int32_t nSarHeight;
};

struct ES_VIDEO_INFO {
    int32_t frameSubType;
    int32_t frameRate;
    int32_t frameWidth;
    int32_t frameHeight;
    int32_t picStruct;  // 1 for interlaced H.264
    SAR nSarRational;
};

#pragma pack(push, 1)
// The HEVC decoder-configuration record of the FLV writer.
struct _HVCDecoderConfig {
    uint8_t configuration_version;
    uint8_t general_profile_flag;
    uint32_t general_profile_compatibility_flags;
    uint16_t general_constraint_indicator_flags[3];
    uint8_t general_level_idc;
    uint16_t min_spatial_segmentation_idc;
    uint8_t parallelismType;
    uint8_t chromaFormat;
    uint8_t bitDepthLumaMinus8;
    uint8_t bitDepthChromaMinus8;
    uint16_t avgFrameRate;
    uint8_t rate_layers_nested_length;
    uint8_t numOfArrays;
    uint8_t completeness_NAL_type_vps;
    uint16_t vps_num;
    uint8_t vps_data[256];
    uint16_t vps_total_length;
    uint8_t completeness_NAL_type_sps;
    uint16_t sps_num;
    uint8_t sps_data[256];
    uint16_t sps_total_length;
    uint8_t completeness_NAL_type_pps;
    uint16_t pps_num;
    uint8_t pps_data[256];
    uint16_t pps_total_length;
};
#pragma pack(pop)

// The MP4 writer's hvcC record: the same fields; each *_data holds NAL units behind a
// 2-byte big-endian length.
typedef _HVCDecoderConfig Mp4_HVCC;

// One NAL unit of a start-code frame as its length-prefixed form carries it: where the
// unit's bytes begin in the frame and how many there are (the 4-byte length goes before).
struct NalSpan {
    uint32_t begin;
    uint32_t size;
};

// The units H264ToAvc / H265ToHvc would write for src into cap bytes, listed instead of
// copied (spans is emptied first): the size of the length-prefixed form, or -1 when the
// list cannot grow.
int64_t LengthPrefixedSpans(const uint8_t* src, uint32_t len, uint32_t cap, std::vector<NalSpan>& spans);
// Rewrites a frame into its length-prefixed form where it lies, when that form has the
// frame's size: every unit behind a 4-byte start code, nothing before the first. spans are
// the frame's units as LengthPrefixedSpans lists them. False (the frame unchanged) when
// the form differs.
bool LengthPrefixInPlace(uint8_t* frame, uint32_t len, const std::vector<NalSpan>& spans);

class CAvcConvert {
public:
    virtual ~CAvcConvert() = default;
    // The first NAL unit of type 7 / 8 without start code; its size, 0 when there is none
    // or it is larger than cap, -1 for a null out or a cap of 0.
    static int32_t getSPS(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap);
    static int32_t getPPS(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap);
    // Every NAL unit behind a 4-byte big-endian length; stops before the first unit that
    // does not fit. Answers the bytes written, -1 for a null dst or a cap of 0.
    static int32_t H264ToAvc(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t cap);
    static int32_t H264EsParse(const uint8_t* src, uint32_t len, ES_VIDEO_INFO& info);
    static int32_t ParseSPS(const uint8_t* sps, uint32_t len, ES_VIDEO_INFO& info);
};

class CHvcConvert {
public:
    virtual ~CHvcConvert() = default;
    // The first NAL unit of type 32 / 33 / 34 / 39 behind its 2-byte big-endian size;
    // size + 2, 0 when there is none or it does not fit, -1 for a null out or a cap of 0.
    static int32_t getVPS(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap);
    static int32_t getSPS(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap);
    static int32_t getPPS(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap);
    static int32_t getSEI(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap);
    static int32_t H265ToHvc(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t cap);
    static int32_t H265EsParse(const uint8_t* src, uint32_t len, ES_VIDEO_INFO& info);
    // rbsp: the SPS after its 2-byte NAL header, emulation prevention bytes still in.
    static int32_t ParseSPS(const uint8_t* rbsp, uint32_t len, ES_VIDEO_INFO& info);
    static uint32_t DiscardEmulationByte(const uint8_t* es, uint32_t esLen, uint8_t* out, uint32_t outSize);
};

class CMPEG4ESParser {
public:
    // 1 when a VOL header was parsed, else 0.
    int32_t Mpeg4ESParser(const uint8_t* buf, uint32_t len, ES_VIDEO_INFO& info);

    int32_t nProfile = 0;
    int32_t nLevel = 0;
    int32_t nStudio_profile = 0;
};

class CH265ESParser {
public:
    // sps: the NAL unit from its 2-byte header on. 0, or -1 for a short or null input or a
    // header that is not an SPS.
    static int32_t parseSPSForHvcDecoderConfig(uint8_t* sps, int32_t len, _HVCDecoderConfig& cfg);
    // The profile, level, chroma and bit-depth fields into hvcc; -1 leaves it unchanged.
    static int32_t parseSPSForHvcC(uint8_t* sps, int32_t len, Mp4_HVCC& hvcc);
};

class CAvutil {
public:
    virtual ~CAvutil() = default;
    // The sample aspect ratio of a frame by BL_ENCODE_VIDEO_TYPE; 0:1 when none is found.
    static int32_t GetSARInfo(int32_t codec, const uint8_t* data, uint32_t len, SAR& sar);
};

} }  // namespace Kavro::Borlet

#endif
