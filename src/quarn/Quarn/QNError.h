// The last-error cell of a facade: a QN_RESULT code, 0 at creation. It may be read from
// another thread (QN_GetLastError) while the facade works, so it is atomic.
#ifndef KAVRO_QUARN_QUARN_QNERROR_H
#define KAVRO_QUARN_QUARN_QNERROR_H

#include <atomic>
#include <cstdint>

namespace Kavro { namespace Quarn {

class CError {
public:
    CError() : m_errType(0) {}
    int Get() const { return m_errType.load(std::memory_order_relaxed); }
    void Set(int code) { m_errType.store(code, std::memory_order_relaxed); }

    std::atomic<int32_t> m_errType;
};

}}  // namespace Kavro::Quarn

#endif
