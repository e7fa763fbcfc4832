// The ADTS AAC and MPEG audio file readers on files made by ffmpeg at test time: every
// frame's position, size, bytes and time against ffprobe, the summary, the read cursor
// and its seeks, the facade, and cut, junk-prefixed, zero-length and mutated files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "FileAnalzyer/AAC/AACFile.h"
#include "FileAnalzyer/MP3/MP3File.h"
#include "FileHandleFixtures.h"
#include "FileReaderFixtures.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;
using readerfix::Bytes;
using readerfix::Packet;

namespace {

enum Kind { kAac, kMp3 };

struct Case {
    const char* what;
    Kind kind;
    std::string encode;  // ffmpeg arguments after the sine source
    int rate;
    int channels;
    int codec;
};

const std::string kLame = "-c:a libmp3lame -id3v2_version 3 -write_id3v1 1 -write_xing 0 -f mp3";

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    const int aac[][2] = {{8000, 1}, {11025, 2}, {16000, 1}, {22050, 2}, {24000, 1}, {32000, 2}, {44100, 2}, {48000, 1},
                          {48000, 2}};
    for (const auto& a : aac) {
        cases.push_back({"adts", kAac, "-c:a aac -f adts", a[0], a[1], QN_ENCODE_AUDIO_AAC});
    }
    cases.push_back({"mp3 cbr", kMp3, "-b:a 128k " + kLame, 44100, 2, QN_ENCODE_AUDIO_MP3});
    cases.push_back({"mp3 vbr", kMp3, "-q:a 2 " + kLame, 44100, 2, QN_ENCODE_AUDIO_MP3});
    cases.push_back({"mp3 vbr mono 48k", kMp3, "-q:a 6 " + kLame, 48000, 1, QN_ENCODE_AUDIO_MP3});
    cases.push_back({"mpeg-2 mp3", kMp3, "-b:a 64k " + kLame, 22050, 2, QN_ENCODE_AUDIO_MP3});
    cases.push_back({"mpeg-2 mp3 vbr mono", kMp3, "-q:a 4 " + kLame, 16000, 1, QN_ENCODE_AUDIO_MP3});
    cases.push_back({"mp2", kMp3, "-c:a mp2 -b:a 192k -f mp2", 48000, 2, QN_ENCODE_AUDIO_MP2});
    cases.push_back({"mp2 mono", kMp3, "-c:a mp2 -b:a 64k -f mp2", 44100, 1, QN_ENCODE_AUDIO_MP2});
    return cases;
}

std::string Make(const Case& c, double seconds = 3)
{
    const std::string path = testutil::TempPath(c.kind == kAac ? ".aac" : ".mp3");
    const std::string args = "-f lavfi -i sine=f=440:sample_rate=" + std::to_string(c.rate) + " -t " +
                             std::to_string(seconds) + " -ac " + std::to_string(c.channels) + " " + c.encode + " '" +
                             path + "'";
    return testutil::Ffmpeg(args) ? path : "";
}

std::string WriteTemp(const Bytes& bytes, const char* ext)
{
    const std::string path = testutil::TempPath(ext);
    return testutil::WriteFile(path, bytes.data(), bytes.size()) ? path : "";
}

std::unique_ptr<CAudioFrameFile> NewReader(Kind kind)
{
    if (kind == kAac) return std::unique_ptr<CAudioFrameFile>(new CAACFile());
    return std::unique_ptr<CAudioFrameFile>(new CMP3File());
}

struct Parsed {
    std::unique_ptr<CAudioFrameFile> reader;
    readerfix::Collector pass;
    int result = -1;
};

std::unique_ptr<Parsed> Parse(Kind kind, const std::string& path, bool base = true)
{
    std::unique_ptr<Parsed> p(new Parsed());
    p->reader = NewReader(kind);
    IFileManipPtr file = readerfix::OpenRead(path);
    p->result = base ? p->reader->BaseParseFile(file, &p->pass, true) : p->reader->ParseFile(file, &p->pass);
    return p;
}

// The bytes of the frame read by index; empty when the read fails.
Bytes FrameAt(CAudioFrameFile& r, int64_t n, FrameInfo* out = nullptr)
{
    QN_INDEX_INFO info{};
    info.index = n;
    FrameInfo frame{};
    if (r.GetFrameByIndex(&info, &frame, nullptr) != 0 || frame.framePointer == nullptr) return {};
    if (out != nullptr) *out = frame;
    return Bytes(frame.framePointer, frame.framePointer + frame.frameLen);
}

// Every indexed frame read back lies inside the file's bytes at its offset.
void ReadBackInside(CAudioFrameFile& r, const readerfix::Collector& pass, const Bytes& file)
{
    for (const readerfix::Entry& e : pass.entries) {
        const int64_t at = e.index.frameOffset, len = e.frame.frameLen;
        ASSERT_GE(at, 0);
        ASSERT_GT(len, 0);
        ASSERT_LE(at + len, static_cast<int64_t>(file.size()));
        const Bytes got = FrameAt(r, e.index.index);
        ASSERT_EQ(got, Bytes(file.begin() + at, file.begin() + at + len));
    }
}

}  // namespace

// Count, positions, sizes, bytes (as reported and read by index), codec, times and the
// summary against ffprobe.
TEST(AudioFile, FramesMatchFfprobe)
{
    NEED_FILE_TOOLS();
    for (const Case& c : Cases()) {
        SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.rate) + " Hz " + std::to_string(c.channels) + " ch");
        const std::string path = Make(c);
        ASSERT_FALSE(path.empty());
        const std::vector<Packet> packets = readerfix::ProbeWithCrc(path);
        ASSERT_GT(packets.size(), 10u);
        std::unique_ptr<Parsed> p = Parse(c.kind, path);
        ASSERT_EQ(p->result, 0);
        const std::vector<readerfix::Entry>& got = p->pass.entries;
        ASSERT_EQ(got.size(), packets.size());
        double durationSum = 0;
        for (size_t k = 0; k < got.size(); ++k) {
            SCOPED_TRACE(k);
            const FrameInfo& f = got[k].frame;
            const Packet& q = packets[k];
            ASSERT_EQ(+got[k].index.frameOffset, q.pos);
            ASSERT_EQ(+got[k].index.streamOffset, q.pos);
            ASSERT_EQ(+got[k].index.index, static_cast<int64_t>(k));
            ASSERT_EQ(+f.frameLen, q.size);
            ASSERT_EQ(+f.streamLen, q.size);
            ASSERT_EQ(readerfix::Crc(got[k].bytes), q.crc);
            ASSERT_EQ(readerfix::Crc(FrameAt(*p->reader, static_cast<int64_t>(k))), q.crc);
            ASSERT_EQ(+f.frameType, QN_FRAME_TYPE_AUDIO);
            ASSERT_EQ(+f.frameEncodeType, c.codec);
            ASSERT_EQ(+f.streamType, c.kind == kAac ? QN_STREAM_TYPE_AAC_ADTS : QN_STREAM_TYPE_MP3);
            ASSERT_EQ(+f.samplesPerSec, c.rate);
            ASSERT_EQ(+f.channels, c.channels);
            ASSERT_EQ(+f.frameSeq, static_cast<int>(k) + 1);
            // Each frame carries the time at its end, kept exact over the whole file.
            ASSERT_LE(std::fabs(+f.timeStamp - (q.ptsTime + q.durationTime) * 1000), 1.0);
            durationSum += q.durationTime;
        }
        // The zeroed report once the first frame is found, then the summary.
        ASSERT_EQ(p->pass.fileInfos, 2);
        const QN_FILE_INFO& info = p->pass.fileInfo;
        EXPECT_EQ(+info.framenum, packets.size());
        EXPECT_EQ(+info.audionum, packets.size());
        EXPECT_EQ(+info.videonum, 0u);
        EXPECT_EQ(+info.bPureAudio, 1);
        EXPECT_EQ(+info.filesize64, static_cast<int64_t>(testutil::ReadFile(path).size()));
        EXPECT_LE(std::fabs(info.duration - durationSum * 1000), 1.0);
        QN_FILE_INFO same{};
        EXPECT_EQ(p->reader->GetFileInfo(&same), 0);
        EXPECT_EQ(+same.duration, info.duration);
        EXPECT_EQ(p->reader->GetFileInfo(nullptr), -1);
        int count = -1;
        EXPECT_EQ(p->reader->GetIndexCount(QN_INDEX_BIT_FLAG_AUDIO, &count), 0);
        EXPECT_EQ(count, static_cast<int>(packets.size()));
        EXPECT_EQ(p->reader->GetIndexCount(QN_INDEX_BIT_FLAG_VIDEO_I, &count), 0);
        EXPECT_EQ(count, 0);
        std::vector<QN_INDEX_INFO> all(packets.size() + 4);
        int n = -1;
        EXPECT_EQ(p->reader->GetAllIndex(-1, all.data(), nullptr, static_cast<int>(all.size()), &n), 0);
        ASSERT_EQ(n, static_cast<int>(packets.size()));
        EXPECT_EQ(+all[n - 1].frameOffset, packets.back().pos);
        int process = -1;
        EXPECT_EQ(p->reader->GetProcess(&process), 0);
        EXPECT_EQ(process, 100);
        EXPECT_EQ(p->reader->GetProcess(nullptr), QN_ERROR_PARAMETER);
        ::unlink(path.c_str());
    }
}

// After a base-read pass the cursor walks the index to 19, a seek to a frame's offset
// resumes there, and only a seek to time 0 is taken.
TEST(AudioFile, ReadCursorAndSeeks)
{
    NEED_FILE_TOOLS();
    const std::vector<Case> all = Cases();
    for (const Case* c : {&all[6], &all[9], &all[15]}) {
        SCOPED_TRACE(c->what);
        const std::string path = Make(*c, 2);
        ASSERT_FALSE(path.empty());
        const std::vector<Packet> packets = readerfix::ProbeWithCrc(path);
        std::unique_ptr<Parsed> p = Parse(c->kind, path);
        ASSERT_EQ(p->result, 0);
        CAudioFrameFile& r = *p->reader;
        FrameInfo frame{};
        int64_t offset = -1;
        size_t walked = 0;
        int answer = 0;
        while ((answer = r.ReadOneFrame(&offset, &frame, nullptr)) == 0) {
            ASSERT_LT(walked, packets.size());
            EXPECT_EQ(offset, packets[walked].pos);
            EXPECT_EQ(testutil::Crc32(frame.framePointer, size_t(frame.frameLen)), packets[walked].crc);
            ++walked;
        }
        EXPECT_EQ(answer, QN_ERROR_READ_FILE_END);
        EXPECT_EQ(walked, packets.size());

        const size_t mid = packets.size() / 2;
        ASSERT_EQ(r.SeekByFileOffset(packets[mid].pos, 0), 0);
        ASSERT_EQ(r.ReadOneFrame(&offset, &frame, nullptr), 0);
        EXPECT_EQ(offset, packets[mid].pos);
        EXPECT_EQ(+frame.frameSeq, static_cast<int>(mid) + 1);
        EXPECT_EQ(r.SeekByFileOffset(packets[mid].pos + 1, 0), -1);
        ASSERT_EQ(r.ReadOneFrame(&offset, &frame, nullptr), 0);
        EXPECT_EQ(offset, packets[mid + 1].pos);

        EXPECT_EQ(r.SeekByTime(1000), -1);
        ASSERT_EQ(r.SeekByTime(0), 0);
        ASSERT_EQ(r.ReadOneFrame(&offset, &frame, nullptr), 0);
        EXPECT_EQ(offset, packets[0].pos);

        // Frames by index outside the index, and null arguments.
        QN_INDEX_INFO info{};
        info.index = static_cast<int64_t>(packets.size());
        EXPECT_NE(r.GetFrameByIndex(&info, &frame, nullptr), 0);
        EXPECT_EQ(r.GetFrameByIndex(nullptr, &frame, nullptr), QN_ERROR_PARAMETER);
        EXPECT_EQ(r.GetFrameByIndex(&info, nullptr, nullptr), QN_ERROR_PARAMETER);
        QN_INDEX_INFO one{};
        FrameInfo oneFrame{};
        EXPECT_EQ(r.GetOneIndex(3, &one, &oneFrame, nullptr), 0);
        EXPECT_EQ(+one.frameOffset, packets[3].pos);

        // The file cut after the pass: the last frame can no longer be read whole.
        ASSERT_EQ(::truncate(path.c_str(), packets.back().pos + 1), 0);
        QN_INDEX_INFO last{};
        last.index = static_cast<int64_t>(packets.size() - 1);
        EXPECT_EQ(r.GetFrameByIndex(&last, &frame, nullptr), QN_ERROR_FILE_READ);
        ::unlink(path.c_str());
    }
}

// The facade recognises both kinds and indexes them on its worker thread while the
// caller reads the frames indexed so far; the pass ends with progress 100.
TEST(AudioFile, FacadeReadsDuringIndexing)
{
    NEED_FILE_TOOLS();
    const std::vector<Case> all = Cases();
    for (const Case* c : {&all[0], &all[10], &all[14]}) {
        SCOPED_TRACE(c->what);
        const std::string path = Make(*c, 6);
        ASSERT_FALSE(path.empty());
        const std::vector<Packet> probed = readerfix::ProbeWithCrc(path);
        const size_t packets = probed.size();
        for (bool base : {false, true}) {
            void* h = QN_CreateFileHandle(0, const_cast<char*>(path.c_str()));
            ASSERT_NE(h, nullptr);
            int type = -1;
            EXPECT_EQ(QN_GetFileStreamType(h, &type), 0);
            EXPECT_EQ(type, c->kind == kAac ? QN_STREAM_TYPE_AAC_ADTS : QN_STREAM_TYPE_MP3);
            filefix::Pass pass;
            pass.handle.store(h);
            const size_t kHold = 20;
            std::mutex mu;
            std::condition_variable cv;
            bool held = false, release = false;
            pass.onEntry = [&](filefix::Pass&, size_t entry) {
                if (base || entry != kHold) return 0;
                std::unique_lock<std::mutex> lock(mu);
                held = true;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
                return 0;
            };
            if (base) QN_SetParam(h, QN_READ_BY_NO_INDEX, nullptr, 0);
            ASSERT_EQ(QN_FileParser(h, &filefix::Pass::Index, &filefix::Pass::Info, &pass), 0);
            // The pass holds at one entry while this thread reads the frames indexed so
            // far, then races the rest of the pass with reads of the newest frame.
            if (!base) {
                {
                    std::unique_lock<std::mutex> lock(mu);
                    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return held; }));
                }
                for (size_t k = 0; k <= kHold; ++k) {
                    QN_INDEX_INFO info{};
                    info.index = static_cast<int64_t>(k);
                    QN_FRAME_INFO frame{};
                    EXPECT_EQ(QN_GetFrameByIndex(h, &info, &frame), 0);
                    if (frame.framePointer == nullptr) break;  // the pass is released all the same
                    EXPECT_EQ(testutil::Crc32(frame.framePointer, size_t(frame.frameLen)), probed[k].crc);
                }
                {
                    std::lock_guard<std::mutex> lock(mu);
                    release = true;
                    cv.notify_all();
                }
                for (bool ended = false; !ended;) {
                    {
                        std::lock_guard<std::mutex> lock(pass.mu);
                        ended = pass.ends > 0;
                    }
                    const size_t seen = pass.Entries();
                    QN_INDEX_INFO info{};
                    info.index = static_cast<int64_t>(seen - 1);
                    QN_FRAME_INFO frame{};
                    ASSERT_EQ(QN_GetFrameByIndex(h, &info, &frame), 0);
                    ASSERT_EQ(testutil::Crc32(frame.framePointer, size_t(frame.frameLen)), probed[seen - 1].crc);
                }
            }
            ASSERT_TRUE(pass.WaitEnd());
            EXPECT_EQ(pass.errorAtEnd, 0);
            EXPECT_EQ(pass.frames.size(), packets);
            EXPECT_EQ(pass.progress.back(), 100);
            for (size_t k = 1; k + 1 < pass.progress.size(); ++k) {
                EXPECT_LE(pass.progress[k - 1], pass.progress[k]);
                EXPECT_LE(pass.progress[k], 99);
            }
            if (!base) {
                for (size_t k = 0; k < packets; k += 17) {
                    QN_INDEX_INFO info{};
                    info.index = static_cast<int64_t>(k);
                    QN_FRAME_INFO frame{};
                    ASSERT_EQ(QN_GetFrameByIndex(h, &info, &frame), 0);
                    EXPECT_EQ(testutil::Crc32(frame.framePointer, size_t(frame.frameLen)), probed[k].crc);
                }
            }
            EXPECT_EQ(+pass.fileInfo.framenum, packets);
            EXPECT_EQ(QN_Destroy(h), 0);
        }
        ::unlink(path.c_str());
    }
}

// A file cut inside a frame: the frames before the cut, the walk ends without error and
// with the summary.
TEST(AudioFile, CutLastFrame)
{
    NEED_FILE_TOOLS();
    const std::vector<Case> all = Cases();
    for (const Case* c : {&all[3], &all[9], &all[10], &all[15]}) {
        SCOPED_TRACE(c->what);
        const std::string path = Make(*c, 1);
        ASSERT_FALSE(path.empty());
        const std::vector<Packet> packets = readerfix::ProbeWithCrc(path);
        const Bytes bytes = testutil::ReadFile(path);
        ASSERT_GT(packets.size(), 8u);
        // Only a first header the search cannot see fails the pass: ADTS needs 9 bytes,
        // MPEG audio without a tag 4 at the window start.
        const int64_t seen = c->kind == kAac ? 9 : packets[0].pos > 0 ? 0 : 4;
        for (size_t k : {size_t(0), size_t(5), packets.size() - 1}) {
            SCOPED_TRACE(k);
            const Packet& q = packets[k];
            for (int64_t cut : {int64_t(1), int64_t(7), q.size / 2, q.size - 1}) {
                const Bytes head(bytes.begin(), bytes.begin() + q.pos + cut);
                const std::string cutPath = WriteTemp(head, ".cut");
                std::unique_ptr<Parsed> p = Parse(c->kind, cutPath, false);
                EXPECT_EQ(p->result, k == 0 && cut < seen ? QN_ERROR_BAD_FORMATTED : 0) << cut;
                ASSERT_EQ(p->pass.entries.size(), k);
                if (p->result == 0) {
                    EXPECT_EQ(p->pass.fileInfos, 2);
                    EXPECT_EQ(+p->pass.fileInfo.framenum, k);
                }
                ReadBackInside(*p->reader, p->pass, head);
                ::unlink(cutPath.c_str());
            }
        }
        ::unlink(path.c_str());
    }
}

// Junk before the first frame: ADTS is found inside the first window, MPEG audio after
// an ID3v2 tag or at a window start; the frames keep their bytes at the moved offsets.
TEST(AudioFile, JunkBeforeTheFirstFrame)
{
    NEED_FILE_TOOLS();
    const std::vector<Case> all = Cases();
    struct Row {
        const Case* c;
        size_t junk;
        bool stripId3;
        size_t lost;  // frames before the first one found
    } rows[] = {
        {&all[6], 100, false, 0},  {&all[6], 1000, false, 0}, {&all[6], 5000, false, 0},
        {&all[6], 1020, false, 1},  // a header across two windows is not seen
        {&all[9], 300, false, 0},  {&all[9], 1024, true, 0},  {&all[15], 2048, false, 0},
        {&all[9], 0, true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.c->what) + " junk " + std::to_string(row.junk));
        const std::string path = Make(*row.c, 1);
        ASSERT_FALSE(path.empty());
        std::vector<Packet> packets = readerfix::ProbeWithCrc(path);
        Bytes bytes = testutil::ReadFile(path);
        if (row.stripId3) {
            const int64_t first = packets[0].pos;
            bytes.erase(bytes.begin(), bytes.begin() + first);
            for (Packet& q : packets) q.pos -= first;
        }
        Bytes junk(row.junk, 0x20);
        for (size_t k = 0; k < junk.size(); ++k) junk[k] = static_cast<uint8_t>(0x20 + k % 64);
        junk.insert(junk.end(), bytes.begin(), bytes.end());
        const std::string junkPath = WriteTemp(junk, ".junk");
        std::unique_ptr<Parsed> p = Parse(row.c->kind, junkPath);
        ASSERT_EQ(p->result, 0);
        ASSERT_EQ(p->pass.entries.size(), packets.size() - row.lost);
        for (size_t k = row.lost; k < packets.size(); ++k) {
            const readerfix::Entry& e = p->pass.entries[k - row.lost];
            ASSERT_EQ(+e.index.frameOffset, packets[k].pos + static_cast<int64_t>(row.junk));
            ASSERT_EQ(readerfix::Crc(e.bytes), packets[k].crc);
        }
        ::unlink(junkPath.c_str());
        ::unlink(path.c_str());
    }
}

// Headers that claim no room (ADTS length 0 to 8, MPEG audio free format or a bad
// bit-rate index), a huge tag size, tiny and empty files: errors or a short walk, never
// a hang.
TEST(AudioFile, ZeroLengthAndHostileHeaders)
{
    NEED_FILE_TOOLS();
    const std::vector<Case> all = Cases();
    // ADTS: one frame's length set to each small value: that frame is skipped, the rest
    // stays.
    {
        const std::string path = Make(all[6], 1);
        ASSERT_FALSE(path.empty());
        const std::vector<Packet> packets = readerfix::ProbeWithCrc(path);
        const Bytes bytes = testutil::ReadFile(path);
        const size_t k = 4;
        for (int len : {0, 1, 6, 8}) {
            SCOPED_TRACE(len);
            Bytes copy = bytes;
            const size_t at = static_cast<size_t>(packets[k].pos);
            copy[at + 1] &= 0xFE;  // with a CRC: 9 header bytes
            copy[at + 3] = static_cast<uint8_t>((copy[at + 3] & 0xFC) | ((len >> 11) & 3));
            copy[at + 4] = static_cast<uint8_t>(len >> 3);
            copy[at + 5] = static_cast<uint8_t>((copy[at + 5] & 0x1F) | ((len & 7) << 5));
            const std::string p1 = WriteTemp(copy, ".aac");
            std::unique_ptr<Parsed> p = Parse(kAac, p1);
            EXPECT_EQ(p->result, 0);
            std::vector<int64_t> offsets;
            for (const readerfix::Entry& e : p->pass.entries) offsets.push_back(e.index.frameOffset);
            std::vector<int64_t> expect;
            for (size_t j = 0; j < packets.size(); ++j) {
                if (j != k) expect.push_back(packets[j].pos);
            }
            EXPECT_EQ(offsets, expect);
            ReadBackInside(*p->reader, p->pass, copy);
            ::unlink(p1.c_str());
        }
        // Every header with length 0: no frame at all.
        Bytes zero = bytes;
        for (const Packet& q : packets) {
            const size_t at = static_cast<size_t>(q.pos);
            zero[at + 3] &= 0xFC;
            zero[at + 4] = 0;
            zero[at + 5] &= 0x1F;
        }
        const std::string p2 = WriteTemp(zero, ".aac");
        std::unique_ptr<Parsed> p = Parse(kAac, p2);
        EXPECT_NE(p->result, 0);
        EXPECT_TRUE(p->pass.entries.empty());
        ::unlink(p2.c_str());
        ::unlink(path.c_str());
    }
    // MPEG audio: a frame made free-format or given bit-rate index 15 ends the walk there.
    {
        const std::string path = Make(all[9], 1);
        ASSERT_FALSE(path.empty());
        const std::vector<Packet> packets = readerfix::ProbeWithCrc(path);
        const Bytes bytes = testutil::ReadFile(path);
        for (uint8_t index : {0x00, 0xF0}) {
            Bytes copy = bytes;
            copy[static_cast<size_t>(packets[7].pos) + 2] = static_cast<uint8_t>((copy[packets[7].pos + 2] & 0x0F) | index);
            const std::string p1 = WriteTemp(copy, ".mp3");
            std::unique_ptr<Parsed> p = Parse(kMp3, p1);
            EXPECT_EQ(p->result, 0);
            EXPECT_EQ(p->pass.entries.size(), 7u);
            EXPECT_EQ(+p->pass.fileInfo.framenum, 7u);
            ::unlink(p1.c_str());
        }
        // A tag size past the end of the file: no frames, no error.
        Bytes huge = bytes;
        for (int k = 6; k < 10; ++k) huge[size_t(k)] = 0x7F;
        const std::string p3 = WriteTemp(huge, ".mp3");
        std::unique_ptr<Parsed> p = Parse(kMp3, p3);
        EXPECT_EQ(p->result, 0);
        EXPECT_TRUE(p->pass.entries.empty());
        ::unlink(p3.c_str());
        ::unlink(path.c_str());
    }
    // Files with nothing to find, and a sampling index of 15 in the only header.
    struct Tiny {
        Kind kind;
        Bytes bytes;
        int result;
    } tiny[] = {
        {kAac, {}, QN_ERROR_BAD_FORMATTED},
        {kMp3, {}, QN_ERROR_BAD_FORMATTED},
        {kAac, {0xFF, 0xF1, 0x50, 0x80}, QN_ERROR_BAD_FORMATTED},
        {kMp3, {0xFF, 0xFB}, QN_ERROR_BAD_FORMATTED},
        {kMp3, {'I', 'D', '3', 3, 0, 0, 0, 0}, QN_ERROR_BAD_FORMATTED},
        {kAac, Bytes(5000, 0xFF), QN_ERROR_BAD_FORMATTED},
        {kAac, {0xFF, 0xF1, 0x7C, 0x80, 0x0D, 0x7F, 0xFC, 0, 0, 0}, 0},
        {kMp3, {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 0}, 0},
    };
    for (const Tiny& t : tiny) {
        SCOPED_TRACE(t.bytes.size());
        const std::string path = WriteTemp(t.bytes, ".bin");
        std::unique_ptr<Parsed> p = Parse(t.kind, path);
        EXPECT_EQ(p->result, t.result);
        EXPECT_TRUE(p->pass.entries.empty());
        int process = -1;
        p->reader->GetProcess(&process);
        EXPECT_EQ(process, 100);
        ::unlink(path.c_str());
    }
    // No file object.
    for (Kind kind : {kAac, kMp3}) {
        std::unique_ptr<CAudioFrameFile> r = NewReader(kind);
        IFileManipPtr none;
        readerfix::Collector pass;
        EXPECT_EQ(r->ParseFile(none, &pass), QN_ERROR_PARAMETER);
        FrameInfo frame{};
        EXPECT_EQ(r->ReadOneFrame(nullptr, &frame, nullptr), QN_ERROR_READ_FILE_END);
    }
}

// Byte flips, zeroed and 0xFF runs and cuts: every pass ends, and every frame it indexed
// reads back with the bytes at its offset.
TEST(AudioFile, MutatedFiles)
{
    NEED_FILE_TOOLS();
    const std::vector<Case> all = Cases();
    std::mt19937 rng(38);
    for (const Case* c : {&all[0], &all[6], &all[9], &all[10], &all[15]}) {
        SCOPED_TRACE(c->what);
        const std::string path = Make(*c, 1);
        ASSERT_FALSE(path.empty());
        const Bytes bytes = testutil::ReadFile(path);
        for (int round = 0; round < 24; ++round) {
            Bytes copy = bytes;
            switch (round % 4) {
            case 0:
                for (int k = 0; k < 1 + int(rng() % 200); ++k) copy[rng() % copy.size()] = uint8_t(rng());
                break;
            case 1: {
                const size_t at = rng() % copy.size(), n = std::min<size_t>(copy.size() - at, 1 + rng() % 600);
                std::fill(copy.begin() + at, copy.begin() + at + n, round % 8 == 1 ? 0x00 : 0xFF);
                break;
            }
            case 2: {
                const size_t at = rng() % copy.size(), n = std::min<size_t>(copy.size() - at, 1 + rng() % 900);
                copy.erase(copy.begin() + at, copy.begin() + at + n);
                break;
            }
            default:
                for (int k = 0; k < 40; ++k) copy[rng() % copy.size()] ^= uint8_t(1u << (rng() % 8));
                copy.resize(rng() % copy.size());
                break;
            }
            const std::string mutated = WriteTemp(copy, ".mut");
            std::unique_ptr<Parsed> p = Parse(c->kind, mutated, round % 2 == 0);
            ReadBackInside(*p->reader, p->pass, copy);
            ::unlink(mutated.c_str());
        }
        ::unlink(path.c_str());
    }
}
