// Feeding helpers for the container and vendor stream readers: run one reader (or the
// demuxer's handle) over a byte stream cut into pieces (optionally flushed at the end,
// with a callback user value), keep a copy of every frame it hands out, and compare runs;
// plus a bounded mutation run for damaged input that also watches how many bytes the
// reader holds.
#ifndef KAVRO_TESTS_COMMON_CONTAINERREADERFIXTURES_H
#define KAVRO_TESTS_COMMON_CONTAINERREADERFIXTURES_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "IAnalyzer/FrameInfo.h"
#include "IAnalyzer/IFrameCallBack.h"
#include "IAnalyzer/IStreamAnalzyer.h"
#include "Memory/LogicData.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"

namespace crfix {

using Bytes = std::vector<uint8_t>;
using Kavro::Quarn::FrameInfo;
using Kavro::Quarn::IStreamAnalzyer;

// The parts one after the other.
inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct Got {
    FrameInfo f;
    Bytes payload;  // streamPointer .. + streamLen
    Bytes frame;    // framePointer .. + frameLen
    int64_t keyStream = -1, keyFrame = -1;
    bool hasExt = false;  // an extension record came with the frame
    void* user = nullptr;  // the callback user value it came with
};

class Collector : public Kavro::Quarn::IFrameCallBack {
public:
    explicit Collector(Kavro::Quarn::CLogicData* logic = nullptr) : logic_(logic) {}
    int OnFrame(FrameInfo* frame, Kavro::Quarn::ExtKVAVIFrameInfo* ext, void* user) override
    {
        Got g;
        g.f = *frame;
        const int32_t sl = frame->streamLen, fl = frame->frameLen;
        if (frame->streamPointer != nullptr && sl > 0) g.payload.assign(frame->streamPointer, frame->streamPointer + sl);
        if (frame->framePointer != nullptr && fl > 0) g.frame.assign(frame->framePointer, frame->framePointer + fl);
        if (logic_ != nullptr) logic_->GetKeyPos(g.keyStream, g.keyFrame);
        g.hasExt = ext != nullptr;
        g.user = user;
        lastUser = user;
        got.push_back(std::move(g));
        return 0;
    }
    std::vector<Got> got;
    void* lastUser = nullptr;

private:
    Kavro::Quarn::CLogicData* logic_;
};

// The bytes through a handle, forced to type (0: detected), in pieces of piece bytes, then
// flushed; the frames as records of a reader (the fields the handle gives, and the
// payload), the type the handle answers after the run in *detected.
inline std::vector<Got> ThroughHandle(const Bytes& input, int type, int* detected, size_t piece)
{
    std::vector<Got> out;
    void* h = type == 0 ? QN_CreateQuarn(1 << 20) : QN_CreateQuarnEx(type, 1 << 20);
    if (h == nullptr) return out;
    Bytes data = input;
    if (piece == 0) piece = data.size() + 1;  // the whole input in one call
    auto take = [&]() {
        QN_FRAME_INFO f{};
        while (QN_GetOneFrame(h, &f) == 0) {
            Got g;
            std::memset(&g.f, 0, sizeof(g.f));
            g.f.frameType = f.frameType;
            g.f.frameSubType = f.frameSubType;
            g.f.frameEncodeType = f.frameEncodeType;
            g.f.streamType = f.streamType;
            g.f.timeStamp = f.timeStamp;
            g.f.frameSeq = f.frameSeq;
            std::memcpy(&g.f.frameTime, &f.frameTime, sizeof(f.frameTime));
            g.f.incompleteFrameFlag = static_cast<uint8_t>(f.incompleteFrameFlag);
            g.f.width = f.width;
            g.f.height = f.height;
            g.f.frameRate = f.frameRate;
            g.f.deinterlace = f.deinterlace;
            g.f.samplesPerSec = f.samplesPerSec;
            g.f.bitsPerSample = f.bitsPerSample;
            g.f.channels = f.channels;
            g.f.errorFlags = f.errorFlags;
            if (f.streamPointer != nullptr && f.streamLen > 0) g.payload.assign(f.streamPointer, f.streamPointer + f.streamLen);
            out.push_back(std::move(g));
            f = QN_FRAME_INFO{};
        }
    };
    for (size_t at = 0; at < data.size(); at += piece) {
        QN_ParseData(h, data.data() + at, static_cast<int>(std::min(piece, data.size() - at)));
        take();
    }
    if (QN_FlushBuffer(h) == 0) take();
    QN_GetStreamType(h, detected);
    QN_Destroy(h);
    return out;
}

struct FeedResult {
    std::vector<Got> got;
    std::vector<int> results;  // ParseData answers
    size_t maxHeld = 0;        // most bytes the reader kept from one call to the next
};

struct FeedOptions {
    bool flush = false;     // FlushBuffer after the last piece
    void* user = nullptr;   // SetCallBackUserData before the first piece
};

// Runs the reader over input cut as the piece sizes say (the input is copied first).
inline FeedResult Feed(IStreamAnalzyer& reader, const Bytes& input, const std::vector<size_t>& pieces,
                       const FeedOptions& options = FeedOptions())
{
    Bytes data = input;
    Kavro::Quarn::CLogicData logic;
    Collector col;
    FeedResult r;
    if (options.user != nullptr) reader.SetCallBackUserData(options.user);
    size_t at = 0;
    for (size_t n : pieces) {
        if (n == 0) continue;
        logic.JoinData(data.data() + at, static_cast<int>(n));
        const size_t held = static_cast<size_t>(logic.Size()) - n;
        if (held > r.maxHeld) r.maxHeld = held;
        r.results.push_back(reader.ParseData(&logic, &col));
        at += n;
    }
    if (options.flush) r.results.push_back(reader.FlushBuffer(&logic, &col));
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
          << testutil::Crc32(g.payload.data(), g.payload.size()) << '/' << g.payload.size() << " frame"
          << g.f.frameLen << " inc" << int(g.f.incompleteFrameFlag) << (g.hasExt ? " ext" : "") << '\n';
    }
    return s.str();
}

// Whole, byte by byte and in random pieces: the same frames. Answers the whole run.
inline std::vector<Got> FeedAllWays(const std::function<IStreamAnalzyer*()>& make, const Bytes& input,
                                    bool byteByByte = true, const FeedOptions& options = FeedOptions())
{
    std::unique_ptr<IStreamAnalzyer> r1(make());
    std::vector<Got> whole = Feed(*r1, input, testutil::PiecesWhole(input.size()), options).got;
    if (byteByByte) {
        std::unique_ptr<IStreamAnalzyer> r2(make());
        EXPECT_EQ(Summary(Feed(*r2, input, testutil::PiecesFixed(input.size(), 1), options).got), Summary(whole))
            << "byte by byte";
    }
    for (unsigned seed : {1u, 2u, 3u}) {
        std::unique_ptr<IStreamAnalzyer> r3(make());
        EXPECT_EQ(Summary(Feed(*r3, input, testutil::PiecesRandom(input.size(), seed, 3000), options).got),
                  Summary(whole))
            << "random pieces, seed " << seed;
    }
    for (const Got& g : whole) {
        EXPECT_EQ(g.user, options.user) << "callback user value";
    }
    return whole;
}

// Damaged copies of the input (byte flips, zeroed and 0xFF runs, cut-outs) fed in random
// pieces: every run must end, and frames must lie inside what the reader was given.
// maxHeld, when not 0, bounds the bytes the reader may keep between two calls; flush
// ends each run with FlushBuffer.
inline void MutationRun(const std::function<IStreamAnalzyer*()>& make, const Bytes& input, int rounds,
                        unsigned seed = 7, size_t maxHeld = 0, bool flush = false)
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
        FeedOptions options;
        options.flush = flush;
        const FeedResult r = Feed(*reader, m, testutil::PiecesRandom(m.size(), seed + round, 2048), options);
        if (maxHeld != 0) {
            ASSERT_LE(r.maxHeld, maxHeld) << "round " << round;
        }
        for (const Got& g : r.got) {
            ASSERT_GE(g.f.streamLen, 0);
            ASSERT_LE(static_cast<size_t>(g.f.streamLen), m.size() + 4096) << "round " << round;
        }
    }
}

// A length field of a good stream set to each value a hostile head may claim, relative
// to the head and the data: the reader must end, hold no more than maxHeld bytes, and
// give only frames that lie in the data.
struct LengthField {
    size_t offset;  // from the start of the chosen head
    int bytes;      // 1 to 8
    bool bigEndian = false;
};

inline void PutLE(Bytes& b, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void Put(Bytes& b, size_t at, uint64_t v, int bytes, bool bigEndian)
{
    if (!bigEndian) return PutLE(b, at, v, bytes);
    for (int i = 0; i < bytes && at + i < b.size(); ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// The values a length is set to: 0, 1, head - 1, 0x7FFFFFFF, 0xFFFFFFFF and just past
// the end of the data from the head.
inline std::vector<uint64_t> HostileLengths(size_t headSize, size_t headAt, size_t dataSize)
{
    return {0, 1, headSize - 1, 0x7FFFFFFFu, 0xFFFFFFFFu, static_cast<uint64_t>(dataSize - headAt + 1)};
}

inline void HostileLengthRun(const std::function<IStreamAnalzyer*()>& make, const Bytes& input, size_t headAt,
                             size_t headSize, const LengthField& field, size_t maxHeld)
{
    for (uint64_t v : HostileLengths(headSize, headAt, input.size())) {
        Bytes m = input;
        Put(m, headAt + field.offset, v, field.bytes, field.bigEndian);
        for (size_t piece : {size_t(1) << 20, size_t(1000)}) {
            std::unique_ptr<IStreamAnalzyer> reader(make());
            FeedOptions flush;
            flush.flush = true;
            const FeedResult r = Feed(*reader, m, testutil::PiecesFixed(m.size(), piece), flush);
            EXPECT_LE(r.maxHeld, maxHeld) << "length " << v;
            for (const Got& g : r.got) {
                ASSERT_GE(g.f.streamLen, 0) << "length " << v;
                ASSERT_LE(static_cast<size_t>(g.f.frameLen), m.size()) << "length " << v;
            }
        }
    }
}

}  // namespace crfix

#endif
