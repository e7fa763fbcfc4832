/*
 * Takes transport stream bytes apart for tests and has ffmpeg produce streams to test with. Walk
 * cuts the bytes into packets, and its list is the input for CollectPes, ParsePmts and ParsePat,
 * whose PES and PMT results point back into it by packet index. The two Make functions run ffmpeg
 * and answer a file path, which each keeps in its own static map behind a mutex.
 */
#include "TsFixtures.h"

#include <mutex>

#include "PsFixtures.h"
#include "TestUtil.h"

namespace tsfix {

uint32_t MpegCrc32(const uint8_t* p, size_t n) { return psfix::MpegCrc32(p, n); }

std::vector<Packet> Walk(const Bytes& ts, bool* ok) {
    std::vector<Packet> out;
    // A ragged end clears ok but whole packets are still walked: 400 bytes give two packets and ok
    // false.
    bool good = ts.size() % 188 == 0;
    for (size_t at = 0; at + 188 <= ts.size(); at += 188) {
        const uint8_t* p = ts.data() + at;
        // There is no search for the next sync byte; the packets before the bad one stay in the
        // result.
        if (p[0] != 0x47) {
            good = false;
            break;
        }
        Packet k;
        k.index = out.size();
        k.pid = static_cast<uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
        k.pusi = (p[1] & 0x40) != 0;
        k.afc = (p[3] >> 4) & 3;
        k.cc = p[3] & 0x0F;
        size_t pay = 4;
        if (k.afc & 2) {
            k.afLength = p[4];
            // The length byte does not count itself. With payload (afc 3) at most 182 fits, as 5 +
            // 182 leaves one payload byte; without payload (afc 2) it must be 183, so that 5 + 183
            // fills the 188.
            if (5 + k.afLength > 188 || (k.afc == 3 && k.afLength > 182) || (k.afc == 2 && k.afLength != 183)) {
                good = false;
                break;
            }
            if (k.afLength > 0) {
                k.afFlags = p[5];
                // A PCR needs 7 bytes of field: the flags byte and 6 bytes of clock.
                if ((k.afFlags & 0x10) && k.afLength >= 7) {
                    k.hasPcr = true;
                    // The base has 33 bits: 32 from bytes 6 to 9 and the top bit of byte 10. The
                    // extension's 9 bits are the low bit of byte 10 and byte 11.
                    k.pcrBase = (static_cast<uint64_t>(p[6]) << 25) | (static_cast<uint64_t>(p[7]) << 17) |
                                (static_cast<uint64_t>(p[8]) << 9) | (static_cast<uint64_t>(p[9]) << 1) | (p[10] >> 7);
                    k.pcrExt = static_cast<uint32_t>(((p[10] & 1) << 8) | p[11]);
                }
            }
            pay = 5 + static_cast<size_t>(k.afLength);
        }
        if (k.afc & 1) k.payload.assign(p + pay, p + 188);
        out.push_back(k);
    }
    if (ok != nullptr) *ok = good;
    return out;
}

namespace {
// Fills in the head fields once all bytes of a PES packet are gathered. If they are under 9 or
// lack the 00 00 01 start code, pes keeps just what CollectPes set.
void FinishPes(Pes& pes, const Bytes& raw) {
    if (raw.size() < 9 || raw[0] != 0 || raw[1] != 0 || raw[2] != 1) return;
    pes.streamId = raw[3];
    pes.declaredLength = static_cast<uint32_t>((raw[4] << 8) | raw[5]);
    pes.flags1 = raw[6];
    const uint8_t flags = raw[7];
    const size_t hl = raw[8];
    // Joins a 33-bit stamp from 5 bytes as 3 + 8 + 7 + 8 + 7 bits; the shifts drop the marker bits
    // in the first, third and fifth byte.
    auto ts = [&](size_t o) {
        return (static_cast<uint64_t>((raw[o] >> 1) & 7) << 30) | (static_cast<uint64_t>(raw[o + 1]) << 22) |
               (static_cast<uint64_t>(raw[o + 2] >> 1) << 15) | (static_cast<uint64_t>(raw[o + 3]) << 7) |
               (raw[o + 4] >> 1);
    };
    if ((flags & 0x80) && raw.size() >= 14) {
        pes.hasPts = true;
        pes.pts = ts(9);
    }
    if ((flags & 0x40) && raw.size() >= 19) {
        pes.hasDts = true;
        pes.dts = ts(14);
    }
    // hl counts the head bytes behind byte 8, so hl 5 (a PTS alone) puts the payload at 14. It
    // runs to the end of the gathered bytes, whatever declaredLength says.
    if (9 + hl <= raw.size()) pes.payload.assign(raw.begin() + 9 + static_cast<long>(hl), raw.end());
}
}  // namespace

std::vector<Pes> CollectPes(const std::vector<Packet>& packets, const std::vector<uint16_t>& pids) {
    std::vector<Pes> out;
    // An index is kept instead of a pointer because out may move its elements as it grows.
    std::map<uint16_t, std::pair<size_t, Bytes>> open;  // pid -> (index in out, raw bytes)
    for (const Packet& k : packets) {
        bool want = false;
        for (uint16_t p : pids) want = want || p == k.pid;
        if (!want) continue;
        if (k.pusi) {
            auto it = open.find(k.pid);
            // A new start on the same PID is what ends the packet before it.
            if (it != open.end()) FinishPes(out[it->second.first], it->second.second);
            Pes pes;
            pes.pid = k.pid;
            pes.firstPacket = k.index;
            pes.pcrOnStart = k.hasPcr;
            out.push_back(pes);
            open[k.pid] = {out.size() - 1, k.payload};
        } else {
            auto it = open.find(k.pid);
            // Payload that comes before the first start on its PID is dropped.
            if (it != open.end()) it->second.second.insert(it->second.second.end(), k.payload.begin(), k.payload.end());
        }
    }
    // The last PES packet of each PID has no later start to end it, so it is finished here, even
    // if the stream broke off inside it.
    for (auto& o : open) FinishPes(out[o.second.first], o.second.second);
    return out;
}

namespace {
// The section that starts in the packet: from table_id to its end, or empty.
Bytes Section(const Packet& k) {
    if (!k.pusi || k.payload.empty()) return {};
    // The first payload byte is the pointer field, the number of bytes to skip before the section.
    const size_t start = 1 + k.payload[0];
    if (start + 3 > k.payload.size()) return {};
    const size_t len = static_cast<size_t>(((k.payload[start + 1] & 0x0F) << 8) | k.payload[start + 2]);
    if (start + 3 + len > k.payload.size()) return {};
    return Bytes(k.payload.begin() + static_cast<long>(start), k.payload.begin() + static_cast<long>(start + 3 + len));
}
}  // namespace

std::vector<Pmt> ParsePmts(const std::vector<Packet>& packets, uint16_t pid) {
    std::vector<Pmt> out;
    for (const Packet& k : packets) {
        if (k.pid != pid) continue;
        const Bytes s = Section(k);
        // 12 bytes up to the program descriptors plus 4 of CRC; this also keeps the size minus 4
        // below from wrapping.
        if (s.size() < 16 || s[0] != 0x02) continue;
        Pmt m;
        m.packet = k.index;
        m.sectionLength = static_cast<uint16_t>(s.size() - 3);
        m.version = (s[5] >> 1) & 0x1F;
        m.pcrPid = static_cast<uint16_t>(((s[8] & 0x1F) << 8) | s[9]);
        const size_t pil = static_cast<size_t>(((s[10] & 0x0F) << 8) | s[11]);
        // Entries lie between the program descriptors and the CRC. A 26-byte section with pil 0
        // has them at 12 and 17, and the loop stops at 22.
        for (size_t at = 12 + pil; at + 5 <= s.size() - 4;) {
            PmtEntry e;
            e.streamType = s[at];
            e.pid = static_cast<uint16_t>(((s[at + 1] & 0x1F) << 8) | s[at + 2]);
            const size_t il = static_cast<size_t>(((s[at + 3] & 0x0F) << 8) | s[at + 4]);
            m.entries.push_back(e);
            at += 5 + il;
        }
        // The CRC run over a section together with its own CRC field gives 0 when intact.
        m.crcOk = MpegCrc32(s.data(), s.size()) == 0;
        out.push_back(m);
    }
    return out;
}

std::map<uint16_t, uint16_t> ParsePat(const std::vector<Packet>& packets, bool* crcOk) {
    std::map<uint16_t, uint16_t> out;
    for (const Packet& k : packets) {
        if (k.pid != 0) continue;
        const Bytes s = Section(k);
        if (s.size() < 12 || s[0] != 0x00) continue;
        for (size_t at = 8; at + 4 <= s.size() - 4; at += 4)
            out[static_cast<uint16_t>((s[at] << 8) | s[at + 1])] = static_cast<uint16_t>(((s[at + 2] & 0x1F) << 8) | s[at + 3]);
        // Without a usable PAT this is not reached and crcOk keeps the caller's value, so set it
        // beforehand.
        if (crcOk != nullptr) *crcOk = MpegCrc32(s.data(), s.size()) == 0;
        break;
    }
    return out;
}

std::string MakeTs(const std::string& video, const std::string& audio, bool pesPayload0) {
    static std::mutex mu;
    static std::map<std::string, std::string> made;
    // Held while ffmpeg runs, so a second thread asking for the same stream waits for the file and
    // does not make another.
    std::lock_guard<std::mutex> lock(mu);
    const std::string key = video + "/" + audio + (pesPayload0 ? "/0" : "");
    auto it = made.find(key);
    if (it != made.end()) return it->second;
    std::string args;
    if (!video.empty()) args += "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 ";
    if (!audio.empty()) args += "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 ";
    if (video == "h264")
        args += "-c:v libx264 -pix_fmt yuv420p -bf 0 -g 25 -keyint_min 25 -sc_threshold 0 ";
    else if (video == "h265")
        args += "-c:v libx265 -pix_fmt yuv420p -x265-params keyint=25:min-keyint=25:bframes=0:scenecut=0:log-level=error ";
    else if (video == "mpeg2")
        args += "-c:v mpeg2video -bf 0 -g 25 ";
    else if (video == "mpeg4")
        args += "-c:v mpeg4 -bf 0 -g 25 ";
    if (audio == "aac")
        args += "-ac 1 -c:a aac -b:a 64k ";
    else if (audio == "mp2")
        args += "-ac 1 -c:a mp2 -b:a 64k ";
    if (pesPayload0) args += "-pes_payload_size 0 ";
    std::string path = testutil::TempPath(".ts");
    // A failure is stored as an empty path too, so later calls with the same key answer "" without
    // running ffmpeg again.
    if (!testutil::Ffmpeg(args + "-f mpegts " + path)) path.clear();
    made[key] = path;
    return path;
}

std::string MakeCameraTs(int seconds) {
    static std::mutex mu;
    static std::map<int, std::string> made;
    std::lock_guard<std::mutex> lock(mu);
    auto it = made.find(seconds);
    if (it != made.end()) return it->second;
    const std::string d = std::to_string(seconds);
    std::string path = testutil::TempPath(".ts");
    // Both inputs get the same duration, and seconds alone is the key: any new parameter that
    // changes the stream must join it.
    if (!testutil::Ffmpeg("-f lavfi -i testsrc2=size=1920x1080:rate=25:duration=" + d +
                          " -f lavfi -i sine=frequency=440:sample_rate=48000:duration=" + d +
                          " -c:v libx264 -threads 1 -preset veryfast -pix_fmt yuv420p -b:v 4M -maxrate 4M -bufsize 4M -g 25"
                          " -ac 1 -c:a aac -b:a 64k -f mpegts " + path))
        path.clear();
    made[seconds] = path;
    return path;
}

}  // namespace tsfix
