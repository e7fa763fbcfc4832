// Many conversions in one process: threads opening, converting and closing at once give
// the same bytes as one thread alone, and calls racing on one handle (two closes, a close
// during a conversion) are answered without harm. Built with -DKAVRO_TSAN=ON this is the
// race check of the handle table.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestUtil.h"
#include "TsFixtures.h"
#include "Volmex/Volmex.h"

namespace {

using Bytes = std::vector<uint8_t>;

const int kThreads = 32;

void OnPositioned(unsigned char* data, int len, int64_t offset, int64_t origin, void* user)
{
    Bytes& out = *static_cast<Bytes*>(user);
    const size_t at = origin == 0 ? static_cast<size_t>(offset) : out.size() + static_cast<size_t>(offset);
    if (out.size() < at + static_cast<size_t>(len)) {
        out.resize(at + static_cast<size_t>(len));
    }
    std::memcpy(out.data() + at, data, static_cast<size_t>(len));
}

uint32_t Be32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

// Clears the creation and modification times an MP4 writer takes from the wall clock
// (mvhd, tkhd, mdhd), so that outputs made in different seconds compare equal.
void MaskMp4Clock(Bytes& b, size_t from, size_t to)
{
    size_t at = from;
    while (at + 8 <= to) {
        const size_t size = Be32(&b[at]);
        if (size < 8 || at + size > to) {
            return;
        }
        const std::string type(reinterpret_cast<const char*>(&b[at + 4]), 4);
        if (type == "moov" || type == "trak" || type == "mdia") {
            MaskMp4Clock(b, at + 8, at + size);
        } else if ((type == "mvhd" || type == "tkhd" || type == "mdhd") && size >= 28) {
            std::memset(&b[at + 12], 0, b[at + 8] == 1 ? 16 : 8);
        }
        at += size;
    }
}

// One whole conversion in 4 KiB pieces; empty when it could not be opened.
Bytes Convert(VX_TYPE target, const Bytes& src)
{
    Bytes out;
    VXHANDLE h = nullptr;
    if (VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, target, &OnPositioned, nullptr, &out, &h) != VXERR_NoError) {
        return Bytes();
    }
    Bytes copy = src;
    for (size_t at = 0; at < copy.size(); at += 4096) {
        const int n = static_cast<int>(std::min<size_t>(4096, copy.size() - at));
        VX_InputData(h, copy.data() + at, n);
    }
    VX_EndInput(h);
    VX_Close(h);
    if (target == VX_MP4) {
        MaskMp4Clock(out, 0, out.size());
    }
    return out;
}

class Barrier {
public:
    explicit Barrier(int count) : m_count(count) {}
    void Wait()
    {
        std::unique_lock<std::mutex> lock(m_mu);
        const int round = m_round;
        if (++m_waiting == m_count) {
            m_waiting = 0;
            ++m_round;
            m_cv.notify_all();
            return;
        }
        m_cv.wait(lock, [&] { return m_round != round; });
    }

private:
    std::mutex m_mu;
    std::condition_variable m_cv;
    int m_count;
    int m_waiting = 0;
    int m_round = 0;
};

class VxThreads : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::string path = tsfix::MakeTs("h264", "aac", false);
        if (path.empty()) {
            GTEST_SKIP() << "ffmpeg could not make the source";
        }
        m_src = testutil::ReadFile(path);
        ASSERT_FALSE(m_src.empty());
    }
    Bytes m_src;
};

TEST_F(VxThreads, ConversionsAtOnceGiveTheBytesOfOneAlone)
{
    const VX_TYPE targets[] = {VX_PS, VX_TS, VX_MP4};
    std::vector<Bytes> expected;
    for (VX_TYPE t : targets) {
        expected.push_back(Convert(t, m_src));
        ASSERT_GT(expected.back().size(), 1000u) << "target " << t;
    }
    std::atomic<int> wrong[3] = {{0}, {0}, {0}};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            for (int round = 0; round < 8; ++round) {
                const int k = (i + round) % 3;
                if (Convert(targets[k], m_src) != expected[k]) {
                    ++wrong[k];
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(wrong[k].load(), 0) << "target " << targets[k];
    }
}

// Groups of four threads share one handle per round: one converts the whole source in one
// call, two close it at the same moment and one feeds pieces. Every answer is one the
// interface gives, nothing crashes, and no slot stays taken.
TEST_F(VxThreads, CallsRacingOnOneHandleAreAnsweredWithoutHarm)
{
    const int kGroups = kThreads / 4;
    const int kRounds = 40;
    std::atomic<int> odd{0};
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<Barrier>> barriers;
    std::vector<std::atomic<intptr_t>> shared(kGroups);
    for (int g = 0; g < kGroups; ++g) {
        barriers.emplace_back(new Barrier(4));
        shared[g] = 0;
    }
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            const int g = i / 4;
            const int role = i % 4;
            Bytes sink;
            Bytes copy;
            for (int round = 0; round < kRounds; ++round) {
                if (role == 0) {
                    VXHANDLE h = nullptr;
                    sink.clear();
                    if (VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_PS, &OnPositioned, nullptr, &sink, &h) != 0) {
                        ++odd;
                    }
                    shared[g] = reinterpret_cast<intptr_t>(h);
                }
                barriers[g]->Wait();
                VXHANDLE h = reinterpret_cast<VXHANDLE>(shared[g].load());
                copy = m_src;
                int r = 0;
                if (role == 0) {
                    r = VX_InputData(h, copy.data(), static_cast<int>(copy.size()));
                } else if (role == 3) {
                    for (size_t at = 0; at < copy.size() && r == 0; at += 1316) {
                        r = VX_InputData(h, copy.data() + at, static_cast<int>(std::min<size_t>(1316, copy.size() - at)));
                    }
                } else {
                    r = VX_Close(h);
                }
                // Data calls that lost the race find no record; a data call may also
                // reach a conversion another group opened in the freed slot meanwhile.
                if (r != VXERR_NoError && r != VXERR_InvalidHandle && r != VXERR_Param && r != VXERR_Format) {
                    ++odd;
                }
                barriers[g]->Wait();
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(odd.load(), 0);
    // Every slot is free again: the whole table opens.
    std::vector<VXHANDLE> handles;
    Bytes sink;
    for (;;) {
        VXHANDLE h = nullptr;
        if (VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_PS, &OnPositioned, nullptr, &sink, &h) != 0) {
            break;
        }
        handles.push_back(h);
    }
    EXPECT_EQ(handles.size(), 4095u);
    for (VXHANDLE h : handles) {
        EXPECT_EQ(VX_Close(h), 0);
    }
}

}  // namespace
