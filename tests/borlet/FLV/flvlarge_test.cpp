// The FLV writer at its limits: frames of megabytes, the 24-bit data size, times past the
// 24-bit time stamp, rate changes and files past 4 GiB.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "FlvWriterUtil.h"

using flvw::Bytes;
using flvw::Writer;

namespace {

// A sparse file sink: every piece is placed at its position, but of a piece larger than
// 64 KiB only the first 4 KiB (the tag heads) and the last 4 bytes (its PreviousTagSize)
// are stored; the rest stays a hole of zeros.
class SparseSink {
public:
    explicit SparseSink(const std::string& path) {
        m_fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
        BLCreateParam p;
        std::memset(&p, 0, sizeof p);
        p.struct_size = sizeof p;
        p.user = this;
        p.bl_datacb = &SparseSink::OnData;
        handle = BL_CreateHandle(BL_STREAM_TYPE_FLV, &p);
    }
    ~SparseSink() {
        BL_DestroyHandle(handle);
        if (m_fd >= 0) ::close(m_fd);
    }
    SparseSink(const SparseSink&) = delete;
    SparseSink& operator=(const SparseSink&) = delete;

    // The stored bytes of [pos, pos + n) when one stored run covers them.
    Bytes At(uint64_t pos, size_t n) const {
        for (const auto& kept : m_kept)
            if (kept.first <= pos && pos + n <= kept.first + kept.second.size())
                return Bytes(kept.second.begin() + long(pos - kept.first), kept.second.begin() + long(pos - kept.first + n));
        return {};
    }

    BL_HANDLE handle = nullptr;
    uint64_t end = 0;
    bool positionsOk = true;  // absolute positions with a matching 32-bit form

private:
    void Store(const uint8_t* p, size_t n, uint64_t pos) {
        m_kept[pos] = Bytes(p, p + n);
        if (m_fd >= 0) (void)!::pwrite(m_fd, p, n, static_cast<off_t>(pos));
    }
    static void OnData(BLOutputData* d, void* user) {
        SparseSink* s = static_cast<SparseSink*>(user);
        const uint64_t pos = static_cast<uint64_t>(d->offset_pos64);
        const size_t n = static_cast<size_t>(d->data_size);
        if (d->offset_type != 0 || d->offset_pos != static_cast<uint32_t>(pos)) s->positionsOk = false;
        s->end = std::max<uint64_t>(s->end, pos + n);
        if (n <= (1u << 16)) {
            s->Store(d->data_pointer, n, pos);
            return;
        }
        if (s->m_fd >= 0) (void)!::ftruncate(s->m_fd, static_cast<off_t>(s->end));
        s->Store(d->data_pointer, 4096, pos);
        s->Store(d->data_pointer + n - 4, 4, pos + n - 4);
    }

    int m_fd = -1;
    std::map<uint64_t, Bytes> m_kept;
};

// A unit with a filler NAL unit that brings it to `size` bytes (decoders skip filler).
Bytes Filled(const Bytes& unit, size_t size) {
    Bytes b = unit;
    if (b.size() + 6 > size) return b;
    b.insert(b.end(), {0, 0, 0, 1, 0x0C});
    b.resize(size - 1, 0xFF);
    b.push_back(0x80);
    return b;
}

// Every block the writer takes through the caller's allocation pair comes back with the
// size it was taken with.
struct Allocations {
    static std::map<void*, int32_t>& Live() {
        static std::map<void*, int32_t> live;
        return live;
    }
    static int& Mismatches() {
        static int n = 0;
        return n;
    }
    static void* Malloc(int32_t size) {
        void* p = new (std::nothrow) uint8_t[size];
        if (p != nullptr) Live()[p] = size;
        return p;
    }
    static void Free(void* p, int32_t size) {
        auto it = Live().find(p);
        if (it == Live().end() || it->second != size) ++Mismatches();
        if (it != Live().end()) Live().erase(it);
        delete[] static_cast<uint8_t*>(p);
    }
};

TEST(FlvWriterLarge, BigKeyFrameGrowsTheBufferAndTheDataSizeLimitHolds) {
    SKIP_WITHOUT("ffmpeg");
    const auto units = flvw::Units("h264");
    ASSERT_GT(units.size(), 25u);
    const Bytes big = Filled(units[0].data, 3 << 20);
    const Bytes tooBig = Filled(units[25].data, (16 << 20) + 16);
    {
        Writer w(BL_STREAM_TYPE_FLV, &Allocations::Malloc, &Allocations::Free);
        ASSERT_EQ(w.Input(flvw::Video({big, true})), 0);
        for (size_t i = 1; i < 25; ++i) ASSERT_EQ(w.Input(flvw::Video(units[i])), 0);
        const size_t pieces = w.pieces.size();
        EXPECT_EQ(w.Input(flvw::Video({tooBig, true})), 3);
        EXPECT_EQ(w.pieces.size(), pieces);
        ASSERT_EQ(w.Tail(), 0);
        EXPECT_GT(Allocations::Live().size(), 0u);
        const std::string path = w.Save();
        const auto v = testutil::ProbePackets(path);
        ASSERT_EQ(v.size(), 25u);
        EXPECT_TRUE(v[0].key);
        // Start codes become 4-byte lengths; nothing else changes.
        EXPECT_GE(v[0].size, static_cast<long long>(big.size()));
        EXPECT_LE(v[0].size, static_cast<long long>(big.size()) + 16);
        EXPECT_EQ(flvw::StrictDecode(path), "");
    }
    EXPECT_TRUE(Allocations::Live().empty());
    EXPECT_EQ(Allocations::Mismatches(), 0);
}

std::vector<long long> VideoPtsMs(const std::string& path) {
    std::vector<long long> out;
    for (const auto& p : testutil::ProbePackets(path))
        if (p.codecType == "video") out.push_back(std::llround(p.ptsTime * 1000));
    return out;
}

// Frames without times at 1 fps run past 16,777,216 ms: the extended byte carries the
// high bits and ffprobe's times go on rising.
TEST(FlvWriterLarge, TimesPastTwentyFourBits) {
    SKIP_WITHOUT("ffprobe");
    const auto units = flvw::Units("h264");
    ASSERT_EQ(units.size(), 50u);
    Writer w(BL_STREAM_TYPE_STREAM_FLV);
    for (uint32_t n = 0; n < 17000; ++n) ASSERT_EQ(w.Input(flvw::Video(units[n % 50], 8, 1)), 0);
    const flvfix::File f = w.Walk();
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.tags.back().time, 16999000u);
    EXPECT_EQ(w.image[f.tags.back().pos + 7], 16999000u >> 24);
    const auto pts = VideoPtsMs(w.Save());
    ASSERT_EQ(pts.size(), 17000u);
    for (size_t i = 0; i < pts.size(); ++i) ASSERT_EQ(pts[i], static_cast<long long>(i) * 1000) << i;
}

// A change from 25 to 30 fps anchors the clock: tags never move back, and the steps
// become those of the new rate.
TEST(FlvWriterLarge, RateChangeKeepsTimesRising) {
    SKIP_WITHOUT("ffprobe");
    const auto units = flvw::Units("h264");
    ASSERT_EQ(units.size(), 50u);
    Writer w(BL_STREAM_TYPE_FLV);
    for (uint32_t n = 0; n < 400; ++n) ASSERT_EQ(w.Input(flvw::Video(units[n % 50], 8, n < 100 ? 25 : 30)), 0);
    ASSERT_EQ(w.Tail(), 0);
    const auto pts = VideoPtsMs(w.Save());
    ASSERT_EQ(pts.size(), 400u);
    for (size_t i = 1; i < pts.size(); ++i) ASSERT_GT(pts[i], pts[i - 1]) << i;
    EXPECT_EQ(pts[99], 99 * 40);
    EXPECT_NEAR(pts[399] - pts[389], 333, 1);
}

// 276 frames of 16 MB, just below the 24-bit data size, make a file past 4 GiB. Only the
// heads and trailers of the frames are stored; ffprobe reads the holes as frame data.
TEST(FlvWriterLarge, FilePastFourGibibytes) {
    SKIP_WITHOUT("ffprobe");
    const auto units = flvw::Units("h264");
    ASSERT_EQ(units.size(), 50u);
    const size_t frame = 16777000;
    const std::string path = testutil::TempPath(".flv");
    SparseSink sink(path);
    const psfix::Unit key{Filled(units[0].data, frame), true};
    const psfix::Unit p{Filled(units[1].data, frame), false};
    for (int n = 0; n < 276; ++n) {
        BLFrameInfo f = flvw::Video(n % 25 == 0 ? key : p);
        ASSERT_EQ(BL_InputFrame(sink.handle, &f), 0) << n;
    }
    ASSERT_EQ(BL_CreateTailer(sink.handle, nullptr), 0);
    EXPECT_GT(sink.end, 4ull << 30);
    EXPECT_TRUE(sink.positionsOk);

    const Bytes head = sink.At(0, 296);
    ASSERT_EQ(head.size(), 296u);
    const flvfix::File meta = flvfix::Walk(Bytes(head.begin(), head.end()));
    // The head holds the header and onMetaData tag whole.
    ASSERT_EQ(meta.tags.size(), 1u);
    EXPECT_EQ(flvfix::MetaData(meta.tags[0].body).at("filesize"), static_cast<double>(sink.end));

    std::string text;
    ASSERT_EQ(testutil::Run("ffprobe -v error -select_streams v -show_entries packet=pos,size -of csv=p=0 '" + path + "'",
                            &text),
              0);
    std::vector<std::pair<uint64_t, uint64_t>> seen;  // position, size
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t comma = line.find(',');
        if (comma == std::string::npos) continue;
        seen.emplace_back(std::stoull(line.substr(comma + 1)), std::stoull(line.substr(0, comma)));  // size,pos
    }
    ASSERT_EQ(seen.size(), 276u);
    // Each frame's tag follows the previous one: 15 bytes of tag head and trailer, and
    // 5 of video packet head, around the units.
    for (size_t i = 1; i < seen.size(); ++i) ASSERT_EQ(seen[i].first, seen[i - 1].first + seen[i - 1].second + 20) << i;
    EXPECT_GT(seen.back().first, 4ull << 30);
    EXPECT_EQ(seen.back().first + seen.back().second + 20 + 20, sink.end);  // and the end-of-sequence tag
}

}  // namespace
