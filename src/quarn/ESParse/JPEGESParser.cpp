/*
 * Finds the picture size of a JPEG by walking its marker segments up to the first frame header of
 * type 0xC0 to 0xC3, and reports it through Parse. The two frame tests don't walk segments; they
 * share one plain byte search for a start-of-image marker. No call depends on an earlier one.
 */
#include "ESParse/JPEGESParser.h"

namespace Kavro { namespace Quarn {

CJPEGESParser::CJPEGESParser() : m_JPEGInfo{0, 0} {}

int CJPEGESParser::GetEncodeType() { return QN_ENCODE_VIDEO_JPEG; }

int CJPEGESParser::GetFrameSubType(uint8_t*, uint32_t) { return 0; }

bool CJPEGESParser::GetPicSize(uint8_t* pESBuffer, uint32_t nESBufferLen, JPEGInfo& param) {
    if (pESBuffer == nullptr) return false;
    const uint64_t n = nESBufferLen;
    bool sawSoi = false;
    uint64_t i = 0;
    while (i + 4 <= n) {
        if (pESBuffer[i] != 0xFF) {
            ++i;
            continue;
        }
        const uint8_t m = pESBuffer[i + 1];
        if (!sawSoi) {
            if (m == 0xD8) {
                sawSoi = true;
                i += 2;
            } else {
                ++i;
            }
            continue;
        }
        if (m == 0xD8 || m == 0xD9) {
            i += 2;
        } else if (m >= 0xC0 && m <= 0xC3) {
            const uint64_t segLen = (uint64_t(pESBuffer[i + 2]) << 8) | pESBuffer[i + 3];
            // The segment must hold precision, height and width and lie within the buffer.
            if (segLen <= 4 || i + 2 + segLen > n || segLen < 7) return false;
            // The length check above guarantees seven bytes from the length field on, so reads up
            // to i + 8 stay inside the buffer. Height comes first: 04 38 is 1080.
            const uint8_t precision = pESBuffer[i + 4];
            if (precision < 1 || precision > 16) return false;
            param.height = (uint32_t(pESBuffer[i + 5]) << 8) | pESBuffer[i + 6];
            param.width = (uint32_t(pESBuffer[i + 7]) << 8) | pESBuffer[i + 8];
            return true;
        } else if (m >= 0xC4 && m <= 0xFE) {
            const uint64_t segLen = (uint64_t(pESBuffer[i + 2]) << 8) | pESBuffer[i + 3];
            // The length counts its own two bytes but not the marker's, hence the extra 2. Jumping
            // whole segments keeps a thumbnail inside an application segment from being taken for
            // the picture.
            i += 2 + segLen;
        } else {
            // Moves one byte only, so in FF FF C0 the second FF can still pair with C0.
            ++i;
        }
    }
    return false;
}

int CJPEGESParser::Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) {
    JPEGInfo info{0, 0};
    if (!GetPicSize(pESBuffer, nESBufferLen, info)) info = JPEGInfo{0, 0};
    frameInfo.width = static_cast<int32_t>(info.width);
    frameInfo.height = static_cast<int32_t>(info.height);
    return 1;
}

static bool HasSoi(const uint8_t* p, uint32_t n) {
    if (p == nullptr) return false;
    for (uint32_t i = 0; i + 3 <= n; ++i) {
        // The third byte must be the FF that opens the next marker, which rules out chance FF D8
        // pairs.
        if (p[i] == 0xFF && p[i + 1] == 0xD8 && p[i + 2] == 0xFF) return true;
    }
    return false;
}

bool CJPEGESParser::IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) { return HasSoi(pESBuffer, nESBufferLen); }

bool CJPEGESParser::IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) { return HasSoi(pESBuffer, nESBufferLen); }

} }  // namespace Kavro::Quarn
