#include "Tools/QNConvert.h"

#include <climits>
#include <cstring>
#include <string.h>

namespace Kavro { namespace Quarn {

// ---- URLInfo ----

void WipeString(std::string& s) {
    if (s.capacity() > 0) {
        s.resize(s.capacity());  // within the capacity: no new buffer
        explicit_bzero(&s[0], s.size());
    }
    s.clear();
}

URLInfo& URLInfo::operator=(const URLInfo& other) {
    if (this != &other) {
        strIP = other.strIP;
        nPort = other.nPort;
        strUserName = other.strUserName;
        WipeString(strPassword);
        strPassword = other.strPassword;
        WipeString(strFileName);
        strFileName = other.strFileName;
    }
    return *this;
}

URLInfo& URLInfo::operator=(URLInfo&& other) noexcept {
    if (this != &other) {
        strIP = std::move(other.strIP);
        nPort = other.nPort;
        strUserName = std::move(other.strUserName);
        WipeString(strPassword);
        strPassword = std::move(other.strPassword);
        WipeString(strFileName);
        strFileName = std::move(other.strFileName);
    }
    return *this;
}

URLInfo::~URLInfo() {
    WipeString(strPassword);
    WipeString(strFileName);
}

// ---- byte order ----

uint32_t CQNConvert::IntSwapBytes(uint32_t n) { return __builtin_bswap32(n); }
uint16_t CQNConvert::ShortSwapBytes(uint16_t n) { return __builtin_bswap16(n); }
int64_t CQNConvert::Int64SwapBytes(int64_t n) {
    return static_cast<int64_t>(__builtin_bswap64(static_cast<uint64_t>(n)));
}
uint16_t CQNConvert::SwapWord(uint16_t n) { return __builtin_bswap16(n); }

void CQNConvert::ToUpper(char* pBuff, int len) {
    if (!pBuff) return;
    for (int i = 0; i < len; ++i) {
        if (pBuff[i] >= 'a' && pBuff[i] <= 'z') pBuff[i] = static_cast<char>(pBuff[i] - 'a' + 'A');
    }
}

// ---- calendar times ----

namespace {

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Days since 1970-01-01 of a proleptic Gregorian date; the day may lie outside its
// month and counts on linearly.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    y -= m <= 2;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

QN_TIME ZeroTime() {
    QN_TIME t;
    std::memset(&t, 0, sizeof t);
    return t;
}

}  // namespace

QN_TIME CQNConvert::DateTimeToQNTime(const QN_DATE_TIME& time) {
    QN_TIME t = ZeroTime();
    t.nYear = 2000 + static_cast<int32_t>(time.year);
    t.nMonth = static_cast<int32_t>(time.month);
    t.nDay = static_cast<int32_t>(time.day);
    t.nHour = static_cast<int32_t>(time.hour);
    t.nMinute = static_cast<int32_t>(time.minute);
    t.nSecond = static_cast<int32_t>(time.second);
    return t;
}

QN_TIME CQNConvert::UTCToQNTime(time_t t) {
    QN_TIME out = ZeroTime();
    struct tm tmv;
    std::memset(&tmv, 0, sizeof tmv);
    if (!localtime_r(&t, &tmv)) return out;
    out.nYear = tmv.tm_year + 1900;
    out.nMonth = tmv.tm_mon + 1;
    out.nDay = tmv.tm_mday;
    out.nHour = tmv.tm_hour;
    out.nMinute = tmv.tm_min;
    out.nSecond = tmv.tm_sec;
    return out;
}

QN_TIME CQNConvert::Mp4TimeToQNTime(uint32_t t) {
    const uint32_t kMp4Epoch = 2082844800u;  // seconds from 1904-01-01 to 1970-01-01
    time_t unixTime = t > kMp4Epoch - 1 ? static_cast<time_t>(t - kMp4Epoch) : static_cast<time_t>(t);
    return UTCToQNTime(unixTime);
}

QN_TIME CQNConvert::Mp4QNTimeToQNTime(uint32_t t, QN_TIME spTime) {
    // Month first into 1..12 so that the day count is defined for any base.
    int64_t month0 = static_cast<int64_t>(spTime.nMonth) - 1;
    int64_t year = static_cast<int64_t>(spTime.nYear) + FloorDiv(month0, 12);
    int64_t month = month0 - FloorDiv(month0, 12) * 12 + 1;
    int64_t days = DaysFromCivil(year, month, spTime.nDay);
    int64_t secs = static_cast<int64_t>(spTime.nHour) * 3600 + static_cast<int64_t>(spTime.nMinute) * 60 +
                   spTime.nSecond + t;
    days += FloorDiv(secs, 86400);
    secs -= FloorDiv(secs, 86400) * 86400;
    int64_t y, m, d;
    CivilFromDays(days, y, m, d);
    QN_TIME out = spTime;
    out.nYear = static_cast<int32_t>(y);
    out.nMonth = static_cast<int32_t>(m);
    out.nDay = static_cast<int32_t>(d);
    out.nHour = static_cast<int32_t>(secs / 3600);
    out.nMinute = static_cast<int32_t>(secs / 60 % 60);
    out.nSecond = static_cast<int32_t>(secs % 60);
    return out;
}

uint32_t CQNConvert::QNTimeToTimeStamp(const QN_TIME& spTime) {
    const int64_t year = static_cast<int64_t>(spTime.nYear) - 1900;
    const int64_t mon = static_cast<int64_t>(spTime.nMonth) - 1;
    if (year < INT_MIN || year > INT_MAX || mon < INT_MIN) return 0xFFFFFFFFu;
    struct tm tmv;
    std::memset(&tmv, 0, sizeof tmv);
    tmv.tm_year = static_cast<int>(year);
    tmv.tm_mon = static_cast<int>(mon);
    tmv.tm_mday = spTime.nDay;
    tmv.tm_hour = spTime.nHour;
    tmv.tm_min = spTime.nMinute;
    tmv.tm_sec = spTime.nSecond;
    tmv.tm_isdst = -1;  // let the zone's rules decide, so summer dates come out right
    time_t t = mktime(&tmv);
    if (t == static_cast<time_t>(-1)) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(static_cast<uint64_t>(t));
}

// ---- format tags ----

int CQNConvert::WaveFormatToEncodeType(int waveFromat) {
    switch (waveFromat) {
    case 0x0001: return QN_ENCODE_AUDIO_PCM16;
    case 0x0002: return QN_ENCODE_MS_ADPCM;
    case 0x0006: return QN_ENCODE_AUDIO_G711A;
    case 0x0007: return QN_ENCODE_PCM_MULAW;
    case 0x0011: return QN_ENCODE_MS_ADPCM;
    case 0x0014: return QN_ENCODE_AUDIO_G723;
    case 0x0040: return QN_ENCODE_AUDIO_G721;
    case 0x0044: return QN_ENCODE_AUDIO_G729;
    case 0x0050: return QN_ENCODE_AUDIO_MP2;
    case 0x0055: return QN_ENCODE_AUDIO_MP3;
    case 0x0065: return QN_ENCODE_AUDIO_G722_1;
    case 0x00FF: return QN_ENCODE_AUDIO_AAC;
    case 0x4201: return QN_ENCODE_AUDIO_AMR;
    default: return 0;
    }
}

int CQNConvert::WaveFormatToEncodeType(const char* pWaveFormat, int n) {
    if (!pWaveFormat || n < 4) return 0;
    if (std::memcmp(pWaveFormat, "G711", 4) == 0 || std::memcmp(pWaveFormat, "g711", 4) == 0)
        return QN_ENCODE_AUDIO_G711A;
    return 0;
}

std::string CQNConvert::GetExt(const std::string& path) {
    std::string::size_type dot = path.rfind('.');
    if (dot == std::string::npos) return std::string();
    return path.substr(dot);
}

// ---- storage URL ----

namespace {
bool SplitUrl(const char* pStrUrl, URLInfo& hUI) {
    static const char kScheme[] = "yzt://";
    const size_t schemeLen = sizeof kScheme - 1;
    if (!pStrUrl || std::strncmp(pStrUrl, kScheme, schemeLen) != 0) return false;
    // The local copy holds the whole URL, password included: wiped on every way out.
    std::string url(pStrUrl);
    struct Wiper {
        std::string& s;
        ~Wiper() { WipeString(s); }
    } wiper{url};
    const size_t firstColon = url.find(':', schemeLen);
    const size_t lastAt = url.rfind('@');
    const size_t lastColon = url.rfind(':');
    if (firstColon == std::string::npos || lastAt == std::string::npos || lastColon == std::string::npos)
        return false;
    const size_t slash = url.find('/', lastColon + 1);
    if (slash == std::string::npos) return false;
    // Each part at least one character long, in this order, and a file name after '/'.
    if (firstColon < schemeLen + 1 || lastAt < firstColon + 2 || lastColon < lastAt + 2 ||
        slash < lastColon + 2 || slash + 1 >= url.size())
        return false;

    int64_t port = 0;
    for (size_t i = lastColon + 1; i < slash && url[i] >= '0' && url[i] <= '9'; ++i) {
        port = port * 10 + (url[i] - '0');
        if (port > INT_MAX) port = INT_MAX;
    }

    hUI.strUserName.assign(url, schemeLen, firstColon - schemeLen);
    WipeString(hUI.strPassword);
    hUI.strPassword.assign(url, firstColon + 1, lastAt - firstColon - 1);
    hUI.strIP.assign(url, lastAt + 1, lastColon - lastAt - 1);
    hUI.nPort = static_cast<int>(port);
    WipeString(hUI.strFileName);
    hUI.strFileName.assign(url, slash + 1, std::string::npos);
    return true;
}

}  // namespace

bool CQNConvert::ParseUrl(const char* pStrUrl, URLInfo& hUI) {
    try {
        return SplitUrl(pStrUrl, hUI);
    } catch (...) {  // out of memory while copying the parts
        return false;
    }
}

} }  // namespace Kavro::Quarn
