/*
 * Completes one video frame's bytes in place, by codec: an MPEG-4 key frame gets the header
 * object's stored bytes in front, while H.264 frames are mended with the first short key frame
 * that an earlier call remembered. The result for H.264 therefore depends on the calls before it,
 * and frames pass unchanged until a header object is set.
 */
#include "FileAnalzyer/ASF/ASFExProcess.h"

#include <cstring>
#include <new>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

bool CAsfExProcess::BeginsWith(const std::vector<uint8_t>& frame, const uint8_t* bytes, size_t n)
{
    return frame.size() >= n && std::memcmp(frame.data(), bytes, n) == 0;
}

void CAsfExProcess::Prepend(std::vector<uint8_t>& frame, const std::vector<uint8_t>& front)
{
    try {
        frame.insert(frame.begin(), front.begin(), front.end());
    } catch (const std::bad_alloc&) {
    }
}

// The NAL header after a 3- or 4-byte start code becomes that of a reference P slice,
// when it is a non-IDR slice at all.
void CAsfExProcess::MarkPSlice(std::vector<uint8_t>& frame)
{
    static const uint8_t kStart3[3] = {0, 0, 1};
    static const uint8_t kStart4[4] = {0, 0, 0, 1};
    size_t nal = 0;
    if (BeginsWith(frame, kStart3, 3)) {
        nal = 3;
    } else if (BeginsWith(frame, kStart4, 4)) {
        nal = 4;
    } else {
        return;
    }
    // 0x41 & 0x1F is 1, so 0x41 becomes 0x61; 0x65 gives 5 and stays. The size test covers a frame
    // that ends right after its start code.
    if (frame.size() > nal && (frame[nal] & 0x1F) == 1) frame[nal] = 0x61;
}

void CAsfExProcess::GetIntactFrame(std::vector<uint8_t>& frame, bool key, int32_t seq)
{
    if (m_headObj == nullptr) return;
    if (m_headObj->m_videoEncodeType == QN_ENCODE_VIDEO_MPEG4) {
        static const uint8_t kVol[4] = {0, 0, 1, 0};
        static const uint8_t kVos[4] = {0, 0, 1, 0xB0};
        if (key && !m_headObj->m_esHeader.empty() && !BeginsWith(frame, kVol, 4) && !BeginsWith(frame, kVos, 4)) {
            Prepend(frame, m_headObj->m_esHeader);
        }
        return;
    }
    if (m_headObj->m_videoEncodeType == QN_ENCODE_VIDEO_KV_H264 && key && frame.size() < kParameterSetPacketMax) {
        if (m_spsData.empty()) {
            try {
                m_spsData = frame;
                m_nSpsSeq = seq;
            } catch (const std::bad_alloc&) {
                m_spsData.clear();
            }
        }
        return;
    }
    // A frame numbered at or before the remembered packet, which a by-index read can ask for,
    // passes unchanged.
    if (m_spsData.empty() || seq <= m_nSpsSeq || frame.size() < 4) return;
    if (key) {
        Prepend(frame, m_spsData);
    } else {
        MarkPSlice(frame);
    }
}

}}  // namespace Kavro::Quarn
