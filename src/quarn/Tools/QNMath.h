// Small maths of the demuxer.
#ifndef KAVRO_QUARN_TOOLS_QNMATH_H
#define KAVRO_QUARN_TOOLS_QNMATH_H

#include <cstdint>

namespace Kavro { namespace Quarn {

class CQNMath {
public:
    // Number of significant bits of n (1 for 0 and 1); a negative n counts as 32 bits.
    static uint32_t Log2(int32_t n);
    // Integer part plus 1 when the fraction is 0.5 or more; saturates at the int range.
    static int Round(double rate);
    // 16.16 fixed point to a number.
    static double conv_fx(int32_t fx);
};

} }  // namespace Kavro::Quarn

#endif
