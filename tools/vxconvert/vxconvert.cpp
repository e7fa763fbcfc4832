// Example converter over the VX_ functions:
//   vxconvert [OPTIONS] --to TARGET IN OUT      (vxconvert --help for the whole story)
// Reads IN in pieces into a writable buffer, pushes them into one conversion opened with
// the call that wires the target, and writes the output beside OUT, renaming it into
// place only when the conversion succeeded. Exits with the code of the first failure.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Progress.h"
#include "Sink.h"
#include "Tables.h"
#include "Volmex/Volmex.h"

using namespace vxconvert;

namespace {

// Filled by ParseArgs and not changed afterwards. target stays null until --to is seen, and files
// points into argv rather than copying it.
struct Args {
    int from = 0;
    bool haveFrom = false;
    const Target* target = nullptr;
    // Final only when ParseArgs is done: without --api it is then replaced by the target's own
    // call, which is what haveApi is kept for.
    Api api = kApiProc;
    bool haveApi = false;
    // Vectors of pairs rather than maps keep the order of the command line and let a key be given
    // twice; SetOptions then sends both, one after the other.
    std::vector<std::pair<std::string, int>> params;
    std::vector<std::pair<std::string, std::string>> blocks;  // key, TEXT or @FILE
    bool frames = false;
    bool buffer = false;
    bool framed = false;
    bool progress = false;
    bool quiet = false;
    std::vector<const char*> files;
};

// The state the callbacks share.
struct Conversion {
    // Borrowed from main, and null when the library writes the file itself; that open call is
    // given no callback, so none of them meets a null sink.
    Sink* sink = nullptr;
    bool framesCarryOutput = false;  // the frame-data callback delivers the output
    bool raw = false;
    bool csv = false;
    long frames = 0;
};

// The temporary output, removed on a signal before it is renamed into place.
char g_tempPath[PATH_MAX] = {0};

// Runs in signal context, so it keeps to calls that are allowed there, and the path is a plain
// char array for the same reason. Restoring the default action and raising the signal again makes
// the process end by that signal, so the parent sees the true cause.
void OnSignal(int sig)
{
    if (g_tempPath[0] != '\0') {
        ::unlink(g_tempPath);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

// Has no way to report a failed write back to the library: the sink remembers its first error, and
// the feeding loop asks Failed() after each piece.
void OnPackets(unsigned char* data, int length, int64_t offset, int64_t origin, void* user)
{
    Conversion* c = static_cast<Conversion*>(user);
    c->sink->WriteAt(data, length, offset, origin);
}

// VX_Open's callback gets no position, so the bytes go to the end of the output in the order they
// arrive.
void OnPlainPackets(unsigned char* data, int length, void* user)
{
    static_cast<Conversion*>(user)->sink->Append(data, length);
}

// The column order must match the header line printed by main. Columns that do not apply are 0: an
// audio frame, type 2, has 0 for width, height and frame rate, and any other type has 0 for
// channels, sample rate and bits.
void PrintFrame(long index, const VX_FRAME_INFO& info, int length)
{
    const bool audio = info.nFrameType == 2;
    std::printf("%ld,%d,%d,%d,%lld,%lld,%u,%u,%u,%u,%u,%u,%u,%04d-%02d-%02d %02d:%02d:%02d.%03d,%d\n", index,
                info.nFrameType, info.nFrameSubType, info.nValid, static_cast<long long>(info.pts),
                static_cast<long long>(info.dts), audio ? info.Info.audio.nEncodeType : info.Info.video.nEncodeType,
                audio ? 0u : info.Info.video.nWidth, audio ? 0u : info.Info.video.nHeight,
                audio ? 0u : info.Info.video.nFrameRate, audio ? info.Info.audio.nChannel : 0u,
                audio ? info.Info.audio.nSampleRate : 0u, audio ? info.Info.audio.nBitPerSample : 0u, info.nYear,
                info.nMonth, info.nDay, info.nHour, info.nMinute, info.nSecond, info.nMilliSecond, length);
}

// Counts and prints a piece when info is given, and appends its bytes either way, since headers
// and padding belong to the output too. The index printed is the count before this piece, so a
// header that is not counted shows the same index as the frame after it: header 0, video 0, next
// video 1.
void OnFrame(VX_FRAME_INFO* info, unsigned char* data, int length, void* user)
{
    Conversion* c = static_cast<Conversion*>(user);
    if (info != nullptr) {
        if (c->csv) {
            PrintFrame(c->frames, *info, length);
        }
        // Raw frames are frames; a writer's pieces are described as video, audio or data
        // (1 to 3), its headers and padding otherwise.
        if (c->raw || (info->nFrameType >= 1 && info->nFrameType <= 3)) {
            ++c->frames;
        }
    }
    if (c->framesCarryOutput) {
        c->sink->Append(data, length);
    }
}

int Error(int code, const std::string& text)
{
    std::fprintf(stderr, "vxconvert: %s\n", text.c_str());
    return code;
}

// Code, name and meaning in one piece: 2 becomes 2 (VXERR_NoSupport: target not available, or a
// codec it does not carry).
std::string Answer(int code)
{
    return std::to_string(code) + " (" + ResultName(code) + ": " + ResultMeaning(code) + ")";
}

// Appends to bytes, so the caller empties the string first. An empty file succeeds with nothing
// added; a path that cannot be opened leaves errno for the caller's message.
bool ReadWhole(const char* path, std::string& bytes)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
        bytes.append(chunk, n);
    }
    // fread returns 0 both at the end and on an error. ferror tells them apart and must be asked
    // before the file is closed.
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

// 0 when the arguments are complete, -1 after --help or --list-options, else the exit code.
int ParseArgs(int argc, char** argv, Args& a)
{
    const char* usage = "usage: vxconvert [OPTIONS] --to TARGET IN OUT (vxconvert --help lists targets and options)";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Part of the test for each option that takes a value, so --to as the last word matches
        // none of them and ends in the error branch below with "needs a value".
        const bool hasValue = i + 1 < argc;
        if (arg == "-h" || arg == "--help") {
            PrintHelp(stdout);
            return -1;
        } else if (arg == "--list-options") {
            PrintOptions(stdout);
            return -1;
        } else if (arg == "--from" && hasValue) {
            // The increment consumes the value, so the loop does not see it again, and argv[i] in
            // the message is the value. The word after --from is taken as its value even if it
            // starts with a dash.
            if (!FindSource(argv[++i], a.from)) {
                return Error(VXERR_InputParam, std::string("unknown source ") + argv[i] + " (see vxconvert --help)");
            }
            a.haveFrom = true;
        } else if (arg == "--to" && hasValue) {
            a.target = FindTarget(argv[++i]);
            if (a.target == nullptr) {
                return Error(VXERR_InputParam, std::string("unknown target ") + argv[i] + " (see vxconvert --help)");
            }
        } else if (arg == "--api" && hasValue) {
            const std::string api = argv[++i];
            if (api != "open" && api != "proc" && api != "file") {
                return Error(VXERR_InputParam, "--api takes open, proc or file");
            }
            a.api = api == "open" ? kApiOpen : api == "file" ? kApiFile : kApiProc;
            a.haveApi = true;
        } else if ((arg == "--set" || arg == "--set-ext") && hasValue) {
            const std::string kv = argv[++i];
            const size_t eq = kv.find('=');
            // The split is at the first '=', so the value may contain more of them: a=b=c gives
            // key a and value b=c. An '=' in front would leave an empty key.
            if (eq == std::string::npos || eq == 0) {
                return Error(VXERR_InputParam, arg + " needs KEY=VALUE");
            }
            const std::string key = kv.substr(0, eq);
            const std::string value = kv.substr(eq + 1);
            if (arg == "--set-ext") {
                a.blocks.emplace_back(key, value);
                continue;
            }
            char* end = nullptr;
            errno = 0;
            // Base 0 takes hexadecimal and octal as well: 0x10 is 16 and 010 is 8. Target and
            // source numbers, in contrast, are decimal.
            const long n = std::strtol(value.c_str(), &end, 0);
            // The empty value needs its own test: strtol converts nothing there, yet *end is the
            // terminator and errno stays 0, so it would pass as 0.
            if (value.empty() || *end != '\0' || errno != 0 || n < INT_MIN || n > INT_MAX) {
                return Error(VXERR_InputParam, "--set " + key + " needs a 32-bit integer");
            }
            a.params.emplace_back(key, static_cast<int>(n));
        } else if (arg == "--frames") {
            a.frames = true;
        } else if (arg == "--buffer") {
            a.buffer = true;
        } else if (arg == "--framed") {
            a.framed = true;
        } else if (arg == "--progress") {
            a.progress = true;
        } else if (arg == "--quiet" || arg == "-q") {
            a.quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Error(VXERR_InputParam, (hasValue || arg.compare(0, 2, "--") != 0 ? "unknown option " + arg
                                                                                      : arg + " needs a value") +
                                               "\n" + usage);
        } else {
            // A lone - comes here too, because the test above asks for more than one character.
            a.files.push_back(argv[i]);
        }
    }
    if (a.target == nullptr || a.files.size() != 2) {
        return Error(VXERR_InputParam, a.target == nullptr ? std::string("--to TARGET is required\n") + usage
                                                           : std::string("give IN and OUT\n") + usage);
    }
    // Settled after the loop so that --api and --to work in either order.
    if (!a.haveApi) {
        a.api = a.target->api;
    }
    return 0;
}

// Where the output goes before it is final.
struct OutFile {
    std::string path;   // the name the user gave, resolved through a link
    std::string temp;   // the file written, renamed onto path on success; empty for a stream
    int fd = -1;
    Sink::Kind kind = Sink::kFile;
};

// Takes one of three ways: standard output or an existing file that is not regular is opened
// directly, a device with --api file just has its name recorded, and anything else gets a
// temporary file beside the final name. Errors are printed here, and the code is returned for main
// to exit with.
int OpenOutput(const char* name, const Args& a, OutFile& out)
{
    const bool stdOut = std::strcmp(name, "-") == 0;
    struct stat st;
    const bool exists = !stdOut && ::stat(name, &st) == 0;
    if (stdOut || (exists && !S_ISREG(st.st_mode))) {
        // Standard output or a device: written in order, or held in memory when asked.
        out.kind = a.buffer ? Sink::kMemory : Sink::kStream;
        if (a.api == kApiFile) {
            if (stdOut) {
                return Error(VXERR_InputParam, "--api file writes a named file; OUT cannot be -");
            }
            out.path = name;
            return 0;
        }
        // Refused before any input is converted; otherwise the sink would fail midway, at the
        // first write to bytes already gone.
        if (a.target->rewrites && !a.buffer) {
            return Error(VXERR_InputParam, std::string(a.target->name) + " rewrites earlier bytes and cannot go to " +
                                               (stdOut ? "standard output" : name) +
                                               " as it is written; give a file name or add --buffer");
        }
        out.fd = stdOut ? STDOUT_FILENO : ::open(name, O_WRONLY | O_CLOEXEC);
        if (out.fd < 0) {
            return Error(VXERR_FileOpen, std::string("cannot open ") + name + ": " + std::strerror(errno));
        }
        out.path = stdOut ? "standard output" : name;
        return 0;
    }
    char resolved[PATH_MAX];
    // Resolving a link makes the rename replace the file it points to and not the link itself. A
    // name that does not exist yet is used as given.
    out.path = exists && ::realpath(name, resolved) != nullptr ? resolved : name;
    const size_t slash = out.path.find_last_of('/');
    // dir keeps its slash and is empty for a bare name: out/a.mp4 gives out/ and a.mp4, and the
    // template out/.a.mp4.vxconvert-XXXXXX. Staying in the same directory keeps both names on one
    // filesystem, which rename requires.
    const std::string dir = slash == std::string::npos ? "" : out.path.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? out.path : out.path.substr(slash + 1);
    std::string temp = dir + "." + base + ".vxconvert-XXXXXX";
    // The size must be strictly smaller, so that the terminating zero copied along further down
    // still fits g_tempPath.
    if (temp.size() >= sizeof(g_tempPath)) {
        return Error(VXERR_FileOpen, "cannot create " + out.path + ": name too long");
    }
    std::vector<char> buf(temp.begin(), temp.end());
    buf.push_back('\0');
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) {
        return Error(VXERR_FileOpen, "cannot create " + out.path + ": " + std::strerror(errno));
    }
    out.temp = buf.data();
    std::memcpy(g_tempPath, buf.data(), buf.size());
    // The mode a new file would get, or the one the replaced file had.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, exists ? (st.st_mode & 07777) : (0666 & ~mask));
    // With --api file the empty temporary file stays in place under its name, out.fd remains -1
    // and main creates no Sink.
    if (a.api == kApiFile) {
        ::close(fd);  // the library writes the file itself
    } else {
        out.fd = fd;
    }
    out.kind = Sink::kFile;
    return 0;
}

// Called by main on a failure after the output was opened. A stream or device has no temp, and
// what it has received stays there.
void DropOutput(const OutFile& out)
{
    if (!out.temp.empty()) {
        ::unlink(out.temp.c_str());
        g_tempPath[0] = '\0';
    }
}

// Opens with the call chosen in a.api and prints the reason if that fails. &c comes back as the
// callbacks' user pointer, so c must stay in place until h is closed.
int OpenConversion(const Args& a, const OutFile& out, Conversion& c, VXHANDLE& h)
{
    const int target = a.target->value;
    int rc = VXERR_NoError;
    const char* call = "VX_OpenProc";
    if (a.api == kApiOpen) {
        call = "VX_Open";
        rc = VX_Open(static_cast<VX_TYPE>(target), OnPlainPackets, &c, &h);
    } else if (a.api == kApiFile) {
        call = "VX_OpenFile";
        const std::string& path = out.temp.empty() ? out.path : out.temp;
        rc = VX_OpenFile(static_cast<VX_TYPE>(target), path.c_str(), static_cast<int>(path.size()), &h);
    } else {
        // The frame-data callback is given where it carries the output (or describes
        // it); elsewhere the positioned callback alone.
        c.framesCarryOutput = a.target->framesCarryOutput;
        // VX_RAW gets no positioned callback and sends its output through OnFrame alone; its table
        // row has framesCarryOutput set, so the call is never made without a callback. c.raw must
        // be set before this runs, as main does.
        rc = VX_OpenProc(static_cast<VX_SRC_STREAM_TYPE>(a.from), static_cast<VX_TYPE>(target),
                         c.raw ? nullptr : OnPackets, c.framesCarryOutput ? OnFrame : nullptr, &c, &h);
    }
    if (rc == VXERR_NoSupport) {
        const std::string which = std::string("target ") + a.target->name + " (" + std::to_string(target) + ")";
        // The same code can mean that --api overrode the target's own call or that the target is
        // unavailable. Comparing the two calls tells which, and the first message names the --api
        // that fits.
        if (a.api != a.target->api) {
            return Error(rc, which + " cannot be opened with " + call + " (its own is --api " +
                                 ApiName(a.target->api) + "): " + call + " answered " + Answer(rc));
        }
        return Error(rc, which + " is not available in this build: " + call + " answered " + Answer(rc));
    }
    if (rc != VXERR_NoError) {
        return Error(rc, std::string(call) + " answered " + Answer(rc));
    }
    return 0;
}

// Runs between opening and the first input. Integer options go first, then the blocks, each group
// in command line order, and the first refusal ends the run with the library's code. A key without
// a row is still sent; 0 is then the one accepted answer.
int SetOptions(const Args& a, VXHANDLE h)
{
    const int target = a.target->value;
    for (const auto& p : a.params) {
        const OptionKey* row = FindOption(p.first.c_str(), false);
        const int rc = VX_SetParam(h, const_cast<char*>(p.first.c_str()), p.second);
        if (!OptionAccepted(row, target, rc)) {
            return Error(rc, "--set " + p.first + "=" + std::to_string(p.second) + " on " + a.target->name +
                                 ": VX_SetParam answered " + std::to_string(rc) + " (" + OptionFailure(row, target, rc) +
                                 ")");
        }
    }
    for (const auto& b : a.blocks) {
        std::string block = b.second;
        // A leading @ means a file name, so a block that itself starts with @ has to be given
        // through a file. block is cleared first because ReadWhole appends.
        if (!block.empty() && block[0] == '@') {
            block.clear();
            if (!ReadWhole(b.second.c_str() + 1, block)) {
                return Error(VXERR_FileRead, "--set-ext " + b.first + ": cannot read " + (b.second.c_str() + 1) +
                                                 ": " + std::strerror(errno));
            }
        }
        if (block.empty()) {
            return Error(VXERR_InputParam, "--set-ext " + b.first + " needs a block of at least one byte");
        }
        const OptionKey* row = FindOption(b.first.c_str(), true);
        const int rc = VX_SetExtInfo(h, b.first.c_str(), block.data(), static_cast<int>(block.size()));
        if (!OptionAccepted(row, target, rc)) {
            return Error(rc, "--set-ext " + b.first + " on " + a.target->name + ": VX_SetExtInfo answered " +
                                 std::to_string(rc) + " (" + OptionFailure(row, target, rc) + ")");
        }
    }
    return 0;
}

// Also the alignment passed to aligned_alloc, which wants the size to be a multiple of it: 64 KiB
// is 16 pages and 1 MiB is 256.
const size_t kPageBytes = 4096;

// Reads IN into the conversion until its end or the first failure; answers that failure
// and says what it was.
int Feed(int fd, const char* inName, VXHANDLE h, const Sink* sink, const Conversion& c, Progress& progress,
         int64_t& bytesIn, bool frameCount, Api api, std::string& why)
{
    // The buffer stays writable: the library may rewrite frames in place. Small pieces
    // are still in the cache when the library reads them; a library-written file goes
    // out once per piece, so there they are as large as its write-behind block. It starts
    // on a page: the kernel copies into a buffer a few bytes into a page several times
    // slower.
    const size_t size = api == kApiFile ? 1024 * 1024 : 64 * 1024;
    // Memory from aligned_alloc is given back with free, not delete, hence the deleter, which
    // covers every return below.
    const std::unique_ptr<unsigned char, void (*)(void*)> chunk(
        static_cast<unsigned char*>(std::aligned_alloc(kPageBytes, size)), &std::free);
    if (chunk == nullptr) {
        why = "out of memory";
        return VXERR_SysOutOfMem;
    }
    // Separates the two meanings of VXERR_Param. For the answers Param, Param, 0, Param, the first
    // two are read past and the last ends the conversion, since data had been accepted before.
    bool recognised = false;
    int last = VXERR_NoError;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.get(), size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::string("cannot read ") + inName + ": " + std::strerror(errno);
            return VXERR_FileRead;
        }
        if (n == 0) {
            break;
        }
        bytesIn += n;
        last = VX_InputData(h, chunk.get(), static_cast<int>(n));
        if (last == VXERR_NoError) {
            recognised = true;
        } else if (last != VXERR_Param || recognised) {
            // Until the source format is recognised the library answers VXERR_Param and
            // keeps the bytes; any other failure ends the conversion.
            why = "VX_InputData answered " + Answer(last);
            return last;
        }
        if (sink != nullptr && sink->Failed()) {
            return 0;  // reported with the output
        }
        progress.Update(bytesIn, frameCount ? c.frames : -1);
    }
    // last can be nothing but VXERR_Param here, left by an input that ended before it was
    // recognised. An empty input never changes last and returns 0; the later checks in main judge
    // it.
    if (last != VXERR_NoError) {
        why = "the source format was not recognised: VX_InputData answered " + Answer(last);
        return last;
    }
    return 0;
}

// Largest packet of a framed capture: a UDP datagram.
const uint32_t kMaxFramedPacket = 65535;

// As Feed, for a capture of packets behind 4-byte big-endian lengths: one packet per call.
// A packet the source refuses (VXERR_Param) is skipped; the capture must end on a packet's end.
int FeedFramed(int fd, const char* inName, VXHANDLE h, const Sink* sink, const Conversion& c, Progress& progress,
               int64_t& bytesIn, bool frameCount, std::string& why)
{
    // Bytes read but not yet handed over. After each round it keeps at most one incomplete packet,
    // less than 4 + 65535 bytes, so it does not grow with the input.
    std::vector<unsigned char> held;
    std::vector<unsigned char> chunk(256 * 1024);
    int64_t taken = 0, skipped = 0;
    for (;;) {
        const ssize_t n = ::read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            why = std::string("cannot read ") + inName + ": " + std::strerror(errno);
            return VXERR_FileRead;
        }
        if (n == 0) {
            break;
        }
        bytesIn += n;
        held.insert(held.end(), chunk.begin(), chunk.begin() + n);
        size_t at = 0;
        while (held.size() - at >= 4) {
            // Each shifted byte is widened to 32 unsigned bits first, since a value from 128 up
            // shifted by 24 would overflow an int. The bytes 00 00 05 DC give 1500.
            const uint32_t len = (uint32_t{held[at]} << 24) | (uint32_t{held[at + 1]} << 16) |
                                 (uint32_t{held[at + 2]} << 8) | held[at + 3];
            // Tested before waiting for the body; otherwise a file that is no capture could have
            // up to 4 GiB collected first.
            if (len > kMaxFramedPacket) {
                // The offset is that of the length field in the input: with 262144 bytes read and
                // held and at = 1504, it is 262144 - 260640 = 1504.
                why = "a packet length of " + std::to_string(len) + " bytes at offset " +
                      std::to_string(bytesIn - static_cast<int64_t>(held.size() - at)) + " of " + inName +
                      ": not a framed capture";
                return VXERR_FileRead;
            }
            // The length stays in held and is decoded again when more bytes have come. The
            // subtraction cannot wrap, because the loop condition guarantees at least 4 bytes.
            if (held.size() - at - 4 < len) {
                break;
            }
            // The packet is handed over from the held bytes, which stay writable.
            const int r = len == 0 ? VXERR_NoError : VX_InputData(h, held.data() + at + 4, static_cast<int>(len));
            if (r == VXERR_Param) {
                ++skipped;
            } else if (r != VXERR_NoError) {
                why = "VX_InputData answered " + Answer(r);
                return r;
            } else {
                // A packet of length 0 counts as taken though the library is not called for it.
                ++taken;
            }
            at += 4 + len;
        }
        // One erase per read: erasing after each packet would move the remaining bytes every time.
        held.erase(held.begin(), held.begin() + static_cast<long>(at));
        if (sink != nullptr && sink->Failed()) {
            return 0;  // reported with the output
        }
        progress.Update(bytesIn, frameCount ? c.frames : -1);
    }
    if (!held.empty()) {
        why = std::string(inName) + " ends inside a packet";
        return VXERR_FileRead;
    }
    // Refused packets are passed over as long as at least one was taken. An empty capture has none
    // skipped either and returns 0.
    if (taken == 0 && skipped > 0) {
        why = "every packet was refused: VX_InputData answered " + Answer(VXERR_Param);
        return VXERR_Param;
    }
    return 0;
}

int64_t FileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

}  // namespace

// Checks the arguments and the input before it creates the output, and renames only after the
// conversion, the sink and the file are closed without a failure. failure keeps the first code;
// the later steps still run to release what is open, but do not overwrite it.
int main(int argc, char** argv)
{
    Args a;
    const int parsed = ParseArgs(argc, argv, a);
    if (parsed != 0) {
        return parsed < 0 ? 0 : parsed;
    }
    const char* inName = a.files[0];
    const char* outName = a.files[1];
    // VX_OpenProc is the one call of the three with a source argument, so with the others the
    // value would be dropped without a word.
    if (a.haveFrom && a.api != kApiProc) {
        return Error(VXERR_InputParam, std::string("--from needs VX_OpenProc, but ") + a.target->name + " opens with " +
                                           ApiName(a.api) + ", which detects the source; leave --from out");
    }
    if (a.frames && std::strcmp(outName, "-") == 0) {
        return Error(VXERR_InputParam, "--frames prints to standard output; give OUT a file name");
    }

    // The input is checked before anything is created.
    const bool stdIn = std::strcmp(inName, "-") == 0;
    const int inFd = stdIn ? STDIN_FILENO : ::open(inName, O_RDONLY | O_CLOEXEC);
    if (inFd < 0) {
        return Error(VXERR_FileOpen, std::string("cannot open ") + inName + ": " + std::strerror(errno));
    }
    struct stat inStat;
    if (::fstat(inFd, &inStat) != 0 || S_ISDIR(inStat.st_mode)) {
        return Error(VXERR_FileOpen, std::string("cannot read ") + inName + ": " +
                                         (S_ISDIR(inStat.st_mode) ? "it is a directory" : std::strerror(errno)));
    }
    const int64_t total = S_ISREG(inStat.st_mode) ? static_cast<int64_t>(inStat.st_size) : -1;
    if (stdIn) {
        inName = "standard input";
    }

    OutFile out;
    int failure = OpenOutput(outName, a, out);
    if (failure != 0) {
        return failure;
    }
    signal(SIGINT, OnSignal);
    signal(SIGTERM, OnSignal);
    signal(SIGHUP, OnSignal);
    signal(SIGPIPE, SIG_IGN);  // a closed pipe is a failed write

    std::unique_ptr<Sink> sink;
    if (out.fd >= 0) {
        sink.reset(new Sink(out.fd, out.kind));
    }
    Conversion c;
    c.sink = sink.get();
    c.raw = a.target->value == VX_RAW;
    c.csv = a.frames;
    VX_Init();
    VXHANDLE h = nullptr;
    failure = OpenConversion(a, out, c, h);
    if (failure == 0) {
        failure = SetOptions(a, h);
    }
    // Frames are counted just where OnFrame is registered. Elsewhere the count stays 0, and
    // testing it below would fail good conversions.
    const bool frameCount = a.api == kApiProc && c.framesCarryOutput;
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    Progress progress(stderr, !a.quiet && (a.progress || terminal), terminal, total);
    int64_t bytesIn = 0;
    if (failure == 0) {
        if (a.frames) {
            std::printf("index,type,subtype,valid,pts,dts,encode,width,height,fps,channels,rate,bits,time,size\n");
        }
        std::string why;
        failure = a.framed ? FeedFramed(inFd, inName, h, sink.get(), c, progress, bytesIn, frameCount, why)
                           : Feed(inFd, inName, h, sink.get(), c, progress, bytesIn, frameCount, a.api, why);
        progress.Clear();
        if (failure != 0) {
            Error(failure, why);
        }
        // The tail is written whatever happened, so the output is as complete as it can be.
        const int end = VX_EndInput(h);
        if (failure == 0 && end == VXERR_NoOutPut) {
            failure = Error(end, "no frames converted");
        } else if (failure == 0 && end != VXERR_NoError && !(sink && sink->Failed())) {
            failure = Error(end, "VX_EndInput answered " + Answer(end));
        }
    }
    if (h != nullptr) {
        // Closed before the sink is finished and destroyed, because the callbacks reach the sink
        // through c.
        VX_Close(h);
    }
    if (!stdIn) {
        ::close(inFd);
    }
    std::fflush(stdout);

    // Finish also runs after a failed conversion, so that a stream still gets what was held.
    bool written = sink ? sink->Finish() : true;
    // close can report a write error that write itself did not, so its answer counts. Standard
    // output is left open.
    if (out.fd >= 0 && out.fd != STDOUT_FILENO && ::close(out.fd) != 0) {
        written = false;
    }
    const int64_t bytesOut = sink ? sink->Size() : FileSize(out.temp.empty() ? out.path : out.temp);
    if (failure == 0 && !written) {
        // Without a sink error it was close that failed, and errno has to hold its reason still,
        // so no call that may change errno belongs in between.
        const int err = sink && sink->Error() != 0 ? sink->Error() : errno;
        failure = Error(VXERR_FileWrite, "writing " + out.path + ": " +
                                             (err == -1 ? std::string("it cannot take a write before its end "
                                                                      "(the target rewrites; add --buffer)")
                                                        : std::string(std::strerror(err))));
    }
    // Headers alone make a non-empty file, so where frames are counted a count of 0 is a failure
    // as well.
    if (failure == 0 && (bytesOut == 0 || (frameCount && c.frames == 0))) {
        failure = Error(VXERR_NoOutPut, "no frames converted");
    }
    // rename replaces an existing file in a single step, so readers find either the old file or
    // the complete new one.
    if (failure == 0 && !out.temp.empty() && ::rename(out.temp.c_str(), out.path.c_str()) != 0) {
        failure = Error(VXERR_FileWrite, "cannot rename the output to " + out.path + ": " + std::strerror(errno));
    }
    if (failure != 0) {
        DropOutput(out);
        return failure;
    }
    g_tempPath[0] = '\0';
    if (!a.quiet) {
        progress.Summary(bytesIn, bytesOut, frameCount ? c.frames : -1);
    }
    return 0;
}
