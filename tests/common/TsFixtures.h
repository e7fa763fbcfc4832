// Transport stream test helpers: an independent packet walker that takes TS bytes apart
// into packets, PES packets and the PAT/PMT sections, and ffmpeg-made transport streams.
#ifndef KAVRO_TESTS_TSFIXTURES_H
#define KAVRO_TESTS_TSFIXTURES_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tsfix {

using Bytes = std::vector<uint8_t>;

struct Packet {
    size_t index = 0;  // packet number in the walked bytes
    uint16_t pid = 0;
    bool pusi = false;
    uint8_t afc = 0;   // adaptation_field_control, 1..3
    uint8_t cc = 0;
    int afLength = -1; // -1 without adaptation field
    uint8_t afFlags = 0;
    bool hasPcr = false;
    uint64_t pcrBase = 0;
    uint32_t pcrExt = 0;
    Bytes payload;
};

// Walks 188-byte packets; ok false when a packet does not start with 0x47, the size is not
// a multiple of 188 or an adaptation field runs past its packet.
std::vector<Packet> Walk(const Bytes& ts, bool* ok = nullptr);

struct Pes {
    uint16_t pid = 0;
    size_t firstPacket = 0;  // index of the packet that started it
    bool pcrOnStart = false;
    uint8_t streamId = 0;
    uint8_t flags1 = 0;      // byte 6 of the PES head
    bool hasPts = false, hasDts = false;
    uint64_t pts = 0, dts = 0;
    uint32_t declaredLength = 0;  // PES_packet_length
    Bytes payload;           // behind the PES head
};

// PES packets of the given PIDs, in order of their start.
std::vector<Pes> CollectPes(const std::vector<Packet>& packets, const std::vector<uint16_t>& pids);

struct PmtEntry {
    uint8_t streamType = 0;
    uint16_t pid = 0;
};

struct Pmt {
    size_t packet = 0;
    uint8_t version = 0;
    uint16_t pcrPid = 0;
    uint16_t sectionLength = 0;
    std::vector<PmtEntry> entries;
    bool crcOk = false;
};

// The PMT sections found on pid (each wholly inside its packet).
std::vector<Pmt> ParsePmts(const std::vector<Packet>& packets, uint16_t pid);
// The PAT: program number to PMT PID, from the first PAT; crcOk tells about its CRC.
std::map<uint16_t, uint16_t> ParsePat(const std::vector<Packet>& packets, bool* crcOk = nullptr);

uint32_t MpegCrc32(const uint8_t* p, size_t n);

// A transport stream made once per process by ffmpeg: video "h264", "h265", "mpeg2",
// "mpeg4" (160x120, 25 fps, 2 s, key frame every 25, no B frames), audio "aac" or "mp2"
// (48 kHz mono) or "" for none. pesPayload0 adds "-pes_payload_size 0". Answers the path or "".
std::string MakeTs(const std::string& video, const std::string& audio, bool pesPayload0);

// A camera's transport stream made once per process by ffmpeg: 1920x1080 H.264 at 25 fps
// and 4 Mbit/s with libx264's defaults (B frames), a key frame every second, and 48 kHz
// mono AAC as ffmpeg's muxer interleaves it. One encoder thread, so that every run gets the
// same bytes (threaded rate control varies the frame sizes, and with them the buffers a
// conversion grows to). Answers the path or "".
std::string MakeCameraTs(int seconds);

}  // namespace tsfix

#endif
