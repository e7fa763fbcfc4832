/*
 * Writes the AAC pieces of each audio frame straight to the sink inherited from the base class,
 * without a writer handle. ToCodec passes or transcodes the frame, and the loop then gives each
 * piece its position in the output.
 */
#include "AAC/AACVolmex.h"

#include <cstring>

namespace Kavro { namespace Volmex {

CAACVolmex::CAACVolmex(int nVXType, int) : CAudioOnlyVolmex(nVXType, -1), m_nPos(0)
{
    std::memset(&m_subFrames, 0, sizeof(m_subFrames));
}

int CAACVolmex::Volmex(void*, int&, QN_FRAME_INFO* frame)
{
    if (frame == nullptr || frame->frameType != QN_FRAME_TYPE_AUDIO) {
        return Finish(0);
    }
    const int r = ToCodec(frame, BL_ENCODE_AUDIO_AAC, "audio_encode_aac", m_subFrames);
    if (m_subFrames.frame_number > 0 && PiecesFit(*frame, m_subFrames)) {
        uint8_t* at = frame->streamPointer;
        for (int i = 0; i < m_subFrames.frame_number; ++i) {
            BLOutputData out;
            std::memset(&out, 0, sizeof(out));
            out.struct_size = sizeof(BLOutputData);
            out.data_pointer = at;
            out.data_size = m_subFrames.eachframe_length[i];
            out.offset_type = 0;
            out.offset_pos = static_cast<uint32_t>(m_nPos);
            out.offset_pos64 = m_nPos;
            DataCB(&out);
            // Pieces of 300 and 200 bytes go to positions 0 and 300, and the next frame's first
            // piece goes to 500.
            m_nPos += m_subFrames.eachframe_length[i];
            at += m_subFrames.eachframe_length[i];
        }
    }
    return Finish(r);
}

}}  // namespace Kavro::Volmex

VX_REGISTER_CONVERTER(VX_FAMILY_AAC, CAACVolmex)
