// The MP4/MOV writer through the muxer interface: streams made by ffmpeg written in all
// five packagings and read back by ffprobe/ffmpeg and an independent box walker; the index
// placement, the no-seek layout, the header backup and the 32/64-bit offset limits.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "Mp4TestFixtures.h"

using namespace mp4fix;

namespace {

// Drives the muxer through a Sink and judges the bytes the sink collected. A typical test opens a
// Sink for one packaging type, sends the header with a reserved size, gives frames in through
// Input or Feed, sends the tail, and then parses Image(). Expected values come from the input
// side, so the loaders keep the cut frames and their stamps for comparison. Moov and TopLevel look
// at the boxes directly, while Save and FfmpegErrors hand the same bytes to ffmpeg as a second
// opinion. Parameters that change the writer's behaviour are set before the frames they concern,
// and backups are taken between header and tail.
enum : uint32_t { kMp4 = 0, kMov = 6, kNoSeek = 12, kMp4_64 = 14, kMov_64 = 15 };

// Decides which offset table to expect: for these two types the random-record test reads co64 with
// 8-byte entries, for the other three stco with the default width.
bool Is64(uint32_t type) { return type == kMp4_64 || type == kMov_64; }

// One elementary stream cut into frames. units[i] and times[i] belong together and Feed indexes
// both with one counter, so the two vectors must have equal length.
struct Media {
    std::vector<Unit> units;
    std::vector<uint32_t> times;  // ms
    uint32_t encode = 0;
    // Sample rate in Hz, set for audio only; it stays 0 for video.
    uint32_t rate = 0;
};

// Returns a Media without units when the stream could not be made, so callers assert that units is
// not empty before they feed it.
Media LoadVideo(const std::string& kind) {
    Media m;
    const std::string path = psfix::MakeEs(kind);
    if (path.empty()) return m;
    m.units = psfix::SplitAnnexB(testutil::ReadFile(path), kind == "h265");
    m.encode = kind == "h265" ? BL_ENCODE_VIDEO_KV_H265 : BL_ENCODE_VIDEO_KV_H264;
    // 25 pictures a second, so unit 3 gets 1120. Stamps start at 1000 and not at 0, because audio
    // given with stamp 0 gets its times computed from the sample count, as
    // AudioTimesComputedWithoutStamps shows.
    for (size_t i = 0; i < m.units.size(); ++i) m.times.push_back(1000 + 40 * static_cast<uint32_t>(i));
    return m;
}

// A kind other than "aac" or "mp2" is read as G.711 A-law. As in LoadVideo, a stream that could
// not be made leaves units empty.
Media LoadAudio(const std::string& kind) {
    Media m;
    const std::string path = psfix::MakeEs(kind);
    if (path.empty()) return m;
    const Bytes es = testutil::ReadFile(path);
    uint32_t samples = 0;
    if (kind == "aac") {
        m.units = psfix::SplitAdts(es);
        m.encode = BL_ENCODE_AUDIO_AAC;
        m.rate = 48000;
        samples = 1024;
    } else if (kind == "mp2") {
        m.units = psfix::SplitMpegAudio(es);
        m.encode = BL_ENCODE_AUDIO_MP2;
        m.rate = 48000;
        samples = 1152;
    } else {
        // A-law has one byte per sample, so 320 bytes are 320 samples, or 40 ms at 8000 Hz.
        m.units = psfix::SplitFixed(es, 320);
        m.encode = BL_ENCODE_AUDIO_G711A;
        m.rate = 8000;
        samples = 320;
    }
    // Each stamp is computed from the start of the stream and not by adding a rounded step: AAC
    // frame 3 gets 3 * 1024 * 1000 / 48000 = 64 ms, where three steps of 21 would give 63. The
    // 64-bit product matters for long streams, as 1024000 * i passes 32 bits at i = 4195.
    for (size_t i = 0; i < m.units.size(); ++i)
        m.times.push_back(1000 + static_cast<uint32_t>(uint64_t(i) * samples * 1000 / m.rate));
    return m;
}

// Feeds video and audio in time order (video first on equal times) and calls `after`
// after each frame with the number of frames given so far. writable gives the writer
// every video frame to rewrite.
template <typename After>
void Feed(Sink& s, Media& v, Media& a, After after, bool writable = false) {
    size_t vi = 0, ai = 0, n = 0;
    // Goes on until both streams are used up, so the longer one is still written to its end.
    while (vi < v.units.size() || ai < a.units.size()) {
        // Video stamps 1000, 1040 against audio stamps 1000, 1021, 1042 give the order v1000,
        // a1000, a1021, v1040, a1042. The size checks come first so that times is not read past
        // its end; when the audio has run out, the loop condition guarantees that a video unit is
        // left. The Backup test repeats this rule to count frames, so the two must change
        // together.
        const bool takeVideo = ai >= a.units.size() || (vi < v.units.size() && v.times[vi] <= a.times[ai]);
        if (takeVideo) {
            BLFrameInfo f = Video(v.units[vi].data, v.units[vi].key ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P, v.encode,
                                  v.times[vi]);
            static const char kWritable[] = "bl_mp4_frame_writable";
            // Set again in front of each video frame. sizeof counts the closing zero, so the
            // length given is 22 for 21 letters.
            if (writable) ASSERT_EQ(0, BL_SetParam(s.handle, 0, kWritable, sizeof kWritable));
            // A failed ASSERT leaves only Feed, not the test that called it, so the caller's later
            // checks still run on what was written up to then.
            ASSERT_EQ(0, s.Input(f)) << "video " << vi;
            ++vi;
        } else {
            BLFrameInfo f = Audio(a.units[ai].data, a.encode, a.times[ai], a.rate);
            ASSERT_EQ(0, s.Input(f)) << "audio " << ai;
            ++ai;
        }
        // Runs once the frame has been accepted, with a count that starts at 1, so a callback sees
        // the output as it stands between two frames.
        after(++n);
    }
}

std::string Save(const Bytes& b, uint32_t type) {
    const std::string path = testutil::TempPath(type == kMov || type == kMov_64 ? ".mov" : ".mp4");
    testutil::WriteFile(path, b.data(), b.size());
    return path;
}

// Decodes the whole file into the null muxer with only errors printed and stderr joined to stdout.
// An empty string therefore means that no error was reported; the exit status is not looked at.
std::string FfmpegErrors(const std::string& path) {
    std::string out;
    testutil::Run("ffmpeg -nostdin -v error -i '" + path + "' -f null - 2>&1", &out);
    return out;
}

// Cuts the first moov out of the image and parses it. Without one, ok becomes false and the node
// is empty, so callers assert ok before they search the result.
Node Moov(const Bytes& image, bool* ok) {
    bool top = false;
    for (const Box& b : Boxes(image.data(), image.size(), 0, &top)) {
        if (b.type == "moov") return ParseBox(Bytes(image.begin() + b.pos, image.begin() + b.pos + b.size), ok);
    }
    *ok = false;
    return {};
}

// Gives the box types in file order, each followed by a space, as in "ftyp free mdat moov ". Exact
// comparisons need that last space. When the walker reports an image that does not divide into
// whole boxes, "<cut>" is added at the end.
std::string TopLevel(const Bytes& image) {
    std::string s;
    bool ok = false;
    for (const Box& b : Boxes(image.data(), image.size(), 0, &ok)) s += b.type + " ";
    return s + (ok ? "" : "<cut>");
}

// ---------------------------------------------------------------------------------------
// Real streams in all five packagings.

struct Case {
    uint32_t type;
    const char* video;
    const char* audio;
    uint32_t reserve;  // pre_header_len
};

// Carries no state of its own; each Case runs the one test body below.
class WriterStreams : public ::testing::TestWithParam<Case> {};

// Checks one file from several sides, from coarse to fine: it decodes, its boxes are in the
// expected order, its packets match the frames given, and the codec configuration equals what the
// input carried. A failure early on usually explains the later ones.
TEST_P(WriterStreams, ReadBackByFfmpegAsWritten) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const Case c = GetParam();
    Media v = LoadVideo(c.video), a = LoadAudio(c.audio);
    ASSERT_FALSE(v.units.empty());
    ASSERT_FALSE(a.units.empty());

    Sink s(c.type);
    ASSERT_NE(nullptr, s.handle);
    ASSERT_EQ(0, s.Header(c.reserve));
    Feed(s, v, a, [](size_t) {});
    ASSERT_EQ(0, s.Tail());
    EXPECT_TRUE(s.originOk);
    const std::string path = Save(s.Image(), c.type);

    EXPECT_EQ("", FfmpegErrors(path));

    // Layout: the index at the head when the reserved area holds it, else at the end; the
    // no-seek form has one mdat per sample.
    const std::string top = TopLevel(s.Image());
    const size_t moovAt = top.find("moov"), mdatAt = top.find("mdat");
    ASSERT_NE(std::string::npos, moovAt) << top;
    ASSERT_NE(std::string::npos, mdatAt) << top;
    // The cases reserve either 0 or 65536 bytes, and 4096 merely separates the two. The index must
    // come first exactly when there was an area for it, in the no-seek form as well.
    EXPECT_EQ(c.reserve >= 4096, moovAt < mdatAt) << top;
    // The free box is expected even with a reserve of 0, where it is a bare 8-byte header.
    EXPECT_EQ(0u, top.find("ftyp free ")) << top;
    if (c.type == kNoSeek) {
        size_t mdats = 0;
        // Counts by searching on from one character behind the last hit; "mdat" cannot overlap
        // itself, so each box is counted once.
        for (size_t p = top.find("mdat"); p != std::string::npos; p = top.find("mdat", p + 1)) ++mdats;
        EXPECT_EQ(v.units.size() + a.units.size(), mdats);
    }

    // Packets: counts, key flags, video times, audio sizes and times.
    const std::vector<testutil::ProbePacket> pk = testutil::ProbePackets(path);
    std::vector<testutil::ProbePacket> vp, ap;
    for (const auto& p : pk) (p.codecType == "video" ? vp : ap).push_back(p);
    ASSERT_EQ(v.units.size(), vp.size());
    ASSERT_EQ(a.units.size(), ap.size());
    // Packets arrive in stored order, in which presentation times need not rise. Key flags are
    // compared in stored order, times in the sorted copy.
    std::vector<testutil::ProbePacket> vByPts = vp;
    std::sort(vByPts.begin(), vByPts.end(), [](const auto& x, const auto& y) { return x.pts < y.pts; });
    for (size_t i = 0; i < vp.size(); ++i) {
        EXPECT_EQ(v.units[i].key, vp[i].key) << "video " << i;
        // Measured from the earliest picture, so a constant shift of the whole track passes while
        // an uneven step does not.
        EXPECT_NEAR(0.040 * i, vByPts[i].ptsTime - vByPts[0].ptsTime, 1e-6) << "video " << i;
    }
    // The 7-byte ADTS header is left out of a stored AAC sample; MP2 and A-law frames are stored
    // whole.
    const size_t adts = a.encode == BL_ENCODE_AUDIO_AAC ? 7 : 0;
    for (size_t i = 0; i < ap.size(); ++i) {
        EXPECT_EQ(static_cast<long long>(a.units[i].data.size() - adts), ap[i].size) << "audio " << i;
        // The stamps were cut to whole milliseconds, 21 for 21.33 at AAC frame 1, so the tolerance
        // is 1.5 ms and not the microsecond used for video.
        EXPECT_NEAR((a.times[i] - a.times[0]) / 1000.0, ap[i].ptsTime - ap[0].ptsTime, 0.0015) << "audio " << i;
    }

    // Stream parameters as ffprobe sees them.
    const std::string streams = testutil::ProbeEntries(path, "stream=codec_name,width,height,sample_rate,channels");
    EXPECT_NE(std::string::npos, streams.find(std::string("codec_name=") + (v.encode == BL_ENCODE_VIDEO_KV_H265 ? "hevc" : "h264")));
    EXPECT_NE(std::string::npos, streams.find("width=160\nheight=120")) << streams;
    EXPECT_NE(std::string::npos, streams.find("sample_rate=" + std::to_string(a.rate))) << streams;
    EXPECT_NE(std::string::npos, streams.find("channels=1")) << streams;
    // MPEG audio in MP4 is one object type for all layers; ffprobe names it mp3.
    const char* acodec = a.encode == BL_ENCODE_AUDIO_AAC ? "aac" : a.encode == BL_ENCODE_AUDIO_MP2 ? "mp3" : "pcm_alaw";
    EXPECT_NE(std::string::npos, streams.find(std::string("codec_name=") + acodec)) << streams;

    // Codec configuration against the input's own parameter sets and ADTS header.
    bool ok = false;
    const Node moov = Moov(s.Image(), &ok);
    ASSERT_TRUE(ok);
    const Node* vt = Track(moov, "vide");
    const Node* at = Track(moov, "soun");
    ASSERT_NE(nullptr, vt);
    ASSERT_NE(nullptr, at);
    // The parameter sets are taken from the first video unit, so the stream must begin with a key
    // frame that carries them.
    const std::vector<Bytes> inNals = NalUnits(v.units[0].data);
    // Finds a unit by its type: the low five bits of the first byte for H.264 (0x67 gives 7), bits
    // 1 to 6 for H.265 (0x40 gives 32). Without a match the result is empty and the comparisons
    // below fail.
    auto firstOfType = [&](int type) {
        for (const Bytes& n : inNals)
            if ((v.encode == BL_ENCODE_VIDEO_KV_H265 ? (n[0] >> 1) & 0x3F : n[0] & 0x1F) == type) return n;
        return Bytes();
    };
    if (v.encode == BL_ENCODE_VIDEO_KV_H264) {
        const Node* avcC = vt->Find("mdia/minf/stbl/stsd/avc1/avcC");
        ASSERT_NE(nullptr, avcC);
        const Bytes& p = avcC->payload;
        const Bytes sps = firstOfType(7), pps = firstOfType(8);
        // 8 bytes stand in front of the SPS and 3 between SPS and PPS (a count and a 2-byte
        // length), which makes the 11. The assertion must come before the fixed offsets below are
        // read.
        ASSERT_GE(p.size(), 11 + sps.size() + pps.size());
        // The three bytes behind the SPS header byte, which give profile, constraints and level,
        // are repeated at the start of the record.
        EXPECT_EQ(Bytes(sps.begin() + 1, sps.begin() + 4), Bytes(p.begin() + 1, p.begin() + 4));
        EXPECT_EQ(0xE1, p[5]);
        // The slice is cut by the length stored in the record, so a wrong length fails here just
        // as wrong bytes do.
        EXPECT_EQ(sps, Bytes(p.begin() + 8, p.begin() + 8 + Be16(&p[6])));
        const size_t pp = 8 + sps.size();
        EXPECT_EQ(1, p[pp]);
        EXPECT_EQ(pps, Bytes(p.begin() + pp + 3, p.begin() + pp + 3 + Be16(&p[pp + 1])));
    } else {
        const Node* hvcC = vt->Find("mdia/minf/stbl/stsd/hvc1/hvcC");
        ASSERT_NE(nullptr, hvcC);
        const Bytes& p = hvcC->payload;
        ASSERT_GT(p.size(), 23u);
        // Three arrays follow, one each for VPS, SPS and PPS.
        EXPECT_EQ(3, p[22]);
        size_t k = 23;
        // Walks the arrays in the order VPS 32, SPS 33, PPS 34. Each has a type byte, a 2-byte
        // count, a 2-byte length and the unit itself, so a 24-byte VPS moves k from 23 to 23 + 5 +
        // 24 = 52.
        for (int type : {32, 33, 34}) {
            ASSERT_LE(k + 5, p.size());
            // Compares the whole byte, so the flag bit above the type has to be 0 as well.
            EXPECT_EQ(type, p[k]);
            EXPECT_EQ(1, Be16(&p[k + 1]));
            const size_t len = Be16(&p[k + 3]);
            EXPECT_EQ(firstOfType(type), Bytes(p.begin() + k + 5, p.begin() + k + 5 + len)) << type;
            k += 5 + len;
        }
        const Bytes sps = firstOfType(33);
        EXPECT_EQ(sps[3], p[1]);  // profile space, tier and profile after the 2-byte header and the VPS id byte
    }
    if (a.encode == BL_ENCODE_AUDIO_AAC) {
        const bool mov = c.type == kMov || c.type == kMov_64;
        // The QuickTime types nest esds one level deeper, inside a wave box.
        const Node* esds = at->Find(mov ? "mdia/minf/stbl/stsd/mp4a/wave/esds" : "mdia/minf/stbl/stsd/mp4a/esds");
        ASSERT_NE(nullptr, esds);
        const Bytes& h = a.units[0].data;  // the ADTS header the AudioSpecificConfig comes from
        // Header bytes 0x4C, 0x40 give object 1 + 1 = 2, rate index 3 and one channel. The channel
        // count is split, with its high bit at the end of byte 2 and its low two bits at the top
        // of byte 3.
        const int object = (h[2] >> 6) + 1, index = (h[2] >> 2) & 15, channels = ((h[2] & 1) << 2) | (h[3] >> 6);
        // Packs five bits of object type, four of rate index and four of channels. For object 2,
        // index 3 and one channel the bytes are 0x11, 0x88.
        const Bytes asc = {static_cast<uint8_t>((object << 3) | (index >> 1)),
                           static_cast<uint8_t>(((index & 1) << 7) | (channels << 3))};
        const Bytes& e = esds->payload;
        ASSERT_EQ(43u, e.size());
        // The two configuration bytes sit in front of the last six bytes of the box.
        EXPECT_EQ(asc, Bytes(e.end() - 8, e.end() - 6));
    }

    // The video bytes come back as the input stream.
    if (c.type == kMp4 || c.type == kMov || c.type == kNoSeek) {
        const std::string es = testutil::TempPath(".es");
        // The filters turn the 4-byte lengths back into start codes, so the result can be split
        // just like the input.
        const char* bsf = v.encode == BL_ENCODE_VIDEO_KV_H265 ? "hevc_mp4toannexb -f hevc" : "h264_mp4toannexb -f h264";
        ASSERT_TRUE(testutil::Ffmpeg("-i '" + path + "' -map 0:v -c:v copy -bsf:v " + std::string(bsf) + " '" + es + "'"));
        // The HEVC filter repeats the parameter sets of the sample entry before key frames.
        auto content = [&](const Bytes& b) {
            std::vector<Bytes> out;
            for (Bytes& n : NalUnits(b)) {
                const int t = (n[0] >> 1) & 0x3F;
                if (v.encode != BL_ENCODE_VIDEO_KV_H265 || t < 32 || t > 34) out.push_back(std::move(n));
            }
            return out;
        };
        const std::vector<Bytes> in = content(psfix::Concat(v.units)), back = content(testutil::ReadFile(es));
        ASSERT_EQ(in.size(), back.size());
        // Compares inside ASSERT_TRUE so that a mismatch reports the unit number instead of
        // printing two whole units.
        for (size_t i = 0; i < in.size(); ++i) ASSERT_TRUE(in[i] == back[i]) << "NAL unit " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packagings, WriterStreams,
    ::testing::Values(Case{kMp4, "h264", "aac", 65536}, Case{kMov, "h264", "aac", 65536}, Case{kNoSeek, "h264", "aac", 65536},
                      Case{kMp4_64, "h264", "aac", 65536}, Case{kMov_64, "h264", "aac", 0}, Case{kMp4, "h265", "mp2", 0},
                      Case{kMov, "h265", "alaw", 65536}, Case{kNoSeek, "h265", "aac", 0}, Case{kMp4_64, "h264", "alaw", 0},
                      Case{kMov_64, "h265", "mp2", 65536}),
    [](const ::testing::TestParamInfo<Case>& i) {
        // googletest takes only letters, digits and underscores in these names, for example
        // type0_h264_aac_head.
        return "type" + std::to_string(i.param.type) + "_" + i.param.video + "_" + i.param.audio +
               (i.param.reserve != 0 ? "_head" : "_tail");
    });


// ---------------------------------------------------------------------------------------
// The header backup: written at its position over a copy of a partial output, it makes the
// copy a playable file holding every sample given so far.

struct BackupCase {
    uint32_t type;
    uint32_t reserve;  // 0: the index cannot go at the head
};

class Backup : public ::testing::TestWithParam<BackupCase> {};

// Feeds a complete recording and stops once in the middle to keep the backup and the output of
// that moment. After the tail it joins the two and expects a file that plays and holds exactly the
// frames given before the stop.
TEST_P(Backup, MakesPartialOutputPlayable) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const uint32_t type = GetParam().type;
    const uint32_t reserve = GetParam().reserve;
    Media v = LoadVideo("h264"), a = LoadAudio("aac");
    ASSERT_FALSE(v.units.empty());
    Sink s(type);
    ASSERT_EQ(0, s.Header(reserve));
    const size_t total = v.units.size() + a.units.size();
    Bytes partial, backup;
    BLOutputData rec;
    size_t given = 0, givenVideo = 0;
    Feed(s, v, a, [&](size_t n) {
        // Fires for one frame only, the one that completes half of the total.
        if (n != total / 2) return;
        given = n;
        std::memset(&rec, 0, sizeof rec);
        const int32_t r = BL_GetBackup(s.handle, &rec);
        ASSERT_GT(r, 0);
        ASSERT_EQ(r, rec.data_size);
        EXPECT_EQ(0, rec.offset_type);
        // offset_pos holds the low 32 bits of the 64-bit position.
        EXPECT_EQ(static_cast<uint32_t>(rec.offset_pos64), rec.offset_pos);
        backup.assign(rec.data_pointer, rec.data_pointer + rec.data_size);
        // Taken after the backup, so the copy includes whatever the writer sent out while making
        // it, and before the next frame, so both describe the same moment.
        partial = s.Image();
    });
    ASSERT_GT(given, 0u);
    // Which frames were given by then: video first on equal times, as Feed does.
    size_t vi = 0, ai = 0;
    // Replays the choice made in Feed to learn how many of the given frames were video.
    for (size_t n = 0; n < given; ++n) {
        if (ai >= a.units.size() || (vi < v.units.size() && v.times[vi] <= a.times[ai])) ++vi; else ++ai;
    }
    givenVideo = vi;
    ASSERT_EQ(0, s.Tail());

    if (reserve != 0) {
        // The backup rewrites the head: ftyp, the reserved area with the index, and the
        // mdat header (absent in the no-seek form) with the size of the media written so far.
        EXPECT_EQ(0, rec.offset_pos64);
        // The backup is copied over the start of the partial image, so it must not reach past its
        // end.
        ASSERT_LE(backup.size(), partial.size());
    } else {
        // The index for the end of the output; the mdat header at the head was brought up
        // to date when the backup was taken.
        EXPECT_EQ(static_cast<int64_t>(partial.size()), rec.offset_pos64);
        EXPECT_EQ(0, std::memcmp(backup.data() + 4, "moov", 4));
        // Makes room behind the media data for the index, which the copy below puts at the old
        // end.
        partial.resize(partial.size() + backup.size());
    }
    const size_t at = static_cast<size_t>(rec.offset_pos64);
    const size_t written = reserve != 0 ? partial.size() : at;
    std::copy(backup.begin(), backup.end(), partial.begin() + at);
    const std::string top = TopLevel(partial);
    EXPECT_EQ(std::string::npos, top.find("<cut>")) << top;
    std::vector<const Bytes*> images = {&partial};
    Bytes torn = partial;
    if (reserve != 0) {
        // An interrupted write leaves part of the next sample behind the last whole one.
        const Bytes& whole = s.Image();
        // The finished output continues from this point with the next sample, so its next 100
        // bytes are what a broken write would have left. The index does not name them, and the
        // frame counts must come out the same as without them.
        torn.insert(torn.end(), whole.begin() + written, whole.begin() + written + 100);
        images.push_back(&torn);
    }
    for (const Bytes* img : images) {
        const std::string path = Save(*img, type);
        EXPECT_EQ("", FfmpegErrors(path));
        size_t pv = 0, pa = 0;
        // Adds to whichever counter the packet belongs to; anything that is not video counts as
        // audio.
        for (const auto& p : testutil::ProbePackets(path)) (p.codecType == "video" ? pv : pa) += 1;
        EXPECT_EQ(givenVideo, pv);
        EXPECT_EQ(given - givenVideo, pa);
    }
    // Taking the backup left the writer's own output intact.
    EXPECT_EQ("", FfmpegErrors(Save(s.Image(), type)));
}

INSTANTIATE_TEST_SUITE_P(Packagings, Backup,
                         ::testing::Values(BackupCase{kMp4, 65536}, BackupCase{kMov, 65536}, BackupCase{kNoSeek, 65536},
                                           BackupCase{kMp4_64, 65536}, BackupCase{kMp4, 0}, BackupCase{kMov_64, 0},
                                           BackupCase{kNoSeek, 0}),
                         [](const ::testing::TestParamInfo<BackupCase>& i) {
                             return "type" + std::to_string(i.param.type) + (i.param.reserve != 0 ? "_head" : "_tail");
                         });

TEST(BackupCases, BeforeTheHeaderAndWithoutRoomAtTheHead) {
    Sink s(kMp4);
    BLOutputData rec;
    // A non-zero fill shows up any write to the record: before the header the call must return 0
    // and leave every byte as it was.
    std::memset(&rec, 0xAB, sizeof rec);
    BLOutputData before = rec;
    EXPECT_EQ(0, BL_GetBackup(s.handle, &rec));
    EXPECT_EQ(0, std::memcmp(&before, &rec, sizeof rec));

    // Without a reserved area the index can only follow the media data.
    ASSERT_EQ(0, s.Header(0));
    // One slice without parameter sets is enough here, since the test looks at positions and sizes
    // and does not decode. It has a 4-byte start code and 3 bytes of data, so the sample is 7
    // bytes.
    const Bytes frame = {0, 0, 0, 1, 0x65, 0x88, 0x84};
    BLFrameInfo f = Video(frame, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0);
    ASSERT_EQ(0, s.Input(f));
    const int32_t r = BL_GetBackup(s.handle, &rec);
    ASSERT_GT(r, 8);
    EXPECT_EQ(static_cast<int64_t>(s.end), rec.offset_pos64);
    EXPECT_EQ(static_cast<uint32_t>(s.end), rec.offset_pos);
    EXPECT_EQ(0, std::memcmp(rec.data_pointer + 4, "moov", 4));
    // The backup is exactly one box, so the size in its header equals the returned length.
    EXPECT_EQ(static_cast<uint32_t>(r), Be32(rec.data_pointer));
    // The mdat header at the head went out again with the media so far (one 7-byte sample).
    EXPECT_EQ(8u + 7u, Be32(&s.Image()[40]));
}

// ---------------------------------------------------------------------------------------
// Frame and header rules.

Bytes SmallAvcKey() { return {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x0A, 0xF8, 0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 1, 0x65, 0x88, 0x84}; }

TEST(WriterRules, FileTypeHeadPerPackaging) {
    struct Row {
        uint32_t type;
        Bytes ftyp;
        // Bytes of the mdat header sent with the file head: 0 when no box is opened yet, 16 when
        // it has room for a 64-bit size.
        uint32_t mdatHeader;
    };
    const Row rows[] = {
        {kMp4, {0, 0, 0, 32, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'i', 's', 'o', '2', 'a', 'v', 'c', '1', 'm', 'p', '4', '1'}, 8},
        {kMov, {0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' '}, 8},
        {kNoSeek, {0, 0, 0, 32, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'i', 's', 'o', '2', 'a', 'v', 'c', '1', 'm', 'p', '4', '1'}, 0},
        {kMp4_64, {0, 0, 0, 32, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0, 'i', 's', 'o', 'm', 'i', 's', 'o', '2', 'a', 'v', 'c', '1', 'm', 'p', '4', '1'}, 16},
        {kMov_64, {0, 0, 0, 20, 'f', 't', 'y', 'p', 'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' '}, 16},
    };
    for (const Row& r : rows) {
        Sink s(r.type);
        ASSERT_EQ(0, s.Header(16));
        const Bytes& img = s.Image();
        // 24 is the free box, 8 bytes of header and the 16 reserved. The MP4 head is 32 + 24 + 8 =
        // 64 bytes long, the 64-bit QuickTime one 20 + 24 + 16 = 60.
        ASSERT_EQ(r.ftyp.size() + 24 + r.mdatHeader, img.size()) << r.type;
        EXPECT_EQ(r.ftyp, Bytes(img.begin(), img.begin() + r.ftyp.size())) << r.type;
        EXPECT_EQ(24u, Be32(&img[r.ftyp.size()]));
        if (r.mdatHeader == 16) {
            // A size field of 1 says that the real size follows the type as 64 bits. With no media
            // yet it counts only the 16-byte header.
            EXPECT_EQ(1u, Be32(&img[r.ftyp.size() + 24]));
            EXPECT_EQ(16u, Be64(&img[r.ftyp.size() + 32]));
        }
        if (r.mdatHeader == 8) {
            EXPECT_EQ(8u, Be32(&img[r.ftyp.size() + 24]));
        }
    }
}

TEST(WriterRules, RefusedAndDroppedFrames) {
    Sink s(kMp4);
    ASSERT_EQ(0, s.Header(0));
    // A dropped frame returns 0 just like a taken one, so only this count of output pieces tells
    // the two apart.
    const size_t headPieces = s.pieces;
    const Bytes aac = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x7F, 0xFC, 0x21, 0x00};
    const Bytes key = SmallAvcKey();
    BLFrameInfo f = Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0);
    f.frame_pointer = nullptr;
    EXPECT_EQ(BL_ERR_PARAM_ERR, s.Input(f));
    f = Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0);
    f.frame_size = 0;
    EXPECT_EQ(BL_ERR_PARAM_ERR, s.Input(f));
    f = Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_SVAC, 0);
    EXPECT_EQ(BL_ERR_ENCODE_UNSUPPORT, s.Input(f));
    BLFrameInfo g = Audio(aac, BL_ENCODE_AUDIO_G711U, 0, 8000);
    EXPECT_EQ(BL_ERR_ENCODE_UNSUPPORT, s.Input(g));
    // Audio before the video track and P frames before the first key frame are dropped.
    g = Audio(aac, BL_ENCODE_AUDIO_AAC, 0, 48000);
    EXPECT_EQ(0, s.Input(g));
    // The bytes are those of the key frame; the sub-type alone marks it as P, and that decides.
    f = Video(key, BL_FRAME_SUB_TYPE_P, BL_ENCODE_VIDEO_KV_H264, 0);
    EXPECT_EQ(0, s.Input(f));
    EXPECT_EQ(headPieces, s.pieces);
    f = Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0);
    EXPECT_EQ(0, s.Input(f));
    // A taken frame goes out as one piece.
    EXPECT_EQ(headPieces + 1, s.pieces);
    // Another video codec after the track has started is dropped.
    f = Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H265, 40);
    EXPECT_EQ(0, s.Input(f));
    EXPECT_EQ(headPieces + 1, s.pieces);
}

TEST(WriterRules, IndexAtTheHeadOnlyWhenItFits) {
    const Bytes key = SmallAvcKey();
    // Writes the same 30 frames with a given reserve. They match the probe run below frame for
    // frame, so the index has the same size and only its place can differ.
    auto run = [&](uint32_t reserve) {
        Sink s(kMp4);
        EXPECT_EQ(0, s.Header(reserve));
        for (uint32_t i = 0; i < 30; ++i) {
            // Frames 0, 10 and 20 are key frames.
            BLFrameInfo f = Video(key, i % 10 == 0 ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P, BL_ENCODE_VIDEO_KV_H264, 0);
            EXPECT_EQ(0, s.Input(f));
        }
        EXPECT_EQ(0, s.Tail());
        return TopLevel(s.Image());
    };
    // The size of the index, from a run without a reserved area.
    Sink probe(kMp4);
    ASSERT_EQ(0, probe.Header(0));
    for (uint32_t i = 0; i < 30; ++i) {
        BLFrameInfo f = Video(key, i % 10 == 0 ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P, BL_ENCODE_VIDEO_KV_H264, 0);
        ASSERT_EQ(0, probe.Input(f));
    }
    ASSERT_EQ(0, probe.Tail());
    bool ok = false;
    uint32_t moovSize = 0;
    for (const Box& b : Boxes(probe.Image().data(), probe.Image().size(), 0, &ok))
        if (b.type == "moov") moovSize = static_cast<uint32_t>(b.size);
    ASSERT_GT(moovSize, 0u);
    EXPECT_EQ("ftyp free mdat moov ", run(0));
    // The area is a free box of 8 + moovSize bytes. The index takes moovSize of them at the end,
    // and the 8 left over are just enough for a free box header.
    EXPECT_EQ("ftyp free moov mdat ", run(moovSize));      // an 8-byte free box in front
    EXPECT_EQ("ftyp free mdat moov ", run(moovSize - 1));  // the area stays free
}

TEST(WriterRules, NoSeekSamplesEachInTheirOwnMdat) {
    const Bytes key = SmallAvcKey();
    Sink s(kNoSeek);
    ASSERT_EQ(0, s.Header(0));
    std::vector<size_t> sampleStarts;
    for (uint32_t i = 0; i < 5; ++i) {
        const size_t before = s.Image().size();
        BLFrameInfo f = Video(key, i == 0 ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P, BL_ENCODE_VIDEO_KV_H264, 0);
        ASSERT_EQ(0, s.Input(f));
        const Bytes& img = s.Image();
        // 8 bytes of box header and 24 of sample, hence the 32 in the size field.
        ASSERT_EQ(before + 8 + 24, img.size());  // 3 units, each behind a 4-byte length
        EXPECT_EQ(32u, Be32(&img[before]));
        EXPECT_EQ(0, std::memcmp(&img[before + 4], "mdat", 4));
        sampleStarts.push_back(before + 8);
    }
    const size_t pieces = s.pieces;
    ASSERT_EQ(0, s.Tail());
    EXPECT_EQ(pieces + 1, s.pieces);  // the index only: no mdat header to rewrite
    bool ok = false;
    const Node moov = Moov(s.Image(), &ok);
    ASSERT_TRUE(ok);
    const std::vector<uint64_t> offsets = Entries(Track(moov, "vide")->Find("mdia/minf/stbl/stco"));
    // The index must point behind each 8-byte header at the sample itself.
    EXPECT_EQ(std::vector<uint64_t>(sampleStarts.begin(), sampleStarts.end()), offsets);
}

TEST(WriterRules, ManySmallUnitsAllKept) {
    // A key frame cut into 600 slices behind 3-byte start codes grows by one byte per unit.
    Bytes key = SmallAvcKey();
    // The 24 bytes that SmallAvcKey takes as a sample, as length plus data for each of its three
    // units.
    size_t expect = 4 + 5 + 4 + 4 + 4 + 3;
    for (int i = 0; i < 600; ++i) {
        // The last byte stays between 0x80 and 0xBF, so no slice ends in a zero that could be read
        // as part of the next start code. 6 bytes in become 7 out, so 600 slices bring the sample
        // to 24 + 4200 = 4224 bytes.
        const Bytes slice = {0, 0, 1, 0x65, 0x88, static_cast<uint8_t>(0x80 | (i & 0x3F))};
        key.insert(key.end(), slice.begin(), slice.end());
        expect += 4 + 3;
    }
    Sink s(kMp4);
    ASSERT_EQ(0, s.Header(0));
    BLFrameInfo f = Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0);
    ASSERT_EQ(0, s.Input(f));
    ASSERT_EQ(0, s.Tail());
    bool ok = false;
    const Node moov = Moov(s.Image(), &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::vector<uint64_t>{expect}, Entries(Track(moov, "vide")->Find("mdia/minf/stbl/stsz")));
}

// The media data of an image: the payload of its mdat box.
Bytes MdatOf(const Bytes& image) {
    bool top = false;
    for (const Box& b : Boxes(image.data(), image.size(), 0, &top))
        if (b.type == "mdat") return Bytes(image.begin() + b.pos, image.begin() + b.pos + b.size);
    return {};
}

// A sample given unit by unit, or rewritten in the frame (where its start codes are all
// 4 bytes; others are copied as without leave), is the copied sample.
TEST(WriterRules, SamplesFromTheFrameEqualTheCopiedSamples) {
    SKIP_WITHOUT("ffmpeg");
    // 3-byte start codes grow into 4-byte lengths (units made up, not decodable); one
    // frame of 4-byte codes only.
    Bytes slices = SmallAvcKey();
    for (int i = 0; i < 50; ++i) slices.insert(slices.end(), {0, 0, 1, 0x65, 0x88, static_cast<uint8_t>(0x80 | i)});
    Bytes longCodes = SmallAvcKey();
    // Byte 17 is where the 3-byte start code of the slice begins. The extra zero makes it 4 bytes,
    // so the frame is 24 bytes long, the same as its sample, and lengths can replace the codes in
    // place.
    longCodes.insert(longCodes.begin() + 17, 0);
    for (const char* kind : {"h264", "h265", "slices"}) {
        Media v;
        if (std::string(kind) == "slices") {
            v.units = {Unit{slices, true}, Unit{longCodes, false}, Unit{slices, false}};
            v.encode = BL_ENCODE_VIDEO_KV_H264;
            v.times = {1000, 1040, 1080};
        } else {
            v = LoadVideo(kind);
        }
        Media a = LoadAudio("aac");
        ASSERT_FALSE(v.units.empty());
        Sink copied(kMp4), pieces(kMp4), rewritten(kMp4);
        static const char kPieces[] = "bl_mp4_sample_pieces";
        // Set before the header, so it holds for the whole recording of this sink; the other two
        // sinks keep the default.
        ASSERT_EQ(0, BL_SetParam(pieces.handle, 0, kPieces, sizeof kPieces));
        // The rewriting sink gets its own copy because it may change the frames. v stays as it
        // was, both as input for the other sinks and as the reference for counting changed frames.
        Media given = v;  // rewritten in place
        for (Sink* s : {&copied, &pieces, &rewritten}) {
            ASSERT_EQ(0, s->Header(0));
            Feed(*s, s == &rewritten ? given : v, a, [](size_t) {}, s == &rewritten);
            ASSERT_EQ(0, s->Tail());
        }
        EXPECT_GT(pieces.pieces, copied.pieces) << kind;  // the units went out one by one
        size_t rewrote = 0;
        // Counts the frames whose bytes differ after the run.
        for (size_t i = 0; i < v.units.size(); ++i) rewrote += given.units[i].data != v.units[i].data;
        // ffmpeg's elementary streams put 3-byte codes before slices: those are copied.
        if (std::string(kind) == "slices") EXPECT_EQ(1u, rewrote);  // the frame of 4-byte codes
        bool ok = false;
        const Node moov = Moov(copied.Image(), &ok);
        ASSERT_TRUE(ok);
        for (const Sink* s : {&pieces, &rewritten}) {
            ASSERT_EQ(copied.Image().size(), s->Image().size()) << kind;
            EXPECT_TRUE(MdatOf(copied.Image()) == MdatOf(s->Image())) << kind;
            bool ok2 = false;
            const Node moov2 = Moov(s->Image(), &ok2);
            ASSERT_TRUE(ok2);
            // Equal sizes and offsets show that the samples are also named the same way, not just
            // stored the same way.
            for (const char* box : {"mdia/minf/stbl/stsz", "mdia/minf/stbl/stco"})
                EXPECT_EQ(Entries(Track(moov, "vide")->Find(box)), Entries(Track(moov2, "vide")->Find(box))) << kind << box;
            // The made-up slices do not decode, so only the real streams go to ffmpeg.
            if (std::string(kind) != "slices") EXPECT_EQ("", FfmpegErrors(Save(s->Image(), kMp4))) << kind;
        }
    }
}

TEST(WriterRules, AacPieceWithThreeFramesGivesThreeSamples) {
    Media a = LoadAudio("aac");
    ASSERT_GE(a.units.size(), 3u);
    Sink s(kMp4);
    ASSERT_EQ(0, s.Header(0));
    const Bytes key = SmallAvcKey();
    BLFrameInfo f = Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0);
    ASSERT_EQ(0, s.Input(f));
    Bytes three;
    // Three whole ADTS frames end to end in one record; the writer has to find the borders from
    // the headers.
    for (int i = 0; i < 3; ++i) three.insert(three.end(), a.units[i].data.begin(), a.units[i].data.end());
    const size_t pieces = s.pieces;
    BLFrameInfo g = Audio(three, BL_ENCODE_AUDIO_AAC, 0, 48000);
    ASSERT_EQ(0, s.Input(g));
    // One output piece for each frame found, although there was a single Input call.
    EXPECT_EQ(pieces + 3, s.pieces);
    ASSERT_EQ(0, s.Tail());
    bool ok = false;
    const Node moov = Moov(s.Image(), &ok);
    ASSERT_TRUE(ok);
    std::vector<uint64_t> sizes;
    for (int i = 0; i < 3; ++i) sizes.push_back(a.units[i].data.size() - 7);
    EXPECT_EQ(sizes, Entries(Track(moov, "soun")->Find("mdia/minf/stbl/stsz")));
}

TEST(WriterRules, FrameRateTimingOption) {
    const Bytes key = SmallAvcKey();
    const uint32_t times[] = {1000, 1100, 1130, 1300, 1310};
    for (bool option : {false, true}) {
        Sink s(kMp4);
        if (option) {
            // 27 is the 26 letters of the name and the closing zero.
            ASSERT_EQ(0, BL_SetParam(s.handle, 0, "bl_mp4_timestamp_framerate", 27));
        }
        ASSERT_EQ(0, s.Header(0));
        for (uint32_t t : times) {
            BLFrameInfo f = Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, t);
            ASSERT_EQ(0, s.Input(f));
        }
        ASSERT_EQ(0, s.Tail());
        bool ok = false;
        const Node moov = Moov(s.Image(), &ok);
        ASSERT_TRUE(ok);
        const std::vector<uint64_t> stts = Entries(Track(moov, "vide")->Find("mdia/minf/stbl/stts"), 8);
        // Entries come as (count << 32 | duration).
        if (option) {
            // Five frames of 40 each: with the option set, the uneven stamps have no effect on the
            // durations.
            EXPECT_EQ(std::vector<uint64_t>{(5ull << 32) | 40}, stts);
        } else {
            // The durations are the gaps 100, 30, 170 and 10. The fifth frame has no successor and
            // repeats the last gap, so 10 is counted twice.
            EXPECT_EQ((std::vector<uint64_t>{(1ull << 32) | 100, (1ull << 32) | 30, (1ull << 32) | 170, (2ull << 32) | 10}), stts);
        }
    }
}

TEST(WriterRules, TrackIdsUniqueWithSeveralAudioTracksAndExtData) {
    Sink s(kMp4);
    ASSERT_EQ(0, s.Header(0));
    const Bytes key = SmallAvcKey();
    const Bytes alaw(320, 0xD5), ext = {'K', 'V', 1, 2, 3, 4};
    BLFrameInfo f = Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0);
    ASSERT_EQ(0, s.Input(f));
    // The second round must find the tracks that the first one opened, so four frames give two
    // audio tracks.
    for (uint8_t ch : {0, 1, 0, 1}) {
        BLFrameInfo g = Audio(alaw, BL_ENCODE_AUDIO_G711A, 0, 8000);
        g.channel_count = 2;
        g.channel_id = ch;
        ASSERT_EQ(0, s.Input(g));
    }
    BLFrameInfo e = Frame(BL_FRAME_TYPE_EXT, ext);
    ASSERT_EQ(0, s.Input(e));
    ASSERT_EQ(0, s.Tail());
    bool ok = false;
    const Node moov = Moov(s.Image(), &ok);
    ASSERT_TRUE(ok);
    std::vector<uint32_t> ids;
    // In a version 0 tkhd the track id follows the version and flags and two 4-byte times, at
    // payload offset 12.
    for (const Node* t : moov.All("trak")) ids.push_back(Be32(&t->Find("tkhd")->payload[12]));
    EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), ids);
    // The next free track id, one above the highest in use.
    EXPECT_EQ(5u, Be32(&moov.Find("mvhd")->payload[96]));
    const Node* et = Track(moov, "KVAV");
    ASSERT_NE(nullptr, et);
    EXPECT_EQ(0u, Be32(&et->Find("tkhd")->payload[0]));        // flags 0
    EXPECT_NE(0u, Be32(&et->Find("mdia/mdhd")->payload[12]));  // a usable media time scale
    EXPECT_NE(nullptr, et->Find("mdia/minf/stbl/stsd/KVAV"));
    EXPECT_EQ(nullptr, et->Find("mdia/minf/vmhd"));
    EXPECT_EQ(nullptr, et->Find("mdia/minf/smhd"));
}

TEST(WriterRules, MjpegTrackHasNoSyncTable) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const std::string es = testutil::TempPath(".mjpeg");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v mjpeg -f mjpeg '" + es + "'"));
    const Bytes all = testutil::ReadFile(es);
    std::vector<size_t> starts;
    // A picture starts with FF D8, and the FF of the next marker is asked for as well. One second
    // at 25 pictures must give 25 hits.
    for (size_t i = 0; i + 2 < all.size(); ++i)
        if (all[i] == 0xFF && all[i + 1] == 0xD8 && all[i + 2] == 0xFF) starts.push_back(i);
    ASSERT_EQ(25u, starts.size());
    Sink s(kMp4);
    ASSERT_EQ(0, s.Header(0));
    for (size_t k = 0; k < starts.size(); ++k) {
        // A picture runs up to the start of the next one, the last to the end of the stream.
        const Bytes pic(all.begin() + starts[k], all.begin() + (k + 1 < starts.size() ? starts[k + 1] : all.size()));
        BLFrameInfo f = Video(pic, BL_FRAME_SUB_TYPE_JPEG_FRAME, BL_ENCODE_VIDEO_JPEG, 0);
        ASSERT_EQ(0, s.Input(f));
    }
    ASSERT_EQ(0, s.Tail());
    bool ok = false;
    const Node moov = Moov(s.Image(), &ok);
    ASSERT_TRUE(ok);
    // A track without stss counts as all sync samples, which is why each packet below must carry
    // the key flag.
    EXPECT_EQ(nullptr, Track(moov, "vide")->Find("mdia/minf/stbl/stss"));
    const std::string path = Save(s.Image(), kMp4);
    EXPECT_EQ("", FfmpegErrors(path));
    const auto pk = testutil::ProbePackets(path);
    ASSERT_EQ(25u, pk.size());
    for (const auto& p : pk) EXPECT_TRUE(p.key);
}

TEST(WriterRules, Mpeg4HeadersLongerThanTheirFieldAreRefused) {
    // Builds a frame with exactly headerBytes bytes in front of the VOP start code. The 0x55
    // padding cannot form a start code. The size must be at least 9, or the fixed beginning would
    // be cut.
    auto frame = [](size_t headerBytes) {
        Bytes f = {0, 0, 1, 0xB0, 0x01, 0, 0, 1, 0x20};
        f.resize(headerBytes, 0x55);
        const Bytes vop = {0, 0, 1, 0xB6, 0x10, 0x20, 0x30};
        f.insert(f.end(), vop.begin(), vop.end());
        return f;
    };
    // 256 is the longest header accepted and 257 the first one refused.
    for (size_t len : {size_t(256), size_t(257)}) {
        Sink s(kMp4);
        ASSERT_EQ(0, s.Header(0));
        const size_t pieces = s.pieces;
        const Bytes f = frame(len);
        BLFrameInfo fi = Video(f, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_MPEG4, 0);
        EXPECT_EQ(len <= 256 ? 0 : BL_ERR_PARAM_ERR, s.Input(fi)) << len;
        // The refused frame must not have put anything into the output.
        EXPECT_EQ(pieces + (len <= 256 ? 1 : 0), s.pieces);
        if (len > 256) {
            // The stream goes on with the next key frame whose headers fit.
            const Bytes g = frame(40);
            fi = Video(g, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_MPEG4, 0);
            ASSERT_EQ(0, s.Input(fi));
        }
        ASSERT_EQ(0, s.Tail());
        bool ok = false;
        const Node moov = Moov(s.Image(), &ok);
        ASSERT_TRUE(ok);
        const Node* esds = Track(moov, "vide")->Find("mdia/minf/stbl/stsd/mp4v/esds");
        ASSERT_NE(nullptr, esds);
        // The headers expected in the index: those of the first frame if it was taken, otherwise
        // the 40 bytes of the frame that followed.
        const size_t dsi = len <= 256 ? len : 40;
        // 41 bytes of fixed fields surround the headers, and 6 of them come behind.
        ASSERT_EQ(41u + dsi, esds->payload.size());
        const Bytes taken = frame(dsi);
        EXPECT_EQ(Bytes(taken.begin(), taken.begin() + dsi), Bytes(esds->payload.end() - 6 - dsi, esds->payload.end() - 6));
    }
}


TEST(WriterRules, AdtsHeaderWithCrcIsLeftOut) {
    Media a = LoadAudio("aac");
    ASSERT_FALSE(a.units.empty());
    // The same frame with protection_absent 0 and a 2-byte CRC behind the 7-byte header.
    const Bytes& plain = a.units[0].data;
    Bytes crc(plain.begin(), plain.begin() + 7);
    // The lowest bit of byte 1 is protection_absent; clearing it announces the CRC.
    crc[1] &= 0xFE;
    // The ADTS length covers header, CRC and payload, so it grows by 2. Its 13 bits lie across
    // three bytes: a length of 300 puts 0 into byte 3, 37 into byte 4 and 4 into the top three
    // bits of byte 5.
    const size_t len = plain.size() + 2;
    crc[3] = static_cast<uint8_t>((crc[3] & 0xFC) | ((len >> 11) & 3));
    crc[4] = static_cast<uint8_t>(len >> 3);
    crc[5] = static_cast<uint8_t>((crc[5] & 0x1F) | ((len & 7) << 5));
    crc.push_back(0x12);
    crc.push_back(0x34);
    crc.insert(crc.end(), plain.begin() + 7, plain.end());
    const Bytes payload(plain.begin() + 7, plain.end());

    Sink s(kMp4);
    ASSERT_EQ(0, s.Header(0));
    const Bytes key = SmallAvcKey();
    BLFrameInfo f = Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0);
    ASSERT_EQ(0, s.Input(f));
    // The cast gives both pointers the same type, which the braced list needs.
    for (const Bytes* frame : {&plain, static_cast<const Bytes*>(&crc)}) {
        BLFrameInfo g = Audio(*frame, BL_ENCODE_AUDIO_AAC, 0, 48000);
        ASSERT_EQ(0, s.Input(g));
    }
    ASSERT_EQ(0, s.Tail());
    bool ok = false;
    const Node moov = Moov(s.Image(), &ok);
    ASSERT_TRUE(ok);
    const Node* stbl = Track(moov, "soun")->Find("mdia/minf/stbl");
    const std::vector<uint64_t> sizes = Entries(stbl->Find("stsz")), offsets = Entries(stbl->Find("stco"));
    ASSERT_EQ(2u, sizes.size());
    ASSERT_EQ(2u, offsets.size());
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(payload.size(), sizes[i]) << i;
        // Both samples must equal the bare payload, so neither header nor CRC reaches the file,
        // and the 9 bytes in front of the second payload are skipped.
        EXPECT_EQ(payload, Bytes(s.Image().begin() + offsets[i], s.Image().begin() + offsets[i] + payload.size())) << i;
    }
}

TEST(WriterRules, FrameTooLargeForOneOutputPieceIsRefused) {
    // A 64-bit packaging, so that the refusal comes from the size of one piece and not from the
    // 32-bit offset limit.
    Sink s(kMp4_64);
    ASSERT_EQ(0, s.Header(0));
    const Bytes key = SmallAvcKey();
    BLFrameInfo f = Video(key, BL_FRAME_SUB_TYPE_JPEG_FRAME, BL_ENCODE_VIDEO_JPEG, 0);
    // 2147483648 is one more than a signed 32-bit size can hold.
    f.frame_size = 0x80000000u;  // refused before a byte of it is read
    const size_t pieces = s.pieces;
    EXPECT_EQ(BL_ERR_PARAM_ERR, s.Input(f));
    EXPECT_EQ(pieces, s.pieces);
}

TEST(WriterRules, BackupFromAnotherThreadWhileFramesGoIn) {
    Media v = LoadVideo("h264");
    ASSERT_FALSE(v.units.empty());
    Sink s(kMp4);
    ASSERT_EQ(0, s.Header(65536));
    std::atomic<bool> done{false};
    std::atomic<int> good{0}, bad{0};
    // Takes backups as fast as it can and checks each one from the copied bytes alone, without
    // touching the sink, which the main thread is changing.
    std::thread reader([&] {
        while (!done.load()) {
            BLOutputData rec;
            std::memset(&rec, 0, sizeof rec);
            const int32_t r = BL_GetBackup(s.handle, &rec);
            // Nothing was returned, so there is nothing to judge, and the round is not counted.
            if (r <= 0) continue;
            const Bytes copy(rec.data_pointer, rec.data_pointer + rec.data_size);
            // ftyp, the free box in front of the index, the index, the mdat header.
            bool ok = copy.size() > 48 && Be32(&copy[0]) == 32;
            if (ok) {
                // The ftyp is 32 bytes, so the free box starts there, and its own size leads to
                // the index.
                const size_t moovAt = 32 + Be32(&copy[32]);
                ok = moovAt + 8 <= copy.size() && std::memcmp(&copy[moovAt + 4], "moov", 4) == 0;
                if (ok) {
                    const uint32_t n = Be32(&copy[moovAt]);
                    bool parsed = false;
                    // The index and an 8-byte media header must end the copy exactly; a size that
                    // did not belong to the rest would show here. The comma expression runs the
                    // parser and then yields its verdict.
                    ok = moovAt + n + 8 == copy.size() &&
                         (ParseBox(Bytes(copy.begin() + moovAt, copy.begin() + moovAt + n), &parsed), parsed);
                }
            }
            (ok ? good : bad)++;
        }
    });
    for (int round = 0; round < 4; ++round) {
        for (size_t i = 0; i < v.units.size(); ++i) {
            BLFrameInfo f = Video(v.units[i].data, v.units[i].key ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P, v.encode,
                                  v.times[i] + 2000 * round);
            ASSERT_EQ(0, s.Input(f));
            // Now and then let the reader catch up, so that backups fall between frames.
            if (i % 10 == 0) {
                // Waits until the reader has judged one more backup, good or bad. The header is
                // already out, so the reader can get a backup at this point.
                const int seen = good.load() + bad.load();
                while (good.load() + bad.load() == seen) std::this_thread::yield();
            }
        }
    }
    // The reader stops before the tail is written, and after the join both counters are final.
    done = true;
    reader.join();
    EXPECT_EQ(0, bad.load());
    EXPECT_GT(good.load(), 0);
    ASSERT_EQ(0, s.Tail());
}


TEST(WriterRules, RandomFrameRecordsKeepTheIndexConsistent) {
    // Frames of every kind, codec, sub-type and channel in random order, with random
    // payloads: whatever is taken, every index that comes out is whole and every sample
    // it names lies inside the media data.
    const uint32_t videoCodecs[] = {1, 2, 3, 4, 8, 9, 12, 10};
    const uint32_t audioCodecs[] = {14, 16, 26, 31, 22};
    const uint32_t subs[] = {0, 1, 2, 8, 18, 19, 20, 7};
    for (uint32_t type : {kMp4, kMov, kNoSeek, kMp4_64, kMov_64}) {
        // The seed depends only on the type, so a failing run can be repeated exactly while each
        // packaging sees its own sequence.
        uint32_t rng = 777 + type;
        // Steps the generator and returns the new value; unsigned arithmetic wraps at 32 bits by
        // definition.
        auto next = [&] { return rng = rng * 1664525u + 1013904223u; };
        Sink s(type);
        ASSERT_EQ(0, s.Header(next() % 2 ? 4096 : 0));
        for (int i = 0; i < 1500; ++i) {
            Bytes payload(1 + next() % 300);
            // Uses the top byte, because the low bits of a generator of this form repeat after a
            // few steps.
            for (uint8_t& b : payload) b = static_cast<uint8_t>(next() >> 24);
            if (next() % 3 == 0) {  // start codes and sync words where parsers look for them
                const size_t at = next() % payload.size();
                const Bytes marks[] = {{0, 0, 1, 0x67}, {0, 0, 0, 1, 0x65}, {0xFF, 0xF1, 0x50, 0x80}, {0, 0, 1, 0xB0}, {0xFF, 0xFD, 0x84}};
                const Bytes& m = marks[next() % 5];
                // A mark near the end is cut off at the payload's last byte, which also gives the
                // parsers incomplete headers to deal with.
                for (size_t k = 0; k < m.size() && at + k < payload.size(); ++k) payload[at + k] = m[k];
            }
            BLFrameInfo f = Frame(1 + next() % 3, payload);
            f.frame_sub_type = subs[next() % 8];
            f.frame_encode = f.frame_type == 1 ? videoCodecs[next() % 8] : audioCodecs[next() % 5];
            // About a quarter of the records carry stamp 0, and the others jump back and forth
            // within 100 seconds.
            f.frame_time = next() % 4 == 0 ? 0 : next() % 100000;
            f.frame_rate = next() % 61;
            f.width = next() % 4000;
            f.heigth = next() % 3000;
            f.sample_rate = next() % 2 ? 8000 : next() % 100000;
            f.channels = next() % 3;
            f.bit_per_sample = 16;
            f.channel_count = static_cast<uint8_t>(next() % 4);
            // Drawn apart from channel_count, so the id can be equal to it or larger.
            f.channel_id = static_cast<uint8_t>(next() % 4);
            f.rotation_angle = next() % 360;
            const int32_t r = s.Input(f);
            // Dropped frames also return 0, so the only error allowed is an unsupported codec.
            EXPECT_TRUE(r == 0 || r == BL_ERR_ENCODE_UNSUPPORT) << r;
            if (i % 500 == 0) {
                BLOutputData rec;
                EXPECT_GT(BL_GetBackup(s.handle, &rec), 0);
            }
        }
        ASSERT_EQ(0, s.Tail());
        bool ok = false;
        const Node moov = Moov(s.Image(), &ok);
        ASSERT_TRUE(ok) << type;
        EXPECT_GE(moov.All("trak").size(), 3u) << type;  // video, audio and ext tracks were started
        for (const Node* t : moov.All("trak")) {
            const Node* stbl = t->Find("mdia/minf/stbl");
            ASSERT_NE(nullptr, stbl);
            const std::vector<uint64_t> sizes = Entries(stbl->Find("stsz"));
            const std::vector<uint64_t> offsets = Is64(type) ? Entries(stbl->Find("co64"), 8) : Entries(stbl->Find("stco"));
            ASSERT_EQ(sizes.size(), offsets.size());
            uint64_t counted = 0;
            // The upper half of an entry is its sample count; together they must cover each sample
            // once.
            for (uint64_t e : Entries(stbl->Find("stts"), 8)) counted += e >> 32;
            EXPECT_EQ(sizes.size(), counted);
            // Checked against the end of the whole image, in 64 bits.
            for (size_t k = 0; k < sizes.size(); ++k) EXPECT_LE(offsets[k] + sizes[k], s.Image().size());
        }
    }
}


TEST(WriterRules, AudioTimesComputedWithoutStamps) {
    struct Row {
        const char* name;
        uint32_t codec, rate;
        Bytes frame;
        std::vector<uint64_t> runs;  // (count << 32) | duration
    };
    const Bytes adts = {0xFF, 0xF1, 0x4C, 0x40, 0x01, 0x5F, 0xFC, 0x21, 0x10, 0x04};  // AAC LC, 48 kHz, mono, 10 bytes
    const Row rows[] = {
        // 1024 samples are 21 ms and 16000/48000 of one: every third step carries a millisecond.
        {"aac 48k", BL_ENCODE_AUDIO_AAC, 48000, adts,
         {(2ull << 32) | 1008, (1ull << 32) | 1056, (2ull << 32) | 1008, (2ull << 32) | 1056}},
        {"alaw 320 bytes", BL_ENCODE_AUDIO_G711A, 8000, Bytes(320, 0xD5), {(7ull << 32) | 320}},
    };
    for (const Row& r : rows) {
        Sink s(kMp4);
        ASSERT_EQ(0, s.Header(0));
        const Bytes key = SmallAvcKey();
        BLFrameInfo f = Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0);
        ASSERT_EQ(0, s.Input(f));
        for (int i = 0; i < 7; ++i) {
            // Stamp 0 on each frame leaves it to the writer to work out the times.
            BLFrameInfo g = Audio(r.frame, r.codec, 0, r.rate);
            ASSERT_EQ(0, s.Input(g)) << r.name;
        }
        ASSERT_EQ(0, s.Tail());
        bool ok = false;
        const Node moov = Moov(s.Image(), &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(r.runs, Entries(Track(moov, "soun")->Find("mdia/minf/stbl/stts"), 8)) << r.name;
    }
}


TEST(WriterRules, Mpeg4PartTwoStreamReadBack) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const std::string es = testutil::TempPath(".m4v");
    // Without B pictures the stored order is the display order, so rising stamps can be given as
    // the pictures come. A key frame distance of 10 puts both kinds into the 25 pictures.
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i testsrc=size=160x120:rate=25:duration=1 -c:v mpeg4 -bf 0 -g 10 -f m4v '" + es + "'"));
    const Bytes all = testutil::ReadFile(es);
    // Pictures begin at a VOP start code, the stream headers go with the picture behind them.
    std::vector<size_t> vops;
    // Stops 4 bytes before the end so that the byte behind each start code, read below for the
    // picture type, exists.
    for (size_t i = 0; i + 4 < all.size(); ++i)
        if (all[i] == 0 && all[i + 1] == 0 && all[i + 2] == 1 && all[i + 3] == 0xB6) vops.push_back(i);
    ASSERT_EQ(25u, vops.size());
    Sink s(kMp4);
    ASSERT_EQ(0, s.Header(0));
    std::vector<bool> keys;
    for (size_t k = 0; k < vops.size(); ++k) {
        // The first picture starts at byte 0 and so brings the stream headers with it.
        const size_t from = k == 0 ? 0 : vops[k];
        const size_t to = k + 1 < vops.size() ? vops[k + 1] : all.size();
        const Bytes pic(all.begin() + from, all.begin() + to);
        // The top two bits behind the start code are the coding type, and 0 means an intra
        // picture: 0x10 is a key frame, 0x50 is not.
        const bool key = (all[vops[k] + 4] >> 6) == 0;
        keys.push_back(key);
        BLFrameInfo f = Video(pic, key ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P, BL_ENCODE_VIDEO_MPEG4, 1000 + 40 * k);
        ASSERT_EQ(0, s.Input(f));
    }
    ASSERT_EQ(0, s.Tail());
    const std::string path = Save(s.Image(), kMp4);
    EXPECT_EQ("", FfmpegErrors(path));
    const auto pk = testutil::ProbePackets(path);
    ASSERT_EQ(25u, pk.size());
    for (size_t k = 0; k < pk.size(); ++k) EXPECT_EQ(keys[k], pk[k].key) << k;
    bool ok = false;
    const Node moov = Moov(s.Image(), &ok);
    ASSERT_TRUE(ok);
    const Node* esds = Track(moov, "vide")->Find("mdia/minf/stbl/stsd/mp4v/esds");
    ASSERT_NE(nullptr, esds);
    // Everything in front of the first picture must turn up unchanged in the sample entry.
    const Bytes headers(all.begin(), all.begin() + vops[0]);
    ASSERT_EQ(41 + headers.size(), esds->payload.size());
    EXPECT_EQ(headers, Bytes(esds->payload.end() - 6 - headers.size(), esds->payload.end() - 6));
    EXPECT_NE(std::string::npos, testutil::ProbeEntries(path, "stream=codec_name,width").find("codec_name=mpeg4\nwidth=160"));
}


TEST(WriterRules, LargeReservedArea) {
    const uint32_t reserve = 48u << 20;
    Sink s(kMp4);
    ASSERT_EQ(0, s.Header(reserve));
    // ftyp, the header of the free box, the area of 50331648 bytes and an 8-byte media header,
    // 50331696 in all.
    EXPECT_EQ(32u + 8 + reserve + 8, s.Image().size());
    const Bytes key = SmallAvcKey();
    BLFrameInfo f = Video(key, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_KV_H264, 0);
    ASSERT_EQ(0, s.Input(f));
    ASSERT_EQ(0, s.Tail());
    EXPECT_EQ("ftyp free moov mdat ", TopLevel(s.Image()));
    // A reserved area that no output piece could hold is refused.
    Sink t(kMp4);
    // With the 8-byte box header this comes to 4294967296, which is 0 in 32 bits, so a check made
    // on a wrapped sum would let it pass.
    EXPECT_EQ(BL_ERR_PARAM_ERR, t.Header(0xFFFFFFF8u));
    EXPECT_EQ(0u, t.pieces);
}

}  // namespace
