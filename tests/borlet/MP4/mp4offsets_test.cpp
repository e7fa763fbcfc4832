// Chunk offsets at the 4 GiB line: the 32-bit packagings refuse media that their offsets
// and mdat size could not express, the 64-bit ones carry it in co64 and a 64-bit mdat.
// Big MJPEG samples are not kept: the sink records their positions (and, for ffprobe,
// leaves them as holes of a sparse file).

#include <gtest/gtest.h>

#include "Mp4TestFixtures.h"

using namespace mp4fix;

namespace {

const uint32_t kSample = 300000000;  // 15 samples pass 4 GiB

Bytes BigJpeg() {
    Bytes b(kSample, 0);
    b[0] = 0xFF;
    b[1] = 0xD8;
    b[kSample - 2] = 0xFF;
    b[kSample - 1] = 0xD9;
    return b;
}

// The index of a sink whose small pieces were kept.
Node MoovOf(const Sink& s, uint64_t at) {
    const Bytes head = s.At(at, 8);
    bool ok = false;
    if (head.size() != 8) return {};
    const Node n = ParseBox(s.At(at, Be32(head.data())), &ok);
    EXPECT_TRUE(ok);
    return n;
}

struct Narrow {
    uint32_t type;
    uint32_t head;        // bytes before the first sample's data
    uint32_t perSample;   // sample header bytes in front of every sample
};

class NarrowOffsets : public ::testing::TestWithParam<Narrow> {};

TEST_P(NarrowOffsets, RefuseMediaPastFourGiB) {
    const Narrow c = GetParam();
    const Bytes big = BigJpeg();
    Sink s(c.type, 1 << 20);
    ASSERT_EQ(0, s.Header(0));
    // What still fits: the mdat size (8 + media) and every sample's offset in 32 bits.
    uint32_t fits = 0;
    for (uint64_t k = 1;; ++k) {
        const uint64_t end = c.head + k * (uint64_t{kSample} + c.perSample);
        const uint64_t start = end - kSample;
        const bool ok = c.perSample == 0 ? end - (c.head - 8) <= 0xFFFFFFFFull : start <= 0xFFFFFFFFull;
        if (!ok) break;
        fits = static_cast<uint32_t>(k);
    }
    ASSERT_GE(fits, 14u);
    for (uint32_t k = 0; k < fits; ++k) {
        BLFrameInfo f = Video(big, BL_FRAME_SUB_TYPE_JPEG_FRAME, BL_ENCODE_VIDEO_JPEG, 0);
        ASSERT_EQ(0, s.Input(f)) << k;
    }
    const size_t pieces = s.pieces;
    BLFrameInfo f = Video(big, BL_FRAME_SUB_TYPE_JPEG_FRAME, BL_ENCODE_VIDEO_JPEG, 0);
    EXPECT_EQ(BL_ERR_PARAM_ERR, s.Input(f));
    EXPECT_EQ(BL_ERR_PARAM_ERR, s.Input(f));
    EXPECT_EQ(pieces, s.pieces);  // nothing of the refused samples went out
    const uint64_t endBefore = s.end;
    ASSERT_EQ(0, s.Tail());

    const Node moov = MoovOf(s, endBefore);
    const Node* stbl = Track(moov, "vide") != nullptr ? Track(moov, "vide")->Find("mdia/minf/stbl") : nullptr;
    ASSERT_NE(nullptr, stbl);
    EXPECT_EQ(nullptr, stbl->Find("co64"));
    const std::vector<uint64_t> offsets = Entries(stbl->Find("stco"));
    ASSERT_EQ(fits, offsets.size());
    for (uint32_t k = 0; k < fits; ++k)
        EXPECT_EQ(c.head + k * (uint64_t{kSample} + c.perSample) + c.perSample, offsets[k]) << k;
    if (c.perSample == 0) {
        const Bytes mdat = s.At(c.head - 8, 8);
        ASSERT_EQ(8u, mdat.size());
        EXPECT_EQ(8 + uint64_t{fits} * kSample, Be32(mdat.data()));
    }
}

INSTANTIATE_TEST_SUITE_P(Packagings, NarrowOffsets,
                         ::testing::Values(Narrow{0, 48, 0}, Narrow{6, 36, 0}, Narrow{12, 40, 8}),
                         [](const ::testing::TestParamInfo<Narrow>& i) { return "type" + std::to_string(i.param.type); });

class WideOffsets : public ::testing::TestWithParam<uint32_t> {};

TEST_P(WideOffsets, CarryMediaPastFourGiB) {
    const uint32_t type = GetParam();
    const uint32_t head = (type == 14 ? 32 : 20) + 8 + 16;
    const uint32_t count = 16;
    const std::string path = testutil::TempPath(type == 14 ? ".mp4" : ".mov");
    const Bytes big = BigJpeg();
    {
        Sink s(type, 1 << 20, path);
        ASSERT_EQ(0, s.Header(0));
        for (uint32_t k = 0; k < count; ++k) {
            BLFrameInfo f = Video(big, BL_FRAME_SUB_TYPE_JPEG_FRAME, BL_ENCODE_VIDEO_JPEG, 0);
            ASSERT_EQ(0, s.Input(f)) << k;
        }
        const uint64_t moovAt = s.end;
        EXPECT_GT(moovAt, 0x100000000ull);
        ASSERT_EQ(0, s.Tail());
        EXPECT_TRUE(s.originOk);

        const Bytes mdat = s.At(head - 16, 16);
        ASSERT_EQ(16u, mdat.size());
        EXPECT_EQ(1u, Be32(mdat.data()));
        EXPECT_EQ(0, std::memcmp(mdat.data() + 4, "mdat", 4));
        EXPECT_EQ(16 + uint64_t{count} * kSample, Be64(mdat.data() + 8));

        const Node moov = MoovOf(s, moovAt);
        const Node* stbl = Track(moov, "vide")->Find("mdia/minf/stbl");
        ASSERT_NE(nullptr, stbl);
        EXPECT_EQ(nullptr, stbl->Find("stco"));
        EXPECT_EQ(nullptr, stbl->Find("stss"));  // every MJPEG sample is a sync sample
        const std::vector<uint64_t> offsets = Entries(stbl->Find("co64"), 8);
        ASSERT_EQ(count, offsets.size());
        for (uint32_t k = 0; k < count; ++k) EXPECT_EQ(head + uint64_t{k} * kSample, offsets[k]) << k;
    }
    if (!testutil::HaveTool("ffprobe")) return;
    // ffprobe reads the sparse file's index and, seeking, the last sample past 4 GiB.
    const std::string frames = testutil::ProbeEntries(path, "stream=nb_frames");
    EXPECT_EQ("nb_frames=" + std::to_string(count) + "\n", frames);
    const std::string last = testutil::ProbeEntries(path, "packet=pos,size,flags", "-read_intervals 0.6%+#1");
    EXPECT_EQ("size=" + std::to_string(kSample) + "\npos=" + std::to_string(head + uint64_t{count - 1} * kSample) +
                  "\nflags=K_\n",
              last);
}

INSTANTIATE_TEST_SUITE_P(Packagings, WideOffsets, ::testing::Values(14u, 15u),
                         [](const ::testing::TestParamInfo<uint32_t>& i) { return "type" + std::to_string(i.param); });

}  // namespace
