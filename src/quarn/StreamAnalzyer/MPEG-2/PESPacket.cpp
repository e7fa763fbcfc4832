#include "StreamAnalzyer/MPEG-2/PESPacket.h"

#include <cstring>

#include "Quarn/Quarn.h"
#include "StreamAnalzyer/MPEG-2/PESParser.h"

namespace Kavro { namespace Quarn {

int CPESPacket::GetPayloadDataForPS(uint8_t* data, int size, QN_MPEG2_PAYLOAD_INFO* info)
{
    if (data == nullptr || info == nullptr || size < 9) {
        if (info != nullptr)
            info->nDataLen = 0;
        return size;
    }
    const int64_t total = 6 + ((static_cast<int64_t>(data[4]) << 8) | data[5]);
    const int64_t payloadOffset = 9 + static_cast<int64_t>(data[8]);
    const int64_t available = size - payloadOffset;
    int64_t payloadLen = total - payloadOffset;
    if (payloadLen > available)
        payloadLen = available;
    if (payloadLen < 0 || payloadLen > 65536)
        payloadLen = 0;
    info->pData = data + (payloadOffset < size ? payloadOffset : size);
    info->nDataLen = static_cast<uint32_t>(payloadLen);
    return static_cast<int>(total);
}

int CPESPacket::ParsePes(const uint8_t* data, int len, PesInfo* pesInfo)
{
    if (data == nullptr || pesInfo == nullptr)
        return QN_ERROR_EMPTY_PTR;
    if (len < 12 || data[0] != 0 || data[1] != 0 || data[2] != 1)
        return QN_ERROR_PARAMETER;
    std::memcpy(&pesInfo->pesType, data, 4);
    const int32_t packetLen = (data[4] << 8) | data[5];
    pesInfo->payloadOffset = 9 + data[8];
    pesInfo->pesLength = packetLen != 0 ? 6 + packetLen : 0;
    pesInfo->payloadLength = packetLen != 0 ? pesInfo->pesLength - pesInfo->payloadOffset : 0;
    const int flags = data[7] >> 6;
    pesInfo->pts = ((flags == 2 || flags == 3) && len >= 14) ? CPESParser::ReadTimeStamp(data + 9) : 0;
    pesInfo->hasDts = flags == 3 && len >= 19 && data[8] >= 10;
    pesInfo->dts = pesInfo->hasDts ? CPESParser::ReadTimeStamp(data + 14) : 0;
    return QN_SUCCESS;
}

uint64_t CPesTimeLine::Place(uint64_t raw)
{
    raw &= kWrap - 1;
    if (!m_bStarted) {
        m_bStarted = true;
        m_nLast = raw;
        return raw;
    }
    const uint64_t half = kWrap / 2;
    uint64_t placed = (m_nLast & ~(kWrap - 1)) | raw;
    if (placed + half < m_nLast) {
        placed += kWrap;
    } else if (placed > m_nLast + half) {
        if (placed < kWrap) return placed;  // before the line's start: the line stays
        placed -= kWrap;
    }
    m_nLast = placed;
    return placed;
}

int32_t CPesTimeLine::PlaceMs(uint64_t raw)
{
    const uint64_t ms = Place(raw) / 90;
    return ms > 0x7FFFFFFFull ? 0x7FFFFFFF : static_cast<int32_t>(ms);
}

int CPESPacket::GetRate(const uint8_t* data, int len, uint32_t& prevPts)
{
    if (data == nullptr || len < 14)
        return -1;
    const int flags = data[7] >> 6;
    if (flags != 2 && flags != 3)
        return -1;
    uint32_t pts = 0;
    if (data[9] & 1)
        pts |= static_cast<uint32_t>(data[9] & 0x0E) << 29;
    if (data[11] & 1)
        pts |= (static_cast<uint32_t>(data[10]) << 22) | (static_cast<uint32_t>(data[11] >> 1) << 15);
    if (data[13] & 1)
        pts |= (static_cast<uint32_t>(data[12]) << 7) | static_cast<uint32_t>(data[13] >> 1);
    if (prevPts == 0) {
        prevPts = pts;
        return -1;
    }
    if (pts == prevPts)
        return -1;
    const int64_t diff = static_cast<int64_t>(pts) - static_cast<int64_t>(prevPts);
    prevPts = pts;
    return diff > 0 ? static_cast<int>(90000 / diff) : 0;
}

} }  // namespace Kavro::Quarn
