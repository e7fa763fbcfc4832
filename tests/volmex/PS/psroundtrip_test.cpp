// Round trip of the PS writer, in each packaging, through the demuxer's PS reader: codec,
// picture size, frame rate, time stamps, dates and payload bytes come back, whole and in
// random pieces.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "PsFixtures.h"
#include "PsReaderFixtures.h"
#include "PsWriterFixtures.h"
#include "TestUtil.h"

using psfix::Bytes;
using psfix::Unit;

namespace {

struct Case {
    const char* name;
    uint32_t type;
    bool backPlay;
    const char* video;
    uint32_t videoEncode;
    int videoCodec;  // as the reader reports it
    const char* audio;
    uint32_t audioEncode;
    uint32_t sampleRate;
    int readerType;
    bool dated;  // the stream map carries the frames' dates
};

const Case kCases[] = {
    {"Std_H264", 11, false, "h264", 4, 4, "aac", 26, 48000, 7, false},
    {"Std_H265", 11, false, "h265", 12, 12, "aac", 26, 48000, 7, false},
    {"Kv_H264", 17, false, "h264", 4, 4, "aac", 26, 48000, 31, true},
    {"Kv_H265", 17, false, "h265", 12, 12, "aac", 26, 48000, 31, true},
    {"Pelm_H264_BackPlay", 18, true, "h264", 4, 4, "alaw", 14, 8000, 7, true},
    {"RZ_H264", 20, false, "h264", 4, 4, "alaw", 14, 8000, 7, false},
    {"Rnox_H265", 21, false, "h265", 12, 12, "alaw", 22, 8000, 7, false},
};

class PsRoundTrip : public ::testing::TestWithParam<Case> {};

// Drops the H.265 access unit delimiter at the front of each unit. The writer sends every
// NAL unit in a PES of its own, and the H.265 parser does not take a delimiter for the
// start of a picture, so the reader would begin the frame one PES late; cameras send no
// delimiters.
std::vector<Unit> WithoutHevcAud(std::vector<Unit> units) {
    for (Unit& u : units) {
        const Bytes& d = u.data;
        size_t h = d.size() > 4 && d[2] == 1 ? 3 : 4;
        if (d.size() <= h || ((d[h] >> 1) & 0x3F) != 35) continue;
        size_t next = h;
        while (next + 3 <= d.size() && !(d[next] == 0 && d[next + 1] == 0 && d[next + 2] == 1)) ++next;
        u.data.erase(u.data.begin(), u.data.begin() + static_cast<long>(std::min(next, d.size())));
    }
    return units;
}

QN_TIME Local(time_t t) {
    struct tm lt;
    localtime_r(&t, &lt);
    return {lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, 0};
}

TEST_P(PsRoundTrip, ReaderGivesBackWhatTheWriterWasGiven) {
    SKIP_WITHOUT("ffmpeg");
    const Case& c = GetParam();
    const std::string vp = psfix::MakeEs(c.video), ap = psfix::MakeEs(c.audio);
    ASSERT_FALSE(vp.empty());
    ASSERT_FALSE(ap.empty());
    const bool hevc = std::string(c.video) == "h265";
    std::vector<Unit> video = psfix::SplitAnnexB(testutil::ReadFile(vp), hevc);
    if (hevc) video = WithoutHevcAud(video);
    const Bytes aes = testutil::ReadFile(ap);
    const std::vector<Unit> audio = std::string(c.audio) == "aac" ? psfix::SplitAdts(aes) : psfix::SplitFixed(aes, 320);
    ASSERT_GT(video.size(), 40u);

    const uint32_t base = 1735000000;  // calendar seconds of frame time 0
    pswriter::Writer w(c.type, c.backPlay);
    ASSERT_NE(w.handle, nullptr);
    const double audioMs = std::string(c.audio) == "aac" ? 1024000.0 / c.sampleRate : 40.0;
    std::vector<uint32_t> vt, at;
    for (size_t vi = 0, ai = 0; vi < video.size() || ai < audio.size();) {
        const uint32_t tv = static_cast<uint32_t>(vi * 40), ta = static_cast<uint32_t>(ai * audioMs);
        if (ai < audio.size() && (vi >= video.size() || ta <= tv)) {
            BLFrameInfo f = pswriter::Audio(audio[ai].data, c.audioEncode, ta, c.sampleRate);
            f.frame_data = base + ta / 1000;
            ASSERT_EQ(w.Input(f), 0);
            at.push_back(ta);
            ++ai;
        } else {
            BLFrameInfo f = pswriter::Video(video[vi].data, video[vi].key ? 0 : 1, c.videoEncode, tv,
                                            static_cast<uint32_t>(vi + 1));
            f.frame_data = base + (tv + 500) / 1000;  // the second turns inside the GOPs
            ASSERT_EQ(w.Input(f), 0);
            vt.push_back(tv);
            ++vi;
        }
    }
    Bytes ps = w.All();
    const bool rz = c.type == 20;
    const int offset = c.backPlay ? 0 : 1000;

    for (const std::vector<size_t>& plan : {testutil::PiecesWhole(ps.size()), testutil::PiecesRandom(ps.size(), 3)}) {
        const psread::Run run = psread::Read(ps, plan);
        EXPECT_EQ(run.type, c.readerType);
        const std::vector<psread::Frame> rv = psread::OfType(run.frames, 1), ra = psread::OfType(run.frames, 2);
        ASSERT_EQ(rv.size(), video.size());
        ASSERT_EQ(ra.size(), audio.size());
        Bytes es;
        for (size_t i = 0; i < rv.size(); ++i) {
            const psread::Frame& f = rv[i];
            EXPECT_EQ(f.frameEncodeType, c.videoCodec) << i;
            EXPECT_EQ(f.frameSubType == 0, video[i].key) << i;
            EXPECT_EQ(f.width, 160) << i;
            EXPECT_EQ(f.height, 120) << i;
            EXPECT_EQ(f.frameRate, 25) << i;
            EXPECT_EQ(f.streamType, c.readerType);
            EXPECT_EQ(f.timeStamp, rz ? static_cast<int>(i + 1) * 40 : static_cast<int>(vt[i]) + offset) << i;
            EXPECT_TRUE(f.data == video[i].data) << i;
            es.insert(es.end(), f.data.begin(), f.data.end());
            if (c.dated) {
                const QN_TIME want = Local(base + (vt[i] + 500) / 1000);
                EXPECT_EQ(f.frameTime.nYear, want.nYear) << i;
                EXPECT_EQ(f.frameTime.nDay, want.nDay) << i;
                EXPECT_EQ(f.frameTime.nHour, want.nHour) << i;
                EXPECT_EQ(f.frameTime.nMinute, want.nMinute) << i;
                EXPECT_EQ(f.frameTime.nSecond, want.nSecond) << i;
            }
        }
        EXPECT_TRUE(es == psfix::Concat(video));
        int rzAt = 36;  // the RZ clock: the first audio frame at 36 ms, then each frame's length
        for (size_t i = 0; i < ra.size(); ++i) {
            const psread::Frame& f = ra[i];
            EXPECT_TRUE(f.data == audio[i].data) << i;
            EXPECT_EQ(f.frameEncodeType, static_cast<int>(c.audioEncode)) << i;
            EXPECT_EQ(f.samplesPerSec, static_cast<int>(c.sampleRate)) << i;
            EXPECT_EQ(f.channels, 1) << i;
            EXPECT_EQ(f.timeStamp, rz ? rzAt : static_cast<int>(at[i]) + offset) << i;
            rzAt += static_cast<int>(audio[i].data.size()) / 8;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Packagings, PsRoundTrip, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
