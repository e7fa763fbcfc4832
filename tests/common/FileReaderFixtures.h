// Helpers for tests that drive a file reader directly: a collector of the index callback
// that keeps a copy of every frame's bytes, ffprobe's packets with their position and
// CRC, a file opened the way the facade opens it, and reads by index during the pass.
#ifndef KAVRO_TESTS_FILEREADERFIXTURES_H
#define KAVRO_TESTS_FILEREADERFIXTURES_H

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "IAnalyzer/IIndexCallBack.h"
#include "TestUtil.h"
#include "Tools/FileFactory.h"

namespace readerfix {

using Bytes = std::vector<uint8_t>;

struct Entry {
    Kavro::Quarn::FrameInfo frame;
    QN_INDEX_INFO index;
    Bytes bytes;  // empty when the frame came without them
};

class Collector : public Kavro::Quarn::IIndexCallBack {
public:
    int OnIndex(QN_INDEX_INFO* index, Kavro::Quarn::FrameInfo* frame, Kavro::Quarn::ExtKVAVIFrameInfo*) override
    {
        std::lock_guard<std::mutex> lock(mu);
        Entry e{*frame, *index, {}};
        if (frame->framePointer != nullptr && frame->frameLen > 0) {
            e.bytes.assign(frame->framePointer, frame->framePointer + frame->frameLen);
        }
        entries.push_back(e);
        return answer;
    }
    int OnFileInfo(QN_FILE_INFO* info) override
    {
        fileInfo = *info;
        ++fileInfos;
        return 0;
    }
    // Entries of one kind (QN_FRAME_TYPE).
    std::vector<Entry> Of(int type) const
    {
        std::vector<Entry> out;
        for (const Entry& e : entries) {
            if (e.frame.frameType == type) out.push_back(e);
        }
        return out;
    }

    std::mutex mu;
    std::vector<Entry> entries;
    QN_FILE_INFO fileInfo{};
    int fileInfos = 0;
    int answer = 0;
};

struct Packet {
    int stream = -1;
    std::string kind;
    int64_t pts = -1;  // -1 when absent
    int64_t dts = 0;
    int64_t pos = -1;
    int64_t size = 0;
    bool key = false;
    uint32_t crc = 0;  // zlib CRC-32 of the packet's bytes
    double ptsTime = 0;  // seconds; 0 when absent, as the duration
    double durationTime = 0;
};

// ffprobe's packets in file order.
inline std::vector<Packet> ProbeWithCrc(const std::string& path)
{
    std::string out;
    testutil::Run("ffprobe -v error -show_data_hash CRC32 -show_entries "
                  "packet=stream_index,codec_type,pts,dts,pos,size,flags,data_hash,pts_time,duration_time "
                  "-of csv=p=0:nk=0 '" +
                      path + "' 2>/dev/null",
                  &out);
    std::vector<Packet> packets;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string kv;
        Packet p;
        while (std::getline(fields, kv, ',')) {
            const size_t eq = kv.find('=');
            if (eq == std::string::npos) continue;
            const std::string k = kv.substr(0, eq), v = kv.substr(eq + 1);
            if (k == "stream_index") p.stream = std::atoi(v.c_str());
            else if (k == "codec_type") p.kind = v;
            else if (k == "pts_time") p.ptsTime = v == "N/A" ? 0 : std::atof(v.c_str());
            else if (k == "duration_time") p.durationTime = v == "N/A" ? 0 : std::atof(v.c_str());
            else if (k == "pts") p.pts = v == "N/A" ? -1 : std::atoll(v.c_str());
            else if (k == "dts") p.dts = v == "N/A" ? 0 : std::atoll(v.c_str());
            else if (k == "pos") p.pos = v == "N/A" ? -1 : std::atoll(v.c_str());
            else if (k == "size") p.size = std::atoll(v.c_str());
            else if (k == "flags") p.key = v.find('K') != std::string::npos;
            else if (k == "data_hash" && v.size() > 6) p.crc = static_cast<uint32_t>(std::strtoul(v.c_str() + 6, nullptr, 16));
        }
        if (!p.kind.empty()) packets.push_back(p);
    }
    return packets;
}

inline std::vector<Packet> OfKind(const std::vector<Packet>& packets, const std::string& kind)
{
    std::vector<Packet> out;
    for (const Packet& p : packets) {
        if (p.kind == kind) out.push_back(p);
    }
    return out;
}

inline Kavro::Quarn::IFileManipPtr OpenRead(const std::string& path)
{
    return Kavro::Quarn::CFileFactory::createFileManipObj(path.c_str(), Kavro::Quarn::IFileManipulate::READ_ONLY);
}

inline uint32_t Crc(const Bytes& b) { return testutil::Crc32(b.data(), b.size()); }

// Runs the reader's indexing pass on a thread of its own while this thread reads the
// newest indexed frame by index, again and again, until the pass is over: bytesOf(frame)
// is what is kept of each frame read, during(reader) runs after each read. Answers the
// pass's result; seen gets the frames read, by index.
template <class Reader, class BytesOf, class During>
int ReadNewestDuringPass(Reader& reader, Kavro::Quarn::IFileManipPtr& file, Kavro::Quarn::IIndexCallBack& pass,
                         BytesOf bytesOf, During during, std::vector<std::pair<int64_t, Bytes>>& seen)
{
    std::atomic<bool> done{false};
    int rc = -1;
    std::thread worker([&] {
        rc = reader.ParseFile(file, &pass);
        done.store(true);
    });
    bool failed = false;  // the pass is still waited for
    while (!done.load()) {
        int count = 0;
        reader.GetIndexCount(-1, &count);
        if (count == 0 || failed) continue;
        QN_INDEX_INFO index{};
        index.index = count - 1;
        Kavro::Quarn::FrameInfo frame{};
        const int got = reader.GetFrameByIndex(&index, &frame, nullptr);
        EXPECT_EQ(0, got);
        if (got != 0) {
            failed = true;
            continue;
        }
        during(reader);
        seen.emplace_back(index.index, bytesOf(frame));
    }
    worker.join();
    return rc;
}

}  // namespace readerfix

#endif
