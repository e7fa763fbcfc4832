// Round trip of the TS writer (all four packagings) through the demuxer's TS reader, opened
// by stream type through the demuxer interface: every frame comes back with its kind, codec,
// key flag, time stamp and payload bytes, whole and in random pieces.

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Borlet/Borlet.h"
#include "PsFixtures.h"
#include "PsWriterFixtures.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"

using psfix::Bytes;
using psfix::Unit;

namespace {

// Holds one frame in a form both sides of the comparison can fill: the test builds it from what it
// wrote, ReadBack from what the reader returned.
struct Back {
    int type, subType, codec, timeStamp, rate;
    Bytes payload;
};

// The sizes in pieces must not add up to more than ts.size(), since they advance the read position
// unchecked. Frames are collected in the order the reader gives them.
std::vector<Back> ReadBack(const Bytes& ts, const std::vector<size_t>& pieces) {
    std::vector<Back> out;
    void* h = QN_CreateQuarnEx(QN_STREAM_TYPE_TS, 0);
    // A fatal ASSERT can't be used in a function that returns a value, so the null handle is
    // recorded here and the empty result then fails the caller's count check.
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return out;
    Bytes data = ts;
    auto drain = [&]() {
        QN_FRAME_INFO f;
        // Runs until the answer is not 0, because one piece may complete several frames or none.
        while (QN_GetOneFrame(h, &f) == 0) {
            Back b{f.frameType, f.frameSubType, f.frameEncodeType, f.timeStamp, f.samplesPerSec, {}};
            // The bytes are copied out, so a Back stays valid after later parse calls and
            // QN_Destroy. A null pointer or zero length leaves the payload empty.
            if (f.streamPointer != nullptr && f.streamLen > 0) b.payload.assign(f.streamPointer, f.streamPointer + f.streamLen);
            out.push_back(b);
        }
    };
    size_t at = 0;
    for (size_t n : pieces) {
        const int rc = QN_ParseData(h, data.data() + at, static_cast<int>(n));
        EXPECT_EQ(rc, 0);
        drain();
        at += n;
    }
    // After the last piece, frames the reader still holds come out through the flush and need one
    // more drain before the handle is destroyed.
    QN_FlushBuffer(h);
    drain();
    QN_Destroy(h);
    return out;
}

// One line per frame, with the payload as a CRC, keeps a mismatch readable. The rate is not part
// of it.
std::string Summary(const std::vector<Back>& v) {
    std::ostringstream s;
    for (const Back& b : v)
        s << b.type << '/' << b.subType << '/' << b.codec << '/' << b.timeStamp << '/'
          << testutil::Crc32(b.payload.data(), b.payload.size()) << '\n';
    return s.str();
}

struct Case {
    const char* name;
    uint32_t type;
    const char* video;
    uint32_t videoEncode;
    // Differs from videoEncode where the reader reports another number than the writer was given:
    // Std_H264_AAC goes in as 8 and Fimb_H264_AAC as 2, and both must come back as 4. Audio has no
    // such field, so its number must return unchanged.
    int videoCodecBack;
    const char* audio;
    uint32_t audioEncode;
    uint32_t sampleRate;
};

const Case kCases[] = {
    {"Std_H264_AAC", 10, "h264", 8, 4, "aac", 26, 48000},   {"Std_H265_MP2", 10, "h265", 12, 12, "mp2", 31, 48000},
    {"Std_MPEG2_AAC", 10, "mpeg2", 9, 9, "aac", 26, 48000}, {"Kv_H264_G711A", 25, "h264", 4, 4, "alaw", 14, 8000},
    {"Rnox_H265_AAC", 22, "h265", 12, 12, "aac", 26, 48000}, {"Fimb_H264_AAC", 24, "h264", 2, 4, "aac", 26, 48000},
};

class TsRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(TsRoundTrip, FramesComeBackUnchanged) {
    SKIP_WITHOUT("ffmpeg");
    const Case& c = GetParam();
    const std::string vpath = psfix::MakeEs(c.video), apath = psfix::MakeEs(c.audio);
    ASSERT_FALSE(vpath.empty());
    ASSERT_FALSE(apath.empty());
    const Bytes ves = testutil::ReadFile(vpath), aes = testutil::ReadFile(apath);
    const std::vector<Unit> video = std::string(c.video) == "mpeg2" ? psfix::SplitMpeg2(ves)
                                                                    : psfix::SplitAnnexB(ves, std::string(c.video) == "h265");
    std::vector<Unit> audio;
    // Holds for the A-law case: 320 one-byte samples at 8000 Hz last 40 ms.
    double audioMs = 40;
    if (std::string(c.audio) == "aac") {
        audio = psfix::SplitAdts(aes);
        // An AAC frame carries 1024 samples, so 48000 Hz gives 21.33 ms; the MP2 branch uses 1152
        // samples, which gives 24 ms.
        audioMs = 1024000.0 / c.sampleRate;
    } else if (std::string(c.audio) == "mp2") {
        audio = psfix::SplitMpegAudio(aes);
        audioMs = 1152000.0 / c.sampleRate;
    } else {
        audio = psfix::SplitFixed(aes, 320);
    }
    // Without a minimum, a fixture that split into nothing would let the comparisons below pass on
    // empty lists.
    ASSERT_GT(video.size(), 40u);
    ASSERT_GT(audio.size(), 40u);

    pswriter::Writer w(c.type);
    ASSERT_NE(w.handle, nullptr);
    std::vector<Back> want;
    size_t vi = 0, ai = 0;
    // Merges both streams by time stamp, audio first on a tie. With AAC at 48000 Hz the order
    // starts audio 3000, video 3000, audio 3021, video 3040, audio 3042.
    while (vi < video.size() || ai < audio.size()) {
        const uint32_t vt = 3000 + static_cast<uint32_t>(vi * 40);
        // Multiplying before truncating keeps rounding from adding up: frame 4 gets 3085, where
        // steps of a whole 21 ms would give 3084.
        const uint32_t at = 3000 + static_cast<uint32_t>(ai * audioMs);
        if (ai < audio.size() && (vi >= video.size() || at <= vt)) {
            BLFrameInfo f = pswriter::Audio(audio[ai].data, c.audioEncode, at, c.sampleRate);
            ASSERT_EQ(w.Input(f), 0);
            want.push_back({2, 0, static_cast<int>(c.audioEncode), static_cast<int>(at), static_cast<int>(c.sampleRate),
                            audio[ai].data});
            ++ai;
        } else {
            BLFrameInfo f = pswriter::Video(video[vi].data, video[vi].key ? 0 : 1, c.videoEncode, vt,
                                            static_cast<uint32_t>(vi + 1));
            ASSERT_EQ(w.Input(f), 0);
            want.push_back({1, video[vi].key ? 0 : 1, c.videoCodecBack, static_cast<int>(vt), 0, video[vi].data});
            ++vi;
        }
    }
    const Bytes ts = w.All();
    const std::vector<Back> whole = ReadBack(ts, testutil::PiecesWhole(ts.size()));
    // Cuts at arbitrary places must change neither the frames nor their order across both kinds.
    EXPECT_EQ(Summary(ReadBack(ts, testutil::PiecesRandom(ts.size(), 11, 5000))), Summary(whole));

    // The reader hands out each stream in its own order; compare per kind.
    for (int kind : {1, 2}) {
        std::vector<const Back*> a, b;
        for (const Back& x : want)
            if (x.type == kind) a.push_back(&x);
        for (const Back& x : whole)
            if (x.type == kind) b.push_back(&x);
        // Must stop the test on a mismatch, as the loop indexes b by the size of a.
        ASSERT_EQ(b.size(), a.size()) << "kind " << kind;
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(b[i]->codec, a[i]->codec) << kind << " " << i;
            EXPECT_EQ(b[i]->timeStamp, a[i]->timeStamp) << kind << " " << i;
            if (kind == 1) {
                // Compares just zero against non-zero, so any non-zero subtype counts as a non-key
                // frame.
                EXPECT_EQ(b[i]->subType == 0, a[i]->subType == 0) << "key flag of video " << i;
            } else {
                EXPECT_EQ(b[i]->rate, a[i]->rate) << "audio " << i;
            }
            // Comparing inside EXPECT_TRUE keeps a failure from printing whole payloads.
            EXPECT_TRUE(b[i]->payload == a[i]->payload) << kind << " " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Packagings, TsRoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
