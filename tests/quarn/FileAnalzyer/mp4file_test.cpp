// The MP4/MOV file reader on files made by ffmpeg and GStreamer at test time: the index
// per track against ffprobe, frames read by index against ffmpeg's Annex B, ADTS and
// raw audio output, the read cursor and its seeks, 64-bit offsets past 4 GiB, forward
// reading, reads during indexing, and damaged and hostile files.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FileAnalzyer/MP4/MP4File.h"
#include "Mp4Fixtures.h"
#include "TestUtil.h"
#include "Tools/FileFactory.h"

using namespace Kavro::Quarn;
using mp4fix::Packet;

namespace {

// Everything one pass reported.
class Collector : public IIndexCallBack {
public:
    int OnIndex(QN_INDEX_INFO* index, FrameInfo* frame, ExtKVAVIFrameInfo*) override
    {
        // Each call adds one element to entries and one to bytes, an empty string when no payload
        // is given. So entries[i] and bytes[i] describe the same frame. The payload is copied
        // here, so the tests do not depend on the reader's buffer after the callback.
        entries.push_back({*index, *frame});
        if (frame->framePointer != nullptr && frame->frameLen > 0) {
            bytes.emplace_back(reinterpret_cast<const char*>(frame->framePointer), size_t(frame->frameLen));
        } else {
            bytes.emplace_back();
        }
        return answer;
    }
    int OnFileInfo(QN_FILE_INFO* info) override
    {
        // Counted so that a test can check that the summary comes exactly once per pass.
        ++infos;
        fileInfo = *info;
        return 0;
    }
    std::vector<FILE_INDEX_INFO> entries;
    std::vector<std::string> bytes;
    QN_FILE_INFO fileInfo{};
    int infos = 0;
    int answer = 0;
};

// Holds the reader together with what its pass reported, since the tests go on reading frames
// after parsing. Parse keeps it behind a pointer, so the address of pass given to the reader stays
// the same when the result is returned. The result is -1 until a parse has run.
struct Parsed {
    std::unique_ptr<CMP4File> reader{new CMP4File()};
    Collector pass;
    int result = -1;
};

std::unique_ptr<Parsed> Parse(const std::string& path, bool base = true, bool forward = false)
{
    std::unique_ptr<Parsed> p(new Parsed());
    // Must come before the parse, because the mode also changes the indexing: a forward pass
    // reports frames without their bytes.
    if (forward) p->reader->SetExtCommonInfo(QN_PARAM_FILEPARSER_NO_FRAME_OUT_LESS_SEEK, nullptr, 0);
    IFileManipPtr file = CFileFactory::createFileManipObj(path.c_str(), IFileManipulate::READ_ONLY);
    p->result = base ? p->reader->BaseParseFile(file, &p->pass, true) : p->reader->ParseFile(file, &p->pass);
    return p;
}

// Index records of the whole file, without bytes.
std::vector<FILE_INDEX_INFO> AllIndex(CMP4File& r)
{
    int count = 0;
    r.GetIndexCount(-1, &count);
    // A negative count becomes an empty array instead of a huge size. The same count is handed to
    // GetAllIndex as the room available, and only the number it reports as filled is paired up
    // below.
    std::vector<QN_INDEX_INFO> idx(size_t(std::max(count, 0)));
    std::vector<FrameInfo> fr(idx.size());
    int got = 0;
    r.GetAllIndex(-1, idx.data(), fr.data(), count, &got);
    std::vector<FILE_INDEX_INFO> out;
    for (int k = 0; k < got; ++k) out.push_back({idx[size_t(k)], fr[size_t(k)]});
    return out;
}

// The frame at a merged position, read by index; "" when the read fails.
std::string FrameAt(CMP4File& r, int64_t position, FrameInfo* frameOut = nullptr)
{
    QN_INDEX_INFO info{};
    // Only the number is filled in; the reader finds the rest from it. Numbers run over the merged
    // order of all tracks, not per track.
    info.index = position;
    FrameInfo frame{};
    if (r.GetFrameByIndex(&info, &frame, nullptr) != 0) return "";
    if (frameOut != nullptr) *frameOut = frame;
    // The bytes are copied into the string, so two results can be compared even when both come
    // from the same reader.
    return std::string(reinterpret_cast<const char*>(frame.framePointer), size_t(frame.frameLen));
}

// Track of an index record: 0 video, 1 first and 2 second sound track.
int TrackOf(const FrameInfo& f) { return f.frameType == QN_FRAME_TYPE_VIDEO ? 0 : 1 + f.curChannel; }


// Names what a track's bytes are compared with. kAnnexB goes frame by frame through ExpectAnnexB;
// kAdts and kAlaw compare the joined track with ffmpeg's output; kSamples takes the bytes at the
// packet positions in the file itself; kMpeg4Config does the same but expects more bytes in front
// of key frames.
enum Check { kAnnexB, kAdts, kAlaw, kSamples, kMpeg4Config };

// The order of checks must follow TrackOf: video first, then the sound tracks. The number of
// checks is also the number of tracks expected in the file.
struct Case {
    const char* what;
    std::string make;  // shell command writing OUT
    const char* ext;
    std::vector<Check> checks;  // per track: video, first and second sound track
    const char* bsf;            // the Annex B filter of the video track
    int audioType;              // encode type of the first sound track
};

// Other tests pick rows by number: 0 for B-frames with the moov last, 1 for faststart, 5 for video
// with two sound tracks. A row inserted before these would give those tests other input, so add
// new ones at the end.
std::vector<Case> Cases()
{
    const std::string v = "-f lavfi -i testsrc2=size=320x240:rate=25 ";
    const std::string a = "-f lavfi -i sine=f=440:sample_rate=44100 ";
    const std::string ff = "ffmpeg -v error -y ";
    const std::string o = "-pix_fmt yuv420p ";
    return {
        {"h264 with B-frames, aac, moov at the end", ff + v + a + "-t 3 " + o + "-c:v libx264 -g 25 -c:a aac OUT", ".mp4",
         {kAnnexB, kAdts}, "h264_mp4toannexb", QN_ENCODE_AUDIO_AAC},
        {"h264 without B-frames, aac, faststart",
         ff + v + a + "-t 3 " + o + "-c:v libx264 -bf 0 -g 30 -c:a aac -movflags +faststart OUT", ".mp4", {kAnnexB, kAdts},
         "h264_mp4toannexb", QN_ENCODE_AUDIO_AAC},
        {"h265 hvc1, aac", ff + v + a + "-t 3 " + o + "-c:v libx265 -tag:v hvc1 -x265-params log-level=error:keyint=25 -c:a aac OUT",
         ".mp4", {kAnnexB, kAdts}, "hevc_mp4toannexb", QN_ENCODE_AUDIO_AAC},
        {"mpeg4, mp3", ff + v + a + "-t 3 " + o + "-c:v mpeg4 -bf 2 -g 25 -c:a libmp3lame OUT", ".mp4", {kMpeg4Config, kSamples},
         nullptr, QN_ENCODE_AUDIO_MP3},
        {"mjpeg, g.711 a-law in mov",
         ff + v + "-f lavfi -i sine=f=440:sample_rate=8000 -t 2 " + o + "-c:v mjpeg -c:a pcm_alaw OUT", ".mov",
         {kSamples, kAlaw}, nullptr, QN_ENCODE_AUDIO_G711A},
        {"h264, two aac tracks",
         ff + v + a + "-f lavfi -i sine=f=880:sample_rate=22050 -map 0 -map 1 -map 2 -t 3 " + o + "-c:v libx264 -c:a aac -ac 1 OUT",
         ".mp4", {kAnnexB, kAdts, kAdts}, "h264_mp4toannexb", QN_ENCODE_AUDIO_AAC},
        {"gstreamer h264, aac",
         "gst-launch-1.0 -q -e videotestsrc num-buffers=75 ! video/x-raw,width=320,height=240,framerate=25/1 ! "
         "x264enc ! h264parse ! mp4mux name=m ! filesink location=OUT audiotestsrc num-buffers=130 ! "
         "audio/x-raw,rate=44100 ! audioconvert ! avenc_aac ! aacparse ! m.",
         ".mp4", {kAnnexB, kAdts}, "h264_mp4toannexb", QN_ENCODE_AUDIO_AAC},
    };
}

std::string Make(const Case& c)
{
    std::string cmd = c.make;
    const std::string out = testutil::TempPath(c.ext);
    // Replaces the first OUT only, so the word must not occur earlier in a command. A command
    // without it makes replace throw. The quotes keep the shell from splitting the path.
    cmd.replace(cmd.find("OUT"), 3, "'" + out + "'");
    return testutil::Run(cmd + " >/dev/null 2>&1") == 0 ? out : "";
}

// A macro, so that a skip leaves the test body itself and not a helper. The do/while makes it one
// statement that takes a semicolon.
#define NEED_TOOLS()             \
    do {                         \
        SKIP_WITHOUT("ffmpeg");  \
        SKIP_WITHOUT("ffprobe"); \
    } while (0)

}  // namespace

TEST(Mp4File, IndexAndFramesEqualFfmpeg)
{
    NEED_TOOLS();
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = Make(c);
        ASSERT_FALSE(path.empty()) << "the input could not be made";
        const std::vector<uint8_t> file = testutil::ReadFile(path);
        std::unique_ptr<Parsed> p = Parse(path);
        ASSERT_EQ(p->result, 0);
        CMP4File& r = *p->reader;

        // The summary: mvhd's duration, counts of the tracks.
        ASSERT_EQ(p->pass.infos, 1);
        EXPECT_NEAR(double(p->pass.fileInfo.duration), mp4fix::ProbeDuration(path), 1.0);
        EXPECT_EQ(p->pass.fileInfo.filesize64, int64_t(file.size()));
        // The callback must have been called once per frame counted in the summary.
        EXPECT_EQ(p->pass.fileInfo.framenum, p->pass.entries.size());

        // Per track, the index equals ffprobe's packets.
        const std::vector<FILE_INDEX_INFO> all = AllIndex(r);
        ASSERT_EQ(all.size(), p->pass.entries.size());
        // One list for each value of TrackOf. The pointers refer to elements of all, which must
        // therefore not change while they are in use.
        std::vector<std::vector<const FILE_INDEX_INFO*>> tracks(3);
        for (const auto& e : all) tracks[size_t(TrackOf(e.frameInfo))].push_back(&e);
        std::vector<std::vector<Packet>> probed;
        std::vector<Packet> videoPackets;
        // ffprobe's streams come in the order of the file. The video stream is set aside and put
        // in front afterwards, so that probed has the order of TrackOf: audio, video becomes
        // video, audio. Streams without packets are left out.
        for (auto& s : mp4fix::ProbeByStream(path)) {
            if (s.second.empty()) continue;
            if (s.second[0].kind == "video") videoPackets = s.second;
            else probed.push_back(s.second);
        }
        probed.insert(probed.begin(), videoPackets);
        ASSERT_EQ(probed.size(), c.checks.size());
        for (size_t t = 0; t < c.checks.size(); ++t) {
            SCOPED_TRACE("track " + std::to_string(t));
            if (c.checks[t] == kAlaw) continue;  // ffprobe gives chunks, the reader samples
            ASSERT_EQ(tracks[t].size(), probed[t].size());
            int mismatches = 0;
            for (size_t k = 0; k < probed[t].size(); ++k) {
                const FrameInfo& f = tracks[t][k]->frameInfo;
                const Packet& q = probed[t][k];
                const bool key = f.frameType != QN_FRAME_TYPE_VIDEO || f.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME ||
                                 f.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_JPEG_FRAME;
                // The decode time counts only when its flag is set. Otherwise the frame is shown
                // in decoding order and its time stamp must equal ffprobe's dts as well.
                const int64_t dts = f.decodeTimeFlag ? f.decodeTimeStamp : f.timeStamp;
                const bool same = tracks[t][k]->indexInfo.frameOffset == q.pos &&
                                  tracks[t][k]->indexInfo.streamOffset == q.pos && f.frameLen == q.size &&
                                  key == q.key && f.timeStamp == q.ptsMs && dts == q.dtsMs;
                // The counter moves on each mismatch, but only the first three are described. With
                // ten wrong frames there are three messages and the check after the loop reports
                // 10.
                if (!same && mismatches++ < 3) {
                    ADD_FAILURE() << k << ": at " << tracks[t][k]->indexInfo.frameOffset << "+" << f.frameLen << " key "
                                  << key << " pts " << f.timeStamp << " dts " << dts << "; ffprobe " << q.pos << "+"
                                  << q.size << " key " << q.key << " pts " << q.ptsMs << " dts " << q.dtsMs;
                }
            }
            EXPECT_EQ(mismatches, 0);
        }

        // Frames read by index, per track, against ffmpeg's own output.
        std::vector<std::vector<std::string>> frames(3);
        // Runs parallel to frames[0], one flag per video frame, and tells ExpectAnnexB which
        // frames are key frames.
        std::vector<bool> keys;
        for (size_t i = 0; i < all.size(); ++i) {
            FrameInfo f{};
            const std::string bytes = FrameAt(r, int64_t(i), &f);
            ASSERT_FALSE(bytes.empty()) << i;
            frames[size_t(TrackOf(f))].push_back(bytes);
            if (f.frameType == QN_FRAME_TYPE_VIDEO) {
                keys.push_back(f.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME);
                // The picture of every frame, from the key frame's parameters.
                EXPECT_EQ(int(f.width), 320) << i;
                EXPECT_EQ(int(f.height), 240) << i;
                EXPECT_EQ(int(f.cropBeforeWidth), 320) << i;
                if (f.frameEncodeType == QN_ENCODE_VIDEO_KV_H265) {
                    EXPECT_EQ(int(f.nVideoBitDepth), 8) << i;
                }
            }
            // Only the first sound track is compared, because a row of the table gives just one
            // audio type.
            if (f.frameType == QN_FRAME_TYPE_AUDIO && f.curChannel == 0) {
                EXPECT_EQ(int(f.frameEncodeType), c.audioType);
            }
        }
        for (size_t t = 0; t < c.checks.size(); ++t) {
            SCOPED_TRACE("bytes of track " + std::to_string(t));
            std::string joined;
            for (const auto& b : frames[t]) joined += b;
            // ffmpeg counts audio streams from 0, so track 1 is 0:a:0 and track 2 is 0:a:1.
            const std::string map = t == 0 ? "-map 0:v" : "-map 0:a:" + std::to_string(t - 1);
            switch (c.checks[t]) {
            case kAnnexB: mp4fix::ExpectAnnexB(path, c.bsf, frames[t], keys); break;
            case kAdts: EXPECT_TRUE(joined == mp4fix::FfmpegOut(path, map + " -c copy -f adts")); break;
            case kAlaw: {
                EXPECT_TRUE(joined == mp4fix::FfmpegOut(path, map + " -c copy -f alaw"));
                const size_t samples = joined.size();
                // A-law takes one byte per sample and the tone is mono, so the joined size is the
                // number of samples. Two seconds at 8000 Hz give about 16000 frames of one byte
                // each.
                EXPECT_EQ(frames[t].size(), samples);  // one frame per sample
                break;
            }
            case kSamples:
            case kMpeg4Config: {
                bool same = true;
                for (size_t k = 0; k < frames[t].size(); ++k) {
                    const std::string& b = frames[t][k];
                    const Packet& q = probed[t][k];
                    const std::string sample(reinterpret_cast<const char*>(&file[size_t(q.pos)]), size_t(q.size));
                    // MPEG-4 key frames carry the decoder configuration first.
                    const bool withConfig = c.checks[t] == kMpeg4Config && q.key;
                    // The sample must be the tail of the frame. With a sample of 900 bytes and a
                    // frame of 946 the comparison starts at 46. The size is checked first, since
                    // the unsigned difference would wrap for a shorter frame.
                    same = same && b.size() >= sample.size() && b.compare(b.size() - sample.size(), sample.size(), sample) == 0;
                    // 00 00 01 B0 is the MPEG-4 start code that opens the configuration. The
                    // length 4 is given because the literal begins with zero bytes, where a plain
                    // C string would end. Frames without configuration must match the sample in
                    // length too.
                    if (withConfig) same = same && b.size() > sample.size() && b.compare(0, 4, std::string("\0\0\1\xB0", 4)) == 0;
                    if (!withConfig) same = same && b.size() == sample.size();
                }
                EXPECT_TRUE(same);
                break;
            }
            }
        }
        // The frames reported during indexing carry the same bytes.
        for (size_t i = 0; i < all.size(); i += 7) {
            // The callback order is the merged order, so one position serves for both. Steps of 7
            // check frames 0, 7, 14 and so on, spread over the tracks.
            EXPECT_TRUE(p->pass.bytes[i] == FrameAt(r, int64_t(i))) << i;
        }
    }
}

// After the base parse, the cursor yields every frame in merged order, then 19; seeks.
TEST(Mp4File, ReadCursorAndSeeks)
{
    NEED_TOOLS();
    const Case c = Cases()[0];
    const std::string path = Make(c);
    ASSERT_FALSE(path.empty());
    std::unique_ptr<Parsed> p = Parse(path);
    ASSERT_EQ(p->result, 0);
    CMP4File& r = *p->reader;
    const std::vector<FILE_INDEX_INFO> all = AllIndex(r);
    ASSERT_GT(all.size(), 100u);
    // The base parse leaves the cursor at the first frame. Each read moves it on by one, so the
    // reads must come in the order of the index, with video and sound mixed.
    for (size_t i = 0; i < all.size(); ++i) {
        int64_t offset = -1;
        FrameInfo f{};
        ASSERT_EQ(r.ReadOneFrame(&offset, &f, nullptr), 0) << i;
        EXPECT_EQ(offset, all[i].indexInfo.frameOffset);
        EXPECT_EQ(int(f.frameType), int(all[i].frameInfo.frameType));
    }
    int64_t offset = 0;
    FrameInfo f{};
    EXPECT_EQ(r.ReadOneFrame(&offset, &f, nullptr), QN_ERROR_READ_FILE_END);

    // A video frame's offset resumes there; other offsets are refused.
    size_t target = 0;
    // Looks for the first video frame in the second half, because the seek is meant for video
    // offsets. Without one, target stays 0 and the assertion below fails.
    for (size_t i = all.size() / 2; i < all.size(); ++i) {
        if (all[i].frameInfo.frameType == QN_FRAME_TYPE_VIDEO) {
            target = i;
            break;
        }
    }
    ASSERT_GT(target, 0u);
    EXPECT_EQ(r.SeekByFileOffset(all[target].indexInfo.frameOffset, 0), 0);
    ASSERT_EQ(r.ReadOneFrame(&offset, &f, nullptr), 0);
    EXPECT_EQ(offset, all[target].indexInfo.frameOffset);
    // One byte past a listed offset is refused: the seek needs an exact match and does not go to
    // the nearest frame.
    EXPECT_EQ(r.SeekByFileOffset(all[target].indexInfo.frameOffset + 1, 0), -1);
    // Of the two times tried, 5000 is refused and 0 is accepted as a return to the start. The read
    // after it must give the first frame again.
    EXPECT_EQ(r.SeekByTime(5000), -1);
    EXPECT_EQ(r.SeekByTime(0), 0);
    ASSERT_EQ(r.ReadOneFrame(&offset, &f, nullptr), 0);
    EXPECT_EQ(offset, all[0].indexInfo.frameOffset);

    // Kinds are counted by the index mask.
    int videos = 0, keys = 0, audio = 0;
    for (const auto& e : all) {
        // Each comparison adds 0 or 1. The counts from the index records are then held against the
        // mask queries and against the summary.
        videos += e.frameInfo.frameType == QN_FRAME_TYPE_VIDEO;
        keys += e.frameInfo.frameType == QN_FRAME_TYPE_VIDEO && e.frameInfo.frameSubType == 0;
        audio += e.frameInfo.frameType == QN_FRAME_TYPE_AUDIO;
    }
    int n = -1;
    EXPECT_EQ(r.GetIndexCount(QN_INDEX_BIT_FLAG_VIDEO_I, &n), 0);
    EXPECT_EQ(n, keys);
    EXPECT_EQ(r.GetIndexCount(QN_INDEX_BIT_FLAG_AUDIO, &n), 0);
    EXPECT_EQ(n, audio);
    EXPECT_EQ(int(p->pass.fileInfo.keyframenum), keys);
    EXPECT_EQ(int(p->pass.fileInfo.videonum), videos);
    QN_INDEX_INFO one{};
    // The number one past the last gives the empty-list code here, not the invalid-index code that
    // CIndexList gives in such a case.
    EXPECT_EQ(r.GetOneIndex(int(all.size()), &one, nullptr, nullptr), QN_ERROR_LIST_EMPTY);
}

// Without base-read mode the cursor has nothing; the facade detects and reads the file.
TEST(Mp4File, ThroughTheFacade)
{
    NEED_TOOLS();
    const std::string path = Make(Cases()[1]);
    ASSERT_FALSE(path.empty());
    // The cast is needed because the function takes a plain char pointer. The handle belongs to
    // the test and is given back with QN_Destroy.
    void* h = QN_CreateFileHandle(0, const_cast<char*>(path.c_str()));
    ASSERT_NE(h, nullptr);
    int type = -1;
    EXPECT_EQ(QN_GetFileStreamType(h, &type), 0);
    EXPECT_EQ(type, QN_STREAM_TYPE_MP4);
    EXPECT_EQ(QN_Destroy(h), 0);
}

// 64-bit chunk offsets with a 64-bit mdat size, and the same with the samples moved
// past 4 GiB by a sparse gap: the same frames at the moved offsets.
TEST(Mp4File, SixtyFourBitOffsets)
{
    NEED_TOOLS();
    const std::string path = Make(Cases()[0]);
    ASSERT_FALSE(path.empty());
    std::unique_ptr<Parsed> ref = Parse(path);
    ASSERT_EQ(ref->result, 0);
    const std::vector<FILE_INDEX_INFO> refIndex = AllIndex(*ref->reader);
    // With gap 0 only the box formats differ from the source. The second gap is 4294971392, so an
    // offset cut to 32 bits would point just 4096 bytes past its old place and the frames would
    // not match.
    const uint64_t gaps[] = {0, (uint64_t(1) << 32) + 4096};
    for (uint64_t gap : gaps) {
        SCOPED_TRACE("gap " + std::to_string(gap));
        const std::string copy = testutil::TempPath(".mp4");
        ASSERT_TRUE(mp4fix::WriteCo64Copy(path, copy, gap));
        std::unique_ptr<Parsed> p = Parse(copy);
        ASSERT_EQ(p->result, 0);
        const std::vector<FILE_INDEX_INFO> index = AllIndex(*p->reader);
        ASSERT_EQ(index.size(), refIndex.size());
        bool same = true;
        for (size_t i = 0; i < index.size(); ++i) {
            // A frame at offset 48 in the source must be reported at 4294971440. Bytes are
            // compared as well, since a right number in the index does not prove that the read
            // seeks that far. After the first difference the remaining reads are skipped.
            same = same && index[i].indexInfo.frameOffset == refIndex[i].indexInfo.frameOffset + int64_t(gap) &&
                   FrameAt(*p->reader, int64_t(i)) == FrameAt(*ref->reader, int64_t(i));
        }
        EXPECT_TRUE(same);
        // The copies with the gap have an apparent size above 4 GiB, so each is removed as soon as
        // it has been checked.
        std::remove(copy.c_str());
    }
}

// Fragmented output has a moov without samples.
TEST(Mp4File, FragmentedFilesAreRefused)
{
    NEED_TOOLS();
    const std::string path = testutil::TempPath(".mp4");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc2=size=160x120:rate=25 -t 2 -pix_fmt yuv420p -c:v libx264 -movflags "
                                 "frag_keyframe+empty_moov '" + path + "'"));
    EXPECT_EQ(Parse(path)->result, QN_ERROR_BAD_FORMATTED);
    // Only ftyp and mdat: no moov.
    std::vector<uint8_t> f = testutil::ReadFile(Make(Cases()[0]));
    for (const auto& b : mp4fix::TopBoxes(f)) {
        // Works because this row writes the moov last: cutting at its start leaves the boxes
        // before it whole.
        if (b.type == "moov") f.resize(b.pos);
    }
    const std::string cut = testutil::TempPath(".mp4");
    ASSERT_TRUE(testutil::WriteFile(cut, f.data(), f.size()));
    EXPECT_EQ(Parse(cut)->result, QN_ERROR_BAD_FORMATTED);
}

// Forward reading: frames in index order equal the positioned reads with no backward
// seek; an out-of-order read still gives the right frame. Also through the storage
// adapter, whose files are always read forward.
TEST(Mp4File, ForwardReading)
{
    NEED_TOOLS();
    const std::string path = Make(Cases()[5]);  // video and two sound tracks
    ASSERT_FALSE(path.empty());
    std::unique_ptr<Parsed> ref = Parse(path);
    ASSERT_EQ(ref->result, 0);
    const size_t n = AllIndex(*ref->reader).size();
    // The reads themselves do not matter, only the seeks they cause. The tracks are interleaved in
    // the index, which does not follow the byte order of the file.
    for (size_t i = 0; i < n; ++i) FrameAt(*ref->reader, int64_t(i));
    EXPECT_GT(ref->reader->GetBackwardSeeks(), 0);  // positioned reads in index order go back

    const std::string root = testutil::TempPath("_store");
    ASSERT_EQ(testutil::Run("mkdir -p '" + root + "' && cp '" + path + "' '" + root + "/clip.mp4'"), 0);
    // These settings must be in place before the second source is opened. They hold for the whole
    // process, so they are removed after the loop to keep later tests unaffected.
    setenv("KAVRO_STORAGE_ADAPTER", FAKE_ADAPTER, 1);
    setenv("FAKE_YZT_ROOT", root.c_str(), 1);
    setenv("FAKE_YZT_USER", "user", 1);
    setenv("FAKE_YZT_PASSWORD", "pw", 1);
    setenv("FAKE_YZT_CHUNK", "7000", 1);
    const std::string url = "yzt://user:pw@127.0.0.1:1/clip.mp4";
    for (const std::string& source : {path, url}) {
        SCOPED_TRACE(source);
        // Forward mode is requested for the local path only. For the storage source the argument
        // is false, and the checks below show that reading goes forward all the same.
        std::unique_ptr<Parsed> p = Parse(source, true, source == path);
        ASSERT_EQ(p->result, 0);
        ASSERT_EQ(AllIndex(*p->reader).size(), n);
        EXPECT_TRUE(p->pass.bytes[0].empty());  // forward indexing reads no frame bytes
        bool same = true;
        for (size_t i = 0; i < n; ++i) same = same && FrameAt(*p->reader, int64_t(i)) == FrameAt(*ref->reader, int64_t(i));
        EXPECT_TRUE(same);
        // Must be checked before the two reads below. Frame 5 lies behind the last frame read and
        // may need a step back, which would spoil the count.
        EXPECT_EQ(p->reader->GetBackwardSeeks(), 0);
        EXPECT_TRUE(FrameAt(*p->reader, 5) == FrameAt(*ref->reader, 5));
        // After frame 5 this jumps ahead over nearly the whole file, so both directions are tried
        // out of order.
        EXPECT_TRUE(FrameAt(*p->reader, int64_t(n) - 1) == FrameAt(*ref->reader, int64_t(n) - 1));
    }
    for (const char* v : {"KAVRO_STORAGE_ADAPTER", "FAKE_YZT_ROOT", "FAKE_YZT_USER", "FAKE_YZT_PASSWORD", "FAKE_YZT_CHUNK"}) {
        unsetenv(v);
    }
}

// Reads by index from a second thread while the index grows.
TEST(Mp4File, ReadsDuringIndexing)
{
    NEED_TOOLS();
    const std::string path = Make(Cases()[5]);
    ASSERT_FALSE(path.empty());
    std::unique_ptr<Parsed> ref = Parse(path);
    ASSERT_EQ(ref->result, 0);
    CMP4File reader;
    Collector pass;
    // Set by the worker after its parse and polled by the main thread, so it has to be atomic. The
    // worker shares reader with the main thread, while ref is used by the main thread alone.
    std::atomic<bool> done{false};
    std::thread worker([&] {
        IFileManipPtr file = CFileFactory::createFileManipObj(path.c_str(), IFileManipulate::READ_ONLY);
        EXPECT_EQ(reader.BaseParseFile(file, &pass, true), 0);
        done = true;
    });
    int good = 0;
    std::mt19937 rng(7);
    while (!done) {
        // Positions not indexed yet, or past the end of the file, give an empty string and are
        // passed over. What is returned must already be the right frame, even with indexing under
        // way.
        const int64_t i = int64_t(rng() % 400);
        const std::string got = FrameAt(reader, i);
        if (!got.empty()) {
            EXPECT_TRUE(got == FrameAt(*ref->reader, i)) << i;
            ++good;
        }
        int count = 0;
        reader.GetIndexCount(-1, &count);
    }
    worker.join();
    // How many reads succeed depends on the timing of the threads, so the number is recorded and
    // not asserted.
    RecordProperty("framesReadDuringIndexing", good);
    EXPECT_TRUE(FrameAt(reader, 3) == FrameAt(*ref->reader, 3));
}

// Hostile sizes and counts answer errors or fewer frames, without a hang or a large
// allocation; random changes to the moov bytes are read safely.
TEST(Mp4File, HostileFiles)
{
    NEED_TOOLS();
    const std::string path = Make(Cases()[1]);  // faststart: ftyp, moov, free, mdat
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> good = testutil::ReadFile(path);
    std::unique_ptr<Parsed> ref = Parse(path);
    ASSERT_EQ(ref->result, 0);
    // The frame count of the intact file, used below as the limit for the damaged copies.
    const size_t frames = ref->pass.entries.size();
    size_t moov = 0, moovSize = 0;
    for (const auto& b : mp4fix::TopBoxes(good)) {
        // Position and size of the moov as stored in the file. The damage below is aimed relative
        // to these, so they must be found before the table is built.
        if (b.type == "moov") moov = b.pos, moovSize = b.size;
    }
    ASSERT_GT(moovSize, 0u);

    // One way of damaging a fresh copy of the good file. When mayRead is false the parse has to
    // fail; when it is true both success and an error are accepted, and only the limits on frames
    // and reads apply.
    struct Damage {
        std::string what;
        std::function<void(std::vector<uint8_t>&)> apply;
        bool mayRead;  // the file may still give frames
    };
    std::vector<Damage> table;
    // A box header takes 8 bytes, so sizes 2 to 7 are impossible. Size 0 means up to the end of
    // the file, which swallows the moov, and size 1 means that the next eight bytes, here brand
    // and version, are a 64-bit size.
    for (uint32_t s = 0; s < 8; ++s) {
        table.push_back({"ftyp size " + std::to_string(s), [s](std::vector<uint8_t>& f) { mp4fix::Put32(f, 0, s); }, false});
    }
    table.push_back({"ftyp size past the end", [](std::vector<uint8_t>& f) { mp4fix::Put32(f, 0, 0x7FFFFFF0); }, false});
    table.push_back({"moov size past the end", [moov](std::vector<uint8_t>& f) { mp4fix::Put32(f, moov, 0xFFFFFFF0); }, false});
    // The eight bytes after the header are the size and name of the mvhd box. Read as one 64-bit
    // number, they give a size far beyond the file.
    table.push_back({"moov size 1, 64-bit size huge", [moov](std::vector<uint8_t>& f) { mp4fix::Put32(f, moov, 1); }, false});
    // A box of size 0 reaches to the end of the file and still contains its children, so frames
    // may be found.
    table.push_back({"moov size 0 (to the end)", [moov](std::vector<uint8_t>& f) { mp4fix::Put32(f, moov, 0); }, true});
    for (const char* box : {"stts", "stsz", "stsc", "stco", "stss", "ctts"}) {
        // Count field of the video track's box, and of every such box.
        table.push_back({std::string("count 0xFFFFFFFF in ") + box,
                         [box, moov](std::vector<uint8_t>& f) {
                             for (size_t at = mp4fix::FindCode(f, box, moov); at != std::string::npos;
                                  at = mp4fix::FindCode(f, box, at + 4)) {
                                 // From the box name on come 4 bytes of name, 4 of version and
                                 // flags, then the count at 8. In stsz the constant sample size
                                 // stands at 8 and the count follows at 12.
                                 mp4fix::Put32(f, at + (std::string(box) == "stsz" ? 12 : 8), 0xFFFFFFFF);
                             }
                         },
                         true});
        table.push_back({std::string("constant sizes in ") + box,
                         [box, moov](std::vector<uint8_t>& f) {
                             const size_t at = mp4fix::FindCode(f, box, moov);
                             if (at != std::string::npos) {
                                 // Writes zero version and flags, then 1, then 0xFFFFFFFF. In stsz
                                 // this means 4294967295 samples of one byte each. In stts or ctts
                                 // it is one run of as many samples, and in stco a single chunk at
                                 // that offset. A reader that trusted the number would loop or
                                 // allocate without end.
                                 mp4fix::Put32(f, at + 4, 0);
                                 mp4fix::Put32(f, at + 8, 1);
                                 mp4fix::Put32(f, at + 12, 0xFFFFFFFF);
                             }
                         },
                         true});
        table.push_back({std::string("size 0 of ") + box,
                         [box, moov](std::vector<uint8_t>& f) {
                             const size_t at = mp4fix::FindCode(f, box, moov);
                             // The size field stands in the 4 bytes before the name. Size 0 lets
                             // this box claim everything after it.
                             if (at != std::string::npos) mp4fix::Put32(f, at - 4, 0);
                         },
                         true});
    }
    // The stored moov size still names the full length, so the box now reaches past the end of the
    // file.
    table.push_back({"truncated moov", [moov, moovSize](std::vector<uint8_t>& f) { f.resize(moov + moovSize / 2); }, false});
    table.push_back({"next_track_ID 0", [moov](std::vector<uint8_t>& f) {
                         const size_t at = mp4fix::FindCode(f, "mvhd", moov);
                         // The box begins 4 bytes before its name. In the 108-byte mvhd of version
                         // 0, next_track_ID is the last field, at 104.
                         mp4fix::Put32(f, at - 4 + 104, 0);
                     },
                     true});

    for (const Damage& d : table) {
        SCOPED_TRACE(d.what);
        std::vector<uint8_t> f = good;
        d.apply(f);
        const std::string bad = testutil::TempPath(".mp4");
        ASSERT_TRUE(testutil::WriteFile(bad, f.data(), f.size()));
        std::unique_ptr<Parsed> p = Parse(bad);
        if (!d.mayRead) {
            EXPECT_NE(p->result, 0);
        }
        // Huge counts must not turn into invented frames: at most one more than the intact file
        // has is allowed.
        EXPECT_LE(p->pass.entries.size(), frames + 1);
        // Reads the reported frames as well, since a bad offset or size may do harm only when the
        // payload is fetched. An empty result is accepted.
        for (size_t i = 0; i < p->pass.entries.size() && i < 300; ++i) FrameAt(*p->reader, int64_t(i));
        std::remove(bad.c_str());
    }

    // Bounded mutation run over the moov bytes.
    std::mt19937 rng(1234);
    for (int round = 0; round < 150; ++round) {
        std::vector<uint8_t> f = good;
        const int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // The remainder is below moovSize, so the edit stays inside the moov, its own header
            // included.
            const size_t at = moov + rng() % moovSize;
            // About one edit in three writes 0xFF, which pushes sizes and counts to large values
            // more often than random bytes would.
            f[at] = rng() % 3 == 0 ? 0xFF : uint8_t(rng());
        }
        const std::string bad = testutil::TempPath(".mp4");
        ASSERT_TRUE(testutil::WriteFile(bad, f.data(), f.size()));
        std::unique_ptr<Parsed> p = Parse(bad);
        // Stays 0 when the query does not fill it in, and the loop below then reads nothing. The
        // parse result is not checked, because a changed byte may be harmless or fatal.
        int count = 0;
        p->reader->GetIndexCount(-1, &count);
        // Reads every third of the first 200 positions, which limits the work per round to 67
        // reads.
        for (int i = 0; i < count && i < 200; i += 3) FrameAt(*p->reader, i);
        std::remove(bad.c_str());
    }
}
