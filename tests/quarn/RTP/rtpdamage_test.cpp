// The RTP reader on edited captures: lost, reordered and rewritten packets, hostile header
// lengths, mutated packets, and its options. The unedited capture's frames (checked against
// ffmpeg's reference by the stream tests) are the baseline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "RtpFixtures.h"
#include "TestUtil.h"

namespace {

using rtpfix::Packet;

const int kVideo = QN_FRAME_TYPE_VIDEO;
const int kAudio = QN_FRAME_TYPE_AUDIO;

// The recording the tests work from: the captured packets, the path of the reference file, and the
// payload types, whose defaults are replaced by those found in the capture.
struct Shared {
    rtpfix::Capture cap;
    std::string ref;
    int videoPt = 96, audioPt = 97;
};

// H.264 without B frames at a size whose key frames need several fragments, with AAC.
const Shared& Source()
{
    // A function-local static, so ffmpeg records once, on the first call, and the tests of the
    // process share the result. It is handed out const; a test that edits packets works on a copy.
    static Shared s = [] {
        Shared x;
        x.ref = testutil::TempPath(".ts");
        // The tee muxer sends the same encoded streams to both RTP receivers and to the MPEG-TS
        // file, so the reference holds the very frames that were sent. Four seconds at 30 frames
        // per second with -g 30 puts a key frame at least once a second.
        x.cap = rtpfix::Record(
            "-f lavfi -i testsrc=size=320x240:rate=30:duration=4 -f lavfi -i sine=frequency=440:sample_rate=48000:"
            "duration=4 -map 0:v -map 1:a -c:v libx264 -bf 0 -g 30 -pix_fmt yuv420p -c:a aac -b:a 64k -ac 2 "
            "-f tee '[select=v:f=rtp]{V}|[select=a:f=rtp]{A}|[f=mpegts]" + x.ref + "'");
        x.videoPt = x.cap.PayloadType(0);
        x.audioPt = x.cap.PayloadType(1);
        return x;
    }();
    return s;
}

class RtpDamage : public testing::Test {
protected:
    void SetUp() override
    {
        // Checked before Source() is first called, because that call already runs ffmpeg.
        if (!testutil::HaveTool("ffmpeg")) GTEST_SKIP() << "ffmpeg not installed";
        ASSERT_TRUE(Source().cap.ran);
        // Every test takes the unedited capture as its baseline, so a packet lost while recording
        // would spoil the comparisons.
        ASSERT_EQ(Source().cap.lost, 0);
    }
    QN_RTP_PARSER_PARAM Block(bool discard) const
    {
        // Describes the streams as recorded: H.264 and AAC, 48000 Hz, two channels, with the
        // payload types the capture really used.
        auto b = rtpfix::Block(Source().videoPt, QN_ENCODE_VIDEO_STD_H264, Source().audioPt, QN_ENCODE_AUDIO_AAC,
                               48000, 2);
        b.discard_flag = discard ? 1 : 0;
        return b;
    }
    const std::vector<Packet>& Packets() const { return Source().cap.packets; }
    rtpfix::Fed Run(const std::vector<Packet>& packets, bool discard) const
    {
        return rtpfix::Feed(Block(discard), packets);
    }
};

// Port 0 is the video receiver and port 1 the audio one, in the order the capture is asked for its
// payload types.
bool IsVideo(const Packet& p) { return p.port == 0; }
// Reads the first byte behind the fixed 12-byte RTP header, so it holds only for packets without
// CSRC entries or a header extension. The low five bits are the H.264 unit type; 28 is a fragment
// (FU-A), whose second payload byte, at 13, carries the start bit 0x80 and the end bit 0x40.
int NalType(const Packet& p) { return p.bytes[12] & 0x1F; }
bool FuStart(const Packet& p) { return NalType(p) == 28 && (p.bytes[13] & 0x80) != 0; }
bool FuEnd(const Packet& p) { return NalType(p) == 28 && (p.bytes[13] & 0x40) != 0; }

// The index in the video frame order of the frame a video packet belongs to.
int FrameOf(const std::vector<Packet>& packets, size_t at)
{
    // Counts the marker bits before the packet. A marker sits on the last packet of a frame, so
    // that packet still counts to the frame it ends: with markers at 2 and 5, packets 3 to 5 give
    // 1. The result is a valid index only for a list without lost packets.
    int frame = 0;
    for (size_t i = 0; i < at; ++i)
        if (IsVideo(packets[i]) && packets[i].Marker()) ++frame;
    return frame;
}

// A video packet of the second half that is the middle (or the start) of a fragmented unit of
// three or more packets.
size_t FindFragment(const std::vector<Packet>& packets, bool start)
{
    // Starts half-way so that whole frames lie before the damage. When nothing fits, the result is
    // packets.size(), which callers must not use as an index.
    for (size_t i = packets.size() / 2; i < packets.size(); ++i) {
        if (!IsVideo(packets[i]) || NalType(packets[i]) != 28) continue;
        if (start && FuStart(packets[i])) {
            // Two more fragments of this unit follow before its end.
            int more = 0;
            // Audio packets in between are skipped. Start, middle, end counts two and is accepted;
            // start, end counts one, stops at the end bit and is rejected, since a unit of only
            // two fragments has no middle.
            for (size_t j = i + 1; j < packets.size() && more < 2; ++j) {
                if (!IsVideo(packets[j])) continue;
                if (NalType(packets[j]) != 28 || FuStart(packets[j])) break;
                ++more;
                if (FuEnd(packets[j])) break;
            }
            if (more == 2) return i;
        }
        if (!start && !FuStart(packets[i]) && !FuEnd(packets[i])) return i;
    }
    return packets.size();
}

// Takes the list by value, so the shared capture stays as recorded.
std::vector<Packet> Without(std::vector<Packet> packets, size_t at)
{
    packets.erase(packets.begin() + static_cast<long>(at));
    return packets;
}

void ExpectSameFrames(const std::vector<qnfix::Frame>& a, const std::vector<qnfix::Frame>& b)
{
    // Stops this helper before the loop could index past the shorter list. A fatal failure here
    // leaves only the helper; the calling test runs on.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(a[i].payload == b[i].payload) << "frame " << i;
        EXPECT_EQ(a[i].f.timeStamp, b[i].f.timeStamp) << "frame " << i;
        EXPECT_EQ(a[i].f.frameSubType, b[i].f.frameSubType) << "frame " << i;
    }
}

std::vector<qnfix::Frame> Erase(std::vector<qnfix::Frame> frames, size_t at)
{
    frames.erase(frames.begin() + static_cast<long>(at));
    return frames;
}

TEST_F(RtpDamage, BaselineEqualsTheReference)
{
    const auto frames = Run(Packets(), false).run.Of(kVideo);
    const auto ref = testutil::ProbePackets(Source().ref, "-select_streams v");
    ASSERT_EQ(frames.size(), ref.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        // MPEG-TS time stamps tick at 90 kHz, so dividing by 90 gives milliseconds from the first
        // frame: 3000 ticks become 33. File order equals display order because the source has no B
        // frames.
        EXPECT_EQ(frames[i].f.timeStamp, (ref[i].pts - ref[0].pts) / 90) << i;
    }
}

TEST_F(RtpDamage, LostMiddleFragmentDropsTheFrameOnlyWithTheDiscardFlag)
{
    const size_t at = FindFragment(Packets(), false);
    ASSERT_LT(at, Packets().size());
    const size_t frame = static_cast<size_t>(FrameOf(Packets(), at));
    const auto edited = Without(Packets(), at);
    for (bool discard : {true, false}) {
        SCOPED_TRACE(discard);
        const auto base = Run(Packets(), discard).run.Of(kVideo);
        const auto got = Run(edited, discard).run.Of(kVideo);
        if (discard) {
            // The damaged frame is missing as a whole and every other frame keeps its payload,
            // time and type.
            ExpectSameFrames(got, Erase(base, frame));
        } else {
            // Joined: the frame lacks the lost fragment's bytes, the others are untouched.
            ASSERT_EQ(got.size(), base.size());
            // A fragment packet has 14 bytes that do not reach the frame: 12 of RTP header and two
            // of fragment header. Losing a packet of 1400 bytes must therefore shorten the frame
            // by exactly 1386.
            EXPECT_EQ(got[frame].payload.size() + Packets()[at].bytes.size() - 14, base[frame].payload.size());
            ExpectSameFrames(Erase(got, frame), Erase(base, frame));
        }
    }
}

TEST_F(RtpDamage, LostStartFragmentDropsItsUnit)
{
    const size_t at = FindFragment(Packets(), true);
    ASSERT_LT(at, Packets().size());
    const size_t frame = static_cast<size_t>(FrameOf(Packets(), at));
    auto base = Run(Packets(), false).run.Of(kVideo);
    const auto got = Run(Without(Packets(), at), false).run.Of(kVideo);
    auto nals = rtpfix::NalUnits(base[frame].payload);
    // Rebuilds the unit's own header byte, which is not sent with a fragmented unit: the top three
    // bits come from the fragment indicator, the type from the fragment header. 0x7C and 0x85 give
    // 0x60 | 0x05 = 0x65.
    const uint8_t header = static_cast<uint8_t>((Packets()[at].bytes[12] & 0xE0) | (Packets()[at].bytes[13] & 0x1F));
    // The unit whose first fragment was lost is gone whole; no headless rest is glued on.
    const auto lost = std::find_if(nals.begin(), nals.end(), [&](const std::vector<uint8_t>& n) {
        // A frame may hold several units with the same header, so the first six payload bytes of
        // the lost packet are compared as well. The size test keeps that comparison inside the
        // unit.
        return n.size() > 8 && n[0] == header &&
               std::equal(Packets()[at].bytes.begin() + 14, Packets()[at].bytes.begin() + 20, n.begin() + 1);
    });
    ASSERT_NE(lost, nals.end());
    nals.erase(lost);
    // Types 1 and 5 are the slices of non-key and key pictures. Without one, only units such as
    // parameter sets remain, and those do not make a frame of their own.
    const bool sliceLeft = std::any_of(nals.begin(), nals.end(), [](const std::vector<uint8_t>& n) {
        return (n[0] & 0x1F) == 1 || (n[0] & 0x1F) == 5;
    });
    if (!sliceLeft) {
        // A frame left without a slice: what remains of it leads the next frame.
        ASSERT_EQ(got.size() + 1, base.size());
        const auto next = rtpfix::NalUnits(base[frame + 1].payload);
        nals.insert(nals.end(), next.begin(), next.end());
        // The merged frame now stands at index frame in got. Dropping the next frame from base
        // lines both lists up again, so the same index is the altered frame in each and the final
        // comparison can leave it out on both sides.
        base = Erase(base, frame + 1);
    }
    ASSERT_EQ(got.size(), base.size());
    EXPECT_TRUE(rtpfix::NalUnits(got[frame].payload) == nals);
    ExpectSameFrames(Erase(got, frame), Erase(base, frame));
}

TEST_F(RtpDamage, OneLostAudioPacketKeepsTheClock)
{
    std::vector<size_t> audio;
    for (size_t i = 0; i < Packets().size(); ++i)
        if (!IsVideo(Packets()[i])) audio.push_back(i);
    // Taken from the middle, so there is audio before the gap and behind it.
    const size_t at = audio[audio.size() / 2];
    for (bool discard : {false, true}) {
        SCOPED_TRACE(discard);
        const auto base = Run(Packets(), false).run.Of(kAudio);
        const auto got = Run(Without(Packets(), at), discard).run.Of(kAudio);
        ASSERT_LT(got.size(), base.size());
        // Every frame that came through has its baseline time.
        size_t j = 0;
        // Both lists are in order, so j only moves forward and passes over the frames that were
        // lost. Reaching the end of base means a payload came out that the baseline does not have.
        for (const auto& f : got) {
            while (j < base.size() && base[j].payload != f.payload) ++j;
            ASSERT_LT(j, base.size());
            EXPECT_EQ(f.f.timeStamp, base[j].f.timeStamp) << "frame " << f.f.frameSeq;
        }
        // With the discard flag the packet behind the gap goes too.
        const size_t inPacket = base.size() - Run(Without(Packets(), at), false).run.Of(kAudio).size();
        EXPECT_EQ(base.size() - got.size() > inPacket, discard);
    }
}

TEST_F(RtpDamage, ReorderedPacketsDropTheirFrameWithTheDiscardFlag)
{
    std::vector<Packet> edited = Packets();
    // Looks for two successive video packets that both lack the marker. They then belong to one
    // frame and neither is its last, so the swap leaves the marker at the frame's end and the
    // neighbouring frames whole. Audio packets between them keep their order.
    size_t at = edited.size() / 2, next = 0;
    for (;; ++at) {
        ASSERT_LT(at, edited.size());
        if (!IsVideo(edited[at]) || edited[at].Marker()) continue;
        next = at + 1;
        while (next < edited.size() && !IsVideo(edited[next])) ++next;
        if (next < edited.size() && !edited[next].Marker()) break;
    }
    std::swap(edited[at], edited[next]);
    const size_t frame = static_cast<size_t>(FrameOf(Packets(), at));
    ExpectSameFrames(Run(edited, true).run.Of(kVideo), Erase(Run(Packets(), true).run.Of(kVideo), frame));
    // Without it the frame is passed on as the packets came.
    EXPECT_EQ(Run(edited, false).run.Of(kVideo).size(), Run(Packets(), false).run.Of(kVideo).size());
}

// Rewrites the sequence numbers, time stamps and source of packets from index from on, per receiver.
std::vector<Packet> Rewrite(std::vector<Packet> packets, size_t from, uint16_t seqAdd, uint32_t tsAdd, uint32_t ssrc)
{
    for (size_t i = from; i < packets.size(); ++i) {
        std::vector<uint8_t>& b = packets[i].bytes;
        // The cast makes the sum wrap at 65536 as the RTP counter does: 65530 plus 10 gives 4. The
        // time stamp wraps likewise in 32 bits.
        const uint16_t seq = static_cast<uint16_t>(packets[i].Seq() + seqAdd);
        const uint32_t ts = packets[i].Ts() + tsAdd;
        // RTP fields are big-endian: sequence number in bytes 2 and 3, time stamp in 4 to 7,
        // source in 8 to 11. An ssrc of 0 leaves the source as it was.
        b[2] = static_cast<uint8_t>(seq >> 8), b[3] = static_cast<uint8_t>(seq);
        for (int k = 0; k < 4; ++k) b[4 + k] = static_cast<uint8_t>(ts >> (24 - 8 * k));
        if (ssrc != 0)
            for (int k = 0; k < 4; ++k) b[8 + k] = static_cast<uint8_t>(ssrc >> (24 - 8 * k));
    }
    return packets;
}

TEST_F(RtpDamage, SequenceAndTimeStampWrapChangeNothing)
{
    // On each receiver both counters wrap a third of the way in.
    std::vector<Packet> wrapped;
    for (int port : {0, 1}) {
        const std::vector<Packet> own = Source().cap.On(port);
        const Packet& third = own[own.size() / 3];
        // Chosen so that the packet a third of the way in gets sequence number 0, with its
        // predecessor at 65535, and time stamp 0xFFFFFFFF, so the next larger time stamp wraps.
        // For a sequence number of 1000 the addend is 64536.
        const auto moved = Rewrite(own, 0, static_cast<uint16_t>(0x10000 - third.Seq()), 0u - third.Ts() - 1, 0);
        // All video now comes before all audio. The frames are compared one type at a time, so the
        // lost interleaving does not count.
        wrapped.insert(wrapped.end(), moved.begin(), moved.end());
    }
    for (int type : {kVideo, kAudio}) {
        ExpectSameFrames(Run(wrapped, true).run.Of(type), Run(Packets(), true).run.Of(type));
    }
}

TEST_F(RtpDamage, NewSourceCarriesTheClockOn)
{
    // The video source changes at a frame boundary half-way: other numbers, times and SSRC.
    std::vector<Packet> video = Source().cap.On(0);
    // Moves on until the packet before has the marker, so the first packet of the new source also
    // starts a frame.
    size_t at = video.size() / 2;
    while (!video[at - 1].Marker()) ++at;
    const auto changed = Rewrite(video, at, 12345, 0x40000000u, 0xC0FFEE11u);
    for (bool discard : {false, true}) {
        ExpectSameFrames(Run(changed, discard).run.Of(kVideo), Run(video, discard).run.Of(kVideo));
    }
    // A change inside a frame drops that frame only.
    const auto mid = Rewrite(video, FindFragment(video, false), 12345, 0x40000000u, 0xC0FFEE11u);
    // The frame is lost even without the discard flag, since its two halves carry different
    // sources.
    EXPECT_EQ(Run(mid, false).run.Of(kVideo).size() + 1, Run(video, false).run.Of(kVideo).size());
}

TEST_F(RtpDamage, HostileHeadersAreRefused)
{
    std::vector<Packet> video = Source().cap.On(0);
    size_t boundary = video.size() / 2;
    while (!video[boundary - 1].Marker() || video[boundary].Marker()) ++boundary;  // a frame of two packets or more
    const Packet& model = video[boundary];
    auto Make = [&](std::vector<uint8_t> bytes) { return Packet{0, std::move(bytes)}; };
    // Keeps the model's sequence number, time stamp and source and replaces only the first byte,
    // which holds version, padding flag, extension flag and CSRC count. The rest up to total is
    // filled with one value.
    auto Head = [&](uint8_t first, size_t total, uint8_t fill) {
        std::vector<uint8_t> b(model.bytes.begin(), model.bytes.begin() + 12);
        b[0] = first;
        b.resize(total, fill);
        return b;
    };
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int answer;
    };
    std::vector<Case> cases;
    // Each length from 0 to 11, all less than the fixed header. These and a wrong version answer
    // 6; a version 2 packet whose inner lengths do not fit answers 0.
    for (size_t n = 0; n < 12; ++n) cases.push_back({"short", std::vector<uint8_t>(model.bytes.begin(), model.bytes.begin() + n), 6});
    cases.push_back({"version 1", Head(0x40, 40, 0x65), 6});
    cases.push_back({"version 3", Head(0xC0, 40, 0x65), 6});
    // 0x8F announces 15 CSRC entries, 60 bytes behind the 12-byte header, in a packet of 40.
    cases.push_back({"CSRC list past the end", Head(0x8F, 40, 0x65), 0});
    // The extension flag calls for four more bytes at offset 12, but only two are there.
    cases.push_back({"extension header past the end", Head(0x90, 14, 0x65), 0});
    {
        std::vector<uint8_t> b = Head(0x90, 40, 0x65);
        b[14] = 0xFF, b[15] = 0xFF;  // 65535 words
        cases.push_back({"extension past the end", b, 0});
    }
    // The last byte is the padding length: 255 does not fit into the 28 bytes behind the header.
    // The next case pads exactly those 28, which leaves no payload at all.
    cases.push_back({"padding past the end", Head(0xA0, 40, 0xFF), 0});
    cases.push_back({"padding is the whole payload", Head(0xA0, 40, 28), 0});
    {
        // 0xBF sets the padding and extension flags and a CSRC count of 15 together.
        std::vector<uint8_t> b = Head(0xBF, 20, 0x65);  // every length at once
        cases.push_back({"CSRC, extension and padding", b, 0});
    }
    const auto base = Run(video, false).run.Of(kVideo);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Packet> edited = video;
        edited.insert(edited.begin() + static_cast<long>(boundary), Make(c.bytes));
        const auto fed = Run(edited, false);
        // The inserted packet took the index boundary, so this is the answer to it and not to the
        // real packet, which moved one on.
        EXPECT_EQ(fed.answers[boundary], c.answer);
        // Between frames nothing is lost; inside a frame the frame in assembly goes.
        ExpectSameFrames(fed.run.Of(kVideo), base);
        if (c.answer == 0) {
            // Inside a frame: what came before the refused packet is dropped, the rest is a frame.
            edited = video;
            // One place later than before, behind the frame's first packet, so a frame is being
            // assembled when the bad packet arrives.
            edited.insert(edited.begin() + static_cast<long>(boundary + 1), Make(c.bytes));
            const auto got = Run(edited, false).run.Of(kVideo);
            const size_t k = static_cast<size_t>(FrameOf(video, boundary));
            ASSERT_EQ(got.size(), base.size());
            const auto& whole = base[k].payload;
            ASSERT_LT(got[k].payload.size(), whole.size());
            // What is left must be an unbroken tail of the original frame, so nothing from before
            // the refused packet or from the packet itself was joined in.
            EXPECT_TRUE(std::equal(got[k].payload.begin(), got[k].payload.end(),
                                   whole.end() - static_cast<long>(got[k].payload.size())));
        }
    }
}

TEST_F(RtpDamage, MutatedPacketsAreSafe)
{
    // Bounded run: mutated copies of real packets among real ones, read as every codec pair.
    std::mt19937 rng(25);
    const std::vector<Packet>& src = Packets();
    std::vector<Packet> mutated;
    for (int i = 0; i < 3000; ++i) {
        Packet p = src[rng() % src.size()];
        std::vector<uint8_t>& b = p.bytes;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (rng() % 5) {
            // XOR with 1 to 255 always changes the byte. The index needs a packet that is not
            // empty, which the refill after each edit ensures for the next one.
            case 0: b[rng() % b.size()] ^= static_cast<uint8_t>(1 + rng() % 255); break;
            case 1: b.resize(rng() % (b.size() + 1)); break;
            case 2: b.resize(b.size() + rng() % 64, static_cast<uint8_t>(rng())); break;
            case 3:
                // Keeps version 2, so the packet gets past the version check, and makes the
                // padding flag, extension flag and CSRC count random.
                if (!b.empty()) b[0] = static_cast<uint8_t>(0x80 | (rng() & 0x3F));
                break;
            default:
                // Hits one of the first two payload bytes, where H.264 has its unit type and
                // fragment bits.
                if (b.size() > 13) b[12 + rng() % 2] = static_cast<uint8_t>(rng());
                break;
            }
            if (b.empty()) b.push_back(0x80);
        }
        mutated.push_back(p);
        // A real packet follows each mutated one, so damaged data also meets frames in assembly.
        mutated.push_back(src[rng() % src.size()]);
    }
    const int videoCodecs[] = {QN_ENCODE_VIDEO_STD_H264, QN_ENCODE_VIDEO_KV_H265, QN_ENCODE_VIDEO_MPEG2};
    const int audioCodecs[] = {QN_ENCODE_AUDIO_AAC, QN_ENCODE_AUDIO_MP2, QN_ENCODE_AUDIO_PCM16, QN_ENCODE_AUDIO_G711A};
    for (int i = 0; i < 3; ++i) {
        for (bool discard : {false, true}) {
            // Each video codec runs with two neighbouring audio codecs, one per flag value: i = 1
            // takes entries 1 and 2, i = 2 takes 2 and 3. The six runs use every audio codec at
            // least once.
            auto b = rtpfix::Block(Source().videoPt, videoCodecs[i], Source().audioPt, audioCodecs[(i + discard) % 4],
                                   i == 1 ? 24000 : 48000, 2);
            b.discard_flag = discard;
            const auto fed = rtpfix::Feed(b, mutated);
            for (const auto& f : fed.run.frames) {
                EXPECT_EQ(static_cast<size_t>(f.f.streamLen), f.payload.size());
                EXPECT_GT(f.f.streamLen, 0);
            }
        }
    }
}

TEST_F(RtpDamage, OptionsLiveInTheReader)
{
    // The block round-trips.
    void* h = QN_CreateQuarnEx(QN_STREAM_TYPE_RTP, 0);
    QN_RTP_PARSER_PARAM in = Block(true);
    in.channel_count = 4, in.channel_id = 2, in.deinter_lace = 1, in.frame_rate = 12;
    ASSERT_EQ(QN_SetParam(h, QN_PARAM_RTPTYPE_PARSER, &in, sizeof(in)), 0);
    QN_RTP_PARSER_PARAM out;
    std::memset(&out, 0, sizeof(out));
    // Holds the size of the buffer going in and the size of the block coming out.
    int length = sizeof(out);
    ASSERT_EQ(QN_GetParam(h, QN_PARAM_RTPTYPE_PARSER, &out, &length), 0);
    EXPECT_EQ(length, 48);
    // struct_size is made equal first, so the byte comparison covers the rest of the block without
    // it.
    out.struct_size = in.struct_size;
    EXPECT_EQ(std::memcmp(&in, &out, sizeof(in)), 0);
    QN_Destroy(h);

    // Both sides carry the channel fields, whatever their place in the block.
    const auto fed = rtpfix::Feed(in, Packets());
    ASSERT_FALSE(fed.run.Of(kAudio).empty());
    for (const auto& f : fed.run.Of(kAudio)) {
        EXPECT_EQ(f.f.totalChannels, 4);
        EXPECT_EQ(f.f.curChannel, 2);
    }
    for (const auto& f : fed.run.Of(kVideo)) EXPECT_EQ(f.f.curChannel, 2);

    // Setting the block again half-way through a frame keeps the frame; a new codec does not.
    const size_t at = FindFragment(Packets(), false);
    // Fed by hand, not through Run, because the block has to be set again between two packets of
    // one frame.
    const QN_RTP_PARSER_PARAM block = Block(false);
    for (bool sameCodec : {true, false}) {
        SCOPED_TRACE(sameCodec);
        void* q = QN_CreateQuarnEx(QN_STREAM_TYPE_RTP, 0);
        QN_SetParam(q, QN_PARAM_RTPTYPE_PARSER, &block, sizeof(block));
        qnfix::Run run;
        for (size_t i = 0; i < Packets().size(); ++i) {
            if (i == at) {
                QN_RTP_PARSER_PARAM again = block;
                if (!sameCodec) {
                    again.encode_type = QN_ENCODE_VIDEO_KV_H264;
                }
                QN_SetParam(q, QN_PARAM_RTPTYPE_PARSER, &again, sizeof(again));
            }
            // QN_ParseData is handed a mutable buffer, so it gets a copy and the shared capture
            // cannot change.
            std::vector<uint8_t> copy = Packets()[i].bytes;
            QN_ParseData(q, copy.data(), static_cast<int>(copy.size()));
            qnfix::Take(q, run);
        }
        QN_Destroy(q);
        const auto base = Run(Packets(), false).run.Of(kVideo);
        const size_t frame = static_cast<size_t>(FrameOf(Packets(), at));
        const auto got = run.Of(kVideo);
        if (sameCodec) {
            ExpectSameFrames(got, base);
        } else {
            // A new container: the frame half built is gone, the time base starts afresh.
            ASSERT_LT(got.size(), base.size());
            // Only the frames finished before the change are compared, as the later ones have
            // another time base.
            ExpectSameFrames(std::vector<qnfix::Frame>(got.begin(), got.begin() + static_cast<long>(frame)),
                             std::vector<qnfix::Frame>(base.begin(), base.begin() + static_cast<long>(frame)));
        }
    }
}

}  // namespace
