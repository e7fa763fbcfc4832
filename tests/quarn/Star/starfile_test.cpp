// Star files: indexed with the Star reader, frames read back by index with their HIK PS,
// HIK private, KAV and N264 contents turned into elementary-stream payloads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "FileReaderFixtures.h"
#include "HikFixtures.h"
#include "KavFixtures.h"
#include "ParserMethod/ParserCreator.h"
#include "ParserMethod/StarFile.h"
#include "StarFixtures.h"
#include "TestUtil.h"

using Kavro::Quarn::CParserCreator;
using Kavro::Quarn::CStarFile;
using Kavro::Quarn::FrameInfo;
using Kavro::Quarn::IFileAnalzyer;
using starfix::Bytes;
using starfix::Item;

namespace {

using starfix::Video;

const Bytes kSps = {0x67, 0x42, 0x00, 0x1E, 0x95, 0xA8, 0x2C, 0x04, 0x9A, 0x10, 0x00, 0x01};
const Bytes kIdr = {0x65, 0x88, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

Bytes OldUnit(const Bytes& body)
{
    Bytes b = vendorfix::Head(4).Le(0, body.size() + 4, 2).b;
    vendorfix::Append(b, {0, 0, 0, 1});
    vendorfix::Append(b, body);
    return b;
}

struct StarFileFixture {
    std::string path;
    starfix::Fixture h264;            // the H.264 segments at the start of the file
    std::vector<Bytes> packs;         // the HIK PS frames of the HKH4 segments after them
    Bytes psVideo;                    // their video elementary stream
    Bytes kavFrame, kavPayload, n264, annexB, hik;
};

// H.264 segments, then HKH4 segments of HIK PS frames, then one segment of KAV, N264 and
// HIK private frames.
StarFileFixture Make()
{
    StarFileFixture fx;
    fx.h264 = starfix::H264();
    const hikfix::PsFixture& ps = hikfix::MakePs("--split 700");
    if (fx.h264.bytes.empty() || ps.packs.empty()) return fx;
    Bytes file = fx.h264.bytes;
    fx.packs = ps.packs;
    fx.psVideo = ps.video;
    for (size_t s = 0; s < ps.packs.size(); s += 40) {
        std::vector<Item> items;
        for (size_t i = s; i < ps.packs.size() && i < s + 40; ++i)
            items.push_back(Video("HKH4", starfix::kItemP, static_cast<uint32_t>(i - s) * 40, ps.packs[i]));
        vendorfix::Append(file, starfix::Segment(0, items));
    }
    kavfix::Frame k;
    k.type = kavfix::kVideoI;
    k.seq = 1;
    fx.kavPayload = qmavfix::Units()[0].data;
    k.payload = fx.kavPayload;
    k.ext = kavfix::E81(1, 8, 25);
    fx.kavFrame = kavfix::Build(k);
    fx.n264 = kavfix::Concat({OldUnit(kSps), OldUnit(kIdr)});
    fx.annexB = kavfix::Concat({{0, 0, 0, 1}, kSps, {0, 0, 0, 1}, kIdr});
    fx.hik = hikfix::GroupHead(false, 1, 176u | (144u << 16), 0, 3);
    vendorfix::Append(fx.hik, hikfix::Block(0x1003, fx.kavPayload));
    vendorfix::Append(file, starfix::Segment(0, {Video("KVH4", 3, 0, fx.kavFrame), Video("SVH4", 3, 40, fx.n264),
                                                 Video("HKH4", 3, 80, fx.hik)}));
    fx.path = testutil::TempPath(".star");
    if (!testutil::WriteFile(fx.path, file.data(), file.size())) fx.path.clear();
    return fx;
}

std::unique_ptr<IFileAnalzyer> NewFile()
{
    CParserCreator creator;
    return std::unique_ptr<IFileAnalzyer>(creator.CreateFileAnalyzer(146));
}

FrameInfo ReadBack(IFileAnalzyer& file, const QN_INDEX_INFO& entry, Bytes& frameBytes, Bytes& stream)
{
    QN_INDEX_INFO index = entry;
    FrameInfo f;
    std::memset(&f, 0, sizeof(f));
    EXPECT_EQ(file.GetFrameByIndex(&index, &f, nullptr), 0);
    frameBytes.assign(f.framePointer, f.framePointer + f.frameLen);
    stream.assign(f.streamPointer, f.streamPointer + f.streamLen);
    return f;
}

}  // namespace

TEST(StarFile, FramesReadBackAsIndexed)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("python3");
    const StarFileFixture fx = Make();
    ASSERT_FALSE(fx.path.empty());
    std::unique_ptr<IFileAnalzyer> file = NewFile();
    ASSERT_NE(dynamic_cast<CStarFile*>(file.get()), nullptr);
    readerfix::Collector col;
    Kavro::Quarn::IFileManipPtr f = readerfix::OpenRead(fx.path);
    ASSERT_EQ(file->ParseFile(f, &col), 0);
    const size_t h264 = fx.h264.put.size();
    ASSERT_EQ(col.entries.size(), h264 + fx.packs.size() + 3);

    Bytes frameBytes, stream;
    // Plain H.264 and audio: as indexed.
    for (size_t i = 0; i < h264; ++i) {
        const FrameInfo r = ReadBack(*file, col.entries[i].index, frameBytes, stream);
        EXPECT_EQ(+r.frameType, fx.h264.put[i].type) << i;
        EXPECT_EQ(stream, fx.h264.put[i].payload) << i;
    }
    // HIK PS: the Star frame's bytes followed by its PES payloads, the stream on the latter.
    Bytes video;
    for (size_t i = 0; i < fx.packs.size(); ++i) {
        const FrameInfo r = ReadBack(*file, col.entries[h264 + i].index, frameBytes, stream);
        ASSERT_EQ(+r.streamType, 145) << i;
        if (r.frameType != QN_FRAME_TYPE_VIDEO) continue;
        EXPECT_EQ(frameBytes, fx.packs[i]) << i;
        EXPECT_EQ(r.streamPointer, r.framePointer + r.frameLen) << i;
        EXPECT_FALSE(stream.empty()) << i;
        vendorfix::Append(video, stream);
    }
    EXPECT_TRUE(video == fx.psVideo) << "video bytes differ";
    // KAV: the payload of the re-parse; N264: repacked after the frame's bytes; HIK private:
    // the block as the HIK reader reads it.
    const size_t last = h264 + fx.packs.size();
    FrameInfo r = ReadBack(*file, col.entries[last].index, frameBytes, stream);
    EXPECT_EQ(+r.streamType, 8);
    EXPECT_EQ(stream, fx.kavPayload);
    EXPECT_EQ(frameBytes, fx.kavFrame);
    r = ReadBack(*file, col.entries[last + 1].index, frameBytes, stream);
    EXPECT_EQ(+r.streamType, 147);
    EXPECT_EQ(+r.frameEncodeType, 4);
    EXPECT_EQ(stream, fx.annexB);
    EXPECT_EQ(Bytes(frameBytes.begin(), frameBytes.begin() + static_cast<long>(fx.n264.size())), fx.n264);
    r = ReadBack(*file, col.entries[last + 2].index, frameBytes, stream);
    EXPECT_EQ(+r.streamType, 144);
    EXPECT_EQ(+r.width, 176);
    EXPECT_EQ(frameBytes, fx.hik);
    EXPECT_EQ(stream, Bytes(fx.hik.begin() + 48, fx.hik.end()));

    // The base read finds no begin time; the class makes no second reader.
    std::unique_ptr<IFileAnalzyer> base = NewFile();
    readerfix::Collector col2;
    Kavro::Quarn::IFileManipPtr f2 = readerfix::OpenRead(fx.path);
    EXPECT_EQ(base->BaseParseFile(f2, &col2, true), -1);
    CStarFile plain;
    EXPECT_EQ(plain.CreateStreamObj(), nullptr);
}

TEST(StarFile, ReadsByIndexDuringThePass)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("python3");
    const StarFileFixture fx = Make();
    ASSERT_FALSE(fx.path.empty());
    CStarFile file;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    // Half way through, the pass waits for frames read back on the other thread, so that
    // reads and the pass overlap however the threads are scheduled.
    struct Waiting : readerfix::Collector {
        std::atomic<int>* reads = nullptr;
        int OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, Kavro::Quarn::ExtKVAVIFrameInfo* ext) override
        {
            const int rc = readerfix::Collector::OnIndex(index, frame, ext);
            if (entries.size() == 100) {
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (reads->load() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
            }
            return rc;
        }
    } col;
    col.reads = &reads;
    std::thread reader([&] {
        while (!done.load()) {
            int count = 0;
            file.GetIndexCount(-1, &count);
            for (int k = 0; k < count; k += 5) {
                QN_INDEX_INFO index{};
                FrameInfo frame;
                if (file.GetOneIndex(k, &index, &frame, nullptr) != 0) continue;
                if (file.GetFrameByIndex(&index, &frame, nullptr) == 0 && frame.streamLen > 0) ++reads;
            }
        }
    });
    Kavro::Quarn::IFileManipPtr f = readerfix::OpenRead(fx.path);
    const int rc = file.ParseFile(f, &col);
    done.store(true);
    reader.join();
    EXPECT_EQ(rc, 0);
    EXPECT_GE(reads.load(), 3);
    EXPECT_EQ(col.entries.size(), fx.h264.put.size() + fx.packs.size() + 3);
}
