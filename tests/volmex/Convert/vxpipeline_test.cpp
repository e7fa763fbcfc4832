// The conversion pipeline through the exported functions, on the raw target: the frames
// that come out against the demuxer's own cut of the same bytes, whole and in pieces;
// source detection; the custom-change undo; decryption failures in the middle of a
// block; vendor streams carried inside frames; re-entrant calls from callbacks; the
// handle table when full and under many threads.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "KavFixtures.h"
#include "TestUtil.h"
#include "VxTestUtil.h"

using vxtest::Bytes;
using vxtest::Frame;

namespace {

Bytes H264Stream(std::vector<kavfix::AccessUnit>* units = nullptr, int frames = 30)
{
    std::vector<kavfix::AccessUnit> aus = kavfix::H264AccessUnits(160, 120, frames, 10);
    Bytes all;
    for (const auto& au : aus) {
        kavfix::Append(all, au.data);
    }
    if (units != nullptr) {
        *units = aus;
    }
    return all;
}

kavfix::Frame KavFrame(uint8_t type, uint32_t seq, uint16_t stamp, Bytes ext, Bytes payload)
{
    kavfix::Frame f;
    f.type = type;
    f.seq = seq;
    f.timeStamp = stamp;
    f.date = kavfix::PackDate(2024, 5, 17, 10, 20, 30);
    f.ext = std::move(ext);
    f.payload = std::move(payload);
    return f;
}

Bytes Payload(size_t n, uint8_t seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) {
        b[i] = static_cast<uint8_t>(seed + i * 7);
    }
    return b;
}

// A KAV stream of video key and P frames, audio and data.
Bytes KavMixed()
{
    using namespace kavfix;
    Bytes videoExt = Concat({E81(25, 4, 25), E82(2, 352, 288)});
    return Concat({
        Build(KavFrame(kVideoI, 1, 0, videoExt, Payload(300, 1))),
        Build(KavFrame(kVideoP, 2, 40, {}, Payload(120, 2))),
        Build(KavFrame(kAudio, 1, 45, E83(1, 14, 0), Payload(160, 3))),
        Build(KavFrame(kVideoP, 3, 80, {}, Payload(90, 4))),
        Build(KavFrame(kData, 1, 85, {}, Payload(40, 5))),
        Build(KavFrame(kVideoI, 4, 120, videoExt, Payload(280, 6))),
        Build(KavFrame(kVideoP, 5, 160, {}, Payload(100, 7))),
    });
}

Bytes Joined(const std::vector<Frame>& frames)
{
    Bytes all;
    for (const Frame& f : frames) {
        all.insert(all.end(), f.data.begin(), f.data.end());
    }
    return all;
}

std::vector<std::vector<size_t>> PieceSets(size_t n)
{
    return {testutil::PiecesWhole(n), testutil::PiecesFixed(n, 1), testutil::PiecesRandom(n, 7, 700),
            testutil::PiecesRandom(n, 99, 5000)};
}

}  // namespace

TEST(RawTarget, SameFramesAsTheDemuxerOnRawH264AndKav)
{
    SKIP_WITHOUT("ffmpeg");
    std::vector<kavfix::AccessUnit> aus;
    const Bytes h264 = H264Stream(&aus);
    ASSERT_FALSE(aus.empty());
    const Bytes kav = KavMixed();
    for (const Bytes* input : {&h264, &kav}) {
        for (const auto& pieces : PieceSets(input->size())) {
            SCOPED_TRACE(testing::Message() << (input == &h264 ? "h264" : "kav") << " pieces " << pieces.size());
            const vxtest::RawRun run = vxtest::ConvertRaw(*input, pieces);
            const std::vector<Frame> ref = vxtest::Demux(*input, pieces);
            ASSERT_FALSE(ref.empty());
            EXPECT_TRUE(run.frames == ref) << run.frames.size() << " vs " << ref.size();
            EXPECT_EQ(run.end, 0);
            EXPECT_EQ(run.answers.back(), 0);
        }
    }
    // The raw H.264 frames are ffmpeg's pictures (each delimiter ends the picture before
    // it; the first one, ahead of any picture, is not passed on), and the KAV frames
    // carry what the heads and entries say.
    const vxtest::RawRun h = vxtest::ConvertRaw(h264, testutil::PiecesRandom(h264.size(), 3, 900));
    ASSERT_EQ(h.frames.size(), aus.size());
    EXPECT_EQ(Joined(h.frames), Bytes(h264.begin() + 6, h264.end()));
    for (size_t i = 0; i < aus.size(); ++i) {
        EXPECT_EQ(h.frames[i].subType == 0, aus[i].key) << i;
        EXPECT_EQ(h.frames[i].type, 1);
        EXPECT_EQ(h.frames[i].width, 160);
        EXPECT_EQ(h.frames[i].height, 120);
        EXPECT_EQ(h.frames[i].valid, 1);
    }
    const vxtest::RawRun k = vxtest::ConvertRaw(kav, testutil::PiecesWhole(kav.size()));
    ASSERT_EQ(k.frames.size(), 7u);
    EXPECT_EQ(k.frames[0].type, 1);
    EXPECT_EQ(k.frames[0].subType, 0);
    EXPECT_EQ(k.frames[0].width, 352);
    EXPECT_EQ(k.frames[0].height, 288);
    EXPECT_EQ(k.frames[0].year, 2024);
    EXPECT_EQ(k.frames[0].second, 30);
    EXPECT_EQ(k.frames[0].data, Payload(300, 1));
    EXPECT_EQ(k.frames[2].type, 2);
    EXPECT_EQ(k.frames[2].encode, 14);
    EXPECT_EQ(k.frames[2].pts, 45);
    EXPECT_EQ(k.frames[4].type, 3);
    EXPECT_EQ(k.frames[6].pts, 160);
}

TEST(RawTarget, DetectionAnswersParamUntilTheFormatIsKnownThenConvertsEverything)
{
    const Bytes kav = KavMixed();
    // Three bytes cannot show the format; the next call shows it and every frame of all
    // the bytes given so far comes out (the last one at the end of input).
    const vxtest::RawRun run = vxtest::ConvertRaw(kav, {3, kav.size() - 3});
    ASSERT_EQ(run.answers.size(), 2u);
    EXPECT_EQ(run.answers[0], VXERR_Param);
    EXPECT_EQ(run.answers[1], VXERR_NoError);
    EXPECT_EQ(run.frames.size(), 7u);

    // A conversion that never recognises its source delivers nothing, and its end says so.
    const Bytes junk(40, 0x11);
    const vxtest::RawRun none = vxtest::ConvertRaw(junk, {junk.size()});
    EXPECT_EQ(none.answers[0], VXERR_Param);
    EXPECT_EQ(none.end, VXERR_NoOutPut);
    EXPECT_TRUE(none.frames.empty());
}

TEST(RawTarget, CustomChangeIsUndoneWithinThePayloadOnly)
{
    using namespace kavfix;
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t length;
        size_t payload;
        size_t lowered;  // bytes expected lowered by the value
    };
    const Case cases[] = {
        {"four bytes of an I frame", kVideoI, 4, 64, 4},
        {"a change longer than the payload", kVideoI, 200, 10, 10},
        {"a P frame keeps its bytes", kVideoP, 4, 64, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes payload = Payload(c.payload, 50);
        Bytes ext = E85(1, c.length, 3);
        if (c.type == kVideoI) {
            ext = Concat({E81(25, 4, 25), E82(2, 64, 64), ext});
        }
        const Bytes frame = Build(KavFrame(c.type, 1, 0, ext, payload));
        // A second frame behind it, so that the bytes after the changed payload (its
        // tail and the next head) are visible in the same buffer.
        const Bytes next = Build(KavFrame(kVideoP, 2, 40, {}, Payload(20, 9)));
        Bytes input = Concat({frame, next});
        const Bytes original = input;

        Bytes expected = payload;
        for (size_t i = 0; i < c.lowered; ++i) {
            expected[i] = static_cast<uint8_t>(expected[i] - 3);
        }
        vxtest::Sink sink;
        VXHANDLE h = nullptr;
        ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_KVSTD, VX_RAW, nullptr, vxtest::CollectFrame, &sink, &h), 0);
        EXPECT_EQ(VX_InputData(h, input.data(), static_cast<int>(input.size())), 0);
        ASSERT_GE(sink.frames.size(), 1u);
        EXPECT_EQ(sink.frames[0].data, expected);
        // Nothing outside the payload was touched.
        const size_t payloadEnd = frame.size() - 8;
        EXPECT_TRUE(std::equal(input.begin() + static_cast<long>(payloadEnd), input.end(),
                               original.begin() + static_cast<long>(payloadEnd)));
        EXPECT_EQ(VX_Close(h), 0);
    }
}

TEST(RawTarget, DecryptionFailureStopsTheBlockAndLeavesTheRestQueued)
{
    using namespace kavfix;
    // The third frame names an encrypted range beyond its payload: with a key set the
    // reader cannot decrypt it.
    auto stream = [] {
        return Concat({Build(KavFrame(kVideoI, 1, 0, Concat({E81(25, 4, 25), E82(2, 64, 64)}), Payload(64, 1))),
                       Build(KavFrame(kVideoP, 2, 40, {}, Payload(32, 2))),
                       Build(KavFrame(kVideoP, 3, 80, E95(0, 0, 1000), Payload(32, 3))),
                       Build(KavFrame(kVideoP, 4, 120, {}, Payload(32, 4))),
                       Build(KavFrame(kVideoP, 5, 160, {}, Payload(32, 5))),
                       Build(KavFrame(kVideoP, 6, 200, {}, Payload(32, 6)))});
    };
    const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    enum { kNoBytes, kNewBytes, kEndOfInput };
    for (int next : {kNoBytes, kNewBytes, kEndOfInput}) {
        SCOPED_TRACE(next);
        Bytes input = stream();
        vxtest::Sink sink;
        VXHANDLE h = nullptr;
        ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_KVSTD, VX_RAW, nullptr, vxtest::CollectFrame, &sink, &h), 0);
        ASSERT_EQ(VX_SetExtInfo(h, "Decryptkey_aes", key, 16), 0);
        EXPECT_EQ(VX_InputData(h, input.data(), static_cast<int>(input.size())), VXERR_KeyError);
        ASSERT_EQ(sink.frames.size(), 2u);
        // The stamps of the usable frames delivered (the reader also reports the gap it
        // saw as a lost-frame record, which carries no payload).
        auto stamps = [&sink] {
            std::vector<int64_t> pts;
            for (const vxtest::Frame& f : sink.frames) {
                if (f.valid == 1) {
                    pts.push_back(f.pts);
                }
            }
            return pts;
        };
        if (next == kNoBytes) {
            // The frames after the failing one were queued and come out now.
            EXPECT_EQ(VX_InputData(h, nullptr, 0), 0);
            EXPECT_EQ(stamps(), (std::vector<int64_t>{0, 40, 120, 160, 200}));
        } else if (next == kEndOfInput) {
            // The end of input takes them too, before it flushes the demuxer.
            EXPECT_EQ(VX_EndInput(h), 0);
            EXPECT_EQ(stamps(), (std::vector<int64_t>{0, 40, 120, 160, 200}));
        } else {
            // A new parse empties the queue first: those frames are lost.
            Bytes more = Build(KavFrame(kVideoP, 7, 240, {}, Payload(32, 7)));
            EXPECT_EQ(VX_InputData(h, more.data(), static_cast<int>(more.size())), 0);
            EXPECT_EQ(stamps(), (std::vector<int64_t>{0, 40, 240}));
        }
        EXPECT_EQ(VX_EndInput(h), 0);
        EXPECT_EQ(VX_Close(h), 0);
    }
}

TEST(RawTarget, VendorStreamInsideFramesGoesThroughASecondDemuxer)
{
    SKIP_WITHOUT("ffmpeg");
    using namespace kavfix;
    std::vector<AccessUnit> aus;
    const Bytes h264 = H264Stream(&aus, 12);
    ASSERT_GT(aus.size(), 3u);
    // The vendor's stream header comes first in every carrying frame; only the first
    // piece may pass it on (it holds no start code, so the inner reader skips it).
    const Bytes header = {'V', 'N', 'D', 'R', 'h', 'e', 'a', 'd'};
    Bytes kav;
    size_t at = 0;
    uint32_t seq = 1;
    while (at < h264.size()) {
        const size_t n = std::min<size_t>(1500, h264.size() - at);
        Bytes payload = header;
        payload.insert(payload.end(), h264.begin() + static_cast<long>(at), h264.begin() + static_cast<long>(at + n));
        Append(kav, Build(KavFrame(kVideoP, seq, static_cast<uint16_t>(seq * 40), E92(7, header.size()), payload)));
        at += n;
        ++seq;
    }
    for (const auto& pieces : {testutil::PiecesWhole(kav.size()), testutil::PiecesRandom(kav.size(), 5, 3000)}) {
        const vxtest::RawRun run = vxtest::ConvertRaw(kav, pieces);
        // The inner handle is not flushed at the end: its last access unit stays.
        // Every byte of the inner stream but the vendor headers comes out, in order.
        ASSERT_EQ(run.frames.size(), aus.size() - 1);
        const Bytes joined = Joined(run.frames);
        ASSERT_LT(joined.size(), h264.size());
        EXPECT_EQ(joined, Bytes(h264.begin() + 6, h264.begin() + 6 + static_cast<long>(joined.size())));
        for (const vxtest::Frame& f : run.frames) {
            EXPECT_EQ(f.width, 160);
        }
    }
}

namespace {

struct Reentry {
    VXHANDLE h = nullptr;
    int input = -1, end = -1, close = -1, setParam = -1, calls = 0;
};

void ReenterFromCallback(VX_FRAME_INFO*, unsigned char*, int, void* user)
{
    Reentry* r = static_cast<Reentry*>(user);
    if (r->calls++ == 0) {
        unsigned char more[8] = {0};
        r->input = VX_InputData(r->h, more, sizeof more);
        r->end = VX_EndInput(r->h);
        r->close = VX_Close(r->h);
        r->setParam = VX_SetParam(r->h, const_cast<char*>("write_enable"), 1);
    }
}

}  // namespace

TEST(RawTarget, ReentrantInputEndOrCloseFromItsOwnCallbackIsRefused)
{
    Bytes input = KavMixed();
    Reentry r;
    ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_RAW, nullptr, ReenterFromCallback, &r, &r.h), 0);
    EXPECT_EQ(VX_InputData(r.h, input.data(), static_cast<int>(input.size())), 0);
    EXPECT_EQ(r.input, VXERR_ErrorOrder);
    EXPECT_EQ(r.end, VXERR_ErrorOrder);
    EXPECT_EQ(r.close, VXERR_ErrorOrder);
    EXPECT_EQ(r.setParam, VXERR_Param);  // allowed; the raw target takes no options
    // The conversion survived and goes on.
    EXPECT_EQ(r.calls, 7);
    EXPECT_EQ(VX_EndInput(r.h), 0);
    EXPECT_EQ(VX_Close(r.h), 0);
    EXPECT_EQ(VX_Close(r.h), 0);
    EXPECT_EQ(VX_Close(r.h), 0);
}

TEST(RawTarget, OutputFileHoldsThePayloadsBackToBack)
{
    SKIP_WITHOUT("ffmpeg");
    std::vector<kavfix::AccessUnit> aus;
    Bytes h264 = H264Stream(&aus);
    const Bytes expected = Joined(vxtest::ConvertRaw(h264, {h264.size()}).frames);
    ASSERT_FALSE(expected.empty());
    const std::string path = testutil::TempPath(".h264");
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_OpenFile(VX_RAW, path.c_str(), static_cast<int>(path.size()), &h), 0);
    EXPECT_EQ(VX_InputData(h, h264.data(), static_cast<int>(h264.size())), 0);
    EXPECT_EQ(VX_EndInput(h), 0);
    EXPECT_EQ(VX_Close(h), 0);
    EXPECT_EQ(testutil::ReadFile(path), expected);
    // ffmpeg reads the same pictures back.
    const auto packets = testutil::ProbePackets(path, "-f h264");
    EXPECT_EQ(packets.size(), aus.size());

    // Without a frame-data callback or a file the raw target reaches nobody: refused.
    EXPECT_EQ(VX_Open(VX_RAW, [](unsigned char*, int, void*) {}, nullptr, &h), VXERR_NoSupport);
}

TEST(HandleTable, FullTableAnswersInvalidHandleAndLeavesFilesAlone)
{
    std::vector<VXHANDLE> handles;
    vxtest::Sink sink;
    for (int i = 0; i < 4095; ++i) {
        VXHANDLE h = nullptr;
        ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_RAW, nullptr, vxtest::CollectFrame, &sink, &h), 0) << i;
        ASSERT_EQ(reinterpret_cast<uintptr_t>(h), static_cast<uintptr_t>(i + 1));
        handles.push_back(h);
    }
    VXHANDLE extra = reinterpret_cast<VXHANDLE>(uintptr_t{77777});
    EXPECT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_RAW, nullptr, vxtest::CollectFrame, &sink, &extra),
              VXERR_InvalidHandle);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(extra), 77777u);
    // A full table must not create or truncate the file it was asked to write.
    const std::string path = testutil::TempPath(".keep");
    ASSERT_TRUE(testutil::WriteFile(path, "precious", 8));
    EXPECT_EQ(VX_OpenFile(VX_RAW, path.c_str(), static_cast<int>(path.size()), &extra), VXERR_InvalidHandle);
    EXPECT_EQ(testutil::ReadFile(path).size(), 8u);
    const std::string absent = testutil::TempPath(".absent");
    EXPECT_EQ(VX_OpenFile(VX_RAW, absent.c_str(), static_cast<int>(absent.size()), &extra), VXERR_InvalidHandle);
    EXPECT_EQ(std::fopen(absent.c_str(), "rb"), nullptr);

    // A freed slot is the next one handed out.
    EXPECT_EQ(VX_Close(handles[1233]), 0);
    VXHANDLE again = nullptr;
    EXPECT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_RAW, nullptr, vxtest::CollectFrame, &sink, &again), 0);
    EXPECT_EQ(again, handles[1233]);
    for (VXHANDLE h : handles) {
        EXPECT_EQ(VX_Close(h), 0);
    }
}

TEST(HandleTable, ThirtyTwoThreadsConvertAtOnce)
{
    const Bytes kav = KavMixed();
    const std::vector<Frame> ref = vxtest::Demux(kav, testutil::PiecesWhole(kav.size()));
    ASSERT_EQ(ref.size(), 7u);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 8; ++round) {
                const auto pieces = testutil::PiecesRandom(kav.size(), static_cast<unsigned>(t * 100 + round), 300);
                const vxtest::RawRun run = vxtest::ConvertRaw(kav, pieces);
                if (!(run.frames == ref) || run.end != 0) {
                    ++bad;
                }
                // Calls on a handle that another thread may be opening or closing.
                Bytes none;
                VX_InputData(reinterpret_cast<VXHANDLE>(static_cast<uintptr_t>(1 + t % 4)), none.data(), 0);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(bad.load(), 0);
}
