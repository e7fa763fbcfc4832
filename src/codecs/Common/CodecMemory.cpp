/*
 * Allocates and frees zero-filled byte buffers, with a countdown that can make one chosen
 * allocation fail.
 */
#include "Common/CodecMemory.h"

#include <atomic>
#include <cstring>

namespace Kavro { namespace AudioCodecs {

namespace {
std::atomic<int> g_failAfter{-1};
}

bool AcAllocationShouldFail() {
  // Set to 2, the countdown lets two allocations pass, fails the third and returns to -1.
  int n = g_failAfter.load(std::memory_order_relaxed);
  if (n < 0) return false;
  if (n == 0) {
    g_failAfter.store(-1, std::memory_order_relaxed);
    return true;
  }
  g_failAfter.store(n - 1, std::memory_order_relaxed);
  return false;
}

void AcFailAllocationAfter(int count) { g_failAfter.store(count, std::memory_order_relaxed); }

unsigned char* AcAllocBytes(size_t size) {
  if (AcAllocationShouldFail()) return nullptr;
  // A size of 0 still gets one byte, so null means failure only.
  unsigned char* p = new (std::nothrow) unsigned char[size == 0 ? 1 : size];
  if (p) std::memset(p, 0, size == 0 ? 1 : size);
  return p;
}

void AcFreeBytes(void* p) { delete[] static_cast<unsigned char*>(p); }

} }
