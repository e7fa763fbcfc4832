/*
 * Extracts picture type, size, frame rate, bit depth and picture boundaries from H.265 buffers
 * with start codes. Parse and GetFrameSubType walk the units through Parse_QN, and ParseNal sends
 * each to its reader by type. The SPS and PPS readers store the values that slice headers depend
 * on. The boundary tests do not read parameter sets themselves, so these have to pass through
 * Parse or GetFrameSubType first. IsNextFrame and IsFullFrame tell pictures apart by the picture
 * order count from ParseSliceHeader, which builds on earlier slices, so buffers must come in
 * decoding order.
 */
#include "ESParse/H265ESParser.h"

#include <cstring>
#include <new>

#include "Tools/BitsStream.h"

namespace Kavro { namespace Quarn {

namespace {

const uint32_t kWorkSize = 256;

// Limits of the standard for counts read from the stream.
const int32_t kMaxLayerSets = 1023;       // vps_num_layer_sets_minus1
const int32_t kMaxLongTermPicsSps = 32;   // num_long_term_ref_pics_sps
const int32_t kMaxShortTermRefSets = 64;  // num_short_term_ref_pic_sets

// Takes the payload behind the two-byte unit header. Emulation bytes have to go first, because the
// bit reader would otherwise count them as data. At most 256 cleaned bytes are kept, and 0 means
// there was nothing to read.
uint32_t WorkCopy(const uint8_t* payload, uint32_t len, uint8_t* work) {
    std::memset(work, 0, kWorkSize);
    if (payload == nullptr || len == 0) return 0;
    return RemoveEmulationBytes(payload, len, work, kWorkSize);
}

// Answers the reorder count of the highest sub-layer, -1 when it cannot be read.
int32_t SkipOrderingInfo(CBitsStream& bs, uint32_t maxSubLayersMinus1) {
    const uint32_t present = bs.GetOneBit();
    int32_t reorder = -1;
    // With the flag clear only the highest sub-layer is listed. For maxSubLayersMinus1 = 2, three
    // triples are read when it is set and one when it is clear; either way the last one belongs to
    // the highest sub-layer.
    for (uint32_t i = present ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        bs.GetUeGolomb();
        reorder = bs.GetUeGolomb();
        bs.GetUeGolomb();
    }
    return bs.IsExhausted() ? -1 : reorder;
}

}  // namespace

CH265ESParser::CH265ESParser() : m_nIFrameInfo{-1, 0, 0, 0, 0}, m_nPocTid0(0), m_nPreNum(-1), m_nReorderDepth(-1) {
    std::memset(&m_nH265SPS, 0, sizeof(m_nH265SPS));
    std::memset(&m_nH265PPS, 0, sizeof(m_nH265PPS));
}

int CH265ESParser::GetEncodeType() { return QN_ENCODE_VIDEO_KV_H265; }

// Accepts base-layer units only. The six-bit layer id is split over both header bytes: the low bit
// of the first and the top five of the second. 42 01 gives layer 0 and passes.
bool CH265ESParser::IsLegalNal(uint8_t* pNalUintBuffer, uint32_t nNalUintLen) {
    if (pNalUintBuffer == nullptr || nNalUintLen < 2) return false;
    if (pNalUintBuffer[0] & 0x80) return false;
    const uint32_t layerId = ((pNalUintBuffer[0] & 1u) << 5) | (pNalUintBuffer[1] >> 3);
    return layerId == 0;
}

// The values left out, 10 to 15 and 22 upwards, are reserved or are not slices.
bool CH265ESParser::IsH265VlcSlice(uint8_t t) { return t <= 9 || (t >= 16 && t <= 21); }

int CH265ESParser::DiscardEmulationByte(uint8_t* pESBuffer, uint32_t nESBufferLen, uint8_t* pSODB, uint32_t nSODBSize) {
    return static_cast<int>(RemoveEmulationBytes(pESBuffer, nESBufferLen, pSODB, nSODBSize));
}

// Rebuilds the full picture order count from its low bits, choosing the high part that puts it
// nearest to pocTid0. With 4 low bits and pocTid0 = 30, the previous parts are 14 and 16; a low
// part of 2 is 12 behind, at least half of 16, so it has wrapped and the count is 32 + 2 = 34.
// With pocTid0 = 33, a low part of 15 gives 16 + 15 = 31.
int CH265ESParser::ComputePOC(H265_SPS* sps, int pocTid0, int poc_lsb, int nal_unit_type) {
    const uint32_t log2Lsb = (sps != nullptr && sps->log2_max_pic_order_cnt_lsb <= 16) ? sps->log2_max_pic_order_cnt_lsb : 0;
    const int64_t maxLsb = int64_t(1) << log2Lsb;
    // The second modulo handles negative counts: -3 with 16 gives a low part of 13 and a high part
    // of -16.
    const int64_t prevLsb = ((int64_t(pocTid0) % maxLsb) + maxLsb) % maxLsb;
    const int64_t prevMsb = int64_t(pocTid0) - prevLsb;
    const int64_t lsb = poc_lsb;
    int64_t msb;
    if (lsb < prevLsb && prevLsb - lsb >= maxLsb / 2) {
        msb = prevMsb + maxLsb;
    } else if (lsb > prevLsb && lsb - prevLsb > maxLsb / 2) {
        msb = prevMsb - maxLsb;
    } else {
        msb = prevMsb;
    }
    // Types 16 to 18 are broken-link pictures, which restart the count, so the high part is 0.
    if (nal_unit_type >= 16 && nal_unit_type <= 18) return poc_lsb;
    return static_cast<int>(lsb + msb);
}

void CH265ESParser::ParseProfileTierLevel(CBitsStream& bs, uint8_t profilePresentFlag, uint8_t maxNumSubLayersMinus1) {
    // Keeps the index inside the two arrays and the padding length below from going negative.
    if (maxNumSubLayersMinus1 > 7) maxNumSubLayersMinus1 = 7;
    // 8 bits of profile space, tier and profile, 32 compatibility flags and 48 constraint bits;
    // the same 88 bits are skipped per sub-layer below.
    if (profilePresentFlag) bs.Skip(8 + 32 + 48);
    bs.Skip(8);  // general_level_idc
    uint8_t profilePresent[8] = {0};
    uint8_t levelPresent[8] = {0};
    // The flags of all sub-layers come before any sub-layer data, hence two loops. Flags and
    // padding always add up to 16 bits when there are sub-layers: with 2 of them, 4 + 12.
    for (uint32_t i = 0; i < maxNumSubLayersMinus1; ++i) {
        profilePresent[i] = static_cast<uint8_t>(bs.GetOneBit());
        levelPresent[i] = static_cast<uint8_t>(bs.GetOneBit());
    }
    // The reserved two-bit fields are present only when there are sub-layers.
    if (maxNumSubLayersMinus1 > 0) bs.Skip(2 * (8 - maxNumSubLayersMinus1));
    for (uint32_t i = 0; i < maxNumSubLayersMinus1; ++i) {
        if (profilePresent[i]) bs.Skip(88);
        if (levelPresent[i]) bs.Skip(8);
    }
}

// Drops the values and serves to land on the field behind the lists. Sizes above 4x4 send 64
// coefficients, those from 16x16 on add a separate DC value, and 32x32 has just the matrices 0 and
// 3.
void CH265ESParser::ParseScalingListData(CBitsStream& bs) {
    for (int sizeId = 0; sizeId < 4; ++sizeId) {
        const int coefNum = sizeId == 0 ? 16 : 64;
        for (int matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
            // A clear flag means the matrix is copied from another one, named by a single number.
            if (bs.GetOneBit() == 0) {
                bs.GetUeGolomb();
            } else {
                if (sizeId > 1) bs.GetSeGolomb();
                for (int i = 0; i < coefNum; ++i) bs.GetSeGolomb();
            }
            if (bs.IsExhausted()) return;
        }
    }
}

int CH265ESParser::ParseVPS(uint8_t* pESBuffer, uint32_t nESBufferLen, ES_PARSER_INFO& info) {
    uint8_t work[kWorkSize];
    const uint32_t len = WorkCopy(pESBuffer, nESBufferLen, work);
    if (len == 0) return -1;
    CBitsStream bs;
    bs.Init(work, len);
    // The parameter set id, two base-layer flags and the layer count.
    bs.Skip(4 + 2 + 6);
    const uint32_t maxSub = bs.GetBits(3);
    bs.Skip(1 + 16);
    ParseProfileTierLevel(bs, 1, static_cast<uint8_t>(maxSub));
    SkipOrderingInfo(bs, maxSub);
    const uint32_t maxLayerId = bs.GetBits(6);
    const int32_t numLayerSets = bs.GetUeGolomb();
    if (numLayerSets < 0 || numLayerSets > kMaxLayerSets) return -1;
    // The count is one less than the number of sets, and set 0 has no flags in the stream, so the
    // loop starts at 1. Each set has one flag for every layer id from 0 to maxLayerId.
    for (int32_t i = 1; i <= numLayerSets; ++i) {
        bs.Skip(maxLayerId + 1);
        // Running out here is no failure; the frame rate is simply left as it was.
        if (bs.IsExhausted()) return 0;
    }
    if (bs.GetOneBit()) {
        const uint32_t units = bs.GetBits(32);
        const uint32_t scale = bs.GetBits(32);
        // Unlike in H.264, the tick is a whole picture, so nothing is halved: 60000 and 1001 give
        // 59. ParseSPS keeps this rate unless its own timing fields give another.
        if (units != 0 && !bs.IsExhausted()) info.frameRate = static_cast<int>(scale / units);
    }
    return 0;
}

// Steps shared by ParseSPS and GetSPSInfo: up to and including the bit depths.
// With strictDepth, unequal luma and chroma depths fail outside format 0.
static int ReadSpsHead(CH265ESParser& parser, CBitsStream& bs, H265_SPS& sps, uint32_t& chromaFormat,
                       uint32_t& maxSubLayers, uint32_t& croppedWidth, uint32_t& croppedHeight, bool strictDepth,
                       bool& depthsEqual) {
    sps.sps_video_parameter_set_id = bs.GetBits(4);
    maxSubLayers = bs.GetBits(3);
    // Seven sub-layers above the first are not allowed by the standard; the three-bit field could
    // still hold that value.
    if (maxSubLayers == 7) return -1;
    bs.Skip(1);
    parser.ParseProfileTierLevel(bs, 1, static_cast<uint8_t>(maxSubLayers));
    const int32_t spsId = bs.GetUeGolomb();
    if (spsId < 0 || spsId > 15) return -1;
    sps.sps_seq_parameter_set_id = static_cast<uint32_t>(spsId);
    const int32_t chroma = bs.GetUeGolomb();
    if (chroma < 0 || chroma > 3) return -1;
    chromaFormat = static_cast<uint32_t>(chroma);
    sps.sps_separate_colour_plane_flag = 0;
    if (chroma == 3) sps.sps_separate_colour_plane_flag = bs.GetOneBit();
    const int32_t w = bs.GetUeGolomb();
    const int32_t h = bs.GetUeGolomb();
    if (w < 0 || h < 0) return -1;
    // The size before cropping is stored, because the number of coding tree blocks, and with it
    // the slice address width, follows from the coded size.
    sps.pic_width_in_luam_samples = static_cast<uint32_t>(w);
    sps.pic_height_in_luma_samples = static_cast<uint32_t>(h);
    uint64_t cw = static_cast<uint32_t>(w);
    uint64_t ch = static_cast<uint32_t>(h);
    if (bs.GetOneBit()) {
        // Separately coded colour planes are cropped like monochrome, in units of one sample.
        // Otherwise the units follow the chroma format: in 4:2:0 a bottom offset of 4 takes 4 * 2
        // = 8 lines, and 1088 becomes 1080.
        const uint32_t arrayType = sps.sps_separate_colour_plane_flag ? 0 : chromaFormat;
        static const uint32_t kSubW[4] = {1, 2, 2, 1};
        static const uint32_t kSubH[4] = {1, 2, 1, 1};
        // A negative reader result becomes at least 2^31 in the cast and then fails the crop test
        // below instead of enlarging the picture.
        const uint64_t left = static_cast<uint32_t>(bs.GetUeGolomb());
        const uint64_t right = static_cast<uint32_t>(bs.GetUeGolomb());
        const uint64_t top = static_cast<uint32_t>(bs.GetUeGolomb());
        const uint64_t bottom = static_cast<uint32_t>(bs.GetUeGolomb());
        const uint64_t cropW = (left + right) * kSubW[arrayType];
        const uint64_t cropH = (top + bottom) * kSubH[arrayType];
        if (cropW >= cw || cropH >= ch) return -1;
        cw -= cropW;
        ch -= cropH;
    }
    croppedWidth = static_cast<uint32_t>(cw);
    croppedHeight = static_cast<uint32_t>(ch);
    const int32_t luma = bs.GetUeGolomb();
    const int32_t chromaDepth = bs.GetUeGolomb();
    if (luma < 0 || chromaDepth < 0) return -1;
    depthsEqual = luma == chromaDepth;
    const bool format0 = chromaFormat == 0 || sps.sps_separate_colour_plane_flag;
    if (strictDepth && !depthsEqual && !format0) return -1;
    sps.bit_depth_luma = static_cast<uint32_t>(luma) + 8;
    return 0;
}

int CH265ESParser::ParseSPS(uint8_t* pESBuffer, uint32_t nESBufferLen, ES_PARSER_INFO& info) {
    uint8_t work[kWorkSize];
    const uint32_t len = WorkCopy(pESBuffer, nESBufferLen, work);
    if (len == 0) return -1;
    CBitsStream bs;
    bs.Init(work, len);
    // Changes go to a copy, so an SPS refused before the copy is stored leaves the values used by
    // slice headers untouched.
    H265_SPS sps = m_nH265SPS;
    uint32_t chroma = 0, maxSub = 0, cw = 0, ch = 0;
    bool depthsEqual = true;
    if (ReadSpsHead(*this, bs, sps, chroma, maxSub, cw, ch, true, depthsEqual) != 0) return -1;
    info.frameWidth = static_cast<int>(cw);
    info.frameHeight = static_cast<int>(ch);
    sps.cropBeforePicwidth_in_luam_samples = sps.pic_width_in_luam_samples;
    sps.cropBeforePicheight_in_luma_samples = sps.pic_height_in_luma_samples;

    const int32_t lsb = bs.GetUeGolomb();
    if (lsb < 0 || lsb + 4 > 16) return -1;
    // Stored as the full width, 4 to 16 bits, unlike the H.264 parser's "minus4" value.
    sps.log2_max_pic_order_cnt_lsb = static_cast<uint32_t>(lsb) + 4;
    m_nReorderDepth = SkipOrderingInfo(bs, maxSub);

    const int32_t minCb = bs.GetUeGolomb();
    const int32_t diffCb = bs.GetUeGolomb();
    const int32_t minTb = bs.GetUeGolomb();
    const int32_t diffTb = bs.GetUeGolomb();
    if (minCb < 0 || diffCb < 0 || minTb < 0 || diffTb < 0) return -1;
    // The upper bounds keep the sums small, and the smallest transform block has to be smaller
    // than the smallest coding block.
    if (minCb > 27 || diffCb > 30 || minTb + 2 >= minCb + 3 || diffTb > 30) return -1;
    const int32_t ctbLog2 = minCb + 3 + diffCb;
    // Coding tree blocks are 16, 32 or 64 samples wide: minCb 0 and diffCb 3 give 0 + 3 + 3 = 6,
    // thus 64.
    if (ctbLog2 < 4 || ctbLog2 > 6) return -1;
    sps.log2_min_luma_coding_block_size_minus3 = static_cast<uint32_t>(minCb);
    sps.log2_diff_max_min_luma_coding_block_size = static_cast<uint32_t>(diffCb);
    sps.frame_field_info_present_flag = 0;
    // The stored state takes what slice headers need as soon as it is known.
    m_nH265SPS = sps;

    bs.GetUeGolomb();
    bs.GetUeGolomb();
    // The second flag exists only if the first is set, which the short-circuit respects: with
    // scaling lists disabled just one bit is read.
    if (bs.GetOneBit() && bs.GetOneBit()) ParseScalingListData(bs);
    bs.Skip(2);  // amp, sample_adaptive_offset
    if (bs.GetOneBit()) {  // pcm_enabled_flag
        bs.Skip(8);
        bs.GetUeGolomb();
        bs.GetUeGolomb();
        bs.Skip(1);
    }

    const int32_t numSets = bs.GetUeGolomb();
    if (numSets < 0 || numSets > kMaxShortTermRefSets) return -1;
    uint32_t numDeltaPocs[kMaxShortTermRefSets + 1] = {0};
    for (int32_t idx = 0; idx < numSets; ++idx) {
        uint32_t predicted = 0;
        if (idx != 0) predicted = bs.GetOneBit();
        // A predicted set is described relative to the one before it, with one entry for each of
        // that set's pictures plus one for the set itself, hence the inclusive loop. That is why
        // the counts are kept in numDeltaPocs.
        if (predicted) {
            bs.Skip(1);
            bs.GetUeGolomb();
            uint32_t count = 0;
            for (uint32_t j = 0; j <= numDeltaPocs[idx - 1]; ++j) {
                const uint32_t used = bs.GetOneBit();
                uint32_t useDelta = 0;
                if (!used) useDelta = bs.GetOneBit();
                // The second flag is sent only for an entry that is not used directly. If the
                // previous set had 2 pictures, three entries follow; used, dropped and used leave
                // a count of 2.
                if (used || useDelta) ++count;
            }
            numDeltaPocs[idx] = count;
        } else {
            const int32_t neg = bs.GetUeGolomb();
            const int32_t pos = bs.GetUeGolomb();
            if (neg < 0 || pos < 0) return -1;
            const uint64_t sum = static_cast<uint64_t>(neg) + static_cast<uint64_t>(pos);
            if (len < 2 * sum) return -1;
            for (uint64_t k = 0; k < sum; ++k) {
                bs.GetUeGolomb();
                bs.Skip(1);
            }
            numDeltaPocs[idx] = static_cast<uint32_t>(sum);
        }
        if (bs.IsExhausted()) return -1;
    }

    if (bs.GetOneBit()) {  // long_term_ref_pics_present_flag
        const int32_t numLt = bs.GetUeGolomb();
        if (numLt < 0 || numLt > kMaxLongTermPicsSps) return -1;
        // An entry is a picture order count low part, as wide as set above, and one flag.
        for (int32_t i = 0; i < numLt; ++i) bs.Skip(sps.log2_max_pic_order_cnt_lsb + 1);
    }
    bs.Skip(2);  // sps_temporal_mvp_enabled_flag, strong_intra_smoothing_enabled_flag

    if (bs.GetOneBit()) {  // vui_parameters_present_flag
        if (bs.GetOneBit()) {
            if (bs.GetBits(8) == 255) bs.Skip(32);
        }
        if (bs.GetOneBit()) bs.Skip(1);
        if (bs.GetOneBit()) {
            bs.Skip(4);
            if (bs.GetOneBit()) bs.Skip(24);
        }
        if (bs.GetOneBit()) {
            bs.GetUeGolomb();
            bs.GetUeGolomb();
        }
        bs.Skip(2);  // neutral_chroma_indication_flag, field_seq_flag
        // Written to the stored state directly, because the local copy has already been saved.
        m_nH265SPS.frame_field_info_present_flag = bs.GetOneBit();
        if (bs.GetOneBit()) {  // default_display_window_flag
            for (int i = 0; i < 4; ++i) bs.GetUeGolomb();
        }
        if (bs.GetOneBit()) {  // vui_timing_info_present_flag
            const uint32_t units = bs.GetBits(32);
            const uint32_t scale = bs.GetBits(32);
            // A quotient of 0, less than one picture per second, is ignored so that a rate taken
            // from the VPS survives.
            if (units != 0 && !bs.IsExhausted() && scale / units != 0) info.frameRate = static_cast<int>(scale / units);
        }
    }
    // 25 is the fallback when neither the VPS nor this SPS gave a rate.
    if (info.frameRate == 0) info.frameRate = 25;
    return 0;
}

// A single PPS is remembered and its id is not compared with that of a slice, so the last one
// parsed governs the slice headers after it.
int CH265ESParser::ParsePPS(uint8_t* pESBuffer, uint32_t nESBufferLen, ES_PARSER_INFO&) {
    uint8_t work[kWorkSize];
    const uint32_t len = WorkCopy(pESBuffer, nESBufferLen, work);
    if (len == 0) return -1;
    CBitsStream bs;
    bs.Init(work, len);
    m_nH265PPS.pps_pic_parameter_set_id = static_cast<uint32_t>(bs.GetUeGolomb());
    m_nH265PPS.pps_seq_parameter_set_id = static_cast<uint32_t>(bs.GetUeGolomb());
    m_nH265PPS.dependent_slice_segments_enabled_flag = bs.GetOneBit();
    m_nH265PPS.output_flag_present_flag = bs.GetOneBit();
    m_nH265PPS.num_extra_slice_header_bits = bs.GetBits(3);
    return 0;
}

// The address needs enough bits to number each coding tree block. A 1920x1088 picture with
// 64-sample blocks has 30 * 17 = 510 of them, and 2^9 = 512 is the first power that covers this,
// so 9 bits.
int CH265ESParser::SliceAddressBits() const {
    // Before any SPS the sizes are 0 and the address takes no bits.
    const uint32_t ctbLog2 =
        m_nH265SPS.log2_min_luma_coding_block_size_minus3 + 3 + m_nH265SPS.log2_diff_max_min_luma_coding_block_size;
    if (ctbLog2 > 6) return -1;
    const uint64_t ctb = uint64_t(1) << ctbLog2;
    const uint64_t wCtbs = (uint64_t(m_nH265SPS.pic_width_in_luam_samples) + ctb - 1) / ctb;
    const uint64_t hCtbs = (uint64_t(m_nH265SPS.pic_height_in_luma_samples) + ctb - 1) / ctb;
    const uint64_t ctbs = wCtbs * hCtbs;
    int bits = 0;
    while (bits < 64 && (uint64_t(1) << bits) < ctbs) ++bits;
    return bits > 32 ? -1 : bits;
}

int CH265ESParser::ParseSlice(uint8_t* pESBuffer, uint32_t nESBufferLen, uint8_t nalUnitType, ES_PARSER_INFO& info) {
    uint8_t work[kWorkSize];
    const uint32_t len = WorkCopy(pESBuffer, nESBufferLen, work);
    if (len == 0) return -1;
    CBitsStream bs;
    bs.Init(work, len);
    const uint32_t first = bs.GetOneBit();
    // Types 16 to 23 carry one extra flag about the output of prior pictures.
    if (nalUnitType >= 16 && nalUnitType <= 23) bs.Skip(1);
    bs.GetUeGolomb();
    if (!first) {
        uint32_t dependent = 0;
        if (m_nH265PPS.dependent_slice_segments_enabled_flag) dependent = bs.GetOneBit();
        const int bits = SliceAddressBits();
        if (bits < 0) return -1;
        bs.Skip(static_cast<uint32_t>(bits));
        // A dependent segment inherits its header and has no slice type, so the picture type found
        // so far stands.
        if (dependent) return 0;
    }
    bs.Skip(m_nH265PPS.num_extra_slice_header_bits);
    const int32_t sliceType = bs.GetUeGolomb();
    if (sliceType == 0) {
        info.frameSubType = 2;
    } else if (sliceType == 1) {
        if (info.frameSubType != 2) info.frameSubType = 1;
    } else if (sliceType == 2) {
        if (info.frameSubType != 1 && info.frameSubType != 2) info.frameSubType = 0;
    }
    return 0;
}

int CH265ESParser::ParseSEI(uint8_t* pESBuffer, uint32_t nESBufferLen, uint8_t nalUnitType, ES_PARSER_INFO& info) {
    if (pESBuffer == nullptr || nESBufferLen == 0) return -1;
    // The copy is as long as the input, not 256 bytes, because the wanted message may follow long
    // ones. Once it is allocated, the paths below all leave through the delete at the end.
    uint8_t* work = new (std::nothrow) uint8_t[nESBufferLen];
    if (work == nullptr) return -1;
    const uint32_t len = RemoveEmulationBytes(pESBuffer, nESBufferLen, work, nESBufferLen);
    uint64_t pos = 0;
    while (pos < len) {
        uint64_t type = 0;
        // Type and size are each a run of FF bytes, worth 255 apiece, plus a final byte: FF 05
        // means 260.
        while (pos < len && work[pos] == 0xFF) { type += 255; ++pos; }
        if (pos >= len) break;
        type += work[pos++];
        uint64_t size = 0;
        while (pos < len && work[pos] == 0xFF) { size += 255; ++pos; }
        if (pos >= len) break;
        size += work[pos++];
        if (type == 1 && nalUnitType == 39) {
            // Picture timing opens with the four-bit pic_struct only if the SPS announced it;
            // without that flag these bits mean something else. Values 9 to 12 are single fields
            // paired with a neighbour: odd ones are top fields, even ones bottom fields.
            if (m_nH265SPS.frame_field_info_present_flag && pos < len) {
                switch (work[pos] >> 4) {
                    case 1: case 9: case 11: info.picStruct = 1; break;
                    case 2: case 10: case 12: info.picStruct = 2; break;
                    case 0: case 3: case 4: case 5: case 6: case 7: case 8: info.picStruct = 3; break;
                    default: break;
                }
            }
            break;
        }
        // The position is 64 bits wide, so a large size ends the loop rather than wrapping.
        pos += size;
    }
    delete[] work;
    return 0;
}

int CH265ESParser::ParseNal(uint8_t* pESBuffer, uint32_t nESBufferLen, ES_PARSER_INFO& info) {
    if (pESBuffer == nullptr || nESBufferLen < 2) return -1;
    if (pESBuffer[0] & 0x80) return -1;
    // The type is the six bits behind the forbidden bit: 0x42 gives 33, an SPS.
    const uint8_t type = (pESBuffer[0] >> 1) & 0x3F;
    uint8_t* payload = pESBuffer + 2;
    const uint32_t payloadLen = nESBufferLen - 2;
    if (IsH265VlcSlice(type)) return ParseSlice(payload, payloadLen, type, info);
    switch (type) {
        case 32: return ParseVPS(payload, payloadLen, info);
        case 33: return ParseSPS(payload, payloadLen, info);
        case 34: return ParsePPS(payload, payloadLen, info);
        // Units of other types are passed over as a success, so they do not stop Parse_QN.
        default: return 0;
    }
}

int CH265ESParser::Parse_QN(uint8_t* pESBuffer, uint32_t nESBufferLen, ES_PARSER_INFO& info) {
    if (pESBuffer == nullptr || nESBufferLen == 0) return -1;
    int64_t header = -1;
    for (uint32_t i = NextCode(pESBuffer, nESBufferLen, 0); i + 3 < nESBufferLen;
         i = NextCode(pESBuffer, nESBufferLen, i + 1)) {
        if (!IsLegalNal(pESBuffer + i + 3, nESBufferLen - i - 3)) continue;
        // A unit that cannot be read ends the walk, but what earlier units put into info stays,
        // and Parse still hands it on.
        if (header >= 0 && ParseNal(pESBuffer + header, static_cast<uint32_t>(i - header), info) == -1) return -1;
        // Here the remembered position is the unit header, not the start code, as ParseNal
        // expects.
        header = i + 3;
        i += 2;
    }
    if (header >= 0 && ParseNal(pESBuffer + header, static_cast<uint32_t>(nESBufferLen - header), info) == -1) {
        return -1;
    }
    return 0;
}

int CH265ESParser::Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) {
    ES_PARSER_INFO info{-1, 0, 0, 0, 0};
    const int ret = Parse_QN(pESBuffer, nESBufferLen, info);
    if (info.frameSubType == 0) {
        frameInfo.frameSubType = 0;
        if (info.frameWidth != 0 && info.frameHeight != 0) {
            SetPictureInfo(frameInfo, info);
            m_nIFrameInfo = info;
        } else {
            SetPictureInfo(frameInfo, m_nIFrameInfo);
        }
        frameInfo.pictrueStructure = info.picStruct;
    } else {
        frameInfo.frameSubType = info.frameSubType;
        SetPictureInfo(frameInfo, m_nIFrameInfo);
        frameInfo.pictrueStructure = m_nIFrameInfo.picStruct;
    }
    // The depth comes from the last stored SPS and is 0 until there is one.
    frameInfo.nVideoBitDepth = static_cast<int32_t>(m_nH265SPS.bit_depth_luma);
    return ret;
}

// Runs the full walk, so parameter sets in the buffer also replace the stored ones.
int CH265ESParser::GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) {
    ES_PARSER_INFO info{-1, 0, 0, 0, 0};
    Parse_QN(pESBuffer, nESBufferLen, info);
    return info.frameSubType;
}

// Expects the unit header first, without start code. Unlike ParseSlice it reads on to the picture
// order count, which it puts into frame_num, and it can move m_nPocTid0, so parsing a slice
// affects how later ones are counted.
bool CH265ESParser::ParseSliceHeader(uint8_t* pESBuffer, uint32_t nESBufferLen, h265Slice& slice) {
    std::memset(&slice, 0, sizeof(slice));
    if (pESBuffer == nullptr || nESBufferLen <= 2) return false;
    if (pESBuffer[0] & 0x80) return false;
    const uint8_t type = (pESBuffer[0] >> 1) & 0x3F;
    if ((type >= 10 && type <= 15) || type > 21) return false;
    const uint32_t tidPlus1 = pESBuffer[1] & 7;
    // The temporal id is stored plus one, so 0 is not a valid value.
    if (tidPlus1 == 0) return false;
    uint8_t work[kWorkSize];
    const uint32_t len = WorkCopy(pESBuffer + 2, nESBufferLen - 2, work);
    if (len <= 8) return false;
    CBitsStream bs;
    bs.Init(work, len);
    slice.first_slice_segment_in_pic_flag = bs.GetOneBit();
    if (type >= 16 && type <= 23) bs.Skip(1);
    bs.GetUeGolomb();
    if (!slice.first_slice_segment_in_pic_flag) {
        uint32_t dependent = 0;
        if (m_nH265PPS.dependent_slice_segments_enabled_flag) dependent = bs.GetOneBit();
        const int bits = SliceAddressBits();
        if (bits < 0) return false;
        bs.Skip(static_cast<uint32_t>(bits));
        if (dependent) {
            // Continues the picture of the segment before it.
            slice.frame_num = static_cast<uint32_t>(m_nPreNum);
            return true;
        }
    }
    bs.Skip(m_nH265PPS.num_extra_slice_header_bits);
    const uint32_t sliceType = static_cast<uint32_t>(bs.GetUeGolomb());
    if (sliceType > 2) return false;
    slice.slice_type = sliceType;
    slice.frame_type = sliceType == 0 ? 2 : (sliceType == 1 ? 1 : 0);
    if (m_nH265PPS.output_flag_present_flag) bs.Skip(1);
    if (m_nH265SPS.sps_separate_colour_plane_flag) bs.Skip(2);
    int poc = 0;
    // Types 19 and 20 are IDR pictures, which send no low bits; their count is 0.
    if (type != 19 && type != 20) {
        const uint32_t lsbBits = m_nH265SPS.log2_max_pic_order_cnt_lsb <= 16 ? m_nH265SPS.log2_max_pic_order_cnt_lsb : 0;
        const int lsb = static_cast<int>(bs.GetBits(lsbBits));
        poc = ComputePOC(&m_nH265SPS, m_nPocTid0, lsb, type);
    }
    slice.frame_num = static_cast<uint32_t>(poc);
    // Only pictures of the lowest temporal layer that others may refer to serve as anchor for the
    // next count. Types 0, 2 and 4 are non-reference pictures and 6 to 9 are leading pictures;
    // anchoring on them could pick the wrong high part later.
    if (type != 0 && tidPlus1 == 1 && type != 2 && type != 4 && !(type >= 6 && type <= 9)) m_nPocTid0 = poc;
    return true;
}

bool CH265ESParser::IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) {
    if (pESBuffer == nullptr) return false;
    uint8_t* buf = const_cast<uint8_t*>(pESBuffer);
    for (uint32_t i = NextCode(buf, nESBufferLen, 0); i + 3 < nESBufferLen; i = NextCode(buf, nESBufferLen, i + 1)) {
        if (!IsLegalNal(buf + i + 3, nESBufferLen - i - 3)) continue;
        const uint8_t type = (buf[i + 3] >> 1) & 0x3F;
        // Parameter sets come ahead of a picture, so they answer at once, leaving the stored count
        // alone.
        if (type >= 32 && type <= 34) return true;
        // Two header bytes and one payload byte are needed for the flag tested below.
        if (!IsH265VlcSlice(type) || nESBufferLen - (i + 3) < 3) continue;
        h265Slice slice;
        if (!ParseSliceHeader(buf + i + 3, nESBufferLen - i - 3, slice)) continue;
        const int poc = static_cast<int>(slice.frame_num);
        // The top bit of the first payload byte marks the first segment of a picture. The changed
        // count also catches a picture whose first segment is missing. Dependent segments report
        // m_nPreNum itself and so do not count as new by their number.
        if ((buf[i + 5] & 0x80) || poc != m_nPreNum) {
            m_nPreNum = poc;
            return true;
        }
    }
    return false;
}

// Uses the same slice test and the same stored count as IsNextFrame, but passes over parameter
// sets, since they alone hold no picture.
bool CH265ESParser::IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) {
    if (pESBuffer == nullptr) return false;
    for (uint32_t i = NextCode(pESBuffer, nESBufferLen, 0); i + 3 < nESBufferLen;
         i = NextCode(pESBuffer, nESBufferLen, i + 1)) {
        if (!IsLegalNal(pESBuffer + i + 3, nESBufferLen - i - 3)) continue;
        const uint8_t type = (pESBuffer[i + 3] >> 1) & 0x3F;
        if (!IsH265VlcSlice(type) || nESBufferLen - (i + 3) < 3) continue;
        h265Slice slice;
        if (!ParseSliceHeader(pESBuffer + i + 3, nESBufferLen - i - 3, slice)) continue;
        const int poc = static_cast<int>(slice.frame_num);
        if ((pESBuffer[i + 5] & 0x80) || poc != m_nPreNum) {
            m_nPreNum = poc;
            return true;
        }
    }
    return false;
}

// Reads the first base-layer SPS into a local structure and leaves the parser's stored SPS alone,
// so asking for the size does not disturb slice parsing.
bool CH265ESParser::GetSPSInfo(uint8_t* pESBuffer, uint32_t nESBufferLen, H265_SPS& param) {
    std::memset(&param, 0, sizeof(param));
    if (pESBuffer == nullptr || nESBufferLen < 6) return false;
    for (uint32_t i = NextCode(pESBuffer, nESBufferLen, 0); i + 6 <= nESBufferLen;
         i = NextCode(pESBuffer, nESBufferLen, i + 1)) {
        if (!IsLegalNal(pESBuffer + i + 3, nESBufferLen - i - 3)) continue;
        if (((pESBuffer[i + 3] >> 1) & 0x3F) != 33 || i + 5 >= nESBufferLen) continue;
        uint8_t work[kWorkSize];
        const uint32_t len = WorkCopy(pESBuffer + i + 5, nESBufferLen - i - 5, work);
        if (len == 0) return false;
        CBitsStream bs;
        bs.Init(work, len);
        uint32_t chroma = 0, maxSub = 0, cw = 0, ch = 0;
        bool depthsEqual = true;
        H265_SPS sps;
        std::memset(&sps, 0, sizeof(sps));
        if (ReadSpsHead(*this, bs, sps, chroma, maxSub, cw, ch, false, depthsEqual) != 0) return false;
        param = sps;
        param.cropBeforePicwidth_in_luam_samples = sps.pic_width_in_luam_samples;
        param.cropBeforePicheight_in_luma_samples = sps.pic_height_in_luma_samples;
        // In the answer these fields hold the cropped size and the cropBefore fields the coded
        // one; in the stored SPS the same fields keep the coded size.
        param.pic_width_in_luam_samples = cw;
        param.pic_height_in_luma_samples = ch;
        // Unequal luma and chroma depths are accepted here, unlike in ParseSPS, and reported as 0.
        param.bit_depth_luma = depthsEqual ? sps.bit_depth_luma : 0;
        return true;
    }
    return false;
}

} }  // namespace Kavro::Quarn
