/*
 * Walks MPEG-2 start codes to fill in size, frame rate, picture type and picture structure. Parse
 * dispatches on each code: a sequence header and its extension update the size and rate kept in
 * the object, and a picture header copies them into the frame info. The stored values outlive a
 * call, so pictures that arrive without a sequence header still get the last known size. The
 * remaining methods only scan for start codes and leave that state alone.
 */
#include "ESParse/MPEG2ESParser.h"

#include "Tools/BitsStream.h"

namespace Kavro { namespace Quarn {

namespace {

// Maps coding types 1, 2, 3 (I, P, B) to 0, 1, 2. The -1 for other values also tells the picture
// coding extension to work the type out itself.
int PictureSubType(uint32_t codingType) {
    switch (codingType) {
        case 1: return 0;
        case 2: return 1;
        case 3: return 2;
        default: return -1;
    }
}

}  // namespace

CMPEG2ESParser::CMPEG2ESParser() : m_nWidth(0), m_nHeight(0), m_nRate(0) {}

int CMPEG2ESParser::GetEncodeType() { return QN_ENCODE_VIDEO_MPEG2; }

int CMPEG2ESParser::ParseSeqBlock(CBitsStream& bs, FrameInfo&) {
    const uint32_t w = bs.GetBits(12);
    const uint32_t h = bs.GetBits(12);
    // Each check returns before the members are written, so a rejected header leaves the previous
    // size and rate in place.
    if (w == 0 || h == 0) return -1;
    if (bs.GetBits(4) == 0) return -2;
    const uint32_t rateCode = bs.GetBits(4);
    if (rateCode < 1 || rateCode > 12) return -3;
    // Rates are whole numbers, so code 4 (29.97) is stored as 30. Index 0 is only a filler, as
    // code 0 was rejected above.
    static const int kRates[13] = {0, 24, 24, 25, 30, 30, 50, 60, 60, 15, 5, 10, 12};
    m_nWidth = static_cast<int>(w);
    m_nHeight = static_cast<int>(h);
    m_nRate = kRates[rateCode];
    return 0;
}

int CMPEG2ESParser::mpeg_decode_sequence_extension(CBitsStream& bs, FrameInfo&) {
    bs.Skip(11);  // profile and level, progressive_sequence, chroma_format
    const uint32_t hExt = bs.GetBits(2);
    const uint32_t vExt = bs.GetBits(2);
    // The extension supplies bits 12 and 13 of each dimension. Masking to the low 12 bits makes a
    // repeated extension replace them: 7680 arrives as 3584 with extension 1, and 3584 + 4096 =
    // 7680.
    m_nWidth = static_cast<int>((static_cast<uint32_t>(m_nWidth) & 0xFFF) | (hExt << 12));
    m_nHeight = static_cast<int>((static_cast<uint32_t>(m_nHeight) & 0xFFF) | (vExt << 12));
    bs.Skip(29);
    return 0;
}

int CMPEG2ESParser::mpeg_decode_sequence_display_extension(CBitsStream& bs, FrameInfo&) {
    bs.Skip(3);
    // The flag announces three more bytes of colour description; the display size after them is
    // skipped too, so it never overrides the coded size.
    if (bs.GetOneBit()) bs.Skip(24);
    bs.Skip(14 + 1 + 14);
    return 0;
}

int CMPEG2ESParser::mpeg_decode_picture_coding_extension(CBitsStream& bs, FrameInfo& frameInfo) {
    const uint32_t f00 = bs.GetBits(4);
    const uint32_t f01 = bs.GetBits(4);
    const uint32_t f10 = bs.GetBits(4);
    const uint32_t f11 = bs.GetBits(4);
    // Fallback for a picture header without a usable type. An f_code of 15 marks an unused motion
    // direction: all four at 15 means I, only the backward pair at 15 means P, anything else B.
    if (frameInfo.frameSubType == -1) {
        if (f00 == 15 && f01 == 15 && f10 == 15 && f11 == 15) {
            frameInfo.frameSubType = 0;
        } else if (f10 == 15 && f11 == 15) {
            frameInfo.frameSubType = 1;
        } else {
            frameInfo.frameSubType = 2;
        }
    }
    bs.Skip(2);
    frameInfo.pictrueStructure = static_cast<int32_t>(bs.GetBits(2));
    return 0;
}

// lastBlock is the previous start code Parse recorded. A sequence extension must follow a sequence
// header, and a picture coding extension a picture header; otherwise the result is -4, which ends
// the parse.
int CMPEG2ESParser::ParseExtBlock(CBitsStream& bs, FrameInfo& frameInfo, uint32_t lastBlock) {
    switch (bs.GetBits(4)) {
        case 1:
            if (lastBlock != 0x1B3) return -4;
            return mpeg_decode_sequence_extension(bs, frameInfo);
        case 2:
            return mpeg_decode_sequence_display_extension(bs, frameInfo);
        case 3:
        case 7:
            bs.Skip(4);
            return 0;
        case 8:
            if (lastBlock != 0x100) return -4;
            return mpeg_decode_picture_coding_extension(bs, frameInfo);
        default:
            return 0;
    }
}

int CMPEG2ESParser::Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) {
    if (pESBuffer == nullptr || nESBufferLen == 0) return -1;
    CBitsStream bs;
    bs.Init(pESBuffer, nESBufferLen);
    uint32_t last = 0;
    // Every pass that continues consumes at least one byte, so the buffer length is a sufficient
    // bound on passes.
    for (uint32_t step = 0; step < nESBufferLen; ++step) {
        // Header parsing can stop in the middle of a byte, while start codes begin on byte
        // boundaries.
        bs.ByteAlign();
        if (bs.IsExhausted() || bs.Pos() / 8 >= nESBufferLen) return -1;
        const uint32_t code = bs.ShowBits(32);
        if (code == 0x100 || code == 0x1B2) {
            bs.Skip(32);
            if (code == 0x100) {
                // Steps over the 10-bit temporal reference to reach the 3-bit coding type.
                bs.Skip(10);
                frameInfo.frameSubType = PictureSubType(bs.GetBits(3));
            }
            frameInfo.width = m_nWidth;
            frameInfo.height = m_nHeight;
            frameInfo.frameRate = m_nRate;
            last = code;
        } else if (code >= 0x101 && code <= 0x1AF) {
            // The first slice ends the headers and is the only successful exit; running out of
            // data first gives -1.
            return 0;
        } else if (code == 0x1B3) {
            bs.Skip(32);
            const int ret = ParseSeqBlock(bs, frameInfo);
            if (ret != 0) return ret;
            last = code;
        } else if (code == 0x1B5) {
            bs.Skip(32);
            const int ret = ParseExtBlock(bs, frameInfo, last);
            if (ret != 0) return ret;
            last = code;
        } else {
            bs.Skip(8);
        }
    }
    return -1;
}

int CMPEG2ESParser::GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) {
    if (pESBuffer == nullptr) return -1;
    for (uint32_t i = NextCode(pESBuffer, nESBufferLen, 0); i + 4 <= nESBufferLen;
         i = NextCode(pESBuffer, nESBufferLen, i + 1)) {
        const uint8_t c = pESBuffer[i + 3];
        // A slice found before any picture header means the type can't be known from this buffer.
        if (c >= 0x01 && c <= 0xAF) return -1;
        if (c == 0x00) {
            CBitsStream bs;
            bs.Init(pESBuffer + i + 4, nESBufferLen - i - 4);
            bs.Skip(10);
            return PictureSubType(bs.GetBits(3));
        }
    }
    return -1;
}

static bool HasPictureMark(const uint8_t* p, uint32_t n) {
    if (p == nullptr) return false;
    for (uint32_t i = NextCode(p, n, 0); i + 4 <= n; i = NextCode(p, n, i + 1)) {
        const uint8_t c = p[i + 3];
        // Accepts a picture header, first slice, sequence header, sequence end or group header.
        // Later slices (0x02 to 0xAF) don't count, since they continue a picture already begun.
        if (c == 0x00 || c == 0x01 || c == 0xB3 || c == 0xB7 || c == 0xB8) return true;
    }
    return false;
}

bool CMPEG2ESParser::IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) { return HasPictureMark(pESBuffer, nESBufferLen); }

bool CMPEG2ESParser::IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) {
    return HasPictureMark(pESBuffer, nESBufferLen);
}

} }  // namespace Kavro::Quarn
