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
    StreamFile() { m_pQuarn = new Reader(); }
    ~StreamFile() override {}
    IStreamAnalzyer* CreateStreamObj() override { return new (std::nothrow) Reader(); }
};
typedef StreamFile<CTSStream> TsFile;
typedef StreamFile<CRawH264Stream> H264File;

struct Packet {
    std::string kind;
    int64_t pts = 0;
    int64_t pos = 0;
    int64_t size = 0;
    bool key = false;
};

std::vector<Packet> Probe(const std::string& path)
{
    std::string out;
    testutil::Run("ffprobe -v error -show_entries packet=codec_type,pts,pos,size,flags -of csv=p=0:nk=0 '" + path +
                      "' 2>/dev/null",
                  &out);
    std::vector<Packet> packets;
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
        if (!p.kind.empty()) packets.push_back(p);
    }
    return packets;
}

std::vector<Packet> Video(const std::vector<Packet>& all)
{
    std::vector<Packet> v;
    for (const Packet& p : all) {
        if (p.kind == "video") v.push_back(p);
    }
    return v;
}

double FormatDuration(const std::string& path)
{
    const std::string out = testutil::ProbeEntries(path, "format=duration");
    const size_t eq = out.find('=');
    return eq == std::string::npos ? 0 : std::atof(out.c_str() + eq + 1);
}

// Inputs, made once per process: 2 s GOPs at 25 fps with B-frames and AAC audio.
struct Inputs {
    std::string ts, h264, wrap, tail;
    bool ok = false;
};

const Inputs& Made()
{
    static Inputs in = [] {
        Inputs i;
        i.ts = testutil::TempPath(".ts");
        i.h264 = testutil::TempPath(".h264");
        i.wrap = testutil::TempPath(".ts");
        i.tail = testutil::TempPath(".ts");
        const std::string video =
            "-f lavfi -i testsrc2=size=320x240:rate=25 -f lavfi -i sine=f=440:sample_rate=48000 "
            "-c:v libx264 -b:v 1M -x264-params keyint=50:min-keyint=50:scenecut=0 -c:a aac ";
        i.ok = testutil::Ffmpeg(video + "-t 24 -f mpegts '" + i.ts + "'") &&
               testutil::Ffmpeg("-f lavfi -i testsrc2=size=320x240:rate=25 -t 8 -c:v libx264 -b:v 1M "
                                "-x264-params keyint=50:min-keyint=50:scenecut=0 -f h264 '" + i.h264 + "'") &&
               testutil::Ffmpeg(video + "-t 12 -output_ts_offset 95438 -f mpegts '" + i.wrap + "'");
        if (i.ok) {
            // A tail of 3 MiB of stuffing packets: no video at the end.
            std::vector<uint8_t> bytes = testutil::ReadFile(i.ts);
            uint8_t null[188];
            std::memset(null, 0xFF, sizeof null);
            null[0] = 0x47;
            null[1] = 0x1F;
            null[2] = 0xFF;
            null[3] = 0x10;
            for (int n = 0; n < 3 * 1048576 / 188; ++n) bytes.insert(bytes.end(), null, null + 188);
            i.ok = testutil::WriteFile(i.tail, bytes.data(), bytes.size());
        }
        return i;
    }();
    return in;
}

#define NEED_INPUTS()                                                   \
    do {                                                                \
        SKIP_WITHOUT("ffmpeg");                                         \
        SKIP_WITHOUT("ffprobe");                                        \
        ASSERT_TRUE(Made().ok) << "ffmpeg could not make the inputs";   \
    } while (0)

struct Entry {
    QN_INDEX_INFO info;
    FrameInfo frame;
};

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
    long ReadFile(void* buffer, long len) override
    {
        const long n = CQNFile::ReadFile(buffer, len);
        if (afterFirstSeek) read += n;
        return n;
    }
    bool SetPos(long offset, MOVE_MODE origin) override
    {
        if (offset > 0) afterFirstSeek = true;
        if (afterFirstSeek) lowest = std::min<int64_t>(lowest, offset);
        return CQNFile::SetPos(offset, origin);
    }
    bool afterFirstSeek = false;
    int64_t read = 0;
    int64_t lowest = INT64_MAX;
};

int64_t Ms(const Packet& p) { return p.pts / 90; }

// The TS reader places a frame at the PAT packet that comes right before its first
// packet, so that reading from there meets the tables first.
bool SameUnit(const std::vector<uint8_t>& file, int64_t got, int64_t pos)
{
    if (got == pos) return true;
    if (got < pos - 3 * 188 || got > pos || got + 3 > static_cast<int64_t>(file.size())) return false;
    const uint8_t* p = file.data() + got;
    return p[0] == 0x47 && (p[1] & 0x1F) == 0 && p[2] == 0;
}

// Reads frames until a video frame comes; its record and offset.
bool NextVideo(CFileParseBase& file, FrameInfo& frame, int64_t& offset, int limit = 400)
{
    for (int i = 0; i < limit; ++i) {
        ExtKVAVIFrameInfo ext;
        if (file.ReadOneFrame(&offset, &frame, &ext) != 0) return false;
        if (frame.frameType == QN_FRAME_TYPE_VIDEO) return true;
    }
    return false;
}

// After a seek: the next video frames are ffprobe's video packets from `from` on.
void ExpectVideoFrom(CFileParseBase& file, const std::vector<Packet>& video, size_t from, const std::string& what)
{
    for (size_t k = from; k < std::min(video.size(), from + 12); ++k) {
        FrameInfo f;
        int64_t offset = -1;
        ASSERT_TRUE(NextVideo(file, f, offset)) << what << " frame " << k;
        EXPECT_EQ(offset, video[k].pos) << what << " frame " << k;
        EXPECT_EQ(static_cast<int64_t>(f.streamLen), video[k].size) << what << " frame " << k;
        EXPECT_EQ(static_cast<int>(f.timeStamp), Ms(video[k])) << what << " frame " << k;
    }
}

size_t KeyBefore(const std::vector<Packet>& video, int64_t ms)
{
    size_t best = 0;
    for (size_t k = 0; k < video.size(); ++k) {
        if (video[k].key && Ms(video[k]) <= ms) best = k;
    }
    return best;
}

}  // namespace

TEST(FileParseBase, FullPassMatchesFfprobe)
{
    NEED_INPUTS();
    struct Case {
        const char* what;
        std::string path;
        bool ts;
        double seconds;
    };
    const Case cases[] = {{"ts", Made().ts, true, FormatDuration(Made().ts)}, {"h264", Made().h264, false, 8.0}};
    for (const Case& c : cases) {
        const std::vector<Packet> video = Video(Probe(c.path));
        ASSERT_GT(video.size(), 100u) << c.what;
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
            EXPECT_EQ(got[k].frame.frameSubType == 0, video[k].key) << c.what << " " << k;
            if (c.ts) EXPECT_EQ(static_cast<int>(got[k].frame.timeStamp), Ms(video[k])) << c.what << " " << k;
            if (::testing::Test::HasFailure() && k > 5) break;
        }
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
        file->GetIndexCount(-1, &count);
        EXPECT_EQ(count, static_cast<int>(rec.entries.size())) << c.what;

        // Frames read back by index hold the file's bytes.
        for (size_t k : {size_t(0), video.size() / 2, video.size() - 1}) {
            QN_INDEX_INFO info = got[k].info;
            FrameInfo frame;
            // The base reads frameLen bytes at frameOffset; a payload outside them is refused.
            const bool inside = got[k].info.streamOffset - got[k].info.frameOffset + got[k].frame.streamLen <=
                                got[k].frame.frameLen;
            ASSERT_EQ(file->GetFrameByIndex(&info, &frame, nullptr), inside ? 0 : QN_ERROR_PARAMETER) << c.what << k;
            EXPECT_TRUE(c.ts || inside) << k;
            if (!inside) continue;
            EXPECT_EQ(info.frameOffset, got[k].info.frameOffset);
            EXPECT_EQ(0, std::memcmp(frame.framePointer, bytes.data() + info.frameOffset,
                                     static_cast<size_t>(frame.frameLen)))
                << c.what << " " << k;
        }
        QN_INDEX_INFO none;
        none.index = count;
        FrameInfo frame;
        EXPECT_EQ(file->GetFrameByIndex(&none, &frame, nullptr), QN_ERROR_INVALID_INDEX) << c.what;
        EXPECT_EQ(file->GetFrameByIndex(nullptr, &frame, nullptr), QN_ERROR_PARAMETER) << c.what;
    }
}
