// The MP4 box tree on its own: known box sizes of a small index, the sample entries and
// their codec configurations, and the timing tables, read back by the independent walker.

#include <gtest/gtest.h>

#include <cstring>

#include "Mp4TestFixtures.h"
#include "mp4packet/Box/HeaderBox.h"

using namespace mp4fix;
using namespace Kavro::Borlet;

namespace {

// Update has to come before Write, and Size() must then agree with the count Write returns. The
// bytes are copied out because the buffer ends with this function.
Bytes Written(CBox& box) {
    box.Update();
    CDynamicBuffer buf;
    const int32_t n = box.Write(&buf);
    EXPECT_EQ(static_cast<int32_t>(box.Size()), n);
    return Bytes(buf.Data(), buf.Data() + buf.Size());
}

// Every sample points at the same zeroed static buffer, so size must not exceed 2048 and the
// contents mean nothing to the tables. Callers pass 0 for the rate of the other media kind and
// time 0 for a sample without a stamp.
Mp4_FrameData Sample(uint32_t size, int32_t sub, uint32_t time, uint32_t rate, uint32_t audioRate, uint64_t pos) {
    static uint8_t bytes[2048];
    Mp4_FrameData s;
    s.pointer = bytes;
    s.size = size;
    s.framesubtype = sub;
    s.duration = 0;
    s.frame_rate = rate;
    s.nAudioSampleRate = audioRate;
    s.nFrameTime = time;
    s.postion = pos;
    return s;
}

// The sizes add up from the leaves: avcC is 8 + 6 + (2 + 10) + 1 + (2 + 4) = 33, avc1 is 86 + 33 =
// 119 and stsd is 16 + 119 = 135. Likewise moov is 8 + mvhd 108 + trak 904 = 1020.
TEST(Mp4Boxes, IndexOfOneH264TrackHasKnownSizes) {
    // A key frame with a 10-byte SPS and a 4-byte PPS.
    Bytes key = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1E, 1, 2, 3, 4, 5, 6, 0, 0, 0, 1, 0x68, 7, 8, 9, 0, 0, 0, 1, 0x65, 0x88};
    Mp4_VideoInfo info = {key.data(), static_cast<uint32_t>(key.size()), 160, 120, 25, BL_ENCODE_VIDEO_KV_H264, 0, 0};
    CBox_moov moov(BoxMode_Mp4);
    ASSERT_EQ(0, moov.Init(MP4_VIDEO_TRAK, &info));
    for (uint32_t i = 0; i < 50; ++i) {
        // Key frames at i = 0 and 25 become sync samples 1 and 26, as sample numbers start at 1.
        Mp4_FrameData s = Sample(1000, i % 25 == 0 ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P, 0, 25, 0, 48 + 1000 * i);
        moov.InputData(MP4_VIDEO_TRAK, &s);
    }
    const Bytes bytes = Written(moov);
    ASSERT_EQ(1020u, bytes.size());
    bool ok = false;
    const Node root = ParseBox(bytes, &ok);
    ASSERT_TRUE(ok);
    struct Want {
        const char* path;
        size_t size;
    };
    // Fifty samples give 20 + 4 * 50 = 220 bytes of stsz and 16 + 4 * 50 = 216 of stco, so each
    // sample has its own chunk offset. The equal 40 ms steps collapse into one stts run of 8
    // bytes, hence 24.
    const Want wants[] = {{"mvhd", 108}, {"trak/tkhd", 92}, {"trak/mdia", 804}, {"trak/mdia/mdhd", 32},
                          {"trak/mdia/hdlr", 45}, {"trak/mdia/minf", 719}, {"trak/mdia/minf/vmhd", 20},
                          {"trak/mdia/minf/dinf", 36}, {"trak/mdia/minf/stbl", 655}, {"trak/mdia/minf/stbl/stsd", 135},
                          {"trak/mdia/minf/stbl/stts", 24}, {"trak/mdia/minf/stbl/stss", 24},
                          {"trak/mdia/minf/stbl/stsc", 28}, {"trak/mdia/minf/stbl/stsz", 220},
                          {"trak/mdia/minf/stbl/stco", 216}};
    for (const Want& w : wants) {
        const Node* n = root.Find(w.path);
        ASSERT_NE(nullptr, n) << w.path;
        // Node keeps the payload without the header, so the 8 header bytes are added back.
        EXPECT_EQ(w.size, n->payload.size() + 8) << w.path;
    }
    EXPECT_EQ(nullptr, root.Find("trak/mdia/minf/stbl/ctts"));
    // The last field of mvhd is the next free track ID, 2 after one track.
    EXPECT_EQ(2u, Be32(&root.Find("mvhd")->payload[96]));
    // The duration is in milliseconds: 50 frames of 40 ms.
    EXPECT_EQ(2000u, Be32(&root.Find("mvhd")->payload[16]));
    EXPECT_EQ(15u, Be32(&root.Find("trak/tkhd")->payload[0]));
    EXPECT_EQ((std::vector<uint64_t>{1, 26}), Entries(root.Find("trak/mdia/minf/stbl/stss")));
    const Node* avcC = root.Find("trak/mdia/minf/stbl/stsd/avc1/avcC");
    ASSERT_NE(nullptr, avcC);
    // Profile, compatibility and level are copied from the three SPS bytes after 0x67. 0xFF stands
    // for 4-byte unit lengths, 0xE1 for one SPS, and the 16-bit SPS length 10 follows.
    EXPECT_EQ((Bytes{1, 0x64, 0x00, 0x1E, 0xFF, 0xE1, 0, 10}), Bytes(avcC->payload.begin(), avcC->payload.begin() + 8));
}

// entrySize counts the entry's own 8-byte header and everything nested in it. The tail is matched
// against the end of the payload, so a row need not spell out the fields before it.
struct EntryCase {
    const char* name;
    uint32_t mode;
    uint32_t track;
    uint32_t codec;
    uint32_t channels, rate;
    const char* entry;
    size_t entrySize;
    const char* child;  // path below the entry to a configuration box, or ""
    Bytes tail;         // the last bytes of that box's payload (or of the entry)
};

TEST(Mp4Boxes, SampleEntriesAndConfigurations) {
    // The AAC configuration packs object type 2, the rate index and the channels: 48 kHz is index
    // 3, so 2 << 11 | 3 << 7 | 2 << 3 = 0x1190, and 8 kHz mono with index 11 gives 0x1588. An mp4a
    // entry is 8 + 28 + a 51-byte esds = 87; the mp2 esds has no such configuration and is 7 bytes
    // shorter.
    const EntryCase rows[] = {
        // esds ends with the AudioSpecificConfig and the SL descriptor 06 80 80 80 01 02.
        {"aac 48k stereo", BoxMode_Mp4, MP4_AUDIO_TRAK, 26, 2, 48000, "mp4a", 87, "esds", {0x11, 0x90, 6, 0x80, 0x80, 0x80, 1, 2}},
        {"aac 8k mono", BoxMode_Mp4_64, MP4_AUDIO_TRAK, 26, 1, 8000, "mp4a", 87, "esds", {0x15, 0x88, 6, 0x80, 0x80, 0x80, 1, 2}},
        {"aac in mov", BoxMode_Mov, MP4_AUDIO_TRAK, 26, 1, 8000, "mp4a", 8 + 44 + 8 + 12 + 12 + 51, "wave/esds", {0x15, 0x88, 6, 0x80, 0x80, 0x80, 1, 2}},
        {"mp2", BoxMode_Mp4, MP4_AUDIO_TRAK, 31, 1, 48000, "mp4a", 8 + 28 + 44, "esds", {0x69, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0x80, 0x80, 0x80, 1, 2}},
        {"alaw", BoxMode_Mov, MP4_AUDIO_TRAK, 14, 1, 8000, "alaw", 36, "", {0, 1, 0, 16, 0, 0, 0, 0, 0x1F, 0x40, 0, 0}},
        {"pcm", BoxMode_Mp4, MP4_AUDIO_TRAK, 16, 2, 16000, "sowt", 36, "", {0, 2, 0, 16, 0, 0, 0, 0, 0x3E, 0x80, 0, 0}},
        {"mpeg2 video", BoxMode_Mp4, MP4_VIDEO_TRAK, 9, 0, 0, "mp2v", 86, "", {0, 0x18, 0xFF, 0xFF}},
        {"h264 without parameter sets", BoxMode_Mp4, MP4_VIDEO_TRAK, 4, 0, 0, "avc1", 8 + 78 + 19, "avcC", {1, 77, 64, 30, 0xFF, 0xE0, 0, 0, 0, 0, 0}},
        {"ext", BoxMode_Mp4, MP4_EXT_TRAK, 0, 0, 0, "KVAV", 85, "", {0, 0x18, 0xFF}},
    };
    // Only an IDR slice, so no SPS or PPS can be found and avcC must fall back to fixed profile
    // bytes with an SPS count of 0 (0xE0).
    const Bytes noSets = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    for (const EntryCase& r : rows) {
        CBox_stsd stsd(r.mode);
        Mp4_VideoInfo v = {const_cast<uint8_t*>(noSets.data()), 7, 160, 120, 25, r.codec, 0, 0};
        Mp4_AudioInfo a = {r.codec, r.channels, 16, r.rate};
        // Init takes an untyped pointer, so the structure must match the track: audio information
        // for the audio track, video information for the video and ext tracks.
        stsd.Init(r.track, r.track == MP4_AUDIO_TRAK ? static_cast<void*>(&a) : static_cast<void*>(&v));
        const Bytes bytes = Written(stsd);
        bool ok = false;
        const Node root = ParseBox(bytes, &ok);
        ASSERT_TRUE(ok) << r.name;
        // The entry count follows the 4 bytes of version and flags.
        EXPECT_EQ(1u, Be32(&root.payload[4])) << r.name;
        const Node* e = root.Find(r.entry);
        ASSERT_NE(nullptr, e) << r.name;
        EXPECT_EQ(r.entrySize, e->payload.size() + 8) << r.name;
        const Node* c = std::string(r.child).empty() ? e : e->Find(r.child);
        ASSERT_NE(nullptr, c) << r.name;
        // Without this check the subtraction below could step in front of the payload.
        ASSERT_GE(c->payload.size(), r.tail.size()) << r.name;
        EXPECT_EQ(r.tail, Bytes(c->payload.end() - r.tail.size(), c->payload.end())) << r.name;
    }
    // The QuickTime form: version 1 sound description, then frma "mp4a" and an empty mp4a.
    CBox_stsd mov(BoxMode_Mov_64);
    Mp4_AudioInfo a = {26, 1, 16, 8000};
    mov.Init(MP4_AUDIO_TRAK, &a);
    bool ok = false;
    const Node root = ParseBox(Written(mov), &ok);
    ASSERT_TRUE(ok);
    const Node* mp4a = root.Find("mp4a");
    ASSERT_NE(nullptr, mp4a);
    // The walker reads this same version field to find the children: version 1 puts them at byte
    // 44 instead of 28.
    EXPECT_EQ(1, Be16(&mp4a->payload[8]));
    // 0xFFFE is -2, the QuickTime compression ID for variable-rate compressed sound. The four
    // 32-bit fields that version 1 adds start at byte 28, the first being 1024 samples per packet.
    EXPECT_EQ(0xFFFE, Be16(&mp4a->payload[20]));
    EXPECT_EQ((Bytes{0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}), Bytes(mp4a->payload.begin() + 28, mp4a->payload.begin() + 44));
    EXPECT_EQ((Bytes{'m', 'p', '4', 'a'}), mp4a->Find("wave/frma")->payload);
    // This inner mp4a is only a 4-byte payload. The walker treats the type as a container, but for
    // fewer than 28 bytes it skips the whole payload and so finds no children.
    EXPECT_EQ(4u, mp4a->Find("wave/mp4a")->payload.size());
}

// runs holds the expected pairs of sample count and duration with equal neighbours merged, and
// total is the sum of all durations. Both are milliseconds for video and sample-rate ticks for
// audio.
struct TimingCase {
    const char* name;
    uint32_t track;
    uint32_t codec;     // audio codec
    uint32_t rate;      // video frame rate or audio sample rate
    std::vector<uint32_t> times;
    uint32_t size;
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    uint32_t total;
};

// Without stamps the frame rate sets the durations, rounded so that no error builds up: 30 fps
// runs 33, 33, 34 and reaches 100 ms every three frames. With stamps a duration is the distance to
// the next one, and the last sample repeats the one before it.
TEST(Mp4Boxes, DecodingTimes) {
    // Stamps wrap at 16 bits: 65500 to 36 is 36 + 65536 - 65500 = 72 ms, while a small step back
    // counts as 0. For audio, 23 ms at 44.1 kHz is 1014.3 ticks; the running total is cut to whole
    // ticks, so the fourth duration becomes 4057 - 3042 = 1015. Repeated equal stamps fall back to
    // 1024 per AAC frame, and alaw without stamps to one tick per byte.
    const TimingCase rows[] = {
        {"25 fps", MP4_VIDEO_TRAK, 0, 25, {0, 0, 0, 0, 0}, 100, {{5, 40}}, 200},
        {"30 fps", MP4_VIDEO_TRAK, 0, 30, {0, 0, 0, 0, 0, 0}, 100, {{2, 33}, {1, 34}, {2, 33}, {1, 34}}, 200},
        {"stamps", MP4_VIDEO_TRAK, 0, 25, {1000, 1040, 1080, 1120}, 100, {{4, 40}}, 160},
        {"stamp steps back", MP4_VIDEO_TRAK, 0, 25, {2000, 2040, 2000}, 100, {{1, 40}, {2, 0}}, 40},
        {"stamp wraps", MP4_VIDEO_TRAK, 0, 25, {65500, 36, 108}, 100, {{3, 72}}, 216},
        {"aac 44.1k at 23 ms", MP4_AUDIO_TRAK, 26, 44100, {0, 23, 46, 69, 92, 115}, 300, {{3, 1014}, {1, 1015}, {2, 1014}}, 6085},
        {"alaw without stamps", MP4_AUDIO_TRAK, 14, 8000, {0, 0, 0}, 320, {{3, 320}}, 960},
        {"aac with one stamp", MP4_AUDIO_TRAK, 26, 8000, std::vector<uint32_t>(100, 500), 300, {{100, 1024}}, 102400},
    };
    for (const TimingCase& r : rows) {
        CBox_stts stts(BoxMode_Mp4);
        Mp4_VideoInfo v = {nullptr, 0, 160, 120, r.rate, 4, 0, 0};
        Mp4_AudioInfo a = {r.codec, 1, 16, r.rate};
        stts.Init(r.track, r.track == MP4_VIDEO_TRAK ? static_cast<void*>(&v) : static_cast<void*>(&a));
        for (uint32_t t : r.times) {
            Mp4_FrameData s = Sample(r.size, 1, t, r.track == MP4_VIDEO_TRAK ? r.rate : 0,
                                     r.track == MP4_AUDIO_TRAK ? r.rate : 0, 0);
            stts.InputData(r.track, &s);
        }
        bool ok = false;
        const Node n = ParseBox(Written(stts), &ok);
        ASSERT_TRUE(ok) << r.name;
        std::vector<std::pair<uint32_t, uint32_t>> runs;
        // Each 8-byte entry is read as one big-endian number, with the sample count in the upper
        // half and the duration in the lower.
        for (uint64_t e : Entries(&n, 8)) runs.emplace_back(static_cast<uint32_t>(e >> 32), static_cast<uint32_t>(e));
        EXPECT_EQ(r.runs, runs) << r.name;
        EXPECT_EQ(r.total, stts.getTotalDuration()) << r.name;
    }
}

TEST(Mp4Boxes, CompositionOffsetsFollowBFrames) {
    Mp4_VideoInfo v = {nullptr, 0, 160, 120, 25, 4, 0, 0};
    struct Row {
        const char* pattern;
        std::vector<std::pair<uint32_t, uint32_t>> entries;
    };
    const Row rows[] = {{"IPBBPBBP", {{1, 40}, {1, 120}, {2, 0}, {1, 120}, {2, 0}}}, {"IPPP", {}}};
    for (const Row& r : rows) {
        CBox_ctts ctts(BoxMode_Mp4);
        ctts.Init(MP4_VIDEO_TRAK, &v);
        for (const char* c = r.pattern; *c; ++c) {
            Mp4_FrameData s = Sample(10, *c == 'I' ? 0 : *c == 'P' ? 1 : 2, 0, 25, 0, 0);
            ctts.InputData(MP4_VIDEO_TRAK, &s);
        }
        // Written calls Update once more for rows with entries, so a second call must not change
        // the table.
        ctts.Update();
        // Without B pictures the box vanishes: size 0 and nothing written, not even a header.
        // ParseBox would reject that, so this row is checked here directly.
        if (r.entries.empty()) {
            EXPECT_EQ(0u, ctts.Size()) << r.pattern;
            CDynamicBuffer buf;
            EXPECT_EQ(0, ctts.Write(&buf));
            continue;
        }
        bool ok = false;
        const Node n = ParseBox(Written(ctts), &ok);
        ASSERT_TRUE(ok);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (uint64_t e : Entries(&n, 8)) got.emplace_back(static_cast<uint32_t>(e >> 32), static_cast<uint32_t>(e));
        EXPECT_EQ(r.entries, got) << r.pattern;
    }
}

// The matrix holds 16.16 numbers, where 0xFFFF0000 is -1, except for the last column, where
// 0x40000000 is 1 in 2.30 format. The pixel aspect goes into the width alone: 1920 * 4 / 3 = 2560,
// while a numerator of 0 leaves 1920.
TEST(Mp4Boxes, TrackHeaderMatrixAndWidth) {
    struct Row {
        uint32_t angle, sarNum, sarDen;
        std::vector<uint32_t> matrix;
        uint32_t width;
    };
    const Row rows[] = {
        {0, 0, 1, {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000}, 1920u << 16},
        {90, 4, 3, {0, 0x10000, 0, 0xFFFF0000u, 0, 0, 0, 0, 0x40000000}, 2560u << 16},
    };
    for (const Row& r : rows) {
        // Mp4_VideoInfo takes the denominator before the numerator, the other way round from Row;
        // swapping them would give 1440 instead of 2560.
        Mp4_VideoInfo v = {nullptr, 0, 1920, 1080, 25, 4, r.sarDen, r.sarNum};
        CBox_tkhd tkhd(BoxMode_Mp4);
        tkhd.Init(MP4_VIDEO_TRAK, &v);
        // The first row never sets an angle, so it checks the matrix that Init alone produces.
        if (r.angle != 0) tkhd.setAngle(r.angle);
        bool ok = false;
        const Node n = ParseBox(Written(tkhd), &ok);
        ASSERT_TRUE(ok);
        std::vector<uint32_t> m;
        for (int i = 0; i < 9; ++i) m.push_back(Be32(&n.payload[40 + 4 * i]));
        EXPECT_EQ(r.matrix, m) << r.angle;
        EXPECT_EQ(r.width, Be32(&n.payload[76]));
        // The height stays 1080 in both rows: the quarter turn is expressed by the matrix and does
        // not swap the two sizes.
        EXPECT_EQ(1080u << 16, Be32(&n.payload[80]));
    }
}

TEST(Mp4Boxes, AudioTrackLimitAndSyncTableGrowth) {
    CBox_moov moov(BoxMode_Mp4);
    // A count of 21 is answered with 0 and a count of 0 with 1, yet neither makes the moov count
    // as initialised, as no track has been set up.
    EXPECT_EQ(0, moov.InitAudio(21));
    EXPECT_FALSE(moov.IsInit());
    EXPECT_EQ(1, moov.InitAudio(0));
    moov.SetAudio(0);
    EXPECT_FALSE(moov.IsInit());

    CBox_stss stss(BoxMode_Mp4);
    // Here InputData takes a pointer to a sample number instead of a frame record. The 2049
    // entries end up in a table with room for 4096, so the earlier ones must survive the growth.
    for (uint32_t i = 1; i <= 2049; ++i) stss.InputData(MP4_VIDEO_TRAK, &i);
    EXPECT_EQ(2049u, stss.EntryCount());
    EXPECT_EQ(4096u, stss.MaxCount());
    const Bytes b = Written(stss);
    // The 16 bytes are the box header, version with flags and the entry count; the last entry must
    // be the last number put in.
    EXPECT_EQ(16u + 4 * 2049, b.size());
    EXPECT_EQ(2049u, Be32(&b[b.size() - 4]));
}

}  // namespace
