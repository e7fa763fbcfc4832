// The file classes that rebuild a frame read by index: the maker's PS variant gathers a
// pack's PES payloads, Kaer joins its packets' data, AVI puts the ADTS header back in
// front of AAC. Files are made at test time (make_ps.py, ffmpeg, the vendor kit).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FileReaderFixtures.h"
#include "Ostel/KvesDescriptor.h"
#include "ParserMethod/FileClasses.h"
#include "PsFixtures.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"
#include "VendorFixtures.h"

using namespace Kavro::Quarn;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadBack(IFileAnalzyer& file, const readerfix::Entry& e, FrameInfo* out = nullptr)
{
    QN_INDEX_INFO index = e.index;
    FrameInfo frame;
    std::memset(&frame, 0, sizeof(frame));
    EXPECT_EQ(file.GetFrameByIndex(&index, &frame, nullptr), 0);
    if (out != nullptr) *out = frame;
    if (frame.streamPointer == nullptr || frame.streamLen <= 0) return {};
    return Bytes(frame.streamPointer, frame.streamPointer + frame.streamLen);
}

std::string Write(const Bytes& b, const char* ext)
{
    const std::string path = testutil::TempPath(ext);
    return testutil::WriteFile(path, b.data(), b.size()) ? path : "";
}

// A PS file with the maker's descriptors, video split over PES packets of 700 bytes and
// AAC audio: each video frame read back is its access unit (the pack's 0xE0 payloads
// joined, the 0xC0 ones left out), each audio frame its ADTS frame.
TEST(KVPSFile, FramesReadBackAreThePacksPayloadsOfTheirKind)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("python3");
    const std::string v = psfix::MakeEs("h264"), a = psfix::MakeEs("aac");
    ASSERT_FALSE(v.empty());
    ASSERT_FALSE(a.empty());
    const std::string path = testutil::TempPath(".mpg");
    ASSERT_EQ(testutil::Run("python3 " + std::string(KAVRO_SOURCE_DIR) + "/tests/quarn/PS/make_ps.py " + path +
                            " --video h264 " + v + " --audio aac " + a + " --split 700 --kves " +
                            std::to_string(Kavro::kKvesBias) + " 0"),
              0);
    const std::vector<psfix::Unit> units = psfix::SplitAnnexB(testutil::ReadFile(v), false);
    const std::vector<psfix::Unit> frames = psfix::SplitAdts(testutil::ReadFile(a));
    ASSERT_GT(units.size(), 10u);
    CKVPSFile file;
    readerfix::Collector cb;
    IFileManipPtr f = readerfix::OpenRead(path);
    ASSERT_EQ(file.ParseFile(f, &cb), 0);
    const std::vector<readerfix::Entry> video = cb.Of(QN_FRAME_TYPE_VIDEO), audio = cb.Of(QN_FRAME_TYPE_AUDIO);
    ASSERT_EQ(video.size(), units.size());
    ASSERT_EQ(audio.size(), frames.size());
    for (size_t i = 0; i < video.size(); ++i) {
        FrameInfo got;
        EXPECT_EQ(ReadBack(file, video[i], &got), units[i].data) << "video " << i;
        EXPECT_EQ(int(got.frameLen), int(got.streamLen));
        EXPECT_EQ(int(got.frameSubType), units[i].key ? 0 : 1) << i;
    }
    for (size_t i = 0; i < audio.size(); ++i) EXPECT_EQ(ReadBack(file, audio[i]), frames[i].data) << "audio " << i;
}

// GetStreamData over packets that claim more than they hold, or less than their head:
// nothing is read beyond the bytes given.
TEST(KVPSFile, PesLengthsAreCutAtTheFrame)
{
    struct Case {
        const char* name;
        Bytes in;
        size_t want;
    };
    const Bytes head = {0, 0, 1, 0xE0};
    auto pes = [&](uint16_t length, uint8_t headLen, size_t body) {
        Bytes b = head;
        b.insert(b.end(), {static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x80, 0x80, headLen});
        b.resize(b.size() + headLen + body, 0x42);
        return b;
    };
    for (const Case& c : {Case{"exact", pes(3 + 5 + 20, 5, 20), 20}, Case{"past the end", pes(0xFFFF, 5, 20), 20},
                          Case{"below its head", pes(2, 5, 20), 0}, Case{"head cut", Bytes{0, 0, 1, 0xE0, 0, 9}, 0},
                          Case{"header past the end", pes(100, 200, 0), 0}}) {
        struct Probe : CKVPSFile {
            int Gather(const Bytes& b)
            {
                std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size()]);
                std::memcpy(exact.get(), b.data(), b.size());
                return GetStreamData(QN_FRAME_TYPE_VIDEO, exact.get(), static_cast<int>(b.size()));
            }
            int Gathered() const { return m_StreamBuffer.GetDataLen(); }
        };
        Probe p;
        EXPECT_EQ(p.Gather(c.in), 0) << c.name;
        EXPECT_EQ(static_cast<size_t>(p.Gathered()), c.want) << c.name;
    }
}

// A Kaer video frame whose second packet carries another frame number gives the raw
// bytes and the first packet's data only. The reader joins 7a and 7b over a packet of
// number 8 whose flag is damaged, so the frame's bytes in the file run into that packet.
TEST(KaerFile, APacketOfAnotherNumberEndsTheFrame)
{
    const Bytes first = {0x67, 1, 2, 3, 4, 5};
    const Bytes a = vendorfix::KaerPacket(7, 0, 1, 0, first);
    Bytes other = vendorfix::KaerPacket(8, 0, 1, 0x80, Bytes(40, 0x39));
    other[15] = 2;
    const Bytes b = vendorfix::KaerPacket(7, 1, 1, 0x80, {8, 8});
    Bytes in = a;
    vendorfix::Append(in, other);
    vendorfix::Append(in, b);
    vendorfix::Append(in, vendorfix::KaerPacket(9, 0, 2, 0, {0x41, 0x9A}));
    const std::string path = Write(in, ".kaer");
    ASSERT_FALSE(path.empty());
    CKaerFile kaer;
    readerfix::Collector cb;
    IFileManipPtr f = readerfix::OpenRead(path);
    ASSERT_EQ(kaer.ParseFile(f, &cb), 0);
    ASSERT_EQ(cb.entries.size(), 2u);
    // The pass joined both packets of number 7.
    EXPECT_EQ(int(cb.entries[0].frame.frameLen), static_cast<int>(a.size() + b.size()));
    EXPECT_EQ(cb.entries[0].index.frameOffset, 0);
    FrameInfo got;
    EXPECT_EQ(ReadBack(kaer, cb.entries[0], &got), vendorfix::AnnexB4({first}));
    ASSERT_EQ(int(got.frameLen), static_cast<int>(a.size() + b.size()));
    EXPECT_TRUE(std::equal(in.begin(), in.begin() + static_cast<long>(a.size() + b.size()), got.framePointer));
    // The frame after comes back whole.
    EXPECT_EQ(ReadBack(kaer, cb.entries[1]), vendorfix::AnnexB4({{0x41, 0x9A}}));
}

// An AVI file from ffmpeg with H.264 and AAC: every audio frame read back by index is
// the ADTS frame ffmpeg writes for the same packet.
TEST(AVIFile, AacFramesReadBackAsTheAdtsFramesFfmpegWrites)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string avi = testutil::TempPath(".avi");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 "
                                 "-t 2 -c:v libx264 -pix_fmt yuv420p -c:a aac -f avi '" + avi + "'"));
    const std::string adts = testutil::TempPath(".aac");
    ASSERT_TRUE(testutil::Ffmpeg("-i '" + avi + "' -vn -c:a copy -f adts '" + adts + "'"));
    const std::vector<psfix::Unit> frames = psfix::SplitAdts(testutil::ReadFile(adts));
    ASSERT_GT(frames.size(), 50u);
    CAVIFile file;
    readerfix::Collector cb;
    IFileManipPtr f = readerfix::OpenRead(avi);
    ASSERT_EQ(file.ParseFile(f, &cb), 0);
    const std::vector<readerfix::Entry> audio = cb.Of(QN_FRAME_TYPE_AUDIO), video = cb.Of(QN_FRAME_TYPE_VIDEO);
    ASSERT_EQ(audio.size(), frames.size());
    for (size_t i = 0; i < audio.size(); ++i) {
        ASSERT_EQ(int(audio[i].frame.streamLen), static_cast<int>(frames[i].data.size())) << i;
        EXPECT_EQ(ReadBack(file, audio[i]), frames[i].data) << "audio " << i;
    }
    // The base read walks the same index: its AAC frames are rebuilt the same way.
    {
        CAVIFile walked;
        readerfix::Collector cb2;
        IFileManipPtr f2 = readerfix::OpenRead(avi);
        ASSERT_EQ(walked.BaseParseFile(f2, &cb2, true), 0);
        size_t k = 0;
        int64_t offset = 0;
        FrameInfo frame;
        while (walked.ReadOneFrame(&offset, &frame, nullptr) == 0) {
            if (frame.frameType != QN_FRAME_TYPE_AUDIO) continue;
            ASSERT_LT(k, frames.size());
            EXPECT_EQ(Bytes(frame.streamPointer, frame.streamPointer + frame.streamLen), frames[k].data) << k;
            ++k;
        }
        EXPECT_EQ(k, frames.size());
    }
    // Video frames come back as indexed: the bytes at their stream position.
    std::vector<testutil::ProbePacket> probed;
    for (const testutil::ProbePacket& p : testutil::ProbePackets(avi)) {
        if (p.codecType == "video") probed.push_back(p);
    }
    ASSERT_EQ(video.size(), probed.size());
    for (size_t i = 0; i < video.size(); ++i) {
        EXPECT_EQ(ReadBack(file, video[i]).size(), static_cast<size_t>(probed[i].size)) << "video " << i;
    }
}

}  // namespace
