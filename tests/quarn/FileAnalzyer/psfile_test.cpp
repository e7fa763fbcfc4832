// The program-stream file reader on files made at test time: by make_ps.py (stream map,
// the maker's and HIK's descriptors, frames split over PES packets), by ffmpeg's PS
// muxers (no map, access units running over 2048-byte packs, B-frames) and by GStreamer.
// Frames against ffprobe, payloads read by index against the elementary streams, a slice
// far into a sparse file, damage, reads during the pass, and the base read with its seeks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FileAnalzyer/PS/PSFile.h"
#include "Ostel/KvesDescriptor.h"
#include "PsFixtures.h"
#include "FileReaderFixtures.h"
#include "TestUtil.h"
#include "Tools/FileFactory.h"

using namespace Kavro::Quarn;

namespace {

typedef std::vector<uint8_t> Bytes;

IFileManipPtr Open(const std::string& path)
{
    return CFileFactory::createFileManipObj(path.c_str(), IFileManipulate::READ_ONLY);
}

using Collect = readerfix::Collector;

// Keeps ffprobe's packet order, because the tests compare packet i with the reader's frame i.
std::vector<testutil::ProbePacket> Probed(const std::string& path, const std::string& type)
{
    std::vector<testutil::ProbePacket> v;
    for (const testutil::ProbePacket& p : testutil::ProbePackets(path)) {
        if (p.codecType == type) v.push_back(p);
    }
    return v;
}

// The frames' payloads read back by index, one after the other.
Bytes ReadBack(CPSFile& file, const std::vector<readerfix::Entry>& frames, std::vector<int64_t>* sizes = nullptr)
{
    Bytes all;
    for (const readerfix::Entry& e : frames) {
        // GetFrameByIndex takes a non-const pointer, so it gets a copy and the collected entry
        // stays as the pass reported it.
        QN_INDEX_INFO index = e.index;
        FrameInfo frame;
        EXPECT_EQ(file.GetFrameByIndex(&index, &frame, nullptr), 0);
        // The unary plus hands the macro a promoted copy instead of a reference to the field; the
        // same is done throughout these tests. EXPECT is used here because ASSERT macros return
        // without a value, which a function returning Bytes can't do.
        EXPECT_EQ(+frame.streamLen, +e.frame.streamLen);
        // The payload is copied out before the next read, so nothing here depends on how long
        // streamPointer stays valid.
        if (frame.streamLen > 0) all.insert(all.end(), frame.streamPointer, frame.streamPointer + frame.streamLen);
        if (sizes != nullptr) sizes->push_back(frame.streamLen);
        // The PS bytes start at the frame's first range: a pack header or a PES.
        EXPECT_GE(+frame.frameLen, 4);
        if (frame.frameLen >= 4) {
            // The OR is zero only when both bytes are zero; with the 1 after them they form the
            // start-code prefix 00 00 01.
            EXPECT_EQ(+frame.framePointer[0] | +frame.framePointer[1], 0);
            EXPECT_EQ(+frame.framePointer[2], 1);
        }
    }
    return all;
}

// Returns the path of the new file, or an empty string if the script fails; callers assert that it
// isn't empty before they open it.
std::string MakePs(const std::string& args)
{
    const std::string out = testutil::TempPath(".mpg");
    const std::string cmd = "python3 " + std::string(KAVRO_SOURCE_DIR) + "/tests/quarn/PS/make_ps.py " + out + " " + args;
    return testutil::Run(cmd) == 0 ? out : "";
}

// Copies one stream out of the container without encoding it again, so its bytes can be compared
// with the payloads the reader gives. If ffmpeg fails the result is empty, and the comparison with
// a non-empty read fails.
Bytes Elementary(const std::string& in, const char* map, const char* fmt)
{
    const std::string out = testutil::TempPath(".es");
    if (!testutil::Ffmpeg("-i '" + in + "' -map " + map + " -c copy -f " + fmt + " '" + out + "'")) return {};
    return testutil::ReadFile(out);
}

// Packs a date into 32 bits, from the lowest: 6 bits of seconds, 6 of minutes, 5 of hours, 5 of
// day, 4 of month and 6 of years since 2000, so years run from 2000 to 2063. 2025-06-07 08:09:10
// gives 0x658E824A.
uint32_t PackedDate(int y, int mo, int d, int h, int mi, int s)
{
    return uint32_t(s) | (uint32_t(mi) << 6) | (uint32_t(h) << 12) | (uint32_t(d) << 17) | (uint32_t(mo) << 22) |
           (uint32_t(y - 2000) << 26);
}

// One file to be packed by make_ps.py and what the reader must report for it. video and audio name
// the elementary streams to make and are also passed on as the script's codec arguments; extra
// holds its further options.
struct MapCase {
    const char* name;
    const char* video;
    const char* audio;
    const char* extra;
    int videoCodec;
    int audioCodec;
    int streamType;
};

// The rows vary one thing at a time: frames whole or split over PES packets, then other codecs,
// then a descriptor. The expected stream type stays 7 until a row adds --kves or --hik.
const MapCase kMapCases[] = {
    {"h264_aac_one_pes", "h264", "aac", "--split 0", 4, 26, 7},
    {"h264_aac_split", "h264", "aac", "--split 700", 4, 26, 7},
    {"h265_aac_split", "h265", "aac", "--split 700", 12, 26, 7},
    {"mpeg2_mp2_split", "mpeg2", "mp2", "--split 700", 9, 31, 7},
    {"h264_aac_kves", "h264", "aac", "--split 700 --kves KVES", 4, 26, 31},
    {"h264_aac_hik", "h264", "aac", "--split 700 --hik", 4, 26, 145},
};

}  // namespace

// Streams packed with a stream map: counts, kinds, codecs, stream types, times, dates and
// sizes as written, and the payloads read by index give the packed streams back whole.
TEST(PSFile, MappedStreamsReadBackAsWritten)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    SKIP_WITHOUT("python3");
    const uint32_t date = PackedDate(2025, 6, 7, 8, 9, 10);
    for (const MapCase& c : kMapCases) {
        SCOPED_TRACE(c.name);
        const std::string v = psfix::MakeEs(c.video), a = psfix::MakeEs(c.audio);
        ASSERT_FALSE(v.empty());
        ASSERT_FALSE(a.empty());
        std::string extra = c.extra;
        // The search is case-sensitive, so it passes over the lower-case option --kves and finds
        // only the placeholder after it. That word becomes two arguments, the bias and the packed
        // date; rows without it keep their options unchanged.
        const size_t kv = extra.find("KVES");
        if (kv != std::string::npos)
            extra.replace(kv, 4, std::to_string(Kavro::kKvesBias) + " " + std::to_string(date));
        const std::string path = MakePs(std::string("--video ") + c.video + " " + v + " --audio " + c.audio + " " + a +
                                        " " + extra);
        ASSERT_FALSE(path.empty());
        const auto pv = Probed(path, "video"), pa = Probed(path, "audio");
        const Bytes bytes = testutil::ReadFile(path);
        CPSFile file;
        Collect cb;
        IFileManipPtr f = Open(path);
        ASSERT_EQ(file.ParseFile(f, &cb), 0);
        const auto video = cb.Of(QN_FRAME_TYPE_VIDEO), audio = cb.Of(QN_FRAME_TYPE_AUDIO);
        // The counts are asserted before the loops, since pv[i] and pa[i] are read with the
        // reader's frame numbers.
        ASSERT_EQ(video.size(), pv.size());
        ASSERT_EQ(audio.size(), pa.size());
        for (size_t i = 0; i < video.size(); ++i) {
            const FrameInfo& fr = video[i].frame;
            EXPECT_EQ(+fr.frameEncodeType, c.videoCodec) << i;
            EXPECT_EQ(+fr.streamType, c.streamType) << i;
            // ffprobe's pts counts 90 kHz ticks and timeStamp counts milliseconds: one frame at 25
            // fps is 3600 ticks, or 40 ms. The integer division drops any fraction.
            EXPECT_EQ(+fr.timeStamp, pv[i].pts / 90) << i;
            EXPECT_EQ(+fr.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, pv[i].key) << i;
            // Only the H.265 row may differ from ffprobe by one byte in a frame. The payloads
            // joined together are compared exactly further down, so such a byte may count to a
            // neighbouring frame but may not be lost.
            EXPECT_LE(std::llabs(+fr.streamLen - pv[i].size), c.videoCodec == 12 ? 1 : 0) << i;
            EXPECT_EQ(+fr.incompleteFrameFlag, 0) << i;
            // The date here is the one packed above and passed to the script. The --hik row passes
            // no date, so its branch expects a fixed one instead.
            if (c.streamType == 31) {
                EXPECT_EQ(+fr.frameTime.nYear, 2025);
                EXPECT_EQ(+fr.frameTime.nMonth, 6);
                EXPECT_EQ(+fr.frameTime.nDay, 7);
                EXPECT_EQ(+fr.frameTime.nHour, 8);
            } else if (c.streamType == 145) {
                EXPECT_EQ(+fr.frameTime.nYear, 2024);
                EXPECT_EQ(+fr.frameTime.nMonth, 3);
                EXPECT_EQ(+fr.frameTime.nDay, 5);
                EXPECT_EQ(+fr.frameRate, 25);
                EXPECT_LT(+fr.frameTime.nMilliSecond, 1000);
            }
            // The first range starts at a pack header or at the PES itself.
            const int64_t at = video[i].index.frameOffset, pes = video[i].index.streamOffset;
            ASSERT_GE(pes, at);
            // Keeps the four-byte compare below inside the file's bytes. The compare is given a
            // length because the start codes begin with zero bytes, where a string compare would
            // stop.
            ASSERT_LT(pes + 4, static_cast<int64_t>(bytes.size()));
            EXPECT_EQ(0, std::memcmp(bytes.data() + pes, "\x00\x00\x01\xE0", 4)) << i;
            // When the frame's first range begins before its PES, that range has to open with a
            // pack header, 00 00 01 BA.
            EXPECT_TRUE(pes == at || std::memcmp(bytes.data() + at, "\x00\x00\x01\xBA", 4) == 0) << i;
            if (i > 0) EXPECT_GT(video[i].index.frameOffset, video[i - 1].index.frameOffset) << i;
        }
        for (size_t i = 0; i < audio.size(); ++i) {
            EXPECT_EQ(+audio[i].frame.frameEncodeType, c.audioCodec) << i;
            EXPECT_EQ(+audio[i].frame.timeStamp, pa[i].pts / 90) << i;
            EXPECT_EQ(+audio[i].frame.streamLen, pa[i].size) << i;
            EXPECT_EQ(+audio[i].frame.streamType, c.streamType);
            const int64_t pes = audio[i].index.streamOffset;
            ASSERT_LT(pes + 4, static_cast<int64_t>(bytes.size()));
            EXPECT_EQ(0, std::memcmp(bytes.data() + pes, "\x00\x00\x01\xC0", 4)) << i;
        }
        // Comparing inside EXPECT_TRUE yields one short message on failure, where EXPECT_EQ would
        // print the contents of both vectors. Equality with the packed stream shows that no PES
        // header bytes got into a payload and that no split piece was dropped or repeated.
        EXPECT_TRUE(ReadBack(file, video) == testutil::ReadFile(v)) << "video bytes differ";
        EXPECT_TRUE(ReadBack(file, audio) == testutil::ReadFile(a)) << "audio bytes differ";
        ASSERT_EQ(cb.fileInfos, 1);
        EXPECT_EQ(cb.fileInfo.videonum, video.size());
        EXPECT_EQ(cb.fileInfo.audionum, audio.size());
        EXPECT_NEAR(static_cast<double>(cb.fileInfo.duration), 2.0, 1.0);
        int keys = 0;
        for (const auto& p : pv) keys += p.key ? 1 : 0;
        EXPECT_EQ(cb.fileInfo.keyframenum, static_cast<uint32_t>(keys));
    }
}

namespace {

// A file to be written by an outside muxer. vfmt is the ffmpeg format name used to pull the video
// out again for comparison.
struct MuxCase {
    const char* name;
    const char* make;  // a shell command writing OUT
    const char* vfmt;
    int videoCodec;
};

// OUT, SRC and VXCONVERT are upper-case placeholders that Make fills in; the rest of each command
// must not contain these words in upper case, or they would be replaced too.
const MuxCase kMuxCases[] = {
    {"ffmpeg_vob_h264_bframes_mp2",
     "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 -t 4 "
     "-pix_fmt yuv420p -c:v libx264 -g 50 -c:a mp2 -f vob OUT",
     "h264", 4},
    {"ffmpeg_dvd_mpeg2_mp2",
     "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440:sample_rate=44100 -t 4 "
     "-c:v mpeg2video -bf 2 -g 25 -b:v 1M -c:a mp2 -f dvd OUT",
     "mpeg2video", 9},
    {"gst_mpegpsmux_h264",
     "gst-launch-1.0 -q videotestsrc num-buffers=100 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
     "x264enc key-int-max=25 bframes=2 ! h264parse ! mpegpsmux ! filesink location=OUT",
     "h264", 4},
    // Our own PS target, fed an ffmpeg TS.
    {"vxconvert_ps_from_ts",
     "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 -t 4 "
     "-pix_fmt yuv420p -c:v libx264 -g 50 -c:a mp2 -f mpegts SRC && VXCONVERT --to ps SRC OUT",
     "h264", 4},
};

// The converter built beside the tests.
std::string Vxconvert()
{
    // readlink adds no terminating zero, so the string is built from the returned length. The
    // converter is looked for in ../tools relative to the test program's own directory, not the
    // working directory; an empty result means it can't be run.
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return "";
    std::string dir(self, static_cast<size_t>(n));
    dir = dir.substr(0, dir.rfind('/'));
    const std::string path = dir + "/../tools/vxconvert";
    return ::access(path.c_str(), X_OK) == 0 ? path : "";
}

void ReplaceAll(std::string& s, const std::string& what, const std::string& with)
{
    // The search goes on after the inserted text, so a replacement that contains the searched word
    // is not expanded again and the loop ends.
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size())) s.replace(at, what.size(), with);
}

std::string Make(const MuxCase& c)
{
    const std::string out = testutil::TempPath(".mpg");
    std::string cmd = c.make;
    ReplaceAll(cmd, "OUT", "'" + out + "'");
    ReplaceAll(cmd, "SRC", "'" + testutil::TempPath(".ts") + "'");
    ReplaceAll(cmd, "VXCONVERT", Vxconvert());
    // The parentheses make the redirection cover the whole command, including both sides of the &&
    // in the row that runs two programs. A failure gives an empty path.
    return testutil::Run("(" + cmd + ") >/dev/null 2>&1") == 0 ? out : "";
}

}  // namespace

// Files of ffmpeg's and GStreamer's PS muxers, with no stream map: the video frames and key
// flags are ffprobe's, and the payloads read by index are ffmpeg's elementary stream cut at
// ffprobe's sizes.
TEST(PSFile, MuxerFilesMatchFfprobe)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    for (const MuxCase& c : kMuxCases) {
        SCOPED_TRACE(c.name);
        // A missing gst-launch-1.0 or converter leaves out just its own row, while missing ffmpeg
        // or ffprobe skips the whole test above.
        if (std::string(c.make).rfind("gst", 0) == 0 && !testutil::HaveTool("gst-launch-1.0")) continue;
        if (std::string(c.make).find("VXCONVERT") != std::string::npos && Vxconvert().empty()) {
            std::printf("no vxconvert beside the tests: %s left out\n", c.name);
            continue;
        }
        const std::string path = Make(c);
        ASSERT_FALSE(path.empty());
        const auto pv = Probed(path, "video");
        // The ffmpeg rows make 4 s at 25 fps and the GStreamer row 100 buffers, so about 100
        // frames are expected; the floor keeps a nearly empty file from passing by agreement
        // alone.
        ASSERT_GT(pv.size(), 50u);
        CPSFile file;
        Collect cb;
        IFileManipPtr f = Open(path);
        ASSERT_EQ(file.ParseFile(f, &cb), 0);
        const auto video = cb.Of(QN_FRAME_TYPE_VIDEO);
        ASSERT_EQ(video.size(), pv.size());
        for (size_t i = 0; i < video.size(); ++i) {
            EXPECT_EQ(+video[i].frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME, pv[i].key) << i;
            EXPECT_EQ(+video[i].frame.frameEncodeType, c.videoCodec) << i;
            EXPECT_EQ(+video[i].frame.streamType, 7);
        }
        std::vector<int64_t> sizes;
        const Bytes got = ReadBack(file, video, &sizes);
        EXPECT_TRUE(got == Elementary(path, "0:v", c.vfmt)) << "video bytes differ";
        // The joined bytes alone would also match if frames were cut in the wrong places, so each
        // length is held against ffprobe's packet size as well.
        for (size_t i = 0; i < sizes.size(); ++i) EXPECT_EQ(sizes[i], pv[i].size) << i;
        EXPECT_NEAR(static_cast<double>(cb.fileInfo.duration), 4.0, 1.0);
    }
}

// A slice over PS data behind a sparse gap of 2.1 GiB: positions past 2 GiB are kept whole
// and frames read back from there.
TEST(PSFile, SliceBeyondTwoGiB)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ps = Make(kMuxCases[0]);
    ASSERT_FALSE(ps.empty());
    const Bytes bytes = testutil::ReadFile(ps);
    // 2.1 GiB in bytes, above the 2147483647 that a signed 32-bit offset can hold. Writing at this
    // offset leaves a hole before the data, which takes up hardly any disk space where the file
    // system supports sparse files.
    const int64_t gap = 2254857830LL;
    const std::string far = testutil::TempPath(".mpg");
    const int fd = ::open(far.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), gap), static_cast<ssize_t>(bytes.size()));
    ::close(fd);

    CPSFile near, farFile;
    Collect a, b;
    IFileManipPtr f = Open(ps), g = Open(far);
    ASSERT_EQ(near.ParseFile(f, &a), 0);
    // The last two arguments are the start and the length of the slice, not its start and end.
    ASSERT_EQ(farFile.ParseSlice(g, &b, gap, static_cast<int64_t>(bytes.size())), 0);
    ASSERT_EQ(a.entries.size(), b.entries.size());
    for (size_t k = 0; k < a.entries.size(); ++k) {
        // Offsets are counted from the start of the file, not of the slice, so each differs from
        // the plain file's by exactly the gap.
        EXPECT_EQ(b.entries[k].index.frameOffset, a.entries[k].index.frameOffset + gap);
        QN_INDEX_INFO i1 = a.entries[k].index, i2 = b.entries[k].index;
        FrameInfo f1, f2;
        ASSERT_EQ(near.GetFrameByIndex(&i1, &f1, nullptr), 0);
        const Bytes one(f1.streamPointer, f1.streamPointer + f1.streamLen);
        ASSERT_EQ(farFile.GetFrameByIndex(&i2, &f2, nullptr), 0);
        ASSERT_EQ(+f2.streamLen, +f1.streamLen);
        EXPECT_EQ(0, std::memcmp(one.data(), +f2.streamPointer, one.size()));
    }
    ::unlink(far.c_str());
}

// A slice that ends inside a pack stops before that pack.
TEST(PSFile, SliceEndsBeforeACutPack)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ps = Make(kMuxCases[0]);
    ASSERT_FALSE(ps.empty());
    CPSFile whole, part;
    Collect a, b;
    IFileManipPtr f = Open(ps), g = Open(ps);
    ASSERT_EQ(whole.ParseFile(f, &a), 0);
    // Half the size plus 100 is meant to miss a pack boundary: in a file of whole 2048-byte packs,
    // half is a multiple of 1024, so the cut falls 100 or 1124 bytes into a pack.
    const int64_t size = static_cast<int64_t>(testutil::ReadFile(ps).size()) / 2 + 100;
    ASSERT_EQ(part.ParseSlice(g, &b, 0, size), 0);
    ASSERT_GT(b.entries.size(), 0u);
    ASSERT_LT(b.entries.size(), a.entries.size());
    for (const readerfix::Entry& e : b.entries) EXPECT_LT(e.index.frameOffset, size);
    // Here the slice has to finish without the file-info callback that a full ParseFile makes
    // once.
    EXPECT_EQ(b.fileInfos, 0);
}

// Reads by index from another thread while the pass runs.
TEST(PSFile, ReadsByIndexDuringThePass)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ps = Make(kMuxCases[0]);
    ASSERT_FALSE(ps.empty());
    CPSFile file;
    Collect cb;
    std::atomic<bool> done{false};
    // The reader starts before ParseFile, so it may ask for the count before there is a frame;
    // count begins at 0 for that case. Its results go unchecked, as the test is about both threads
    // getting through. Nothing between here and the join may return early, since destroying a
    // thread that is still joinable ends the program.
    std::thread reader([&] {
        while (!done.load()) {
            int count = 0;
            file.GetIndexCount(0, &count);
            for (int k = 0; k < count; k += 7) {
                // Only the frame number is set, the other fields stay zero, so the reader has to
                // find the positions from its own index.
                QN_INDEX_INFO index{};
                index.index = k;
                FrameInfo frame;
                file.GetFrameByIndex(&index, &frame, nullptr);
            }
        }
    });
    IFileManipPtr f = Open(ps);
    const int rc = file.ParseFile(f, &cb);
    // Set whatever ParseFile returned, or the join below would wait forever; the result is checked
    // after the join.
    done.store(true);
    reader.join();
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(cb.entries.empty());
}

// The base read runs the PS stream reader: begin and end found, and a seek by time lands on
// a key frame that ffprobe lists.
TEST(PSFile, BaseReadAndSeeks)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ps = Make(kMuxCases[0]);
    ASSERT_FALSE(ps.empty());
    const auto video = Probed(ps, "video");
    ASSERT_FALSE(video.empty());
    CPSFile file;
    Collect cb;
    IFileManipPtr f = Open(ps);
    ASSERT_EQ(file.BaseParseFile(f, &cb, false), 0);
    EXPECT_NEAR(static_cast<double>(cb.fileInfo.duration), 4.0, 1.0);
    int64_t offset = -1;
    FrameInfo frame;
    ExtKVAVIFrameInfo ext;
    ASSERT_EQ(file.ReadOneFrame(&offset, &frame, &ext), 0);
    // The source has a key frame at least every 50 frames, which is 2 s at 25 fps, so the target
    // lies near one.
    ASSERT_EQ(file.SeekByTime(2000), 0);
    bool met = false;
    // Audio frames may come first after the seek and are passed over. Only the first video frame
    // is judged, and it must be an I-frame; the limit of 50 reads keeps the loop finite.
    for (int k = 0; k < 50 && !met; ++k) {
        ASSERT_EQ(file.ReadOneFrame(&offset, &frame, &ext), 0);
        if (frame.frameType != QN_FRAME_TYPE_VIDEO) continue;
        met = true;
        EXPECT_EQ(+frame.frameSubType, QN_FRAME_SUB_TYPE_VIDEO_I_FRAME);
    }
    EXPECT_TRUE(met);
    // Half the file size is not aligned to a frame or a pack on purpose: the next read must still
    // find a frame from there.
    ASSERT_EQ(file.SeekByFileOffset(testutil::ReadFile(ps).size() / 2, 0), 0);
    ASSERT_EQ(file.ReadOneFrame(&offset, &frame, &ext), 0);
}

// Truncated and mutated copies: no crash, no hang, every indexed frame reads back within
// the buffers.
TEST(PSFile, DamagedCopies)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string ps = Make(kMuxCases[0]);
    ASSERT_FALSE(ps.empty());
    const Bytes bytes = testutil::ReadFile(ps);
    // A fixed seed gives the same sequence of damage on each run, so a failing round can be
    // repeated on the same input file.
    std::mt19937 rng(36);
    for (int round = 0; round < 12; ++round) {
        Bytes copy = bytes;
        // Rounds 0, 3, 6 and 9 also cut the file, to anything from 0 bytes to one less than the
        // full size. An empty copy is possible, and the loop below checks for it because a
        // remainder by zero is undefined.
        if (round % 3 == 0) copy.resize(rng() % copy.size());
        const int flips = 1 + static_cast<int>(rng() % 400);
        for (int k = 0; k < flips && !copy.empty(); ++k) copy[rng() % copy.size()] = static_cast<uint8_t>(rng());
        const std::string path = testutil::TempPath(".mpg");
        ASSERT_TRUE(testutil::WriteFile(path, copy.data(), copy.size()));
        CPSFile file;
        Collect cb;
        IFileManipPtr f = Open(path);
        // Damage is not an error for the pass: it must return 0 even for an empty or cut file, and
        // simply index what it can.
        EXPECT_EQ(file.ParseFile(f, &cb), 0);
        for (const readerfix::Entry& e : cb.entries) {
            QN_INDEX_INFO index = e.index;
            FrameInfo frame;
            EXPECT_EQ(file.GetFrameByIndex(&index, &frame, nullptr), 0);
            // The braces make a temporary from the constant, so the macro's reference does not
            // bind to kBufferLen itself, which could require an out-of-class definition.
            EXPECT_LE(static_cast<int64_t>(+frame.streamLen), int64_t{CPSFile::kBufferLen});
        }
        ::unlink(path.c_str());
    }
}
