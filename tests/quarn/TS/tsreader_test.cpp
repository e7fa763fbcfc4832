// The TS reader against ffprobe on ffmpeg-made streams (fed whole and in pieces), after
// damage, with the PMT date descriptor, and on small hand-made packet sequences.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "Memory/LogicData.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "TestUtil.h"
#include "TsFixtures.h"

using Kavro::Quarn::CLogicData;
using Kavro::Quarn::CTSStream;
using Kavro::Quarn::ExtKVAVIFrameInfo;
using Kavro::Quarn::FrameInfo;
using tsfix::Bytes;

namespace {

// Packed record fields go into checks by value.
template <class T>
T V(T v) {
    // gtest's checks bind their arguments to const references, and a reference to a packed field
    // may be refused or misaligned. The copy made by this call is what gets bound instead.
    return v;
}

// One delivered frame, kept after the callback has returned. Read the bytes from payload and
// frame: the pointers inside f are copied as plain values and need not be valid any more.
struct Got {
    FrameInfo f;
    Bytes payload;
    Bytes frame;
};

// Records each callback in delivery order, so the position in got is the order in which the reader
// gave the frames out, audio and video mixed.
class Collector : public Kavro::Quarn::IFrameCallBack {
public:
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo*, void*) override {
        Got g;
        g.f = *frame;
        // A null pointer or a length of 0 or less leaves the vector empty, so a frame without
        // bytes shows up as an empty payload and not as a crash.
        if (frame->streamPointer != nullptr && frame->streamLen > 0)
            g.payload.assign(frame->streamPointer, frame->streamPointer + frame->streamLen);
        if (frame->framePointer != nullptr && frame->frameLen > 0)
            g.frame.assign(frame->framePointer, frame->framePointer + frame->frameLen);
        got.push_back(g);
        return 0;
    }
    std::vector<Got> got;
};

// Runs one fresh reader over the input, joining one piece and parsing before the next is joined.
// The sizes in pieces must not add up to more than the input. With flush false the last open frame
// stays inside the reader, which lets a test count what leaves by itself.
std::vector<Got> Feed(const Bytes& input, const std::vector<size_t>& pieces, bool flush = true) {
    // The working copy outlives every parse and the flush, so pointers the reader may keep into
    // its input stay valid until the frames are collected.
    Bytes data = input;
    CTSStream reader;
    CLogicData logic;
    Collector col;
    size_t at = 0;
    for (size_t n : pieces) {
        logic.JoinData(data.data() + at, static_cast<int>(n));
        reader.ParseData(&logic, &col);
        at += n;
    }
    if (flush) reader.FlushBuffer(&logic, &col);
    return col.got;
}

// Turns a run into text, one line per frame, so that two runs compare with a single EXPECT_EQ and
// a failure prints the differing lines. It is sensitive to order and sequence numbers. The
// framePointer bytes and the picture size are not part of it.
std::string Summary(const std::vector<Got>& got) {
    std::ostringstream s;
    for (const Got& g : got)
        s << g.f.frameType << '/' << g.f.frameSubType << " seq" << g.f.frameSeq << " codec" << g.f.frameEncodeType
          << " ts" << g.f.timeStamp << " crc" << testutil::Crc32(g.payload.data(), g.payload.size()) << '/'
          << g.payload.size() << ' ' << g.f.samplesPerSec << "Hz " << g.f.channels << "ch\n";
    return s.str();
}

// One ffprobe packet. The pts stays in 90 kHz ticks here; the checks divide it by 90 to compare
// with the reader's milliseconds.
struct Probed {
    int stream = -1;
    long long pts = 0;
    long long size = 0;
    bool key = false;
    uint32_t crc = 0;
};

// ffprobe's packets with the CRC-32 of their bytes, and each stream's codec type.
std::vector<Probed> Probe(const std::string& path, std::map<int, std::string>& types) {
    std::vector<Probed> out;
    std::istringstream in(testutil::ProbeEntries(path, "packet=stream_index,pts,size,flags,data_hash", "-show_data_hash CRC32"));
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        // Lines without an equals sign, such as section marks, carry no value and are passed over.
        if (eq == std::string::npos) continue;
        const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
        // stream_index opens a new record and the later keys fill the last one, so it has to come
        // first among a packet's fields. Values seen before any record are ignored.
        if (k == "stream_index") {
            out.push_back(Probed());
            out.back().stream = std::stoi(v);
        } else if (out.empty()) {
            continue;
        } else if (k == "pts") {
            out.back().pts = std::stoll(v);
        } else if (k == "size") {
            out.back().size = std::stoll(v);
        } else if (k == "flags") {
            out.back().key = !v.empty() && v[0] == 'K';
        } else if (k == "data_hash" && v.rfind("CRC32:", 0) == 0) {
            // The value looks like CRC32:1a2b3c4d; the six characters of the prefix are cut off
            // and the rest is read as hexadecimal.
            out.back().crc = static_cast<uint32_t>(std::stoul(v.substr(6), nullptr, 16));
        }
    }
    std::istringstream st(testutil::ProbeEntries(path, "stream=index,codec_type"));
    int index = -1;
    while (std::getline(st, line)) {
        // The index is remembered until its codec_type line comes: index=0 followed by
        // codec_type=video gives types[0] = "video".
        if (line.rfind("index=", 0) == 0) index = std::stoi(line.substr(6));
        if (line.rfind("codec_type=", 0) == 0) types[index] = line.substr(11);
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// ffmpeg-made streams.

struct StreamCase {
    // The codec names go to MakeTs and also into the test's name; the two numbers are the
    // frameEncodeType values expected for them.
    const char* video;
    const char* audio;
    bool pes0;
    int videoCodec, audioCodec;
};

// Each video codec runs once with pes0 and once without, and both audio codecs meet both settings
// as well. The reader's numbers are 4 for h264, 12 for h265, 9 for mpeg2, 1 for mpeg4, 26 for aac
// and 31 for mp2.
const StreamCase kCases[] = {
    {"h264", "aac", true, 4, 26},   {"h264", "aac", false, 4, 26}, {"h265", "mp2", true, 12, 31},
    {"h265", "aac", false, 12, 26}, {"mpeg2", "aac", true, 9, 26}, {"mpeg2", "mp2", false, 9, 31},
    {"mpeg4", "mp2", true, 1, 31},  {"mpeg4", "aac", false, 1, 26},
};

class TsReaderStreams : public ::testing::TestWithParam<StreamCase> {};

// Checks the reader against two independent sources: ffprobe for sizes, times, key flags and
// checksums, and the fixture's packet walker for the exact video PES bytes. The read of the whole
// file is the reference that the reads in pieces must repeat.
TEST_P(TsReaderStreams, FramesEqualFfprobePacketsWholeAndInPieces) {
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const StreamCase& c = GetParam();
    const std::string path = tsfix::MakeTs(c.video, c.audio, c.pes0);
    ASSERT_FALSE(path.empty());
    const Bytes ts = testutil::ReadFile(path);
    std::map<int, std::string> types;
    const std::vector<Probed> probed = Probe(path, types);
    std::vector<Probed> pv, pa;
    // Anything that is not video counts as audio, which holds because each case makes one stream
    // of each kind.
    for (const Probed& p : probed) (types[p.stream] == "video" ? pv : pa).push_back(p);
    // Without a minimum count an empty probe would let the loops below run zero times and pass.
    ASSERT_GT(pv.size(), 40u);
    ASSERT_GT(pa.size(), 40u);

    const std::vector<Got> whole = Feed(ts, testutil::PiecesWhole(ts.size()));
    // One-byte pieces put a boundary at every offset, 7 does not divide 188 and so drifts through
    // the packets, 188 cuts exactly between them, and 4096 holds many packets and a broken one at
    // the end.
    for (size_t piece : {size_t(1), size_t(7), size_t(188), size_t(4096)})
        EXPECT_EQ(Summary(Feed(ts, testutil::PiecesFixed(ts.size(), piece))), Summary(whole)) << "pieces of " << piece;
    EXPECT_EQ(Summary(Feed(ts, testutil::PiecesRandom(ts.size(), 5, 3000))), Summary(whole)) << "random pieces";

    // The container's own video PES payloads, by an independent walker.
    const auto walked = tsfix::Walk(ts);
    // The walk follows the tables: the only program in the PAT gives the PMT's PID, and the first
    // entry of the first PMT is taken as the video stream.
    const auto pat = tsfix::ParsePat(walked);
    ASSERT_EQ(pat.size(), 1u);
    const auto pmts = tsfix::ParsePmts(walked, pat.begin()->second);
    ASSERT_FALSE(pmts.empty());
    const auto videoPes = tsfix::CollectPes(walked, {pmts[0].entries[0].pid});
    // These point into whole, which must therefore stay unchanged until the end of the test.
    std::vector<const Got*> gv, ga;
    for (const Got& g : whole) (g.f.frameType == 1 ? gv : ga).push_back(&g);
    // The loop indexes both lists with the same i, so a difference in count has to stop the test
    // here.
    ASSERT_EQ(gv.size(), pv.size());
    for (size_t i = 0; i < gv.size(); ++i) {
        const FrameInfo& f = gv[i]->f;
        EXPECT_EQ(V(f.streamType), 12);
        EXPECT_EQ(V(f.frameEncodeType), c.videoCodec) << i;
        ASSERT_LT(i, videoPes.size());
        EXPECT_TRUE(gv[i]->payload == videoPes[i].payload) << "video " << i;
        if (c.videoCodec == 12) {
            // ffmpeg's HEVC parser moves the first zero of each four-byte start code to the
            // packet before it: sizes differ by one at the ends, bytes shift by one.
            EXPECT_LE(std::abs(V(f.streamLen) - pv[i].size), 1) << "video " << i;
        } else {
            EXPECT_EQ(V(f.streamLen), pv[i].size) << "video " << i;
            EXPECT_EQ(testutil::Crc32(gv[i]->payload.data(), gv[i]->payload.size()), pv[i].crc) << "video " << i;
        }
        // Sub type 0 is the key frame; it must be set exactly where ffprobe prints the K flag.
        EXPECT_EQ(V(f.frameSubType) == 0, pv[i].key) << "video " << i;
        // The PTS counts at 90 kHz and the time stamp in milliseconds, with the fraction dropped:
        // 129600 gives 1440 and 133300 gives 1481.
        EXPECT_EQ(V(f.timeStamp), pv[i].pts / 90) << "video " << i;
        // The sequence number starts at 1 and counts video frames alone, although audio frames are
        // delivered in between.
        EXPECT_EQ(V(f.frameSeq), static_cast<int>(i + 1));
        EXPECT_EQ(V(f.width), 160) << i;
        EXPECT_EQ(V(f.height), 120) << i;
        EXPECT_EQ(V(f.frameRate), 25) << i;
        EXPECT_EQ(V(f.programCount), 1);
        EXPECT_EQ(V(f.totalChannels), 1);
    }
    // Audio: one frame per PES. With -pes_payload_size 0 that is one per ffprobe packet;
    // otherwise each frame holds a run of ffprobe's packets and starts with the first one.
    size_t pi = 0;
    Bytes allGot, allProbed;
    for (size_t i = 0; i < ga.size(); ++i) {
        const FrameInfo& f = ga[i]->f;
        EXPECT_EQ(V(f.frameEncodeType), c.audioCodec);
        EXPECT_EQ(V(f.samplesPerSec), 48000) << i;
        EXPECT_EQ(V(f.channels), 1) << i;
        ASSERT_LT(pi, pa.size());
        EXPECT_EQ(V(f.timeStamp), pa[pi].pts / 90) << "audio " << i;
        // Adds up ffprobe's packets until they reach the length of this frame. A frame of 900
        // bytes over packets of 300 takes three and ends at 900; packets of 400 would end at 1200
        // and fail, since a frame must not stop inside a packet.
        long long size = 0;
        uint32_t crcOfFirst = pa[pi].crc;
        const size_t first = pi;
        while (pi < pa.size() && size < f.streamLen) size += pa[pi++].size;
        EXPECT_EQ(size, V(f.streamLen)) << "audio " << i << " is a whole number of frames";
        if (c.pes0) {
            EXPECT_EQ(pi, first + 1) << "audio " << i;
            EXPECT_EQ(testutil::Crc32(ga[i]->payload.data(), ga[i]->payload.size()), crcOfFirst) << "audio " << i;
        }
        allGot.insert(allGot.end(), ga[i]->payload.begin(), ga[i]->payload.end());
    }
    // No probed packet may be left over, so audio lost at the end of the stream is noticed too.
    EXPECT_EQ(pi, pa.size());
    if (c.pes0) {
        EXPECT_EQ(ga.size(), pa.size());
    }
    // framePointer spans the input bytes: whole packets, starting with a sync byte.
    for (const Got& g : whole) {
        ASSERT_FALSE(g.frame.empty());
        if (g.frame.data() != g.payload.data() && g.frame.size() != g.payload.size()) {
            EXPECT_EQ(g.frame.size() % 188, 0u);
            EXPECT_EQ(g.frame[0], 0x47);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ffmpeg, TsReaderStreams, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& i) {
                             // Builds names such as h264_aac_pes0. gtest needs them unique and
                             // made of letters, digits and underscores.
                             return std::string(i.param.video) + "_" + i.param.audio + (i.param.pes0 ? "_pes0" : "");
                         });

// ---------------------------------------------------------------------------------------
// Damage.

std::string Key(const Got& g) {
    // Identifies a frame by type, time and content. The sequence number is left out on purpose,
    // because one lost frame shifts the numbers of all that follow it.
    std::ostringstream s;
    s << g.f.frameType << '/' << g.f.timeStamp << '/' << testutil::Crc32(g.payload.data(), g.payload.size());
    return s.str();
}

// Damages known packets, works out which PES they belong to, and expects every other frame of the
// undamaged read to come out unchanged. Which frames may be missing is computed from the packet
// layout and not from the reader's result on the damaged stream.
TEST(TsReaderDamage, ResyncsAndLosesOnlyTheDamagedFrames) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = tsfix::MakeTs("h264", "aac", true);
    ASSERT_FALSE(path.empty());
    const Bytes clean = testutil::ReadFile(path);
    const auto packets = tsfix::Walk(clean);
    const std::vector<Got> good = Feed(clean, testutil::PiecesWhole(clean.size()));
    // PES of each packet (by PID), to know which frames a damaged packet belongs to.
    std::map<uint16_t, std::vector<size_t>> starts;  // pid -> first packets of its PES
    for (const auto& k : packets)
        if (k.pusi && k.pid >= 0x100 && k.pid < 0x1000) starts[k.pid].push_back(k.index);
    uint16_t videoPid = 0, audioPid = 0;
    // The map is ordered by PID, so the lowest one becomes the video PID and the next the audio
    // PID. This relies on the muxer numbering video first and on there being just two streams.
    for (const auto& s : starts) (videoPid == 0 ? videoPid : audioPid) = s.first;

    struct Damage {
        const char* name;
        size_t packet;  // counted from the middle of the stream
        int kind;       // 0 sync byte lost, 1 100 bytes cut out, 2 garbage inserted before
    };
    const Damage damages[] = {{"sync", 0, 0}, {"cut", 3, 1}, {"garbage", 7, 2}, {"sync_audio", 11, 0}};
    Bytes bad = clean;
    std::set<std::pair<uint16_t, size_t>> hurt;  // (pid, PES number)
    size_t at = packets.size() / 2;
    // Apply from the back so that earlier offsets stay valid.
    std::vector<std::pair<size_t, int>> plan;
    for (const Damage& d : damages) {
        // The packet field counts in steps of nine packets: 3 starts the search 27 packets behind
        // the middle. From there it moves on to the next packet with the wanted PID.
        size_t k = at + d.packet * 9;
        const uint16_t want = d.name == std::string("sync_audio") ? audioPid : videoPid;
        while (packets[k].pid != want) ++k;
        plan.push_back({k, d.kind});
        if (d.kind == 2) continue;  // garbage between packets hurts nothing
        const uint16_t pid = packets[k].pid;
        const auto& s = starts[pid];
        // Finds the last PES that starts at or before the packet. With starts at 10, 20 and 30,
        // packet 25 gives q = 1.
        size_t q = 0;
        while (q + 1 < s.size() && s[q + 1] <= k) ++q;
        hurt.insert({pid, q});
        // If the damaged packet is the first of its PES, the PES before it loses the start that
        // would have ended it, so that frame may be lost or changed as well.
        if (s[q] == k && q > 0) hurt.insert({pid, q - 1});
    }
    for (auto it = plan.rbegin(); it != plan.rend(); ++it) {
        const size_t off = it->first * 188;
        if (it->second == 0) bad[off] = 0x00;
        // Takes bytes 40 to 139 out of the packet, which leaves 88 of its 188 bytes and moves
        // everything behind it off the packet grid.
        if (it->second == 1) bad.erase(bad.begin() + static_cast<long>(off + 40), bad.begin() + static_cast<long>(off + 140));
        // The filler byte is 0x67, so the 77 inserted bytes hold no sync byte that could pass for
        // a packet start.
        if (it->second == 2) bad.insert(bad.begin() + static_cast<long>(off), 77, 0x47 ^ 0x20);
    }
    // Frames of the clean read that were hurt, by type and time stamp order.
    std::set<std::string> hurtKeys;
    {
        // Counts frames per PID, so the n-th frame of a type is matched with the n-th PES of its
        // PID. This works because the clean read gives one frame per PES, in order.
        std::map<uint16_t, size_t> n;
        for (const Got& g : good) {
            const uint16_t pid = g.f.frameType == 1 ? videoPid : audioPid;
            if (hurt.count({pid, n[pid]})) hurtKeys.insert(Key(g));
            ++n[pid];
        }
    }
    // If no frame had been marked, the comparison below would not prove that the damage reached
    // any of them.
    ASSERT_FALSE(hurtKeys.empty());
    const std::string wholeBad = Summary(Feed(bad, testutil::PiecesWhole(bad.size())));
    for (size_t piece : {size_t(1), size_t(7), size_t(188)})
        EXPECT_EQ(Summary(Feed(bad, testutil::PiecesFixed(bad.size(), piece))), wholeBad) << "pieces of " << piece;
    EXPECT_EQ(Summary(Feed(bad, testutil::PiecesRandom(bad.size(), 3, 1500))), wholeBad) << "random pieces";
    // 0 stands for the whole input in one piece.
    for (size_t piece : {size_t(0), size_t(1000)}) {
        const std::vector<Got> got =
            Feed(bad, piece == 0 ? testutil::PiecesWhole(bad.size()) : testutil::PiecesFixed(bad.size(), piece));
        std::set<std::string> gotKeys;
        for (const Got& g : got) gotKeys.insert(Key(g));
        size_t missing = 0;
        for (const Got& g : good)
            if (!hurtKeys.count(Key(g))) {
                EXPECT_TRUE(gotKeys.count(Key(g))) << "intact frame lost: " << Key(g);
                missing += !gotKeys.count(Key(g));
            }
        EXPECT_EQ(missing, 0u);
        // Together the two bounds say that at most the marked frames are missing, and that
        // resynchronising brings no additional ones.
        EXPECT_GE(got.size() + hurtKeys.size(), good.size());
        EXPECT_LE(got.size(), good.size());
    }
}

// ---------------------------------------------------------------------------------------
// PMT rewrites: the date descriptor and other stream types, CRC recomputed.

// Rebuilds every PMT section of the stream with extra program descriptors and stream types
// replaced as `types` says.
Bytes PatchPmt(const Bytes& ts, const Bytes& programInfo, const std::map<uint8_t, uint8_t>& types) {
    Bytes out = ts;
    const auto packets = tsfix::Walk(ts);
    const auto pat = tsfix::ParsePat(packets);
    std::set<uint16_t> pmtPids;
    for (const auto& p : pat) pmtPids.insert(p.second);
    for (const auto& k : packets) {
        // Only packets that start a section are rewritten. Each PMT is expected to lie in a single
        // packet.
        if (!pmtPids.count(k.pid) || !k.pusi) continue;
        uint8_t* p = out.data() + k.index * 188;
        // Offset of the section: the 4-byte header, the adaptation field with its length byte if
        // flag 0x20 is set, then the pointer_field and the bytes it skips. Without an adaptation
        // field and with a pointer of 0 this is 5.
        const size_t s = 4 + ((p[3] & 0x20) ? 1 + p[4] : 0) + 1 + p[4 + ((p[3] & 0x20) ? 1 + p[4] : 0)];
        const size_t len = static_cast<size_t>(((p[s + 1] & 0x0F) << 8) | p[s + 2]);
        // Copies the section without its last four bytes, the CRC, which is computed again once
        // the rest is final.
        Bytes sec(p + s, p + s + 3 + len - 4);
        const size_t pil = static_cast<size_t>(((sec[10] & 0x0F) << 8) | sec[11]);
        // Walks the stream entries, each 5 bytes plus its own descriptors. This has to run before
        // the insertion below, because pil still describes the old layout.
        for (size_t at = 12 + pil; at + 5 <= sec.size(); at += 5 + (((sec[at + 3] & 0x0F) << 8) | sec[at + 4])) {
            auto it = types.find(sec[at]);
            if (it != types.end()) sec[at] = it->second;
        }
        // The new descriptors go in front of those already there, so the first one in programInfo
        // becomes the first of the program.
        sec.insert(sec.begin() + 12, programInfo.begin(), programInfo.end());
        const size_t npil = pil + programInfo.size();
        sec[10] = static_cast<uint8_t>(0xF0 | (npil >> 8));
        sec[11] = static_cast<uint8_t>(npil);
        // section_length counts what follows its own field, CRC included. Two plain streams take
        // 22 bytes without the CRC and give 23; eight descriptor bytes more make 30 and give 31.
        const size_t nlen = sec.size() + 4 - 3;
        sec[1] = static_cast<uint8_t>((sec[1] & 0xF0) | (nlen >> 8));
        sec[2] = static_cast<uint8_t>(nlen);
        const uint32_t crc = tsfix::MpegCrc32(sec.data(), sec.size());
        for (int b = 3; b >= 0; --b) sec.push_back(static_cast<uint8_t>(crc >> (8 * b)));
        // The section is not spread over packets, so the added descriptors must leave its end
        // inside these 188 bytes. What remains behind it becomes 0xFF stuffing, and the stream
        // keeps its size.
        EXPECT_LE(s + sec.size(), 188u);
        std::memcpy(p + s, sec.data(), sec.size());
        std::memset(p + s + sec.size(), 0xFF, 188 - s - sec.size());
    }
    return out;
}

// The same stream is read with three program infos: the date descriptor alone, the same descriptor
// behind another one, and one that is a byte short. Only the first may give the frames a time.
TEST(TsReaderPmt, DateDescriptorOnlyInFirstPlace) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = tsfix::MakeTs("h264", "aac", true);
    ASSERT_FALSE(path.empty());
    const Bytes ts = testutil::ReadFile(path);
    // Tag 0xFF and length 6, then year since 2000, month, day, hour, minute and second: 26 is read
    // as 2026.
    const Bytes date = {0xFF, 6, 26, 12, 25, 10, 11, 12};
    const Bytes other = {0x05, 4, 'H', 'D', 'M', 'V'};
    struct Row {
        Bytes info;
        bool dated;
    };
    Bytes second = other;
    second.insert(second.end(), date.begin(), date.end());
    // The last row has length 5 and no seconds, so it is not taken as a date even though it comes
    // first.
    const Row table[] = {{date, true}, {second, false}, {Bytes{0xFF, 5, 26, 12, 25, 10, 11}, false}};
    for (const Row& r : table) {
        const std::vector<Got> got = Feed(PatchPmt(ts, r.info, {}), testutil::PiecesFixed(ts.size(), 4096));
        ASSERT_GT(got.size(), 50u);
        for (const Got& g : got) {
            const auto& t = g.f.frameTime;
            if (r.dated) {
                EXPECT_EQ(V(t.nYear), 2026);
                EXPECT_EQ(V(t.nMonth), 12);
                EXPECT_EQ(V(t.nDay), 25);
                EXPECT_EQ(V(t.nHour), 10);
                EXPECT_EQ(V(t.nMinute), 11);
                EXPECT_EQ(V(t.nSecond), 12);
                EXPECT_EQ(V(t.nMilliSecond), 0);
            } else {
                // The year stays 0, which here marks a frame time that was not set.
                EXPECT_EQ(V(t.nYear), 0);
            }
        }
    }
}

TEST(TsReaderPmt, StreamTypesMapToCodecs) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = tsfix::MakeTs("h264", "aac", true);
    ASSERT_FALSE(path.empty());
    const Bytes ts = testutil::ReadFile(path);
    struct Row {
        uint8_t video, audio;  // stream types written over 0x1B and 0x0F
        int videoCodec, audioCodec;
        bool audioSetUp;
    };
    // Stream type 0x20 is read as the same codec as 0x1B. Audio type 0x85 still gives frames, but
    // with codec 0, while 0x06 gives no audio frames at all, so the codec of that row is never
    // compared.
    const Row rows[] = {{0x20, 0x0F, 4, 26, true}, {0x1B, 0x85, 4, 0, true}, {0x1B, 0x06, 4, 0, false}};
    for (const Row& r : rows) {
        const std::vector<Got> got = Feed(PatchPmt(ts, {}, {{0x1B, r.video}, {0x0F, r.audio}}), testutil::PiecesWhole(ts.size()));
        size_t video = 0, audio = 0;
        for (const Got& g : got) {
            if (g.f.frameType == 1) {
                ++video;
                EXPECT_EQ(V(g.f.frameEncodeType), r.videoCodec);
            } else {
                ++audio;
                EXPECT_EQ(V(g.f.frameEncodeType), r.audioCodec);
            }
        }
        // The number of video frames must not depend on what was done to the audio entry.
        EXPECT_EQ(video, 50u);
        EXPECT_EQ(audio > 0, r.audioSetUp) << int(r.audio);
    }
}

// ---------------------------------------------------------------------------------------
// Hand-made packets.

struct TsBuilder {
    Bytes out;
    std::map<uint16_t, uint8_t> cc;

    // Appends one 188-byte packet with at most 184 bytes of payload; anything longer is cut, so
    // callers split first. A ccOverride of 0 or more replaces the counter.
    void Packet(uint16_t pid, bool pusi, const Bytes& payload, int ccOverride = -1) {
        uint8_t p[188];
        const uint8_t c = ccOverride >= 0 ? static_cast<uint8_t>(ccOverride) : cc[pid];
        // The next counter follows the one just written, override included: after a forced 5 comes
        // 6, and after 15 comes 0.
        cc[pid] = (c + 1) & 15;
        p[0] = 0x47;
        p[1] = static_cast<uint8_t>((pusi ? 0x40 : 0) | (pid >> 8));
        p[2] = static_cast<uint8_t>(pid);
        size_t n = payload.size() > 184 ? 184 : payload.size();
        if (n == 184) {
            p[3] = static_cast<uint8_t>(0x10 | c);
            std::memcpy(p + 4, payload.data(), 184);
        } else {
            p[3] = static_cast<uint8_t>(0x30 | c);
            // A short payload is moved to the packet's end by an adaptation field. For 100 bytes
            // its length is 83: a flag byte and 82 bytes of 0xFF, with the payload from offset 88.
            // For 183 bytes the length is 0 and there is no flag byte either.
            p[4] = static_cast<uint8_t>(183 - n);
            if (p[4] > 0) {
                p[5] = 0;
                std::memset(p + 6, 0xFF, 188 - n - 6);
            }
            std::memcpy(p + 188 - n, payload.data(), n);
        }
        out.insert(out.end(), p, p + 188);
    }
    static Bytes Section(Bytes s) {
        // The CRC covers the section alone, so it is appended before the pointer_field is put in
        // front.
        const uint32_t crc = tsfix::MpegCrc32(s.data(), s.size());
        for (int b = 3; b >= 0; --b) s.push_back(static_cast<uint8_t>(crc >> (8 * b)));
        s.insert(s.begin(), 0x00);  // pointer_field
        return s;
    }
    void Pat(uint16_t pmtPid) {
        // Length 0x0D is 13: five header bytes, four for the one program and four for the CRC that
        // Section adds.
        Packet(0, true, Section({0x00, 0xB0, 0x0D, 0, 1, 0xC1, 0, 0, 0, 1, static_cast<uint8_t>(0xE0 | (pmtPid >> 8)),
                                 static_cast<uint8_t>(pmtPid)}));
    }
    void Pmt(uint16_t pmtPid, uint8_t type, uint16_t esPid) {
        // Length 0x12 is 18: nine header bytes, one stream entry of five and the CRC. The stream's
        // own PID is also given as the PCR PID, and there are no descriptors.
        Packet(pmtPid, true, Section({0x02, 0xB0, 0x12, 0, 1, 0xC1, 0, 0, static_cast<uint8_t>(0xE0 | (esPid >> 8)), static_cast<uint8_t>(esPid),
                                      0xF0, 0x00, type, static_cast<uint8_t>(0xE0 | (esPid >> 8)),
                                      static_cast<uint8_t>(esPid), 0xF0, 0x00}));
    }
    // An audio PES with a PTS, cut into packets.
    void AudioPes(uint16_t pid, uint64_t pts, const Bytes& body, int ccFirst = -1) {
        Bytes pes = {0, 0, 1, 0xC0, 0, 0, 0x84, 0x80, 5};
        // The PES length counts what follows its field: three bytes of flags and header length and
        // five of PTS, then the body.
        const size_t len = body.size() + 8;
        pes[4] = static_cast<uint8_t>(len >> 8);
        pes[5] = static_cast<uint8_t>(len);
        // The 33-bit PTS is split into 3, 15 and 15 bits, each group closed by a marker bit of 1.
        // 90000 becomes 21 00 05 BF 21 in hexadecimal.
        pes.push_back(static_cast<uint8_t>(0x21 | ((pts >> 29) & 0x0E)));
        pes.push_back(static_cast<uint8_t>(pts >> 22));
        pes.push_back(static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1));
        pes.push_back(static_cast<uint8_t>(pts >> 7));
        pes.push_back(static_cast<uint8_t>(((pts << 1) & 0xFE) | 1));
        pes.insert(pes.end(), body.begin(), body.end());
        // With its 14 header bytes a body of 300 makes 314, sent as 184 and 130. Only the first
        // packet carries the start flag and the forced counter.
        for (size_t at = 0; at < pes.size(); at += 184) {
            const size_t n = std::min<size_t>(184, pes.size() - at);
            Packet(pid, at == 0, Bytes(pes.begin() + static_cast<long>(at), pes.begin() + static_cast<long>(at + n)),
                   at == 0 ? ccFirst : -1);
        }
    }
};

// An ADTS frame head (sampling index, channel configuration) padded to n bytes.
Bytes Adts(int rateIndex, int channels, size_t n) {
    // n must be at least 4. The length bits of the head stay filler, so only the rate and channel
    // fields mean something. Index 3 with 2 channels gives 0x4C and 0x80 in the third and fourth
    // byte.
    Bytes b(n, 0x11);
    b[0] = 0xFF;
    b[1] = 0xF1;
    b[2] = static_cast<uint8_t>(0x40 | (rateIndex << 2) | (channels >> 2));
    b[3] = static_cast<uint8_t>((channels & 3) << 6);
    return b;
}

TEST(TsReaderPackets, AudioOnlyDeliversOnePesPerFrameWithAdtsAttributes) {
    struct Row {
        int rateIndex, channels, rate;
    };
    // Index 13 has no rate in the ADTS table; 16000 is what the reader is expected to report for
    // it.
    const Row rows[] = {{9, 1, 12000}, {3, 2, 48000}, {11, 1, 8000}, {13, 1, 16000}};
    for (const Row& r : rows) {
        TsBuilder b;
        b.Pat(0x100);
        b.Pmt(0x100, 0x0F, 0x101);
        // Every body has a different size, so swapped or merged frames cannot pass. The times
        // become 1000, 1021 and 1042 ms.
        for (int i = 0; i < 3; ++i) b.AudioPes(0x101, 90000 + i * 1920, Adts(r.rateIndex, r.channels, 200 + i));
        // Only two frames before the flush: each leaves when the next PES starts.
        EXPECT_EQ(Feed(b.out, testutil::PiecesWhole(b.out.size()), false).size(), 2u);
        const auto got = Feed(b.out, testutil::PiecesFixed(b.out.size(), 100));
        ASSERT_EQ(got.size(), 3u);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(V(got[i].f.frameType), 2);
            EXPECT_EQ(V(got[i].f.frameEncodeType), 26);
            EXPECT_EQ(V(got[i].f.samplesPerSec), r.rate) << r.rateIndex;
            EXPECT_EQ(V(got[i].f.channels), r.channels);
            EXPECT_EQ(V(got[i].f.timeStamp), (90000 + i * 1920) / 90);
            EXPECT_EQ(V(got[i].f.frameSeq), i + 1);
            EXPECT_TRUE(got[i].payload == Adts(r.rateIndex, r.channels, 200 + i));
        }
    }
}

// A packet whose successor is damaged stands only when its continuity counter continues.
TEST(TsReaderPackets, PacketBeforeGarbageTakenOnlyWhenItsCounterFits) {
    struct Row {
        int cc;  // counter of the second PES's packet (1 continues)
        size_t frames;
    };
    // Each PES fits one packet and the first has counter 0, so 1 continues it and 5 does not. In
    // the second row the packet in front of the garbage is given up, which leaves two frames.
    for (const Row r : {Row{1, 3}, Row{5, 2}}) {
        TsBuilder b;
        b.Pat(0x100);
        b.Pmt(0x100, 0x0F, 0x101);
        b.AudioPes(0x101, 1000, Adts(3, 1, 100));
        b.AudioPes(0x101, 3000, Adts(3, 1, 100), r.cc);
        b.out.insert(b.out.end(), 100, 0x11);  // garbage without sync bytes
        b.AudioPes(0x101, 5000, Adts(3, 1, 100), (r.cc + 1) & 15);
        // The decision must not depend on whether the garbage has already arrived when the packet
        // is looked at.
        for (size_t piece : {size_t(1), size_t(50), b.out.size()}) {
            const auto got = Feed(b.out, testutil::PiecesFixed(b.out.size(), piece));
            EXPECT_EQ(got.size(), r.frames) << "cc " << r.cc << " pieces of " << piece;
        }
    }
}

TEST(TsReaderPackets, StartInTheMiddleOfAPacket) {
    TsBuilder b;
    b.Pat(0x100);
    b.Pmt(0x100, 0x0F, 0x101);
    for (int i = 0; i < 4; ++i) b.AudioPes(0x101, 1000 + i * 1920, Adts(3, 1, 300));
    const auto want = Feed(b.out, testutil::PiecesWhole(b.out.size()));
    // The tail of an earlier packet (with a stray sync byte in it) in front.
    Bytes cut(b.out.end() - 100, b.out.end());
    // The stray sync byte at 10 would need another at 198, which is byte 98 of the PAT packet and
    // only stuffing. It must not be taken as a packet start.
    cut[10] = 0x47;
    cut.insert(cut.end(), b.out.begin(), b.out.end());
    const auto got = Feed(cut, testutil::PiecesFixed(cut.size(), 33));
    // The sequence numbers are compared too, so the leading tail may neither add a frame nor cost
    // one.
    EXPECT_EQ(Summary(got), Summary(want));
    EXPECT_EQ(want.size(), 4u);
}

// Tables are read only within their packet, however long they say they are.
TEST(TsReaderPackets, TablesBoundedByThePacket) {
    struct Row {
        Bytes pat, pmt;  // sections behind the pointer field (CRC not checked by the reader)
    };
    // Names PID 0x100 for the PMT, which is where the second table is then put.
    const Bytes goodPat = {0x00, 0xB0, 0x0D, 0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00, 0, 0, 0, 0};
    Bytes longPmt = {0x02, 0xBF, 0xFF, 0, 1, 0xC1, 0, 0, 0xE1, 0x01, 0xF0, 0x00};
    while (longPmt.size() < 183) longPmt.insert(longPmt.end(), {0x0F, 0xE1, 0x01, 0xF0, 0x00});
    // 183 is the payload less the pointer_field. The 35th stream entry keeps just its first byte,
    // so the entry list breaks off at the packet's end.
    longPmt.resize(183);
    // The descriptor length claims 4095 bytes, and a date descriptor's tag and length stand at its
    // start.
    Bytes longInfo = {0x02, 0xB0, 0x20, 0, 1, 0xC1, 0, 0, 0xE1, 0x01, 0xFF, 0xFF, 0xFF, 6};
    longInfo.resize(183, 0x0F);
    const Row rows[] = {
        {{0x00, 0xBF, 0xFF, 0, 1, 0xC1, 0, 0, 0, 1, 0xE1, 0x00}, {}},  // PAT longer than its packet
        {goodPat, longPmt},
        {goodPat, longInfo},
        {goodPat, {0x02, 0xB0, 0x05}},  // section ends in the header
    };
    for (const Row& r : rows) {
        TsBuilder b;
        // Padding to 184 bytes avoids an adaptation field, so the table's bytes run right up to
        // the end of the packet.
        auto put = [&](uint16_t pid, const Bytes& sec) {
            Bytes pl = {0x00};
            pl.insert(pl.end(), sec.begin(), sec.end());
            pl.resize(184, 0xFF);
            b.Packet(pid, true, pl);
        };
        put(0, r.pat);
        if (!r.pmt.empty()) put(0x100, r.pmt);
        // The last packet ends exactly where the caller's buffer ends.
        Bytes data(b.out.begin(), b.out.end());
        CTSStream reader;
        CLogicData logic;
        Collector col;
        // An allocation of exactly the input's size lets a memory checker notice any read behind
        // the last packet. It is freed only after the flush.
        std::vector<uint8_t>* heap = new std::vector<uint8_t>(data);
        logic.JoinData(heap->data(), static_cast<int>(heap->size()));
        reader.ParseData(&logic, &col);
        reader.FlushBuffer(&logic, &col);
        EXPECT_TRUE(col.got.empty());
        delete heap;
    }
}

// Input held for a frame that never ends is capped.
TEST(TsReaderPackets, RetentionAndAssemblyStayBounded) {
    TsBuilder b;
    b.Pat(0x100);
    b.Pmt(0x100, 0x21, 0x101);  // JPEG 2000: no parser, so no frame boundary
    // A video PES with length 0, which leaves its end open, and a PTS of 0. Filled to 184 bytes it
    // takes one whole packet.
    Bytes pes = {0, 0, 1, 0xE0, 0, 0, 0x80, 0x80, 5, 0x21, 0, 1, 0, 1};
    pes.resize(184, 0x22);
    b.Packet(0x101, true, pes);
    const Bytes filler(184, 0x33);
    while (b.out.size() < 7u * 1024 * 1024) b.Packet(0x101, false, filler);
    CTSStream reader;
    CLogicData logic;
    Collector col;
    size_t maxKept = 0;
    for (size_t at = 0; at < b.out.size(); at += 65536) {
        const size_t n = std::min<size_t>(65536, b.out.size() - at);
        logic.JoinData(b.out.data() + at, static_cast<int>(n));
        reader.ParseData(&logic, &col);
        unsigned char* kept = nullptr;
        int keptLen = 0;
        // Measured after each parse: this is the input that the reader has left in the logic data
        // for later.
        logic.GetRemainData(&kept, &keptLen);
        maxKept = std::max(maxKept, static_cast<size_t>(keptLen));
    }
    // The limit is 5 MiB plus what one call can add, a 65536-byte piece and a packet. The 7 MiB of
    // input are well above it.
    EXPECT_LE(maxKept, 5u * 1024 * 1024 + 65536 + 188);
    EXPECT_TRUE(col.got.empty());
    reader.FlushBuffer(&logic, &col);
    ASSERT_EQ(col.got.size(), 1u) << "the data comes out at flush";
    EXPECT_EQ(V(col.got[0].f.frameType), 1);
    // Each packet brings 184 bytes of payload; counting 180 leaves room for the tables and the PES
    // header. The bound is about 7.03 million bytes, more than the input kept, so dropping input
    // must not shorten the assembled frame.
    EXPECT_GT(col.got[0].payload.size(), 7u * 1024 * 1024 * 180 / 188);
}

}  // namespace

namespace {

// The search hooks of the scan base: the first PES time and the key frames of a stream.
TEST(TsReaderSearch, FrameTimeAndKeyFrames) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = tsfix::MakeTs("h264", "", false);
    ASSERT_FALSE(path.empty());
    Bytes ts = testutil::ReadFile(path);
    std::map<int, std::string> types;
    const std::vector<Probed> probed = Probe(path, types);
    ASSERT_FALSE(probed.empty());
    {
        CTSStream reader;
        CLogicData logic;
        logic.JoinData(ts.data(), static_cast<int>(ts.size()));
        long time = -1;
        ASSERT_TRUE(reader.ParseFrameTime(&logic, time));
        EXPECT_EQ(time, probed[0].pts / 90);
    }
    {
        // A new reader and new logic data, so nothing from the time search influences the key
        // frame search.
        CTSStream reader;
        CLogicData logic;
        logic.JoinData(ts.data(), static_cast<int>(ts.size()));
        reader.ParseKeyFrame(&logic, false);
        Kavro::Quarn::VIDEO_KEY_FRAME_INFO info;
        size_t keys = 0;
        // The call hands out one stored key frame at a time and returns false when there are no
        // more. Each position is an offset into the input at which a packet starts.
        while (reader.GetVideoKeyFrameInfo(info)) {
            EXPECT_EQ(info.nFrameSubType, 0);
            EXPECT_EQ(ts[static_cast<size_t>(info.nVideoFramePos)], 0x47);
            ++keys;
        }
        EXPECT_GE(keys, 1u);
    }
}

// The file-side entry keeps the byte ranges of each frame's packets, contiguous ones merged.
class RangeListener : public Kavro::Quarn::IFrameCallBack {
public:
    // Not owned; it must be set before the first packet goes in, since OnFrame reads the ranges
    // through it.
    Kavro::Quarn::CTsChnStream* chn = nullptr;
    std::vector<std::vector<std::pair<int64_t, int64_t>>> ranges;
    int OnFrame(FrameInfo*, ExtKVAVIFrameInfo*, void*) override {
        std::vector<std::pair<int64_t, int64_t>> r;
        // Reading the list inside the callback ties each entry of ranges to the frame being
        // delivered at that moment.
        for (const auto& x : chn->GetPerFramePosList()) r.push_back({x.start, x.end});
        ranges.push_back(r);
        return 0;
    }
};

TEST(TsReaderFileSide, FramesKeepTheirPacketRanges) {
    TsBuilder b;
    b.AudioPes(0x101, 1000, Adts(3, 1, 300));   // two packets
    b.AudioPes(0x101, 3000, Adts(3, 1, 100));   // one packet
    b.AudioPes(0x101, 5000, Adts(3, 1, 100));
    Kavro::Quarn::CTsChnStream chn(1, 0x101, 0);
    RangeListener l;
    l.chn = &chn;
    // The channel gets no PAT or PMT here, so the audio frame type 2 and codec 26 are told to it
    // directly.
    chn.Init(2, 26, &l);
    QN_TIME t;
    std::memset(&t, 0, sizeof t);
    // The second packet sits 188 bytes further on in the file: a gap between the ranges.
    const int64_t at[] = {0, 376, 564, 752};
    for (size_t k = 0; k < 4; ++k)
        EXPECT_EQ(chn.InputPacketEx(0x101, b.out.data() + 188 * k, 188, t, at[k], at[k] + 187), 0);
    // The third PES has no successor to end it, so its frame comes only with the flush.
    chn.FlushBuffer();
    ASSERT_EQ(l.ranges.size(), 3u);
    // Range ends are inclusive. The jump from 187 to 376 keeps two ranges; the next frame begins
    // at 564, directly behind 563, but still gets a list of its own.
    const std::vector<std::pair<int64_t, int64_t>> first = {{0, 187}, {376, 563}};
    EXPECT_EQ(l.ranges[0], first);
    const std::vector<std::pair<int64_t, int64_t>> second = {{564, 751}};
    EXPECT_EQ(l.ranges[1], second);
    // Both refusals return 6: a PID other than the channel's and a length other than 188.
    EXPECT_EQ(chn.InputPacketEx(0x102, b.out.data(), 188, t, 0, 187), 6) << "another PID";
    EXPECT_EQ(chn.InputPacket(0x101, b.out.data(), 187, t, 0), 6) << "not a packet";
}

}  // namespace

namespace {

// Through the demuxer interface (stream type 12): the flush needs no input piece any more,
// frames still queued keep their bytes, and the flush adds the last one.
TEST(TsReaderApi, FlushKeepsQueuedFramesValid) {
    TsBuilder b;
    b.Pat(0x100);
    b.Pmt(0x100, 0x0F, 0x101);
    for (int i = 0; i < 3; ++i) b.AudioPes(0x101, 9000 + i * 1920, Adts(3, 1, 400 + i));
    void* h = QN_CreateQuarnEx(QN_STREAM_TYPE_TS, 0);
    ASSERT_NE(h, nullptr);
    {
        // The buffer dies with this block, so the frames fetched later must have their bytes in
        // memory of the demuxer's own.
        Bytes piece = b.out;  // gone before the flush
        ASSERT_EQ(QN_ParseData(h, piece.data(), static_cast<int>(piece.size())), 0);
    }
    ASSERT_EQ(QN_FlushBuffer(h), 0);
    QN_FRAME_INFO f;
    // The first two frames were queued while parsing, as each following PES began; the third
    // exists only through the flush. The times are 100, 121 and 142 ms.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(QN_GetOneFrame(h, &f), 0) << i;
        EXPECT_EQ(f.streamType, 12);
        EXPECT_EQ(f.timeStamp, (9000 + i * 1920) / 90);
        ASSERT_EQ(f.streamLen, 400 + i);
        EXPECT_TRUE(Bytes(f.streamPointer, f.streamPointer + f.streamLen) == Adts(3, 1, 400 + i)) << i;
    }
    // 14 is the answer once the queue is empty.
    EXPECT_EQ(QN_GetOneFrame(h, &f), 14);
    QN_Destroy(h);
}

}  // namespace

namespace {

// A stream cut in the middle of a group of pictures starts with its next key frame.
TEST(TsReaderDamage, VideoStartsAtTheFirstKeyFrame) {
    SKIP_WITHOUT("ffmpeg");
    const std::string path = tsfix::MakeTs("h264", "aac", true);
    ASSERT_FALSE(path.empty());
    const Bytes ts = testutil::ReadFile(path);
    const std::vector<Got> clean = Feed(ts, testutil::PiecesWhole(ts.size()));
    std::vector<const Got*> cleanVideo;
    for (const Got& g : clean)
        if (V(g.f.frameType) == 1) cleanVideo.push_back(&g);
    ASSERT_GT(cleanVideo.size(), 30u);
    // From the middle of frame 5 (packets of a P frame) on.
    const size_t from = ts.size() / 188 / 10 * 188;
    const Bytes cut(ts.begin() + static_cast<long>(from), ts.end());
    std::vector<const Got*> video;
    const std::vector<Got> got = Feed(cut, testutil::PiecesFixed(cut.size(), 500));
    for (const Got& g : got)
        if (V(g.f.frameType) == 1) video.push_back(&g);
    ASSERT_FALSE(video.empty());
    // The frames between the cut and the next key frame could not be decoded, so the first one
    // delivered has to be of sub type 0.
    EXPECT_EQ(V(video[0]->f.frameSubType), 0);
    // The rest matches the clean read from that key frame on.
    size_t k = 0;
    while (k < cleanVideo.size() && V(cleanVideo[k]->f.timeStamp) != V(video[0]->f.timeStamp)) ++k;
    ASSERT_LT(k, cleanVideo.size());
    EXPECT_GT(k, 0u) << "the cut lies inside the first group of pictures";
    // Equal counts show that nothing is dropped once the key frame has been found. Only payloads
    // are compared after that, as the sequence numbers of the two reads start at different frames.
    ASSERT_EQ(video.size(), cleanVideo.size() - k);
    for (size_t i = 0; i < video.size(); ++i) EXPECT_TRUE(video[i]->payload == cleanVideo[k + i]->payload) << i;
}

}  // namespace
