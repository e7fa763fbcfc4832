// The PS writer in its five packagings, checked against ffprobe/ffmpeg and an independent
// pack walker.

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>

#include "Ostel/KvesDescriptor.h"
#include "PsFixtures.h"
#include "PsWriterFixtures.h"
#include "TestUtil.h"

using psfix::Bytes;
using psfix::PsUnit;
using psfix::Unit;
using pswriter::Audio;
using pswriter::LoadAudio;
using pswriter::LoadVideo;
using pswriter::Video;
using pswriter::Writer;

namespace {

enum : uint32_t { kStd = 11, kKv = 17, kPelm = 18, kRz = 20, kRnox = 21 };

// A failed walk is only a non-fatal expectation, so the caller still gets the units read before
// the stop and its own checks go on and report too.
std::vector<PsUnit> WalkOk(const Bytes& b) {
    bool ok = false;
    std::vector<PsUnit> u = psfix::Walk(b, &ok);
    EXPECT_TRUE(ok) << "the walker stopped after " << u.size() << " units";
    return u;
}

// The kinds of the units of one piece, as a short text: P pack, S system header, M map,
// V video PES, A audio PES.
std::string Shape(const Bytes& piece) {
    // The walk checks that the piece parses from its first byte to its last, so asking for a shape
    // is also a check of the framing.
    std::string s;
    for (const PsUnit& u : WalkOk(piece)) {
        switch (u.kind) {
        case PsUnit::kPack: s += 'P'; break;
        case PsUnit::kSystem: s += 'S'; break;
        case PsUnit::kMap: s += 'M'; break;
        // Ids below 0xE0, such as 0xC0 and 0xC1, count as audio. The two audio channels therefore
        // look alike here, and a test that must tell them apart has to read streamId itself.
        case PsUnit::kPes: s += u.streamId >= 0xE0 ? 'V' : 'A'; break;
        default: s += '?';
        }
    }
    return s;
}

// Compresses runs of V in a shape ("PSMVVVV" -> "PSMV+").
std::string Squash(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // The first V of a run is copied, the second adds '+', and later ones add nothing. "V+"
        // therefore means two or more video packets, while a single one stays "V", so the two
        // can't be confused.
        if (s[i] == 'V' && i > 0 && s[i - 1] == 'V') {
            if (out.back() != '+') out += '+';
            continue;
        }
        out += s[i];
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Real streams through every packaging, checked by ffprobe and ffmpeg.

struct StreamCase {
    const char* name;
    uint32_t type;
    const char* video;
    uint32_t videoEncode;
    const char* audio;
    uint32_t audioEncode;
    uint32_t sampleRate;
    const char* rawFormat;  // ffmpeg muxer that gives the video back
};

const StreamCase kStreamCases[] = {
    {"Std_H264_AAC", kStd, "h264", 4, "aac", 26, 48000, "h264"},
    {"Std_H265_AAC", kStd, "h265", 12, "aac", 26, 48000, "hevc"},
    {"Kv_H264_AAC", kKv, "h264", 4, "aac", 26, 48000, "h264"},
    {"Kv_H265_AAC", kKv, "h265", 12, "aac", 26, 48000, "hevc"},
    {"Rnox_H264_AAC", kRnox, "h264", 4, "aac", 26, 48000, "h264"},
    {"Rnox_H265_AAC", kRnox, "h265", 12, "aac", 26, 48000, "hevc"},
    {"Pelm_H264_G711A", kPelm, "h264", 4, "alaw", 14, 8000, "h264"},
    {"Pelm_H265_G711A", kPelm, "h265", 12, "alaw", 14, 8000, "hevc"},
    {"RZ_H264_G711A", kRz, "h264", 4, "alaw", 14, 8000, "h264"},
};

class PsWriterStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(PsWriterStreams, FfprobeSeesEveryFrameAndFfmpegGivesTheVideoBack) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const StreamCase& c = GetParam();
    const std::vector<Unit> video = LoadVideo(c.video);
    const std::vector<Unit> audio = LoadAudio(c.audio);
    // A short fixture would let the comparisons below pass on almost nothing, so the length of
    // both streams is a condition of the test.
    ASSERT_GT(video.size(), 40u);
    ASSERT_GT(audio.size(), 40u);
    // The writer refuses a P frame before the first key frame, so a stream that opens with one
    // would fail in the feeding loop rather than in a check.
    ASSERT_TRUE(video[0].key);

    // Interleave by time, audio first on a tie.
    const double audioMs = std::string(c.audio) == "aac" ? 1024000.0 / c.sampleRate : 40.0;
    Writer w(c.type);
    ASSERT_NE(w.handle, nullptr);
    std::vector<uint32_t> videoTimes, audioTimes;
    size_t vi = 0, ai = 0;
    while (vi < video.size() || ai < audio.size()) {
        const uint32_t vt = static_cast<uint32_t>(vi * 40);
        // Each time is computed from the index and then truncated, so the error stays under 1 ms.
        // AAC at 48 kHz lasts 21.33 ms, which gives 0, 21, 42 and, for frame 4, 85; adding up
        // truncated steps would give 84 there.
        const uint32_t at = static_cast<uint32_t>(ai * audioMs);
        // When one list runs out the other is drained alone. The bounds test on ai comes first
        // because audio[ai] is read in this branch.
        if (ai < audio.size() && (vi >= video.size() || at <= vt)) {
            BLFrameInfo f = Audio(audio[ai].data, c.audioEncode, at, c.sampleRate);
            ASSERT_EQ(w.Input(f), 0) << "audio " << ai;
            // The times actually handed over are kept, since the expected stamps must start from
            // the truncated milliseconds and not from the exact frame duration.
            audioTimes.push_back(at);
            ++ai;
        } else {
            // The second argument is the subtype, 0 for a key frame and 1 for a P frame, and the
            // last is a sequence number that starts at 1.
            BLFrameInfo f = Video(video[vi].data, video[vi].key ? 0 : 1, c.videoEncode, vt,
                                  static_cast<uint32_t>(vi + 1));
            ASSERT_EQ(w.Input(f), 0) << "video " << vi;
            videoTimes.push_back(vt);
            ++vi;
        }
    }
    EXPECT_TRUE(w.positionsOk);
    const Bytes ps = w.All();
    const std::string path = testutil::TempPath(".mpg");
    ASSERT_TRUE(testutil::WriteFile(path, ps.data(), ps.size()));

    const bool rz = c.type == kRz;
    std::vector<testutil::ProbePacket> vp, ap;
    for (const testutil::ProbePacket& p : testutil::ProbePackets(path))
        (p.codecType == "video" ? vp : ap).push_back(p);
    // A wrong count has to end the test here, because the loop below uses the probe's index to
    // read videoTimes and video.
    ASSERT_EQ(vp.size(), video.size());
    // ffmpeg does not know the G.711 stream types (0x90) and takes such a stream for MP2, so
    // that audio is checked by the walk below only.
    const bool probeAudio = std::string(c.audio) != "alaw";
    if (probeAudio) {
        ASSERT_EQ(ap.size(), audio.size());
    } else {
        // Whatever ffprobe made of the G.711 stream is dropped, so the audio loop below runs zero
        // times for it.
        ap.clear();
    }
    for (size_t i = 0; i < vp.size(); ++i) {
        // RZ ignores the frame time and counts 3600 ticks per picture, 40 ms at 90 kHz, with the
        // first stamp at 3600. The others turn milliseconds into ticks and add one second: the
        // frame at 40 ms gets 40 * 90 + 90000 = 93600.
        const long long want = rz ? static_cast<long long>(i + 1) * 3600 : videoTimes[i] * 90LL + 90000;
        EXPECT_EQ(vp[i].pts, want) << "video " << i;
        EXPECT_EQ(vp[i].key, video[i].key) << "video " << i;
        EXPECT_EQ(vp[i].size, static_cast<long long>(video[i].data.size())) << "video " << i;
    }
    for (size_t i = 0; i < ap.size(); ++i) {
        // The truncated input time is what counts: the second AAC frame at 48 kHz was given 21 ms,
        // so 91890 is expected and not the 91920 that its exact duration would give.
        const long long want = rz ? static_cast<long long>(i + 1) * 3240 : audioTimes[i] * 90LL + 90000;
        EXPECT_EQ(ap[i].pts, want) << "audio " << i;
    }

    const std::string back = testutil::TempPath(".es");
    // Stream copy takes the video out without encoding it again, which is what makes a byte
    // comparison with the input meaningful.
    ASSERT_TRUE(testutil::Ffmpeg("-i " + path + " -map 0:v -c:v copy -f " + c.rawFormat + " " + back));
    EXPECT_TRUE(testutil::ReadFile(back) == psfix::Concat(video)) << "video bytes differ";
    if (probeAudio) {  // ffmpeg decodes the whole output without a complaint
        std::string err;
        // Standard error is folded into the captured text and only errors are printed, so an empty
        // string means that both streams were decoded without one.
        testutil::Run("ffmpeg -v error -i " + path + " -f null - 2>&1", &err);
        EXPECT_EQ(err, "");
    }

    // Our own walk: every map passes its CRC, the payloads are the frames, and each frame
    // is one piece whose units follow the packaging's table rules.
    Bytes videoBack;
    size_t audioSeen = 0;
    for (const PsUnit& u : WalkOk(ps)) {
        if (u.kind == PsUnit::kMap) {
            EXPECT_TRUE(u.crcOk);
        }
        if (u.kind != PsUnit::kPes) continue;
        // RZ packets are filled up to a multiple of four bytes. The payload checks below still
        // have to hold, so the filling must not end up in the payload.
        if (rz) {
            EXPECT_EQ(u.size % 4, 0u);
        }
        // A picture may be spread over several PES packets, so video is joined and compared as a
        // whole. Audio is compared packet by packet, because a frame has to fit in one.
        if (u.streamId == 0xE0) {
            videoBack.insert(videoBack.end(), u.payload.begin(), u.payload.end());
        } else {
            // More audio packets than input frames must stop the test before the next line reads
            // past the end of audio.
            ASSERT_LT(audioSeen, audio.size());
            EXPECT_TRUE(u.payload == audio[audioSeen].data) << "audio " << audioSeen;
            ++audioSeen;
        }
    }
    EXPECT_TRUE(videoBack == psfix::Concat(video));
    EXPECT_EQ(audioSeen, audio.size());
}

// GoogleTest builds the test names from this text, so the name of each row has to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Packagings, PsWriterStreams, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Table repetition, per packaging.

struct Packaging {
    const char* name;
    uint32_t type;
    uint32_t audioEncode;
    uint32_t sampleRate;
    const char* keyShape;  // the units of a key frame
    const char* mapShape;  // the units of an audio frame that carries a map
};

const Packaging kPackagings[] = {
    // The plain packaging keeps the map's pack free of PES packets.
    {"Std", kStd, 26, 48000, "PSMPV+", "PMPA"}, {"Kv", kKv, 26, 48000, "PSMV+", "PMA"},
    {"Pelm", kPelm, 14, 8000, "PSMV+", "PMA"},  {"RZ", kRz, 14, 8000, "PMV+", "PMA"},
    {"Rnox", kRnox, 26, 48000, "PSMV+", "PMA"},
};

class PsWriterTables : public ::testing::TestWithParam<Packaging> {};

// Two start codes make two units in one frame. At 17 bytes nothing needs cutting for length, so
// the "V+" expected of key frames comes from the units being sent in packets of their own.
Bytes TwoNals() { return {0, 0, 0, 1, 0x67, 1, 2, 3, 0, 0, 0, 1, 0x65, 9, 9, 9, 9}; }
// One unit, so a P frame built from it gives a single video packet.
Bytes OneNal() { return {0, 0, 0, 1, 0x41, 5, 6, 7, 8}; }
Bytes AdtsLike() { return {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x7F, 0xFC, 1, 2}; }

TEST_P(PsWriterTables, AudioMapsBeforeVideoThenOnlyKeyFramesCarryTables) {
    const Packaging& c = GetParam();
    Writer w(c.type);
    const Bytes a = AdtsLike(), i = TwoNals(), p = OneNal();
    // A P frame before any key frame is refused and writes nothing.
    BLFrameInfo early = Video(p, 1, 4, 0, 1);
    // The same writer goes on to take all the later frames, so the refusal must also leave its
    // state usable.
    EXPECT_EQ(w.Input(early), BL_ERR_ENCODE_UNSUPPORT);
    EXPECT_TRUE(w.pieces.empty());
    std::vector<std::string> audioShapes;
    for (uint32_t k = 0; k < 60; ++k) {
        BLFrameInfo f = Audio(a, c.audioEncode, k * 40, c.sampleRate);
        ASSERT_EQ(w.Input(f), 0);
        audioShapes.push_back(Shape(w.pieces.back().bytes));
    }
    // With no video yet, each 25th audio frame carries the map: frames 0, 25 and 50 of the 60.
    // Without that, a receiver of an audio-only stream that joins late would have no map to read.
    for (uint32_t k = 0; k < 60; ++k)
        EXPECT_EQ(audioShapes[k], (k % 25 == 0) ? c.mapShape : "PA") << "audio frame " << k;

    // Video starts where the audio stopped, 60 * 40 = 2400 ms, so neither stream sees its time
    // jump.
    uint32_t t = 2400;
    for (int gop = 0; gop < 2; ++gop) {
        for (int n = 0; n < 5; ++n, t += 40) {
            BLFrameInfo f = n == 0 ? Video(i, 0, 4, t, t / 40) : Video(p, 1, 4, t, t / 40);
            ASSERT_EQ(w.Input(f), 0);
            const std::string want = n == 0 ? c.keyShape : "PV";
            // Kv repeats the tables on the first P frame (its date differs from none).
            if (c.type == kKv && gop == 0 && n == 1)
                EXPECT_EQ(Squash(Shape(w.pieces.back().bytes)), "PSMV");
            else
                EXPECT_EQ(Squash(Shape(w.pieces.back().bytes)), want) << "gop " << gop << " frame " << n;
            BLFrameInfo af = Audio(a, c.audioEncode, t, c.sampleRate);
            ASSERT_EQ(w.Input(af), 0);
            // Once video has started, the key frames carry the map and the count of 25 no longer
            // applies to audio.
            EXPECT_EQ(Shape(w.pieces.back().bytes), "PA");
        }
    }
    for (const PsUnit& u : WalkOk(w.All()))
        if (u.kind == PsUnit::kMap) {
            EXPECT_TRUE(u.crcOk);
        }
}

INSTANTIATE_TEST_SUITE_P(Packagings, PsWriterTables, ::testing::ValuesIn(kPackagings),
                         [](const ::testing::TestParamInfo<Packaging>& i) { return std::string(i.param.name); });

// Kv and Pelm (in back-play) repeat the tables on P frames when the calendar second changes.
TEST(PsWriterTables, KvAndPelmRepeatTablesWhenTheSecondChanges) {
    struct Case {
        uint32_t type;
        bool backPlay;
    };
    // Pelm is run both ways because its repetition depends on back-play; the run without it must
    // show no repeated tables at all.
    for (const Case& c : {Case{kKv, false}, Case{kPelm, true}, Case{kPelm, false}}) {
        SCOPED_TRACE(c.type);
        Writer w(c.type, c.backPlay);
        const Bytes i = TwoNals(), p = OneNal();
        const uint32_t base = 1700000000;
        uint32_t lastTableSecond = 0;
        bool anyRepeat = false;
        for (uint32_t n = 0; n < 60; ++n) {
            // Keys fall on frames 0, 25 and 50.
            const bool key = n % 25 == 0;
            const uint32_t t = n * 40;
            BLFrameInfo f = key ? Video(i, 0, 4, t, n + 1) : Video(p, 1, 4, t, n + 1);
            // Half a second is added so that the date turns away from the key frames: at n = 13
            // (520 + 500 = 1020) and at n = 38 (1520 + 500 = 2020). At a key frame the tables go
            // out anyway and a repeat could not be seen.
            f.frame_data = base + (t + 500) / 1000;  // the second turns inside each GOP
            ASSERT_EQ(w.Input(f), 0);
            const std::string shape = Squash(Shape(w.pieces.back().bytes));
            if (key) {
                EXPECT_EQ(shape, "PSMV+");
                // For Kv the key frame's date is deliberately not noted. Its first P frame
                // therefore still compares with 0 and repeats the tables, although the key frame
                // just before it carried the same second.
                if (c.type == kPelm) lastTableSecond = f.frame_data;  // Pelm compares with the last map
                continue;
            }
            // Traced through the loop, Kv is due at frames 1, 13 and 38, Pelm in back-play at 13
            // and 38, and Pelm otherwise at none.
            const bool due = c.type == kKv ? f.frame_data != lastTableSecond
                                           : c.backPlay && f.frame_data != lastTableSecond;
            EXPECT_EQ(shape, due ? "PSMV" : "PV") << "frame " << n;
            if (due) {
                lastTableSecond = f.frame_data;
                anyRepeat = true;
            }
        }
        // This keeps the loop honest: if the dates stopped changing, the shape checks would still
        // agree with each other and prove nothing.
        EXPECT_EQ(anyRepeat, c.type == kKv || c.backPlay);
    }
}

// ---------------------------------------------------------------------------------------
// Clocks

PsUnit FirstVideoPes(const Bytes& piece) {
    // The first packet is the one to ask for, since a frame's later packets carry no stamps. If
    // there is none, the failure is recorded and an empty unit returned, so the caller's
    // comparisons still run.
    for (const PsUnit& u : WalkOk(piece))
        if (u.kind == PsUnit::kPes && u.streamId == 0xE0) return u;
    ADD_FAILURE() << "no video PES";
    return {};
}

TEST(PsWriterClock, VideoStampsFollowFrameTimeSequenceAndBackPlay) {
    const Bytes i = TwoNals(), p = OneNal();
    {
        Writer w(kStd);
        BLFrameInfo f = Video(i, 0, 4, 1000, 10);
        ASSERT_EQ(w.Input(f), 0);
        PsUnit u = FirstVideoPes(w.pieces.back().bytes);
        // 1000 ms * 90 + 90000 = 180000, and the DTS lies one 40 ms picture, 3600 ticks, before
        // it.
        EXPECT_EQ(u.pts, 180000u);
        EXPECT_EQ(u.dts, 180000u - 3600);
        // The piece's own info is in milliseconds, 180000 / 90 = 2000, and its DTS is -1 even
        // though the packet itself carries one.
        EXPECT_EQ(static_cast<long long>(w.pieces.back().info.pts), 2000);
        EXPECT_EQ(static_cast<long long>(w.pieces.back().info.dts), -1);
        // Same frame_time: the sequence step decides (3 frames at 25 fps).
        f = Video(p, 1, 4, 1000, 13);
        ASSERT_EQ(w.Input(f), 0);
        EXPECT_EQ(FirstVideoPes(w.pieces.back().bytes).pts, 180000u + 3 * 3600);
        // Backwards: one frame interval.
        f = Video(p, 1, 4, 500, 14);
        ASSERT_EQ(w.Input(f), 0);
        EXPECT_EQ(FirstVideoPes(w.pieces.back().bytes).pts, 180000u + 4 * 3600);
        // Forwards by 80 ms from the backwards time.
        f = Video(p, 1, 4, 580, 15);
        // The backwards time of 500 has become the new reference, so 580 counts as 80 ms or 7200
        // ticks forwards. Had the reference stayed at 1000, this would be another backwards step
        // of only 3600.
        ASSERT_EQ(w.Input(f), 0);
        EXPECT_EQ(FirstVideoPes(w.pieces.back().bytes).pts, 180000u + 4 * 3600 + 80 * 90);
    }
    {
        Writer w(kStd, true);
        BLFrameInfo f = Video(i, 0, 4, 1000, 1);
        ASSERT_EQ(w.Input(f), 0);
        // Back-play leaves out the added second, so 1000 ms gives exactly 1000 * 90.
        EXPECT_EQ(FirstVideoPes(w.pieces.back().bytes).pts, 90000u);
    }
    {
        // Back-play from frame_time 0: the DTS is below zero and carried modulo 2^33, and
        // so is the pack's SCR.
        Writer w(kStd, true);
        BLFrameInfo f = Video(i, 0, 4, 0, 1);
        ASSERT_EQ(w.Input(f), 0);
        const std::vector<PsUnit> u = WalkOk(w.pieces.back().bytes);
        // MPEG clock stamps have 33 bits, so a value below zero shows up as a large one near 2^33.
        const uint64_t wrap = 1ull << 33;
        EXPECT_EQ(FirstVideoPes(w.pieces.back().bytes).pts, 0u);
        EXPECT_EQ(FirstVideoPes(w.pieces.back().bytes).dts, wrap - 3600);
        // The SCR runs ahead of the DTS by an amount that grows with the frame size. For 17 bytes
        // it is 17 * 90000 / 307500 = 4.97, cut to 4, so the value is 2^33 - 3604.
        EXPECT_EQ(u[0].scr, wrap - 3600 - i.size() * 90000 / 307500);
    }
}

TEST(PsWriterClock, AudioStampsStepByDurationAndReanchorAfterLoss) {
    const Bytes a = AdtsLike();  // one ADTS frame: 1024 samples
    Writer w(kStd);
    // The lambda holds w by reference and looks at the newest piece on each call. The fallback is
    // written as uint64_t(0) because both return statements must deduce the same type.
    auto lastPts = [&]() {
        for (const PsUnit& u : WalkOk(w.pieces.back().bytes))
            if (u.kind == PsUnit::kPes) return u.pts;
        return uint64_t(0);
    };
    BLFrameInfo f = Audio(a, 26, 100, 16000);
    ASSERT_EQ(w.Input(f), 0);
    EXPECT_EQ(lastPts(), 100u * 90 + 90000);
    f = Audio(a, 26, 50, 16000);  // backwards: one duration (64 ms)
    ASSERT_EQ(w.Input(f), 0);
    // 1024 samples at 16 kHz last 64 ms, so the stamp goes from 99000 to 104760 and, on the next
    // frame, to 110520. The rate comes from the frame info given to Audio.
    EXPECT_EQ(lastPts(), 100u * 90 + 90000 + 64 * 90);
    f = Audio(a, 26, 0, 16000);  // no time: one duration again
    ASSERT_EQ(w.Input(f), 0);
    EXPECT_EQ(lastPts(), 100u * 90 + 90000 + 128 * 90);
    // A loss, then a key frame, re-anchors the audio to the last stamp written.
    f = Audio(a, 26, 5000, 16000);
    // The lost frame is itself still accepted; the mark only affects how later audio is stamped.
    f.lost_frame = 1;
    ASSERT_EQ(w.Input(f), 0);
    const Bytes i = TwoNals();
    BLFrameInfo v = Video(i, 0, 4, 9000, 1);
    ASSERT_EQ(w.Input(v), 0);
    const uint64_t videoPts = FirstVideoPes(w.pieces.back().bytes).pts;
    f = Audio(a, 26, 7777, 16000);
    ASSERT_EQ(w.Input(f), 0);
    // The frame's own 7777 ms would give 789930 by the usual sum, so equality with the video stamp
    // shows that the input time was set aside.
    EXPECT_EQ(lastPts(), videoPts);
}

// ---------------------------------------------------------------------------------------
// PES cutting, codecs and refusals

TEST(PsWriterPes, LongUnitsAreCutAt61440AndOnlyTheFirstPesIsStamped) {
    // The filler holds no second start code, so the frame is a single unit and each cut in it
    // comes from the length limit alone.
    Bytes big(130000, 0x55);
    big[0] = 0;
    big[1] = 0;
    big[2] = 0;
    big[3] = 1;
    big[4] = 0x65;
    Writer w(kStd);
    BLFrameInfo f = Video(big, 0, 4, 0, 1);
    ASSERT_EQ(w.Input(f), 0);
    std::vector<size_t> sizes;
    std::vector<bool> stamped;
    for (const PsUnit& u : WalkOk(w.pieces.back().bytes))
        if (u.kind == PsUnit::kPes) {
            sizes.push_back(u.payload.size());
            // A packet counts as stamped only with both PTS and DTS; a packet with just one of
            // them would read as false and fail for the first entry.
            stamped.push_back(u.hasPts && u.hasDts);
        }
    // 130000 = 2 * 61440 + 7120, so the last packet takes the remainder.
    EXPECT_EQ(sizes, (std::vector<size_t>{61440, 61440, 7120}));
    EXPECT_EQ(stamped, (std::vector<bool>{true, false, false}));
}

TEST(PsWriterPes, RefusalsAnswerCodesAndWriteNothing) {
    const Bytes i = TwoNals(), noStart = {1, 2, 3, 4, 5, 6, 7, 8}, threeByte = {0, 0, 1, 0x65, 1, 2, 3, 4};
    // The 16-bit PES length also counts 3 header bytes and 5 bytes of PTS, which leaves 65535 - 8
    // = 65527 for the payload. A frame of 65528 bytes is one too long, and audio is not cut.
    const Bytes a = AdtsLike(), longAudio(65528, 0x11);
    struct Case {
        const char* what;
        uint32_t type;
        std::function<BLFrameInfo()> frame;
        int32_t want;
    };
    // Code 5 answers frames whose content or kind the packaging does not take, and 3 answers
    // frames with no data to read.
    const Case cases[] = {
        {"H.264 without start code", kStd, [&] { return Video(noStart, 0, 4, 0, 1); }, 5},
        {"RZ takes only 4-byte start codes", kRz, [&] { return Video(threeByte, 0, 4, 0, 1); }, 5},
        {"subtype outside I and P", kStd, [&] { return Video(i, 5, 4, 0, 1); }, 5},
        {"Std refuses standard H.264 (8)", kStd, [&] { return Video(i, 0, 8, 0, 1); }, 5},
        {"Std refuses JPEG", kStd, [&] { return Video(i, 0, 3, 0, 1); }, 5},
        {"RZ refuses H.265", kRz, [&] { return Video(i, 0, 12, 0, 1); }, 5},
        {"Pelm refuses G.711A at 16 kHz", kPelm, [&] { return Audio(a, 14, 0, 16000); }, 5},
        {"Std refuses G.711A", kStd, [&] { return Audio(a, 14, 0, 8000); }, 5},
        {"audio longer than a PES holds", kStd, [&] { return Audio(longAudio, 26, 0, 48000); }, 5},
        {"data frames", kStd, [&] { BLFrameInfo f = Video(i, 0, 4, 0, 1); f.frame_type = 3; return f; }, 5},
        {"empty frame", kStd, [&] { BLFrameInfo f = Video(i, 0, 4, 0, 1); f.frame_size = 0; return f; }, 3},
        {"null payload", kStd, [&] { BLFrameInfo f = Video(i, 0, 4, 0, 1); f.frame_pointer = nullptr; return f; },
         3},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh writer, so no earlier frame can decide the answer and an empty
        // pieces list speaks for this one call.
        Writer w(c.type);
        BLFrameInfo f = c.frame();
        EXPECT_EQ(w.Input(f), c.want) << c.what;
        EXPECT_TRUE(w.pieces.empty()) << c.what;
    }
}

// The stream_type each packaging gives a codec, as its map lists it.
TEST(PsWriterMap, StreamTypesPerPackaging) {
    const Bytes i = TwoNals(), a = AdtsLike();
    struct Case {
        uint32_t type;
        bool video;
        uint32_t encode;
        uint32_t rate;
        uint8_t want;
    };
    const Case cases[] = {
        {kStd, true, 1, 0, 0x10},    {kStd, true, 2, 0, 0x1B},    {kStd, true, 9, 0, 0x02},
        {kStd, true, 11, 0, 0x80},   {kStd, true, 12, 0, 0x24},   {kStd, false, 31, 48000, 0x04},
        {kKv, true, 3, 0, 0xB1},     {kKv, true, 129, 0, 0xB0},   {kPelm, true, 13, 0, 0x80},
        {kPelm, false, 14, 8000, 0x90}, {kPelm, false, 8, 8000, 0x99}, {kPelm, false, 25, 8000, 0x93},
        {kRnox, false, 22, 8000, 0x91}, {kRnox, false, 14, 8000, 0x90}, {kRz, false, 22, 8000, 0x90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << "/" << c.encode);
        Writer w(c.type);
        // Encodes 1, 3 and 9 are given bytes without any start code and must still be accepted;
        // the remaining video encodes get a frame that has them.
        BLFrameInfo f = c.video ? Video(c.encode == 3 || c.encode == 9 || c.encode == 1 ? a : i, 0, c.encode, 0, 1)
                                : Audio(a, c.encode, 0, c.rate);
        // One frame is enough to see a map, since the first audio frame carries one just as a key
        // frame does.
        ASSERT_EQ(w.Input(f), 0);
        bool seen = false;
        for (const PsUnit& u : WalkOk(w.pieces.back().bytes)) {
            if (u.kind != PsUnit::kMap) continue;
            EXPECT_TRUE(u.crcOk);
            for (const psfix::MapEntry& e : u.entries)
                if (e.streamId == (c.video ? 0xE0 : 0xC0)) {
                    EXPECT_EQ(e.streamType, c.type == kRz && c.video ? 0x1B : c.want);
                    seen = true;
                }
        }
        // Without this, a map that did not list the stream would skip the comparison and pass.
        EXPECT_TRUE(seen);
    }
}

PsUnit LastMap(const Writer& w) {
    // If the output holds no map, the unit stays as constructed, so callers that index its entries
    // check their count or feed a frame that carries a map first.
    PsUnit m;
    for (const PsUnit& u : WalkOk(w.All()))
        if (u.kind == PsUnit::kMap) m = u;
    return m;
}

TEST(PsWriterMap, VersionAdvancesOnStreamChangesAndWraps) {
    const Bytes i = TwoNals(), a = AdtsLike();
    Writer w(kStd);
    BLFrameInfo v = Video(i, 0, 4, 0, 1);
    BLFrameInfo aac = Audio(a, 26, 0, 48000);
    BLFrameInfo mp2 = Audio(a, 31, 0, 48000);
    ASSERT_EQ(w.Input(aac), 0);  // first map: audio only, version 0
    EXPECT_EQ(LastMap(w).versionByte, 0xE0);
    ASSERT_EQ(w.Input(v), 0);  // video joins
    // Video is listed first although the audio arrived earlier, so entries follow the kind of
    // stream and not the order of joining.
    PsUnit m = LastMap(w);
    EXPECT_EQ(m.versionByte, 0xE8);
    ASSERT_EQ(m.entries.size(), 2u);
    EXPECT_EQ(m.entries[0].streamType, 0x1B);
    EXPECT_EQ(m.entries[0].streamId, 0xE0);
    EXPECT_EQ(m.entries[1].streamType, 0x0F);
    EXPECT_EQ(m.entries[1].streamId, 0xC0);
    // The version byte of this packaging goes up by 8 per change and returns after four: 0xE0,
    // 0xE8, 0xF0, 0xF8, 0xE0.
    const uint8_t want[] = {0xF0, 0xF8, 0xE0};
    for (int k = 0; k < 3; ++k) {
        // The codec alternates MP2, AAC, MP2, so each round is a change from the one before.
        // Returning to an earlier codec still counts as a change and does not bring back its old
        // version.
        BLFrameInfo& f = k % 2 == 0 ? mp2 : aac;
        ASSERT_EQ(w.Input(f), 0);
        v.frame_time += 40;
        ASSERT_EQ(w.Input(v), 0);  // the key frame carries the new map
        EXPECT_EQ(LastMap(w).versionByte, want[k]) << k;
    }
}

TEST(PsWriterMap, SecondAudioChannelGoesOutAsC1) {
    const Bytes a = AdtsLike();
    Writer w(kStd);
    BLFrameInfo f0 = Audio(a, 26, 0, 48000), f1 = Audio(a, 26, 0, 48000);
    f0.channel_count = f1.channel_count = 2;
    f1.channel_id = 1;
    // Channel ids count from 0 and are added to 0xC0, so id 1 is sent as 0xC1.
    ASSERT_EQ(w.Input(f0), 0);
    ASSERT_EQ(w.Input(f1), 0);
    EXPECT_EQ(Shape(w.pieces.back().bytes), "PMPA");  // the second channel announces itself once
    std::vector<uint8_t> ids;
    for (const PsUnit& u : WalkOk(w.All()))
        if (u.kind == PsUnit::kPes) ids.push_back(u.streamId);
    EXPECT_EQ(ids, (std::vector<uint8_t>{0xC0, 0xC1}));
    ASSERT_EQ(w.Input(f1), 0);
    EXPECT_EQ(Shape(w.pieces.back().bytes), "PA");
}

uint16_t Be16(const Bytes& b, size_t o) { return static_cast<uint16_t>((b[o] << 8) | b[o + 1]); }
uint32_t Be32(const Bytes& b, size_t o) { return (uint32_t(Be16(b, o)) << 16) | Be16(b, o + 2); }
uint32_t Le32(const Bytes& b, size_t o) {
    // The casts come before the shifts because a byte is promoted to int, where shifting a value
    // of 0x80 or more by 24 would not fit.
    return b[o] | (uint32_t(b[o + 1]) << 8) | (uint32_t(b[o + 2]) << 16) | (uint32_t(b[o + 3]) << 24);
}
uint32_t PackedLocal(time_t t) {
    struct tm lt;
    localtime_r(&t, &lt);
    // From the low end: 6 bits of seconds, 6 of minutes, 5 of hours, 5 of days, 4 of months and 6
    // of years since 2000. tm_year counts from 1900, hence the 100; November 2023 is stored as 11
    // and 23. Six year bits reach 2063. The result depends on the local time zone, which the
    // writer must use as well.
    return uint32_t(lt.tm_sec) | (uint32_t(lt.tm_min) << 6) | (uint32_t(lt.tm_hour) << 12) |
           (uint32_t(lt.tm_mday) << 17) | (uint32_t(lt.tm_mon + 1) << 22) | (uint32_t(lt.tm_year - 100) << 26);
}

TEST(PsWriterMap, KvBlocksCarryPictureRateAudioAndDate) {
    const Bytes i = TwoNals(), a = AdtsLike();
    Writer w(kKv);
    BLFrameInfo af = Audio(a, 26, 0, 44100, 2, 16);
    // Audio and video get different dates so that the checks below can tell whose date each block
    // holds.
    af.frame_data = 1700000100;
    ASSERT_EQ(w.Input(af), 0);
    BLFrameInfo v = Video(i, 0, 4, 0, 1, 25, 704, 576);
    v.frame_data = 1700000123;
    ASSERT_EQ(w.Input(v), 0);
    const PsUnit m = LastMap(w);
    ASSERT_EQ(m.entries.size(), 2u);
    const Bytes& vb = m.entries[0].esInfo;
    const Bytes& ab = m.entries[1].esInfo;
    ASSERT_EQ(vb.size(), Kavro::kKvesBlockSize);
    ASSERT_EQ(ab.size(), Kavro::kKvesBlockSize);
    EXPECT_EQ(std::string(vb.begin(), vb.begin() + 4), "KVES");
    EXPECT_EQ(Be16(vb, 4), 1);
    EXPECT_EQ(Be16(vb, 6), 8);  // H.264 of the maker's kind
    // The field is the value plus the bias, kept in 16 bits. The subtraction is done in int, so
    // the cast back to uint16_t is needed to undo any wrap of the sum.
    EXPECT_EQ(uint16_t(Be16(vb, 8) - Kavro::kKvesBias), 704);
    EXPECT_EQ(uint16_t(Be16(vb, 10) - Kavro::kKvesBias), 576);
    EXPECT_EQ(Be16(vb, 12), 250);
    EXPECT_EQ(Be16(vb, 14), 10);
    // The date is the one little-endian field checked here; the others are read as big-endian.
    EXPECT_EQ(Le32(vb, 16), PackedLocal(1700000123));
    EXPECT_EQ(std::string(ab.begin(), ab.begin() + 4), "KVES");
    EXPECT_EQ(Be16(ab, 6), 26);
    EXPECT_EQ(Be32(ab, 8) - Kavro::kKvesBias, 44100u);
    EXPECT_EQ(uint16_t(Be16(ab, 12) - Kavro::kKvesBias), 16);
    EXPECT_EQ(uint16_t(Be16(ab, 14) - Kavro::kKvesBias), 2);
    // The map went out with the video frame, yet the audio block keeps the date of the last audio
    // frame.
    EXPECT_EQ(Le32(ab, 16), PackedLocal(1700000100));
}

TEST(PsWriterMap, PelmBackPlayMapCarriesTheDateDescriptor) {
    const Bytes i = TwoNals();
    Writer w(kPelm, true);
    BLFrameInfo v = Video(i, 0, 4, 0, 1);
    v.frame_data = 1700000123;
    ASSERT_EQ(w.Input(v), 0);
    const PsUnit m = LastMap(w);
    // Two bytes of tag and length plus the 22 that the length announces; the date takes the last
    // four, at 20 to 23.
    ASSERT_EQ(m.programInfo.size(), 24u);
    EXPECT_EQ(m.programInfo[0], 0x45);
    EXPECT_EQ(m.programInfo[1], 22);
    EXPECT_EQ(m.programInfo[2], 'K');
    EXPECT_EQ(m.programInfo[3], 'V');
    EXPECT_EQ(Le32(m.programInfo, 20), PackedLocal(1700000123));
    EXPECT_TRUE(m.crcOk);
}

TEST(PsWriterRz, FixedStepsAlignedPacketsAndTheFixedMap) {
    const Bytes i = TwoNals(), p = OneNal();
    Writer w(kRz);
    std::vector<uint64_t> vpts, apts;
    for (uint32_t n = 0; n < 3; ++n) {
        // The odd time and the sequence number 0 on the P frames are there to be ignored, as the
        // even steps below show.
        BLFrameInfo f = n == 0 ? Video(i, 0, 4, 777, 1) : Video(p, 1, 4, 0, 0);
        ASSERT_EQ(w.Input(f), 0);
        vpts.push_back(FirstVideoPes(w.pieces.back().bytes).pts);
        EXPECT_FALSE(FirstVideoPes(w.pieces.back().bytes).hasDts);
    }
    // Audio steps by each frame's own length: 36 ms frames by 3240, a 1024-byte one by 128 ms.
    for (size_t len : {288, 288, 1024, 160}) {
        const Bytes a(len, 0xD5);
        BLFrameInfo f = Audio(a, 14, 12345, 8000);
        ASSERT_EQ(w.Input(f), 0);
        for (const PsUnit& u : WalkOk(w.pieces.back().bytes))
            if (u.kind == PsUnit::kPes) apts.push_back(u.pts);
    }
    EXPECT_EQ(vpts, (std::vector<uint64_t>{3600, 7200, 10800}));
    // A frame's length moves the stamp of the next one. The 1024-byte frame is itself at 9720, and
    // its 128 ms or 11520 ticks put the last frame at 21240; the 160 bytes of that last frame
    // would show only on a further one.
    EXPECT_EQ(apts, (std::vector<uint64_t>{3240, 6480, 9720, 21240}));
    // The first map (video only) has version 0; audio joining advances it to 1.
    std::vector<uint8_t> versions;
    for (const PsUnit& u : WalkOk(w.All())) {
        if (u.kind == PsUnit::kMap) versions.push_back(u.versionByte);
    }
    // Only two maps among seven frames: one with the key frame and one when audio joins. Here the
    // version byte goes up by 2 per change, unlike the step of 8 in the plain packaging.
    EXPECT_EQ(versions, (std::vector<uint8_t>{0xE1, 0xE3}));
    for (const pswriter::Piece& piece : w.pieces) EXPECT_EQ(piece.bytes.size() % 4, 0u);
    for (const PsUnit& u : WalkOk(w.All())) {
        EXPECT_NE(u.kind, PsUnit::kSystem);
        if (u.kind == PsUnit::kPack) {
            // A plain MPEG-2 pack header has 14 bytes; two bytes of stuffing bring it to 16 and
            // keep the four-byte alignment.
            EXPECT_EQ(u.size, 16u);
        }
        if (u.kind == PsUnit::kPes) {
            EXPECT_EQ(u.size % 4, 0u);
        }
        if (u.kind == PsUnit::kMap) {
            EXPECT_EQ(u.size, 36u);
            EXPECT_TRUE(u.crcOk);
            EXPECT_TRUE(u.versionByte == 0xE1 || u.versionByte == 0xE3);  // 5-bit version in bits 1-5
            // Both maps list two streams, so the one sent before any audio already announces the
            // audio entry.
            ASSERT_EQ(u.entries.size(), 2u);
            EXPECT_EQ(u.entries[0].streamType, 0x1B);
            const Bytes want = {0x2A, 0x0A, 0x7F, 0xFF, 0x00, 0x00, 0x07, 0x08, 0x1F, 0xFE, 160 / 8, 120 / 8};
            EXPECT_TRUE(u.entries[0].esInfo == want);
            EXPECT_EQ(u.entries[1].streamType, 0x90);
            EXPECT_EQ(u.entries[1].streamId, 0xC0);
        }
    }
    // MPEG-4 video is listed as 0x10 and sent whole.
    Writer m4(kRz);
    // A three-byte start code is accepted here, while RZ refuses it for H.264.
    const Bytes vop = {0, 0, 1, 0xB6, 1, 2, 3};
    BLFrameInfo f = Video(vop, 0, 1, 0, 1);
    ASSERT_EQ(m4.Input(f), 0);
    EXPECT_EQ(LastMap(m4).entries[0].streamType, 0x10);
}

// ---------------------------------------------------------------------------------------
// Front

TEST(PsWriterFront, HeaderTailBackupAndParameters) {
    Writer w(kStd);
    BLHeaderInfo h;
    std::memset(&h, 0, sizeof h);
    EXPECT_EQ(BL_CreateHeader(w.handle, &h), 0);
    BLOutputData backup;
    // The fill pattern makes any write visible: the call must report success and leave the
    // structure as it was.
    std::memset(&backup, 0xAB, sizeof backup);
    BLOutputData before = backup;
    EXPECT_EQ(BL_GetBackup(w.handle, &backup), 0);
    EXPECT_EQ(std::memcmp(&backup, &before, sizeof backup), 0);
    BLTailerInfo t{sizeof(BLTailerInfo)};
    EXPECT_EQ(BL_CreateTailer(w.handle, &t), 0);
    EXPECT_TRUE(w.pieces.empty());
    // A key that only starts with "back_play" changes nothing.
    EXPECT_EQ(BL_SetParam(w.handle, 0, "back_play_x", 11), 0);
    const Bytes i = TwoNals();
    BLFrameInfo f = Video(i, 0, 4, 1000, 1);
    ASSERT_EQ(w.Input(f), 0);
    // The added second is still there; had the longer key been taken for back_play, the stamp
    // would be 90000.
    EXPECT_EQ(FirstVideoPes(w.pieces.back().bytes).pts, 180000u);

    for (uint32_t type : {kStd, kKv, kPelm, kRz, kRnox}) {
        Writer c(type);
        const void* table = nullptr;
        int32_t count = 0;
        EXPECT_EQ(BL_GetPacketCapacity(c.handle, BL_CAPACITY_VIDEO, &table, &count), 0);
        ASSERT_GT(count, 0);
        EXPECT_EQ(static_cast<const BLVideoConstraint*>(table)[0].encode_type, 4u);
        // The capacity type 2 is refused with 3, the same code that an empty frame gets.
        EXPECT_EQ(BL_GetPacketCapacity(c.handle, static_cast<BL_CAPACITY_TYPE>(2), &table, &count), 3);
    }
}

}  // namespace
