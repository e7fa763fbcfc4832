// The transport-stream file reader on files made by ffmpeg at test time: every frame's
// position, time and key flag against ffprobe, payloads read by index against ffmpeg's
// elementary output, the tables carried in front of frames, damage, a slice far into a
// sparse file, reads during the pass, and the base read with its seeks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileAnalzyer/TS/TSFile.h"
#include "FileReaderFixtures.h"
#include "TestUtil.h"
#include "Tools/FileFactory.h"

using namespace Kavro::Quarn;

namespace {

using readerfix::Packet;

std::vector<Packet> Probe(const std::string& path) { return readerfix::ProbeWithCrc(path); }

using readerfix::OfKind;

IFileManipPtr Open(const std::string& path)
{
    return CFileFactory::createFileManipObj(path.c_str(), IFileManipulate::READ_ONLY);
}

using Collect = readerfix::Collector;

// Times on the 33-bit clock may wrap; compare modulo its span in milliseconds.
bool SameMs(int64_t stamp, int64_t ms)
{
    const int64_t wrap = CFileParseBase::kClockWrapMs;
    const int64_t d = ((stamp - ms) % wrap + wrap) % wrap;
    return d <= 1 || d >= wrap - 1;
}

struct Case {
    const char* name;
    const char* args;  // ffmpeg output options, video and audio
    const char* vfmt;  // elementary muxers of the streams
    const char* afmt;
};

const Case kCases[] = {
    {"h264_bframes_aac", "-c:v libx264 -g 50 -c:a aac -pes_payload_size 0", "h264", "adts"},
    {"h264_nob_mp2", "-c:v libx264 -bf 0 -g 25 -c:a mp2 -pes_payload_size 0", "h264", "mp2"},
    {"hevc_aac", "-c:v libx265 -x265-params log-level=error:keyint=50 -c:a aac -pes_payload_size 0", "hevc", "adts"},
    {"mpeg2_mp2", "-c:v mpeg2video -bf 2 -g 25 -b:v 1M -c:a mp2 -pes_payload_size 0", "mpeg2video", "mp2"},
    {"h264_default_pes", "-c:v libx264 -c:a aac", "h264", nullptr},
};

std::string MakeTs(const Case& c, const std::string& extra = "")
{
    const std::string out = testutil::TempPath(".ts");
    const std::string src =
        "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 -t 6 -pix_fmt yuv420p ";
    return testutil::Ffmpeg(src + c.args + " " + extra + " -f mpegts '" + out + "'") ? out : "";
}

std::vector<uint8_t> Elementary(const std::string& ts, const char* map, const char* fmt)
{
    const std::string out = testutil::TempPath(".es");
    if (!testutil::Ffmpeg("-i '" + ts + "' -map " + map + " -c copy -f " + fmt + " '" + out + "'")) return {};
    return testutil::ReadFile(out);
}

// Checks one stream's frames against ffprobe and, read back by index, against the bytes
// of its elementary stream cut by ffprobe's sizes.
void CheckStream(CTSFile& file, const std::vector<readerfix::Entry>& got, const std::vector<Packet>& want,
                 const std::vector<uint8_t>& es, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    int64_t at = 0, wantAt = 0;
    for (size_t k = 0; k < want.size(); ++k) {
        const readerfix::Entry& e = got[k];
        EXPECT_EQ(e.index.frameOffset, want[k].pos) << what << " frame " << k;
        EXPECT_TRUE(SameMs(e.frame.timeStamp, want[k].pts / 90)) << what << " frame " << k << ": " << e.frame.timeStamp;
        if (e.frame.frameType == QN_FRAME_TYPE_VIDEO) {
            EXPECT_EQ(e.frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, want[k].key) << what << " frame " << k;
        }
        if (es.empty()) continue;
        QN_INDEX_INFO index = e.index;
        FrameInfo frame;
        ASSERT_EQ(file.GetFrameByIndex(&index, &frame, nullptr), 0) << what << " frame " << k;
        // ffmpeg's HEVC parser hands the first zero of a four-byte start code to the frame
        // before it; the frames here are the PES payloads, so the cuts may differ by that byte.
        ASSERT_LE(at + frame.streamLen, static_cast<int64_t>(es.size())) << what;
        EXPECT_EQ(0, std::memcmp(frame.streamPointer, es.data() + at, static_cast<size_t>(frame.streamLen)))
            << what << " frame " << k;
        at += frame.streamLen;
        wantAt += want[k].size;
        ASSERT_LE(std::llabs(at - wantAt), 1) << what << " frame " << k;
        // The TS bytes start at the frame's own first packet or at the tables before it.
        ASSERT_GE(frame.frameLen, 188) << what;
        EXPECT_EQ(frame.framePointer[0], 0x47) << what;
    }
    if (!es.empty()) EXPECT_EQ(at, static_cast<int64_t>(es.size())) << what;
}

}  // namespace

TEST(TSFile, FramesPayloadsAndSummaryMatchFfmpeg)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const std::string ts = MakeTs(c);
        ASSERT_FALSE(ts.empty());
        const std::vector<Packet> all = Probe(ts);
        CTSFile file;
        Collect cb;
        IFileManipPtr f = Open(ts);
        ASSERT_EQ(file.ParseFile(f, &cb), 0);
        const std::vector<Packet> video = OfKind(all, "video"), audio = OfKind(all, "audio");
        CheckStream(file, cb.Of(QN_FRAME_TYPE_VIDEO), video, Elementary(ts, "0:v", c.vfmt), std::string(c.name) + " video");
        if (c.afmt != nullptr) {
            CheckStream(file, cb.Of(QN_FRAME_TYPE_AUDIO), audio, Elementary(ts, "0:a", c.afmt),
                        std::string(c.name) + " audio");
        }
        ASSERT_EQ(cb.fileInfos, 1);
        EXPECT_EQ(cb.fileInfo.videonum, video.size());
        EXPECT_EQ(cb.fileInfo.framenum, cb.entries.size());
        EXPECT_NEAR(static_cast<double>(cb.fileInfo.duration), 6.0, 1.0);
        EXPECT_EQ(cb.fileInfo.filesize64, static_cast<int64_t>(testutil::ReadFile(ts).size()));
        int keys = 0;
        for (const Packet& p : video) keys += p.key ? 1 : 0;
        EXPECT_EQ(cb.fileInfo.keyframenum, static_cast<uint32_t>(keys));
    }
}

// ffmpeg writes the PAT and PMT in front of the first packet of a frame: that frame's TS
// bytes carry them, while its position stays that of its own first packet.
TEST(TSFile, FrameAfterTablesCarriesThem)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ts = MakeTs(kCases[0]);
    ASSERT_FALSE(ts.empty());
    const std::vector<uint8_t> bytes = testutil::ReadFile(ts);
    CTSFile file;
    Collect cb;
    IFileManipPtr f = Open(ts);
    ASSERT_EQ(file.ParseFile(f, &cb), 0);
    int carrying = 0;
    for (const readerfix::Entry& e : cb.entries) {
        QN_INDEX_INFO index = e.index;
        FrameInfo frame;
        ASSERT_EQ(file.GetFrameByIndex(&index, &frame, nullptr), 0);
        const uint8_t* p = frame.framePointer;
        if ((p[1] & 0x1F) != 0 || p[2] != 0) continue;
        ++carrying;
        // A PAT, then the PMT, then the frame's own packet found at its recorded position.
        ASSERT_GE(frame.frameLen, 3 * 188);
        const int pmtPid = ((p[188 + 1] & 0x1F) << 8) | p[188 + 2];
        EXPECT_EQ(pmtPid, 0x1000);
        ASSERT_LT(index.frameOffset + 188, static_cast<int64_t>(bytes.size()));
        EXPECT_EQ(0, std::memcmp(p + 2 * 188, bytes.data() + index.frameOffset, 188));
        EXPECT_NE(index.frameOffset, 0);
    }
    EXPECT_GT(carrying, 0);
    EXPECT_LT(carrying, static_cast<int>(cb.entries.size()));
}

// Packets broken in the middle of the file: the walk resyncs and only the frames that
// touch them are lost or changed; every other frame reads back as in the intact file.
TEST(TSFile, CorruptPacketsLoseOnlyTheirFrames)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ts = MakeTs(kCases[0]);
    ASSERT_FALSE(ts.empty());
    std::vector<uint8_t> bytes = testutil::ReadFile(ts);
    CTSFile good;
    Collect before;
    IFileManipPtr f = Open(ts);
    ASSERT_EQ(good.ParseFile(f, &before), 0);

    const int64_t at = (static_cast<int64_t>(bytes.size()) / 2 / 188) * 188;
    for (int k = 0; k < 3; ++k) bytes[at + k * 188] = 0x00;    // three sync bytes
    for (int k = 5; k < 60; ++k) bytes[at + 4 * 188 + k] = 0x47;  // a run of false sync bytes
    const std::string bad = testutil::TempPath(".ts");
    {
        FILE* out = std::fopen(bad.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    CTSFile damaged;
    Collect after;
    IFileManipPtr g = Open(bad);
    ASSERT_EQ(damaged.ParseFile(g, &after), 0);
    std::map<int64_t, const readerfix::Entry*> kept;
    for (const readerfix::Entry& e : after.entries) kept[e.index.frameOffset] = &e;
    int lost = 0;
    for (const readerfix::Entry& e : before.entries) {
        const bool near = e.index.frameOffset > at - 400 * 1024 && e.index.frameOffset < at + 400 * 1024;
        auto it = kept.find(e.index.frameOffset);
        if (it == kept.end()) {
            ++lost;
            EXPECT_TRUE(near) << "frame at " << e.index.frameOffset;
            continue;
        }
        if (near) continue;
        EXPECT_EQ(it->second->frame.streamLen, e.frame.streamLen) << "frame at " << e.index.frameOffset;
        EXPECT_EQ(it->second->frame.timeStamp, e.frame.timeStamp);
    }
    EXPECT_LE(lost, 4);
    EXPECT_GE(after.entries.size() + 4, before.entries.size());
}

// A PMT patched to carry the maker's date descriptor, with its CRC made again, dates
// every frame that follows.
TEST(TSFile, DatedPmtDatesFrames)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ts = MakeTs(kCases[1]);
    ASSERT_FALSE(ts.empty());
    std::vector<uint8_t> bytes = testutil::ReadFile(ts);
    auto crc32 = [](const uint8_t* d, size_t n) {
        uint32_t crc = 0xFFFFFFFF;
        for (size_t i = 0; i < n; ++i) {
            crc ^= static_cast<uint32_t>(d[i]) << 24;
            for (int b = 0; b < 8; ++b) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
        }
        return crc;
    };
    int patched = 0;
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
        uint8_t* p = &bytes[at];
        if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != 0x1000 || (p[1] & 0x40) == 0) continue;
        uint8_t* s = p + 5 + p[4];  // section after the pointer field
        if (s[0] != 0x02) continue;
        const int length = ((s[1] & 0x0F) << 8) | s[2];
        const int info = ((s[10] & 0x0F) << 8) | s[11];
        ASSERT_EQ(info, 0);
        // Insert the 8-byte descriptor before the stream loop.
        std::vector<uint8_t> sec(s, s + 3 + length);
        const uint8_t date[8] = {0xFF, 6, 18, 5, 20, 13, 30, 0};
        sec.insert(sec.begin() + 12, date, date + 8);
        const int newLength = length + 8;
        sec[1] = static_cast<uint8_t>((sec[1] & 0xF0) | (newLength >> 8));
        sec[2] = static_cast<uint8_t>(newLength & 0xFF);
        sec[10] = static_cast<uint8_t>(sec[10] & 0xF0);
        sec[11] = 8;
        const uint32_t crc = crc32(sec.data(), sec.size() - 4);
        for (int k = 0; k < 4; ++k) sec[sec.size() - 4 + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
        ASSERT_LE(static_cast<size_t>(s - p) + sec.size(), 188u);
        std::memcpy(s, sec.data(), sec.size());
        ++patched;
    }
    ASSERT_GT(patched, 0);
    const std::string dated = testutil::TempPath(".ts");
    FILE* out = std::fopen(dated.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    EXPECT_EQ(testutil::Run("ffmpeg -v error -xerror -i '" + dated + "' -f null - 2>/dev/null"), 0);

    CTSFile file;
    Collect cb;
    IFileManipPtr f = Open(dated);
    ASSERT_EQ(file.ParseFile(f, &cb), 0);
    ASSERT_FALSE(cb.entries.empty());
    for (const readerfix::Entry& e : cb.entries) {
        const QN_TIME& t = e.frame.frameTime;
        EXPECT_EQ(t.nYear, 2018);
        EXPECT_EQ(t.nMonth, 5);
        EXPECT_EQ(t.nDay, 20);
        EXPECT_EQ(t.nHour, 13);
        EXPECT_EQ(t.nMinute, 30);
    }
}

// A slice over TS data behind a sparse gap of 2.1 GiB: positions past 2 GiB are kept
// whole and frames read back from there.
TEST(TSFile, SliceBeyondTwoGiB)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ts = MakeTs(kCases[0]);
    ASSERT_FALSE(ts.empty());
    const std::vector<uint8_t> bytes = testutil::ReadFile(ts);
    const int64_t gap = 2254857830LL;  // 2.1 GiB
    const std::string far = testutil::TempPath(".ts");
    const int fd = ::open(far.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), gap), static_cast<ssize_t>(bytes.size()));
    ::close(fd);

    CTSFile near, farFile;
    Collect a, b;
    IFileManipPtr f = Open(ts), g = Open(far);
    ASSERT_EQ(near.ParseFile(f, &a), 0);
    ASSERT_EQ(farFile.ParseSlice(g, &b, gap, static_cast<int64_t>(bytes.size())), 0);
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t k = 0; k < a.entries.size(); ++k) {
        EXPECT_EQ(b.entries[k].index.frameOffset, a.entries[k].index.frameOffset + gap);
        QN_INDEX_INFO i1 = a.entries[k].index, i2 = b.entries[k].index;
        FrameInfo f1, f2;
        ASSERT_EQ(near.GetFrameByIndex(&i1, &f1, nullptr), 0);
        const std::vector<uint8_t> one(f1.streamPointer, f1.streamPointer + f1.streamLen);
        ASSERT_EQ(farFile.GetFrameByIndex(&i2, &f2, nullptr), 0);
        ASSERT_EQ(f2.streamLen, f1.streamLen);
        EXPECT_EQ(0, std::memcmp(one.data(), f2.streamPointer, one.size()));
    }
    ::unlink(far.c_str());
}

// A slice that ends inside a packet stops before it.
TEST(TSFile, SliceEndsBeforeACutPacket)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ts = MakeTs(kCases[1]);
    ASSERT_FALSE(ts.empty());
    CTSFile whole, part;
    Collect a, b;
    IFileManipPtr f = Open(ts), g = Open(ts);
    ASSERT_EQ(whole.ParseFile(f, &a), 0);
    const int64_t size = static_cast<int64_t>(testutil::ReadFile(ts).size()) / 2 + 100;
    ASSERT_EQ(part.ParseSlice(g, &b, 0, size), 0);
    ASSERT_GT(b.entries.size(), 0u);
    ASSERT_LT(b.entries.size(), a.entries.size());
    // The frames of the slice are those of the whole file that lie in it (the last ones
    // come out when the slice ends, so their order may differ).
    std::map<int64_t, int32_t> listed;
    for (const readerfix::Entry& e : a.entries) listed[e.index.frameOffset] = e.frame.timeStamp;
    for (const readerfix::Entry& e : b.entries) {
        EXPECT_LT(e.index.frameOffset, size);
        auto it = listed.find(e.index.frameOffset);
        ASSERT_NE(it, listed.end()) << e.index.frameOffset;
        EXPECT_EQ(it->second, e.frame.timeStamp);
    }
    EXPECT_EQ(b.fileInfos, 0);
}

// Reads by index from another thread while the pass runs.
TEST(TSFile, ReadsByIndexDuringThePass)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ts = MakeTs(kCases[0]);
    ASSERT_FALSE(ts.empty());
    CTSFile file;
    Collect cb;
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::thread reader([&] {
        while (!done.load()) {
            int count = 0;
            file.GetIndexCount(0, &count);
            for (int k = 0; k < count; k += 7) {
                QN_INDEX_INFO index{};
                FrameInfo frame;
                if (file.GetOneIndex(k, &index, &frame, nullptr) == 0 && frame.streamLen > 0) ++reads;
            }
        }
    });
    IFileManipPtr f = Open(ts);
    const int rc = file.ParseFile(f, &cb);
    done.store(true);
    reader.join();
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(cb.entries.empty());
}

// The base read runs the TS stream reader: begin and end found, and a seek by time lands
// on a key frame that ffprobe lists; also across the 33-bit clock wrap.
TEST(TSFile, BaseReadAndSeeks)
{
    SKIP_WITHOUT("ffmpeg");
    for (const char* extra : {"", "-output_ts_offset 95438"}) {
        SCOPED_TRACE(extra);
        const std::string ts = MakeTs(kCases[0], extra);
        ASSERT_FALSE(ts.empty());
        std::vector<Packet> video = OfKind(Probe(ts), "video");
        ASSERT_FALSE(video.empty());
        CTSFile file;
        Collect cb;
        IFileManipPtr f = Open(ts);
        ASSERT_EQ(file.BaseParseFile(f, &cb, false), 0);
        EXPECT_NEAR(static_cast<double>(cb.fileInfo.duration), 6.0, 1.0);
        int64_t offset = -1;
        FrameInfo frame;
        ExtKVAVIFrameInfo ext;
        ASSERT_EQ(file.ReadOneFrame(&offset, &frame, &ext), 0);
        ASSERT_EQ(file.SeekByTime(4000), 0);
        bool met = false;
        for (int k = 0; k < 50 && !met; ++k) {
            ASSERT_EQ(file.ReadOneFrame(&offset, &frame, &ext), 0);
            if (frame.frameType != QN_FRAME_TYPE_VIDEO) continue;
            met = true;
            EXPECT_EQ(frame.frameSubType, QN_FRAME_SUB_TYPE_VIDEO_I_FRAME);
            bool listed = false;
            for (const Packet& p : video) listed = listed || (p.key && SameMs(frame.timeStamp, p.pts / 90));
            EXPECT_TRUE(listed) << frame.timeStamp;
        }
        EXPECT_TRUE(met);
        ASSERT_EQ(file.SeekByFileOffset(video[video.size() / 2].pos, 0), 0);
        ASSERT_EQ(file.ReadOneFrame(&offset, &frame, &ext), 0);
    }
}

// Truncated and mutated copies: no crash, no hang, every indexed frame reads back.
TEST(TSFile, DamagedCopies)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ts = MakeTs(kCases[0]);
    ASSERT_FALSE(ts.empty());
    const std::vector<uint8_t> bytes = testutil::ReadFile(ts);
    std::mt19937 rng(36);
    for (int round = 0; round < 12; ++round) {
        std::vector<uint8_t> copy = bytes;
        if (round % 3 == 0) copy.resize(rng() % copy.size());
        const int flips = 1 + static_cast<int>(rng() % 400);
        for (int k = 0; k < flips && !copy.empty(); ++k) copy[rng() % copy.size()] = static_cast<uint8_t>(rng());
        const std::string path = testutil::TempPath(".ts");
        FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        if (!copy.empty()) std::fwrite(copy.data(), 1, copy.size(), out);
        std::fclose(out);
        CTSFile file;
        Collect cb;
        IFileManipPtr f = Open(path);
        EXPECT_EQ(file.ParseFile(f, &cb), 0);
        for (const readerfix::Entry& e : cb.entries) {
            QN_INDEX_INFO index = e.index;
            FrameInfo frame;
            EXPECT_EQ(file.GetFrameByIndex(&index, &frame, nullptr), 0);
            EXPECT_LE(static_cast<int64_t>(frame.streamLen), int64_t{CTSFile::kBufferLen});
        }
        ::unlink(path.c_str());
    }
}
