/*
 * Extracts picture type, size, frame rate and picture boundaries from H.264 buffers with start
 * codes. Parse lets Parse_QN cut the buffer into units, and ParseNal sends parameter sets to
 * ParseSPS and slices to ReadSlice. A parameter set leaves behind the frame_num width and the
 * frames-only flag, without which later slice headers are read at the wrong bit positions, so it
 * has to be seen before its slices. IsFullFrame and IsNextFrame share the last frame_num, so a
 * call to either can change what the next call answers.
 */
#include "ESParse/H264ESParser.h"

#include <cstring>

#include "Tools/BitsStream.h"

namespace Kavro { namespace Quarn {

namespace {

// Both the raw copy and the cleaned work area have this size, so fields are read from at most the
// first 256 bytes of a unit.
const uint32_t kWorkSize = 256;

// Bytes of a slice unit enough for the header fields read (at most 27 after the NAL
// header, emulation bytes removed), with room to spare.
const uint32_t kSliceWindow = 64;

// Copies at most the first `window` (at most 256) bytes of a unit, drops its start code
// and header byte and removes the emulation-prevention bytes. Answers the prepared length;
// the work area is zero behind it.
uint32_t PrepareUnit(const uint8_t* pNal, uint32_t nalSize, uint8_t* work, uint32_t window = kWorkSize) {
    uint8_t raw[kWorkSize];
    const uint32_t n = nalSize < window ? nalSize : window;
    // With the 64-byte window 96 bytes are cleared. At least the header byte is dropped, so at
    // most 63 bytes are written and 33 or more zero bytes stay behind them.
    std::memset(work, 0, window + 32 < kWorkSize ? window + 32 : kWorkSize);
    std::memcpy(raw, pNal, n);
    uint32_t body = 1;  // without a start code the first byte is the header
    const uint32_t code = NextCode(raw, n, 0);
    // NextCode gives the position of 00 00 01, and 4 covers those three bytes and the header. For
    // 00 00 00 01 67 the code is at 1 and the body starts at 5.
    if (code < n) body = code + 4;
    if (body >= n) return 0;
    return RemoveEmulationBytes(raw + body, n - body, work, kWorkSize);
}

// The window PrepareUnit needs for a slice header: the short one where the unit begins
// with its start code (so that the same code is found in either), else all 256 bytes.
uint32_t SliceWindow(const uint8_t* pNal, uint32_t nalSize) {
    if (nalSize >= 4 && pNal[0] == 0 && pNal[1] == 0 && (pNal[2] == 1 || (pNal[2] == 0 && pNal[3] == 1)))
        return kSliceWindow;
    return kWorkSize;
}

// Walks one scaling list to keep the bit position right; the values are dropped. Once nextScale
// becomes 0, the remaining entries take no bits: with lastScale 8, a delta of -8 gives (8 - 8 +
// 256) % 256 = 0.
bool ReadScalingList(CBitsStream& bs, int size) {
    int lastScale = 8;
    int nextScale = 8;
    for (int j = 0; j < size; ++j) {
        if (nextScale != 0) {
            int32_t delta = bs.GetSeGolomb();
            nextScale = (lastScale + delta + 256) % 256;
            // The remainder of a negative number is negative in C++: a delta of -300 from 8 gives
            // -36, which becomes 220.
            if (nextScale < 0) nextScale += 256;
        }
        lastScale = nextScale == 0 ? lastScale : nextScale;
        if (bs.IsExhausted()) return false;
    }
    return true;
}

// The count in the stream is one less than the number of entries, hence the inclusive loop: a
// count of 0 still has one entry, and 31 gives the limit of 32.
bool SkipHrd(CBitsStream& bs) {
    const int32_t count = bs.GetUeGolomb();
    if (count < 0 || count > 31) return false;
    bs.Skip(8);  // bit_rate_scale, cpb_size_scale
    for (int32_t i = 0; i <= count; ++i) {
        bs.GetUeGolomb();
        bs.GetUeGolomb();
        bs.Skip(1);
    }
    bs.Skip(20);  // the four delay and offset lengths
    return !bs.IsExhausted();
}

// The VUI from its HRD parameters on: max_num_reorder_frames where the bitstream
// restriction is given, -1 otherwise.
int32_t ReadVuiReorder(CBitsStream& bs) {
    const uint32_t nalHrd = bs.GetOneBit();
    if (nalHrd && !SkipHrd(bs)) return -1;
    const uint32_t vclHrd = bs.GetOneBit();
    if (vclHrd && !SkipHrd(bs)) return -1;
    // This flag is in the stream when at least one of the two HRD blocks is; skipping it otherwise
    // would shift the fields that follow.
    if (nalHrd || vclHrd) bs.Skip(1);  // low_delay_hrd_flag
    bs.Skip(1);                         // pic_struct_present_flag
    if (!bs.GetOneBit()) return -1;     // bitstream_restriction_flag
    bs.Skip(1);
    // Four fields stand before the reorder count: the byte and bit limits and the two motion
    // vector ranges.
    for (int i = 0; i < 4; ++i) bs.GetUeGolomb();
    const int32_t reorder = bs.GetUeGolomb();
    return bs.IsExhausted() ? -1 : reorder;
}

// Baseline pictures and intra-only profiles are output in decoding order.
bool ImpliesNoReorder(uint8_t profile, uint8_t constraints) {
    if (profile == 66) return true;
    const bool intraProfile = profile == 44 || profile == 110 || profile == 122 || profile == 244;
    // 0x10 is constraint_set3_flag, the fourth bit from the top of the byte behind profile_idc. In
    // these profiles it marks the intra-only variant.
    return intraProfile && (constraints & 0x10) != 0;
}

}  // namespace

// Reads the SPS fields up to the frame cropping (inclusive). width and height receive
// the cropped size, codedWidth and codedHeight the size before cropping.
struct SpsCore {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t codedWidth = 0;
    uint32_t codedHeight = 0;
    // 1 when the sequence may contain field pictures or field macroblocks, 0 when it has frame
    // macroblocks only.
    uint32_t interlace = 0;
};

// Reads in strict bitstream order, since most fields have variable length and a later one can be
// found only by decoding those before it. log2MaxFrameNumMinus4 and frameMbsOnly are written as
// soon as they are read, ahead of the cropping test, so they can change even when the answer is
// -1.
static int ReadSpsCore(CBitsStream& bs, SpsCore& core, int& log2MaxFrameNumMinus4, int& frameMbsOnly) {
    const uint32_t profile = bs.GetBits(8);
    bs.Skip(4 + 4);  // constraint flags, reserved bits
    bs.Skip(8);      // level_idc
    const int32_t spsId = bs.GetUeGolomb();
    if (spsId < 0 || spsId > 31) return -1;
    // Only these profiles carry the chroma format, bit depth and scaling fields; for others the
    // next field is already the frame_num width.
    switch (profile) {
        case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128: case 138: case 144:
        case 244: {
            const int32_t chroma = bs.GetUeGolomb();
            if (chroma < 0 || chroma > 3) return -1;
            if (chroma == 3) bs.Skip(1);  // separate_colour_plane_flag
            const int32_t depthLuma = bs.GetUeGolomb();
            const int32_t depthChroma = bs.GetUeGolomb();
            if (depthLuma != depthChroma || depthLuma < 0 || depthLuma > 6) return -1;
            bs.Skip(1);  // qpprime_y_zero_transform_bypass_flag
            if (bs.GetOneBit()) {
                for (int i = 0; i < 8; ++i) {
                    if (bs.GetOneBit() && !ReadScalingList(bs, i < 6 ? 16 : 64)) return -1;
                }
            }
            break;
        }
        default:
            break;
    }
    const int32_t log2Fn = bs.GetUeGolomb();
    // frame_num is at most 16 bits wide; a larger value is no valid SPS.
    if (log2Fn < 0 || log2Fn > 12) return -1;
    log2MaxFrameNumMinus4 = log2Fn;
    const int32_t pocType = bs.GetUeGolomb();
    // Nothing of the picture order fields is kept. They are decoded because the size fields lie
    // behind them, and an unknown type ends the read since its length is not known.
    if (pocType == 0) {
        const int32_t lsb = bs.GetUeGolomb();
        if (lsb < 0 || lsb > 12) return -1;
    } else if (pocType == 1) {
        bs.Skip(1);
        bs.GetSeGolomb();
        bs.GetSeGolomb();
        const int32_t cycle = bs.GetUeGolomb();
        if (cycle < 0 || cycle > 15) return -1;
        for (int32_t i = 0; i < cycle; ++i) bs.GetSeGolomb();
    } else if (pocType != 2) {
        return -1;
    }
    bs.GetUeGolomb();  // max_num_ref_frames
    bs.Skip(1);        // gaps_in_frame_num_value_allowed_flag
    const int32_t wMbs = bs.GetUeGolomb();
    const int32_t hMaps = bs.GetUeGolomb();
    if (wMbs < 0 || hMaps < 0) return -1;
    const uint32_t mbsOnly = bs.GetOneBit();
    frameMbsOnly = static_cast<int>(mbsOnly);
    uint32_t width = (static_cast<uint32_t>(wMbs) + 1) * 16;
    // Without the frames-only flag the height counts field units, so it is doubled: a value of 33
    // gives 34 * 16 * 2 = 1088, as does 67 with the flag set.
    uint32_t height = (static_cast<uint32_t>(hMaps) + 1) * 16 * (2 - mbsOnly);
    if (!mbsOnly) {
        core.interlace = 1;
        bs.Skip(1);  // mb_adaptive_frame_field_flag
    }
    bs.Skip(1);  // direct_8x8_inference_flag
    core.codedWidth = width;
    core.codedHeight = height;
    if (bs.GetOneBit()) {
        const uint32_t left = static_cast<uint32_t>(bs.GetUeGolomb());
        const uint32_t right = static_cast<uint32_t>(bs.GetUeGolomb());
        const uint32_t top = static_cast<uint32_t>(bs.GetUeGolomb());
        const uint32_t bottom = static_cast<uint32_t>(bs.GetUeGolomb());
        // A negative reader result turns into at least 2^31 when cast. The 64-bit sum keeps it
        // from wrapping to a small crop, so the test below refuses it. In 4:2:0 frame video, a
        // bottom offset of 4 crops 2 * 4 = 8 lines, and 1088 becomes 1080.
        const uint64_t cropW = 2ull * (static_cast<uint64_t>(left) + right);
        const uint64_t cropH = (4ull - 2ull * mbsOnly) * (static_cast<uint64_t>(top) + bottom);
        // A crop that leaves no picture is refused, which also keeps the unsigned subtractions
        // from wrapping.
        if (cropW >= width || cropH >= height) return -1;
        width -= static_cast<uint32_t>(cropW);
        height -= static_cast<uint32_t>(cropH);
    }
    core.width = width;
    core.height = height;
    return 0;
}

// The defaults allow slices to be read before any SPS: frames only, with a frame_num of 0 + 4
// bits. The previous frame_num of -1 equals no value read from a slice, so the first slice counts
// as a new picture.
CH264ESParser::CH264ESParser()
    : m_nIFrameInfo{-1, 0, 0, 0, 0},
      m_frame_mbs_only_flag(1),
      m_log2_max_frame_num_minus4(0),
      m_prevSPSframeInfo{0, 0, 0, 0, 0},
      m_nPreFrameNum(-1),
      m_bSVC(false),
      m_nReorderDepth(-1) {}

int CH264ESParser::GetEncodeType() { return QN_ENCODE_VIDEO_KV_H264; }

bool CH264ESParser::IsSVC() { return m_bSVC; }

// Expects the header byte first, without start code. Besides the forbidden top bit it checks that
// nal_ref_idc suits the type, which weeds out chance start codes: 0x67 is type 7 with ref_idc 3
// and passes, while 0x07 has ref_idc 0 and fails.
bool CH264ESParser::IsLegalNal(uint8_t* pNalUintBuffer, uint32_t nNalUintLen) {
    if (pNalUintBuffer == nullptr || nNalUintLen == 0) return false;
    const uint8_t h = pNalUintBuffer[0];
    if (h & 0x80) return false;
    const uint8_t refIdc = (h >> 5) & 3;
    switch (h & 0x1F) {
        case 5: case 7: case 8: case 13:
            return refIdc != 0;
        case 6: case 9: case 10: case 11: case 12:
            return refIdc == 0;
        default:
            return true;
    }
}

int CH264ESParser::ParseSPS(uint8_t* pNal, uint32_t nalSize, h264SPS& param) {
    // On failure the caller sees a size of 0, which Parse takes as "no size in this buffer".
    std::memset(&param, 0, sizeof(param));
    if (pNal == nullptr || nalSize == 0) return -1;
    uint8_t work[kWorkSize];
    const uint32_t len = PrepareUnit(pNal, nalSize, work);
    if (len == 0) return -1;
    CBitsStream bs;
    bs.Init(work, len);
    SpsCore core;
    if (ReadSpsCore(bs, core, m_log2_max_frame_num_minus4, m_frame_mbs_only_flag) != 0) return -1;
    uint32_t framerate = 0;
    int32_t reorder = -1;
    if (bs.GetOneBit()) {  // vui_parameters_present_flag
        if (bs.GetOneBit()) {  // aspect_ratio_info_present_flag
            // 255 means that the aspect ratio is given explicitly, as two 16-bit numbers.
            if (bs.GetBits(8) == 255) bs.Skip(32);
        }
        if (bs.GetOneBit()) bs.Skip(1);  // overscan
        if (bs.GetOneBit()) {            // video_signal_type_present_flag
            bs.Skip(4);
            if (bs.GetOneBit()) bs.Skip(24);
        }
        if (bs.GetOneBit()) {  // chroma_loc_info_present_flag
            bs.GetUeGolomb();
            bs.GetUeGolomb();
        }
        if (bs.GetOneBit()) {  // timing_info_present_flag
            const uint32_t units = bs.GetBits(32);
            const uint32_t scale = bs.GetBits(32);
            bs.Skip(1);
            if (units != 0 && !bs.IsExhausted()) {
                // The tick counts fields, so a frame lasts two of them: scale 50 and units 1 give
                // 25, while 60000 and 1001 give 29, as the fraction is cut off. 2ull keeps the
                // product from wrapping in 32 bits.
                framerate = static_cast<uint32_t>(scale / (2ull * units));
            }
        }
        reorder = ReadVuiReorder(bs);
    }
    // The start code and header are gone, so work[0] is the profile and work[1] the constraint
    // flags. An explicit count from the stream takes precedence over the profile.
    if (reorder < 0 && ImpliesNoReorder(work[0], work[1])) reorder = 0;
    // The reorder depth and the remembered size change only from here on, once the SPS has been
    // accepted.
    m_nReorderDepth = reorder;
    param.width = core.width;
    param.height = core.height;
    param.framerate = framerate;
    param.interlace = core.interlace;
    m_prevSPSframeInfo.frameWidth = static_cast<int>(core.width);
    m_prevSPSframeInfo.frameHeight = static_cast<int>(core.height);
    m_prevSPSframeInfo.frameRate = static_cast<int>(framerate);
    return 0;
}

// Answers 0, -1 when the unit cannot be read at all (nothing filled), -2 when the
// parameter set id is out of range or the unit ends inside the header (frame type and
// slice type filled). A skipped picture of a still scene is a slice of a few bytes: its
// type is read from them rather than left to the caller's default, an I frame.
static int ReadSlice(uint8_t* pNal, uint32_t nalSize, int log2FrameNum, int frameMbsOnly, h264Slice& slice) {
    std::memset(&slice, 0, sizeof(slice));
    if (pNal == nullptr || nalSize == 0) return -1;
    uint8_t work[kWorkSize];
    const uint32_t len = PrepareUnit(pNal, nalSize, work, SliceWindow(pNal, nalSize));
    if (len == 0) return -1;
    CBitsStream bs;
    bs.Init(work, len);
    slice.first_mb_in_slice = static_cast<uint32_t>(bs.GetUeGolomb());
    slice.slice_type = static_cast<uint32_t>(bs.GetUeGolomb());
    // Without both leading fields there is no picture type to report, so half-read values are
    // wiped.
    if (bs.IsExhausted()) {
        std::memset(&slice, 0, sizeof(slice));
        return -1;
    }
    // Types 5 to 7 mean the same as 0 to 2, with the promise that all slices of the picture share
    // the type. The numbering changes on the way: P is 0 in the stream but 1 in frame_type.
    switch (slice.slice_type) {
        case 2: case 7: slice.frame_type = 0; break;
        case 1: case 6: slice.frame_type = 2; break;
        case 0: case 5: slice.frame_type = 1; break;
        default: slice.frame_type = static_cast<uint32_t>(-1); break;
    }
    const uint32_t ppsId = static_cast<uint32_t>(bs.GetUeGolomb());
    if (ppsId > 255) return -2;
    // The width comes from the last SPS: a stored 0 means 4 bits, 12 means 16.
    slice.frame_num = bs.GetBits(static_cast<uint32_t>(log2FrameNum) + 4);
    slice.picture_structure = 3;
    // The field flag is present only if the SPS allows fields, and the bottom-field flag only if
    // the field flag is set.
    if (frameMbsOnly == 0 && bs.GetOneBit()) slice.picture_structure = bs.GetOneBit() ? 2 : 1;
    return bs.IsExhausted() ? -2 : 0;
}

// Folds -2 into -1. ParseNal calls ReadSlice directly because it still wants the picture type of a
// header that was cut short.
int CH264ESParser::ParseSlice(uint8_t* pNal, uint32_t nalSize, h264Slice& slice) {
    return ReadSlice(pNal, nalSize, m_log2_max_frame_num_minus4, m_frame_mbs_only_flag, slice) == 0 ? 0 : -1;
}

int CH264ESParser::ParseNal(uint8_t* pNal, uint32_t nalSize, uint8_t nalType, ES_PARSER_INFO& info) {
    if (pNal == nullptr) return -1;
    if (nalType == 7) {
        h264SPS sps;
        // The result is not needed here: a failed read leaves sps zeroed, and Parse then falls
        // back on the remembered size.
        ParseSPS(pNal, nalSize, sps);
        info.frameWidth = static_cast<int>(sps.width);
        info.frameHeight = static_cast<int>(sps.height);
        info.frameRate = static_cast<int>(sps.framerate);
        m_bSVC = false;
    } else if (nalType == 1 || nalType == 5) {
        h264Slice slice;
        // A unit too short to hold a slice header tells nothing about the picture type.
        if (ReadSlice(pNal, nalSize, m_log2_max_frame_num_minus4, m_frame_mbs_only_flag, slice) != -1) {
            info.frameSubType = static_cast<int>(slice.frame_type);
        }
        m_bSVC = false;
    } else if (nalType == 15 || nalType == 20) {
        // Types 15 and 20 belong to the scalable extension. An SPS or plain slice clears the mark
        // again, so the last such unit in the buffer decides.
        m_bSVC = true;
    }
    return 0;
}

int CH264ESParser::Parse_QN(uint8_t* pESBuffer, uint32_t nESBufferLen, ES_PARSER_INFO& info) {
    // Each unit runs from its start code to the next start code with a legal header.
    int64_t unitStart = -1;
    uint8_t unitType = 0;
    for (uint32_t i = NextCode(pESBuffer, nESBufferLen, 0); i + 3 < nESBufferLen;
         i = NextCode(pESBuffer, nESBufferLen, i + 1)) {
        if (!IsLegalNal(pESBuffer + i + 3, nESBufferLen - i - 3)) continue;
        if (unitStart >= 0) {
            ParseNal(pESBuffer + unitStart, static_cast<uint32_t>(i - unitStart), unitType, info);
        }
        // The start code stays part of the unit, which lets ReadSlice take the short window.
        unitStart = i;
        unitType = pESBuffer[i + 3] & 0x1F;
        // With the i + 1 of the loop, the search resumes at the header byte, just behind this
        // start code.
        i += 2;
    }
    if (unitStart >= 0) {
        ParseNal(pESBuffer + unitStart, static_cast<uint32_t>(nESBufferLen - unitStart), unitType, info);
    }
    return 0;
}

int CH264ESParser::Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) {
    if (pESBuffer == nullptr || nESBufferLen == 0) return -1;
    ES_PARSER_INFO info{0, 0, 0, 0, 0};
    const int ret = Parse_QN(pESBuffer, nESBufferLen, info);
    if (info.frameSubType == 0) {
        frameInfo.frameSubType = 0;
        if (info.frameWidth != 0 && info.frameHeight != 0) {
            SetPictureInfo(frameInfo, info);
            m_nIFrameInfo = info;
        } else {
            SetPictureInfo(frameInfo, m_prevSPSframeInfo);
            m_nIFrameInfo = m_prevSPSframeInfo;
        }
        frameInfo.pictrueStructure = info.picStruct;
    } else if (m_nIFrameInfo.frameWidth == 0 && m_nIFrameInfo.frameHeight == 0 && info.frameWidth != 0 &&
               info.frameHeight != 0 && info.frameRate != 0) {
        SetPictureInfo(frameInfo, info);
    } else {
        frameInfo.frameSubType = info.frameSubType;
        SetPictureInfo(frameInfo, m_nIFrameInfo);
        frameInfo.pictrueStructure = m_nIFrameInfo.picStruct;
    }
    return ret;
}

// Finds the first slice (type 1 or 5) and positions a reader on the byte after its header.
static bool FindFirstSlice(const uint8_t* pBuf, uint32_t nLen, CBitsStream& bs) {
    if (pBuf == nullptr || nLen < 5) return false;
    for (uint32_t i = NextCode(pBuf, nLen, 0); i + 5 <= nLen; i = NextCode(pBuf, nLen, i + 1)) {
        const uint8_t type = pBuf[i + 3] & 0x1F;
        if (type == 1 || type == 5) {
            bs.Init(const_cast<uint8_t*>(pBuf + i + 4), nLen - i - 4);
            return true;
        }
    }
    return false;
}

int CH264ESParser::GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) {
    CBitsStream bs;
    if (!FindFirstSlice(pESBuffer, nESBufferLen, bs)) return -1;
    bs.GetUeGolomb();
    static const int kMap[8] = {1, 2, 0, -1, -1, 1, 2, 0};
    const uint32_t sliceType = static_cast<uint32_t>(bs.GetUeGolomb());
    return sliceType < 8 ? kMap[sliceType] : -1;
}

// Answers 0 when there is no slice, else 1 for a top field, 2 for a bottom field and 3 for a
// frame. Skipping frame_num relies on the width from the last SPS.
int CH264ESParser::GetPicStructure(uint8_t* pESBuffer, uint32_t nESBufferLen) {
    CBitsStream bs;
    if (!FindFirstSlice(pESBuffer, nESBufferLen, bs)) return 0;
    bs.GetUeGolomb();
    bs.GetUeGolomb();
    bs.GetUeGolomb();
    bs.Skip(static_cast<uint32_t>(m_log2_max_frame_num_minus4) + 4);
    if (m_frame_mbs_only_flag || bs.GetOneBit() == 0) return 3;
    return bs.GetOneBit() ? 2 : 1;
}

// Stops behind the cropping fields, so framerate stays 0. It updates the frame_num width and
// frames-only flag used for slices, but not the size that Parse falls back on. The first SPS
// decides: if it cannot be read, the search ends.
bool CH264ESParser::GetPicSize(uint8_t* pESBuffer, uint32_t nESBufferLen, h264SPS& param) {
    std::memset(&param, 0, sizeof(param));
    if (pESBuffer == nullptr || nESBufferLen < 5) return false;
    for (uint32_t i = NextCode(pESBuffer, nESBufferLen, 0); i + 5 <= nESBufferLen;
         i = NextCode(pESBuffer, nESBufferLen, i + 1)) {
        if ((pESBuffer[i + 3] & 0x1F) != 7) continue;
        if (!IsLegalNal(pESBuffer + i + 3, nESBufferLen - i - 3)) continue;
        CBitsStream bs;
        bs.Init(pESBuffer + i + 4, nESBufferLen - i - 4);
        SpsCore core;
        if (ReadSpsCore(bs, core, m_log2_max_frame_num_minus4, m_frame_mbs_only_flag) != 0) return false;
        param.width = core.width;
        param.height = core.height;
        param.interlace = core.interlace;
        param.cropBeforeWidth = static_cast<int>(core.codedWidth);
        param.cropBeforeHeight = static_cast<int>(core.codedHeight);
        return true;
    }
    return false;
}

bool CH264ESParser::IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) {
    if (pESBuffer == nullptr || nESBufferLen == 0) return false;
    for (uint32_t i = NextCode(pESBuffer, nESBufferLen, 0); i + 3 < nESBufferLen;
         i = NextCode(pESBuffer, nESBufferLen, i + 1)) {
        if (!IsLegalNal(pESBuffer + i + 3, nESBufferLen - i - 3)) continue;
        const uint8_t type = pESBuffer[i + 3] & 0x1F;
        if (type == 1 || type == 5) {
            h264Slice slice;
            ParseSlice(pESBuffer + i, nESBufferLen - i, slice);
            m_bSVC = false;
            // A slice that starts further into the picture and repeats the last frame_num
            // continues that picture. After a slice with frame_num 5 was accepted, another with 5
            // and first macroblock 396 is passed over.
            if (slice.first_mb_in_slice != 0 && static_cast<int>(slice.frame_num) == m_nPreFrameNum) continue;
            m_nPreFrameNum = static_cast<int>(slice.frame_num);
            return true;
        }
        if (type == 15 || type == 20) {
            m_bSVC = true;
            return true;
        }
    }
    return false;
}

bool CH264ESParser::IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) {
    if (pESBuffer == nullptr || nESBufferLen == 0) return false;
    uint8_t* buf = const_cast<uint8_t*>(pESBuffer);
    for (uint32_t i = NextCode(buf, nESBufferLen, 0); i + 3 < nESBufferLen; i = NextCode(buf, nESBufferLen, i + 1)) {
        if (!IsLegalNal(buf + i + 3, nESBufferLen - i - 3)) continue;
        const uint8_t type = buf[i + 3] & 0x1F;
        switch (type) {
            // These units stand ahead of a picture's plain slices or belong to the scalable
            // extension, so they answer at once and leave the stored frame_num as it is.
            case 6: case 7: case 8: case 9: case 15: case 20:
                return true;
            case 1: case 5: {
                h264Slice slice;
                if (ParseSlice(buf + i, nESBufferLen - i, slice) != 0) continue;
                // Two fields of one frame share frame_num and both start at macroblock 0, so that
                // start proves a new picture only for whole frames. After a top field with
                // frame_num 7, a bottom field with 7 does not begin a new frame.
                if ((slice.first_mb_in_slice == 0 && slice.picture_structure == 3) ||
                    static_cast<int>(slice.frame_num) != m_nPreFrameNum) {
                    m_nPreFrameNum = static_cast<int>(slice.frame_num);
                    return true;
                }
                continue;
            }
            default:
                continue;
        }
    }
    return false;
}

} }  // namespace Kavro::Quarn
