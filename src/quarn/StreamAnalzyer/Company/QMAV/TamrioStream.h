// QMAV frame reader (a customer's copy of the KAV frame format).
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_QMAV_TAMRIOSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_QMAV_TAMRIOSTREAM_H

#include <cstdint>

namespace Kavro { namespace Quarn {

#pragma pack(push, 1)
struct QMAV_STD_FRAME_HEAD {
    uint32_t dwFlag;
    uint8_t chType;
    uint8_t chSubType;
    uint8_t chChannel;
    uint8_t chSubSeq;
    uint32_t dwSeq;
    int32_t dwFrameLen;
    uint32_t dateTime;
    uint16_t nTimeStamp;
    uint8_t nExtFrameLen;
    uint8_t nTotalValue;
};

struct QMAV_FRAME_TAIL {
    uint32_t dwFlag;
    uint32_t nFrameLen;
};
#pragma pack(pop)

static_assert(sizeof(QMAV_STD_FRAME_HEAD) == 24, "QMAV head is 24 bytes");

class CQMAVStream {
public:
    // Frame kind, length bound and head sum of a 24-byte head; the magic is not looked at.
    static bool CheckStdFrameHead(const QMAV_STD_FRAME_HEAD* head);
};

} }  // namespace Kavro::Quarn

#endif
