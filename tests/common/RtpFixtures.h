// RTP captures made at test time: two receivers on 127.0.0.1 take what ffmpeg sends to
// rtp:// URLs, each datagram kept whole; helpers read its header fields, frame a capture
// behind 4-byte big-endian lengths and push it into the demuxer one packet per call.
#ifndef KAVRO_TESTS_COMMON_RTPFIXTURES_H
#define KAVRO_TESTS_COMMON_RTPFIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

#include "QuarnFeedFixtures.h"
#include "Quarn/Quarn.h"

namespace rtpfix {

struct Packet {
    int port = 0;  // 0 the video receiver, 1 the audio receiver
    std::vector<uint8_t> bytes;

    uint16_t Seq() const { return static_cast<uint16_t>((bytes[2] << 8) | bytes[3]); }
    uint32_t Ts() const
    {
        return (uint32_t{bytes[4]} << 24) | (uint32_t{bytes[5]} << 16) | (uint32_t{bytes[6]} << 8) | bytes[7];
    }
    int Pt() const { return bytes[1] & 0x7F; }
    bool Marker() const { return (bytes[1] & 0x80) != 0; }
};

struct Capture {
    std::vector<Packet> packets;  // in the order they arrived
    int lost = 0;                 // sequence numbers missing on either receiver
    bool ran = false;             // ffmpeg succeeded

    std::vector<Packet> On(int port) const;
    int PayloadType(int port) const;  // of the first packet on the receiver, -1 for none
};

// Runs "ffmpeg <args>" with "{V}" and "{A}" in args replaced by the rtp:// URLs of the video
// and audio receivers (8 MiB buffers); a run that lost packets is tried once more at a
// paced input rate.
Capture Record(const std::string& args);

// Each packet behind its length as 4 bytes big-endian.
std::vector<uint8_t> Framed(const std::vector<Packet>& packets);

struct Fed {
    qnfix::Run run;
    std::vector<int> answers;  // of each QN_ParseData
};
// A demuxer handle of type 20 set up with the block, every packet pushed in its own call
// (from a writable copy) and its frames taken after each. Inline: the fixtures library
// comes before the demuxer in the link.
inline Fed Feed(const QN_RTP_PARSER_PARAM& block, const std::vector<Packet>& packets)
{
    Fed fed;
    void* h = QN_CreateQuarnEx(QN_STREAM_TYPE_RTP, 0);
    QN_SetParam(h, QN_PARAM_RTPTYPE_PARSER, &block, sizeof(block));
    for (const Packet& p : packets) {
        std::vector<uint8_t> copy = p.bytes;
        fed.answers.push_back(QN_ParseData(h, copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size())));
        qnfix::Take(h, fed.run);
    }
    QN_FlushBuffer(h);
    qnfix::Take(h, fed.run);
    QN_GetStreamType(h, &fed.run.streamType);
    QN_Destroy(h);
    return fed;
}
QN_RTP_PARSER_PARAM Block(int videoPt, int videoCodec, int audioPt, int audioCodec, int rate, int channels);

// One packet of a reference file as ffmpeg's framecrc muxer lists it.
struct RefPacket {
    long long pts = 0;
    long long size = 0;
    uint32_t adler = 0;
};
struct RefStream {
    long long tbNum = 1, tbDen = 1;
    std::vector<RefPacket> packets;
    // Milliseconds from the first packet's time, rounded down.
    long long Ms(size_t i) const;
};
// The packets of the first stream that map selects, copied (with an optional bit-stream filter).
RefStream RefPackets(const std::string& path, const std::string& map, const std::string& bsf = "");
// Adler-32 as framecrc computes it (from an initial value of 0).
uint32_t Adler32(const uint8_t* data, size_t size);

// The NAL units of an Annex B stream (start codes and trailing zero bytes removed).
std::vector<std::vector<uint8_t>> NalUnits(const std::vector<uint8_t>& stream);

}  // namespace rtpfix

#endif
