// Split-audio time stamps: durations of codec frames and the stamps of the codec frames
// of consecutive source frames on two channels.

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "AudioTrans/CalcuTime.h"

using Kavro::Volmex::CCalcuTime;

namespace {

BLFrameInfo Coded(uint32_t codec, uint32_t rate, uint32_t size)
{
    BLFrameInfo r;
    std::memset(&r, 0, sizeof r);
    r.frame_encode = codec;
    r.sample_rate = rate;
    r.frame_size = size;
    return r;
}

QN_FRAME_INFO Source(int stamp, int channel)
{
    QN_FRAME_INFO f;
    std::memset(&f, 0, sizeof f);
    f.timeStamp = stamp;
    f.curChannel = static_cast<uint8_t>(channel);
    return f;
}

// One source frame through the converters' sequence; answers the stamps given.
std::vector<uint32_t> Stamp(CCalcuTime& t, int stamp, int channel, int pieces, uint32_t codec = 26,
                            uint32_t rate = 8000)
{
    const QN_FRAME_INFO f = Source(stamp, channel);
    t.SetHaveTimeStampFlag(&f);
    if (t.GetHaveTimeStampFlag(&f))
        t.SetNoUseTime(&f);
    std::vector<uint32_t> out;
    int add = 0;
    for (int i = 0; i < pieces && t.GetHaveTimeStampFlag(&f); ++i) {
        BLFrameInfo r = Coded(codec, rate, 160);
        t.CalcFrameTime(r, &f, i, add);
        out.push_back(r.frame_time);
    }
    return out;
}

}  // namespace

TEST(CalcuTime, CodecFrameDurations)
{
    struct Case {
        uint32_t codec, rate, size, ms;
    } cases[] = {
        {14, 8000, 160, 20}, {16, 8000, 320, 20}, {26, 8000, 300, 128}, {31, 16000, 200, 72},
        {31, 48000, 200, 24}, {22, 8000, 160, 128},  // mu-law is counted as 1024 samples
        {26, 0, 300, 0},
    };
    for (const auto& c : cases) {
        const BLFrameInfo r = Coded(c.codec, c.rate, c.size);
        EXPECT_EQ(CCalcuTime::CalcAudioFrameDuration(&r), c.ms) << c.codec << " at " << c.rate;
    }
}

TEST(CalcuTime, StampsFollowTheAudioAndNeverStepBack)
{
    CCalcuTime t;
    struct Step {
        int stamp, channel, pieces;
        std::vector<uint32_t> expect;
    } steps[] = {
        {1000, 0, 3, {1000, 1128, 1256}},
        {1200, 0, 2, {1256, 1328}},       // behind the last time: repeats it once
        {5000, 1, 2, {5000, 5128}},       // the other channels keep their own line
        {1400, 0, 1, {1400}},
        {5100, 1, 1, {5128}},
        {0, 0, 1, {1400}},                // 0 - 1400 as a 16-bit difference is behind
    };
    for (const auto& s : steps)
        EXPECT_EQ(Stamp(t, s.stamp, s.channel, s.pieces), s.expect) << "stamp " << s.stamp;
}

TEST(CalcuTime, AChannelWithoutStampsGetsNone)
{
    CCalcuTime t;
    EXPECT_TRUE(Stamp(t, 0, 0, 3).empty());
    EXPECT_TRUE(Stamp(t, 0, 2, 3).empty());
    EXPECT_EQ(Stamp(t, 40, 0, 1), std::vector<uint32_t>{40});
}

TEST(CalcuTime, FrameCountsOfWholeSourceFrames)
{
    // Two ADTS heads of 10 bytes each, and two MPEG-1 Layer II frames at 48 kHz, 64 kbit/s.
    std::vector<uint8_t> adts(20, 0);
    for (int at : {0, 10}) {
        adts[at] = 0xFF;
        adts[at + 1] = 0xF1;
        adts[at + 4] = 10 >> 3;
        adts[at + 5] = (10 & 7) << 5;
    }
    EXPECT_EQ(CCalcuTime::GetAACFrameNum(adts.data(), static_cast<int>(adts.size())), 2);
    std::vector<uint8_t> mp2(2 * 192, 0);
    for (int at : {0, 192}) {
        mp2[at] = 0xFF;
        mp2[at + 1] = 0xFD;  // MPEG-1, Layer II, no CRC
        mp2[at + 2] = 0x44;  // 64 kbit/s, 48 kHz
    }
    int version = 0, layer = 0;
    EXPECT_EQ(CCalcuTime::GetMP2FrameNum(mp2.data(), static_cast<int>(mp2.size()), 48000, version, layer), 2);
    EXPECT_EQ(CCalcuTime::CalMPEGSampleBit(version, layer), 1152);
    EXPECT_EQ(CCalcuTime::CalMPEGSampleBit(2, 1), 576);
    EXPECT_EQ(CCalcuTime::GetMPEGBitRateByIndex(2, 2, 14), 160);
    EXPECT_EQ(CCalcuTime::GetMPEGBitRateByIndex(3, 2, 15), 0);
}
