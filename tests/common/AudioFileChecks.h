// Checks of audio files with the real tools, shared by the writer and converter suites.
#ifndef KAVRO_TESTS_AUDIOFILECHECKS_H
#define KAVRO_TESTS_AUDIOFILECHECKS_H

#include <sstream>
#include <string>

#include "TestUtil.h"

namespace audiocheck {

// What "ffmpeg -v warning -i path -f null -" prints, less two notes ffmpeg gives for every file
// of these layouts: a WAV fmt chunk names no channel layout, and a CBR MP3 has no Info frame.
inline std::string FfmpegWarnings(const std::string& path, const std::string& extra = "") {
    std::string out;
    if (testutil::Run("ffmpeg -nostdin -v warning " + extra + " -i " + path + " -f null - 2>&1", &out) != 0)
        out += "(ffmpeg failed)\n";
    std::istringstream lines(out);
    std::string line, kept;
    while (std::getline(lines, line)) {
        if (line.find("Guessed Channel Layout") != std::string::npos) continue;
        if (line.find("Estimating duration from bitrate") != std::string::npos) continue;
        kept += line + "\n";
    }
    return kept;
}

}  // namespace audiocheck

#endif
