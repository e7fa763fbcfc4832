/*
 * Carries unread bytes from one call to the next in a single growing buffer. Join presents the
 * held and new bytes as one view, the caller reads from it, and Keep stores what was not used.
 * While nothing is held, the view is the caller's own memory, uncopied, so Keep has to run before
 * that memory goes away.
 */
#include "Adapters/HeldInput.h"

#include <cstring>

#include "Common/CodecMemory.h"

namespace Kavro { namespace AudioCodecs {

HeldInput::~HeldInput() { AcFreeBytes(buffer_); }

bool HeldInput::Reserve(size_t need) {
  if (need <= capacity_) return true;
  // Doubles from 256, so a need of 600 gives 1024.
  size_t cap = capacity_ ? capacity_ : 256;
  while (cap < need) cap *= 2;
  unsigned char* p = AcAllocBytes(cap);  // made first: on failure the held bytes stay
  if (!p) return false;
  if (held_) std::memcpy(p, buffer_, held_);
  AcFreeBytes(buffer_);
  buffer_ = p;
  capacity_ = cap;
  return true;
}

bool HeldInput::Join(const unsigned char* data, size_t size) {
  if (held_ == 0) {
    view_ = data;
    viewSize_ = data ? size : 0;
    return true;
  }
  if (data && size) {
    if (!Reserve(held_ + size)) return false;
    std::memcpy(buffer_ + held_, data, size);
    held_ += size;
  }
  view_ = buffer_;
  viewSize_ = held_;
  return true;
}

bool HeldInput::Append(const unsigned char* data, size_t size) {
  if (!Reserve(held_ + size)) return false;
  if (size) std::memcpy(buffer_ + held_, data, size);
  held_ += size;
  return true;
}

bool HeldInput::Keep(size_t used) {
  const size_t rest = used < viewSize_ ? viewSize_ - used : 0;
  if (rest == 0) {
    Clear();
    return true;
  }
  if (view_ == buffer_) {
    // Source and target may overlap, which memcpy does not allow.
    std::memmove(buffer_, buffer_ + used, rest);
  } else {
    // The view is the caller's memory, so Reserve has no old bytes to carry over.
    held_ = 0;
    if (!Reserve(rest)) {
      Clear();
      return false;
    }
    std::memcpy(buffer_, view_ + used, rest);
  }
  held_ = rest;
  view_ = nullptr;
  viewSize_ = 0;
  return true;
}

} }
