// Static tests and extractors over one PES packet lying in a byte buffer, shared by
// the program-stream readers and the format detector.
#ifndef KAVRO_QUARN_STREAMANALZYER_MPEG2_PESPARSER_H
#define KAVRO_QUARN_STREAMANALZYER_MPEG2_PESPARSER_H

#include <cstdint>

namespace Kavro { namespace Quarn {

// What GetPayloadWithParse and GetPayloadForOnePES report about one PES. The caller
// zeroes it before the call; the parser writes only the fields a step names.
struct QN_PES_PAYLOAD_INFO {
    uint8_t* pData;          // first payload byte, inside the caller's buffer
    uint32_t nDataLen;       // payload byte count
    uint8_t nUnitFlag;       // 0, or 0x80 | the two low bits of the last header data byte
    uint8_t nPriority;       // the PES_priority bit
    bool nHasCodecInfo;      // set by the caller only; the cutter then skips its early parse
    uint8_t nLostDataFlag;   // 1 when the PES was cut short
};

class CPESParser {
public:
    // Start-code classes; id is the 32-bit value of 00 00 01 xx.
    static bool IsPES(uint32_t id);
    static bool IsAudioPES(uint32_t id);
    static bool IsVideoPES(uint32_t id);
    static bool IsPrivateStream1PES(uint32_t id);

    // Offset of the first start code 0x1BC..0x1FF beginning at or after start; len when none.
    static int FindNextValidID(const uint8_t* data, int len, int start);
    // 6 + PES_packet_length when the whole PES lies in len bytes; else 4.
    static int GetPESLength(const uint8_t* data, int len);
    // Locates the payload of the PES at data. Answers the bytes consumed; info and
    // offset (payload offset from data) as described by the fields. A PES that runs
    // past len ends at the next start code 0x1B9..0x1FF (stream mode: anywhere in the buffer;
    // packet mode: within its first 200 bytes) and is flagged lost.
    static int GetPayloadWithParse(uint8_t* data, int len, QN_PES_PAYLOAD_INFO* info, int& offset,
                                   bool isPacket);
    static bool GetPayloadForOnePES(uint8_t* data, int len, QN_PES_PAYLOAD_INFO* info);
    // The 33-bit PTS when the header carries one; pts untouched otherwise.
    static bool GetPTS(const uint8_t* data, int len, uint64_t& pts);
    // The 33-bit DTS when PTS_DTS_flags are 11; dts untouched otherwise.
    static bool GetDTS(const uint8_t* data, int len, uint64_t& dts);
    // The standard 33-bit time value of the five bytes at p (marker bits ignored).
    static uint64_t ReadTimeStamp(const uint8_t* p);
};

} }  // namespace Kavro::Quarn

#endif
