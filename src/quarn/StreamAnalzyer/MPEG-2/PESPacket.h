// Static PES parser of the transport-stream side, also used for program-stream payloads.
#ifndef KAVRO_QUARN_STREAMANALZYER_MPEG2_PESPACKET_H
#define KAVRO_QUARN_STREAMANALZYER_MPEG2_PESPACKET_H

#include <cstdint>

namespace Kavro { namespace Quarn {

struct QN_MPEG2_PAYLOAD_INFO {
    uint8_t* pData;
    uint32_t nDataLen;
    uint8_t nUnitFlag;
    uint8_t nPriority;
};

struct PesInfo {
    int32_t pesType;        // the first four bytes in host memory order
    int32_t pesLength;      // 6 + PES_packet_length; 0 for an unbounded PES
    int32_t payloadLength;  // pesLength - payloadOffset; 0 for an unbounded PES
    int32_t payloadOffset;  // 9 + PES_header_data_length
    uint64_t pts;           // 0 when the header carries none
    uint64_t dts;           // with hasDts only
    bool hasDts;            // PTS_DTS_flags 11
};

// Places 33-bit PES time stamps on one time line that runs on across the wrap: each value
// lands within half the 33-bit range of the last one placed, and the line starts at the
// first value. Streams of one program share a line so that they stay aligned.
class CPesTimeLine {
public:
    static const uint64_t kWrap = 1ull << 33;
    // 90 kHz ticks on the line; never below 0 (a value before the start keeps its raw form).
    uint64_t Place(uint64_t raw);
    // Milliseconds of Place(raw), cut to the 32-bit range of the frame records.
    int32_t PlaceMs(uint64_t raw);

private:
    bool m_bStarted = false;
    uint64_t m_nLast = 0;
};

// The exact frame rate of a video stream from the steps of its decode times (90 kHz, in
// decode order): steps that keep within two ticks of their mean over kSteadySteps frames
// in a row give the rate as a fraction (30000/1001, 25/2, ...). A known rate stays over
// irregular steps.
class CPesRate {
public:
    static const int kSteadySteps = 4;
    void Feed(uint64_t ticks);
    bool Known() const { return m_nValue != 0; }
    uint16_t Value() const { return m_nValue; }
    uint16_t Denominator() const { return m_nDenominator; }

private:
    void Settle();

    bool m_bStarted = false;
    uint64_t m_nLast = 0;
    uint64_t m_nRunSum = 0;
    uint32_t m_nRun = 0;
    uint16_t m_nValue = 0;
    uint16_t m_nDenominator = 0;
};

class CPESPacket {
public:
    // Answers 6 + PES_packet_length (size with fewer than 9 bytes). The payload is cut to
    // the bytes given and dropped (length 0) when it would exceed 65536 bytes.
    static int GetPayloadDataForPS(uint8_t* data, int size, QN_MPEG2_PAYLOAD_INFO* info);
    // 16 for null arguments, 6 for fewer than 12 bytes or no 00 00 01 prefix, else 0.
    static int ParsePes(const uint8_t* data, int len, PesInfo* pesInfo);
    // Frame rate from two successive PTS values; -1 when it cannot tell yet.
    static int GetRate(const uint8_t* data, int len, uint32_t& prevPts);
};

} }  // namespace Kavro::Quarn

#endif
