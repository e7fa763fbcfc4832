// Allocation for the codec suite: every allocation goes through here so that a failure becomes a
// result code, and so that tests can make a chosen allocation fail.
#ifndef KAVRO_AUDIOCODECS_CODECMEMORY_H
#define KAVRO_AUDIOCODECS_CODECMEMORY_H

#include <cstddef>
#include <new>

namespace Kavro { namespace AudioCodecs {

// True when the next allocation is to fail (test control; never true in normal use).
bool AcAllocationShouldFail();

// Lets `count` further allocations succeed and fails the one after; a negative count switches
// failures off. Used by the tests only.
void AcFailAllocationAfter(int count);

// Zero-filled byte buffer, or null.
unsigned char* AcAllocBytes(size_t size);
void AcFreeBytes(void* p);

template <typename T>
T* AcNew() {
  if (AcAllocationShouldFail()) return nullptr;
  return new (std::nothrow) T();
}

template <typename T>
void AcDelete(T* p) {
  delete p;
}

} }

#endif
