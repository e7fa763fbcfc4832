// The file-analysis base over the TS and raw H.264 stream readers, on files made by
// ffmpeg at test time and checked against ffprobe: full and slice passes, the base read
// with its begin and end scans, frame reads and both seeks, clock wraps, concurrent
// queries and damaged input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "FileAnalzyer/SimulateByStream/FileParseBase.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "TestUtil.h"
#include "Tools/FileFactory.h"
#include "Tools/QNFile.h"

using namespace Kavro::Quarn;

namespace {

// The thin per-format classes: only the stream reader differs.
template <typename Reader>
class StreamFile : public CFileParseBase {
public:
    // Puts one Reader into the base's m_pQuarn. CreateStreamObj makes further readers of the same
    // type, so one object can have more than one at work.
    StreamFile() { m_pQuarn = new Reader(); }
    ~StreamFile() override {}
    // With nothrow, a failed allocation comes back as null instead of an exception, so the caller
    // has to check the result.
    IStreamAnalzyer* CreateStreamObj() override { return new (std::nothrow) Reader(); }
};
typedef StreamFile<CTSStream> TsFile;
typedef StreamFile<CRawH264Stream> H264File;

// For the TS files pts counts 90 kHz ticks. It is -1 where ffprobe prints N/A, while a pos or size
// that is no number becomes 0 through atoll.
struct Packet {
    std::string kind;
    int64_t pts = 0;
    int64_t pos = 0;
    int64_t size = 0;
    bool key = false;
};

// Turns each line ffprobe prints into one Packet, in the order of the file, audio and video mixed.
// The exit status is not looked at, so a failed run shows up as an empty or short list, which the
// callers' size checks catch.
std::vector<Packet> Probe(const std::string& path)
{
    std::string out;
    // nk=0 keeps the key in front of each value, so the fields are found by name and their order
    // in the line does not matter.
    testutil::Run("ffprobe -v error -show_entries packet=codec_type,pts,pos,size,flags -of csv=p=0:nk=0 '" + path +
                      "' 2>/dev/null",
                  &out);
    std::vector<Packet> packets;
    int64_t first = -1;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kv;
        Packet p;
        while (std::getline(fields, kv, ',')) {
            const size_t eq = kv.find('=');
            if (eq == std::string::npos) continue;
            const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
            if (k == "codec_type") p.kind = v;
            else if (k == "pts") p.pts = v == "N/A" ? -1 : std::atoll(v.c_str());
            else if (k == "pos") p.pos = std::atoll(v.c_str());
            else if (k == "size") p.size = std::atoll(v.c_str());
            else if (k == "flags") p.key = v.find('K') != std::string::npos;
        }
        // Times past a wrap of the 33-bit clock go on counting.
        if (p.pts >= 0 && first < 0) first = p.pts;
        // B-frames can carry a time slightly below the first one, so up to 90000 ticks (one
        // second) below it is left alone; anything lower has wrapped. With first at 8589420000, a
        // pts of 3000 becomes 3000 + 8589934592 = 8589937592.
        if (p.pts >= 0 && p.pts < first - 90000) p.pts += 1LL << 33;
        // Blank lines and lines without a codec type are dropped here.
        if (!p.kind.empty()) packets.push_back(p);
    }
    return packets;
}

// Keeps the file's order, so packet k can be compared with the k-th video frame a pass delivers.
std::vector<Packet> Video(const std::vector<Packet>& all)
{
    std::vector<Packet> v;
    for (const Packet& p : all) {
        if (p.kind == "video") v.push_back(p);
    }
    return v;
}

// The length in seconds as the container states it, or 0 if the output holds no key=value pair.
double FormatDuration(const std::string& path)
{
    const std::string out = testutil::ProbeEntries(path, "format=duration");
    const size_t eq = out.find('=');
    return eq == std::string::npos ? 0 : std::atof(out.c_str() + eq + 1);
}

// Inputs, made once per process: 2 s GOPs at 25 fps with B-frames and AAC audio.
struct Inputs {
    // ts runs 24 s, h264 8 s and wrap 12 s; tail is ts with stuffing behind it. ok stays false if
    // one ffmpeg run or the write of tail failed.
    std::string ts, h264, wrap, tail;
    bool ok = false;
};

const Inputs& Made()
{
    // A static local is initialised once, even with several threads calling. The tests of the
    // process share these files, so a test that damages or cuts one has to work on a copy.
    static Inputs in = [] {
        Inputs i;
        i.ts = testutil::TempPath(".ts");
        i.h264 = testutil::TempPath(".h264");
        i.wrap = testutil::TempPath(".ts");
        i.tail = testutil::TempPath(".ts");
        // A key frame interval fixed at 50 frames with scene cuts off puts a key frame at every 2
        // s of the 25 fps video. The aims of the seek tests are chosen for this spacing.
        const std::string video =
            "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 "
            "-c:v libx264 -b:v 1M -x264-params keyint=50:min-keyint=50:scenecut=0 -c:a aac ";
        // The 33-bit clock at 90 kHz wraps after about 95443.7 s. An offset of 95438 s therefore
        // places the wrap less than 6 s into the 12 s file, with key frames on both sides.
        i.ok = testutil::Ffmpeg(video + "-t 24 -f mpegts '" + i.ts + "'") &&
               testutil::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 8 -c:v libx264 -b:v 1M "
                                "-x264-params keyint=50:min-keyint=50:scenecut=0 -f h264 '" + i.h264 + "'") &&
               testutil::Ffmpeg(video + "-t 12 -output_ts_offset 95438 -f mpegts '" + i.wrap + "'");
        if (i.ok) {
            // A tail of 3 MiB of stuffing packets: no video at the end.
            std::vector<uint8_t> bytes = testutil::ReadFile(i.ts);
            // One transport stream null packet: sync byte 0x47, PID 0x1FFF, payload only, the rest
            // filled with 0xFF. Demuxers skip this PID, so it adds length without adding a frame.
            uint8_t null[188];
            std::memset(null, 0xFF, sizeof null);
            null[0] = 0x47;
            null[1] = 0x1F;
            null[2] = 0xFF;
            null[3] = 0x10;
            // The division drops the fraction: 3145728 / 188 gives 16732 whole packets, 3145616
            // bytes, so the packet grid runs on to the end of the file.
            for (int n = 0; n < 3 * 1048576 / 188; ++n) bytes.insert(bytes.end(), null, null + 188);
            i.ok = testutil::WriteFile(i.tail, bytes.data(), bytes.size());
        }
        return i;
    }();
    return in;
}

// The tool checks have to come before Made(), which runs ffmpeg on its first call. ASSERT_TRUE
// returns from the function it stands in, so this belongs directly in a test body and not in a
// helper.
#define NEED_INPUTS()                                                   \
    do {                                                                \
        SKIP_WITHOUT("ffmpeg");                                         \
        SKIP_WITHOUT("ffprobe");                                        \
        ASSERT_TRUE(Made().ok) << "ffmpeg could not make the inputs";   \
    } while (0)

// A flat copy of what a callback was given. The pointers inside frame are copied as addresses, so
// the tests take numbers and types from it and fetch the bytes through GetFrameByIndex or the
// file.
struct Entry {
    QN_INDEX_INFO info;
    FrameInfo frame;
};

// Keeps the index callbacks in the order they come. It has no lock: the tests with a second thread
// read entries there, inside the callback, and elsewhere only after the join.
class Recorder : public IIndexCallBack {
public:
    int OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        Entry e;
        e.info = *index;
        e.frame = *frame;
        entries.push_back(e);
        return 0;
    }
    int OnFileInfo(QN_FILE_INFO* info) override
    {
        // A later report overwrites an earlier one, so after a base read with its index pass
        // fileInfo holds the index pass's values; fileInfoCalls tells how many there were.
        fileInfo = *info;
        ++fileInfoCalls;
        return 0;
    }
    std::vector<Entry> Of(int type) const
    {
        std::vector<Entry> out;
        for (const Entry& e : entries) {
            if (e.frame.frameType == type) out.push_back(e);
        }
        return out;
    }
    std::vector<Entry> entries;
    QN_FILE_INFO fileInfo{};
    int fileInfoCalls = 0;
};

IFileManipPtr Open(const std::string& path)
{
    return CFileFactory::createFileManipObj(path.c_str(), IFileManipulate::READ_ONLY);
}

// A local file that counts what is read from it and where it was positioned.
class CountingFile : public CQNFile {
public:
    // Counting starts with the first seek to a position above 0, so what is read from the start of
    // the file before that is left out of the total.
    long ReadFile(void* buffer, long len) override
    {
        const long n = CQNFile::ReadFile(buffer, len);
        if (afterFirstSeek) read += n;
        return n;
    }
    bool SetPos(long offset, MOVE_MODE origin) override
    {
        // The flag is set before lowest is updated, so the seek that starts the counting is
        // included, while earlier seeks to 0 do not pull lowest down to 0. The offset is taken as
        // given, whatever the origin, so lowest is a file position only for seeks from the start.
        if (offset > 0) afterFirstSeek = true;
        if (afterFirstSeek) lowest = std::min<int64_t>(lowest, offset);
        return CQNFile::SetPos(offset, origin);
    }
    bool afterFirstSeek = false;
    int64_t read = 0;
    int64_t lowest = INT64_MAX;
};

// 90 ticks make one millisecond and the rest is cut off: a pts of 126000 gives 1400, one of 126089
// gives 1400 too.
int64_t Ms(const Packet& p) { return p.pts / 90; }

// Frame records keep the reader's time stamps, which may have wrapped with the clock.
bool SameMs(int64_t stamp, int64_t ms)
{
    // Compares the two times on a circle of one clock span. The % operator keeps the sign of its
    // left side, so the span is added and taken off again to bring d into 0 to wrap - 1. With a
    // span of 95443717, a stamp of 2000 against 95445717 gives d = 0. One millisecond either way
    // is allowed, as the span is cut to whole milliseconds, and a stamp just below shows up as
    // wrap - 1.
    const int64_t wrap = CFileParseBase::kClockWrapMs;
    const int64_t d = ((stamp - ms) % wrap + wrap) % wrap;
    return d <= 1 || d >= wrap - 1;
}

// The TS reader places a frame at the PAT packet that comes right before its first
// packet, so that reading from there meets the tables first.
bool SameUnit(const std::vector<uint8_t>& file, int64_t got, int64_t pos)
{
    if (got == pos) return true;
    // The table packet may lie up to three packets (564 bytes) before the frame, which leaves room
    // for two more packets between them. The last condition keeps the three header bytes read
    // below inside the file.
    if (got < pos - 3 * 188 || got > pos || got + 3 > static_cast<int64_t>(file.size())) return false;
    const uint8_t* p = file.data() + got;
    // Sync byte and a 13-bit PID of 0. Bytes 47 40 00 match, since 0x40 lies outside the PID bits;
    // 47 41 00 is PID 0x100 and does not.
    return p[0] == 0x47 && (p[1] & 0x1F) == 0 && p[2] == 0;
}

// Reads frames until a video frame comes; its record and offset.
bool NextVideo(CFileParseBase& file, FrameInfo& frame, int64_t& offset, int limit = 400)
{
    // The limit counts frames of any kind, audio included. On false, either a read failed or the
    // limit ran out, and frame and offset are not to be used as a video frame.
    for (int i = 0; i < limit; ++i) {
        ExtKVAVIFrameInfo ext;
        if (file.ReadOneFrame(&offset, &frame, &ext) != 0) return false;
        if (frame.frameType == QN_FRAME_TYPE_VIDEO) return true;
    }
    return false;
}

// After a seek: the next video frames are ffprobe's video packets from `from` on.
void ExpectVideoFrom(CFileParseBase& file, const std::vector<Packet>& video, size_t from, const std::string& what,
                     const std::vector<uint8_t>& bytes)
{
    // Checks at most 12 frames, fewer near the end of the list. It moves the read position on, so
    // the caller must have left the reader right before frame `from`. A failed ASSERT ends this
    // helper but not the test that called it.
    for (size_t k = from; k < std::min(video.size(), from + 12); ++k) {
        FrameInfo f;
        int64_t offset = -1;
        ASSERT_TRUE(NextVideo(file, f, offset)) << what << " frame " << k;
        EXPECT_TRUE(SameUnit(bytes, offset, video[k].pos)) << what << " frame " << k << ": " << offset;
        EXPECT_EQ(static_cast<int64_t>(f.streamLen), video[k].size) << what << " frame " << k;
        EXPECT_TRUE(SameMs(f.timeStamp, Ms(video[k]))) << what << " frame " << k << ": " << f.timeStamp;
    }
}

// The last key frame whose time is not after ms, or index 0 if there is none. With key frames at
// S, S + 2000 and S + 4000 and a GOP of 50, a time of S + 3300 gives index 50.
size_t KeyBefore(const std::vector<Packet>& video, int64_t ms)
{
    size_t best = 0;
    for (size_t k = 0; k < video.size(); ++k) {
        if (video[k].key && Ms(video[k]) <= ms) best = k;
    }
    return best;
}

}  // namespace

// ParseFile is held against ffprobe frame by frame, then the index it keeps is read back through
// GetFrameByIndex, including one index past the end and a null one.
TEST(FileParseBase, FullPassMatchesFfprobe)
{
    NEED_INPUTS();
    struct Case {
        const char* what;
        std::string path;
        bool ts;
        double seconds;
    };
    // A raw H.264 stream has no container to state its length, so the 8 s that ffmpeg was told to
    // make stand in the table.
    const Case cases[] = {{"ts", Made().ts, true, FormatDuration(Made().ts)}, {"h264", Made().h264, false, 8.0}};
    for (const Case& c : cases) {
        const std::vector<Packet> video = Video(Probe(c.path));
        ASSERT_GT(video.size(), 100u) << c.what;
        // Both arms are cast to the base because the conditional needs one common type. Deleting
        // through the base pointer works since its destructor is virtual.
        std::unique_ptr<CFileParseBase> file(c.ts ? static_cast<CFileParseBase*>(new TsFile)
                                                  : static_cast<CFileParseBase*>(new H264File));
        Recorder rec;
        IFileManipPtr f = Open(c.path);
        EXPECT_EQ(file->ParseFile(f, &rec), 0) << c.what;
        const std::vector<Entry> got = rec.Of(QN_FRAME_TYPE_VIDEO);
        const std::vector<uint8_t> bytes = testutil::ReadFile(c.path);
        ASSERT_EQ(got.size(), video.size()) << c.what;
        for (size_t k = 0; k < video.size(); ++k) {
            EXPECT_TRUE(SameUnit(bytes, got[k].info.frameOffset, video[k].pos))
                << c.what << " " << k << ": " << got[k].info.frameOffset << " for " << video[k].pos << " next "
                << (k + 1 < got.size() ? got[k + 1].info.frameOffset : -1) << " " << (k + 1 < got.size() ? video[k + 1].pos : -1)
                << " len " << got[k].frame.streamLen << " " << video[k].size;
            EXPECT_EQ(static_cast<int64_t>(got[k].frame.streamLen), video[k].size) << c.what << " " << k;
            // A frameSubType of 0 marks a key frame.
            EXPECT_EQ(got[k].frame.frameSubType == 0, video[k].key) << c.what << " " << k;
            // Raw H.264 carries no time stamps of its own, so there is nothing in ffprobe's list
            // to compare with.
            if (c.ts) {
                EXPECT_EQ(static_cast<int>(got[k].frame.timeStamp), Ms(video[k])) << c.what << " " << k;
            }
            // One lost frame shifts the ones after it, so the loop stops once something has
            // failed, but not before seven frames have been shown.
            if (::testing::Test::HasFailure() && k > 5) break;
        }
        // The index numbers run from 0 without a gap over audio and video together, in the order
        // of the callbacks.
        for (size_t i = 0; i < rec.entries.size(); ++i) {
            ASSERT_EQ(rec.entries[i].info.index, static_cast<int64_t>(i)) << c.what;
        }
        EXPECT_EQ(rec.fileInfoCalls, 1) << c.what;
        EXPECT_EQ(rec.fileInfo.videonum, video.size()) << c.what;
        EXPECT_EQ(rec.fileInfo.filesize64, static_cast<int64_t>(testutil::ReadFile(c.path).size())) << c.what;
        EXPECT_NEAR(rec.fileInfo.duration, c.seconds, 1.0) << c.what;
        int process = -1;
        file->GetProcess(&process);
        EXPECT_EQ(process, 100) << c.what;
        int count = 0;
        // With -1 the count covers audio as well as video, so it equals the number of callbacks.
        file->GetIndexCount(-1, &count);
        EXPECT_EQ(count, static_cast<int>(rec.entries.size())) << c.what;

        // Frames read back by index hold the file's bytes.
        for (size_t k : {size_t(0), video.size() / 2, video.size() - 1}) {
            // A copy, because GetFrameByIndex takes a pointer it could write through, and got is
            // still needed for the comparison.
            QN_INDEX_INFO info = got[k].info;
            FrameInfo frame;
            // The base reads frameLen bytes at frameOffset; a payload outside them is refused.
            const bool inside = got[k].info.streamOffset - got[k].info.frameOffset + got[k].frame.streamLen <=
                                got[k].frame.frameLen;
            // Example: with a frame at 1000, its payload at 1020 and 500 bytes long, a frameLen of
            // 520 is just enough (20 + 500) and the read succeeds, while 510 gives
            // QN_ERROR_PARAMETER. In TS this can happen; the next line demands that raw H.264
            // frames never get there.
            ASSERT_EQ(file->GetFrameByIndex(&info, &frame, nullptr), inside ? 0 : QN_ERROR_PARAMETER) << c.what << k;
            EXPECT_TRUE(c.ts || inside) << k;
            if (!inside) continue;
            EXPECT_EQ(info.frameOffset, got[k].info.frameOffset);
            EXPECT_EQ(0, std::memcmp(frame.framePointer, bytes.data() + info.frameOffset,
                                     static_cast<size_t>(frame.frameLen)))
                << c.what << " " << k;
        }
        QN_INDEX_INFO none;
        // Valid numbers run from 0 to count - 1, so count is the first one that must be refused.
        none.index = count;
        FrameInfo frame;
        EXPECT_EQ(file->GetFrameByIndex(&none, &frame, nullptr), QN_ERROR_INVALID_INDEX) << c.what;
        EXPECT_EQ(file->GetFrameByIndex(nullptr, &frame, nullptr), QN_ERROR_PARAMETER) << c.what;
    }
}

// The expected frames are worked out from ffprobe's list for the middle third of the file, then
// each delivered frame is looked up among them.
TEST(FileParseBase, SliceSeesOnlyItsRange)
{
    NEED_INPUTS();
    for (const std::string& path : {Made().ts, Made().h264}) {
        const bool ts = path == Made().ts;
        const std::vector<uint8_t> bytes = testutil::ReadFile(path);
        const std::vector<Packet> video = Video(Probe(path));
        const int64_t from = static_cast<int64_t>(bytes.size() / 3), len = static_cast<int64_t>(bytes.size() / 3);
        std::unique_ptr<CFileParseBase> file(ts ? static_cast<CFileParseBase*>(new TsFile)
                                                : static_cast<CFileParseBase*>(new H264File));
        Recorder rec;
        IFileManipPtr f = Open(path);
        EXPECT_EQ(file->ParseSlice(f, &rec, from, len), 0);
        // A slice knows only a part of the file, so it gives no file information.
        EXPECT_EQ(rec.fileInfoCalls, 0);
        const std::vector<Entry> got = rec.Of(QN_FRAME_TYPE_VIDEO);
        // Frames are delivered from the first key frame inside the slice on.
        std::map<int64_t, const Packet*> inRange;
        bool keySeen = false;
        for (const Packet& p : video) {
            // Leaves out packets that begin before the slice or would end behind it.
            if (p.pos < from || p.pos + p.size > from + len) continue;
            keySeen = keySeen || p.key;
            // The map points into video, which must stay alive and unchanged while the map is
            // used.
            if (keySeen) inRange[p.pos] = &p;
        }
        // Without enough expected frames the comparison below would pass on next to nothing.
        ASSERT_GT(inRange.size(), 20u);
        size_t matched = 0, other = 0;
        for (const Entry& e : got) {
            EXPECT_GE(e.info.frameOffset, from);
            EXPECT_LT(e.info.frameOffset, from + len);
            // The reader may report a table packet just before the frame, so the expected position
            // is the first one at or after the reported offset: 564000 finds the packet at 564188.
            auto it = inRange.lower_bound(e.info.frameOffset);
            const bool same = it != inRange.end() && SameUnit(bytes, e.info.frameOffset, it->first) &&
                              it->second->size == e.frame.streamLen;
            matched += same;
            other += !same;
        }
        EXPECT_EQ(matched, inRange.size()) << path;
        EXPECT_LE(other, 1u) << path;  // the frame cut by the slice's end
        int process = 0;
        file->GetProcess(&process);
        EXPECT_EQ(process, 100);
    }
}

// Covers the order of calls the base read needs: reads and seeks fail before BaseParseFile, work
// after it, and start at the first key frame.
TEST(FileParseBase, BaseReadFindsBeginEndAndIndexes)
{
    NEED_INPUTS();
    const std::vector<Packet> video = Video(Probe(Made().ts));
    TsFile file;
    Recorder rec;
    IFileManipPtr f = Open(Made().ts);
    QN_INDEX_INFO info;
    FrameInfo frame;
    int64_t offset = 0;
    EXPECT_EQ(file.ReadOneFrame(&offset, &frame, nullptr), -1);  // nothing known yet
    EXPECT_EQ(file.SeekByTime(1000), -1);
    ASSERT_EQ(file.BaseParseFile(f, &rec, true), 0);
    ASSERT_EQ(rec.fileInfoCalls, 2);  // the summary, then the index pass's
    size_t firstKey = 0;
    while (!video[firstKey].key) ++firstKey;
    // The start is the time of the first key frame. The end is that of the last video packet in
    // file order, which with B-frames need not be the highest time.
    EXPECT_EQ(rec.fileInfo.fileStartTime, Ms(video[firstKey]));
    EXPECT_EQ(rec.fileInfo.fileEndTime, Ms(video.back()));
    // The index pass reports the sum of the video frames' durations, in whole seconds.
    EXPECT_EQ(rec.fileInfo.duration, static_cast<uint32_t>((video.size() - firstKey) * 40 / 1000));
    // At 25 fps each frame lasts 40 ms, so 600 frames give 600 * 40 / 1000 = 24 s.
    EXPECT_NEAR(rec.fileInfo.duration, FormatDuration(Made().ts), 1.5);
    EXPECT_EQ(rec.fileInfo.bPureAudio, 0);
    // The index pass reports the video frames from the first key frame on, and keeps none.
    const std::vector<Entry> got = rec.Of(QN_FRAME_TYPE_VIDEO);
    ASSERT_EQ(got.size(), video.size() - firstKey);
    for (size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(static_cast<int>(got[k].frame.timeStamp), Ms(video[firstKey + k])) << k;
    }
    // Equal sizes mean that no audio frame was reported by the index pass.
    EXPECT_EQ(rec.entries.size(), got.size());
    int count = -1;
    file.GetIndexCount(-1, &count);
    EXPECT_EQ(count, 0);
    // Since nothing was kept, the answer is the empty-list code, not the one for a number past the
    // end.
    EXPECT_EQ(file.GetOneIndex(0, &info, &frame, nullptr), QN_ERROR_LIST_EMPTY);
    int process = 0;
    file.GetProcess(&process);
    EXPECT_EQ(process, 100);
    // Reading starts at the first key frame.
    ASSERT_TRUE(NextVideo(file, frame, offset));
    EXPECT_EQ(static_cast<int>(frame.timeStamp), Ms(video[firstKey]));
    EXPECT_TRUE(SameUnit(testutil::ReadFile(Made().ts), offset, video[firstKey].pos));
    // The call to NextVideo above has already taken the first key frame, so the comparison goes on
    // one frame later.
    ExpectVideoFrom(file, video, firstKey + 1, "from the start", testutil::ReadFile(Made().ts));
}

// Each seek is checked by reading on from it: the first video frame must be the expected key
// frame, and those after it must follow without a gap. The second file does the same across the
// clock wrap.
TEST(FileParseBase, SeeksLandOnKeyFrames)
{
    NEED_INPUTS();
    for (const std::string& path : {Made().ts, Made().wrap}) {
        const std::vector<uint8_t> bytes = testutil::ReadFile(path);
        const std::vector<Packet> video = Video(Probe(path));
        TsFile file;
        Recorder rec;
        IFileManipPtr f = Open(path);
        // Without the index pass the duration comes from the end time minus the start time, cut to
        // whole seconds: 23920 ms would give 23.
        ASSERT_EQ(file.BaseParseFile(f, &rec, false), 0) << path;
        const int64_t start = Ms(video[0]);
        EXPECT_EQ(rec.fileInfo.duration, static_cast<uint32_t>((Ms(video.back()) - start) / 1000)) << path;
        EXPECT_NEAR(rec.fileInfo.duration, FormatDuration(path), 1.5) << path;
        EXPECT_GT(rec.fileInfo.fileEndTime, rec.fileInfo.fileStartTime) << path;

        // Aims inside the 2 s GOPs, in any order; the last one beyond the end. After a wrap a
        // key frame on an even second reads 1 ms early (the wrap span is truncated to whole
        // milliseconds), so there the aims avoid the second just before a key frame.
        const bool wrapped = path == Made().wrap;
        const std::vector<unsigned> aims = wrapped ? std::vector<unsigned>{8900, 2500, 6400, 4700, 60000}
                                                   : std::vector<unsigned>{7500, 1500, 11500, 3300, 5900, 21500,
                                                                           17100, 9700, 60000};
        for (unsigned aim : aims) {
            const int64_t duration = rec.fileInfo.duration;
            // An aim in or past the second numbered by the duration is pulled back to the end of
            // the last whole second. With a duration of 23, 60000 becomes 22 * 1000 + 999 = 22999,
            // while 21500 stays as it is.
            const int64_t capped = aim / 1000 >= duration ? (duration - 1) * 1000 + 999 : aim;
            // Aims count from the start of the file, packet times from the zero of the stream's
            // clock, so the start is added before looking up the key frame.
            const size_t key = KeyBefore(video, start + capped);
            const std::string what = path + " aim " + std::to_string(aim);
            ASSERT_EQ(file.SeekByTime(aim), 0) << what;
            FrameInfo frame;
            int64_t offset = -1;
            ASSERT_TRUE(NextVideo(file, frame, offset)) << what;
            EXPECT_EQ(static_cast<int>(frame.frameSubType), 0) << what;
            EXPECT_TRUE(SameMs(frame.timeStamp, Ms(video[key]))) << what << ": " << frame.timeStamp;
            EXPECT_TRUE(SameUnit(bytes, offset, video[key].pos)) << what << ": " << offset;
            ExpectVideoFrom(file, video, key + 1, what, bytes);
        }
        ASSERT_EQ(file.SeekByTime(0), 0);
        FrameInfo frame;
        int64_t offset = -1;
        ASSERT_TRUE(NextVideo(file, frame, offset));
        EXPECT_TRUE(SameMs(frame.timeStamp, Ms(video[0]))) << path;

        // By offset: exact lands on the byte, the key-frame mode on the key frame at or before.
        struct Case {
            size_t packet;
            int mode;
        };
        const size_t mid = video.size() / 2;
        // In the 600-frame file, frame 3 must fall back to frame 0 and frame 598 to frame 550. The
        // third case aims at a key frame itself, which has to be found and not the one before it.
        const Case cases[] = {{mid, 1}, {mid, 0}, {KeyBefore(video, Ms(video[mid])), 0}, {3, 0}, {video.size() - 2, 0}};
        for (const Case& c : cases) {
            const std::string what = path + " offset of frame " + std::to_string(c.packet) + " mode " +
                                     std::to_string(c.mode);
            ASSERT_EQ(file.SeekByFileOffset(video[c.packet].pos, c.mode), 0) << what;
            const size_t expect = c.mode == 1 ? c.packet : KeyBefore(video, Ms(video[c.packet]));
            ASSERT_TRUE(NextVideo(file, frame, offset)) << what;
            EXPECT_TRUE(SameUnit(bytes, offset, video[expect].pos)) << what << ": " << offset;
            EXPECT_TRUE(SameMs(frame.timeStamp, Ms(video[expect]))) << what;
            ExpectVideoFrom(file, video, expect + 1, what, bytes);
        }
        // One byte before the file and one past its size are refused in either mode; the size
        // itself is not tried here.
        EXPECT_EQ(file.SeekByFileOffset(-1, 0), -1);
        EXPECT_EQ(file.SeekByFileOffset(static_cast<int64_t>(bytes.size()) + 1, 1), -1);
    }
}

// The end scan has to go back over more than 3 MiB of stuffing before it meets a video frame, and
// the bytes it reads on the way are counted.
TEST(FileParseBase, EndScanOverATailWithoutVideoStaysLinear)
{
    NEED_INPUTS();
    const std::vector<Packet> video = Video(Probe(Made().tail));
    TsFile file;
    Recorder rec;
    // counting is a second, plain pointer to the object f holds, so it may be used only while f is
    // alive.
    CountingFile* counting = new CountingFile();
    IFileManipPtr f(counting);
    ASSERT_TRUE(counting->OpenFile(Made().tail.c_str(), IFileManipulate::READ_ONLY));
    ASSERT_EQ(file.BaseParseFile(f, &rec, false), 0);
    EXPECT_EQ(rec.fileInfo.fileEndTime, Ms(video.back()));
    // The span from the lowest position visited to the end of the file. Scanning back in steps of
    // 1 MiB and reading to the end each time would cost 1 + 2 + 3 + 4 = 10 MiB for a span of 4,
    // above the limit of 8; reading each step once stays near 4.
    const int64_t searched = rec.fileInfo.filesize64 - counting->lowest;
    EXPECT_GT(searched, 3 * 1048576);
    EXPECT_LT(counting->read, 2 * searched) << "searched " << searched;
}

// The pass is stopped at a known point, so the strict checks of look(true) do not depend on
// timing. After the release the looser look(false) runs against the moving pass until it is done.
TEST(FileParseBase, QueriesDuringAFullPass)
{
    NEED_INPUTS();
    // Holds the pass inside its 200th frame until the other thread has looked.
    struct Gated : Recorder {
        int OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo* ext) override
        {
            // At this moment 200 entries are stored and the next one is waiting, so at least 200
            // callbacks have returned. The size is read on the pass's own thread, and the two
            // flags are atomic because the other thread uses them as well.
            if (entries.size() == 200) {
                held.store(true);
                while (!release.load()) std::this_thread::yield();
            }
            return Recorder::OnIndex(index, frame, ext);
        }
        std::atomic<bool> held{false}, release{false};
    } rec;
    TsFile file;
    IFileManipPtr f = Open(Made().ts);
    std::atomic<bool> done{false};
    std::thread pass([&] {
        file.ParseFile(f, &rec);
        done.store(true);
    });
    // running is true only while the gate surely holds the pass. Otherwise the pass may end
    // between two calls, so 100 is allowed and the result of the read is not checked.
    auto look = [&file](bool running) {
        int process = -1, count = -1;
        file.GetProcess(&process);
        EXPECT_GE(process, 0);
        EXPECT_LE(process, running ? 99 : 100);
        file.GetIndexCount(-1, &count);
        if (count > 0) {
            QN_INDEX_INFO info;
            info.index = count - 1;
            FrameInfo frame;
            // A TS payload can reach outside its frame's bytes, so the parameter error counts as a
            // proper answer here.
            const int rc = file.GetFrameByIndex(&info, &frame, nullptr);
            EXPECT_TRUE(rc == 0 || rc == QN_ERROR_PARAMETER) << rc;
        }
        FrameInfo frame;
        int64_t offset;
        const int rc = file.ReadOneFrame(&offset, &frame, nullptr);
        // During a full pass the sequential read and both seeks must answer -1 instead of moving
        // the file position under the pass.
        if (running) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(file.SeekByTime(1000), -1);
            EXPECT_EQ(file.SeekByFileOffset(0, 1), -1);
        }
        return count;
    };
    while (!rec.held.load()) std::this_thread::yield();
    EXPECT_GE(look(true), 200);
    rec.release.store(true);
    while (!done.load()) look(false);
    pass.join();
    int process = 0;
    file.GetProcess(&process);
    EXPECT_EQ(process, 100);
}

// Unlike a full pass, the index pass of a base read lets frames be read and seeks be made as soon
// as the file information is known.
TEST(FileParseBase, ReadsAndSeeksDuringTheIndexPass)
{
    NEED_INPUTS();
    const std::vector<uint8_t> bytes = testutil::ReadFile(Made().ts);
    const std::vector<Packet> video = Video(Probe(Made().ts));
    TsFile file;
    Recorder rec;
    IFileManipPtr f = Open(Made().ts);
    std::atomic<bool> done{false};
    std::thread pass([&] {
        EXPECT_EQ(file.BaseParseFile(f, &rec, true), 0);
        done.store(true);
    });
    FrameInfo frame;
    int64_t offset = -1;
    // SeekByTime fails until the begin and end scans are over, so it is polled. The check of done
    // keeps the loop from running forever if the pass ends without the information.
    while (file.SeekByTime(0) != 0) {
        ASSERT_FALSE(done.load()) << "the file information never became known";
        std::this_thread::yield();
    }
    ExpectVideoFrom(file, video, 0, "during the index pass", bytes);
    ASSERT_EQ(file.SeekByTime(11500), 0);
    const size_t key = KeyBefore(video, Ms(video[0]) + 11500);
    ASSERT_TRUE(NextVideo(file, frame, offset));
    EXPECT_TRUE(SameUnit(bytes, offset, video[key].pos)) << offset;
    // The read above has moved past this key frame; the exact seek goes back to its first byte, so
    // the comparison starts at key and not at key + 1.
    ASSERT_EQ(file.SeekByFileOffset(video[key].pos, 1), 0);
    ExpectVideoFrom(file, video, key, "by offset during the index pass", bytes);
    pass.join();
    // The reads and seeks in between must not make the index pass lose or repeat a frame.
    EXPECT_EQ(rec.Of(QN_FRAME_TYPE_VIDEO).size(), video.size());
}

namespace {
// Runs every pass, read and seek over one input; answers nothing, the sanitizers judge.
void Exercise(const std::string& path, bool ts)
{
    // Each block below gets a new object, so the full pass, the slice and the base read do not see
    // each other's state.
    auto make = [ts]() -> CFileParseBase* {
        return ts ? static_cast<CFileParseBase*>(new TsFile) : static_cast<CFileParseBase*>(new H264File);
    };
    {
        std::unique_ptr<CFileParseBase> file(make());
        Recorder rec;
        IFileManipPtr f = Open(path);
        file->ParseFile(f, &rec);
        // Asks for 0, 7, 14, 21 and 28, whether or not the damaged file gave that many entries.
        for (int i = 0; i < 5; ++i) {
            QN_INDEX_INFO info;
            info.index = i * 7;
            FrameInfo frame;
            file->GetFrameByIndex(&info, &frame, nullptr);
        }
    }
    {
        std::unique_ptr<CFileParseBase> file(make());
        Recorder rec;
        IFileManipPtr f = Open(path);
        const int64_t size = f->GetSize();
        file->ParseSlice(f, &rec, size / 4, size / 2);
    }
    std::unique_ptr<CFileParseBase> file(make());
    Recorder rec;
    IFileManipPtr f = Open(path);
    // A file damaged badly enough may be refused here; there is then nothing to read or seek in.
    if (file->BaseParseFile(f, &rec, true) != 0) return;
    FrameInfo frame;
    int64_t offset;
    for (int i = 0; i < 30 && file->ReadOneFrame(&offset, &frame, nullptr) == 0; ++i) {}
    // Goes forward, back to the start and then far beyond the end, reading a few frames after each
    // step even if the seek failed.
    for (unsigned aim : {1000u, 2500u, 0u, 99000u}) {
        file->SeekByTime(aim);
        for (int i = 0; i < 5 && file->ReadOneFrame(&offset, &frame, nullptr) == 0; ++i) {}
    }
    const int64_t size = f->GetSize();
    for (int64_t at : {size / 3, size / 2, size - 1}) {
        for (int mode : {0, 1}) {
            file->SeekByFileOffset(at, mode);
            for (int i = 0; i < 5 && file->ReadOneFrame(&offset, &frame, nullptr) == 0; ++i) {}
        }
    }
}
}  // namespace

// Overwrites random bytes, in some rounds cuts the file as well, and runs Exercise on the result.
// The second half takes bytes away from a file that is already indexed.
TEST(FileParseBase, DamagedInputs)
{
    NEED_INPUTS();
    // Short inputs keep the run quick: the first 600 KiB of each file.
    for (const std::string& source : {Made().ts, Made().h264}) {
        const bool ts = source == Made().ts;
        std::vector<uint8_t> head = testutil::ReadFile(source);
        head.resize(std::min<size_t>(head.size(), 600 * 1024));
        // Fixed seeds give the same random sequence in each run, so a failing round can be
        // repeated.
        std::mt19937 rng(ts ? 11 : 12);
        for (int round = 0; round < 12; ++round) {
            std::vector<uint8_t> bytes = head;
            // From 1 to 64 bytes are overwritten; a new value may happen to equal the old one.
            const int flips = 1 + static_cast<int>(rng() % 64);
            for (int k = 0; k < flips; ++k) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
            // Rounds 3, 7 and 11 also cut the file, to any length from 0 up to one byte less than
            // it had.
            if (round % 4 == 3) bytes.resize(rng() % bytes.size());
            const std::string path = testutil::TempPath(ts ? ".ts" : ".h264");
            ASSERT_TRUE(testutil::WriteFile(path, bytes.data(), bytes.size()));
            Exercise(path, ts);
            unlink(path.c_str());
        }
    }

    // A frame whose bytes are gone since the index was made.
    const std::string path = testutil::TempPath(".h264");
    // A copy of its own, since the file is cut below and the shared input must stay whole for the
    // other tests.
    const std::vector<uint8_t> bytes = testutil::ReadFile(Made().h264);
    ASSERT_TRUE(testutil::WriteFile(path, bytes.data(), bytes.size()));
    H264File file;
    Recorder rec;
    IFileManipPtr f = Open(path);
    ASSERT_EQ(file.ParseFile(f, &rec), 0);
    ASSERT_FALSE(rec.entries.empty());
    const Entry& last = rec.entries.back();
    // Leaves half of the last frame: one at 100000 with 4000 bytes ends at 102000. The index still
    // names the full length, so the read comes up short.
    ASSERT_EQ(truncate(path.c_str(), last.info.frameOffset + last.frame.frameLen / 2), 0);
    QN_INDEX_INFO info = last.info;
    FrameInfo frame;
    EXPECT_EQ(file.GetFrameByIndex(&info, &frame, nullptr), QN_ERROR_FILE_READ);
    info = rec.entries.front().info;
    // A failed read must not spoil the object: an earlier frame that is still there has to come
    // back afterwards.
    EXPECT_EQ(file.GetFrameByIndex(&info, &frame, nullptr), 0);
}

// Checks the two clock calculations on plain numbers, without a file or a pass.
TEST(FileParseBase, TimeStampsAcrossTheClockWrap)
{
    // Derives from TsFile to set the start time directly, which otherwise a pass over a file would
    // have to do.
    struct StartAt : TsFile {
        void Start(int64_t ms) { m_FileInfo.fileStartTime = ms; }
    } file;
    struct Case {
        int64_t start;
        int32_t stamp;
        int64_t expect;
    };
    // 95443717 is 2^33 / 90, the clock's span in whole milliseconds. A stamp 1000 ms or more below
    // the start counts as wrapped and gets the span added; a smaller step back is left alone, as
    // reordered frames can cause it.
    const Case cases[] = {
        {95440000, 95441000, 95441000},            // after the start
        {95440000, 95439001, 95439001},            // 999 ms below: kept
        {95440000, 95439000, 95439000 + 95443717}, // 1000 ms below: wrapped
        {95440000, 2000, 2000 + 95443717},
        {0, 5, 5},
    };
    for (const Case& c : cases) {
        file.Start(c.start);
        FrameInfo f;
        std::memset(&f, 0, sizeof f);
        f.timeStamp = c.stamp;
        EXPECT_EQ(file.RecalcTimeStamp(&f), c.expect) << c.stamp;
    }
    QN_FILE_INFO info;
    std::memset(&info, 0, sizeof info);
    info.fileStartTime = 95440000;
    info.fileEndTime = 2000 + 95443717;
    // The end is 95445717, so the difference of 5717 ms is cut to 5 whole seconds.
    file.CalcDuration(info);
    EXPECT_EQ(info.duration, 5u);
}
