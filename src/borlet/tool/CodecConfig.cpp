/*
 * Turns start-code H.264 and H.265 data into length-prefixed units, and reads picture size, frame
 * rate and pixel aspect ratio from sequence headers, those of MPEG-4 Part 2 included. NalWalker
 * finds the units for the extractors and for both ways of prefixing. The SPS parsers first strip
 * emulation bytes into a small buffer, then read it through CBitsStream. Fields must be consumed
 * in stream order even when unused, since one missed bit shifts all that follow.
 * LengthPrefixedSpans and LengthPrefixInPlace work as a pair: the first records the units, the
 * second overwrites their start codes.
 */
#include "tool/CodecConfig.h"

#include <cstring>
#include <new>

#include "Borlet/Borlet.h"
#include "Ostel/CopyBytes.h"
#include "Ostel/StartCode.h"
#include "tool/BitsStream.h"
#include "tool/Checksum.h"

namespace Kavro { namespace Borlet {

namespace {

// Size of the parsers' stack buffers. SPS bytes beyond it are not looked at, and CBitsStream reads
// ones past the end.
const uint32_t kWork = 256;

// One NAL unit: [begin, end) from its header byte on.
struct Nal {
    uint32_t begin;
    uint32_t end;
};

// The next start code at or after `from` whose unit has at least one byte; answers the
// position of the first byte after the 3-byte code, or 0 when there is none.
uint32_t NextStart(const uint8_t* s, uint32_t len, uint32_t from) {
    const uint32_t i = NextCode(s, len, from);
    // The sum is formed in 64 bits so that it cannot wrap. 0 can stand for "none" because a real
    // result is at least 3.
    return uint64_t(i) + 4 <= len ? i + 3 : 0;
}

// Walks the NAL units of a start-code buffer in order.
class NalWalker {
public:
    // A start code and one byte need 4 bytes; null or shorter input becomes an empty walk.
    NalWalker(const uint8_t* s, uint32_t len) : m_s(s), m_len(s != nullptr && len >= 4 ? len : 0) {
        m_next = m_len != 0 ? NextStart(m_s, m_len, 0) : 0;
    }
    // In 00 00 00 01 67 42 00 00 00 01 68 the first unit begins at 4. The next 3-byte code is at
    // 7, and the zero before it belongs to that code, so the unit ends at 6 and holds 67 42.
    bool Next(Nal& nal) {
        if (m_next == 0) return false;
        nal.begin = m_next;
        const uint32_t after = NextStart(m_s, m_len, m_next);
        if (after == 0) {
            nal.end = m_len;
        } else {
            uint32_t codeBegin = after - 3;
            // One zero at most is given to the code; further zeros stay with the unit. The first
            // test keeps end from falling below begin.
            if (codeBegin > nal.begin && m_s[codeBegin - 1] == 0) --codeBegin;  // 00 00 00 01
            nal.end = codeBegin;
        }
        m_next = after;
        return true;
    }

private:
    const uint8_t* m_s;
    uint32_t m_len;
    uint32_t m_next = 0;
};

// Header byte 0x67 gives type 7.
int32_t AvcType(const uint8_t* s, const Nal& n) { return s[n.begin] & 0x1F; }
// The type lies in the six bits below the top one: 0x42 gives 33.
int32_t HevcType(const uint8_t* s, const Nal& n) { return (s[n.begin] & 0x7E) >> 1; }

// Copies the first unit of the type from its header byte on, without a start code and with its
// emulation bytes kept. Answers -1 when there is no output buffer, and 0 when the type is absent
// or the unit exceeds cap.
int32_t GetAvcUnit(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap, int32_t type) {
    if (out == nullptr || cap == 0) return -1;
    NalWalker w(src, len);
    Nal n;
    while (w.Next(n)) {
        if (AvcType(src, n) != type) continue;
        const uint32_t size = n.end - n.begin;
        if (size > cap) return 0;
        std::memcpy(out, src + n.begin, size);
        return static_cast<int32_t>(size);
    }
    return 0;
}

int32_t GetHevcUnit(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap, int32_t type) {
    if (out == nullptr || cap == 0) return -1;
    NalWalker w(src, len);
    Nal n;
    while (w.Next(n)) {
        if (HevcType(src, n) != type) continue;
        const uint32_t size = n.end - n.begin;
        // The unit goes out behind a 16-bit big-endian length, hence two more bytes and the 0xFFFF
        // limit. A 24-byte unit is written as 00 18 plus its bytes, and 26 is answered.
        if (static_cast<uint64_t>(size) + 2 > cap || size > 0xFFFF) return 0;
        out[0] = static_cast<uint8_t>(size >> 8);
        out[1] = static_cast<uint8_t>(size);
        std::memcpy(out + 2, src + n.begin, size);
        return static_cast<int32_t>(size + 2);
    }
    return 0;
}

// Calls unit(begin, size, at) for every NAL unit that fits behind a 4-byte length into cap
// bytes (at: where its length goes); answers the bytes the units take.
template <class Unit>
uint64_t ForEachPrefixedUnit(const uint8_t* src, uint32_t len, uint32_t cap, Unit unit) {
    NalWalker w(src, len);
    Nal n;
    uint64_t written = 0;
    while (w.Next(n)) {
        const uint32_t size = n.end - n.begin;
        // The walk stops at the first unit that does not fit, so the result is an unbroken run of
        // whole units. The second limit keeps the total within int32_t.
        if (written + 4 + size > cap || written + 4 + size > 0x7FFFFFFF) break;
        if (!unit(n.begin, size, written)) break;
        written += 4 + size;
    }
    return written;
}

int32_t ToLengthPrefixed(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t cap) {
    if (dst == nullptr || cap == 0) return -1;
    return static_cast<int32_t>(ForEachPrefixedUnit(src, len, cap, [&](uint32_t begin, uint32_t size, uint64_t at) {
        dst[at] = static_cast<uint8_t>(size >> 24);
        dst[at + 1] = static_cast<uint8_t>(size >> 16);
        dst[at + 2] = static_cast<uint8_t>(size >> 8);
        dst[at + 3] = static_cast<uint8_t>(size);
        CopyBytes(dst + at + 4, src + begin, size);
        return true;
    }));
}

// Copies at most outSize bytes, dropping the 03 of every 00 00 03.
uint32_t Unescape(const uint8_t* es, uint32_t esLen, uint8_t* out, uint32_t outSize) {
    uint32_t o = 0;
    uint32_t zeros = 0;
    for (uint32_t i = 0; i < esLen && o < outSize; ++i) {
        const uint8_t b = es[i];
        // 00 00 03 01 becomes 00 00 01. The zero count restarts after a dropped 03, so 00 00 03 00
        // 00 03 loses both.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        out[o++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return o;
}

// CBitsStream::Skip cuts its count to 32, so longer runs must go in pieces: 88 is skipped as 32 +
// 32 + 24.
void SkipBits(CBitsStream& bs, uint32_t n) {
    while (n > 32) {
        bs.Skip(32);
        n -= 32;
    }
    bs.Skip(n);
}

// The values must be tracked although they are not kept, because they decide how many codes
// follow. Once next is 0 no more deltas are stored: a first delta of -8 gives 8 - 8 = 0 and ends
// the reading after one code.
void SkipAvcScalingList(CBitsStream& bs, int32_t size) {
    int32_t last = 8, next = 8;
    for (int32_t j = 0; j < size; ++j) {
        if (next != 0) {
            const int32_t delta = bs.GetSeGolomb();
            // The double modulo brings a negative sum into 0 to 255: -3 becomes 253.
            next = ((last + delta) % 256 + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

void ParseProfileTierLevel(CBitsStream& bs, bool profilePresent, uint32_t maxSubLayersMinus1) {
    // The 88 bits are the profile space, tier, profile, compatibility and constraint fields.
    if (profilePresent) SkipBits(bs, 88);
    bs.Skip(8);  // general_level_idc
    bool subProfile[8] = {false}, subLevel[8] = {false};
    for (uint32_t i = 0; i < maxSubLayersMinus1 && i < 8; ++i) {
        subProfile[i] = bs.GetOneBit() != 0;
        subLevel[i] = bs.GetOneBit() != 0;
    }
    // With any sub-layers, the flag pairs are padded to eight: two sub-layers are followed by six
    // unused pairs, 16 bits in all.
    if (maxSubLayersMinus1 > 0)
        for (uint32_t i = maxSubLayersMinus1; i < 8; ++i) bs.Skip(2);
    for (uint32_t i = 0; i < maxSubLayersMinus1 && i < 8; ++i) {
        if (subProfile[i]) SkipBits(bs, 88);
        if (subLevel[i]) bs.Skip(8);
    }
}

void ParseScalingListData(CBitsStream& bs) {
    for (int32_t sizeId = 0; sizeId < 4; ++sizeId) {
        // The largest size has two lists, 0 and 3; the other sizes have six.
        for (int32_t matrixId = 0; matrixId < 6; matrixId += (sizeId == 3) ? 3 : 1) {
            if (bs.GetOneBit() == 0) {
                (void)bs.GetUeGolomb();  // scaling_list_pred_matrix_id_delta
            } else {
                const int32_t coefNum = (1 << (4 + (sizeId << 1))) < 64 ? (1 << (4 + (sizeId << 1))) : 64;
                // Sizes 2 and 3 store a separate DC coefficient ahead of their 64 values.
                if (sizeId > 1) (void)bs.GetSeGolomb();
                for (int32_t i = 0; i < coefNum; ++i) (void)bs.GetSeGolomb();
            }
        }
    }
}

int32_t Div32(int32_t a, int32_t b) {
    // Both cases would be undefined in C++: a zero divisor, and INT32_MIN / -1, whose result does
    // not fit.
    if (b == 0 || (b == -1 && a == INT32_MIN)) return 0;
    return a / b;
}

}  // namespace

// Notes where the units lie, as offsets into src, and answers the bytes their prefixed form takes,
// without writing it. The cap rule is that of ToLengthPrefixed, so both take the same units. -1
// means the vector could not grow, and spans is then incomplete.
int64_t LengthPrefixedSpans(const uint8_t* src, uint32_t len, uint32_t cap, std::vector<NalSpan>& spans) {
    spans.clear();
    bool grown = true;
    const uint64_t total = ForEachPrefixedUnit(src, len, cap, [&](uint32_t begin, uint32_t size, uint64_t) {
        try {
            spans.push_back(NalSpan{begin, size});
        } catch (...) {
            grown = false;
        }
        return grown;
    });
    return grown ? static_cast<int64_t>(total) : -1;
}

bool LengthPrefixInPlace(uint8_t* frame, uint32_t len, const std::vector<NalSpan>& spans) {
    // The first unit behind 00 00 00 01 at the start, and as many length bytes as start-code
    // bytes: then the units follow each other, each behind a 4-byte code.
    if (frame == nullptr || spans.empty() || spans[0].begin != 4 || frame[0] != 0) return false;
    uint64_t total = 0;
    for (const NalSpan& unit : spans) total += 4 + uint64_t{unit.size};
    // Units of 10 and 20 bytes need 38 bytes. If the second had a 3-byte code the frame would have
    // 37, with no room for its length. The test comes before any write, so a refused frame is
    // unchanged.
    if (total != len) return false;
    for (const NalSpan& unit : spans) {
        // Each length replaces the four start-code bytes, so the payload does not move.
        uint8_t* at = frame + unit.begin - 4;
        at[0] = static_cast<uint8_t>(unit.size >> 24);
        at[1] = static_cast<uint8_t>(unit.size >> 16);
        at[2] = static_cast<uint8_t>(unit.size >> 8);
        at[3] = static_cast<uint8_t>(unit.size);
    }
    return true;
}

// ---- H.264 ----------------------------------------------------------------------------

int32_t CAvcConvert::getSPS(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap) {
    // nal_unit_type 7 is the sequence parameter set, and 8 below the picture parameter set.
    return GetAvcUnit(src, len, out, cap, 7);
}

int32_t CAvcConvert::getPPS(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap) {
    return GetAvcUnit(src, len, out, cap, 8);
}

int32_t CAvcConvert::H264ToAvc(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t cap) {
    return ToLengthPrefixed(src, len, dst, cap);
}

int32_t CAvcConvert::H264EsParse(const uint8_t* src, uint32_t len, ES_VIDEO_INFO& info) {
    if (src == nullptr || len < 5) return -1;
    // Stops at the first SPS. The answer is 0 even if none is found, and info then keeps what the
    // caller put there.
    for (uint32_t i = NextCode(src, len, 0); i + 3 < len; i = NextCode(src, len, i + 1)) {
        if ((src[i + 3] & 0x1F) == 7) {
            (void)ParseSPS(src + i, len - i, info);
            break;
        }
    }
    return 0;
}

// Takes an SPS with its start code and header byte, or one that starts directly at the profile
// byte. Bytes of later units may follow, since parsing ends with the SPS fields.
int32_t CAvcConvert::ParseSPS(const uint8_t* sps, uint32_t len, ES_VIDEO_INFO& info) {
    if (sps == nullptr || len == 0) return -1;
    uint8_t copy[kWork];
    const uint32_t n = len < kWork ? len : kWork;
    std::memcpy(copy, sps, n);
    uint32_t from = 0;
    const uint32_t code = NextCode(copy, n, 0);
    if (code < n) from = code + 4 <= n ? code + 4 : n;  // the start code and the NAL header byte
    uint8_t rbsp[kWork];
    const uint32_t rlen = Unescape(copy + from, n - from, rbsp, kWork);

    // From here on a rejected SPS also answers 0, so the result alone does not tell whether a size
    // was found; info stays zeroed until the size is read.
    std::memset(&info, 0, sizeof info);
    CBitsStream bs;
    bs.Init(rbsp, rlen);
    const uint32_t profile = bs.GetBits(8);
    bs.Skip(8);
    bs.Skip(8);  // level_idc
    // SPS ids run from 0 to 31.
    if (bs.GetUeGolomb() >= 32) return 0;
    switch (profile) {
    // These profiles carry chroma format, bit depths and scaling lists. Others leave the fields
    // out, and reading them there would misplace the rest.
    case 44: case 83: case 86: case 100: case 110: case 118: case 122: case 128: case 138: case 144: case 244: {
        const uint32_t chroma = bs.GetUeGolomb();
        if (chroma > 3) return 0;
        // 4:4:4 has one more flag, for separately coded colour planes.
        if (chroma == 3) bs.Skip(1);
        const uint32_t bdl = bs.GetUeGolomb();
        const uint32_t bdc = bs.GetUeGolomb();
        if (bdl != bdc || bdl > 6) return 0;
        bs.Skip(1);  // qpprime_y_zero_transform_bypass_flag
        if (bs.GetOneBit() != 0)
            for (int32_t i = 0; i < 8; ++i)
                if (bs.GetOneBit() != 0) SkipAvcScalingList(bs, i < 6 ? 16 : 64);
        break;
    }
    default: break;
    }
    (void)bs.GetUeGolomb();  // log2_max_frame_num_minus4
    // Each picture order count type stores different fields; a value above 2 does not exist, so
    // nothing after it could be located.
    const uint32_t pocType = bs.GetUeGolomb();
    if (pocType == 0) {
        if (bs.GetUeGolomb() > 12) return 0;
    } else if (pocType == 1) {
        bs.Skip(1);
        (void)bs.GetSeGolomb();
        (void)bs.GetSeGolomb();
        const uint32_t cycle = bs.GetUeGolomb();
        if (cycle > 15) return 0;
        for (uint32_t i = 0; i < cycle; ++i) (void)bs.GetSeGolomb();
    } else if (pocType != 2) {
        return 0;
    }
    (void)bs.GetUeGolomb();  // max_num_ref_frames
    bs.Skip(1);
    const uint32_t wMbs = bs.GetUeGolomb() + 1;
    const uint32_t hMaps = bs.GetUeGolomb() + 1;
    const uint32_t frameMbsOnly = bs.GetOneBit();
    info.frameWidth = static_cast<int32_t>(wMbs * 16);
    // Height is in map units, which cover two macroblock rows when fields are allowed: 68 units
    // with frameMbsOnly 1, or 34 with 0, both give 1088. A bottom crop of 4 in the first case then
    // removes 2 * 4 = 8 lines, leaving 1080.
    info.frameHeight = static_cast<int32_t>(hMaps * 16 * (2 - frameMbsOnly));
    if (frameMbsOnly == 0) {
        info.picStruct = 1;
        // mb_adaptive_frame_field_flag, present only when frameMbsOnly is 0.
        bs.Skip(1);
    }
    bs.Skip(1);  // direct_8x8_inference_flag
    if (bs.GetOneBit() != 0) {
        const uint32_t l = bs.GetUeGolomb(), r = bs.GetUeGolomb(), t = bs.GetUeGolomb(), b = bs.GetUeGolomb();
        // Damaged values must not overflow: the sums are formed in 64 bits.
        info.frameWidth = static_cast<int32_t>(int64_t{info.frameWidth} - 2 * (int64_t{l} + r));
        info.frameHeight = static_cast<int32_t>(int64_t{info.frameHeight} - (4 - 2 * int64_t{frameMbsOnly}) * (int64_t{t} + b));
    }
    if (bs.GetOneBit() != 0) {  // VUI
        // Index 255 means that width and height follow explicitly. Any other index leaves the
        // ratio at 0:0.
        if (bs.GetOneBit() != 0 && bs.GetBits(8) == 255) {
            info.nSarRational.nSarWidth = static_cast<int32_t>(bs.GetBits(16));
            info.nSarRational.nSarHeight = static_cast<int32_t>(bs.GetBits(16));
        }
        if (bs.GetOneBit() != 0) bs.Skip(1);
        if (bs.GetOneBit() != 0) {
            // Three bits of video format and the full-range flag, then optionally three bytes of
            // colour description.
            bs.Skip(4);
            if (bs.GetOneBit() != 0) bs.Skip(24);
        }
        if (bs.GetOneBit() != 0) {
            (void)bs.GetUeGolomb();
            (void)bs.GetUeGolomb();
        }
        if (bs.GetOneBit() != 0) {
            const uint32_t units = bs.GetBits(32);
            const uint32_t scale = bs.GetBits(32);
            // H.264 counts two ticks per frame: scale 50 and units 1 give 25. The division drops
            // the fraction, so 60000 / 2002 gives 29.
            if (units != 0) info.frameRate = Div32(static_cast<int32_t>(scale), static_cast<int32_t>(2 * units));
        }
    }
    return 0;
}

// ---- H.265 ----------------------------------------------------------------------------

int32_t CHvcConvert::getVPS(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap) {
    // Types 32, 33 and 34 are the video, sequence and picture parameter sets; 39 is the prefix
    // SEI.
    return GetHevcUnit(src, len, out, cap, 32);
}

int32_t CHvcConvert::getSPS(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap) {
    return GetHevcUnit(src, len, out, cap, 33);
}

int32_t CHvcConvert::getPPS(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap) {
    return GetHevcUnit(src, len, out, cap, 34);
}

int32_t CHvcConvert::getSEI(const uint8_t* src, uint32_t len, uint8_t* out, uint32_t cap) {
    return GetHevcUnit(src, len, out, cap, 39);
}

int32_t CHvcConvert::H265ToHvc(const uint8_t* src, uint32_t len, uint8_t* dst, uint32_t cap) {
    return ToLengthPrefixed(src, len, dst, cap);
}

int32_t CHvcConvert::H265EsParse(const uint8_t* src, uint32_t len, ES_VIDEO_INFO& info) {
    if (src == nullptr || len == 0) return -1;
    for (uint32_t i = NextCode(src, len, 0); uint64_t(i) + 3 < len; i = NextCode(src, len, i + 1)) {
        if (((src[i + 3] & 0x7E) >> 1) == 33) {
            // Three start-code bytes and the two-byte NAL header come before the SPS payload.
            const uint64_t at = i + 5;
            if (at < len) (void)ParseSPS(src + at, static_cast<uint32_t>(len - at), info);
            break;
        }
    }
    return 0;
}

uint32_t CHvcConvert::DiscardEmulationByte(const uint8_t* es, uint32_t esLen, uint8_t* out, uint32_t outSize) {
    if (es == nullptr || out == nullptr) return 0;
    return Unescape(es, esLen, out, outSize);
}

int32_t CHvcConvert::ParseSPS(const uint8_t* rbsp, uint32_t len, ES_VIDEO_INFO& info) {
    if (rbsp == nullptr || len == 0) return -1;
    uint8_t work[kWork];
    const uint32_t n = DiscardEmulationByte(rbsp, len, work, kWork);
    CBitsStream bs;
    bs.Init(work, n);
    bs.Skip(4);
    const uint32_t maxSub = bs.GetBits(3);
    // Seven is not a legal value here; the field counts sub-layers minus one, up to 6.
    if (maxSub >= 7) return -1;
    bs.Skip(1);
    ParseProfileTierLevel(bs, true, maxSub);
    if (bs.GetUeGolomb() > 15) return -1;
    uint32_t chroma = bs.GetUeGolomb();
    if (chroma > 3) return -1;
    // Separately coded planes are treated like monochrome, so the crop unit becomes one sample.
    if (chroma == 3 && bs.GetOneBit() != 0) chroma = 0;
    static const int32_t kSubW[4] = {1, 2, 2, 1};
    static const int32_t kSubH[4] = {1, 2, 1, 1};
    info.frameWidth = static_cast<int32_t>(bs.GetUeGolomb());
    info.frameHeight = static_cast<int32_t>(bs.GetUeGolomb());
    if (bs.GetOneBit() != 0) {
        const uint32_t l = bs.GetUeGolomb(), r = bs.GetUeGolomb(), t = bs.GetUeGolomb(), b = bs.GetUeGolomb();
        // The size is in samples and the crop in chroma units: 1920x1088 in 4:2:0 with a bottom
        // crop of 4 loses 2 * 4 = 8 lines and becomes 1920x1080.
        info.frameWidth = static_cast<int32_t>(int64_t{info.frameWidth} - kSubW[chroma] * (int64_t{l} + r));
        info.frameHeight = static_cast<int32_t>(int64_t{info.frameHeight} - kSubH[chroma] * (int64_t{t} + b));
    }
    const uint32_t bdl = bs.GetUeGolomb(), bdc = bs.GetUeGolomb();
    if (chroma != 0 && bdl != bdc) return -1;
    // Kept because it sets the width of the long-term picture entries further down.
    const uint32_t log2PocLsbMinus4 = bs.GetUeGolomb();
    if (log2PocLsbMinus4 > 12) return -1;
    const bool orderingAll = bs.GetOneBit() != 0;
    // Without the flag, values are stored for the highest sub-layer alone.
    for (uint32_t i = orderingAll ? 0 : maxSub; i <= maxSub; ++i) {
        (void)bs.GetUeGolomb();
        (void)bs.GetUeGolomb();
        (void)bs.GetUeGolomb();
    }
    const uint32_t minCb = bs.GetUeGolomb();
    if (minCb > 27) return -1;
    if (bs.GetUeGolomb() > 30) return -1;
    const uint32_t minTb = bs.GetUeGolomb();
    // The smallest transform block must be smaller than the smallest coding block; the stored
    // values are log2 sizes less 2 and less 3.
    if (minTb + 2 >= minCb + 3) return -1;
    if (bs.GetUeGolomb() > 30) return -1;  // log2_diff_max_min_luma_transform_block_size
    (void)bs.GetUeGolomb();
    (void)bs.GetUeGolomb();
    // The second flag exists only when the first is set, so the short circuit also keeps the bit
    // position right.
    if (bs.GetOneBit() != 0 && bs.GetOneBit() != 0) ParseScalingListData(bs);
    bs.Skip(2);  // amp, SAO
    // PCM fields: two 4-bit depths, two block sizes and the loop filter flag.
    if (bs.GetOneBit() != 0) {
        bs.Skip(8);
        (void)bs.GetUeGolomb();
        (void)bs.GetUeGolomb();
        bs.Skip(1);
    }
    const uint32_t numSets = bs.GetUeGolomb();
    if (numSets > 64) return -1;
    // Picture counts of each short-term set, kept because a predicted set is as long as the one
    // before it demands. The extra element keeps the arrays non-empty for zero sets.
    int32_t* negative = new (std::nothrow) int32_t[numSets + 1];
    int32_t* positive = new (std::nothrow) int32_t[numSets + 1];
    if (negative == nullptr || positive == nullptr) {
        delete[] negative;
        delete[] positive;
        return -1;
    }
    int32_t result = 0;
    for (uint32_t i = 0; i < numSets && result == 0; ++i) {
        // The first set has nothing to be predicted from, so its flag is not in the stream and
        // must not be read.
        const bool inter = i != 0 && bs.GetOneBit() != 0;
        if (inter) {
            bs.Skip(1);
            (void)bs.GetUeGolomb();
            const int32_t refCount = negative[i - 1] + positive[i - 1];
            int32_t neg = 0;
            // One entry per picture of the previous set plus one: counts 2 and 1 give four rounds.
            // The second flag is stored only when the first is 0.
            for (int32_t j = 0; j <= refCount; ++j) {
                const bool used = bs.GetOneBit() != 0;
                const bool useDelta = used || bs.GetOneBit() != 0;
                if (useDelta) ++neg;
            }
            // All kept entries go under negative, as later code uses just the sum of the two
            // counts.
            negative[i] = neg;
            positive[i] = 0;
        } else {
            const uint32_t neg = bs.GetUeGolomb(), pos = bs.GetUeGolomb();
            if (neg > 16 || pos > 16) {
                result = -1;
                break;
            }
            for (uint32_t j = 0; j < neg + pos; ++j) {
                (void)bs.GetUeGolomb();
                bs.Skip(1);
            }
            negative[i] = static_cast<int32_t>(neg);
            positive[i] = static_cast<int32_t>(pos);
        }
        // Bounds the loop of a following predicted set. The error leaves through the loop
        // condition, so both arrays are still freed.
        if (negative[i] + positive[i] > 32) result = -1;
    }
    delete[] negative;
    delete[] positive;
    if (result != 0) return result;
    if (bs.GetOneBit() != 0) {
        const uint32_t lt = bs.GetUeGolomb();
        if (lt > 32) return -1;
        // Each entry is a picture order count of log2PocLsbMinus4 + 4 bits and a flag, 17 bits at
        // most.
        for (uint32_t i = 0; i < lt; ++i) bs.Skip(log2PocLsbMinus4 + 4 + 1);
    }
    bs.Skip(2);  // temporal MVP, strong intra smoothing
    if (bs.GetOneBit() != 0) {
        if (bs.GetOneBit() != 0 && bs.GetBits(8) == 255) {
            info.nSarRational.nSarWidth = static_cast<int32_t>(bs.GetBits(16));
            info.nSarRational.nSarHeight = static_cast<int32_t>(bs.GetBits(16));
        }
        if (bs.GetOneBit() != 0) bs.Skip(1);
        if (bs.GetOneBit() != 0) {
            bs.Skip(4);
            if (bs.GetOneBit() != 0) bs.Skip(24);
        }
        if (bs.GetOneBit() != 0) {
            (void)bs.GetUeGolomb();
            (void)bs.GetUeGolomb();
        }
        bs.Skip(3);
        if (bs.GetOneBit() != 0)
            for (int32_t i = 0; i < 4; ++i) (void)bs.GetUeGolomb();
        if (bs.GetOneBit() != 0) {
            const uint32_t units = bs.GetBits(32);
            const uint32_t scale = bs.GetBits(32);
            // One tick per frame here, with no doubling as in H.264: 30000 / 1001 gives 29. A
            // quotient of 0 is not stored, so the default below applies.
            if (units != 0 && scale / units != 0) info.frameRate = static_cast<int32_t>(scale / units);
        }
    }
    // Streams without timing get 25; a nonzero rate passed in by the caller would survive.
    if (info.frameRate == 0) info.frameRate = 25;
    return 0;
}

// Unlike CHvcConvert::ParseSPS, this takes the unit from its NAL header on and checks the type
// itself. Fields are written to cfg as they are read.
int32_t CH265ESParser::parseSPSForHvcDecoderConfig(uint8_t* sps, int32_t len, _HVCDecoderConfig& cfg) {
    if (sps == nullptr || len < 1) return -1;
    uint8_t work[kWork];
    const uint32_t n = Unescape(sps, static_cast<uint32_t>(len), work, kWork);
    CBitsStream bs;
    bs.Init(work, n);
    bs.Skip(1);
    if (bs.GetBits(6) != 33) return -1;
    // The rest of the NAL header (layer id, temporal id) and the 4-bit VPS id.
    bs.Skip(6 + 3 + 4);
    const uint32_t maxSub = bs.GetBits(3);
    bs.Skip(1);
    cfg.general_profile_flag = static_cast<uint8_t>(bs.GetBits(8));
    cfg.general_profile_compatibility_flags = bs.GetBits(32);
    for (int32_t i = 0; i < 3; ++i) cfg.general_constraint_indicator_flags[i] = static_cast<uint16_t>(bs.GetBits(16));
    cfg.general_level_idc = static_cast<uint8_t>(bs.GetBits(8));
    bool subProfile[8] = {false}, subLevel[8] = {false};
    for (uint32_t i = 0; i < maxSub; ++i) {
        subProfile[i] = bs.GetOneBit() != 0;
        subLevel[i] = bs.GetOneBit() != 0;
    }
    if (maxSub > 0)
        for (uint32_t i = maxSub; i < 8; ++i) bs.Skip(2);
    for (uint32_t i = 0; i < maxSub; ++i) {
        if (subProfile[i]) SkipBits(bs, 88);
        if (subLevel[i]) bs.Skip(8);
    }
    (void)bs.GetUeGolomb();
    const uint32_t chroma = bs.GetUeGolomb();
    // The unused high bits are set to ones, as the hvcC record wants its reserved bits: 4:2:0 is
    // stored as 0xFD, and a 10-bit depth below as 0xFA.
    cfg.chromaFormat = static_cast<uint8_t>(0xFC | (chroma & 3));
    if (chroma == 3) bs.Skip(1);
    (void)bs.GetUeGolomb();
    (void)bs.GetUeGolomb();
    if (bs.GetOneBit() != 0)
        for (int32_t i = 0; i < 4; ++i) (void)bs.GetUeGolomb();
    cfg.bitDepthLumaMinus8 = static_cast<uint8_t>(0xF8 | (bs.GetUeGolomb() & 7));
    cfg.bitDepthChromaMinus8 = static_cast<uint8_t>(0xF8 | (bs.GetUeGolomb() & 7));
    return 0;
}

int32_t CH265ESParser::parseSPSForHvcC(uint8_t* sps, int32_t len, Mp4_HVCC& hvcc) {
    _HVCDecoderConfig* cfg = new (std::nothrow) _HVCDecoderConfig;
    if (cfg == nullptr) return -1;
    std::memset(cfg, 0, sizeof *cfg);
    const int32_t r = parseSPSForHvcDecoderConfig(sps, len, *cfg);
    // hvcc is touched only after a successful parse, and only in the fields that come from the
    // SPS.
    if (r == 0) {
        hvcc.general_profile_flag = cfg->general_profile_flag;
        hvcc.general_profile_compatibility_flags = cfg->general_profile_compatibility_flags;
        for (int32_t i = 0; i < 3; ++i)
            hvcc.general_constraint_indicator_flags[i] = cfg->general_constraint_indicator_flags[i];
        hvcc.general_level_idc = cfg->general_level_idc;
        hvcc.chromaFormat = cfg->chromaFormat;
        hvcc.bitDepthLumaMinus8 = cfg->bitDepthLumaMinus8;
        hvcc.bitDepthChromaMinus8 = cfg->bitDepthChromaMinus8;
    }
    delete cfg;
    return r;
}

// ---- MPEG-4 Part 2 ----------------------------------------------------------------------

int32_t CMPEG4ESParser::Mpeg4ESParser(const uint8_t* buf, uint32_t len, ES_VIDEO_INFO& info) {
    if (buf == nullptr || len == 0) return 0;
    // Set once a studio profile has been seen; a later non-studio profile then ends the search.
    bool studio = false;
    uint32_t i = NextCode(buf, len, 0);
    while (static_cast<uint64_t>(i) + 4 <= len) {
        const uint8_t code = buf[i + 3];
        // Start codes 20 to 2F open a video object layer, the header that holds size and aspect
        // ratio. The first one decides the result: 1 when its size was read, otherwise 0.
        if (code >= 0x20 && code <= 0x2F) {
            CBitsStream bs;
            bs.Init(const_cast<uint8_t*>(buf + i), len - i);
            bs.Skip(32);
            bs.Skip(1);  // random_accessible_vol
            const uint32_t objectType = bs.GetBits(8);
            // Studio object types lay out the following fields differently.
            if (objectType == 14 || objectType == 15) return 0;
            if (bs.GetOneBit() != 0) bs.Skip(7);
            const uint32_t ar = bs.GetBits(4);
            // Pixel aspect ratios by index; 15 stores its own pair, and other indexes above 5
            // become 0:1.
            static const int32_t kPar[6][2] = {{0, 1}, {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}};
            if (ar == 15) {
                info.nSarRational.nSarWidth = static_cast<int32_t>(bs.GetBits(8));
                info.nSarRational.nSarHeight = static_cast<int32_t>(bs.GetBits(8));
            } else if (ar < 6) {
                info.nSarRational.nSarWidth = kPar[ar][0];
                info.nSarRational.nSarHeight = kPar[ar][1];
            } else {
                info.nSarRational.nSarWidth = 0;
                info.nSarRational.nSarHeight = 1;
            }
            if (bs.GetOneBit() != 0) {  // vol_control_parameters
                bs.Skip(2);
                bs.Skip(1);
                // The 79 bits are the rate, buffer size and occupancy fields with their marker
                // bits.
                if (bs.GetOneBit() != 0) SkipBits(bs, 79);
            }
            if (bs.GetBits(2) != 0) return 0;  // not rectangular
            bs.Skip(1);
            const uint32_t resolution = bs.GetBits(16);
            if (resolution == 0) return 0;
            bs.Skip(1);
            // The fixed time increment takes as many bits as resolution - 1 needs: 25 gives 24,
            // hence 5 bits. For resolution 1, CalcLog2(0) answers the one bit that is still
            // stored.
            if (bs.GetOneBit() != 0) bs.Skip(static_cast<uint32_t>(CalcLog2(static_cast<int32_t>(resolution - 1))));
            // Marker bits stand before the width and between width and height.
            bs.Skip(1);
            info.frameWidth = static_cast<int32_t>(bs.GetBits(13));
            bs.Skip(1);
            info.frameHeight = static_cast<int32_t>(bs.GetBits(13));
            return 1;
        }
        if (code == 0xB0) {
            if (static_cast<uint64_t>(i) + 4 < len) {
                const uint8_t pl = buf[i + 4];
                // Profile bytes 0xE1 to 0xE8 are the studio profiles.
                const bool isStudio = (pl >> 4) == 14 && (pl & 0x0F) >= 1 && (pl & 0x0F) <= 8;
                if (studio && !isStudio) return 0;
                if (isStudio) studio = true;
            }
            i = NextCode(buf, len, i + 4);
            continue;
        }
        if (code == 0xB2 || code == 0xB3 || code == 0xB5 || code == 0xB6 || code == 0xB7 || code == 0xB8) {
            i = NextCode(buf, len, i + 4);
            continue;
        }
        i = NextCode(buf, len, i + 1);
    }
    return 0;
}

// ---- SAR ----------------------------------------------------------------------------------

int32_t CAvutil::GetSARInfo(int32_t codec, const uint8_t* data, uint32_t len, SAR& sar) {
    ES_VIDEO_INFO info;
    // The parsers may return without setting the ratio, and their results are ignored below, so
    // the zeros must be in place first.
    std::memset(&info, 0, sizeof info);
    switch (codec) {
    case BL_ENCODE_VIDEO_MPEG4: {
        CMPEG4ESParser p;
        (void)p.Mpeg4ESParser(data, len, info);
        break;
    }
    case BL_ENCODE_VIDEO_HI_H264:
    case BL_ENCODE_VIDEO_KV_H264:
    case BL_ENCODE_VIDEO_STD_H264: (void)CAvcConvert::H264EsParse(data, len, info); break;
    case BL_ENCODE_VIDEO_KV_H265: (void)CHvcConvert::H265EsParse(data, len, info); break;
    default: break;
    }
    sar = info.nSarRational;
    // Nothing found, or an unlisted codec, gives 0:1 instead of 0:0, so the ratio can be divided
    // out.
    if (sar.nSarWidth == 0 && sar.nSarHeight == 0) sar.nSarHeight = 1;
    return 0;
}

} }  // namespace Kavro::Borlet
