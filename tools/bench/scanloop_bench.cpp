// Cost of the shared scan loop and the input buffers when one large frame arrives in
// small pieces: every piece is joined and parsed, the incomplete frame stays in the
// kept tail. The time per frame must grow linearly with the frame size.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "Memory/LogicData.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"

using namespace Kavro::Quarn;

namespace {

// Frames are "FRMV", a 32-bit big-endian whole-frame length and the payload.
class CLengthReader : public CStreamParseBase {
public:
    int GetType() override { return QN_STREAM_TYPE_RAW; }
    // The four ASCII bytes of "FRMV" with the first one most significant.
    bool CheckFrameID(int id) override { return static_cast<uint32_t>(id) == 0x46524D56u; }
    bool IsBorderID(int id) override { return CheckFrameID(id); }
    // Answers false until both the 8-byte header and the whole frame can be had from data, so a
    // frame still arriving is tried again on a later parse.
    bool BuildFrame(CLogicData* data, int start, FrameInfo& frame, ExtKVAVIFrameInfo&) override
    {
        const unsigned char* head = data->GetData(start, 8);
        if (head == nullptr) {
            return false;
        }
        // The bytes are widened to unsigned before shifting, so a high top byte does not shift
        // into a sign bit. 00 04 00 00 gives 262144, a 256 KiB frame.
        const int32_t len = static_cast<int32_t>((uint32_t(head[4]) << 24) | (uint32_t(head[5]) << 16) |
                                                 (uint32_t(head[6]) << 8) | head[7]);
        // The length counts the header, so the request begins at start, not after it.
        unsigned char* all = data->GetData(start, len);
        if (all == nullptr) {
            return false;
        }
        frame.frameType = QN_FRAME_TYPE_VIDEO;
        frame.frameLen = len;
        frame.framePointer = all;
        frame.streamPointer = all + 8;
        frame.streamLen = len - 8;
        return true;
    }
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
};

// Sums frameLen, header included, so one whole frame makes bytes equal to the source size.
class CCounter : public IFrameCallBack {
public:
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, void*) override
    {
        ++frames;
        bytes += frame->frameLen;
        return 0;
    }
    int64_t frames = 0;
    int64_t bytes = 0;
};

// The filler 0x5A is none of the bytes of "FRMV", so the payload holds no false frame start. size
// must be at least 8 and fit 32 bits.
std::vector<unsigned char> OneFrame(int64_t size)
{
    std::vector<unsigned char> s(static_cast<size_t>(size), 0x5A);
    const unsigned char head[8] = {'F', 'R', 'M', 'V', static_cast<unsigned char>(size >> 24),
                                   static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 8),
                                   static_cast<unsigned char>(size)};
    std::memcpy(s.data(), head, 8);
    return s;
}

void FeedFrameInPieces(benchmark::State& state, int piece)
{
    const int64_t size = state.range(0);
    const std::vector<unsigned char> frame = OneFrame(size);
    std::vector<unsigned char> pieces(frame);  // writable copy, as the caller's input is
    // New buffer, reader and counter for each pass, so no kept tail reaches the next one.
    for (auto _ : state) {
        CLogicData data;
        CLengthReader reader;
        CCounter counter;
        // A 16 MiB frame takes 16384 joins and parses at 1 KiB, but 256 at 64 KiB.
        for (int64_t off = 0; off < size; off += piece) {
            const int n = static_cast<int>(size - off < piece ? size - off : piece);
            data.JoinData(pieces.data() + off, n);
            reader.ParseData(&data, &counter);
        }
        // No flush is made: the parse after the last piece must deliver the frame, exactly once.
        if (counter.frames != 1 || counter.bytes != size) {
            state.SkipWithError("the frame did not come out whole");
            break;
        }
        benchmark::DoNotOptimize(counter.bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
    // Gives the frame size as N for the linear fit asked for at registration.
    state.SetComplexityN(size);
}

void BM_FrameIn1KiBPieces(benchmark::State& state)
{
    FeedFrameInPieces(state, 1024);
}

void BM_FrameIn64KiBPieces(benchmark::State& state)
{
    FeedFrameInPieces(state, 65536);
}

}  // namespace

// Doubling from 256 KiB to 16 MiB gives seven sizes to fit.
BENCHMARK(BM_FrameIn1KiBPieces)
    ->RangeMultiplier(2)
    ->Range(256 << 10, 16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);
// Steps of four give four sizes: 256 KiB, 1, 4 and 16 MiB.
BENCHMARK(BM_FrameIn64KiBPieces)
    ->RangeMultiplier(4)
    ->Range(256 << 10, 16 << 20)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

BENCHMARK_MAIN();
