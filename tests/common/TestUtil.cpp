/*
 * Gives tests temporary paths, shell commands with captured output, parsed ffprobe listings and
 * plans for cutting input. Run is the base of the tool helpers: HaveTool and Ffmpeg look at its
 * exit status, while the probe functions use the text it collects and ignore the status, so a
 * failed probe shows up as an empty or short result. Temporary paths hang off one folder per
 * process, created on first use, which StderrOf also uses.
 */
#include "TestUtil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace testutil {

namespace {
struct TempRoot {
  std::string path;
  TempRoot() {
    char tmpl[] = "/tmp/kavro-test-XXXXXX";
    char* p = mkdtemp(tmpl);
    // If no folder can be made, /tmp itself is used.
    path = p ? p : "/tmp";
  }
  ~TempRoot() {
    // The prefix test keeps the /tmp fallback from being deleted. Setting KAVRO_KEEP_TEMP to any
    // value, even an empty one, leaves the folder for inspection.
    if (path.rfind("/tmp/kavro-test-", 0) == 0 && !getenv("KAVRO_KEEP_TEMP")) {
      std::string cmd = "rm -rf '" + path + "'";
      int rc = system(cmd.c_str());
      (void)rc;
    }
  }
};
}  // namespace

const std::string& TempDir() {
  static TempRoot root;
  return root.path;
}

std::string TempPath(const std::string& suffix) {
  static std::atomic<int> counter{0};
  // The atomic counter gives each caller its own name, such as f0.ts then f1.ts, across threads
  // too. The file itself is not created.
  return TempDir() + "/f" + std::to_string(counter++) + suffix;
}

int Run(const std::string& cmd, std::string* out) {
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  char buf[65536];
  size_t n;
  // Output is read to the end even when nobody wants it, so the command can't block on a full
  // pipe. Text is appended to out, which is not cleared first.
  while ((n = fread(buf, 1, sizeof buf, f)) > 0)
    if (out) out->append(buf, n);
  int st = pclose(f);
  // A shell ended by a signal has no exit status and answers -1, like a failed popen.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

bool HaveTool(const std::string& tool) {
  return Run("command -v " + tool + " >/dev/null 2>&1") == 0;
}

bool Ffmpeg(const std::string& args) {
  return Run("ffmpeg -nostdin -hide_banner -v error -y " + args + " </dev/null") == 0;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

uint32_t Crc32(const uint8_t* data, size_t size) {
  static uint32_t table[256];
  // The initializer of a local static runs once, even with several threads, so the table is
  // complete before its first use.
  static bool ready = [] {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      table[i] = c;
    }
    return true;
  }();
  (void)ready;
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  // Empty input gives 0, and the ASCII digits "123456789" give 0xCBF43926, the usual check value.
  return c ^ 0xFFFFFFFFu;
}

static long long ToLL(const std::string& v) {
  // The lowest value marks an absent number, since 0 and negative timestamps are valid.
  if (v.empty() || v == "N/A") return LLONG_MIN;
  return std::strtoll(v.c_str(), nullptr, 10);
}

std::vector<ProbePacket> ProbePackets(const std::string& path, const std::string& extra) {
  std::string out;
  Run("ffprobe -v error " + extra +
          " -show_entries packet=stream_index,codec_type,pts,dts,size,flags,pts_time,dts_time,duration_time -of csv=p=0:nk=0 '" + path +
          "' 2>/dev/null",
      &out);
  std::vector<ProbePacket> pk;
  std::istringstream ls(out);
  std::string line;
  while (std::getline(ls, line)) {
    if (line.empty()) continue;
    ProbePacket p;
    std::istringstream fs(line);
    std::string kv;
    // Keys are printed with the values, so fields are matched by name and their order doesn't
    // matter: "pts=3600" sets pts. Parts without "=" are skipped.
    while (std::getline(fs, kv, ',')) {
      auto eq = kv.find('=');
      if (eq == std::string::npos) continue;
      std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
      if (k == "codec_type") p.codecType = v;
      else if (k == "stream_index") p.streamIndex = static_cast<int>(ToLL(v));
      else if (k == "pts") p.pts = ToLL(v);
      else if (k == "dts") p.dts = ToLL(v);
      else if (k == "size") p.size = ToLL(v);
      else if (k == "flags") p.key = v.find('K') != std::string::npos;
      else if (k == "pts_time") p.ptsTime = (v == "N/A") ? 0 : std::strtod(v.c_str(), nullptr);
      else if (k == "dts_time") p.dtsTime = (v == "N/A") ? 0 : std::strtod(v.c_str(), nullptr);
      else if (k == "duration_time") p.durationTime = (v == "N/A") ? 0 : std::strtod(v.c_str(), nullptr);
    }
    pk.push_back(p);
  }
  return pk;
}

std::string ProbeEntries(const std::string& path, const std::string& entries, const std::string& extra) {
  std::string out;
  Run("ffprobe -v error " + extra + " -show_entries " + entries + " -of default=nw=1 '" + path + "' 2>/dev/null",
      &out);
  return out;
}

std::vector<size_t> PiecesWhole(size_t total) { return {total}; }

std::vector<size_t> PiecesFixed(size_t total, size_t piece) {
  std::vector<size_t> v;
  // A piece of 0 would never advance the loop, so it becomes 1. A total of 10 in pieces of 4 gives
  // 4, 4, 2; a total of 0 gives no pieces.
  if (piece == 0) piece = 1;
  for (size_t at = 0; at < total; at += piece) v.push_back(std::min(piece, total - at));
  return v;
}

std::vector<size_t> PiecesRandom(size_t total, unsigned seed, size_t maxPiece) {
  // The seed fixes the sizes, so a failing split can be repeated. The last piece is cut to what
  // remains.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> d(1, maxPiece ? maxPiece : 1);
  std::vector<size_t> v;
  for (size_t at = 0; at < total;) {
    size_t n = std::min(d(rng), total - at);
    v.push_back(n);
    at += n;
  }
  return v;
}

std::string StderrOf(const std::function<void()>& call) {
  // Flushed before the switch so that earlier buffered text doesn't land in the file, and again
  // after the call so that its own text does.
  std::fflush(stderr);
  const std::string path = TempPath(".err");
  const int saved = dup(2);
  const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
  if (saved < 0 || fd < 0) {
    if (saved >= 0) close(saved);
    if (fd >= 0) close(fd);
    // The call still runs when redirection can't be set up; just its text is lost.
    call();
    return std::string();
  }
  dup2(fd, 2);
  close(fd);
  call();
  std::fflush(stderr);
  // Descriptor 2 must point back to the saved target before the copy is closed. Redirecting the
  // descriptor rather than the stream also catches direct writes and child processes.
  dup2(saved, 2);
  close(saved);
  const std::vector<uint8_t> b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

}  // namespace testutil
