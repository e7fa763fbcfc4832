// Media made with ffmpeg for the PES, audio head and detection tests.
#ifndef KAVRO_TESTS_DETECTFIXTURES_H
#define KAVRO_TESTS_DETECTFIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace detectfx {

// Runs ffmpeg with the given arguments writing to a fresh file with the given suffix;
// the same (args, suffix) pair is made once per process. Answers the path, or "" when
// ffmpeg failed.
std::string MakeMedia(const std::string& args, const std::string& suffix);

// Sizes of the packets ffprobe lists for the file (optionally one stream type:
// "video" or "audio").
std::vector<long long> ProbeSizes(const std::string& path, const std::string& codecType = "");

// Offset of the first byte after an ID3v2 tag at the start of the data (0 without one).
size_t SkipId3v2(const std::vector<uint8_t>& data);

}  // namespace detectfx

#endif
