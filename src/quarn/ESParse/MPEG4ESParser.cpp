/*
 * Walks MPEG-4 visual start codes to find the picture size, frame rate and picture type. Parse and
 * GetPicSize step over headers until a layer header (0x120 to 0x12F) turns up and hand it to the
 * shared ReadVol. Parse keeps the profile in members from call to call, while GetPicSize tracks it
 * in locals and leaves the object unchanged. ParseBlock20 goes through the same kind of header for
 * the rate, which ReadVol skips. The last three methods only look for the picture start code 0xB6
 * and need no earlier call.
 */
#include "ESParse/MPEG4ESParser.h"

#include <cstring>

#include "Tools/BitsStream.h"

namespace Kavro { namespace Quarn {

namespace {

// Number of significant bits of n, 1 for 0 and 1.
uint32_t BitLength(uint32_t n) {
    // The limit of 32 keeps the shift below the width of the type, beyond which it is undefined.
    // For example 24 gives 5, since 24 >> 4 is 1 and 24 >> 5 is 0.
    uint32_t bits = 1;
    while (bits < 32 && (n >> bits) != 0) ++bits;
    return bits;
}

void SkipVolControl(CBitsStream& bs) {
    if (bs.GetOneBit()) {  // vol_control_parameters
        bs.Skip(2 + 1);    // chroma_format, low_delay
        // The optional buffer-model block takes 79 bits, markers included; a wrong total would
        // shift the fields after it, the size among them.
        if (bs.GetOneBit()) bs.Skip(15 + 1 + 15 + 1 + 15 + 1 + 3 + 11 + 1 + 15 + 1);
    }
}

// Reads a VOL header from the bit after its start code; answers false for a layer
// whose size cannot be had.
bool ReadVol(CBitsStream& bs, int profile, bool studio, uint32_t& width, uint32_t& height) {
    bs.Skip(1);  // random_accessible_vol
    const uint32_t objectType = bs.GetBits(8);
    uint32_t sizeBits = 13;
    // Object types 14 and 15 are accepted only under profile 14 and carry 14-bit sizes; the other
    // types carry 13-bit ones.
    if (objectType == 14 || objectType == 15) {
        if (profile != 14) return false;
        bs.Skip(4);
        const uint32_t shape = bs.GetBits(2);
        bs.Skip(4 + 1);
        if (shape == 2) return false;
        bs.Skip(1);
        if (bs.GetBits(2) == 0) return false;  // chroma_format
        if (bs.GetBits(4) != 10) return false;  // bit depth
        if (shape != 0) return false;
        sizeBits = 14;
    } else {
        if (studio) return false;
        if (bs.GetOneBit()) bs.Skip(4 + 3);
        // Aspect code 15 means that an explicit ratio of two 8-bit numbers follows.
        if (bs.GetBits(4) == 15) bs.Skip(16);
        SkipVolControl(bs);
        if (bs.GetBits(2) != 0) return false;  // only rectangular layers carry a size
        bs.Skip(1);
        const uint32_t resolution = bs.GetBits(16);
        // Zero must be refused before the subtraction below, which would wrap to 0xFFFFFFFF and
        // skip 32 bits.
        if (resolution == 0) return false;
        bs.Skip(1);
        // The fixed increment takes as many bits as resolution - 1 needs: 25 gives 5 bits, 30000
        // gives 15.
        if (bs.GetOneBit()) bs.Skip(BitLength(resolution - 1));
    }
    bs.Skip(1);
    width = bs.GetBits(sizeBits);
    bs.Skip(1);
    height = bs.GetBits(sizeBits);
    // Both outputs are already written here, so a caller may use them only when the answer is
    // true.
    return !bs.IsExhausted();
}

}  // namespace

CMPEG4ESParser::CMPEG4ESParser() : m_nStudioProfile(0), m_nProfile(0), m_nLevel(0) {}

int CMPEG4ESParser::GetEncodeType() { return QN_ENCODE_VIDEO_MPEG4; }

int CMPEG4ESParser::Parse(uint8_t* pESBuffer, uint32_t nESBufferLen, FrameInfo& frameInfo) {
    if (pESBuffer == nullptr || nESBufferLen == 0) return -1;
    CBitsStream bs;
    bs.Init(pESBuffer, nESBufferLen);
    // A turn that goes on moves at least one byte, so nESBufferLen turns are enough. Aligning
    // comes first because some branches, such as 0x1B3 with its 52 bits, stop inside a byte.
    for (uint32_t step = 0; step < nESBufferLen; ++step) {
        bs.ByteAlign();
        if (bs.IsExhausted() || bs.Pos() / 8 >= nESBufferLen) return -1;
        const uint32_t code = bs.ShowBits(32);
        if ((code >= 0x100 && code <= 0x11F) || code == 0x1B1) {
            bs.Skip(32);
        } else if (code >= 0x120 && code <= 0x12F) {
            bs.Skip(32);
            uint32_t w = 0, h = 0;
            if (!ReadVol(bs, m_nProfile, m_nStudioProfile != 0, w, h)) return -1;
            frameInfo.width = static_cast<int32_t>(w);
            frameInfo.height = static_cast<int32_t>(h);
            return 0;
        } else if (code == 0x1B0) {
            bs.Skip(32);
            const uint32_t pli = bs.GetBits(8);
            // 0xE1 gives profile 14 and level 1, which turns studio mode on. Nothing here turns it
            // off again, so a later value outside that range makes the call fail.
            m_nProfile = static_cast<int>(pli >> 4);
            m_nLevel = static_cast<int>(pli & 15);
            if (m_nProfile == 0 && m_nLevel == 8) m_nLevel = 0;
            if (m_nProfile == 14 && m_nLevel >= 1 && m_nLevel <= 8) {
                m_nStudioProfile = 1;
            } else if (m_nStudioProfile) {
                return -1;
            }
        } else if (code == 0x1B2) {
            bs.Skip(48);
        } else if (code == 0x1B3) {
            bs.Skip(32 + 18 + 2);
        } else if (code == 0x1B5) {
            bs.Skip(32);
            if (m_nStudioProfile) {
                bs.Skip(4);
                if (bs.GetBits(4) != 1) return -1;
            } else {
                if (bs.GetOneBit()) bs.Skip(7);
                const uint32_t type = bs.GetBits(4);
                if ((type == 1 || type == 2) && bs.GetOneBit()) {
                    bs.Skip(3 + 1);
                    if (bs.GetOneBit()) bs.Skip(24);
                }
            }
        } else if (code == 0x1B6) {
            bs.Skip(32);
            static const int kSub[4] = {0, 1, 2, 1};
            // The coding types I, P, B and S become 0, 1, 2 and 1. The scan goes on afterwards, so
            // a buffer with a VOP but no VOL returns -1 with the subtype already set.
            frameInfo.frameSubType = kSub[bs.GetBits(2)];
        } else {
            bs.Skip(8);
        }
    }
    return -1;
}

bool CMPEG4ESParser::GetPicSize(uint8_t* pESBuffer, uint32_t nESBufferLen, MPEG4_INFO& mpeg4Info) {
    if (pESBuffer == nullptr || nESBufferLen == 0) return false;
    int profile = 0;
    bool studio = false;
    CBitsStream bs;
    bs.Init(pESBuffer, nESBufferLen);
    for (uint32_t step = 0; step < nESBufferLen; ++step) {
        bs.ByteAlign();
        if (bs.IsExhausted() || bs.Pos() / 8 >= nESBufferLen) return false;
        const uint32_t code = bs.ShowBits(32);
        if (code >= 0x120 && code <= 0x12F) {
            bs.Skip(32);
            uint32_t w = 0, h = 0;
            if (!ReadVol(bs, profile, studio, w, h)) return false;
            mpeg4Info.nWidth = w;
            mpeg4Info.nHeight = h;
            return true;
        }
        if (code == 0x1B0) {
            bs.Skip(32);
            const uint32_t pli = bs.GetBits(8);
            profile = static_cast<int>(pli >> 4);
            const int level = static_cast<int>(pli & 15);
            if (profile == 14 && level >= 1 && level <= 8) studio = true;
        } else if (code == 0x1B2 || code == 0x1B3 || (code >= 0x1B5 && code <= 0x1B8)) {
            // Just the start code is stepped over; the body is then scanned byte by byte through
            // the last branch.
            bs.Skip(32);
        } else {
            bs.Skip(8);
        }
    }
    return false;
}

// The caller must provide 20 readable bytes, since they are copied without a length. The result is
// 0 in every case; a zero resolution or increment leaves frameRate and bIsHBE as they were, and
// bIsHBE is never set to false.
int CMPEG4ESParser::ParseBlock20(const uint8_t* pDataAfter20, FrameInfo& frameInfo, bool& bIsHBE) {
    if (pDataAfter20 == nullptr) return 0;
    uint8_t block[20];
    std::memcpy(block, pDataAfter20, sizeof(block));
    CBitsStream bs;
    bs.Init(block, sizeof(block));
    bs.Skip(1 + 8);
    uint32_t verid = 1;
    if (bs.GetOneBit()) {
        verid = bs.GetBits(4);
        bs.Skip(3);
    }
    if (bs.GetBits(4) == 15) bs.Skip(16);
    SkipVolControl(bs);
    const uint32_t shape = bs.GetBits(2);
    if (shape == 3 && verid != 1) bs.Skip(4);
    bs.Skip(1);
    const uint32_t resolution = bs.GetBits(16);
    bs.Skip(1);
    const uint32_t fixedRate = bs.GetOneBit();
    if (resolution == 0) return 0;
    uint32_t increment = 1;
    if (fixedRate) increment = bs.GetBits(BitLength(resolution - 1));
    if (increment == 0) return 0;
    // 30000 / 1001 + 0.5 is 30.47 and becomes 30. Without a fixed rate the increment stays 1, so
    // the resolution itself is the rate.
    const int rate = static_cast<int>(static_cast<double>(resolution) / increment + 0.5);
    frameInfo.frameRate = rate;
    if (rate >= 1 && rate <= 120) bIsHBE = true;
    return 0;
}

// The type sits in the top two bits of the byte after the start code, hence the five bytes asked
// for: 0x50 >> 6 is 1.
int CMPEG4ESParser::GetFrameSubType(uint8_t* pESBuffer, uint32_t nESBufferLen) {
    if (pESBuffer == nullptr) return -1;
    for (uint32_t i = NextCode(pESBuffer, nESBufferLen, 0); i + 5 <= nESBufferLen;
         i = NextCode(pESBuffer, nESBufferLen, i + 1)) {
        if (pESBuffer[i + 3] == 0xB6) {
            static const int kSub[4] = {0, 1, 2, 1};
            return kSub[pESBuffer[i + 4] >> 6];
        }
    }
    return -1;
}

// The first picture start code decides, whether or not the picture's end is in the buffer.
bool CMPEG4ESParser::IsFullFrame(uint8_t* pESBuffer, uint32_t nESBufferLen) {
    if (pESBuffer == nullptr) return false;
    for (uint32_t i = NextCode(pESBuffer, nESBufferLen, 0); i + 4 <= nESBufferLen;
         i = NextCode(pESBuffer, nESBufferLen, i + 1)) {
        if (pESBuffer[i + 3] == 0xB6) return true;
    }
    return false;
}

bool CMPEG4ESParser::IsNextFrame(const uint8_t* pESBuffer, uint32_t nESBufferLen) {
    if (pESBuffer == nullptr) return false;
    for (uint32_t i = NextCode(pESBuffer, nESBufferLen, 0); i + 5 <= nESBufferLen;
         i = NextCode(pESBuffer, nESBufferLen, i + 1)) {
        // Values from 0xC0 up are coding type 3, which does not count as a boundary here although
        // GetFrameSubType reports it as 1.
        if (pESBuffer[i + 3] == 0xB6 && pESBuffer[i + 4] < 0xC0) {
            return true;
        }
    }
    return false;
}

} }  // namespace Kavro::Quarn
