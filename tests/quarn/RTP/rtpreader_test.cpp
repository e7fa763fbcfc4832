// The RTP reader's rules on packets built by hand: which side a payload type reaches, what
// a marker on parameter sets does, held odd PCM16 bytes, and the aggregation packets.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "RtpFixtures.h"

namespace {

using rtpfix::Packet;

// Builds a packet with the fixed 12-byte RTP header: 0x80 means version 2 with no padding,
// extension or contributing sources. The marker takes the top bit of the second byte, so pt must
// stay below 128. Sequence number and timestamp are big-endian, and the constant last four bytes
// (SSRC) make all packets one stream.
Packet Rtp(int pt, bool marker, uint16_t seq, uint32_t ts, const std::vector<uint8_t>& payload)
{
    Packet p;
    p.bytes = {0x80, static_cast<uint8_t>(pt | (marker ? 0x80 : 0)), static_cast<uint8_t>(seq >> 8),
               static_cast<uint8_t>(seq), static_cast<uint8_t>(ts >> 24), static_cast<uint8_t>(ts >> 16),
               static_cast<uint8_t>(ts >> 8), static_cast<uint8_t>(ts), 0x12, 0x34, 0x56, 0x78};
    p.bytes.insert(p.bytes.end(), payload.begin(), payload.end());
    return p;
}

// Bare NAL units without start codes; the low five bits of the first byte give the H.264 type:
// 0x67 is 7 (SPS), 0x68 is 8 (PPS), 0x65 is 5 (IDR slice).
const std::vector<uint8_t> kSps = {0x67, 0x42, 0xC0, 0x0D, 0xDA, 0x05, 0x07, 0xE8, 0x40};
const std::vector<uint8_t> kPps = {0x68, 0xCE, 0x3C, 0x80};
const std::vector<uint8_t> kIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};

// Builds the expected payload: a four-byte start code before each unit, so the comparisons also
// pin the start code length.
std::vector<uint8_t> AnnexB(std::initializer_list<std::vector<uint8_t>> nals)
{
    std::vector<uint8_t> out;
    for (const auto& n : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), n.begin(), n.end());
    }
    return out;
}

QN_RTP_PARSER_PARAM H264AndG711() { return rtpfix::Block(96, QN_ENCODE_VIDEO_STD_H264, 8, QN_ENCODE_AUDIO_G711A, 8000, 1); }

TEST(RtpReader, ParameterSetsWithAMarkerLeadTheNextSlice)
{
    // The marker on the PPS packet comes before any slice. Had it closed a frame, the count of one
    // or the joined payload below would not match.
    const auto fed = rtpfix::Feed(H264AndG711(), {Rtp(96, false, 1, 0, kSps), Rtp(96, true, 2, 0, kPps),
                                                 Rtp(96, true, 3, 0, kIdr)});
    const auto frames = fed.run.Of(QN_FRAME_TYPE_VIDEO);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(frames[0].payload == AnnexB({kSps, kPps, kIdr}));
    EXPECT_EQ(frames[0].f.frameSubType, QN_FRAME_SUB_TYPE_VIDEO_I_FRAME);
}

TEST(RtpReader, AggregationPacketsAreSplit)
{
    // STAP-A with SPS and PPS, then the slice; an H.265 aggregation packet of two units.
    std::vector<uint8_t> stap = {0x78, 0, static_cast<uint8_t>(kSps.size())};
    // 0x78 & 0x1F is 24, the STAP-A type. Each unit follows a two-byte big-endian size, whose high
    // byte can be 0 because the units are shorter than 256 bytes.
    stap.insert(stap.end(), kSps.begin(), kSps.end());
    stap.insert(stap.end(), {0, static_cast<uint8_t>(kPps.size())});
    stap.insert(stap.end(), kPps.begin(), kPps.end());
    stap.insert(stap.end(), {0, 200});  // a size past the payload ends the packet
    auto fed = rtpfix::Feed(H264AndG711(), {Rtp(96, false, 1, 0, stap), Rtp(96, true, 2, 0, kIdr)});
    ASSERT_EQ(fed.run.Of(QN_FRAME_TYPE_VIDEO).size(), 1u);
    EXPECT_TRUE(fed.run.Of(QN_FRAME_TYPE_VIDEO)[0].payload == AnnexB({kSps, kPps, kIdr}));

    const std::vector<uint8_t> vps = {0x40, 0x01, 0x0C}, slice = {0x26, 0x01, 0xAF, 0x10};
    // The H.265 header is two bytes, with the type in bits 1 to 6 of the first: 0x60 >> 1 is 48,
    // an aggregation packet. Sizes 3 and 4 match vps and slice.
    std::vector<uint8_t> ap = {0x60, 0x01, 0, 3};
    ap.insert(ap.end(), vps.begin(), vps.end());
    ap.insert(ap.end(), {0, 4});
    ap.insert(ap.end(), slice.begin(), slice.end());
    fed = rtpfix::Feed(rtpfix::Block(96, QN_ENCODE_VIDEO_KV_H265, 8, QN_ENCODE_AUDIO_G711A, 8000, 1),
                       {Rtp(96, true, 1, 0, ap)});
    ASSERT_EQ(fed.run.Of(QN_FRAME_TYPE_VIDEO).size(), 1u);
    EXPECT_TRUE(fed.run.Of(QN_FRAME_TYPE_VIDEO)[0].payload == AnnexB({vps, slice}));
}

TEST(RtpReader, PayloadTypesChooseTheSide)
{
    const std::vector<uint8_t> tone(160, 0xD5);
    struct Case {
        const char* name;
        QN_RTP_PARSER_PARAM block;
        int pt;
        int answer;
        size_t audioFrames;
    };
    QN_RTP_PARSER_PARAM noAudio = H264AndG711();
    noAudio.audio_encode_type = 0;
    QN_RTP_PARSER_PARAM zeroVideo = H264AndG711();
    // With both types at 0 the packet matches either side; the expected single audio frame shows
    // which one wins.
    zeroVideo.payload_type = 0;
    zeroVideo.audio_payload_type = 0;
    QN_RTP_PARSER_PARAM noCodec = H264AndG711();
    noCodec.encode_type = QN_ENCODE_VIDEO_MPEG4;
    const Case cases[] = {
        {"audio type", H264AndG711(), 8, 0, 1},
        {"a type of neither side", H264AndG711(), 9, QN_ERROR_PARAMETER, 0},
        {"no audio container", noAudio, 8, QN_ERROR_PARAMETER, 0},
        {"type 0 is audio even as the video type", zeroVideo, 0, 0, 1},
        {"a video codec the reader does not take", noCodec, 96, QN_ERROR_PARAMETER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only type 96 gets a slice; the other types get 160 bytes of tone, 20 ms at 8000 Hz.
        const auto fed = rtpfix::Feed(c.block, {Rtp(c.pt, true, 1, 0, c.pt == 96 ? kIdr : tone)});
        EXPECT_EQ(fed.answers[0], c.answer);
        EXPECT_EQ(fed.run.Of(QN_FRAME_TYPE_AUDIO).size(), c.audioFrames);
    }
}

TEST(RtpReader, OddPcm16IsHeldForTheNextPacket)
{
    const auto block = rtpfix::Block(96, QN_ENCODE_VIDEO_STD_H264, 97, QN_ENCODE_AUDIO_PCM16, 16000, 1);
    // Timestamps count whole samples: three bytes complete one sample, the held 0x03 plus three
    // more complete two, so the stamps run 0, 1, 3.
    const auto fed = rtpfix::Feed(block, {Rtp(97, false, 1, 0, {0x01, 0x02, 0x03}), Rtp(97, false, 2, 1, {0x04, 0x05, 0x06}),
                                          Rtp(97, false, 3, 3, {0x07, 0x08})});
    const auto frames = fed.run.Of(QN_FRAME_TYPE_AUDIO);
    // Three packets give two frames: the first packet's samples come out joined with the second's,
    // with 0x03 and 0x04 forming the sample across the boundary.
    ASSERT_EQ(frames.size(), 2u);
    // Big-endian samples come out little-endian.
    EXPECT_TRUE(frames[0].payload == std::vector<uint8_t>({0x02, 0x01, 0x04, 0x03, 0x06, 0x05}));
    EXPECT_TRUE(frames[1].payload == std::vector<uint8_t>({0x08, 0x07}));
}

}  // namespace
