/*
 * Makes media files with ffmpeg, once per distinct request, and reads back packet sizes and the
 * length of a leading ID3v2 tag.
 */
#include "DetectFixtures.h"

#include <map>
#include <mutex>

#include "TestUtil.h"

namespace detectfx {

std::string MakeMedia(const std::string& args, const std::string& suffix)
{
    static std::mutex lock;
    static std::map<std::string, std::string> made;
    // Held while ffmpeg runs, so two threads asking for the same file cannot both make it.
    std::lock_guard<std::mutex> guard(lock);
    const std::string key = args + "|" + suffix;
    auto it = made.find(key);
    if (it != made.end())
        return it->second;
    const std::string path = testutil::TempPath(suffix);
    const std::string result = testutil::Ffmpeg(args + " '" + path + "'") ? path : std::string();
    // A failure is stored too, as an empty path, and is not tried again.
    made[key] = result;
    return result;
}

std::vector<long long> ProbeSizes(const std::string& path, const std::string& codecType)
{
    std::vector<long long> sizes;
    for (const testutil::ProbePacket& p : testutil::ProbePackets(path))
        if (codecType.empty() || p.codecType == codecType)
            sizes.push_back(p.size);
    return sizes;
}

size_t SkipId3v2(const std::vector<uint8_t>& data)
{
    if (data.size() < 10 || data[0] != 'I' || data[1] != 'D' || data[2] != '3')
        return 0;
    // Four bytes of 7 bits each, without the 10-byte header: 00 00 02 01 is 257, so the answer is
    // 267.
    const size_t tag = (static_cast<size_t>(data[6] & 0x7F) << 21) | (static_cast<size_t>(data[7] & 0x7F) << 14) |
                       (static_cast<size_t>(data[8] & 0x7F) << 7) | (data[9] & 0x7F);
    return 10 + tag;
}

}  // namespace detectfx
