// ffprobe's view of a stream file: its access units in file order with the picture type
// decoded for each, and the stream's picture size and rate. Fixture builders cut the
// units a reader must give back out of files made by ffmpeg at test time.
#ifndef KAVRO_TESTS_COMMON_PROBEUNITS_H
#define KAVRO_TESTS_COMMON_PROBEUNITS_H

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

namespace esfix {

// The frame subtype of an ffprobe pict_type letter; -9 for any other letter.
inline int SubtypeOf(char pict) {
    switch (pict) {
        case 'I': return 0;
        case 'P': return 1;
        case 'B': return 2;
        default: return -9;
    }
}

// One access unit of a stream file as ffprobe splits it, with the decoded picture type.
struct ProbedUnit {
    size_t pos = 0;
    size_t size = 0;
    char pictType = '?';  // 'I', 'P', 'B' or '?'
    bool key = false;
};
struct ProbedStream {
    int width = 0;
    int height = 0;
    int rateNum = 0;
    int rateDen = 1;
    int bitsPerRawSample = 0;
    int hasBFrames = -1;  // ffmpeg's reorder depth of the stream
    std::string pixFmt;
};



// Rows of ffprobe's compact output as key/value maps.
inline std::vector<std::map<std::string, std::string>> Compact(const std::string& text) {
    std::vector<std::map<std::string, std::string>> rows;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        std::map<std::string, std::string> row;
        std::string col;
        std::istringstream ls(line);
        while (std::getline(ls, col, '|')) {
            const size_t eq = col.find('=');
            if (eq != std::string::npos) row[col.substr(0, eq)] = col.substr(eq + 1);
        }
        rows.push_back(row);
    }
    return rows;
}

// Packets in file order (pos and size from -show_packets; picture type matched from
// -show_frames by packet position). Empty when ffprobe fails.
inline std::vector<ProbedUnit> ProbeUnits(const std::string& path) {
    std::vector<ProbedUnit> units;
    std::string out;
    if (testutil::Run("ffprobe -v error -select_streams v:0 -show_entries packet=pos,size,flags -of compact '" +
                          path + "'",
                      &out) != 0) {
        return units;
    }
    for (auto& row : Compact(out)) {
        if (row["pos"].empty() || row["size"].empty()) continue;
        ProbedUnit u;
        u.pos = std::strtoull(row["pos"].c_str(), nullptr, 10);
        u.size = std::strtoull(row["size"].c_str(), nullptr, 10);
        u.key = row["flags"].find('K') != std::string::npos;
        units.push_back(u);
    }
    out.clear();
    if (testutil::Run("ffprobe -v error -select_streams v:0 -show_entries frame=pkt_pos,pict_type -of compact '" +
                          path + "'",
                      &out) != 0) {
        return {};
    }
    std::map<size_t, char> types;
    for (auto& row : Compact(out)) {
        if (row["pkt_pos"].empty() || row["pict_type"].empty()) continue;
        types[std::strtoull(row["pkt_pos"].c_str(), nullptr, 10)] = row["pict_type"][0];
    }
    for (ProbedUnit& u : units) {
        auto t = types.find(u.pos);
        if (t != types.end()) u.pictType = t->second;
    }
    return units;
}

inline ProbedStream ProbeStream(const std::string& path) {
    ProbedStream s;
    std::string out;
    testutil::Run("ffprobe -v error -select_streams v:0 -show_entries "
                  "stream=width,height,r_frame_rate,bits_per_raw_sample,pix_fmt,has_b_frames -of default=nw=1 '" +
                      path + "'",
                  &out);
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        if (k == "width") s.width = std::atoi(v.c_str());
        if (k == "height") s.height = std::atoi(v.c_str());
        if (k == "pix_fmt") s.pixFmt = v;
        if (k == "bits_per_raw_sample") s.bitsPerRawSample = std::atoi(v.c_str());
        if (k == "has_b_frames") s.hasBFrames = std::atoi(v.c_str());
        if (k == "r_frame_rate") {
            std::sscanf(v.c_str(), "%d/%d", &s.rateNum, &s.rateDen);
            if (s.rateDen == 0) s.rateDen = 1;
        }
    }
    return s;
}

}  // namespace esfix

#endif
