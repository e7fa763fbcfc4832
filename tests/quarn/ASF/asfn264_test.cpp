// ASF files whose video is Liyuan's N264 ("N264" compression ID), made by make_asf.py
// around libx264 units in the older N264 packing: every frame reaches the index callback
// as the stored bytes followed by their Annex B form, and reads back the same by index.
#include <gtest/gtest.h>

#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "FileAnalzyer/ASF/ASFFile.h"
#include "FileReaderFixtures.h"
#include "TestUtil.h"
#include "VendorFixtures.h"

using namespace Kavro::Quarn;
using readerfix::Bytes;

namespace {

// The index callback's frames with copies of both parts.
struct Seen {
    FrameInfo frame;
    QN_INDEX_INFO index;
    Bytes stored, stream;
};

class StreamCollector : public IIndexCallBack {
public:
    int OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        std::lock_guard<std::mutex> lock(mu);
        Seen s{*frame, *index, {}, {}};
        if (frame->framePointer != nullptr && frame->frameLen > 0)
            s.stored.assign(frame->framePointer, frame->framePointer + frame->frameLen);
        if (frame->streamPointer != nullptr && frame->streamLen > 0)
            s.stream.assign(frame->streamPointer, frame->streamPointer + frame->streamLen);
        seen.push_back(s);
        return 0;
    }
    int OnFileInfo(QN_FILE_INFO*) override { return 0; }
    std::mutex mu;
    std::vector<Seen> seen;
};

// An "N264" ASF file of the units, repeated: the frames as stored and as they must come
// out. Empty path when the tools fail.
struct N264File {
    std::string path;
    std::vector<Bytes> stored, want;
    std::vector<int> subTypes;
};

N264File MakeN264File(int repeats)
{
    N264File out;
    const std::vector<vendorfix::Unit>& units = vendorfix::Units(vendorfix::kH264);
    if (units.empty()) return out;
    Bytes list;
    for (int r = 0; r < repeats; ++r) {
        for (const vendorfix::Unit& u : units) {
            const std::vector<Bytes> bodies = vendorfix::NalBodies(u.data);
            out.stored.push_back(vendorfix::N264Old(bodies));
            out.want.push_back(vendorfix::N264OldRepacked(bodies));
            out.subTypes.push_back(u.subType == 0 ? 0 : 1);
            vendorfix::Append(list, vendorfix::Head(5).Le(0, out.stored.back().size(), 4).Le(4, u.subType == 0, 1).b);
            vendorfix::Append(list, out.stored.back());
        }
    }
    const std::string frames = testutil::TempPath(".bin"), asf = testutil::TempPath(".asf");
    // Packets of 700 bytes: the key frames span several.
    if (testutil::WriteFile(frames, list.data(), list.size()) &&
        testutil::Run("python3 " + std::string(KAVRO_SOURCE_DIR) + "/tests/quarn/ASF/make_asf.py '" + asf + "' '" +
                      frames + "' N264 --packet 700") == 0) {
        out.path = asf;
    }
    return out;
}

TEST(AsfN264, InnerFramesReachTheCallbackAsTheRepackingCutsThem)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("python3");
    const N264File n = MakeN264File(1);
    ASSERT_FALSE(n.path.empty());
    const std::string& asf = n.path;
    const std::vector<Bytes>& stored = n.stored;
    const std::vector<Bytes>& want = n.want;
    CASFFile file;
    StreamCollector cb;
    IFileManipPtr f = readerfix::OpenRead(asf);
    ASSERT_EQ(file.ParseFile(f, &cb), 0);
    ASSERT_EQ(cb.seen.size(), stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Seen& s = cb.seen[i];
        EXPECT_EQ(int(s.frame.frameType), QN_FRAME_TYPE_VIDEO);
        EXPECT_EQ(int(s.frame.frameEncodeType), QN_ENCODE_VIDEO_KV_H264);
        EXPECT_EQ(int(s.frame.streamType), QN_STREAM_TYPE_ASF);
        EXPECT_EQ(int(s.frame.frameSubType), n.subTypes[i]);
        EXPECT_EQ(int(s.frame.frameSeq), static_cast<int>(i + 1));
        EXPECT_EQ(s.stored, stored[i]);
        EXPECT_EQ(s.stream, want[i]);
        // Read again by its index entry: the same two parts.
        QN_INDEX_INFO index = s.index;
        FrameInfo back;
        ASSERT_EQ(file.GetFrameByIndex(&index, &back, nullptr), 0);
        ASSERT_GT(int(back.frameLen), 0);
        EXPECT_EQ(Bytes(back.framePointer, back.framePointer + back.frameLen), stored[i]);
        ASSERT_GT(int(back.streamLen), 0);
        EXPECT_EQ(Bytes(back.streamPointer, back.streamPointer + back.streamLen), want[i]);
        EXPECT_EQ(int(back.frameEncodeType), QN_ENCODE_VIDEO_KV_H264);
    }
}

// The caller's thread reads frames by index while the pass runs on another: both
// parts as the pass gave them.
TEST(AsfN264, ByIndexReadsDuringThePassGiveThePassBytes)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("python3");
    const N264File n = MakeN264File(40);
    ASSERT_FALSE(n.path.empty());
    CASFFile reader;
    StreamCollector pass;
    IFileManipPtr file = readerfix::OpenRead(n.path);
    std::vector<std::pair<int64_t, Bytes>> seen;
    const int rc = readerfix::ReadNewestDuringPass(
        reader, file, pass, [](const FrameInfo& f) { return Bytes(f.streamPointer, f.streamPointer + f.streamLen); },
        [](CASFFile&) {}, seen);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(pass.seen.size(), n.want.size());
    for (const auto& s : seen) {
        ASSERT_LT(static_cast<size_t>(s.first), n.want.size());
        EXPECT_EQ(s.second, n.want[static_cast<size_t>(s.first)]);
    }
}

}  // namespace
