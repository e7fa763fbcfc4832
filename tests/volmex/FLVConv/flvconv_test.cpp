// The FLV converter through the exported functions: ffmpeg-made sources converted to FLV
// files and streams, compared with the source by ffprobe and ffmpeg, and the wiring, the
// sinks and the option keys of both targets.
#include <gtest/gtest.h>

#include <algorithm>

#include "FLV/FLVVolmex.h"
#include "FlvConvUtil.h"

using flvt::Bytes;
using Kavro::Volmex::CFLVVolmex;

namespace {

// An empty list passes as well, so this says that no input call failed, not that there was one.
bool AllZero(const std::vector<int>& v)
{
    return std::all_of(v.begin(), v.end(), [](int a) { return a == 0; });
}

// Stream copy runs the demuxer and the packet path without decoding anything, so the text holds
// complaints about the container and the time stamps. The exit status is dropped; callers compare
// the text with "", which means that ffmpeg had nothing to warn about.
std::string CopyMessages(const std::string& path)
{
    std::string out;
    testutil::Run("ffmpeg -nostdin -v warning -i '" + path + "' -map 0 -c copy -f null - 2>&1", &out);
    return out;
}

// Decodes every picture and sample, with -xerror and explode turning the first damaged unit into a
// stop. The result is "" only when ffmpeg was both silent and successful.
std::string StrictDecode(const std::string& path)
{
    std::string out;
    const int rc = testutil::Run("ffmpeg -nostdin -v error -xerror -err_detect explode -i '" + path + "' -f null - 2>&1", &out);
    // A run that fails without a word would look like a good one, so its exit status becomes the
    // text.
    return rc != 0 && out.empty() ? "exit status " + std::to_string(rc) : out;
}

// True when GStreamer's decodebin plays the file to its end (true when it is missing).
bool GstDecodes(const std::string& path)
{
    if (!testutil::HaveTool("gst-launch-1.0")) {
        return true;
    }
    // Each of the two branches taken from decodebin has its own queue, and so its own thread.
    // Without them one fakesink waiting for its first buffer could hold up the other and the
    // pipeline would hang.
    return testutil::Run("gst-launch-1.0 -q filesrc location='" + path + "' ! decodebin name=d d. ! queue ! fakesink d. ! "
                         "queue ! fakesink > /dev/null 2>&1") == 0;
}

// Payloads of an ADTS stream (headers of 7 or 9 bytes dropped).
std::vector<Bytes> AdtsPayloads(const Bytes& es)
{
    std::vector<Bytes> out;
    for (const auto& u : psfix::SplitAdts(es)) {
        // The lowest bit of the second ADTS byte is protection_absent: set, the header is 7 bytes;
        // clear, a 2-byte CRC follows and the payload starts at 9.
        const size_t head = (u.data[1] & 1) ? 7 : 9;
        out.emplace_back(u.data.begin() + static_cast<long>(head), u.data.end());
    }
    return out;
}

// The key is passed as a writable, zero-terminated copy that lives only for the duration of the
// call.
int Set(VXHANDLE h, const std::string& key, long value)
{
    std::vector<char> k(key.begin(), key.end());
    k.push_back('\0');
    return VX_SetParam(h, k.data(), value);
}

// The pointers lead into f.tags, so the File must outlive the result and its tags must stay
// unchanged. Passing a temporary would leave them dangling.
std::vector<const flvfix::Tag*> AudioTags(const flvfix::File& f)
{
    std::vector<const flvfix::Tag*> v;
    for (const auto& t : f.tags) {
        if (t.AudioFrame()) {
            v.push_back(&t);
        }
    }
    return v;
}

// Video of the output against the source: counts, key flags, DTS and PTS rebased to the
// first key frame, the units NAL by NAL and the decoded pictures.
void ExpectVideoAsSource(const std::string& src, const std::string& out)
{
    const auto s = flvt::Packets(src, "video");
    const auto o = flvt::Packets(out, "video");
    ASSERT_FALSE(s.empty());
    // Source packets ahead of the first key frame have no counterpart in the output, so output
    // packet i is held against source packet first + i. With the key frame at index 3 of 100
    // packets, 97 are expected.
    size_t first = 0;
    while (first < s.size() && !s[first].key) {
        ++first;
    }
    ASSERT_EQ(o.size(), s.size() - first);
    // The zero point is the key frame's DTS, not its PTS, so the reorder delay of B-frames has to
    // survive. A key frame with DTS 1400 ms and PTS 1480 ms must come out at 0 and 80.
    const long long base = flvt::Ms(s[first].dtsTime);
    for (size_t i = 0; i < o.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(o[i].key, s[first + i].key);
        // FLV stamps are whole milliseconds while the source may count in finer ticks, and the
        // base is rounded too, so a difference of one is rounding and not drift.
        EXPECT_NEAR(flvt::Ms(o[i].dtsTime), flvt::Ms(s[first + i].dtsTime) - base, 1);
        EXPECT_NEAR(flvt::Ms(o[i].ptsTime), flvt::Ms(s[first + i].ptsTime) - base, 1);
    }
    // FLV stores NAL units behind length fields, so the output goes through the bitstream filter
    // first. Comparing lists of units keeps the length of the start codes out of the result.
    EXPECT_EQ(mp4t::Nals(flvt::AnnexBOf(out, true)), mp4t::Nals(flvt::AnnexBOf(src, false)));
    const auto a = flvt::FrameMd5(src);
    // FrameMd5 returns an empty list when ffmpeg cannot read a file. Without this check two
    // unreadable files would count as equal.
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(flvt::FrameMd5(out), a);
}

TEST(FlvConv, BFrameH264WithAacKeepsOrderTimesUnitsAndPayloads)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src =
        flvt::Make(flvt::Video(4) + flvt::Tone(4, 48000, 2) + "-pix_fmt yuv420p -c:v libx264 -c:a aac -f mpegts", ".ts");
    ASSERT_FALSE(src.empty());
    const std::string out = testutil::TempPath(".flv");
    const mp4t::Result r = mp4t::ConvertFile(VX_FLV, testutil::ReadFile(src), out);
    ASSERT_EQ(r.open, 0);
    EXPECT_TRUE(AllZero(r.inputs));
    EXPECT_EQ(r.end, 0);

    const flvfix::File f = flvfix::Walk(testutil::ReadFile(out));
    ASSERT_TRUE(f.ok) << f.error;
    // In the FLV header flags 4 stands for audio and 1 for video, so 5 announces both.
    EXPECT_EQ(f.flags, 5);
    const auto meta = flvfix::MetaData(f.tags.at(0).body);
    // Sound format 10 is AAC in FLV.
    EXPECT_EQ(meta.at("audiocodecid"), 10);
    EXPECT_EQ(meta.at("stereo"), 1);
    EXPECT_EQ(meta.at("audiosamplerate"), 48000);
    EXPECT_EQ(meta.at("framerate"), 25);
    // The final size is known only after the last tag, so this entry holds only if the head was
    // filled in at the end of the conversion.
    EXPECT_EQ(meta.at("filesize"), static_cast<double>(testutil::ReadFile(out).size()));
    EXPECT_NEAR(meta.at("duration"), 4.0, 0.1);
    EXPECT_EQ(CopyMessages(out), "");
    EXPECT_EQ(StrictDecode(out), "");
    EXPECT_TRUE(GstDecodes(out));
    ExpectVideoAsSource(src, out);

    // AAC: the source's payloads from the first one written, one tag each, at the running
    // time of 1024 samples per frame from the first frame's own time.
    const auto srcAac = AdtsPayloads(flvt::AudioOf(src, "adts"));
    const auto tags = AudioTags(f);
    ASSERT_FALSE(tags.empty());
    // Two bytes precede the AAC data in a tag body: the sound format byte and the AAC packet type.
    const Bytes firstPayload(tags[0]->body.begin() + 2, tags[0]->body.end());
    // Where the first written payload sits in the source tells how many audio frames were dropped
    // ahead of it. All later frames must then follow without a gap.
    const auto at = std::find(srcAac.begin(), srcAac.end(), firstPayload);
    ASSERT_NE(at, srcAac.end());
    const size_t skip = static_cast<size_t>(at - srcAac.begin());
    ASSERT_EQ(tags.size(), srcAac.size() - skip);
    for (size_t k = 0; k < tags.size(); ++k) {
        ASSERT_EQ(Bytes(tags[k]->body.begin() + 2, tags[k]->body.end()), srcAac[skip + k]) << k;
        // The product is formed before the division, so the fraction never adds up from frame to
        // frame. At 48000 Hz a frame lasts 21.33 ms: k = 1, 2 and 3 give 21, 42 and 64, where
        // adding a rounded 21 each time would give 63 at the third.
        EXPECT_EQ(tags[k]->time, tags[0]->time + k * 1024000 / 48000) << k;
    }
    // The first audio tag sits where its source frame sits against the video.
    const auto sa = flvt::Packets(src, "audio");
    const auto sv = flvt::Packets(src, "video");
    // The output's zero is the DTS of the first video packet, so the audio PTS is taken relative
    // to that and not to the audio's own start.
    EXPECT_NEAR(static_cast<long long>(tags[0]->time), flvt::Ms(sa.at(skip).ptsTime) - flvt::Ms(sv.at(0).dtsTime), 1);
}

TEST(FlvConv, G711AtEightKilohertzMono)
{
    SKIP_WITHOUT("ffmpeg");
    struct Case {
        const char* codec;
        int rate;
        // The whole first byte of an audio tag body. The upper four bits are the sound format, 7
        // for A-law and 8 for mu-law, and the lower four must be zero.
        uint8_t head;
        const char* raw;
    };
    // The 16000 Hz rows make the converter resample: whatever rate goes in, ffprobe has to report
    // 8000 Hz mono.
    const Case cases[] = {{"pcm_alaw", 8000, 0x70, "alaw"},
                          {"pcm_mulaw", 8000, 0x80, "mulaw"},
                          {"pcm_alaw", 16000, 0x70, "alaw"},
                          {"pcm_mulaw", 16000, 0x80, "mulaw"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.codec) + " " + std::to_string(c.rate));
        const std::string src = flvt::Make(flvt::Video(2) + flvt::Tone(2, c.rate) +
                                               "-pix_fmt yuv420p -c:v libx264 -bf 0 -g 25 -c:a " + c.codec + " -f avi",
                                           ".avi");
        ASSERT_FALSE(src.empty());
        const std::string out = testutil::TempPath(".flv");
        const mp4t::Result r = mp4t::ConvertFile(VX_FLV, testutil::ReadFile(src), out);
        ASSERT_EQ(r.open, 0);
        EXPECT_TRUE(AllZero(r.inputs));
        EXPECT_EQ(r.end, 0);
        const flvfix::File f = flvfix::Walk(testutil::ReadFile(out));
        ASSERT_TRUE(f.ok) << f.error;
        const auto tags = AudioTags(f);
        ASSERT_FALSE(tags.empty());
        Bytes audio;
        for (const auto* t : tags) {
            EXPECT_EQ(t->body[0], c.head);
            // G.711 has a single header byte in front of the samples, unlike the two of AAC.
            audio.insert(audio.end(), t->body.begin() + 1, t->body.end());
        }
        EXPECT_EQ(testutil::ProbeEntries(out, "stream=sample_rate,channels", "-select_streams a"),
                  "sample_rate=8000\nchannels=1\n");
        // At 8000 Hz the samples must pass through untouched, so the joined tags have to be one
        // unbroken run of the source audio. An empty or short run would be found as well, hence
        // the lower bound: two seconds are about 16000 bytes, of which more than nine tenths must
        // arrive. Resampled audio is encoded anew, so there only the amount can be checked.
        if (c.rate == 8000) {
            const Bytes srcAudio = flvt::AudioOf(src, c.raw);
            EXPECT_NE(std::search(srcAudio.begin(), srcAudio.end(), audio.begin(), audio.end()), srcAudio.end());
            EXPECT_GT(audio.size(), srcAudio.size() * 9 / 10);
        } else {
            EXPECT_GT(audio.size(), 14000u);  // about two seconds at 8000 Hz
        }
        EXPECT_EQ(CopyMessages(out), "");
        EXPECT_EQ(StrictDecode(out), "");
        const auto sv = flvt::Packets(src, "video");
        EXPECT_EQ(flvt::Packets(out, "video").size(), sv.size());
    }
}

TEST(FlvConv, RawH264WithThreeByteStartCodes)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string es = flvt::Make(flvt::Video(2) + "-pix_fmt yuv420p -c:v libx264 -bf 0 -g 25 -f h264", ".h264");
    ASSERT_FALSE(es.empty());
    Bytes in;
    const Bytes four = testutil::ReadFile(es);
    for (size_t i = 0; i < four.size(); ++i) {
        // Dropping the first zero of the four leaves the rest to be copied on the next turns.
        // Emulation prevention keeps three zero bytes in a row from occurring inside a NAL unit,
        // so picture data is not touched. The bound on i + 3 keeps the look-ahead inside the
        // buffer.
        if (i + 3 < four.size() && four[i] == 0 && four[i + 1] == 0 && four[i + 2] == 0 && four[i + 3] == 1) {
            continue;  // 00 00 00 01 becomes 00 00 01
        }
        in.push_back(four[i]);
    }
    // Saved so that ffmpeg decodes exactly the bytes the converter was given.
    const std::string three = flvt::Save(in, ".h264");
    const std::string out = testutil::TempPath(".flv");
    const mp4t::Result r = mp4t::ConvertFile(VX_FLV, in, out);
    ASSERT_EQ(r.open, 0);
    EXPECT_TRUE(AllZero(r.inputs));
    EXPECT_EQ(r.end, 0);
    EXPECT_EQ(mp4t::Nals(flvt::AnnexBOf(out, true)), mp4t::Nals(in));
    const auto o = flvt::Packets(out, "video");
    ASSERT_EQ(o.size(), 50u);
    // A raw stream carries no packet times, so they must come from the frame rate: 25 fps is 40 ms
    // a picture, which puts the last of 50 at 1960.
    EXPECT_EQ(flvt::Ms(o.back().dtsTime), 49 * 40);
    EXPECT_EQ(CopyMessages(out), "");
    EXPECT_EQ(StrictDecode(out), "");
    EXPECT_EQ(flvt::FrameMd5(out), flvt::FrameMd5(three));
}

// ffmpeg 5.1 cannot read codec 12: the tags are rebuilt to Annex B here.
TEST(FlvConv, HevcWithAacRebuildsToTheSourcePictures)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = flvt::Make(flvt::Video(2) + flvt::Tone(2, 48000) +
                                           "-pix_fmt yuv420p -c:v libx265 -x265-params log-level=error -c:a aac -f mpegts",
                                       ".ts");
    ASSERT_FALSE(src.empty());
    const std::string out = testutil::TempPath(".flv");
    const mp4t::Result r = mp4t::ConvertFile(VX_FLV, testutil::ReadFile(src), out);
    ASSERT_EQ(r.open, 0);
    EXPECT_TRUE(AllZero(r.inputs));
    const flvfix::File f = flvfix::Walk(testutil::ReadFile(out));
    ASSERT_TRUE(f.ok) << f.error;
    EXPECT_EQ(f.flags, 5);
    EXPECT_FALSE(AudioTags(f).empty());
    // A raw elementary stream has no container times. That does no harm here, as FrameMd5 keeps
    // only the hash column and the comparison is of pictures and their order.
    const std::string rebuilt = flvt::Save(flvfix::AnnexB(f, true), ".h265");
    const auto a = flvt::FrameMd5(src);
    EXPECT_FALSE(a.empty());
    EXPECT_EQ(flvt::FrameMd5(rebuilt, "-f hevc"), a);
}

TEST(FlvConv, PcmFromFlvBecomesAac)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = flvt::Make(flvt::Video(3) + flvt::Tone(3, 44100, 2) +
                                           "-pix_fmt yuv420p -c:v libx264 -bf 0 -g 25 -c:a pcm_s16le -f flv",
                                       ".flv");
    ASSERT_FALSE(src.empty());
    const std::string out = testutil::TempPath(".flv");
    const mp4t::Result r = mp4t::ConvertFile(VX_FLV, testutil::ReadFile(src), out);
    ASSERT_EQ(r.open, 0);
    EXPECT_TRUE(AllZero(r.inputs));
    EXPECT_EQ(testutil::ProbeEntries(out, "stream=codec_name,sample_rate,channels", "-select_streams a"),
              "codec_name=aac\nsample_rate=44100\nchannels=2\n");
    const auto a = flvt::Packets(out, "audio");
    ASSERT_FALSE(a.empty());
    // The stamp of the last packet is its start, and an AAC frame at 44100 Hz lasts about 23 ms.
    // The margin of 0.15 s therefore allows for a handful of frames at the end.
    EXPECT_NEAR(a.back().ptsTime, 3.0, 0.15);
    EXPECT_EQ(CopyMessages(out), "");
    EXPECT_EQ(StrictDecode(out), "");
}

TEST(FlvConv, Mpeg4VideoIsRefused)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = flvt::Make(flvt::Video(1) + "-c:v mpeg4 -f mpegts", ".ts");
    ASSERT_FALSE(src.empty());
    const mp4t::Result r = mp4t::ConvertFile(VX_FLV, testutil::ReadFile(src), testutil::TempPath(".flv"));
    // The open succeeds because the codec becomes known only once data has been fed.
    ASSERT_EQ(r.open, 0);
    // The refusal may come from whichever input call reaches the video, so it is looked for among
    // all the results.
    EXPECT_NE(std::find(r.inputs.begin(), r.inputs.end(), VXERR_NoSupport), r.inputs.end());
    EXPECT_EQ(r.end, VXERR_NoIDRFrame);  // nothing was written
}

// Make keeps its results by argument string, so the tests that call this share one encode and must
// leave the file unchanged. It holds 50 pictures without B-frames and with a key frame at least
// every 25.
std::string SmallSource()
{
    return flvt::Make(flvt::Video(2) + flvt::Tone(2, 48000) + "-pix_fmt yuv420p -c:v libx264 -bf 0 -g 25 -c:a aac -f mpegts",
                      ".ts");
}

TEST(FlvConv, EachOpenReachesItsSink)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = SmallSource();
    ASSERT_FALSE(src.empty());
    const Bytes in = testutil::ReadFile(src);

    // The stream through the plain callback and through the positioned one.
    const mp4t::Result plain = flvt::ConvertOpen(VX_FLV_STREAM, in);
    const mp4t::Result positioned = mp4t::ConvertProc(VX_FLV_STREAM, in);
    ASSERT_EQ(plain.open, 0);
    ASSERT_EQ(positioned.open, 0);
    EXPECT_TRUE(AllZero(plain.inputs));
    EXPECT_EQ(plain.end, 0);
    ASSERT_FALSE(plain.out.empty());
    // The plain callback gets no positions and simply appends. Equal bytes from both sinks show
    // that the stream target writes strictly forward and never returns to its head.
    EXPECT_EQ(plain.out, positioned.out);
    EXPECT_EQ(flvfix::Walk(plain.out).flags, 5);
    const std::string stream = flvt::Save(plain.out);
    EXPECT_EQ(CopyMessages(stream), "");
    EXPECT_EQ(StrictDecode(stream), "");
    EXPECT_TRUE(GstDecodes(stream));

    // The file through the positioned callback and into its own file.
    const std::string path = testutil::TempPath(".flv");
    int headerWrites = 0;
    const mp4t::Result proc = mp4t::ConvertProc(VX_FLV, in, {}, {}, &headerWrites);
    const mp4t::Result file = mp4t::ConvertFile(VX_FLV, in, path);
    ASSERT_EQ(proc.open, 0);
    EXPECT_EQ(proc.end, 0);
    EXPECT_EQ(headerWrites, 2);  // the first block and the rewritten head
    EXPECT_EQ(proc.out, testutil::ReadFile(path));
    // The tail changes only the head and adds the end-of-sequence tag.
    ASSERT_EQ(proc.out.size(), plain.out.size() + 20);
    // The 20 extra bytes are an 11-byte tag header, 5 bytes of AVC body and the 4-byte size that
    // follows a tag. Only the first 296 bytes may differ; since proc.out is the longer one, the
    // comparison stays inside both buffers.
    EXPECT_TRUE(std::equal(plain.out.begin() + 296, plain.out.end(), proc.out.begin() + 296));

    VXHANDLE h = nullptr;
    // Each target refuses the sink it cannot use. The stream has no form that writes its own file,
    // and the file has to rewrite its head at the end, which a callback without positions cannot
    // do.
    EXPECT_EQ(VX_OpenFile(VX_FLV_STREAM, path.c_str(), static_cast<int>(path.size()), &h), VXERR_NoSupport);
    EXPECT_EQ(VX_Open(VX_FLV, &flvt::PlainSink::Cb, nullptr, &h), VXERR_NoSupport);
}

TEST(FlvConv, BackupFailedWritesAndNoKeyFrame)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = SmallSource();
    ASSERT_FALSE(src.empty());
    Bytes in = testutil::ReadFile(src);

    // The backup is the head block of the output.
    mp4t::PositionedSink sink;
    VXHANDLE h = nullptr;
    ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, VX_FLV, &mp4t::PositionedSink::Cb, &mp4t::PositionedSink::Frames,
                          &sink, &h),
              0);
    ASSERT_EQ(VX_InputData(h, in.data(), static_cast<int>(in.size())), 0);
    VXOutputData backup;
    std::memset(&backup, 0, sizeof backup);
    ASSERT_EQ(VX_GetBackup(h, &backup), 0);
    const flvfix::File f = flvfix::Walk(sink.data);
    ASSERT_GE(f.tags.size(), 3u);
    // The backup ends where the third tag begins, so it covers the file header and the first two
    // tags, which is why at least three tags are required above.
    ASSERT_EQ(static_cast<uint64_t>(backup.data_size), f.tags[2].pos);
    // This has to be compared before VX_EndInput, because the tail rewrites the head in sink.data.
    EXPECT_TRUE(std::equal(backup.data_pointer, backup.data_pointer + backup.data_size, sink.data.begin()));
    EXPECT_EQ(VX_EndInput(h), 0);
    EXPECT_EQ(VX_Close(h), 0);

    // A device that takes nothing: the frames and the tail answer 7 (where the open does not
    // already refuse outputs that are not regular files).
    const mp4t::Result full = mp4t::ConvertFile(VX_FLV, in, "/dev/full");
    if (full.open != VXERR_FileOpen) {
        ASSERT_EQ(full.open, 0);
        EXPECT_NE(std::find(full.inputs.begin(), full.inputs.end(), VXERR_FileWrite), full.inputs.end());
        EXPECT_EQ(full.end, VXERR_FileWrite);
    }
    // A file converter with nowhere to write: the key frame that starts the output and the
    // tail answer 7.
    {
        // The class is used directly, without an open call, so that it has no sink at all.
        CFLVVolmex conv(VX_FLV, BL_STREAM_TYPE_FLV);
        const auto units = psfix::SplitAnnexB(testutil::ReadFile(psfix::MakeEs("h264")), false);
        ASSERT_FALSE(units.empty());
        Bytes pic = units[0].data;
        QN_FRAME_INFO frame;
        std::memset(&frame, 0, sizeof frame);
        frame.frameType = QN_FRAME_TYPE_VIDEO;
        frame.frameEncodeType = 8;
        // The frame only points at the picture, so pic has to stay alive until the Volmex call
        // returns.
        frame.streamPointer = pic.data();
        frame.streamLen = static_cast<int>(pic.size());
        frame.frameRate = 25;
        frame.width = 160;
        frame.height = 120;
        int len = 0;
        EXPECT_EQ(conv.Volmex(nullptr, len, &frame), VXERR_FileWrite);
        EXPECT_EQ(conv.EndInput(), VXERR_FileWrite);
    }

    // Audio only: nothing is written, and the tail says why.
    const std::string audioOnly = flvt::Make(flvt::Tone(1, 48000) + "-c:a aac -f mpegts", ".ts");
    ASSERT_FALSE(audioOnly.empty());
    // Output starts at a video key frame, so audio on its own never gets as far as the first
    // write.
    const mp4t::Result none = mp4t::ConvertProc(VX_FLV, testutil::ReadFile(audioOnly));
    ASSERT_EQ(none.open, 0);
    EXPECT_EQ(none.end, VXERR_NoIDRFrame);
    EXPECT_TRUE(none.out.empty());
}

TEST(FlvConv, OptionKeys)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string src = SmallSource();
    ASSERT_FALSE(src.empty());
    const std::string path = testutil::TempPath(".flv");
    for (VX_TYPE t : {VX_FLV, VX_FLV_STREAM}) {
        VXHANDLE h = nullptr;
        // The handle serves only to try the keys and no data is fed, so the callbacks are given no
        // sink object.
        ASSERT_EQ(VX_OpenProc(VX_SRC_STREAM_TYPE_UNKNOWN, t, &mp4t::PositionedSink::Cb, &mp4t::PositionedSink::Frames,
                              nullptr, &h),
                  0);
        // Each refusal has its own code, so they cannot be merged into one check. The accepted key
        // after them shows that a refused one leaves the handle usable.
        EXPECT_EQ(Set(h, "Set_Audio_Encode", 31), VXERR_NoIDRFrame);
        EXPECT_EQ(Set(h, "audio_encode_mp2", 1), VXERR_NoSupport);
        EXPECT_EQ(Set(h, "audio_offset", 2), VXERR_InputParam);
        EXPECT_EQ(Set(h, "audio_bitrate", 32000), 0);
        EXPECT_EQ(VX_Close(h), 0);
    }
    // Chosen A-law: AAC goes out as A-law tags.
    const mp4t::Result r = mp4t::ConvertFile(VX_FLV, testutil::ReadFile(src), path, {{"Set_Audio_Encode", 14}});
    ASSERT_EQ(r.open, 0);
    EXPECT_EQ(r.end, 0);
    const flvfix::File f = flvfix::Walk(testutil::ReadFile(path));
    ASSERT_TRUE(f.ok) << f.error;
    const auto tags = AudioTags(f);
    ASSERT_FALSE(tags.empty());
    // Every audio tag is looked at, so not a single AAC tag may slip out before the chosen codec
    // takes effect.
    for (const auto* t : tags) {
        EXPECT_EQ(t->body[0], 0x70);
    }
    EXPECT_EQ(StrictDecode(path), "");
}

}  // namespace
