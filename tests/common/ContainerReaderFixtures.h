// Feeding helpers for the container stream readers (FLV, AVI, WAV, ADTS, raw PCM): run
// one reader over a byte stream cut into pieces, keep a copy of every frame it hands
// out, and compare runs; plus a bounded mutation run for damaged input.
#ifndef KAVRO_TESTS_COMMON_CONTAINERREADERFIXTURES_H
#define KAVRO_TESTS_COMMON_CONTAINERREADERFIXTURES_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IFrameCallBack.h"
#include "IAnalyzer/IStreamAnalzyer.h"
#include "Memory/LogicData.h"
#include "TestUtil.h"

namespace crfix {

using Bytes = std::vector<uint8_t>;
using Kavro::Quarn::FrameInfo;
using Kavro::Quarn::IStreamAnalzyer;

struct Got {
    FrameInfo f;
    Bytes payload;  // streamPointer .. + streamLen
    Bytes frame;    // framePointer .. + frameLen
    int64_t keyStream = -1, keyFrame = -1;
};

class Collector : public Kavro::Quarn::IFrameCallBack {
public:
    explicit Collector(Kavro::Quarn::CLogicData* logic = nullptr) : logic_(logic) {}
    int OnFrame(FrameInfo* frame, Kavro::Quarn::ExtKVAVIFrameInfo*, void* user) override
    {
        Got g;
        g.f = *frame;
        const int32_t sl = frame->streamLen, fl = frame->frameLen;
        if (frame->streamPointer != nullptr && sl > 0) g.payload.assign(frame->streamPointer, frame->streamPointer + sl);
        if (frame->framePointer != nullptr && fl > 0) g.frame.assign(frame->framePointer, frame->framePointer + fl);
        if (logic_ != nullptr) logic_->GetKeyPos(g.keyStream, g.keyFrame);
        lastUser = user;
        got.push_back(std::move(g));
        return 0;
    }
    std::vector<Got> got;
    void* lastUser = nullptr;

private:
    Kavro::Quarn::CLogicData* logic_;
};

struct FeedResult {
    std::vector<Got> got;
    std::vector<int> results;  // ParseData answers
};

// Runs the reader over input cut as the piece sizes say (the input is copied first).
inline FeedResult Feed(IStreamAnalzyer& reader, const Bytes& input, const std::vector<size_t>& pieces)
{
    Bytes data = input;
    Kavro::Quarn::CLogicData logic;
    Collector col;
    FeedResult r;
    size_t at = 0;
    for (size_t n : pieces) {
        if (n == 0) continue;
        logic.JoinData(data.data() + at, static_cast<int>(n));
        r.results.push_back(reader.ParseData(&logic, &col));
        at += n;
    }
    r.got = std::move(col.got);
    return r;
}

// What must not depend on how the input was cut.
inline std::string Summary(const std::vector<Got>& got)
{
    std::ostringstream s;
    for (const Got& g : got) {
        s << g.f.frameType << '/' << g.f.frameSubType << " seq" << g.f.frameSeq << " ts" << g.f.timeStamp << " dts"
          << int(g.f.decodeTimeFlag) << ':' << g.f.decodeTimeStamp << " err"
          << g.f.errorFlags << " codec" << g.f.frameEncodeType << ' ' << g.f.width << 'x' << g.f.height << " fps"
          << g.f.frameRate << ' ' << g.f.samplesPerSec << '/' << g.f.channels << '/' << g.f.bitsPerSample << " crc"
          << testutil::Crc32(g.payload.data(), g.payload.size()) << '/' << g.payload.size() << '\n';
    }
    return s.str();
}

// Whole, byte by byte and in random pieces: the same frames. Answers the whole run.
inline std::vector<Got> FeedAllWays(const std::function<IStreamAnalzyer*()>& make, const Bytes& input,
                                    bool byteByByte = true)
{
    std::unique_ptr<IStreamAnalzyer> r1(make());
    std::vector<Got> whole = Feed(*r1, input, testutil::PiecesWhole(input.size())).got;
    if (byteByByte) {
        std::unique_ptr<IStreamAnalzyer> r2(make());
        EXPECT_EQ(Summary(Feed(*r2, input, testutil::PiecesFixed(input.size(), 1)).got), Summary(whole))
            << "byte by byte";
    }
    for (unsigned seed : {1u, 2u, 3u}) {
        std::unique_ptr<IStreamAnalzyer> r3(make());
        EXPECT_EQ(Summary(Feed(*r3, input, testutil::PiecesRandom(input.size(), seed, 3000)).got), Summary(whole))
            << "random pieces, seed " << seed;
    }
    return whole;
}

// Damaged copies of the input (byte flips, zeroed and 0xFF runs, cut-outs) fed in random
// pieces: every run must end, and frames must lie inside what the reader was given.
inline void MutationRun(const std::function<IStreamAnalzyer*()>& make, const Bytes& input, int rounds,
                        unsigned seed = 7)
{
    std::mt19937 rng(seed);
    for (int round = 0; round < rounds; ++round) {
        Bytes m = input;
        const int edits = 1 + static_cast<int>(rng() % 12);
        for (int e = 0; e < edits && !m.empty(); ++e) {
            const size_t at = rng() % m.size();
            switch (rng() % 4) {
            case 0: m[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
            case 1: m[at] = static_cast<uint8_t>(rng()); break;
            case 2: {
                const size_t n = std::min<size_t>(m.size() - at, 1 + rng() % 8);
                std::memset(m.data() + at, (rng() & 1) ? 0xFF : 0x00, n);
                break;
            }
            default: {
                const size_t n = std::min<size_t>(m.size() - at, 1 + rng() % 64);
                m.erase(m.begin() + static_cast<long>(at), m.begin() + static_cast<long>(at + n));
                break;
            }
            }
        }
        std::unique_ptr<IStreamAnalzyer> reader(make());
        const FeedResult r = Feed(*reader, m, testutil::PiecesRandom(m.size(), seed + round, 2048));
        for (const Got& g : r.got) {
            ASSERT_GE(g.f.streamLen, 0);
            ASSERT_LE(static_cast<size_t>(g.f.streamLen), m.size() + 4096) << "round " << round;
        }
    }
}

}  // namespace crfix

#endif
