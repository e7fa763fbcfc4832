// Helpers of the AVI converter tests.
#ifndef KAVRO_TESTS_AVICONVUTIL_H
#define KAVRO_TESTS_AVICONVUTIL_H

#include <sstream>
#include <string>

namespace mp4t {

// ffmpeg's tool notes "Guessed Channel Layout" for every WAVEFORMATEX stream (its own AVI
// and WAV output included): the format has no channel mask. Every other line stays.
inline std::string WithoutLayoutNote(const std::string& text)
{
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("Guessed Channel Layout", 0) != 0) out += line + "\n";
    }
    return out;
}

}  // namespace mp4t

#endif
