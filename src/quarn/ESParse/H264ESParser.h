// H.264 elementary-stream parser: sequence parameter sets (size, rate), slice headers
// (picture type, frame_num, field structure) and picture boundaries.
#ifndef KAVRO_QUARN_ESPARSE_H264ESPARSER_H
#define KAVRO_QUARN_ESPARSE_H264ESPARSER_H

#include "ESParse/ESParser.h"

namespace Kavro { namespace Quarn {

struct h264SPS {
    uint32_t width;
    uint32_t height;
    uint32_t framerate;
    uint32_t interlace;
    int cropBeforeHeight;
    int cropBeforeWidth;
};

struct h264Slice {
    uint32_t frame_type;         // 0 I, 1 P, 2 B, (uint32_t)-1 switching slices
    uint32_t first_mb_in_slice;
    uint32_t slice_type;
    uint32_t frame_num;
    uint32_t picture_structure;  // 1 top field, 2 bottom field, 3 frame
};

class CH264ESParser : public CESParser {
public:
    CH264ESParser();
    ~CH264ESParser() override = default;

    int Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) override;
    int GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    int GetEncodeType() override;
    bool IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    bool IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) override;
    bool IsLegalNal(uint8_t* pNalUintBuffer, uint32_t nNalUintLen) override;
    bool IsSVC() override;
    int ReorderDepth() const override { return m_nReorderDepth; }

    virtual int ParseNal(uint8_t* pNal, uint32_t nalSize, uint8_t nalType, ES_PARSER_INFO& info);
    virtual int ParseSPS(uint8_t* pNal, uint32_t nalSize, h264SPS& param);
    virtual int ParseSlice(uint8_t* pNal, uint32_t nalSize, h264Slice& slice);
    virtual int GetPicStructure(uint8_t* pESBuffer, uint32_t nESBufferLen);
    virtual bool GetPicSize(uint8_t* pESBuffer, uint32_t nESBufferLen, h264SPS& param);

protected:
    // Walks the NAL units of a buffer, calling ParseNal for each.
    int Parse_QN(uint8_t* pESBuffer, uint32_t nESBufferLen, ES_PARSER_INFO& info);

    ES_PARSER_INFO m_nIFrameInfo;
    int m_frame_mbs_only_flag;
    int m_log2_max_frame_num_minus4;
    ES_PARSER_INFO m_prevSPSframeInfo;
    int m_nPreFrameNum;
    bool m_bSVC;
    int m_nReorderDepth;
};

} }  // namespace Kavro::Quarn

#endif
