// HIK private stream reader.
#ifndef KAVRO_QUARN_STREAMANALZYER_HIK_HIKPRIVATESTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_HIK_HIKPRIVATESTREAM_H

#include "StreamAnalzyer/HIK/HIKDefine.h"

namespace Kavro { namespace Quarn {

class CHikPrivateStream {
public:
    // Group head test; for a video group it also takes the picture size (see below).
    static bool IsGroupHeader(const HIK_GROUP_HEADER* group, unsigned& width, unsigned& height,
                              const HIK_FILE_HEADER* fileHead);
    // Picture size of a group, from its size field or, for a size code, from the file head.
    static bool IsValidPictureSize(const HIK_GROUP_HEADER* group, unsigned& width, unsigned& height,
                                   const HIK_FILE_HEADER* fileHead);
    static bool IsBlockHeader(const HIK_BLOCK_HEADER* block, unsigned width, unsigned height);
};

} }  // namespace Kavro::Quarn

#endif
