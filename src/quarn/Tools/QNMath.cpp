#include "Tools/QNMath.h"

#include <climits>
#include <cmath>

namespace Kavro { namespace Quarn {

uint32_t CQNMath::Log2(int32_t n) {
    uint32_t v = static_cast<uint32_t>(n);
    uint32_t bits = 1;
    while (v > 1) {
        v >>= 1;
        ++bits;
    }
    return bits;
}

int CQNMath::Round(double rate) {
    if (std::isnan(rate)) return 0;
    double whole = std::trunc(rate);
    if (rate - whole >= 0.5) whole += 1.0;
    if (whole >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (whole <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(whole);
}

double CQNMath::conv_fx(int32_t fx) { return fx / 65536.0; }

} }  // namespace Kavro::Quarn
