#include "StreamAnalzyer/MPEG-2/PESPacket.h"

#include <cstring>
#include <numeric>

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

void CPesRate::Feed(uint64_t ticks)
{
    ticks &= CPesTimeLine::kWrap - 1;
    const uint64_t step = (ticks - m_nLast) & (CPesTimeLine::kWrap - 1);
    const bool first = !m_bStarted;
    m_bStarted = true;
    m_nLast = ticks;
    // Steps from 1 ms to 10 s; others (the start, a jump, a step back) begin a new run.
    if (first || step < 90 || step > 900000) {
        m_nRun = 0;
        return;
    }
    // Muxers round each stamp on its own, so steps stray by a tick or two from the mean.
    const uint64_t at = step * m_nRun;
    // A run that holds for a million frames has told all it can: a new one starts, and
    // the sums stay far inside 64 bits.
    if (m_nRun != 0 && m_nRun < (1u << 20) && at + 2 * m_nRun >= m_nRunSum && at <= m_nRunSum + 2 * m_nRun) {
        ++m_nRun;
        m_nRunSum += step;
    } else {
        m_nRun = 1;
        m_nRunSum = step;
    }
    if (m_nRun >= static_cast<uint32_t>(kSteadySteps)) Settle();
}

void CPesRate::Settle()
{
    // The rate is 90000 * run / sum frames per second. The plain forms come first: a whole
    // rate, a half one, an NTSC one (n * 1000 / 1001); the first that gives the mean step
    // within half a tick wins, else the reduced fraction when it fits 16 bits.
    const uint64_t run = m_nRun, sum = m_nRunSum;
    const uint64_t forms[][2] = {{1, 1}, {2, 1}, {1001, 1000}, {4, 1}, {5, 1}, {10, 1}};
    for (const auto& form : forms) {
        const uint64_t d = form[0], unit = form[1];
        // v = round(90000 * run * d / (sum * unit)) * unit
        const uint64_t v = (2 * 90000 * run * d / (sum * unit) + 1) / 2 * unit;
        if (v == 0 || v > 0xFFFF) continue;
        const uint64_t want = 90000 * d * run, got = v * sum;
        const uint64_t off = want > got ? want - got : got - want;
        if (2 * off <= v * run) {
            m_nValue = static_cast<uint16_t>(v);
            m_nDenominator = static_cast<uint16_t>(d);
            return;
        }
    }
    const uint64_t g = std::gcd(90000 * run, sum);
    const uint64_t a = 90000 * run / g, b = sum / g;
    if (a <= 0xFFFF && b <= 0xFFFF) {
        m_nValue = static_cast<uint16_t>(a);
        m_nDenominator = static_cast<uint16_t>(b);
    }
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
