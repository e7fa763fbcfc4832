// SSAV packet streams: the payloads after a head packet, joined, are read by the HIK
// reader the media-info head names, and its frames are passed on unchanged.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "ContainerReaderFixtures.h"
#include "HikFixtures.h"
#include "Quarn/Quarn.h"
#include "StarFixtures.h"
#include "StreamAnalzyer/Company/Ssav/SsavStream.h"
#include "StreamAnalzyer/HIK/HIKPSStream.h"
#include "StreamAnalzyer/HIK/HIKPrivateStream.h"
#include "TestUtil.h"

using crfix::Got;
using Kavro::Quarn::CSsavStream;
using Kavro::Quarn::IStreamAnalzyer;
using starfix::Bytes;
using starfix::SsavPacket;

namespace {

IStreamAnalzyer* NewReader() { return new CSsavStream(); }

std::vector<Got> RunFlushed(IStreamAnalzyer* reader, const Bytes& input)
{
    std::unique_ptr<IStreamAnalzyer> r(reader);
    crfix::FeedOptions flush;
    flush.flush = true;
    return crfix::Feed(*r, input, testutil::PiecesWhole(input.size()), flush).got;
}

// Packets before the head packet, which give nothing.
Bytes Lead()
{
    Bytes b = SsavPacket(0, Bytes(100, 0x11));
    vendorfix::Append(b, SsavPacket(0, {1, 0, 0, 0, 2, 3}));
    return b;
}

}  // namespace

struct InnerCase {
    const char* name;
    std::function<Bytes()> joined;  // the payloads joined: a media-info head, then the stream
    std::function<IStreamAnalzyer*()> inner;
    int kind;
};

void PrintTo(const InnerCase& c, std::ostream* os) { *os << c.name; }

class SsavInner : public ::testing::TestWithParam<InnerCase> {};

TEST_P(SsavInner, FramesEqualTheHikReadersOnTheJoinedPayloads)
{
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("python3");
    const InnerCase& c = GetParam();
    const Bytes joined = c.joined();
    ASSERT_GT(joined.size(), 40u);
    const std::vector<Got> expect = RunFlushed(c.inner(), joined);
    ASSERT_GE(expect.size(), 10u);
    for (unsigned seed : {1u, 2u}) {
        Bytes input = Lead();
        vendorfix::Append(input, starfix::SsavPackets(joined, seed));
        crfix::FeedOptions flush;
        flush.flush = true;
        const std::vector<Got> got = crfix::FeedAllWays(NewReader, input, seed == 1, flush);
        EXPECT_EQ(crfix::Summary(got), crfix::Summary(expect)) << "seed " << seed;
        for (const Got& g : got) {
            EXPECT_EQ(+g.f.streamType, c.kind);
            EXPECT_FALSE(g.hasExt);
            // The payload lies in the frame's copy where it lay in the inner reader's frame.
            if (g.f.frameType == QN_FRAME_TYPE_VIDEO && c.kind == QN_STREAM_TYPE_HIK_PRIVATE)
                EXPECT_TRUE(std::search(g.frame.begin(), g.frame.end(), g.payload.begin(), g.payload.end()) !=
                            g.frame.end());
        }
    }
    // Detected through the demuxer's handle.
    Bytes input = Lead();
    vendorfix::Append(input, starfix::SsavPackets(joined));
    int type = 0;
    EXPECT_EQ(crfix::ThroughHandle(input, 0, &type, 0).size(), expect.size());
    EXPECT_EQ(type, 149);
}

INSTANTIATE_TEST_SUITE_P(
    SystemFormats, SsavInner,
    ::testing::Values(
        InnerCase{"Private",
                  [] {
                      hikfix::Options o;
                      o.head = hikfix::kMediaHead;
                      return hikfix::Build(o).bytes;
                  },
                  [] { return static_cast<IStreamAnalzyer*>(new Kavro::Quarn::CHikPrivateStream()); },
                  QN_STREAM_TYPE_HIK_PRIVATE},
        InnerCase{"Ps", [] { return hikfix::MakePs("--imkh").bytes; },
                  [] { return static_cast<IStreamAnalzyer*>(new Kavro::Quarn::CHikPsStream()); },
                  QN_STREAM_TYPE_HIK_PS}),
    [](const ::testing::TestParamInfo<InnerCase>& i) { return std::string(i.param.name); });

TEST(SsavReader, OtherSystemFormatsDeliverThePacketsThemselves)
{
    // System format 3: every packet from the head packet on, as it is; an "SSAV" head in a
    // payload's last bytes makes no packet of its own.
    Bytes head = hikfix::MediaHead();
    head[8] = 3;
    Bytes decoy = SsavPacket(0, Bytes(5, 0x22));  // 30 bytes that look like a packet
    Bytes tail(40, 0x33);
    vendorfix::Append(tail, decoy);
    const std::vector<Bytes> payloads = {head, Bytes(300, 0x44), tail, {}, {7, 8, 9}};
    Bytes input = Lead();
    vendorfix::Append(input, SsavPacket(1, payloads[0]));
    for (size_t i = 1; i < payloads.size(); ++i) vendorfix::Append(input, SsavPacket(0, payloads[i]));
    const std::vector<Got> got = crfix::FeedAllWays(NewReader, input);
    ASSERT_EQ(got.size(), payloads.size()) << crfix::Summary(got);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(+got[i].f.streamType, 149) << i;
        EXPECT_EQ(+got[i].f.errorFlags, 0) << i;
        EXPECT_EQ(got[i].payload, payloads[i]) << i;
        EXPECT_EQ(got[i].frame, payloads[i]) << i;  // the record covers the payload alone
    }
    // Garbage before the first packet and between packets: the same packets.
    Bytes noisy = {'S', 'S', 'A', 0x01, 'S'};
    vendorfix::Append(noisy, Lead());
    vendorfix::Append(noisy, SsavPacket(1, payloads[0]));
    for (size_t i = 1; i < payloads.size(); ++i) {
        vendorfix::Append(noisy, {0x00, 'S', 'S', 0xFF});
        vendorfix::Append(noisy, SsavPacket(0, payloads[i]));
    }
    const std::vector<Got> resynced = crfix::FeedAllWays(NewReader, noisy);
    ASSERT_EQ(resynced.size(), payloads.size());
    for (size_t i = 0; i < resynced.size(); ++i) EXPECT_EQ(resynced[i].payload, payloads[i]) << i;
    // A head packet that is no media-info head (under 40 bytes) leaves the kind as it was.
    Bytes again = input;
    vendorfix::Append(again, SsavPacket(1, {1, 2, 3}));
    EXPECT_EQ(crfix::FeedAllWays(NewReader, again).size(), payloads.size() + 1);
    // PreParse.
    const Bytes media = hikfix::MediaHead();
    EXPECT_EQ(CSsavStream::PreParse(media.data(), 40), 144);
    EXPECT_EQ(CSsavStream::PreParse(media.data(), 39), -1);
    EXPECT_EQ(CSsavStream::PreParse(nullptr, 40), -1);
    Bytes other = media;
    other[0] = 'X';
    EXPECT_EQ(CSsavStream::PreParse(other.data(), 40), 0);
    other = media;
    other[8] = 2;
    EXPECT_EQ(CSsavStream::PreParse(other.data(), 40), 145);
}

TEST(SsavReader, MutatedAndHostileInputEnds)
{
    SKIP_WITHOUT("ffmpeg");
    hikfix::Options o;
    o.head = hikfix::kMediaHead;
    o.frames = 8;
    const Bytes input = starfix::SsavPackets(hikfix::Build(o).bytes, 4);
    const size_t maxHeld = 32u * 1024 * 1024 + 64;
    crfix::MutationRun(NewReader, input, 300, 9, maxHeld, true);
    crfix::HostileLengthRun(NewReader, input, 0, 25, {21, 4}, maxHeld);
    crfix::HostileLengthRun(NewReader, input, 65, 25, {21, 4}, maxHeld);
}
