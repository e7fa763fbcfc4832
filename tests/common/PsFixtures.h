// Program stream test helpers: elementary streams made by ffmpeg and cut into access units
// or audio frames, and an independent walker that takes PS bytes apart into packs, system
// headers, stream maps and PES packets.
#ifndef KAVRO_TESTS_PSFIXTURES_H
#define KAVRO_TESTS_PSFIXTURES_H

#include <cstdint>
#include <string>
#include <vector>

namespace psfix {

using Bytes = std::vector<uint8_t>;

// One video access unit or audio frame of an elementary stream.
struct Unit {
    Bytes data;
    bool key = false;
};

// Elementary streams of two seconds made once per process by ffmpeg: "h264", "h265" and
// "mpeg2" (160x120, 25 fps, key frame every 25, no B frames, H.26x with access unit
// delimiters), "aac" (ADTS, 48 kHz mono), "mp2" (48 kHz mono), "alaw" (8 kHz, raw).
// Answers the file path, or "" when ffmpeg fails.
std::string MakeEs(const std::string& kind);

// Cuts an Annex B stream into access units at its access unit delimiters.
std::vector<Unit> SplitAnnexB(const Bytes& es, bool hevc);
// Cuts an MPEG-2 video stream into pictures (sequence and GOP headers go with the picture after them).
std::vector<Unit> SplitMpeg2(const Bytes& es);
// Cuts ADTS and MPEG audio streams into frames; raw G.711 into pieces of `piece` bytes.
std::vector<Unit> SplitAdts(const Bytes& es);
std::vector<Unit> SplitMpegAudio(const Bytes& es);
std::vector<Unit> SplitFixed(const Bytes& es, size_t piece);

Bytes Concat(const std::vector<Unit>& units);

// MPEG-2 CRC-32 (0x04C11DB7, all-ones start, no reflection): 0 over a whole table with its CRC.
uint32_t MpegCrc32(const uint8_t* p, size_t n);

struct MapEntry {
    uint8_t streamType = 0;
    uint8_t streamId = 0;
    Bytes esInfo;
};

struct PsUnit {
    enum Kind { kPack, kSystem, kMap, kPes, kOther } kind = kOther;
    size_t offset = 0;  // in the walked bytes
    size_t size = 0;    // whole unit
    uint8_t streamId = 0;
    // Pack header
    uint64_t scr = 0;
    size_t stuffing = 0;
    // PES
    bool hasPts = false, hasDts = false;
    uint64_t pts = 0, dts = 0;
    size_t headerDataLength = 0;
    Bytes payload;
    // Stream map
    uint8_t versionByte = 0;
    Bytes programInfo;
    uint16_t esMapLength = 0;
    std::vector<MapEntry> entries;
    bool crcOk = false;
};

// Walks PS bytes; stops (ok false) at the first byte that is not a start code of a unit
// it knows or at a unit that runs past the end.
std::vector<PsUnit> Walk(const Bytes& ps, bool* ok = nullptr);

}  // namespace psfix

#endif
