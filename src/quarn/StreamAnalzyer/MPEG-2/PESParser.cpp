/*
 * Reads the fields of one PES packet by their fixed offsets: length in bytes 4 and 5, flags in 6
 * and 7, header data length in 8, time stamps from 9 on. The functions keep no state and copy
 * nothing, so a payload pointer they report lies in the caller's buffer. The length functions
 * answer 4 where a packet cannot be measured, which lets a walker step over the start code alone
 * and go on searching.
 */
#include "StreamAnalzyer/MPEG-2/PESParser.h"

#include "ESParse/ESParser.h"

namespace Kavro { namespace Quarn {

bool CPESParser::IsPES(uint32_t id) { return id >= 0x1BC && id <= 0x1FF; }
bool CPESParser::IsAudioPES(uint32_t id) { return id >= 0x1C0 && id <= 0x1DF; }
bool CPESParser::IsVideoPES(uint32_t id) { return id >= 0x1E0 && id <= 0x1EF; }
bool CPESParser::IsPrivateStream1PES(uint32_t id) { return id == 0x1BD; }

uint64_t CPESParser::ReadTimeStamp(const uint8_t* p)
{
    // The 33 bits lie in groups of 3, 15 and 15, each followed by a marker bit. Example: 21 00 05
    // BF 21 gives (2 << 15) + (191 << 7) + 16 = 90000, one second at 90 kHz.
    return (static_cast<uint64_t>(p[0] & 0x0E) << 29) | (static_cast<uint64_t>(p[1]) << 22) |
           (static_cast<uint64_t>(p[2] >> 1) << 15) | (static_cast<uint64_t>(p[3]) << 7) |
           static_cast<uint64_t>(p[4] >> 1);
}

int CPESParser::FindNextValidID(const uint8_t* data, int len, int start)
{
    if (data == nullptr || len <= 0)
        return len;
    if (start < 0)
        start = 0;
    for (int i = NextCode(data, len, start); i + 4 <= len; i = NextCode(data, len, i + 1)) {
        if (data[i + 3] >= 0xBC)
            return i;
    }
    return len;
}

int CPESParser::GetPESLength(const uint8_t* data, int len)
{
    if (data == nullptr || len <= 5)
        return 4;
    int64_t total = 6 + ((static_cast<int64_t>(data[4]) << 8) | data[5]);
    return total <= len ? static_cast<int>(total) : 4;
}

int CPESParser::GetPayloadWithParse(uint8_t* data, int len, QN_PES_PAYLOAD_INFO* info, int& offset,
                                    bool isPacket)
{
    if (data == nullptr || info == nullptr || len <= 8)
        return 4;
    const int headerLen = data[8];
    // The header reaches the end of the buffer, so no payload byte is left and pData stays null,
    // as zeroed by the caller.
    if (len <= 9 + headerLen) {
        info->nLostDataFlag = 1;
        return 4;
    }
    int64_t packetLen = (static_cast<int64_t>(data[4]) << 8) | data[5];
    if (6 + packetLen > len) {
        // The PES runs past the buffer: it ends where the next program-stream start code
        // (end code, pack header, system header, stream map or PES) begins.
        info->nLostDataFlag = 1;
        const int64_t scanEnd = isPacket ? (len < 200 ? len : 200) : len;
        uint32_t window = 0xFFFFFFFFu;
        packetLen = len - 6;
        for (int64_t n = 6; n < scanEnd; ++n) {
            window = (window << 8) | data[n];
            if (window >= 0x1B9 && window <= 0x1FF) {
                // n is the last byte of the start code, which begins at n - 3; less the six
                // leading bytes this leaves n - 9. Code at 100: n = 103, packetLen = 94, and the
                // PES ends up 100 bytes long.
                packetLen = n - 9;
                break;
            }
        }
    }
    info->nPriority = (data[6] >> 3) & 1;
    const int ptsDtsFlags = data[7] >> 6;
    if ((ptsDtsFlags == 0 && headerLen > 0) || (ptsDtsFlags == 2 && headerLen > 5) ||
        (ptsDtsFlags == 3 && headerLen > 10))
        info->nUnitFlag = static_cast<uint8_t>((data[8 + headerLen] & 3) | 0x80);
    const int payloadOffset = 9 + headerLen;
    offset = payloadOffset;
    info->pData = data + payloadOffset;
    // A packet length of 0 comes here too, since the payload offset is at least 9: the payload
    // then runs to the end of the buffer.
    if (payloadOffset > packetLen + 6) {
        info->nDataLen = static_cast<uint32_t>(len - payloadOffset);
        info->nLostDataFlag = 1;
        return len;
    }
    info->nDataLen = static_cast<uint32_t>(packetLen + 6 - payloadOffset);
    return static_cast<int>(packetLen + 6);
}

bool CPESParser::GetPayloadForOnePES(uint8_t* data, int len, QN_PES_PAYLOAD_INFO* info)
{
    if (data == nullptr || info == nullptr || len <= 8)
        return false;
    const int payloadOffset = 9 + data[8];
    if (len <= payloadOffset)
        return false;
    info->pData = data + payloadOffset;
    info->nDataLen = static_cast<uint32_t>(len - payloadOffset);
    return true;
}

bool CPESParser::GetPTS(const uint8_t* data, int len, uint64_t& pts)
{
    if (data == nullptr || len <= 8)
        return false;
    const int flags = data[7] >> 6;
    const int headerLen = data[8];
    if ((flags != 2 && flags != 3) || 9 + headerLen > len || headerLen <= 4)
        return false;
    pts = ReadTimeStamp(data + 9);
    return true;
}

bool CPESParser::GetDTS(const uint8_t* data, int len, uint64_t& dts)
{
    if (data == nullptr || len <= 8)
        return false;
    const int headerLen = data[8];
    if ((data[7] >> 6) != 3 || 9 + headerLen > len || headerLen < 10)
        return false;
    dts = ReadTimeStamp(data + 14);
    return true;
}

} }  // namespace Kavro::Quarn
