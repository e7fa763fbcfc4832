/*
 * Checks CCalculateTime: the video frame rate estimated from sequence numbers and time stamps, the
 * reduction of rate fractions, and audio durations derived from byte counts or from frame headers.
 * Small builders make zeroed frame records and synthetic ADTS and Layer II frames, whose lengths
 * and sample counts give the expected results by plain arithmetic. The rate estimator keeps state
 * between calls, so the order of frames fed to one object matters, whereas the duration and table
 * functions are static. A further test encodes real audio with ffmpeg and compares the durations
 * with those ffprobe reports.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "Tools/CalculateTime.h"

using Kavro::Quarn::CCalculateTime;
using Kavro::Quarn::FrameInfo;

namespace {

FrameInfo Video(int seq, int ts, int subType = QN_FRAME_SUB_TYPE_VIDEO_P_FRAME) {
    FrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.frameType = QN_FRAME_TYPE_VIDEO;
    f.frameSubType = subType;
    f.frameSeq = seq;
    f.timeStamp = ts;
    return f;
}

// The record points into data without copying it, so the vector must outlive the record and must
// not be resized while the record is in use.
FrameInfo Audio(int encode, std::vector<uint8_t>& data, int rate) {
    FrameInfo f;
    std::memset(&f, 0, sizeof f);
    f.frameType = QN_FRAME_TYPE_AUDIO;
    f.frameEncodeType = encode;
    f.streamPointer = data.data();
    f.streamLen = static_cast<int>(data.size());
    f.samplesPerSec = rate;
    return f;
}

// An ADTS frame of the given total length (no CRC).
void AppendAdts(std::vector<uint8_t>& out, uint32_t len, uint8_t second = 0xF1) {
    size_t at = out.size();
    out.resize(at + len, 0);
    out[at] = 0xFF;
    // The lowest bit of this byte says that no CRC follows: 0xF1 is a frame without one, 0xF0 a
    // frame with one.
    out[at + 1] = second;
    out[at + 2] = 0x4C;  // LC, 48000 Hz
    // The 13-bit frame length, header included, is spread over three bytes as 2, 8 and 3 bits. A
    // length of 180 stores 0, 22 and 4, so the last of the three bytes becomes 0x9F.
    out[at + 3] = static_cast<uint8_t>(0x80 | ((len >> 11) & 3));
    out[at + 4] = static_cast<uint8_t>(len >> 3);
    out[at + 5] = static_cast<uint8_t>((len & 7) << 5 | 0x1F);
}

// An MPEG-1 Layer II frame, 48 kHz, 128 kbit/s, no padding: 384 bytes.
void AppendMp2(std::vector<uint8_t>& out) {
    size_t at = out.size();
    // The size follows from 144 * 128000 / 48000 = 384. The 0x55 filler cannot be mistaken for a
    // sync word, which starts with 0xFF.
    out.resize(at + 384, 0x55);
    out[at] = 0xFF;
    out[at + 1] = 0xFD;
    out[at + 2] = 0x84;
    out[at + 3] = 0xC4;
}

}  // namespace

TEST(CalculateTime, SteadyRateFirstEstimateAndWindow) {
    CCalculateTime ct;
    std::vector<float> answers;
    int seq = 1, ts = 0;
    for (; seq <= 40; ++seq, ts += 40) {
        FrameInfo f = Video(seq, ts);
        f.rateValue = 7;  // overwritten with the estimator's pair, which is 0/0
        f.rateDenominator = 9;
        answers.push_back(ct.GetFrameRate(&f));
        if (seq > 1) {
            EXPECT_EQ(static_cast<int>(f.rateValue), 0);
            EXPECT_EQ(static_cast<int>(f.rateDenominator), 0);
        }
    }
    EXPECT_EQ(answers[0], 0.0f);
    EXPECT_EQ(answers[1], 0.0f);
    EXPECT_EQ(answers[2], 0.0f);
    // The fourth frame is the first with an estimate: three gaps of 40 ms make 120 ms, and 3 *
    // 1000 / 120 = 25.
    for (size_t i = 3; i < answers.size(); ++i) EXPECT_EQ(answers[i], 25.0f) << i;

    // Once a window of more than 999 ms has closed, a new spacing shows only when the
    // next window closes, not at every frame.
    std::vector<float> later;
    // The spacing drops to 20 ms, which is 50 frames per second, while the sequence numbers run on
    // without a gap so that nothing restarts.
    for (int i = 0; i < 80; ++i, ++seq, ts += 20) {
        FrameInfo f = Video(seq, ts);
        later.push_back(ct.GetFrameRate(&f));
    }
    EXPECT_EQ(later[0], 25.0f);
    EXPECT_EQ(later[3], 25.0f);
    EXPECT_EQ(later.back(), 50.0f);
    size_t changes = 0;
    for (size_t i = 1; i < later.size(); ++i) changes += later[i] != later[i - 1];
    // Two changes leave room for one window that holds both spacings and gives a rate in between,
    // before the window that gives 50.
    EXPECT_LE(changes, 2u);
}

TEST(CalculateTime, RestartsOnSequenceGapAndBackwardStamps) {
    {   // A gap in the sequence restarts, but the answer stays the last estimate.
        // Each block has its own estimator, so no history carries over from one case to the next.
        CCalculateTime ct;
        float r = 0;
        for (int s = 1; s <= 6; ++s) {
            FrameInfo f = Video(s, (s - 1) * 40);
            r = ct.GetFrameRate(&f);
        }
        ASSERT_EQ(r, 25.0f);
        FrameInfo g = Video(10, 1000);
        EXPECT_EQ(ct.GetFrameRate(&g), 25.0f);
        ct.SeekClear();
        FrameInfo h = Video(11, 2000);
        EXPECT_EQ(ct.GetFrameRate(&h), 25.0f);  // seek keeps the estimate
    }
    {   // A P frame going back in time restarts: no estimate yet.
        CCalculateTime ct;
        for (int s = 1; s <= 3; ++s) {
            FrameInfo f = Video(s, (s - 1) * 40);
            ct.GetFrameRate(&f);
        }
        // The stamp falls from 80 to 20. Without the restart this fourth frame would bring the
        // first estimate, as in the steady case.
        FrameInfo back = Video(4, 20);
        EXPECT_EQ(ct.GetFrameRate(&back), 0.0f);
    }
    {   // B frames arrive out of order and only join the map: I0 P120 B40 B80 P240.
        CCalculateTime ct;
        const int ts[] = {0, 120, 40, 80, 240};
        // The subtypes are 0 for I, 1 for P and 2 for B. They matter because a P frame that goes
        // back in time would restart the estimator, while a B frame may do so freely.
        const int sub[] = {0, 1, 2, 2, 1};
        float r = -1;
        for (int i = 0; i < 5; ++i) {
            FrameInfo f = Video(i + 1, ts[i], sub[i]);
            r = ct.GetFrameRate(&f);
        }
        // In time order the stamps are 0, 40, 80, 120 and 240. Taking in the last P frame as well
        // would give 4 frames over 240 ms, about 16.7.
        EXPECT_EQ(r, 25.0f);  // 3 frames over 120 ms
    }
    {   // One long gap among steady ones is counted but not summed.
        CCalculateTime ct;
        const int ts[] = {0, 40, 80, 120, 2120, 2160, 2200, 2240};
        float r = 0;
        for (int i = 0; i < 8; ++i) {
            FrameInfo f = Video(i + 1, ts[i]);
            r = ct.GetFrameRate(&f);
        }
        // Counting the 2000 ms gap but leaving it out of the sum makes the rate too high: 4 gaps
        // over 120 ms would be 33.3, for example. Hence only a lower bound is checked.
        EXPECT_GT(r, 25.0f);
        // A null frame changes nothing and returns the last answer.
        EXPECT_EQ(ct.GetFrameRate(nullptr), r);
    }
}

TEST(CalculateTime, DealRate) {
    struct Case { uint32_t v, d; bool ok; uint32_t wantV, wantD; };
    // Values above 65535 are brought down by powers of ten, and only if both divide exactly:
    // 90000/3600 becomes 9000/360. 90000/5 cannot be reduced, so the call returns false and leaves
    // both numbers as they were. A pair that already fits is not simplified, as 65535/65535 shows.
    const Case cases[] = {
        {90000, 3600, true, 9000, 360},
        {90000, 5, false, 90000, 5},
        {25, 1, true, 25, 1},
        {65535, 65535, true, 65535, 65535},
        {30000000, 1001000, true, 30000, 1001},
        {0xFFFFFFFFu, 100, false, 0xFFFFFFFFu, 100},
    };
    for (const Case& c : cases) {
        // DealRate writes its result into its arguments, so it works on copies and the case stays
        // intact for the messages.
        uint32_t v = c.v, d = c.d;
        EXPECT_EQ(CCalculateTime::DealRate(v, d), c.ok) << c.v << "/" << c.d;
        EXPECT_EQ(v, c.wantV);
        EXPECT_EQ(d, c.wantD);
    }
}

TEST(CalculateTime, AudioDurations) {
    std::vector<uint8_t> pcm16(640), g711(320), big(3000000);
    FrameInfo p16 = Audio(QN_ENCODE_AUDIO_PCM16, pcm16, 8000);
    // 640 bytes are 320 samples of two bytes, which last 40 ms at 8000 Hz. The formats in the loop
    // below use one byte per sample, so 320 bytes last just as long.
    EXPECT_DOUBLE_EQ(CCalculateTime::GetAudioDuration(&p16), 40.0);
    for (int enc : {QN_ENCODE_AUDIO_PCM, QN_ENCODE_AUDIO_G711A, QN_ENCODE_AUDIO_G711U}) {
        FrameInfo f = Audio(enc, g711, 8000);
        EXPECT_DOUBLE_EQ(CCalculateTime::GetAudioDuration(&f), 40.0) << enc;
    }
    // Long buffers: the product does not wrap.
    FrameInfo longPcm = Audio(QN_ENCODE_AUDIO_PCM16, big, 8000);
    // 1500000 samples at 8000 Hz are 187.5 seconds. 3000000 bytes times 1000 already exceeds a
    // signed 32-bit integer.
    EXPECT_DOUBLE_EQ(CCalculateTime::GetAudioDuration(&longPcm), 187500.0);

    std::vector<uint8_t> adts;
    AppendAdts(adts, 200);
    AppendAdts(adts, 180);
    FrameInfo aac = Audio(QN_ENCODE_AUDIO_AAC, adts, 48000);
    // Two AAC frames of 1024 samples each, whatever their byte lengths.
    EXPECT_NEAR(CCalculateTime::GetAudioDuration(&aac), 2048000.0 / 48000, 1e-9);

    std::vector<uint8_t> mp2;
    for (int i = 0; i < 3; ++i) AppendMp2(mp2);
    FrameInfo m = Audio(QN_ENCODE_AUDIO_MP2, mp2, 48000);
    // Three Layer II frames of 1152 samples are 3456 samples, or 72 ms at 48 kHz.
    EXPECT_DOUBLE_EQ(CCalculateTime::GetAudioDuration(&m), 72.0);

    FrameInfo zeroRate = Audio(QN_ENCODE_AUDIO_PCM16, pcm16, 0);
    // A zero sample rate, an encoding without a duration rule and a null record each answer 0.
    EXPECT_EQ(CCalculateTime::GetAudioDuration(&zeroRate), 0.0);
    FrameInfo other = Audio(QN_ENCODE_AUDIO_G726_32, pcm16, 8000);
    EXPECT_EQ(CCalculateTime::GetAudioDuration(&other), 0.0);
    EXPECT_EQ(CCalculateTime::GetAudioDuration(nullptr), 0.0);
    std::vector<uint8_t> none;
    FrameInfo emptyMp2 = Audio(QN_ENCODE_AUDIO_MP2, none, 48000);
    // data() of an empty vector may or may not be null, so the pointer is set to null to fix the
    // case being tested.
    emptyMp2.streamPointer = nullptr;
    EXPECT_EQ(CCalculateTime::GetAudioDuration(&emptyMp2), 0.0);
}

TEST(CalculateTime, AdtsFrameCount) {
    std::vector<uint8_t> b;
    AppendAdts(b, 100);
    AppendAdts(b, 100);
    EXPECT_EQ(CCalculateTime::GetAACFrameNum(b.data(), static_cast<uint32_t>(b.size())), 2u);
    // A frame running past the end still counts; the count never reads outside.
    EXPECT_EQ(CCalculateTime::GetAACFrameNum(b.data(), 150), 2u);
    // An ADTS header takes 7 bytes, so the 5 left after the first frame cannot hold one. In the
    // call above 50 bytes are left, enough for the header though not for the frame.
    EXPECT_EQ(CCalculateTime::GetAACFrameNum(b.data(), 105), 1u);  // 5 bytes left: too short
    std::vector<uint8_t> withCrc = b;
    AppendAdts(withCrc, 100, 0xF0);
    AppendAdts(withCrc, 100);
    // Counting stops at the third header, marked as having a CRC, so the ordinary fourth frame
    // behind it is not counted either.
    EXPECT_EQ(CCalculateTime::GetAACFrameNum(withCrc.data(), static_cast<uint32_t>(withCrc.size())), 2u);
    std::vector<uint8_t> zeroLen;
    AppendAdts(zeroLen, 100);
    // These masks clear just the 13 length bits. A frame of length 0 would never move the count
    // forward, so it must end the walk and is not counted itself.
    zeroLen[3] &= 0xFC;
    zeroLen[4] = 0;
    zeroLen[5] &= 0x1F;
    EXPECT_EQ(CCalculateTime::GetAACFrameNum(zeroLen.data(), 100), 0u);
    EXPECT_EQ(CCalculateTime::GetAACFrameNum(nullptr, 100), 0u);
    EXPECT_EQ(CCalculateTime::GetAACFrameNum(b.data(), 0), 0u);
}

TEST(CalculateTime, Mp2FrameCountAndTables) {
    std::vector<uint8_t> b;
    for (int i = 0; i < 3; ++i) AppendMp2(b);
    const uint32_t n = static_cast<uint32_t>(b.size());
    EXPECT_EQ(CCalculateTime::GetMP2FrameNum(b.data(), n, 48000), 3u);
    // The last frame starts at byte 768 and has only 284 of its 384 bytes, yet it counts, as with
    // ADTS.
    EXPECT_EQ(CCalculateTime::GetMP2FrameNum(b.data(), n - 100, 48000), 3u);  // last runs past the end
    b.push_back(0x00);
    b.push_back(0x11);
    b.push_back(0x22);
    EXPECT_EQ(CCalculateTime::GetMP2FrameNum(b.data(), n + 3, 48000), 3u);  // no sync after
    // The frame size is a division by the sample rate, so a rate of 0 must be answered before any
    // size is computed.
    EXPECT_EQ(CCalculateTime::GetMP2FrameNum(b.data(), n, 0), 0u);
    EXPECT_EQ(CCalculateTime::GetMP2FrameNum(nullptr, n, 48000), 0u);
    std::vector<uint8_t> layer3 = {0xFF, 0xFB, 0x90, 0x00, 0x00, 0x00};  // bit rate not tabled
    EXPECT_EQ(CCalculateTime::GetMP2FrameNum(layer3.data(), 6, 44100), 0u);

    // The arguments are version, layer and bit rate index, and the answer is in kbit/s. Versions 2
    // and 25 use the lower table, from 8 to 160. Indexes 0 and 15 name no usable rate and give 0,
    // as do layer 3 and version 3.
    EXPECT_EQ(CCalculateTime::GetMPEGBitRateByIndex(1, 2, 1), 32u);
    EXPECT_EQ(CCalculateTime::GetMPEGBitRateByIndex(1, 2, 14), 384u);
    EXPECT_EQ(CCalculateTime::GetMPEGBitRateByIndex(2, 2, 1), 8u);
    EXPECT_EQ(CCalculateTime::GetMPEGBitRateByIndex(25, 2, 14), 160u);
    EXPECT_EQ(CCalculateTime::GetMPEGBitRateByIndex(1, 2, 15), 0u);
    EXPECT_EQ(CCalculateTime::GetMPEGBitRateByIndex(1, 2, 0), 0u);
    EXPECT_EQ(CCalculateTime::GetMPEGBitRateByIndex(1, 3, 9), 0u);
    EXPECT_EQ(CCalculateTime::GetMPEGBitRateByIndex(3, 2, 9), 0u);

    struct S { int v, l; uint32_t samples; };
    const S samples[] = {{3, 3, 384}, {3, 2, 1152}, {3, 1, 1152}, {2, 1, 576}, {0, 1, 576},
                         {2, 2, 1152}, {1, 2, 0}, {3, 0, 0}};
    for (const S& s : samples) EXPECT_EQ(CCalculateTime::CalMPEGSampleBit(s.v, s.l), s.samples) << s.v << s.l;
}

namespace {
// The position starts at -1 so that a packet reported without one fails the check in
// CompareWithProbe and is not read from offset 0.
struct ProbedPacket { long long pos = -1, size = 0; double durMs = 0; };

// Turns the key=value lines of ffprobe into packets. No separator between packets is relied on: a
// key that has already been seen means the next packet has begun, so the order of the keys does
// not matter.
std::vector<ProbedPacket> Probe(const std::string& path) {
    std::vector<ProbedPacket> out;
    std::istringstream in(testutil::ProbeEntries(path, "packet=pos,size,duration_time"));
    std::map<std::string, bool> seen;
    ProbedPacket cur;
    std::string line;
    auto flush = [&] { if (!seen.empty()) out.push_back(cur); cur = ProbedPacket(); seen.clear(); };
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (seen.count(k)) flush();
        seen[k] = true;
        if (k == "pos") cur.pos = std::stoll(v);
        else if (k == "size") cur.size = std::stoll(v);
        else if (k == "duration_time") cur.durMs = std::stod(v) * 1000.0;
    }
    // No repeated key follows the last packet, so it has to be stored here. With no input at all,
    // seen is empty and nothing is added.
    flush();
    return out;
}

// Measures each packet by itself and then the whole file in one call, so that both the samples per
// frame and the walk from frame to frame are checked.
void CompareWithProbe(const std::string& path, int encode, int rate) {
    std::vector<uint8_t> file = testutil::ReadFile(path);
    ASSERT_FALSE(file.empty());
    std::vector<ProbedPacket> pk = Probe(path);
    // One second of audio gives about 21 packets or more at the rates used, so a short list means
    // the probe output was not read properly.
    ASSERT_GT(pk.size(), 10u);
    double total = 0;
    for (const ProbedPacket& p : pk) {
        ASSERT_GE(p.pos, 0);
        ASSERT_LE(static_cast<size_t>(p.pos + p.size), file.size());
        std::vector<uint8_t> one(file.begin() + p.pos, file.begin() + p.pos + p.size);
        FrameInfo f = Audio(encode, one, rate);
        // ffprobe prints seconds with six decimals, so a packet's duration is known only to about
        // 0.001 ms: 1024 samples at 44100 Hz last 23.219955 ms and appear as 23.220.
        EXPECT_NEAR(CCalculateTime::GetAudioDuration(&f), p.durMs, 0.0015) << "packet at " << p.pos;
        total += p.durMs;
    }
    FrameInfo whole = Audio(encode, file, rate);
    // The rounding of each packet adds up in the total, so the tolerance grows with their number.
    EXPECT_NEAR(CCalculateTime::GetAudioDuration(&whole), total, 0.0015 * pk.size());
}
}  // namespace

TEST(CalculateTime, AdtsAndMp2DurationsAgreeWithFfprobe) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    for (int rate : {44100, 48000, 22050}) {
        std::string aac = testutil::TempPath(".aac");
        ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=f=1000:d=1 -ar " + std::to_string(rate) +
                                     " -c:a aac -f adts '" + aac + "'"));
        CompareWithProbe(aac, QN_ENCODE_AUDIO_AAC, rate);
    }
    // 44.1 kHz Layer II frames alternate padding; 24 kHz is the MPEG-2 table.
    for (int rate : {44100, 48000, 24000}) {
        // At 44.1 kHz and 128 kbit/s a frame works out at 417.96 bytes, so real frames have 417 or
        // 418. Ignoring the padding bit would lose the next header.
        std::string mp2 = testutil::TempPath(".mp2");
        ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=f=1000:d=1 -ar " + std::to_string(rate) +
                                     " -c:a mp2 -b:a 128k -f mp2 '" + mp2 + "'"));
        CompareWithProbe(mp2, QN_ENCODE_AUDIO_MP2, rate);
    }
}

// Frame records are byte-packed and may sit at any address inside a reader's buffers.
TEST(CalculateTime, FrameRecordAtAnOddAddress) {
    alignas(8) unsigned char storage[sizeof(FrameInfo) + 8] = {};
    // The buffer is aligned to 8, so an offset of 3 always gives an odd address, and the 8 spare
    // bytes leave room for the shift. Storage is zeroed, so fields not set below read as 0.
    FrameInfo* frame = reinterpret_cast<FrameInfo*>(storage + 3);
    CCalculateTime calc;
    for (int i = 0; i < 60; ++i) {
        frame->frameSeq = i;
        frame->timeStamp = i * 40;
        frame->frameSubType = (i % 25) ? 1 : 0;
        calc.GetFrameRate(frame);
    }
    // The null call reads back the estimate the loop left behind: steps of 40 ms are 25 frames per
    // second.
    EXPECT_EQ(calc.GetFrameRate(nullptr), 25.0f);
}
