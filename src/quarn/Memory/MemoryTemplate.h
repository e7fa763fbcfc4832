// Small helpers that free and allocate arrays and single objects; allocation failures
// leave a null pointer instead of throwing.
#ifndef KAVRO_QUARN_MEMORY_MEMORYTEMPLATE_H
#define KAVRO_QUARN_MEMORY_MEMORYTEMPLATE_H

namespace Kavro { namespace Quarn {

template <typename T>
inline void DELETE_ARRAY(T*& p)
{
    if (p != nullptr) {
        delete[] p;
        p = nullptr;
    }
}

template <typename T>
inline void TRY_DELETE_ARRAY(T*& p)
{
    if (p != nullptr) {
        delete[] p;
        p = nullptr;
    }
}

template <typename T>
inline void DELETE_SINGLE(T*& p)
{
    if (p != nullptr) {
        delete p;
        p = nullptr;
    }
}

// Allocates n elements; the pointer is null when n is not positive or memory runs out.
template <typename T>
inline void TRY_ALLOC_ARRAY(T*& p, int n)
{
    p = nullptr;
    if (n <= 0) {
        return;
    }
    try {
        p = new T[static_cast<unsigned int>(n)];
    } catch (...) {
        p = nullptr;
    }
}

}}  // namespace Kavro::Quarn

#endif
