// The FLV file reader on files made by ffmpeg at test time: every frame's tag position,
// time and key flag against ffprobe; frames read by index against ffmpeg's own Annex-B
// H.264, ADTS AAC and G.711 output; damaged copies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FileAnalzyer/SimulateByStream/CFLVFile.h"
#include "FileReaderFixtures.h"
#include "TestUtil.h"
#include "Tools/FileFactory.h"

using namespace Kavro::Quarn;

namespace {

using readerfix::Packet;

// The kind is "video" or "audio". The result is compared position by position with the list that
// Collect fills for the same kind.
std::vector<Packet> Probe(const std::string& path, const std::string& kind)
{
    return readerfix::OfKind(readerfix::ProbeWithCrc(path), kind);
}

// Keeps copies of the records, since the reader passes pointers to them. Pointers inside FrameInfo
// are copied as pointers only, so the tests fetch payloads again through GetFrameByIndex. A frame
// that is not video lands in the audio list, where a stray kind shows up as a wrong count.
struct Collect : IIndexCallBack {
    int OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        (frame->frameType == QN_FRAME_TYPE_VIDEO ? video : audio).push_back(Entry{*index, *frame});
        return 0;
    }
    int OnFileInfo(QN_FILE_INFO* info) override
    {
        fileInfo = *info;
        return 0;
    }
    struct Entry {
        QN_INDEX_INFO index;
        FrameInfo frame;
    };
    std::vector<Entry> video, audio;
    QN_FILE_INFO fileInfo{};
};

// NAL units of Annex-B bytes, start codes of three or four bytes removed.
std::vector<std::string> Units(const uint8_t* d, size_t n)
{
    std::vector<std::string> units;
    std::vector<size_t> starts;
    // Writing the bound as i + 3 <= n avoids an unsigned underflow when n is below 3. After a
    // match, i += 2 and the loop's own step move past the whole start code. Bytes ahead of the
    // first start code belong to no unit.
    for (size_t i = 0; i + 3 <= n; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : n;
        // An H.264 NAL unit cannot end in a zero byte, so a zero before 00 00 01 belongs to a
        // four-byte code. For 00 00 00 01 67 AA 00 00 00 01 68 the starts are 4 and 10; the first
        // end is 7, then 6, which leaves 67 AA. The test against starts[k] keeps an empty unit
        // from getting a negative length.
        if (k + 1 < starts.size() && end > starts[k] && d[end - 1] == 0) --end;  // four-byte code
        units.emplace_back(reinterpret_cast<const char*>(d + starts[k]), end - starts[k]);
    }
    return units;
}

// The arguments stand between input and output, so ffmpeg takes them as output options. They must
// name the format with -f, because the suffix .es does not tell it. An empty result means failure,
// which the callers assert against.
std::vector<uint8_t> Output(const std::string& flv, const std::string& args)
{
    const std::string out = testutil::TempPath(".es");
    if (!testutil::Ffmpeg("-i '" + flv + "' " + args + " '" + out + "'")) return {};
    return testutil::ReadFile(out);
}

struct Case {
    const char* name;
    const char* args;
    const char* audioOut;  // ffmpeg options giving the audio as the reader hands it out
    bool h264;
};

// Five seconds at 25 pictures a second make 125 pictures, so even -g 50 gives key frames at 0, 50
// and 100 or more often. The flv1 row has no NAL units and stops after the audio comparison.
const Case kCases[] = {
    {"h264_aac", "-c:v libx264 -g 50 -c:a aac -ar 44100", "-map 0:a -c:a copy -f adts", true},
    {"h264_alaw", "-c:v libx264 -g 25 -c:a pcm_alaw -ar 8000 -ac 1", "-map 0:a -c:a copy -f alaw", true},
    {"flv1_mulaw", "-c:v flv1 -g 25 -c:a pcm_mulaw -ar 8000 -ac 1", "-map 0:a -c:a copy -f mulaw", false},
};

// Returns the path, or "" when ffmpeg fails. The row's arguments follow both inputs and so apply
// to the output; -ar there resamples the 48000 Hz tone.
std::string MakeFlv(const Case& c)
{
    const std::string out = testutil::TempPath(".flv");
    const std::string src = "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 -t 5 "
                            "-pix_fmt yuv420p ";
    return testutil::Ffmpeg(src + c.args + " -f flv '" + out + "'") ? out : "";
}

IFileManipPtr Open(const std::string& path)
{
    return CFileFactory::createFileManipObj(path.c_str(), IFileManipulate::READ_ONLY);
}

void ExpectLike(const std::vector<Collect::Entry>& got, const std::vector<Packet>& want, const std::string& what)
{
    // The loop indexes both lists by want.size(), so the sizes must agree first. A failed ASSERT
    // leaves this helper only; the calling test goes on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k) {
        EXPECT_EQ(got[k].index.frameOffset, want[k].pos) << what << " frame " << k;
        // FLV counts time in milliseconds, so the two values are compared without scaling.
        EXPECT_EQ(got[k].frame.timeStamp, want[k].pts) << what << " frame " << k;
        if (got[k].frame.frameType == QN_FRAME_TYPE_VIDEO) {
            EXPECT_EQ(got[k].frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, want[k].key) << what << " " << k;
        }
    }
}

}  // namespace

TEST(FLVFile, FramesAndPayloadsMatchFfmpeg)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string flv = MakeFlv(c);
        ASSERT_FALSE(flv.empty());
        CFLVFile file;
        Collect cb;
        IFileManipPtr f = Open(flv);
        ASSERT_EQ(file.ParseFile(f, &cb), 0);
        ExpectLike(cb.video, Probe(flv, "video"), std::string(c.name) + " video");
        ExpectLike(cb.audio, Probe(flv, "audio"), std::string(c.name) + " audio");
        EXPECT_EQ(cb.fileInfo.videonum, cb.video.size());

        // Audio: the frames read by index, one after the other, are ffmpeg's output.
        const std::vector<uint8_t> audio = Output(flv, c.audioOut);
        ASSERT_FALSE(audio.empty());
        // Running position in ffmpeg's audio. The bound is asserted before each memcmp so that the
        // comparison stays inside the buffer, and the equality after the loop catches audio
        // missing at the end.
        size_t at = 0;
        for (const Collect::Entry& e : cb.audio) {
            QN_INDEX_INFO index = e.index;
            FrameInfo frame;
            ASSERT_EQ(file.GetFrameByIndex(&index, &frame, nullptr), 0);
            ASSERT_LE(at + frame.streamLen, audio.size());
            ASSERT_EQ(0, std::memcmp(frame.streamPointer, audio.data() + at, frame.streamLen)) << "audio at " << at;
            at += frame.streamLen;
        }
        EXPECT_EQ(at, audio.size());

        if (!c.h264) continue;
        // Video: the NAL units read by index are those of ffmpeg's Annex-B output, with the
        // parameter sets in front of key frames.
        const std::vector<uint8_t> es = Output(flv, "-map 0:v -c:v copy -bsf:v h264_mp4toannexb -f h264");
        ASSERT_FALSE(es.empty());
        std::vector<std::string> ours;
        for (const Collect::Entry& e : cb.video) {
            // GetFrameByIndex takes a pointer it may write through, so it gets a copy of the const
            // entry.
            QN_INDEX_INFO index = e.index;
            FrameInfo frame;
            ASSERT_EQ(file.GetFrameByIndex(&index, &frame, nullptr), 0);
            ASSERT_GT(frame.streamLen, 4);
            EXPECT_EQ(0, std::memcmp(frame.streamPointer, "\0\0\0\1", 4));
            const std::vector<std::string> u = Units(frame.streamPointer, frame.streamLen);
            if (e.frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) {
                ASSERT_FALSE(u.empty());
                // The low five bits of the first byte are the NAL type: 0x67 & 0x1F = 7, a
                // sequence parameter set.
                EXPECT_EQ(u[0][0] & 0x1F, 7);
            }
            ours.insert(ours.end(), u.begin(), u.end());
        }
        // ffmpeg puts the parameter sets right before the slice, the reader before the whole
        // access unit: compare them apart from the other units.
        auto split = [](const std::vector<std::string>& all, std::vector<std::string>& sets) {
            std::vector<std::string> rest;
            for (const std::string& u : all) {
                const int type = u.empty() ? 0 : (u[0] & 0x1F);
                (type == 7 || type == 8 ? sets : rest).push_back(u);
            }
            return rest;
        };
        std::vector<std::string> ourSets, theirSets;
        const std::vector<std::string> ourRest = split(ours, ourSets);
        const std::vector<std::string> theirRest = split(Units(es.data(), es.size()), theirSets);
        // Repeats count too, so both sides must give the sets equally often and in the same order.
        EXPECT_EQ(ourSets, theirSets);
        ASSERT_EQ(ourRest.size(), theirRest.size());
        for (size_t k = 0; k < ourRest.size(); ++k) ASSERT_EQ(ourRest[k], theirRest[k]) << "unit " << k;
    }
}

// Base read and seek by offset go through the stream reader; the seek by time is refused.
TEST(FLVFile, BaseRead)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string flv = MakeFlv(kCases[0]);
    ASSERT_FALSE(flv.empty());
    CFLVFile file;
    Collect cb;
    IFileManipPtr f = Open(flv);
    ASSERT_EQ(file.BaseParseFile(f, &cb, false), 0);
    EXPECT_NEAR(static_cast<double>(cb.fileInfo.duration), 5.0, 1.0);
    int64_t offset = -1;
    FrameInfo frame;
    ExtKVAVIFrameInfo ext;
    ASSERT_EQ(file.ReadOneFrame(&offset, &frame, &ext), 0);
    EXPECT_EQ(file.SeekByTime(2000), -1);
}

// Truncated and mutated copies: no crash, every frame read by index stays in its bytes.
TEST(FLVFile, DamagedCopies)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string flv = MakeFlv(kCases[0]);
    ASSERT_FALSE(flv.empty());
    const std::vector<uint8_t> bytes = testutil::ReadFile(flv);
    // With a fixed seed mt19937 yields the same numbers on each run, so a failing round can be
    // repeated on the same input bytes.
    std::mt19937 rng(18);
    for (int round = 0; round < 12; ++round) {
        std::vector<uint8_t> copy = bytes;
        // Rounds 0, 3, 6 and 9 are cut as well as mutated. The remainder lies below the old size,
        // so at least one byte goes and the copy may become empty; the later checks for an empty
        // copy avoid a modulo by zero.
        if (round % 3 == 0) copy.resize(rng() % copy.size());
        const int flips = 1 + static_cast<int>(rng() % 300);
        for (int k = 0; k < flips && !copy.empty(); ++k) copy[rng() % copy.size()] = static_cast<uint8_t>(rng());
        const std::string path = testutil::TempPath(".flv");
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        if (!copy.empty()) std::fwrite(copy.data(), 1, copy.size(), out);
        std::fclose(out);
        CFLVFile file;
        Collect cb;
        IFileManipPtr f = Open(path);
        // The result is ignored because a damaged file may be refused or give fewer frames. Only
        // the entries reported are followed up.
        file.ParseFile(f, &cb);
        for (const auto* list : {&cb.video, &cb.audio}) {
            for (const Collect::Entry& e : *list) {
                QN_INDEX_INFO index = e.index;
                FrameInfo frame;
                if (file.GetFrameByIndex(&index, &frame, nullptr) == 0 && frame.streamLen > 0) {
                    // Reading the last byte is enough to notice a length that runs past the
                    // buffer, by a crash or under a sanitizer. Volatile keeps the compiler from
                    // dropping the read.
                    volatile uint8_t sink = frame.streamPointer[frame.streamLen - 1];
                    (void)sink;
                }
            }
        }
        ::unlink(path.c_str());
    }
}
