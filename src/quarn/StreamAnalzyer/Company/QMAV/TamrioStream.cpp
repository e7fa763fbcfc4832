#include "StreamAnalzyer/Company/QMAV/TamrioStream.h"

namespace Kavro { namespace Quarn {

bool CQMAVStream::CheckStdFrameHead(const QMAV_STD_FRAME_HEAD* head)
{
    if (head == nullptr)
        return false;
    switch (head->chType) {
    case 0x80: case 0xF0: case 0xF1: case 0xFB: case 0xFC: case 0xFD: case 0xFE:
        break;
    default:
        return false;
    }
    if (static_cast<uint32_t>(head->dwFrameLen) > 0xA00000u)
        return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(head);
    uint8_t sum = 0;
    for (int i = 0; i < 23; ++i)
        sum = static_cast<uint8_t>(sum + bytes[i]);
    return sum == bytes[23];
}

} }  // namespace Kavro::Quarn
