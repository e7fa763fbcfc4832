// ASF files whose video stream is tagged "HKH4", written by make_hkh4_asf.py around the
// HIK fixtures: HIK PS packs (libx264 with B frames, A-law) and HIK private groups. The
// ASF file reader hands the frames inside to the index callback as the HIK readers cut
// them, and reads each back by its index entry.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "FileAnalzyer/ASF/ASFFile.h"
#include "FileReaderFixtures.h"
#include "HikFixtures.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"

namespace {

using hikfix::Bytes;
using Kavro::Quarn::CASFFile;
using Kavro::Quarn::FrameInfo;

struct Wrapped {
    Bytes data;
    bool key = false;
};

// The ASF file around the frames; empty when the script fails.
std::string MakeAsf(const std::vector<Wrapped>& frames)
{
    Bytes list;
    for (const Wrapped& w : frames) {
        const uint32_t n = static_cast<uint32_t>(w.data.size());
        for (int i = 0; i < 4; ++i) list.push_back(static_cast<uint8_t>(n >> (8 * i)));
        list.push_back(w.key ? 1 : 0);
        hikfix::Append(list, w.data);
    }
    const std::string in = testutil::TempPath(".frames"), out = testutil::TempPath(".asf");
    if (!testutil::WriteFile(in, list.data(), list.size())) return "";
    if (testutil::Run("python3 " + std::string(KAVRO_SOURCE_DIR) + "/tests/quarn/HIK/make_hkh4_asf.py '" + out +
                      "' '" + in + "'") != 0)
        return "";
    return out;
}

bool HasMap(const Bytes& pack)
{
    for (size_t i = 0; i + 4 <= pack.size(); ++i)
        if (pack[i] == 0 && pack[i + 1] == 0 && pack[i + 2] == 1 && pack[i + 3] == 0xBC) return true;
    return false;
}

Bytes Payload(const FrameInfo& f)
{
    return f.streamPointer != nullptr && f.streamLen > 0 ? Bytes(f.streamPointer, f.streamPointer + f.streamLen) : Bytes();
}

// Also keeps each entry's elementary-stream bytes while they are valid.
class StreamCollector : public readerfix::Collector {
public:
    int OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, Kavro::Quarn::ExtKVAVIFrameInfo* ext) override
    {
        {
            std::lock_guard<std::mutex> lock(mu);
            payloads.push_back(Payload(*frame));
        }
        return readerfix::Collector::OnIndex(index, frame, ext);
    }
    std::vector<Bytes> payloads;
};

TEST(Hkh4Asf, HikPsFramesComeFromTheHikPsReader)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    SKIP_WITHOUT("python3");
    const hikfix::PsFixture& fx = hikfix::MakePs("--split 700");
    ASSERT_FALSE(fx.bytes.empty());
    std::vector<Wrapped> frames;
    for (const Bytes& p : fx.packs) frames.push_back({p, HasMap(p)});
    const std::string path = MakeAsf(frames);
    ASSERT_FALSE(path.empty());

    CASFFile file;
    StreamCollector cb;
    Kavro::Quarn::IFileManipPtr handle = readerfix::OpenRead(path);
    ASSERT_EQ(file.ParseFile(handle, &cb), 0);
    // One frame inside every container frame.
    ASSERT_EQ(cb.entries.size(), fx.packs.size());
    const std::vector<readerfix::Entry> video = cb.Of(QN_FRAME_TYPE_VIDEO), audio = cb.Of(QN_FRAME_TYPE_AUDIO);
    ASSERT_EQ(video.size(), fx.probedVideo.size());
    EXPECT_EQ(audio.size(), fx.audioFrames);
    for (size_t i = 0; i < video.size(); ++i) {
        SCOPED_TRACE("video frame " + std::to_string(i));
        const FrameInfo& f = video[i].frame;
        EXPECT_EQ(f.frameSubType == 0, fx.probedVideo[i].key);
        EXPECT_EQ(+f.timeStamp, fx.probedVideo[i].pts / 90);
        EXPECT_EQ(+f.frameSeq, static_cast<int>(i + 1));
        EXPECT_EQ(+f.frameEncodeType, QN_ENCODE_VIDEO_KV_H264);
        EXPECT_EQ(+f.streamType, QN_STREAM_TYPE_HIK_PS);
    }
    Bytes es;
    for (size_t i = 0; i < cb.entries.size(); ++i)
        if (cb.entries[i].frame.frameType == QN_FRAME_TYPE_VIDEO) hikfix::Append(es, cb.payloads[i]);
    EXPECT_TRUE(es == fx.video) << "video bytes differ";
    for (size_t i = 0; i < cb.entries.size(); ++i) {
        // The entry keeps the container frame, the pointer the stream inside it.
        EXPECT_TRUE(cb.entries[i].bytes == fx.packs[i]) << i;
        EXPECT_EQ(cb.entries[i].index.index, static_cast<int64_t>(i));
    }
    // Read back by index, in an order the pass never took: the same stream (a B frame read
    // before the P frame that opens its group comes back as its PES payloads).
    std::vector<size_t> order;
    for (size_t i = cb.entries.size(); i-- > 0;) order.push_back(i);
    for (size_t i : order) {
        SCOPED_TRACE("read back " + std::to_string(i));
        QN_INDEX_INFO index = cb.entries[i].index;
        FrameInfo f = cb.entries[i].frame;
        ASSERT_EQ(file.GetFrameByIndex(&index, &f, nullptr), 0);
        EXPECT_TRUE(Payload(f) == cb.payloads[i]);
        if (cb.entries[i].frame.frameSubType != 2) {
            EXPECT_EQ(+f.frameType, +cb.entries[i].frame.frameType);
            EXPECT_EQ(+f.frameSubType, +cb.entries[i].frame.frameSubType);
            EXPECT_EQ(+f.timeStamp, +cb.entries[i].frame.timeStamp);
        }
        EXPECT_TRUE(Bytes(f.framePointer, f.framePointer + f.frameLen) == fx.packs[i]);
    }
}

TEST(Hkh4Asf, HikPrivateBlocksAreReadInPlace)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("python3");
    hikfix::Options o;
    o.head = hikfix::kNoHead;
    const hikfix::Fixture fx = hikfix::Build(o);
    ASSERT_FALSE(fx.bytes.empty());
    std::vector<Wrapped> frames;
    for (size_t g = 0; g < fx.groups.size(); ++g) {
        const size_t end = g + 1 < fx.groups.size() ? fx.groups[g + 1] : fx.bytes.size();
        frames.push_back({Bytes(fx.bytes.begin() + static_cast<long>(fx.groups[g]), fx.bytes.begin() + static_cast<long>(end)),
                          fx.put[g].type == QN_FRAME_TYPE_VIDEO && fx.put[g].subType == 0});
    }
    const std::string path = MakeAsf(frames);
    ASSERT_FALSE(path.empty());

    CASFFile file;
    readerfix::Collector cb;
    Kavro::Quarn::IFileManipPtr handle = readerfix::OpenRead(path);
    ASSERT_EQ(file.ParseFile(handle, &cb), 0);
    ASSERT_EQ(cb.entries.size(), frames.size());
    size_t videoSeen = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        if (fx.put[i].type != QN_FRAME_TYPE_VIDEO) continue;  // the re-parse reads video blocks only
        SCOPED_TRACE("group " + std::to_string(i));
        const FrameInfo& f = cb.entries[i].frame;
        ++videoSeen;
        EXPECT_EQ(+f.frameType, QN_FRAME_TYPE_VIDEO);
        EXPECT_EQ(+f.frameSubType, fx.put[i].subType);
        EXPECT_EQ(+f.width, 176);
        EXPECT_EQ(+f.height, 144);
        EXPECT_EQ(+f.frameRate, 25);
        EXPECT_EQ(+f.frameEncodeType, 129);
        // The block with its head, behind the 48-byte group head.
        const Bytes block(frames[i].data.begin() + 48, frames[i].data.end());
        EXPECT_EQ(+f.streamLen, static_cast<int>(block.size()));
        EXPECT_TRUE(cb.entries[i].bytes == frames[i].data);
        QN_INDEX_INFO index = cb.entries[i].index;
        FrameInfo back = f;
        ASSERT_EQ(file.GetFrameByIndex(&index, &back, nullptr), 0);
        EXPECT_EQ(+back.frameSubType, fx.put[i].subType);
        EXPECT_TRUE(Payload(back) == block);
    }
    EXPECT_EQ(videoSeen, fx.put.size() / 2);
}

// The caller's thread reads frames by index while the pass runs on another: the read side
// unwraps them with its own HIK PS reader and gets the pass's frames.
TEST(Hkh4Asf, ByIndexReadsDuringThePassGiveThePassFrames)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    SKIP_WITHOUT("python3");
    const hikfix::PsFixture& fx = hikfix::MakePs("--split 700");
    ASSERT_FALSE(fx.bytes.empty());
    std::vector<Wrapped> frames;
    for (int round = 0; round < 4; ++round)
        for (const Bytes& p : fx.packs) frames.push_back({p, HasMap(p)});
    const std::string path = MakeAsf(frames);
    ASSERT_FALSE(path.empty());
    CASFFile file;
    StreamCollector pass;
    Kavro::Quarn::IFileManipPtr handle = readerfix::OpenRead(path);
    std::vector<std::pair<int64_t, Bytes>> seen;
    const int rc = readerfix::ReadNewestDuringPass(
        file, handle, pass, [](const FrameInfo& frame) { return Payload(frame); }, [](CASFFile&) {}, seen);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(pass.entries.size(), frames.size());
    for (const auto& s : seen) {
        ASSERT_LT(static_cast<size_t>(s.first), pass.payloads.size());
        EXPECT_TRUE(s.second == pass.payloads[static_cast<size_t>(s.first)]) << s.first;
    }
}

}  // namespace
