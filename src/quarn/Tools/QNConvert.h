// Static conversions of the demuxer: byte order, calendar times, WAVE format tags,
// file extensions and the storage URL.
#ifndef KAVRO_QUARN_TOOLS_QNCONVERT_H
#define KAVRO_QUARN_TOOLS_QNCONVERT_H

#include <cstdint>
#include <ctime>
#include <string>

#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

// The parts of a storage URL "yzt://user:password@address:port/file". The password and
// the file path are wiped from memory when the record is destroyed or overwritten.
struct URLInfo {
    std::string strIP;
    int nPort = 0;
    std::string strUserName;
    std::string strPassword;
    std::string strFileName;

    URLInfo() = default;
    URLInfo(const URLInfo& other) = default;
    URLInfo(URLInfo&& other) noexcept = default;
    URLInfo& operator=(const URLInfo& other);
    URLInfo& operator=(URLInfo&& other) noexcept;
    ~URLInfo();
};

// Overwrites every byte a string holds (its whole capacity) and empties it.
void WipeString(std::string& s);

class CQNConvert {
public:
    static uint32_t IntSwapBytes(uint32_t n);
    static uint16_t ShortSwapBytes(uint16_t n);
    static int64_t Int64SwapBytes(int64_t n);
    static uint16_t SwapWord(uint16_t n);

    // ASCII a-z to A-Z in the first len bytes; a null buffer does nothing.
    static void ToUpper(char* pBuff, int len);

    // Unpacks the packed date; the fields are taken as they are.
    static QN_TIME DateTimeToQNTime(const QN_DATE_TIME& time);
    // Seconds since 1970 to local calendar time; all zero when the platform cannot convert.
    static QN_TIME UTCToQNTime(time_t t);
    // MP4 time (seconds since 1904, or since 1970 when 2082844799 or less) to local time.
    static QN_TIME Mp4TimeToQNTime(uint32_t t);
    // Adds t seconds to a calendar time, by calendar arithmetic without time zone.
    static QN_TIME Mp4QNTimeToQNTime(uint32_t t, QN_TIME spTime);
    // Local calendar time (daylight saving as the zone has it on that date) to seconds
    // since 1970, truncated to 32 bits; 0xFFFFFFFF when the platform cannot convert.
    static uint32_t QNTimeToTimeStamp(const QN_TIME& spTime);

    // Audio encode type of a WAVE format tag; 0 for tags it does not know.
    static int WaveFormatToEncodeType(int waveFromat);
    // 14 (G.711 A-law) for a name of at least 4 bytes beginning "G711" or "g711", else 0.
    static int WaveFormatToEncodeType(const char* pWaveFormat, int n);

    // The part of a path from its last '.' on, dot included; empty without a dot.
    static std::string GetExt(const std::string& path);

    // Splits "yzt://user:password@address:port/file"; false (hUI untouched) when the
    // text does not have that shape.
    static bool ParseUrl(const char* pStrUrl, URLInfo& hUI);
};

} }  // namespace Kavro::Quarn

#endif
