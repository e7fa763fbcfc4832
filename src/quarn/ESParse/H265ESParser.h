// H.265 elementary-stream parser: parameter sets (size, bit depth, rate), slice
// segment headers (picture type, picture order count) and picture boundaries.
#ifndef KAVRO_QUARN_ESPARSE_H265ESPARSER_H
#define KAVRO_QUARN_ESPARSE_H265ESPARSER_H

#include "ESParse/ESParser.h"

namespace Kavro { namespace Quarn {

class CBitsStream;

// Holds the SPS values that later slice parsing depends on, so an SPS has to be parsed before the
// slices that use it.
struct H265_SPS {
    uint32_t sps_video_parameter_set_id;
    uint32_t sps_seq_parameter_set_id;
    uint32_t pic_width_in_luam_samples;
    uint32_t pic_height_in_luma_samples;
    // Coding tree block size is 1 << (this + 3 + the difference below): 0 and 3 give 64. A
    // 1920x1080 picture then has 30 x 17 = 510 blocks, so a slice segment address takes 9 bits.
    uint32_t log2_min_luma_coding_block_size_minus3;
    uint32_t log2_diff_max_min_luma_coding_block_size;
    uint32_t frame_field_info_present_flag;
    uint32_t bit_depth_luma;
    uint32_t sps_separate_colour_plane_flag;
    uint32_t log2_max_pic_order_cnt_lsb;
    uint32_t cropBeforePicwidth_in_luam_samples;
    uint32_t cropBeforePicheight_in_luma_samples;
};

// The last three fields decide which optional bits a slice segment header carries; without them
// every later field would be read at the wrong position.
struct H265_PPS {
    uint32_t pps_pic_parameter_set_id;
    uint32_t pps_seq_parameter_set_id;
    uint32_t dependent_slice_segments_enabled_flag;
    uint32_t output_flag_present_flag;
    uint32_t num_extra_slice_header_bits;
};

struct h265Slice {
    uint32_t frame_type;  // 0 I, 1 P, 2 B
    uint32_t first_slice_segment_in_pic_flag;
    uint32_t slice_type;
    uint32_t frame_num;   // the picture order count
    uint32_t picture_structure;
};

class CH265ESParser : public CESParser {
public:
    CH265ESParser();
    ~CH265ESParser() override = default;

    int Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) override;
    int GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    int GetEncodeType() override;
    bool IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    bool IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    bool IsLegalNal(uint8_t* pNalUintBuffer, uint32_t nNalUintLen) override;

    static bool IsH265VlcSlice(uint8_t nal_unit_type);
    // H.265 inserts a 0x03 after two zero bytes, so 00 00 03 01 stands for 00 00 01. Bit fields
    // read with that byte still present would be shifted by 8 bits.
    static int DiscardEmulationByte(uint8_t* pESBuffer, uint32_t nESBufferLen, uint8_t* pSODB, uint32_t nSODBSize);
    // Slices send only the low bits of the order count; the high part follows from the previous
    // picture of temporal layer 0. With 8 low bits, a previous count of 250 and a received 4 mean
    // 260, not 4.
    static int ComputePOC(H265_SPS* sps, int pocTid0, int poc_lsb, int nal_unit_type);
    bool GetSPSInfo(uint8_t* pESBuffer, uint32_t nESBufferLen, H265_SPS& param);

    int ParseNal(uint8_t* pESBuffer, uint32_t nESBufferLen, ES_PARSER_INFO& info);
    int Parse_QN(uint8_t* pESBuffer, uint32_t nESBufferLen, ES_PARSER_INFO& info);
    int ParseVPS(uint8_t* pESBuffer, uint32_t nESBufferLen, ES_PARSER_INFO& info);
    int ParseSPS(uint8_t* pESBuffer, uint32_t nESBufferLen, ES_PARSER_INFO& info);
    int ParsePPS(uint8_t* pESBuffer, uint32_t nESBufferLen, ES_PARSER_INFO& info);
    int ParseSlice(uint8_t* pESBuffer, uint32_t nESBufferLen, uint8_t nalUnitType, ES_PARSER_INFO& info);
    int ParseSEI(uint8_t* pESBuffer, uint32_t nESBufferLen, uint8_t nalUnitType, ES_PARSER_INFO& info);
    bool ParseSliceHeader(uint8_t* pESBuffer, uint32_t nESBufferLen, h265Slice& slice);
    // Shares the caller's bit position, since the fields that follow can be found only after this
    // structure is consumed to its exact length, which grows with the number of sub-layers.
    void ParseProfileTierLevel(CBitsStream& bs, uint8_t profilePresentFlag, uint8_t maxNumSubLayersMinus1);
    void ParseScalingListData(CBitsStream& bs);

    // The parameters of the last SPS and PPS parsed (for tests and readers).
    const H265_SPS& CurrentSPS() const { return m_nH265SPS; }
    // A depth of 0 means pictures are output in decoding order.
    int ReorderDepth() const override { return m_nReorderDepth; }

protected:
    // Bits of slice_segment_address for the current SPS; -1 when it cannot be read.
    int SliceAddressBits() const;

    ES_PARSER_INFO m_nIFrameInfo;
    H265_SPS m_nH265SPS;
    H265_PPS m_nH265PPS;
    int m_nPocTid0;
    int m_nPreNum;
    int m_nReorderDepth;  // sps_max_num_reorder_pics of the highest sub-layer
};

} }  // namespace Kavro::Quarn

#endif
