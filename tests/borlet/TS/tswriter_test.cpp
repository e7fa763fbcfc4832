// The TS writer in its four packagings, checked against ffprobe/ffmpeg and an independent
// packet walker (PIDs, continuity, PCR, PMT versions, table cadence).

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "PsFixtures.h"
#include "PsWriterFixtures.h"
#include "TestUtil.h"
#include "TsFixtures.h"
#include "tspacket/TsPacket.h"
#include "tspacket/fimbts/FimbTSPacket.h"
#include "tspacket/ts/StdTSPackage.h"

using psfix::Bytes;
using psfix::Unit;
using pswriter::Audio;
using pswriter::LoadAudio;
using pswriter::LoadVideo;
using pswriter::Video;
using pswriter::Writer;

namespace {

// These values go to Writer and CTsPacket as the type argument and choose the packaging. The tests
// use them to pick PIDs and expectations, so they have to match what the writer understands.
enum : uint32_t { kStd = 10, kRnox = 22, kFimb = 24, kKv = 25 };

// PCR-only packets have no field here. In the Fimb packaging they travel on PID 0x23, which the
// tests write out literally.
struct Pids {
    uint16_t pmt, video, audio;
};
// Std, Rnox and Kv share one PID layout and Fimb alone differs. A type other than kFimb falls into
// the shared layout without complaint.
Pids PidsOf(uint32_t type) { return type == kFimb ? Pids{0x20, 0x21, 0x22} : Pids{0x10, 0x12, 0x13}; }

// Strips a leading H.264 access unit delimiter (00 00 00 01 09 xx).
Bytes WithoutAud(const Bytes& u) {
    // The mask drops the reference bits of the NAL header, so 09, 29 and 69 all count as type 9,
    // the delimiter. Asking for more than six bytes leaves a unit that is nothing but a delimiter
    // as it is, so the result is not emptied by the strip. A delimiter behind a three-byte start
    // code is not recognised.
    if (u.size() > 6 && u[0] == 0 && u[1] == 0 && u[2] == 0 && u[3] == 1 && (u[4] & 0x1F) == 9)
        return Bytes(u.begin() + 6, u.end());
    return u;
}

// Continuity per PID: packets with payload count up by one, adaptation-only ones repeat.
void ExpectContinuity(const std::vector<tsfix::Packet>& pk) {
    // Holds the last counter seen per PID. The first packet of a PID only sets the baseline, so a
    // stream may start at a value other than 0 without failing here.
    std::map<uint16_t, int> last;
    for (const tsfix::Packet& k : pk) {
        auto it = last.find(k.pid);
        if (it != last.end()) {
            // Bit 0 of afc says the packet has payload. The counter has four bits, so 15 is
            // followed by 0, while a packet with only an adaptation field (afc 2) must show the
            // same value as the one before it.
            const int want = (k.afc & 1) ? (it->second + 1) & 15 : it->second;
            EXPECT_EQ(k.cc, want) << "pid " << k.pid << " packet " << k.index;
        }
        // Stores the counter that was read, not the expected one, so a single gap is reported once
        // and not again for each later packet.
        last[k.pid] = k.cc;
    }
}

// One row of the parameterised test. The name becomes the test suffix, video and audio select the
// samples to load, the two encode values go into the frames, rawFormat is the ffmpeg output format
// for the extracted stream, and videoStreamType is what the PMT has to list.
struct StreamCase {
    const char* name;
    uint32_t type;
    const char* video;
    uint32_t videoEncode;
    const char* audio;
    uint32_t audioEncode;
    const char* rawFormat;
    uint8_t videoStreamType;
};

const StreamCase kCases[] = {
    {"Std_H264_AAC", kStd, "h264", 4, "aac", 26, "h264", 0x1B},
    {"Std_H265_MP2", kStd, "h265", 12, "mp2", 31, "hevc", 0x24},
    {"Std_MPEG2_AAC", kStd, "mpeg2", 9, "aac", 26, "mpeg2video", 0x02},
    {"Kv_H264_MP2", kKv, "h264", 4, "mp2", 31, "h264", 0x1B},
    {"Kv_H265_AAC", kKv, "h265", 12, "aac", 26, "hevc", 0x24},
    {"Rnox_H264_AAC", kRnox, "h264", 2, "aac", 26, "h264", 0x1B},
    {"Fimb_H264_AAC", kFimb, "h264", 4, "aac", 26, "h264", 0x1B},
    {"Fimb_H265_AAC", kFimb, "h265", 12, "aac", 26, "hevc", 0x24},
};

class TsWriterStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(TsWriterStreams, PeersReadEveryFrameAndThePacketsKeepTheRules) {
    // Without the external tools there is nothing to compare with, so the case is skipped and does
    // not fail.
    SKIP_WITHOUT("ffmpeg");
    SKIP_WITHOUT("ffprobe");
    const StreamCase& c = GetParam();
    const bool h264 = c.videoEncode == 2 || c.videoEncode == 4;
    std::vector<Unit> video = LoadVideo(c.video);
    const std::vector<Unit> audio = LoadAudio(c.audio);
    // Both streams need enough frames to reach the repeating table cadence tested at the end, such
    // as audio frames 10, 20 and 30.
    ASSERT_GT(video.size(), 40u);
    ASSERT_GT(audio.size(), 40u);
    // The writer puts its own delimiter in front of codecs 2 and 4.
    if (h264)
        for (Unit& u : video) u.data = WithoutAud(u.data);

    // Duration of one audio frame: 1024 samples at 48 kHz last 21.33 ms for AAC, 1152 samples last
    // 24 ms for MP2. It stays a double so that rounding does not pile up: AAC frame 3 lands on
    // 1064 ms, where a step of 21 ms would give 1063.
    const double audioMs = std::string(c.audio) == "aac" ? 1024000.0 / 48000 : 1152000.0 / 48000;
    const uint32_t t0 = 1000;
    Writer w(c.type);
    ASSERT_NE(w.handle, nullptr);
    std::vector<uint32_t> vTimes, aTimes;
    // Remembers the interleaving. Pieces and PES packets are later matched to frames by position
    // alone.
    std::vector<bool> order;  // true video, in input order
    size_t vi = 0, ai = 0;
    // Merges the two streams by time stamp. With AAC the input runs audio 1000, video 1000, audio
    // 1021, video 1040, audio 1042 and so on.
    while (vi < video.size() || ai < audio.size()) {
        const uint32_t vt = t0 + static_cast<uint32_t>(vi * 40);
        const uint32_t at = t0 + static_cast<uint32_t>(ai * audioMs);
        // Audio wins a tie, and it is also taken once the video has run out. The else branch is
        // therefore reached only while a video frame is left, which keeps video[vi] in range.
        if (ai < audio.size() && (vi >= video.size() || at <= vt)) {
            BLFrameInfo f = Audio(audio[ai].data, c.audioEncode, at, 48000);
            ASSERT_EQ(w.Input(f), 0) << "audio " << ai;
            aTimes.push_back(at);
            order.push_back(false);
            ++ai;
        } else {
            // The second argument is 0 for a key frame and 1 for the others. Frame numbers count
            // from 1.
            BLFrameInfo f = Video(video[vi].data, video[vi].key ? 0 : 1, c.videoEncode, vt, static_cast<uint32_t>(vi + 1));
            ASSERT_EQ(w.Input(f), 0) << "video " << vi;
            vTimes.push_back(vt);
            order.push_back(true);
            ++vi;
        }
    }
    EXPECT_TRUE(w.positionsOk);
    ASSERT_EQ(w.pieces.size(), order.size()) << "one piece per frame";
    for (size_t i = 0; i < w.pieces.size(); ++i) {
        // A piece holds whole transport packets, so a frame's output does not end in the middle of
        // one.
        EXPECT_EQ(w.pieces[i].bytes.size() % 188, 0u);
        EXPECT_EQ(w.pieces[i].info.valid, 1);
    }
    const Bytes ts = w.All();
    const std::string path = testutil::TempPath(".ts");
    ASSERT_TRUE(testutil::WriteFile(path, ts.data(), ts.size()));

    // ffprobe: no complaints, every stream, every frame with its time stamp and key flag.
    std::string warnings;
    // The order of the redirections matters: stderr is first sent to the captured pipe and only
    // then is stdout dropped. The other way round both would vanish and the warning checks would
    // pass on an empty string.
    testutil::Run("ffprobe -v warning -show_packets " + path + " 2>&1 >/dev/null", &warnings);
    // The first letter is left off so that both the capitalised and the lower-case spelling match.
    EXPECT_EQ(warnings.find("orrupt"), std::string::npos) << warnings;
    EXPECT_EQ(warnings.find("ontinuity"), std::string::npos) << warnings;
    const auto probed = testutil::ProbePackets(path);
    std::vector<testutil::ProbePacket> pv, pa;
    for (const auto& p : probed) (p.codecType == "video" ? pv : pa).push_back(p);
    // The counts are asserted, not just expected, because the loops below index video, vTimes and
    // aTimes by the position of the probed packet.
    ASSERT_EQ(pv.size(), video.size());
    ASSERT_EQ(pa.size(), audio.size());
    for (size_t i = 0; i < pv.size(); ++i) {
        // Input times are milliseconds and PTS runs at 90 kHz, so 1040 ms has to come back as
        // 93600.
        EXPECT_EQ(pv[i].pts, static_cast<long long>(vTimes[i]) * 90) << "video " << i;
        EXPECT_EQ(pv[i].key, video[i].key) << "video " << i;
    }
    for (size_t i = 0; i < pa.size(); ++i) EXPECT_EQ(pa[i].pts, static_cast<long long>(aTimes[i]) * 90) << "audio " << i;

    // ffmpeg gives the video elementary stream back.
    const std::string raw = testutil::TempPath(".es");
    // Copying the stream without decoding keeps its bytes, which makes an exact comparison with
    // the input possible.
    ASSERT_TRUE(testutil::Ffmpeg("-i " + path + " -map 0:v -c:v copy -f " + c.rawFormat + " " + raw));
    // Rebuilds the expected elementary stream from the stripped units. Since existing delimiters
    // were removed before input, the ones expected here can only have come from the writer.
    Bytes want;
    for (const Unit& u : video) {
        // Only a frame that opens with a four-byte start code gets one.
        const bool four = u.data.size() > 4 && u.data[0] == 0 && u.data[1] == 0 && u.data[2] == 0 && u.data[3] == 1;
        if (h264 && four) want.insert(want.end(), {0x00, 0x00, 0x00, 0x01, 0x09, 0xF0});
        want.insert(want.end(), u.data.begin(), u.data.end());
    }
    const Bytes back = testutil::ReadFile(raw);
    // Finds the first differing byte for the failure message, as printing two whole streams would
    // be of no use.
    size_t diff = 0;
    while (diff < back.size() && diff < want.size() && back[diff] == want[diff]) ++diff;
    EXPECT_TRUE(back == want) << "video elementary stream differs at " << diff << " of " << back.size() << "/"
                              << want.size();

    // Packet rules.
    bool ok = false;
    const auto pk = tsfix::Walk(ts, &ok);
    ASSERT_TRUE(ok);
    ExpectContinuity(pk);
    const Pids ids = PidsOf(c.type);
    // PID 0 carries the PAT. Null packets or a stray PID would fail the loop below.
    std::set<uint16_t> allowed = {0, ids.pmt, ids.video, ids.audio};
    if (c.type == kFimb) allowed.insert(0x23);
    for (const auto& k : pk) EXPECT_TRUE(allowed.count(k.pid)) << "pid " << k.pid;
    bool patCrc = false;
    const auto pat = tsfix::ParsePat(pk, &patCrc);
    EXPECT_TRUE(patCrc);
    // Program 1 has to be in the PAT. If it is missing, at() throws and the test fails there.
    EXPECT_EQ(pat.at(1), ids.pmt);

    // PMT: version steps by one exactly when the listed streams change.
    const auto pmts = tsfix::ParsePmts(pk, ids.pmt);
    ASSERT_FALSE(pmts.empty());
    EXPECT_EQ(pmts[0].version, 0);
    for (size_t i = 0; i < pmts.size(); ++i) {
        EXPECT_TRUE(pmts[i].crcOk) << i;
        // Two entries mean video and audio. A single entry counts as video only outside Fimb and
        // only when it sits on the video PID.
        const bool listsVideo = pmts[i].entries.size() == 2 || (c.type != kFimb && pmts[i].entries.size() == 1 &&
                                                                 pmts[i].entries[0].pid == ids.video);
        // The PCR PID follows the listed streams. Fimb names its separate clock PID once video is
        // listed and otherwise 0x1FFF, the value for no PCR. The other packagings use the video
        // PID when there is video and fall back to the audio PID.
        const uint16_t pcrPid = c.type == kFimb ? (listsVideo ? 0x23 : 0x1FFF) : (listsVideo ? ids.video : ids.audio);
        EXPECT_EQ(pmts[i].pcrPid, pcrPid) << i;
        if (i == 0) continue;
        bool changed = pmts[i].entries.size() != pmts[i - 1].entries.size();
        // The entries are compared only while changed is still false, which means both lists have
        // the same length and the index is valid in both.
        for (size_t e = 0; !changed && e < pmts[i].entries.size(); ++e)
            changed = pmts[i].entries[e].streamType != pmts[i - 1].entries[e].streamType;
        // The version field has five bits, so a change after version 31 leads to 0.
        EXPECT_EQ(pmts[i].version, (pmts[i - 1].version + (changed ? 1 : 0)) & 31) << i;
    }
    const auto& lastEntries = pmts.back().entries;
    // Once both streams have been fed, the last PMT lists both, video first. The size is asserted
    // before the entries are indexed.
    ASSERT_EQ(lastEntries.size(), 2u);
    EXPECT_EQ(lastEntries[0].streamType, c.videoStreamType);
    EXPECT_EQ(lastEntries[0].pid, ids.video);
    EXPECT_EQ(lastEntries[1].pid, ids.audio);

    // PES: one per frame in input order; PCR on every PES start (Fimb: on none); tables in
    // front of key frames and at the packaging's cadence.
    const auto pes = tsfix::CollectPes(pk, {ids.video, ids.audio});
    // With equal counts, pes[i] can be paired with order[i]. Everything below relies on that
    // pairing.
    ASSERT_EQ(pes.size(), order.size());
    size_t nv = 0, na = 0;
    for (size_t i = 0; i < pes.size(); ++i) {
        const bool isVideo = order[i];
        EXPECT_EQ(pes[i].pid, isVideo ? ids.video : ids.audio) << i;
        if (c.type == kFimb) {
            EXPECT_FALSE(pes[i].pcrOnStart) << i;
        } else {
            ASSERT_TRUE(pes[i].pcrOnStart) << i;
            // The clock runs 900 ticks, or 10 ms, behind the time stamp. A frame at 1000 ms has
            // PTS 90000 and PCR base 89100. The mask keeps the difference in 33 bits.
            EXPECT_EQ(pk[pes[i].firstPacket].pcrBase, (pes[i].pts - 900) & ((1ull << 33) - 1)) << i;
        }
        // The two packets in front, PCR-only packets passed over.
        std::vector<uint16_t> front;
        // Walks backwards, so front[0] is the packet nearest to the PES. Tables written as PAT
        // then PMT therefore show up as PMT in front[0] and PID 0 in front[1]. The decrement
        // inside the condition starts one packet before the PES and ends the loop at packet 0
        // without an index below zero.
        for (size_t j = pes[i].firstPacket; j-- > 0 && front.size() < 2;)
            if (pk[j].pid != 0x23) front.push_back(pk[j].pid);
        const bool tables = front.size() == 2 && front[0] == ids.pmt && front[1] == 0;
        bool want;
        if (isVideo) {
            const bool key = video[nv].key;
            // Fimb also repeats the tables at video frames 0, 3, 6 and so on. The count covers all
            // video frames and does not restart at a key frame.
            want = key || (c.type == kFimb && nv % 3 == 0);
            ++nv;
        } else {
            // Fimb puts tables in front of each audio frame, the others in front of audio frames
            // 0, 10, 20. Audio and video are counted separately.
            want = c.type == kFimb || na % 10 == 0;
            ++na;
        }
        // The counters have already moved on at this point, hence the minus one in the message.
        EXPECT_EQ(tables, want) << "tables in front of frame " << i << (isVideo ? " video " : " audio ")
                                << (isVideo ? nv - 1 : na - 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Packagings, TsWriterStreams, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<StreamCase>& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------------------------------
// Small fixtures.

Bytes Filler(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    // Bytes step by 7 modulo 256: 1, 8, 15 and so on. Neighbouring bytes are never equal, so two
    // zeros in a row, and with them a start code, cannot occur in the data.
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

TEST(TsWriterPackets, PesCutIntoPacketsWithStuffingInTheAdaptationField) {
    struct Row {
        size_t pesSize;
        std::vector<int> afLengths;  // per packet of the PES
    };
    // A packet has 188 bytes: 4 of header, 1 for the adaptation field length, then the field and
    // the payload. The first packet has a 7-byte field for the PCR, leaving 176 for payload, while
    // later ones have at least a 1-byte field, leaving 182. A PES of 177 bytes thus puts 176 in
    // the first packet and 1 in the second, whose field grows to 182.
    const Row rows[] = {{100, {83}}, {176, {7}}, {177, {7, 182}}, {176 + 182, {7, 1}}, {176 + 100, {7, 83}}};
    for (const Row& r : rows) {
        Writer w(kStd);
        // The audio PES header takes 14 bytes, so this makes the whole PES exactly pesSize long.
        // The comparison at the end skips the same 14 bytes.
        const Bytes data = Filler(r.pesSize - 14);
        BLFrameInfo f = Audio(data, 26, 1000, 48000);
        ASSERT_EQ(w.Input(f), 0);
        const auto pk = tsfix::Walk(w.All());
        ASSERT_EQ(pk.size(), 2 + r.afLengths.size()) << r.pesSize;  // PAT, PMT, PES packets
        Bytes payload;
        for (size_t i = 0; i < r.afLengths.size(); ++i) {
            const auto& k = pk[2 + i];
            EXPECT_EQ(k.pid, 0x13);
            // Both the adaptation field and payload are present, even in a packet that is filled
            // completely.
            EXPECT_EQ(k.afc, 3);
            EXPECT_EQ(k.afLength, r.afLengths[i]) << r.pesSize << " packet " << i;
            EXPECT_EQ(k.pusi, i == 0);
            payload.insert(payload.end(), k.payload.begin(), k.payload.end());
        }
        ASSERT_EQ(payload.size(), r.pesSize);
        EXPECT_TRUE(Bytes(payload.begin() + 14, payload.end()) == data);
    }
}

TEST(TsWriterPackets, FirstKeyFrameGivesPatPmtAndPesWithPcr) {
    Writer w(kStd);
    const Bytes data = Filler(1000);
    BLFrameInfo f = Video(data, 0, 8, 2000, 1);
    ASSERT_EQ(w.Input(f), 0);
    const auto pk = tsfix::Walk(w.All());
    ASSERT_GE(pk.size(), 3u);
    EXPECT_EQ(pk[0].pid, 0);
    const auto pmts = tsfix::ParsePmts(pk, 0x10);
    ASSERT_EQ(pmts.size(), 1u);
    EXPECT_EQ(pmts[0].version, 0);
    EXPECT_EQ(pmts[0].pcrPid, 0x12);
    ASSERT_EQ(pmts[0].entries.size(), 1u);
    EXPECT_EQ(pmts[0].entries[0].streamType, 0x1B);
    for (size_t i = 2; i < pk.size(); ++i) {
        EXPECT_EQ(pk[i].pid, 0x12);
        // The video PID has its own counter, starting at 0 and unaffected by the two table packets
        // in front.
        EXPECT_EQ(pk[i].cc, (i - 2) & 15);
    }
    EXPECT_EQ(pk[2].afLength, 7);
    EXPECT_EQ(pk[2].pcrBase, 2000u * 90 - 900);
    const auto pes = tsfix::CollectPes(pk, {0x12});
    ASSERT_EQ(pes.size(), 1u);
    EXPECT_TRUE(pes[0].payload == data) << "codec 8 gets no delimiter";
    // 0x84 is the fixed marker bits plus the data alignment flag.
    EXPECT_EQ(pes[0].flags1, 0x84);
    // A DTS is written for video even though it equals the PTS.
    EXPECT_TRUE(pes[0].hasDts);
    EXPECT_EQ(pes[0].dts, pes[0].pts);
}

// Clock references and time stamps count modulo 2^33.
TEST(TsWriterPackets, PcrAndPtsWrapModulo33Bits) {
    const uint64_t m33 = (1ull << 33) - 1;
    struct Row {
        uint32_t base;  // header time-stamp base in ms, or 0xFFFFFFFF
        uint32_t time;
        uint64_t pts;
    };
    // A base of all ones leaves the clock to the frame's own time. At 5 ms that is 450 ticks, less
    // than the lead of 900, so 90000 is added and the PTS is 90450. At 10 ms the PTS is exactly
    // 900 and the PCR 0, so nothing is added. With any other base the first frame takes the base
    // and its own time of 7 plays no part.
    const Row rows[] = {
        {0xFFFFFFFFu, 5, 90450},                       // below the PCR lead: a second on
        {0xFFFFFFFFu, 0, 90000},                       //
        {0xFFFFFFFFu, 10, 900},                        // at the lead
        {50000000u, 7, 50000000ull * 90},              // past 2^32 ticks
        {95443000u, 7, (95443000ull * 90) & m33},      // past 2^33 ticks: wraps
    };
    for (const Row& r : rows) {
        // The clock state belongs to the writer, so each row needs a new one.
        Writer w(kStd);
        BLHeaderInfo h;
        std::memset(&h, 0, sizeof h);
        h.struct_size = sizeof h;
        h.timestamp_base = r.base;
        ASSERT_EQ(BL_CreateHeader(w.handle, &h), 0);
        const Bytes data = Filler(300);
        BLFrameInfo f = Video(data, 0, 8, r.time, 1);
        ASSERT_EQ(w.Input(f), 0);
        const auto pk = tsfix::Walk(w.All());
        const auto pes = tsfix::CollectPes(pk, {0x12});
        ASSERT_EQ(pes.size(), 1u);
        EXPECT_EQ(pes[0].pts, r.pts) << r.base << "/" << r.time;
        EXPECT_EQ(pk[pes[0].firstPacket].pcrBase, (r.pts - 900) & m33) << r.base << "/" << r.time;
        const int64_t infoPts = w.pieces[0].info.pts;
        // The piece reports its time in milliseconds, not ticks: 90450 ticks become 1005. With a
        // header base it is the base itself, not reduced to 33 bits.
        EXPECT_EQ(infoPts, static_cast<int64_t>(r.base == 0xFFFFFFFFu ? r.pts / 90 : r.base));
    }
}

TEST(TsWriterPackets, VideoClockRules) {
    // Frames without time at 7 fps: 12857 ticks, one 12858 step about every seventh frame.
    {
        Writer w(kStd);
        const Bytes data = Filler(50);
        std::vector<uint64_t> pts;
        for (uint32_t i = 0; i < 22; ++i) {
            // A time of 0 makes the writer advance by the frame rate in the last argument. 90000 /
            // 7 is 12857 and one seventh, and those sevenths have to add up to an extra tick.
            BLFrameInfo f = Video(data, i == 0 ? 0 : 1, 8, 0, i + 1, 7);
            ASSERT_EQ(w.Input(f), 0);
        }
        for (const auto& p : tsfix::CollectPes(tsfix::Walk(w.All()), {0x12})) pts.push_back(p.pts);
        int longSteps = 0;
        for (size_t i = 1; i < pts.size(); ++i) {
            const uint64_t d = pts[i] - pts[i - 1];
            EXPECT_TRUE(d == 12857 || d == 12858) << d;
            longSteps += d == 12858;
        }
        EXPECT_GE(longSteps, 2);
        // 22 frames make 21 steps, together 270000 ticks. Dropping the fraction would give 21 x
        // 12857 = 269997, three short and outside the tolerance of one. The cast to a signed type
        // lets the difference go negative.
        const int64_t total = static_cast<int64_t>(pts.back() - pts.front());
        EXPECT_LE(std::abs(total - 21 * 90000 / 7), 1) << "the carried fraction keeps the clock on time";
    }
    // Header base, then frame-time differences; a time going back advances by 1000 / rate.
    {
        Writer w(kStd);
        BLHeaderInfo h;
        std::memset(&h, 0, sizeof h);
        h.timestamp_base = 5000;
        ASSERT_EQ(BL_CreateHeader(w.handle, &h), 0);
        const Bytes data = Filler(50);
        // The first frame takes the base, 5000 ms or 450000 ticks, whatever its own time says. The
        // next two add their differences of 40 ms. The fall to 100 adds 1000 / 25 = 40 ms instead,
        // and 140 is then measured from 100, which shows that the reference moved to the new time.
        const uint32_t times[] = {123456, 123496, 123536, 100, 140};
        for (uint32_t i = 0; i < 5; ++i) {
            BLFrameInfo f = Video(data, i == 0 ? 0 : 1, 8, times[i], i + 1, 25);
            ASSERT_EQ(w.Input(f), 0);
        }
        std::vector<uint64_t> pts;
        for (const auto& p : tsfix::CollectPes(tsfix::Walk(w.All()), {0x12})) pts.push_back(p.pts);
        const std::vector<uint64_t> want = {450000, 453600, 457200, 460800, 464400};
        EXPECT_EQ(pts, want);
    }
}

TEST(TsWriterPackets, LostAudioRealignsToTheVideoClockAfterAKeyFrame) {
    Writer w(kStd);
    const Bytes v = Filler(50), a = Filler(40);
    BLFrameInfo f0 = Video(v, 0, 8, 1000, 1);
    ASSERT_EQ(w.Input(f0), 0);
    BLFrameInfo a0 = Audio(a, 26, 1010, 48000);
    ASSERT_EQ(w.Input(a0), 0);
    BLFrameInfo a1 = Audio(a, 26, 9000, 48000);
    // The flag marks a gap in the audio. The new alignment shows only on the audio frame after the
    // next key frame: a2 arrives with 20000 but comes out at 1040, the time of f1.
    a1.lost_frame = 1;
    ASSERT_EQ(w.Input(a1), 0);
    BLFrameInfo f1 = Video(v, 0, 8, 1040, 2);
    ASSERT_EQ(w.Input(f1), 0);
    BLFrameInfo a2 = Audio(a, 26, 20000, 48000);
    ASSERT_EQ(w.Input(a2), 0);
    const auto pes = tsfix::CollectPes(tsfix::Walk(w.All()), {0x13});
    ASSERT_EQ(pes.size(), 3u);
    EXPECT_EQ(pes[0].pts, 1010u * 90);
    EXPECT_EQ(pes[2].pts, 1040u * 90) << "takes the last video frame's time";
}

TEST(TsWriterPackets, PmtVersionStepsOnceWhenAudioJoins) {
    Writer w(kStd);
    BLHeaderInfo h;
    std::memset(&h, 0, sizeof h);
    // The header announces video alone, so the first PMT has one entry and the audio frame is what
    // changes the list.
    h.video.bVideo = 1;
    h.video.videoencode = 4;
    h.video.framerate = 25;
    h.timestamp_base = 0xFFFFFFFFu;
    ASSERT_EQ(BL_CreateHeader(w.handle, &h), 0);
    const Bytes v = Filler(50), a = Filler(40);
    BLFrameInfo f0 = Video(v, 0, 4, 1000, 1);
    ASSERT_EQ(w.Input(f0), 0);
    BLFrameInfo a0 = Audio(a, 26, 1000, 48000);
    ASSERT_EQ(w.Input(a0), 0);
    BLFrameInfo f1 = Video(v, 0, 4, 1040, 2);
    ASSERT_EQ(w.Input(f1), 0);
    const auto pmts = tsfix::ParsePmts(tsfix::Walk(w.All()), 0x10);
    // Each of the three inputs brings its own tables: two key frames and the first audio frame.
    // The third PMT shows that an unchanged list keeps its version.
    ASSERT_EQ(pmts.size(), 3u);
    EXPECT_EQ(pmts[0].version, 0);
    EXPECT_EQ(pmts[0].entries.size(), 1u);
    EXPECT_EQ(pmts[1].version, 1);
    ASSERT_EQ(pmts[1].entries.size(), 2u);
    EXPECT_EQ(pmts[1].entries[1].streamType, 0x0F);
    EXPECT_EQ(pmts[2].version, 1);
}

TEST(TsWriterPackets, DelimiterOnlyForKvAndHiH264WithoutOne) {
    struct Row {
        uint32_t encode;
        Bytes frame;
        bool added;
    };
    // The first two rows get a delimiter. The other three each lack one condition: codec 8 is not
    // covered, the fourth frame already starts with a delimiter, and the last one opens with a
    // three-byte start code.
    const Row rows[] = {
        {4, {0, 0, 0, 1, 0x65, 0x88, 0x80}, true},
        {2, {0, 0, 0, 1, 0x65, 0x88, 0x80}, true},
        {8, {0, 0, 0, 1, 0x65, 0x88, 0x80}, false},
        {4, {0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x65}, false},
        {4, {0, 0, 1, 0x65, 0x88, 0x80}, false},
    };
    for (const Row& r : rows) {
        Writer w(kStd);
        BLFrameInfo f = Video(r.frame, 0, r.encode, 1000, 1);
        ASSERT_EQ(w.Input(f), 0);
        const auto pes = tsfix::CollectPes(tsfix::Walk(w.All()), {0x12});
        ASSERT_EQ(pes.size(), 1u);
        Bytes want = r.frame;
        if (r.added) want.insert(want.begin(), {0, 0, 0, 1, 0x09, 0xF0});
        EXPECT_TRUE(pes[0].payload == want) << r.encode;
    }
}

// What each packaging accepts, and how the Kv packaging carries audio.
TEST(TsWriterPackets, CodecAcceptanceAndAudioCarriage) {
    struct Row {
        uint32_t type, frameType, encode;
        int32_t code;
        uint8_t streamType;  // in the PMT when accepted
    };
    // A code of 5 means the packaging refuses the codec or the frame type, and the stream type is
    // then unused. The same audio codec can differ by packaging: 14 is refused by Std but carried
    // by Kv as 0x90.
    const Row rows[] = {
        {kStd, 2, 14, 5, 0},    {kStd, 2, 22, 5, 0},    {kKv, 2, 14, 0, 0x90},  {kRnox, 2, 22, 0, 0x91},
        {kStd, 2, 31, 0, 0x04}, {kFimb, 2, 31, 5, 0},   {kFimb, 1, 1, 5, 0},    {kStd, 1, 1, 0, 0x10},
        {kFimb, 1, 9, 0, 0x02}, {kStd, 1, 3, 5, 0},     {kStd, 3, 15, 5, 0},    {kKv, 2, 8, 5, 0},
    };
    for (const Row& r : rows) {
        Writer w(r.type);
        const Bytes data = Filler(64);
        BLFrameInfo f = r.frameType == 2 ? Audio(data, r.encode, 1000, 8000) : Video(data, 0, r.encode, 1000, 1);
        // Sets the type from the row after the helper has built the frame. This allows the row
        // with type 3, which is otherwise built like a video frame.
        f.frame_type = r.frameType;
        EXPECT_EQ(w.Input(f), r.code) << r.type << "/" << r.frameType << "/" << r.encode;
        if (r.code != 0) {
            // A refused frame must not leave tables behind either.
            EXPECT_TRUE(w.pieces.empty());
            continue;
        }
        const Pids ids = PidsOf(r.type);
        const auto pk = tsfix::Walk(w.All());
        const auto pmts = tsfix::ParsePmts(pk, ids.pmt);
        ASSERT_EQ(pmts.size(), 1u);
        bool listed = false;
        // Searches the whole list, since Fimb lists an AAC entry even when only video was fed.
        for (const auto& e : pmts[0].entries) listed = listed || e.streamType == r.streamType;
        EXPECT_TRUE(listed) << r.type << "/" << r.encode;
        if (r.frameType == 2) {
            const auto pes = tsfix::CollectPes(pk, {ids.audio});
            ASSERT_EQ(pes.size(), 1u);
            // Kv sends audio as private stream 1 (0xBD) with the alignment flag clear, the others
            // as audio stream 0xC0 with it set.
            EXPECT_EQ(pes[0].streamId, r.type == kKv ? 0xBD : 0xC0);
            EXPECT_EQ(pes[0].flags1, r.type == kKv ? 0x80 : 0x84);
            EXPECT_TRUE(pes[0].payload == data);
        }
    }
}

TEST(TsWriterPackets, RefusalsOutputNothing) {
    Writer w(kStd);
    const Bytes data = Filler(64);
    BLFrameInfo p = Video(data, 1, 4, 1000, 1);
    EXPECT_EQ(w.Input(p), 5) << "P frame before the first key frame";
    BLFrameInfo empty = Video(data, 0, 4, 1000, 1);
    // A size of zero and a null pointer are separate cases, and each one alone gives code 3.
    empty.frame_size = 0;
    EXPECT_EQ(w.Input(empty), 3);
    empty.frame_size = 64;
    empty.frame_pointer = nullptr;
    EXPECT_EQ(w.Input(empty), 3);
    EXPECT_TRUE(w.pieces.empty());
    // The refusals must not disturb the writer: a valid key frame afterwards is accepted and makes
    // exactly one piece.
    BLFrameInfo k = Video(data, 0, 4, 1000, 1);
    EXPECT_EQ(w.Input(k), 0);
    EXPECT_EQ(w.pieces.size(), 1u);
}

TEST(TsWriterPackets, CapacityListsPerPackaging) {
    struct Row {
        uint32_t type;
        std::vector<uint32_t> video, audio;
    };
    const Row rows[] = {{kStd, {4, 12, 1}, {26, 31}},
                        {kKv, {4, 1, 12, 9}, {14, 22, 26, 31}},
                        {kRnox, {4, 1, 12, 9}, {14, 22, 26, 31}},
                        {kFimb, {4, 12, 1}, {26}}};
    for (const Row& r : rows) {
        Writer w(r.type);
        const void* list = nullptr;
        int32_t n = 0;
        ASSERT_EQ(BL_GetPacketCapacity(w.handle, BL_CAPACITY_VIDEO, &list, &n), 0);
        std::vector<uint32_t> got;
        for (int32_t i = 0; i < n; ++i) got.push_back(static_cast<const BLVideoConstraint*>(list)[i].encode_type);
        // Whole vectors are compared, so the order of the list counts as well as its content.
        EXPECT_EQ(got, r.video) << r.type;
        ASSERT_EQ(BL_GetPacketCapacity(w.handle, BL_CAPACITY_AUDIO, &list, &n), 0);
        got.clear();
        for (int32_t i = 0; i < n; ++i) got.push_back(static_cast<const BLAudioConstraint*>(list)[i].encode_type);
        EXPECT_EQ(got, r.audio) << r.type;
        // A value outside the two list kinds gives code 3, the same code as for an empty frame.
        EXPECT_EQ(BL_GetPacketCapacity(w.handle, static_cast<BL_CAPACITY_TYPE>(2), &list, &n), 3);
    }
}

// ---------------------------------------------------------------------------------------
// Fimb: PCR-only packets, clock, output description.

TEST(TsWriterFimb, PcrOnlyPacketsCarryNoPayloadAndFollowTheFrameClock) {
    Writer w(kFimb);
    const uint64_t m33 = (1ull << 33) - 1;
    // 25 fps video with 32 ms audio: more than a thousand packets.
    std::vector<uint64_t> clock;  // PTS of each frame, in input order
    const Bytes v = Filler(3000), a = Filler(200);
    uint32_t vi = 0, ai = 0;
    for (int i = 0; i < 200; ++i) {
        // Two clocks of 40 and 32 ms are merged with audio first on a tie, so input times do not
        // go back.
        const uint32_t vt = 1000 + vi * 40, at = 1000 + ai * 32;
        if (at <= vt) {
            BLFrameInfo f = Audio(a, 26, at, 32000);
            ASSERT_EQ(w.Input(f), 0);
            ++ai;
        } else {
            BLFrameInfo f = Video(v, vi % 50 == 0 ? 0 : 1, 4, vt, vi + 1);
            ASSERT_EQ(w.Input(f), 0);
            ++vi;
        }
        const int64_t infoPts = w.pieces.back().info.pts;
        EXPECT_EQ(infoPts, 0);
        EXPECT_EQ(w.pieces.back().info.valid, 1);
    }
    const auto pk = tsfix::Walk(w.All());
    ExpectContinuity(pk);
    const auto pes = tsfix::CollectPes(pk, {0x21, 0x22});
    // Which frame each packet was written for: tables belong to the frame behind them.
    std::vector<size_t> owner(pk.size(), 0);
    {
        size_t f = 0;
        for (size_t i = 0; i < pk.size(); ++i) {
            while (f + 1 < pes.size() && pes[f + 1].firstPacket <= i) ++f;
            owner[i] = f;
        }
        for (size_t i = pk.size(); i-- > 0;) {
            if (pk[i].pid == 0 || pk[i].pid == 0x20 || pk[i].pid == 0x23) {
                size_t j = i + 1;
                while (j < pk.size() && (pk[j].pid == 0 || pk[j].pid == 0x20 || pk[j].pid == 0x23)) ++j;
                // j is the first elementary stream packet behind the run, and its owner is already
                // right. Tables take over that owner. A PCR packet does so only directly behind a
                // table, as in PAT, PCR, PMT, PES; one behind a PES packet belongs to the frame
                // still being written. Checking the PID first means packet i - 1 is read only for
                // PCR packets.
                if (j < pk.size() && (pk[i].pid != 0x23 || pk[i - 1].pid == 0 || pk[i - 1].pid == 0x20)) owner[i] = owner[j];
            }
        }
    }
    // PCR-only packets: behind the first packet, every 100th and where the clock ran on.
    size_t counted = 0, pcrPackets = 0, lastPcrAt = 0;
    for (size_t i = 0; i < pk.size(); ++i) {
        if (pk[i].pid != 0x23) {
            ++counted;
            continue;
        }
        ++pcrPackets;
        if (pcrPackets == 1) EXPECT_EQ(counted, 1u) << "behind the first packet";
        EXPECT_LE(counted - lastPcrAt, 100u) << "at most 100 counted packets apart";
        lastPcrAt = counted;
        EXPECT_EQ(pk[i].afc, 2);
        // With no payload the field fills the packet: 4 + 1 + 183 = 188.
        EXPECT_EQ(pk[i].afLength, 183);
        EXPECT_FALSE(pk[i].pusi);
        ASSERT_TRUE(pk[i].hasPcr);
        uint64_t want = 0;
        // Takes the highest clock value up to the owning frame, so the expected PCR cannot step
        // back. The time stamps here are far below 2^33, so comparing masked values is sound.
        for (size_t f = 0; f <= owner[i]; ++f) want = std::max(want, (pes[f].pts - 900) & m33);
        EXPECT_EQ(pk[i].pcrBase, want) << "PCR-only packet at " << i;
    }
    EXPECT_GE(pcrPackets, counted / 100);
    EXPECT_GT(pcrPackets, 5u);
}

TEST(TsWriterFimb, PmtAlwaysListsAacAndVideoOnlyVersionStepsOnce) {
    Writer w(kFimb);
    const Bytes v = Filler(100);
    for (uint32_t i = 0; i < 3; ++i) {
        BLFrameInfo f = Video(v, 0, 4, 1000 + 40 * i, i + 1);
        ASSERT_EQ(w.Input(f), 0);
    }
    const auto pmts = tsfix::ParsePmts(tsfix::Walk(w.All()), 0x20);
    ASSERT_EQ(pmts.size(), 3u);
    // All three frames are key frames and bring tables. The version goes from 0 to 1 at the second
    // PMT and stays there, although each PMT already has two entries.
    const uint8_t versions[] = {0, 1, 1};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(pmts[i].version, versions[i]);
        EXPECT_TRUE(pmts[i].crcOk);
        ASSERT_EQ(pmts[i].entries.size(), 2u);
        EXPECT_EQ(pmts[i].entries[1].streamType, 0x0F);
        EXPECT_EQ(pmts[i].entries[1].pid, 0x22);
        EXPECT_EQ(pmts[i].pcrPid, 0x23);
    }
}

TEST(TsWriterFimb, AudioOnlyHasNoPcrPidInThePmtButPcrPacketsFollowTheAudio) {
    Writer w(kFimb);
    const Bytes a = Filler(3000);
    for (uint32_t i = 0; i < 12; ++i) {
        BLFrameInfo f = Audio(a, 26, 500 + i * 32, 32000);
        ASSERT_EQ(w.Input(f), 0);
    }
    const auto pk = tsfix::Walk(w.All());
    const auto pmts = tsfix::ParsePmts(pk, 0x20);
    ASSERT_EQ(pmts.size(), 12u);
    // 0x1FFF announces that the program has no PCR, yet packets with a clock are still expected on
    // PID 0x23 below.
    EXPECT_EQ(pmts[0].pcrPid, 0x1FFF);
    size_t pcr = 0;
    for (const auto& k : pk)
        if (k.pid == 0x23) {
            ++pcr;
            EXPECT_GE(k.pcrBase, 500u * 90 - 900);
            // The limits run from the first frame's time less the lead, 44100, to the last frame's
            // time of 852 ms, 76680. The upper one leaves the lead out and is that much wider.
            EXPECT_LE(k.pcrBase, (500u + 11 * 32) * 90);
        }
    EXPECT_GE(pcr, 1u);
}

// Every packet, the PCR-only one included, is checked against the room left.
TEST(TsWriterRoom, PacketsNeverPassTheRoomGiven) {
    // Fimb: PAT and PMT count 1 and 2, the first PCR-only packet goes behind the PAT; a PES
    // of 98 packets makes the 100th, which needs a second PCR-only packet behind it.
    const Bytes a = Filler(98 * 182 - 14);
    BLFrameInfo f = Audio(a, 26, 1000, 48000);
    {
        Kavro::Borlet::CFimbTSPacket fimb;
        std::vector<uint8_t> dest(101 * 188);  // exact heap size: a write past it is caught
        // 100 counted packets and two PCR-only ones need 102 places. With 101 the last PCR packet
        // does not fit, and the call reports -1, not a shorter length.
        EXPECT_EQ(fimb.Packet_One_Frame(dest.data(), static_cast<int32_t>(dest.size()), &f, nullptr), -1);
    }
    {
        Kavro::Borlet::CFimbTSPacket fimb;
        std::vector<uint8_t> dest(102 * 188);
        // On success the return value is the number of bytes written, here the full room.
        EXPECT_EQ(fimb.Packet_One_Frame(dest.data(), static_cast<int32_t>(dest.size()), &f, nullptr), 102 * 188);
        EXPECT_EQ(dest[188 + 2], 0x23);
        // The PID is spread over the low five bits of the second byte and the whole third byte.
        // Index 101 is the last packet.
        EXPECT_EQ(dest[101 * 188 + 1] & 0x1F, 0x00);
        EXPECT_EQ(dest[101 * 188 + 2], 0x23);
    }
    // Core: the room runs out in the tables and in the PES.
    for (size_t room : {size_t(100), size_t(188), size_t(2 * 188), size_t(2 * 188 + 50)}) {
        // 100 bytes cannot take even the PAT, 188 take only the PAT, 376 take both tables but no
        // PES packet, and 426 leave 50 bytes that are too few for one.
        Kavro::Borlet::CStdTSPackage std_;
        std::vector<uint8_t> dest(room);
        EXPECT_EQ(std_.Packet_One_Frame(dest.data(), static_cast<int32_t>(dest.size()), &f, nullptr), -1) << room;
    }
}

// The output buffer comes from the caller's allocation pair and grows by doubling.
struct AllocLog {
    // The allocator is handed over as plain function pointers without a context, so the log has to
    // be static. It outlives a test and must be cleared before use.
    static std::vector<int32_t> allocs, frees;
    static bool fail;
    static void* Alloc(int32_t n) {
        // Logs the request before deciding on failure, so refused requests appear in allocs but
        // not in frees.
        allocs.push_back(n);
        return fail ? nullptr : new (std::nothrow) uint8_t[static_cast<size_t>(n)];
    }
    static void Free(void* p, int32_t n) {
        frees.push_back(n);
        delete[] static_cast<uint8_t*>(p);
    }
};
std::vector<int32_t> AllocLog::allocs, AllocLog::frees;
bool AllocLog::fail = false;

TEST(TsWriterBuffer, GrowsFromTheCallersAllocatorAndFailsCleanly) {
    AllocLog::allocs.clear();
    AllocLog::frees.clear();
    AllocLog::fail = false;
    Kavro::Borlet::BLCreateParamInner param;
    param.bl_malloc = &AllocLog::Alloc;
    param.bl_free = &AllocLog::Free;
    {
        Kavro::Borlet::CTsPacket w(kStd, &param);
        // The first buffer is requested in the constructor, before any frame arrives.
        EXPECT_EQ(AllocLog::allocs, std::vector<int32_t>({65536}));
        // 54613 x 1.2 is 65535.6, which still fits in 65536.
        const Bytes small = Filler(54613);  // 1.2 x just below the capacity: no growth
        BLFrameInfo f = Video(small, 0, 8, 1000, 1);
        EXPECT_EQ(w.InputData(&f, 0), 0);
        EXPECT_EQ(w.BufferCapacity(), 65536u);
        // A larger frame: room for 1.2 times it, in whole steps of 64 KiB.
        const Bytes big = Filler(2700000);
        BLFrameInfo g = Video(big, 0, 8, 1040, 2);
        EXPECT_EQ(w.InputData(&g, 0), 0);
        // 2700000 x 1.2 is 3240000, or 49.4 steps of 65536. Rounded up to 50 steps that is
        // 3276800.
        EXPECT_EQ(w.BufferCapacity(), 3276800u);
        EXPECT_EQ(w.InputData(&f, 0), 0);
        EXPECT_EQ(w.BufferCapacity(), 3276800u) << "the buffer does not shrink";
        // The first buffer has been given back with its original size, and the larger one is still
        // held.
        EXPECT_EQ(AllocLog::frees, std::vector<int32_t>({65536}));
        AllocLog::fail = true;
        // 1.2 times this size is about 6.29 million, well past the current capacity, so the writer
        // has to ask the allocator, which now refuses.
        const Bytes huge = Filler(5242881);
        BLFrameInfo h = Video(huge, 0, 8, 1080, 3);
        EXPECT_EQ(w.InputData(&h, 0), 4);
        // After a failed growth the writer holds no buffer, not even the previous one. Frames that
        // used to fit are then refused with 3, while the failed growth itself gave 4.
        EXPECT_EQ(w.BufferCapacity(), 0u);
        EXPECT_EQ(w.InputData(&f, 0), 3) << "no buffer any more";
    }
    // Checked behind the inner block so that the destructor has run. The two releases are the
    // first buffer and the larger one, and the failed request adds none.
    EXPECT_EQ(AllocLog::frees.size(), 2u) << "nothing is released twice";
}

}  // namespace
