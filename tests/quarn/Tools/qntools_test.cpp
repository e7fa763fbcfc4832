#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "Tools/AudioParser.h"
#include "Tools/FrameHelper.h"
#include "Tools/QNMath.h"
#include "Tools/QNMutex.h"

using namespace Kavro::Quarn;

namespace {
FrameInfo Zeroed() {
    FrameInfo f;
    std::memset(&f, 0, sizeof f);
    return f;
}

// Derives from the helper to reach its video counter, which the test must raise itself before it
// can see Clear reset it.
class Helper : public CFrameHelper {
public:
    int Video() const { return m_nVideoFrameNumber; }
    void Count() { ++m_nVideoFrameNumber; }
};
}  // namespace

TEST(FrameHelper, PFramesTakeTheLastIFrameAttributes) {
    Helper h;
    // Before any I frame a P frame gets zeros in the carried fields, and keeps the rest.
    FrameInfo p = Zeroed();
    p.frameType = QN_FRAME_TYPE_VIDEO;
    p.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_P_FRAME;
    p.width = 99; p.height = 77; p.frameRate = 30; p.frameEncodeType = 5; p.deinterlace = 1;
    p.frameSeq = 12; p.timeStamp = 480;
    h.fillPFrameByKeyFrameInfo(p);
    EXPECT_EQ(int(p.width), 0); EXPECT_EQ(int(p.height), 0); EXPECT_EQ(int(p.frameRate), 0);
    EXPECT_EQ(int(p.frameEncodeType), 0); EXPECT_EQ(int(p.deinterlace), 0);
    EXPECT_EQ(int(p.frameSeq), 12); EXPECT_EQ(int(p.timeStamp), 480);

    FrameInfo i = Zeroed();
    i.frameType = QN_FRAME_TYPE_VIDEO;
    i.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
    i.width = 1920; i.height = 1080; i.frameRate = 0; i.frameEncodeType = 4; i.deinterlace = 2;
    i.rotationAngle = 3; i.bFrameNum = 2;
    h.fillPFrameByKeyFrameInfo(i);
    EXPECT_EQ(int(i.frameRate), 25);  // an I frame without a rate gets 25
    EXPECT_EQ(int(i.width), 1920);

    FrameInfo b = Zeroed();
    b.frameType = QN_FRAME_TYPE_VIDEO;
    b.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_B_FRAME;
    b.width = 1; b.frameRate = 60; b.frameSeq = 14; b.rotationAngle = 9;
    h.fillPFrameByKeyFrameInfo(b);
    EXPECT_EQ(int(b.width), 1920); EXPECT_EQ(int(b.height), 1080); EXPECT_EQ(int(b.frameRate), 25);
    EXPECT_EQ(int(b.frameEncodeType), 4); EXPECT_EQ(int(b.deinterlace), 2);
    EXPECT_EQ(int(b.frameSeq), 14); EXPECT_EQ(int(b.rotationAngle), 9);  // not carried
    EXPECT_EQ(int(b.bFrameNum), 0);

    // A new I frame replaces the saved one; Clear forgets it and the counters.
    FrameInfo i2 = i;
    // The copy already holds the rate of 25 written by the earlier call, so 15 has to be set
    // explicitly.
    i2.width = 640; i2.height = 480; i2.frameRate = 15;
    h.fillPFrameByKeyFrameInfo(i2);
    FrameInfo p2 = Zeroed();
    p2.frameType = QN_FRAME_TYPE_VIDEO;
    p2.frameSubType = 19;  // smart P
    h.fillPFrameByKeyFrameInfo(p2);
    EXPECT_EQ(int(p2.width), 640); EXPECT_EQ(int(p2.frameRate), 15);
    h.Count();
    h.Clear();
    EXPECT_EQ(h.Video(), 0);
    FrameInfo p3 = Zeroed();
    p3.frameType = QN_FRAME_TYPE_VIDEO;
    p3.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_P_FRAME;
    p3.width = 5;
    h.fillPFrameByKeyFrameInfo(p3);
    EXPECT_EQ(int(p3.width), 0);
}

TEST(QNMath, Values) {
    struct L { int32_t n; uint32_t bits; };
    // The result is the count of significant bits, not the floor of the logarithm: 4 is binary 100
    // and gives 3, 255 gives 8, 256 gives 9. Zero counts as one bit.
    const L logs[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {255, 8}, {256, 9}, {0x7FFFFFFF, 31}};
    for (const L& l : logs) EXPECT_EQ(CQNMath::Log2(l.n), l.bits) << l.n;
    struct R { double x; int r; };
    // Halves go upward, so 2.5 gives 3 but -2.5 gives -2. A value beyond the int range stops at
    // the largest int.
    const R rounds[] = {{2.5, 3}, {2.49, 2}, {0.0, 0}, {24.99, 25}, {29.97, 30}, {-2.5, -2}, {1e300, 2147483647}};
    for (const R& r : rounds) EXPECT_EQ(CQNMath::Round(r.x), r.r) << r.x;
    // The argument is 16.16 fixed point: 98304 / 65536 = 1.5.
    EXPECT_DOUBLE_EQ(CQNMath::conv_fx(98304), 1.5);
    EXPECT_DOUBLE_EQ(CQNMath::conv_fx(-65536), -1.0);
}

TEST(AudioParser, AdtsHeader) {
    struct C { int index, channels, rate; };
    const C cases[] = {{3, 2, 48000}, {4, 1, 44100}, {0, 6, 96000}, {11, 7, 8000}, {12, 1, 7350}};
    for (const C& c : cases) {
        uint8_t h[7] = {0xFF, 0xF1, 0, 0, 0x1F, 0xFF, 0xFC};
        // The channel count straddles two bytes: its top bit ends h[2] and its low two bits start
        // h[3]. Index 0 with 6 channels gives 0x41 and 0x80.
        h[2] = static_cast<uint8_t>(0x40 | c.index << 2 | c.channels >> 2);
        h[3] = static_cast<uint8_t>((c.channels & 3) << 6);
        FrameInfo f = Zeroed();
        ASSERT_EQ(CAudioParser::ParseAAC(h, 7, &f), QN_SUCCESS);
        EXPECT_EQ(int(f.samplesPerSec), c.rate) << c.index;
        EXPECT_EQ(int(f.channels), c.channels) << c.index;
    }
    uint8_t reserved[7] = {0xFF, 0xF1, 0x40 | 13 << 2, 0x80, 0, 0, 0};
    FrameInfo f = Zeroed();
    // A nonzero start value shows that the reserved index leaves the field alone rather than
    // clearing it.
    f.samplesPerSec = 16000;
    EXPECT_EQ(CAudioParser::ParseAAC(reserved, 7, &f), QN_SUCCESS);
    EXPECT_EQ(int(f.samplesPerSec), 16000);  // index 13 leaves the rate
    EXPECT_EQ(int(f.channels), 2);
    EXPECT_EQ(CAudioParser::ParseAAC(reserved, 6, &f), QN_ERROR_PARAMETER);
    EXPECT_EQ(CAudioParser::ParseAAC(nullptr, 7, &f), QN_ERROR_EMPTY_PTR);
    EXPECT_EQ(CAudioParser::ParseAAC(reserved, 7, nullptr), QN_ERROR_EMPTY_PTR);
}

TEST(AudioParser, HeaderOfEncodedStream) {
    SKIP_WITHOUT("ffmpeg");
    std::string path = testutil::TempPath(".aac");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=f=440:d=0.2 -ac 2 -ar 32000 -c:a aac -f adts '" + path + "'"));
    std::vector<uint8_t> d = testutil::ReadFile(path);
    ASSERT_GE(d.size(), 7u);
    FrameInfo f = Zeroed();
    ASSERT_EQ(CAudioParser::ParseAAC(d.data(), static_cast<int32_t>(d.size()), &f), QN_SUCCESS);
    EXPECT_EQ(int(f.samplesPerSec), 32000);
    EXPECT_EQ(int(f.channels), 2);
}

TEST(QNMutex, RecursiveAndExclusive) {
    CQNMutex m;
    std::atomic<bool> otherHas{false};
    m.Lock();
    {
        CQNAutoMutexLock again(m);  // same thread: recursive
        std::thread other([&] {
            CQNAutoMutexLock g(m);
            otherHas = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // A slow thread cannot make this fail, since the flag stays false until the lock is won.
        EXPECT_FALSE(otherHas.load());
        again.Unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(otherHas.load());  // still held once
        // This drops the last hold and must come before the join, which would otherwise wait
        // forever.
        m.Unlock();
        other.join();
        EXPECT_TRUE(otherHas.load());
        again.Lock();  // the guard takes it again and releases it when it ends
    }
    // Released by the guard's destructor: another thread gets it.
    std::thread last([&] { CQNAutoMutexLock g(m); });
    last.join();

    // Many threads counting under the lock lose no update.
    int counter = 0;
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                CQNAutoMutexLock g(m);
                int v = counter;
                // Keeps the compiler from folding the load and store together across iterations.
                // It orders nothing between threads, so the total rests on the mutex alone.
                std::atomic_signal_fence(std::memory_order_seq_cst);
                counter = v + 1;
            }
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(counter, 80000);
}
