// Example converter over the VX_ functions:
//   vxconvert [--from TYPE] --to TYPE [--set key=int]... [--set-ext key=@file]... [--frames] IN OUT
// Reads IN in pieces into a writable buffer, pushes them into one conversion and writes
// the output to OUT at the positions the library names. --frames prints the description
// of every frame handed to the frame-data callback as CSV on the standard output.
// Exits with the VXERR code of the first failing call and prints one line about it.

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Volmex/Volmex.h"

namespace {

struct Name {
    const char* name;
    int value;
};

const Name kTargets[] = {
    {"ts", VX_TS},           {"ps", VX_PS},
    {"rtp", VX_RTP},         {"mp4", VX_MP4},
    {"rzps", VX_RZPS},       {"pelmps", VX_PELMPS},
    {"flv", VX_FLV},         {"asf_file", VX_ASF_FILE},
    {"asf_stream", VX_ASF_STREAM}, {"flv_stream", VX_FLV_STREAM},
    {"mp4_noseek", VX_MP4_NOSEEK}, {"kav_file", VX_KAV_FILE},
    {"kav_stream", VX_KAV_STREAM}, {"avi_file", VX_AVI_FILE},
    {"avi_stream", VX_AVI_STREAM}, {"ts_new", VX_TS_NEW},
    {"ps_new", VX_PS_NEW},   {"mov", VX_MOV},
    {"mp464", VX_MP464},     {"mov64", VX_MOV64},
    {"wav_file", VX_WAV_FILE}, {"kvps", VX_KVPS},
    {"kvps_stream", VX_KVPS_STREAM}, {"rnoxps", VX_RNOXPS},
    {"rnoxts", VX_RNOXTS},   {"raw", VX_RAW},
    {"fimbts", VX_FIMBTS},   {"kav_packet", VX_KAV_PACKET},
    {"kvts", VX_KVTS},       {"aac", VX_AAC},
    {"mp3", VX_MP3},
};

const Name kSources[] = {
    {"unknown", 0},      {"mpeg4", 1},       {"kvpt", 3},        {"new", 4},          {"hb", 5},
    {"audio", 6},        {"ps", 7},          {"kvstd", 8},       {"asf", 9},          {"3gpp", 10},
    {"raw", 11},         {"ts", 12},         {"svc", 13},        {"avi", 14},         {"mp4", 15},
    {"cgi", 16},         {"wav", 17},        {"flv", 18},        {"mkv", 19},         {"rtp", 20},
    {"raw_mpeg4", 21},   {"raw_h264", 22},   {"raw_h265", 23},   {"wmv", 24},         {"raw_mpeg2", 25},
    {"raw_svac", 26},    {"mov", 27},        {"vob", 28},        {"raw_h263", 29},    {"rm", 30},
    {"kvps", 31},        {"hengyi", 129},    {"huanghe", 130},   {"langchi", 131},    {"tdwy", 132},
    {"dali", 133},       {"lvff", 134},      {"h3c", 135},       {"fengda", 136},     {"mdvrx", 137},
    {"pu8000", 138},     {"dvr", 139},       {"ifv", 140},       {"264dv", 141},      {"zwsj", 142},
    {"sanli", 143},      {"hik_private", 144}, {"hik_ps", 145},  {"star", 146},       {"liyuan", 147},
    {"kaer", 148},       {"ssav", 149},      {"qmav", 150},      {"yobu_ps", 151},    {"star_ex", 152},
    {"dongyang", 153},   {"crearo", 154},
};

const char* ErrorName(int code)
{
    static const char* const kNames[] = {
        "VXERR_NoError",   "VXERR_InvalidHandle", "VXERR_NoSupport",      "VXERR_Thread",     "VXERR_Param",
        "VXERR_FileOpen",  "VXERR_FileRead",      "VXERR_FileWrite",      "VXERR_Format",     "VXERR_BufferOverFlow",
        "VXERR_SysOutOfMem", "VXERR_NoIDRFrame",  "VXERR_NoOutPut",       "VXERR_ErrorOrder", "VXERR_KeyError",
        "VXERR_InputParam", "VXERR_LogCut"};
    return code >= 0 && code <= 16 ? kNames[code] : "unknown";
}

// A number, or a name of the table (with or without its VX_ prefix).
bool ParseType(const char* text, const Name* table, size_t count, const char* prefix, int& value)
{
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && errno == 0) {
        value = static_cast<int>(n);
        return true;
    }
    const size_t prefixLen = std::strlen(prefix);
    if (strncasecmp(text, prefix, prefixLen) == 0) {
        text += prefixLen;
    }
    for (size_t i = 0; i < count; ++i) {
        if (strcasecmp(text, table[i].name) == 0) {
            value = table[i].value;
            return true;
        }
    }
    return false;
}

struct Output {
    int fd = -1;
    int64_t pos = 0;   // current write position
    int64_t size = 0;  // end of the output
    bool failed = false;
    bool raw = false;     // frame-data callback carries the output (raw target)
    bool frames = false;  // print frame descriptions
    long frameCount = 0;

    void WriteAt(const unsigned char* data, int length, int64_t at)
    {
        if (failed || data == nullptr || length <= 0 || at < 0) {
            return;
        }
        int64_t done = 0;
        while (done < length) {
            const ssize_t n = pwrite(fd, data + done, static_cast<size_t>(length - done), at + done);
            if (n <= 0) {
                failed = true;
                return;
            }
            done += n;
        }
        pos = at + length;
        if (pos > size) {
            size = pos;
        }
    }
};

void OnPackets(unsigned char* data, int length, int64_t offset, int64_t origin, void* user)
{
    Output* out = static_cast<Output*>(user);
    int64_t base = 0;
    if (origin == 1) {
        base = out->pos;
    } else if (origin == 2) {
        base = out->size;
    }
    out->WriteAt(data, length, base + offset);
}

void OnFrame(VX_FRAME_INFO* info, unsigned char* data, int length, void* user)
{
    Output* out = static_cast<Output*>(user);
    if (out->frames && info != nullptr) {
        const bool audio = info->nFrameType == 2;
        std::printf("%ld,%d,%d,%d,%lld,%lld,%u,%u,%u,%u,%u,%u,%u,%04d-%02d-%02d %02d:%02d:%02d.%03d,%d\n",
                    out->frameCount, info->nFrameType, info->nFrameSubType, info->nValid,
                    static_cast<long long>(info->pts), static_cast<long long>(info->dts),
                    audio ? info->Info.audio.nEncodeType : info->Info.video.nEncodeType,
                    audio ? 0u : info->Info.video.nWidth, audio ? 0u : info->Info.video.nHeight,
                    audio ? 0u : info->Info.video.nFrameRate, audio ? info->Info.audio.nChannel : 0u,
                    audio ? info->Info.audio.nSampleRate : 0u, audio ? info->Info.audio.nBitPerSample : 0u,
                    info->nYear, info->nMonth, info->nDay, info->nHour, info->nMinute, info->nSecond,
                    info->nMilliSecond, length);
    }
    ++out->frameCount;
    if (out->raw) {
        out->WriteAt(data, length, out->pos);
    }
}

bool ReadWhole(const char* path, std::vector<unsigned char>& bytes)
{
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) {
        return false;
    }
    unsigned char chunk[65536];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    const bool ok = std::ferror(f) == 0;
    std::fclose(f);
    return ok;
}

int Fail(int code, const char* what)
{
    std::fprintf(stderr, "vxconvert: %s: %d (%s)\n", what, code, ErrorName(code));
    return code;
}

void Usage()
{
    std::fprintf(stderr,
                 "usage: vxconvert [--from TYPE] --to TYPE [--set key=int]... [--set-ext key=@file]... [--frames] "
                 "IN OUT\n");
}

}  // namespace

int main(int argc, char** argv)
{
    int from = 0;
    int to = -1;
    bool haveTo = false;
    Output out;
    std::vector<std::pair<std::string, int>> params;
    std::vector<std::pair<std::string, std::vector<unsigned char>>> blocks;
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--from" && hasValue) {
            if (!ParseType(argv[++i], kSources, sizeof(kSources) / sizeof(kSources[0]), "VX_SRC_STREAM_TYPE_", from)) {
                std::fprintf(stderr, "vxconvert: unknown source type %s\n", argv[i]);
                return VXERR_InputParam;
            }
        } else if (arg == "--to" && hasValue) {
            if (!ParseType(argv[++i], kTargets, sizeof(kTargets) / sizeof(kTargets[0]), "VX_", to)) {
                std::fprintf(stderr, "vxconvert: unknown target type %s\n", argv[i]);
                return VXERR_InputParam;
            }
            haveTo = true;
        } else if ((arg == "--set" || arg == "--set-ext") && hasValue) {
            const std::string kv = argv[++i];
            const size_t eq = kv.find('=');
            if (eq == std::string::npos || eq == 0) {
                std::fprintf(stderr, "vxconvert: %s needs key=value\n", arg.c_str());
                return VXERR_InputParam;
            }
            const std::string key = kv.substr(0, eq);
            const std::string value = kv.substr(eq + 1);
            if (arg == "--set") {
                char* end = nullptr;
                const long n = std::strtol(value.c_str(), &end, 0);
                if (value.empty() || *end != '\0') {
                    std::fprintf(stderr, "vxconvert: --set %s needs an integer\n", key.c_str());
                    return VXERR_InputParam;
                }
                params.emplace_back(key, static_cast<int>(n));
            } else {
                std::vector<unsigned char> block;
                if (!value.empty() && value[0] == '@') {
                    if (!ReadWhole(value.c_str() + 1, block)) {
                        std::fprintf(stderr, "vxconvert: cannot read %s\n", value.c_str() + 1);
                        return VXERR_FileRead;
                    }
                } else {
                    block.assign(value.begin(), value.end());
                }
                blocks.emplace_back(key, block);
            }
        } else if (arg == "--frames") {
            out.frames = true;
        } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
            Usage();
            return VXERR_InputParam;
        } else {
            files.push_back(argv[i]);
        }
    }
    if (!haveTo || files.size() != 2) {
        Usage();
        return VXERR_InputParam;
    }

    FILE* in = std::fopen(files[0], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "vxconvert: cannot open %s\n", files[0]);
        return VXERR_FileOpen;
    }
    out.fd = open(files[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out.fd < 0) {
        std::fclose(in);
        std::fprintf(stderr, "vxconvert: cannot create %s\n", files[1]);
        return VXERR_FileOpen;
    }
    out.raw = to == VX_RAW;

    VXHANDLE h = nullptr;
    // The raw target delivers through the frame-data callback only; the others write
    // through the positioned callback and describe their output to the frame callback
    // only when descriptions are wanted.
    int rc = VX_OpenProc(static_cast<VX_SRC_STREAM_TYPE>(from), static_cast<VX_TYPE>(to), out.raw ? nullptr : OnPackets,
                         (out.raw || out.frames) ? OnFrame : nullptr, &out, &h);
    if (rc != VXERR_NoError) {
        std::fclose(in);
        close(out.fd);
        return Fail(rc, "VX_OpenProc");
    }
    if (out.frames) {
        std::printf("index,type,subtype,valid,pts,dts,encode,width,height,fps,channels,rate,bits,time,size\n");
    }
    for (const auto& p : params) {
        rc = VX_SetParam(h, const_cast<char*>(p.first.c_str()), p.second);
        if (rc != VXERR_NoError) {
            std::fprintf(stderr, "vxconvert: VX_SetParam %s: %d (%s)\n", p.first.c_str(), rc, ErrorName(rc));
            VX_Close(h);
            std::fclose(in);
            close(out.fd);
            return rc;
        }
    }
    for (const auto& b : blocks) {
        rc = b.second.empty() ? VXERR_Param
                              : VX_SetExtInfo(h, b.first.c_str(), b.second.data(), static_cast<int>(b.second.size()));
        if (rc != VXERR_NoError) {
            std::fprintf(stderr, "vxconvert: VX_SetExtInfo %s: %d (%s)\n", b.first.c_str(), rc, ErrorName(rc));
            VX_Close(h);
            std::fclose(in);
            close(out.fd);
            return rc;
        }
    }

    // The buffer stays writable: the library may rewrite frames in place.
    std::vector<unsigned char> chunk(65536);
    long long total = 0;
    int last = VXERR_NoError;
    bool recognised = false;
    size_t n = 0;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), in)) > 0) {
        total += static_cast<long long>(n);
        last = VX_InputData(h, chunk.data(), static_cast<int>(n));
        if (last == VXERR_NoError) {
            recognised = true;
        } else if (last != VXERR_Param || recognised) {
            // Until the source format is recognised the library answers VXERR_Param and
            // keeps the bytes; any other failure ends the conversion.
            break;
        }
    }
    const bool readError = std::ferror(in) != 0;
    std::fclose(in);
    if (readError) {
        VX_Close(h);
        close(out.fd);
        std::fprintf(stderr, "vxconvert: cannot read %s\n", files[0]);
        return VXERR_FileRead;
    }
    if (last != VXERR_NoError) {
        VX_Close(h);
        close(out.fd);
        return Fail(last, recognised ? "VX_InputData" : "VX_InputData (source format not recognised)");
    }
    rc = VX_EndInput(h);
    VX_Close(h);
    const bool writeFailed = out.failed || close(out.fd) != 0;
    if (rc != VXERR_NoError) {
        return Fail(rc, "VX_EndInput");
    }
    if (writeFailed) {
        return Fail(VXERR_FileWrite, "writing the output");
    }
    std::fprintf(stderr, "vxconvert: %lld bytes in, %lld bytes out, %ld frames described\n", total,
                 static_cast<long long>(out.size), out.frameCount);
    return VXERR_NoError;
}
