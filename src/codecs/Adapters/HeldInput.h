// Input an adapter could not code in its call (the frame list or the output room was full, or a
// frame is not complete yet), held to go first in the next call.
#ifndef KAVRO_AUDIOCODECS_HELDINPUT_H
#define KAVRO_AUDIOCODECS_HELDINPUT_H

#include <cstddef>

namespace Kavro { namespace AudioCodecs {

class HeldInput {
 public:
  HeldInput() = default;
  HeldInput(const HeldInput&) = delete;
  HeldInput& operator=(const HeldInput&) = delete;
  ~HeldInput();

  // The held bytes followed by the new ones become the view; false when memory fails (the held
  // bytes stay as they were).
  bool Join(const unsigned char* data, size_t size);
  const unsigned char* Data() const { return view_; }
  size_t Size() const { return viewSize_; }
  // Keeps the view from `used` on for the next call; false when memory fails (then nothing is
  // held).
  bool Keep(size_t used);
  // Adds bytes behind the held ones; false when memory fails.
  bool Append(const unsigned char* data, size_t size);
  size_t Held() const { return held_; }
  void Clear() { held_ = 0; view_ = nullptr; viewSize_ = 0; }

 private:
  bool Reserve(size_t need);

  unsigned char* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t held_ = 0;
  const unsigned char* view_ = nullptr;
  size_t viewSize_ = 0;
};

} }

#endif
