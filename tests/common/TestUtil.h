// Shared helpers for the test suites: temporary folders, running ffmpeg/ffprobe,
// reading files, CRC-32 of byte ranges and plans for feeding input in pieces.
#ifndef KAVRO_TESTS_TESTUTIL_H
#define KAVRO_TESTS_TESTUTIL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace testutil {

// A folder that lives as long as the test process; removed at exit.
const std::string& TempDir();
// A fresh path inside TempDir() ending with the given suffix (".ts", ".h264", ...).
std::string TempPath(const std::string& suffix);

// Runs a shell command; captures standard output when out is given. Answers the exit status.
int Run(const std::string& cmd, std::string* out = nullptr);
bool HaveTool(const std::string& tool);  // ffmpeg, ffprobe, mkvinfo, ...
// Runs "ffmpeg -v error -y <args>"; answers true on exit status 0.
bool Ffmpeg(const std::string& args);

std::vector<uint8_t> ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const void* data, size_t size);

uint32_t Crc32(const uint8_t* data, size_t size);  // the zlib/IEEE CRC-32

struct ProbePacket {
  int streamIndex = -1;
  std::string codecType;  // "video" or "audio"
  long long pts = 0;      // in the stream's time base; INT64_MIN when absent
  long long dts = 0;
  long long size = 0;
  bool key = false;
  double ptsTime = 0;
  double dtsTime = 0;       // 0 when absent, as the two below
  double durationTime = 0;
};
// ffprobe -show_packets of a file, in file order.
std::vector<ProbePacket> ProbePackets(const std::string& path, const std::string& extra = "");
// One ffprobe -show_entries query rendered as "key=value" lines (default writer, no wrappers).
std::string ProbeEntries(const std::string& path, const std::string& entries, const std::string& extra = "");

// What a call writes on standard error (file descriptor 2).
std::string StderrOf(const std::function<void()>& call);

// Piece sizes that cover a buffer of total bytes: whole, fixed size, or random sizes from a seed.
std::vector<size_t> PiecesWhole(size_t total);
std::vector<size_t> PiecesFixed(size_t total, size_t piece);
std::vector<size_t> PiecesRandom(size_t total, unsigned seed, size_t maxPiece = 4096);

}  // namespace testutil

#define SKIP_WITHOUT(tool) \
  do { if (!testutil::HaveTool(tool)) GTEST_SKIP() << tool " not installed"; } while (0)

#endif
