// Header-only helpers for the MP4/MOV reader tests: files made by ffmpeg and GStreamer
// at test time, ffprobe's packets per stream, NAL-unit lists of Annex B streams and
// their comparison with ffmpeg's own, rewrites of a file's boxes (chunk offsets to 64
// bits, a sparse mdat past 4 GiB), and a file cut into the position-tagged pieces of
// an MP4 pushed in pieces.
#ifndef KAVRO_TESTS_MP4FIXTURES_H
#define KAVRO_TESTS_MP4FIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace mp4fix {

struct Packet {
    std::string kind;  // "video" or "audio"
    int stream = -1;
    int64_t pos = 0;
    int64_t size = 0;
    int64_t dtsMs = 0;
    int64_t ptsMs = 0;
    bool key = false;
};

// ffprobe's packets without edit lists, grouped by stream, times in milliseconds
// (rounded down, as a 64-bit product over the stream's time base).
inline std::map<int, std::vector<Packet>> ProbeByStream(const std::string& path)
{
    std::map<int, std::vector<Packet>> out;
    std::string bases, rows;
    testutil::Run("ffprobe -v error -show_entries stream=index,time_base -of csv=p=0 '" + path + "'", &bases);
    std::map<int, std::pair<int64_t, int64_t>> tb;
    std::istringstream bl(bases);
    std::string line;
    while (std::getline(bl, line)) {
        int idx = 0;
        long long num = 0, den = 0;
        if (std::sscanf(line.c_str(), "%d,%lld/%lld", &idx, &num, &den) == 3 && den > 0) tb[idx] = {num, den};
    }
    testutil::Run("ffprobe -v error -ignore_editlist 1 -show_entries packet=codec_type,stream_index,pts,dts,pos,size,"
                  "flags -of csv=p=0 '" + path + "'",
                  &rows);
    std::istringstream rl(rows);
    while (std::getline(rl, line)) {
        // codec_type,stream_index,pts,dts,size,pos,flags
        int idx = 0;
        long long pts = 0, dts = 0, size = 0, pos = 0;
        char kind[16] = {}, flags[16] = {};
        if (std::sscanf(line.c_str(), "%15[^,],%d,%lld,%lld,%lld,%lld,%15s", kind, &idx, &pts, &dts, &size, &pos,
                        flags) != 7) {
            continue;
        }
        const auto base = tb[idx];
        Packet p;
        p.kind = kind;
        p.stream = idx;
        p.pos = pos;
        p.size = size;
        p.dtsMs = base.second ? dts * 1000 * base.first / base.second : 0;
        p.ptsMs = base.second ? pts * 1000 * base.first / base.second : 0;
        p.key = flags[0] == 'K';
        out[idx].push_back(p);
    }
    return out;
}

inline double ProbeDuration(const std::string& path)
{
    std::string out;
    testutil::Run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + path + "'", &out);
    return std::atof(out.c_str());
}

// The NAL units of an Annex B byte stream, without their start codes (trailing zero
// bytes of a unit belong to the next start code).
inline std::vector<std::string> NalUnits(const std::vector<uint8_t>& s)
{
    std::vector<std::string> units;
    size_t k = 0, start = std::string::npos;
    while (k + 3 <= s.size()) {
        if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1) {
            if (start != std::string::npos) {
                size_t end = k;
                while (end > start && s[end - 1] == 0) --end;
                units.emplace_back(reinterpret_cast<const char*>(&s[start]), end - start);
            }
            k += 3;
            start = k;
            continue;
        }
        ++k;
    }
    if (start != std::string::npos && start <= s.size()) {
        units.emplace_back(reinterpret_cast<const char*>(s.data() + start), s.size() - start);
    }
    return units;
}

inline uint32_t Be32(const std::vector<uint8_t>& b, size_t at)
{
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}
inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b[at + k] = uint8_t(v >> (24 - 8 * k));
}
inline void Append32(std::vector<uint8_t>& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(v >> (24 - 8 * k)));
}
inline void Append64(std::vector<uint8_t>& b, uint64_t v)
{
    for (int k = 0; k < 8; ++k) b.push_back(uint8_t(v >> (56 - 8 * k)));
}

struct TopBox {
    std::string type;
    size_t pos = 0;
    size_t size = 0;
};
// The top-level boxes of a file (32-bit sizes only, as ffmpeg writes them).
inline std::vector<TopBox> TopBoxes(const std::vector<uint8_t>& f)
{
    std::vector<TopBox> boxes;
    size_t pos = 0;
    while (pos + 8 <= f.size()) {
        size_t size = Be32(f, pos);
        if (size < 8 || pos + size > f.size()) break;
        boxes.push_back({std::string(reinterpret_cast<const char*>(&f[pos + 4]), 4), pos, size});
        pos += size;
    }
    return boxes;
}

// Rebuilds a box tree with every "stco" turned into "co64" and its offsets moved by
// delta; containers on the way get their new sizes.
inline std::vector<uint8_t> RewriteChunkOffsets(const uint8_t* box, size_t size, int64_t delta)
{
    const std::string type(reinterpret_cast<const char*>(box + 4), 4);
    std::vector<uint8_t> out;
    if (type == "stco") {
        const std::vector<uint8_t> b(box, box + size);
        const uint32_t n = Be32(b, 12);
        Append32(out, 16 + 8 * n);
        out.insert(out.end(), {'c', 'o', '6', '4'});
        out.insert(out.end(), box + 8, box + 16);
        for (uint32_t k = 0; k < n; ++k) Append64(out, uint64_t(int64_t(Be32(b, 16 + 4 * k)) + delta));
        return out;
    }
    static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl"};
    bool container = false;
    for (const char* c : kContainers) container = container || type == c;
    if (!container) return std::vector<uint8_t>(box, box + size);
    out.assign(box, box + 8);
    size_t pos = 8;
    while (pos + 8 <= size) {
        const std::vector<uint8_t> head(box + pos, box + pos + 4);
        const size_t child = Be32(head, 0);
        if (child < 8 || pos + child > size) break;
        const std::vector<uint8_t> sub = RewriteChunkOffsets(box + pos, child, delta);
        out.insert(out.end(), sub.begin(), sub.end());
        pos += child;
    }
    Put32(out, 0, uint32_t(out.size()));
    return out;
}

// A copy of a file whose moov follows the mdat (ftyp, free, mdat, moov as ffmpeg writes
// it) with 64-bit chunk offsets and a 64-bit mdat size; gap zero bytes (left sparse) are
// put before the samples. Answers false when the layout is not the expected one.
inline bool WriteCo64Copy(const std::string& src, const std::string& dst, uint64_t gap)
{
    const std::vector<uint8_t> f = testutil::ReadFile(src);
    const std::vector<TopBox> boxes = TopBoxes(f);
    const TopBox *ftyp = nullptr, *free = nullptr, *mdat = nullptr, *moov = nullptr;
    for (const TopBox& b : boxes) {
        if (b.type == "ftyp") ftyp = &b;
        if (b.type == "free" && b.size == 8) free = &b;
        if (b.type == "mdat") mdat = &b;
        if (b.type == "moov") moov = &b;
    }
    if (!ftyp || !free || !mdat || !moov || free->pos + 8 != mdat->pos || moov->pos < mdat->pos) return false;
    // free + mdat header (16 bytes) become one mdat header with a 64-bit size.
    std::vector<uint8_t> head(f.begin(), f.begin() + free->pos);
    Append32(head, 1);
    head.insert(head.end(), {'m', 'd', 'a', 't'});
    Append64(head, 16 + gap + (mdat->size - 8));
    const std::vector<uint8_t> newMoov = RewriteChunkOffsets(&f[moov->pos], moov->size, int64_t(gap));
    FILE* out = std::fopen(dst.c_str(), "wb");
    if (out == nullptr) return false;
    bool ok = std::fwrite(head.data(), 1, head.size(), out) == head.size();
    if (gap > 0) ok = ok && fseeko(out, off_t(head.size() + gap), SEEK_SET) == 0;
    const size_t payload = mdat->size - 8;
    ok = ok && std::fwrite(&f[mdat->pos + 8], 1, payload, out) == payload;
    ok = ok && std::fwrite(newMoov.data(), 1, newMoov.size(), out) == newMoov.size();
    return std::fclose(out) == 0 && ok;
}

// Offset of the first occurrence of a four-character code at or after from, or npos.
inline size_t FindCode(const std::vector<uint8_t>& f, const char* code, size_t from = 0)
{
    for (size_t k = from; k + 4 <= f.size(); ++k) {
        if (std::memcmp(&f[k], code, 4) == 0) return k;
    }
    return std::string::npos;
}


inline bool IsParameterSet(const std::string& nal, bool hevc)
{
    if (nal.empty()) return false;
    const int type = hevc ? (uint8_t(nal[0]) >> 1) & 0x3F : uint8_t(nal[0]) & 0x1F;
    return hevc ? type >= 32 && type <= 34 : type == 7 || type == 8;
}

// What ffmpeg writes from a file with the given output arguments; "" when it fails.
inline std::string FfmpegOut(const std::string& path, const std::string& args)
{
    const std::string out = testutil::TempPath(".out");
    if (!testutil::Ffmpeg("-i '" + path + "' " + args + " '" + out + "'")) return "";
    const std::vector<uint8_t> b = testutil::ReadFile(out);
    return std::string(b.begin(), b.end());
}

// Frames of one video track against ffmpeg's Annex B output (bsf "h264_mp4toannexb" or
// "hevc_mp4toannexb"): the same units in the same order apart from where the parameter
// sets sit, as many parameter sets, and every key frame led by them.
inline void ExpectAnnexB(const std::string& path, const std::string& bsf, const std::vector<std::string>& frames,
                         const std::vector<bool>& keys)
{
    const bool hevc = bsf == "hevc_mp4toannexb";
    const std::string out = testutil::TempPath(hevc ? ".hevc" : ".h264");
    ASSERT_TRUE(testutil::Ffmpeg("-i '" + path + "' -map 0:v -c copy -bsf:v " + bsf + " -f " +
                                 (hevc ? "hevc" : "h264") + " '" + out + "'"));
    ASSERT_EQ(frames.size(), keys.size());
    std::string ours;
    for (size_t k = 0; k < frames.size(); ++k) {
        const std::vector<std::string> units = NalUnits(std::vector<uint8_t>(frames[k].begin(), frames[k].end()));
        ASSERT_FALSE(units.empty()) << k;
        if (keys[k]) {
            // Parameter sets come before the first slice (an access unit delimiter or SEI may lead).
            bool before = false;
            for (const std::string& u : units) {
                if (IsParameterSet(u, hevc)) before = true;
                const int type = hevc ? (uint8_t(u[0]) >> 1) & 0x3F : uint8_t(u[0]) & 0x1F;
                if (hevc ? type < 32 : type >= 1 && type <= 5) break;
            }
            EXPECT_TRUE(before) << "key frame " << k << " without parameter sets";
        }
        ours += frames[k];
    }
    const std::vector<std::string> a = NalUnits(std::vector<uint8_t>(ours.begin(), ours.end()));
    const std::vector<std::string> b = NalUnits(testutil::ReadFile(out));
    std::vector<std::string> aRest, bRest;
    size_t aSets = 0, bSets = 0;
    for (const auto& u : a) IsParameterSet(u, hevc) ? ++aSets : (aRest.push_back(u), 0);
    for (const auto& u : b) IsParameterSet(u, hevc) ? ++bSets : (bRest.push_back(u), 0);
    EXPECT_EQ(aSets, bSets);
    ASSERT_EQ(aRest.size(), bRest.size());
    EXPECT_TRUE(aRest == bRest) << "the units differ";
}

// ---- an MP4 pushed in pieces ----------------------------------------------------

// One piece: the 20-byte head ("MP4D", the piece length little-endian, the flag, the
// 56-bit little-endian file position, 4 reserved bytes) and the payload.
inline std::vector<uint8_t> VodPiece(bool moov, uint64_t position, const uint8_t* payload, size_t n)
{
    std::vector<uint8_t> p = {'M', 'P', '4', 'D'};
    const uint32_t len = uint32_t(20 + n);
    for (int k = 0; k < 4; ++k) p.push_back(uint8_t(len >> (8 * k)));
    p.push_back(moov ? 1 : 0);
    for (int k = 0; k < 7; ++k) p.push_back(uint8_t(position >> (8 * k)));
    p.insert(p.end(), 4, 0);
    if (n > 0) p.insert(p.end(), payload, payload + n);
    return p;
}

// The file's moov box in pieces (the first carrying at least the 16-byte box head), then
// the file from position from to its end, cut by the payload sizes of plan (repeated as
// needed; empty: whole).
inline std::vector<std::vector<uint8_t>> VodPieces(const std::vector<uint8_t>& file, const std::vector<size_t>& plan,
                                                   size_t from = 0, bool withMoov = true)
{
    std::vector<std::vector<uint8_t>> out;
    size_t step = 0;
    auto next = [&](size_t left) {
        size_t n = plan.empty() ? left : plan[step++ % plan.size()];
        return std::max<size_t>(1, std::min(n, left));
    };
    if (withMoov) {
        for (const TopBox& b : TopBoxes(file)) {
            if (b.type != "moov") continue;
            for (size_t at = 0; at < b.size;) {
                size_t n = next(b.size - at);
                if (at == 0) n = std::min(b.size, std::max<size_t>(n, 16));
                out.push_back(VodPiece(true, b.pos + at, &file[b.pos + at], n));
                at += n;
            }
        }
    }
    for (size_t at = from; at < file.size();) {
        const size_t n = next(file.size() - at);
        out.push_back(VodPiece(false, at, &file[at], n));
        at += n;
    }
    return out;
}

}  // namespace mp4fix

#endif
