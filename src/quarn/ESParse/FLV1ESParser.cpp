/*
 * Reads the fixed-layout start of a Sorenson H.263 picture: the start code, the size code with its
 * optional explicit dimensions, and the two-bit picture type. A buffer is taken to hold one whole
 * picture, which is why the next-frame test answers true without looking at it.
 */
#include "ESParse/FLV1ESParser.h"

#include "Tools/BitsStream.h"

namespace Kavro { namespace Quarn {

CFLV1ESParser::CFLV1ESParser() : m_CurFrameType(-1) {}

int CFLV1ESParser::GetEncodeType() { return QN_ENCODE_VIDEO_FLV1; }

int CFLV1ESParser::GetFrameSubType(uint8_t*, uint32_t) { return m_CurFrameType; }

// The start code is 16 zero bits and a one, so a buffer beginning 00 00 80 matches; 17 bits need
// three bytes.
bool CFLV1ESParser::IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) {
    if (pESBuffer == nullptr || nESBufferLen < 3) return false;
    CBitsStream bs;
    bs.Init(pESBuffer, nESBufferLen);
    return bs.GetBits(17) == 1;
}

bool CFLV1ESParser::IsNextFrame(const uint8_t*, uint32_t) { return true; }

int CFLV1ESParser::Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) {
    if (pESBuffer == nullptr || nESBufferLen == 0) return -1;
    CBitsStream bs;
    bs.Init(pESBuffer, nESBufferLen);
    // Start code, five-bit version and eight-bit temporal reference: 30 bits before the size code.
    bs.Skip(17 + 5 + 8);
    uint32_t w = 0, h = 0;
    switch (bs.GetBits(3)) {
        case 0: w = bs.GetBits(8); h = bs.GetBits(8); break;
        case 1: w = bs.GetBits(16); h = bs.GetBits(16); break;
        case 2: w = 352; h = 288; break;
        case 3: w = 176; h = 144; break;
        case 4: w = 128; h = 96; break;
        case 5: w = 320; h = 240; break;
        case 6: w = 160; h = 120; break;
        default: break;
    }
    frameInfo.width = static_cast<int32_t>(w);
    frameInfo.height = static_cast<int32_t>(h);
    m_CurFrameType = static_cast<int>(bs.GetBits(2));
    frameInfo.frameSubType = m_CurFrameType;
    bs.Skip(1 + 5);
    while (!bs.IsExhausted() && bs.GetOneBit()) bs.Skip(8);
    frameInfo.frameRate = 25;
    return 0;
}

} }  // namespace Kavro::Quarn
