// The demuxer's file handles through the QN_ functions, on files made by ffmpeg at test
// time: detection, the index against ffprobe, frames read by index, the WAV blocks and
// the base read's cursor, slices, the facade's errors and the keys handed to a reader.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../ESParse/EsFixtures.h"
#include "FileHandleFixtures.h"
#include "HandleMgr/HandleMgr.h"
#include "Quarn/FileAnalyzer.h"
#include "TestUtil.h"

using filefix::Made;
using filefix::Pass;
using Kavro::Quarn::CFileAnalyzer;

namespace {

// Only removes const so that the path fits the char* parameters; nothing is copied. The pointer is
// good while the string lives, and a temporary built from a literal, as in
// C("/nonexistent/file.h264"), lasts to the end of the full call expression.
char* C(const std::string& s) { return const_cast<char*>(s.c_str()); }

// A handle opened and detected, then parsed; waits for the end signal.
void* ParseWhole(const std::string& path, Pass& pass, bool baseRead = false)
{
    void* h = QN_CreateFileHandle(0, C(path));
    if (h == nullptr) return nullptr;
    // Stored before the start, since the callbacks may run before QN_FileParser returns.
    pass.handle.store(h);
    if (baseRead) QN_SetParam(h, QN_READ_BY_NO_INDEX, nullptr, 0);
    // The order of the test matters: a refused start sends no end signal, so WaitEnd is reached
    // only when the start answered 0.
    if (QN_FileParser(h, &Pass::Index, &Pass::Info, &pass) != 0 || !pass.WaitEnd()) {
        QN_Destroy(h);
        return nullptr;
    }
    return h;
}

// A range that runs past the file gives 0 instead of reading beyond the buffer, so a wrong place
// shows up as a checksum mismatch.
uint32_t CrcAt(const std::vector<uint8_t>& file, size_t pos, size_t size)
{
    if (pos + size > file.size()) return 0;
    return testutil::Crc32(file.data() + pos, size);
}

struct Video {
    const char* what;
    std::string path;
    int type;
    // ffmpeg's H.265 parser leaves the zero byte of a four-byte start code at the end of
    // the packet before it; the reader counts it to the frame it starts.
    bool zeroByteBefore;
};

// A path is empty when ffmpeg could not make that file; the test using the list checks this before
// it probes anything.
std::vector<Video> Videos()
{
    return {{"h264 with B-frames", Made().H264(), QN_STREAM_TYPE_RAW_H264, false},
            {"hevc", Made().Hevc(), QN_STREAM_TYPE_RAW_H265, true},
            {"mpeg-2", Made().M2v(), QN_STREAM_TYPE_RAW_MPEG2, false},
            {"mpeg-4", Made().M4v(), QN_STREAM_TYPE_RAW_MPEG4, false}};
}

// ffprobe's packet k as the reader places it.
struct Place {
    int64_t pos;
    int64_t size;
};
// Moves each zero byte from the end of one packet to the start of the next, so neighbouring places
// still meet without gap or overlap. With packets at 100 and 150, 50 bytes each, and zeros at 99
// and 149, the first place becomes 99 with size 50 + 1 - 1 = 50, ending where the next one now
// starts, at 149.
std::vector<Place> Places(const Video& v, const std::vector<esfix::ProbedUnit>& units, const std::vector<uint8_t>& bytes)
{
    std::vector<Place> places;
    for (size_t k = 0; k < units.size(); ++k) {
        Place p{static_cast<int64_t>(units[k].pos), static_cast<int64_t>(units[k].size)};
        if (v.zeroByteBefore) {
            // The first packet has no packet before it that could hold its zero byte, so it keeps
            // its position.
            const bool ownZero = k > 0 && p.pos > 0 && bytes[p.pos - 1] == 0;
            // The last packet has no successor to give a byte to, so its size can only stay or
            // grow by one.
            const bool nextZero = k + 1 < units.size() && bytes[units[k + 1].pos - 1] == 0;
            p.pos -= ownZero;
            // The bools count as 0 or 1: a packet that gains a byte and loses none grows by one,
            // one that only loses shrinks by one.
            p.size += ownZero - nextZero;
        }
        places.push_back(p);
    }
    return places;
}

int CountOf(const std::vector<esfix::ProbedUnit>& units, char pict)
{
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& u : units) n += u.pictType == pict;
    return n;
}

}  // namespace

TEST(FileHandle, RawVideoIndexEqualsFfprobe)
{
    // The checks build on each other: ffprobe's packets become the expected places, one pass fills
    // the index, and then the query functions are compared with both that index and the file's own
    // bytes.
    NEED_FILE_TOOLS();
    for (const Video& v : Videos()) {
        SCOPED_TRACE(v.what);
        ASSERT_FALSE(v.path.empty()) << "ffmpeg could not make the input";
        const std::vector<esfix::ProbedUnit> units = esfix::ProbeUnits(v.path);
        const std::vector<uint8_t> bytes = testutil::ReadFile(v.path);
        // Keeps the comparisons below from passing on an empty or nearly empty probe result.
        ASSERT_GT(units.size(), 50u);
        const std::vector<Place> places = Places(v, units, bytes);

        void* h = QN_CreateFileHandle(0, C(v.path));
        ASSERT_NE(h, nullptr);
        // Type 0 above leaves the format to detection, and the answer is asked for before any pass
        // has run. Starting from -1 shows a call that answers 0 without writing the type.
        int type = -1;
        EXPECT_EQ(QN_GetFileStreamType(h, &type), 0);
        EXPECT_EQ(type, v.type);
        Pass pass;
        pass.handle.store(h);
        ASSERT_EQ(QN_FileParser(h, &Pass::Index, &Pass::Info, &pass), 0);
        ASSERT_TRUE(pass.WaitEnd());

        // The end signal: once, with progress 100 and the pass's result already stored.
        EXPECT_EQ(pass.ends, 1);
        EXPECT_EQ(pass.progress.back(), 100);
        EXPECT_EQ(pass.errorAtEnd, 0);
        EXPECT_EQ(pass.processAtEnd, 100);
        EXPECT_EQ(QN_GetLastError(h), 0);
        // Progress may repeat a value but may not fall.
        for (size_t k = 1; k < pass.progress.size(); ++k) EXPECT_LE(pass.progress[k - 1], pass.progress[k]);

        // Has to hold before the loop, which walks pass.index, pass.frames and places in parallel
        // by ffprobe's count.
        ASSERT_EQ(pass.index.size(), units.size());
        bool keyFlagsMatch = true, placesMatch = true;
        for (size_t k = 0; k < units.size(); ++k) {
            const QN_FRAME_INFO& f = pass.frames[k];
            EXPECT_EQ(pass.index[k].index, static_cast<int64_t>(k));
            EXPECT_EQ(f.frameType, QN_FRAME_TYPE_VIDEO);
            EXPECT_EQ(f.streamType, v.type);
            const bool same = pass.index[k].frameOffset == places[k].pos && f.frameLen == places[k].size;
            // placesMatch is still the state before this frame, so only the first wrong place is
            // printed; one early shift would otherwise report every later frame too.
            if (!same && placesMatch) {
                ADD_FAILURE() << k << ": " << pass.index[k].frameOffset << "+" << f.frameLen << " for " << places[k].pos
                              << "+" << places[k].size;
            }
            placesMatch = placesMatch && same;
            keyFlagsMatch = keyFlagsMatch && (f.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) == units[k].key;
        }
        EXPECT_TRUE(placesMatch);
        EXPECT_TRUE(keyFlagsMatch);
        EXPECT_EQ(pass.fileInfos, 1);
        EXPECT_EQ(pass.fileInfo.videonum, units.size());
        EXPECT_EQ(pass.fileInfo.filesize64, static_cast<int64_t>(bytes.size()));
        // The tolerance covers the rounding: 60 frames are 2.4 seconds, and both 2 and 3 lie
        // within 1.0 of that.
        EXPECT_NEAR(pass.fileInfo.duration, units.size() / 25.0, 1.0);  // whole seconds at 25 fps

        // Counts per frame kind equal ffprobe's decoded picture types.
        const struct {
            int flags;
            int expected;
        } masks[] = {{QN_INDEX_BIT_FLAG_VIDEO_I, CountOf(units, 'I')},
                     {QN_INDEX_BIT_FLAG_VIDEO_P, CountOf(units, 'P')},
                     {QN_INDEX_BIT_FLAG_VIDEO_B, CountOf(units, 'B')},
                     {QN_INDEX_BIT_FLAG_VIDEO_P | QN_INDEX_BIT_FLAG_VIDEO_B, CountOf(units, 'P') + CountOf(units, 'B')},
                     {QN_INDEX_BIT_FLAG_AUDIO, 0},
                     {static_cast<int>(QN_INDEX_BIT_FLAG_ALL), static_cast<int>(units.size())}};
        for (const auto& m : masks) {
            int count = -1;
            EXPECT_EQ(QN_GetIndexCount(h, m.flags, &count), 0);
            EXPECT_EQ(count, m.expected) << "mask " << m.flags;
        }
        // Without B pictures the B row above would compare 0 with 0 and prove nothing.
        EXPECT_GT(CountOf(units, 'B'), 0);

        // 64 records at most, into the index array; the frame array is not touched.
        QN_INDEX_INFO infos[64];
        QN_FRAME_INFO frames[64];
        // The fill pattern makes any write into the frame array visible; the check below compares
        // every byte of it, padding included.
        std::memset(frames, 0xA5, sizeof frames);
        int got = -1;
        // A filter of -1 has all bits set and so selects every kind. The count written to got is
        // the number of records filled, here limited by the room for 64.
        EXPECT_EQ(QN_GetAllIndex(h, -1, infos, frames, 64, &got), 0);
        ASSERT_EQ(got, 64);
        for (int k = 0; k < got; ++k) EXPECT_EQ(infos[k].frameOffset, pass.index[k].frameOffset);
        const uint8_t* raw = reinterpret_cast<const uint8_t*>(frames);
        EXPECT_TRUE(std::all_of(raw, raw + sizeof frames, [](uint8_t b) { return b == 0xA5; }));
        EXPECT_EQ(QN_GetAllIndex(h, QN_INDEX_BIT_FLAG_VIDEO_I, infos, nullptr, 64, &got), 0);
        EXPECT_EQ(got, CountOf(units, 'I'));

        // Frames read by index carry the bytes ffprobe gives for the packet.
        bool crcsMatch = true;
        for (size_t k = 0; k < units.size(); ++k) {
            QN_INDEX_INFO info;
            // Only the index number is filled in and the rest stays zero, which shows that the
            // lookup needs neither the offset nor the other fields.
            std::memset(&info, 0, sizeof info);
            info.index = static_cast<int64_t>(k);
            QN_FRAME_INFO frame;
            std::memset(&frame, 0, sizeof frame);
            ASSERT_EQ(QN_GetFrameByIndex(h, &info, &frame), 0) << k;
            // The length is compared first, so the checksums are taken over equal sizes; after a
            // first mismatch the remaining frames are still read, but no longer summed.
            crcsMatch = crcsMatch && frame.frameLen == places[k].size &&
                        testutil::Crc32(frame.framePointer, static_cast<size_t>(frame.frameLen)) ==
                            CrcAt(bytes, static_cast<size_t>(places[k].pos), static_cast<size_t>(places[k].size));
        }
        EXPECT_TRUE(crcsMatch);

        // One record: the index record is written, the frame record is not.
        QN_INDEX_INFO one;
        QN_FRAME_INFO untouched;
        std::memset(&untouched, 0x5A, sizeof untouched);
        const size_t mid = units.size() / 2;
        EXPECT_EQ(QN_GetOneIndex(h, static_cast<int>(mid), &one, &untouched), 0);
        EXPECT_EQ(one.frameOffset, places[mid].pos);
        // One byte inside the record is sampled to show that the fill pattern survived.
        EXPECT_EQ(reinterpret_cast<uint8_t*>(&untouched)[100], 0x5A);
        // Records count from 0, so units.size() is the first number past the end.
        EXPECT_EQ(QN_GetOneIndex(h, static_cast<int>(units.size()), &one, nullptr), QN_ERROR_INVALID_INDEX);
        EXPECT_EQ(QN_Destroy(h), 0);
    }
}

// PCM blocks, indexed and read by index, and in base-read mode walked by the index
// cursor: their payloads put together are what ffmpeg decodes.
TEST(FileHandle, WavBlocksAndTheBaseReadCursor)
{
    // Each input is parsed twice with separate handles: the normal pass gives the reference index
    // and payloads, and the base-read pass is then held against them.
    NEED_FILE_TOOLS();
    ASSERT_FALSE(Made().Wavs().empty()) << "ffmpeg could not make the inputs";
    for (const filefix::WavInput& w : Made().Wavs()) {
        SCOPED_TRACE(std::to_string(w.rate) + " Hz, " + std::to_string(w.channels) + " channels");
        const std::vector<uint8_t> pcm = testutil::ReadFile(w.pcm);
        ASSERT_FALSE(pcm.empty());

        Pass pass;
        void* h = ParseWhole(w.path, pass);
        ASSERT_NE(h, nullptr);
        int type = 0;
        QN_GetFileStreamType(h, &type);
        EXPECT_EQ(type, QN_STREAM_TYPE_WAV);
        EXPECT_EQ(pass.ends, 1);
        std::vector<uint8_t> joined;
        for (size_t k = 0; k < pass.index.size(); ++k) {
            const QN_FRAME_INFO& f = pass.frames[k];
            EXPECT_EQ(f.frameType, QN_FRAME_TYPE_AUDIO);
            EXPECT_EQ(f.samplesPerSec, w.rate);
            EXPECT_EQ(f.channels, w.channels);
            if (k > 0) {
                // Blocks follow each other without a gap, and frameLen spans the whole block in
                // the file: a block at 1000 with length 400 puts the next one at 1400.
                EXPECT_EQ(pass.index[k].frameOffset, pass.index[k - 1].frameOffset + pass.frames[k - 1].frameLen);
            }
            // The callback's record is passed on as a copy, so the reference index stays as the
            // pass reported it.
            QN_INDEX_INFO info = pass.index[k];
            QN_FRAME_INFO frame;
            ASSERT_EQ(QN_GetFrameByIndex(h, &info, &frame), 0);
            // The payload is streamPointer with streamLen; the raw video test uses framePointer
            // with frameLen, which cover the whole frame.
            joined.insert(joined.end(), frame.streamPointer, frame.streamPointer + frame.streamLen);
        }
        // Comparing inside EXPECT_TRUE keeps a failure from printing both buffers; the two sizes
        // are enough to tell lost data from changed data.
        EXPECT_TRUE(joined == pcm) << joined.size() << " bytes for " << pcm.size();
        int count = 0;
        QN_GetIndexCount(h, QN_INDEX_BIT_FLAG_AUDIO, &count);
        EXPECT_EQ(count, static_cast<int>(pass.index.size()));
        // Only the handle goes; the records collected in pass are still needed below as the
        // reference for the base read.
        QN_Destroy(h);

        // Base read: the cursor walks the index from the start, and the seeks move it.
        Pass base;
        h = ParseWhole(w.path, base, true);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(base.ends, 1);
        EXPECT_EQ(base.errorAtEnd, 0);
        EXPECT_EQ(base.fileInfo.bPureAudio, 1);
        ASSERT_EQ(base.index.size(), pass.index.size());
        std::vector<uint8_t> walked;
        std::vector<int64_t> offsets;
        QN_FRAME_INFO frame;
        int64_t offset = -1;
        int rc = 0;
        // Any nonzero answer ends the walk, so the code is checked afterwards: a read error in the
        // middle must not pass for the end of the file.
        while ((rc = QN_FileReadOneFrame(h, &offset, &frame)) == 0) {
            offsets.push_back(offset);
            walked.insert(walked.end(), frame.streamPointer, frame.streamPointer + frame.streamLen);
        }
        EXPECT_EQ(rc, QN_ERROR_READ_FILE_END);
        EXPECT_TRUE(walked == pcm);
        // Checked before the loop below and before offsets[k] and offsets[0] are used, all of
        // which rely on the walk having delivered every block.
        ASSERT_EQ(offsets.size(), pass.index.size());
        for (size_t k = 0; k < offsets.size(); ++k) EXPECT_EQ(offsets[k], pass.index[k].frameOffset);

        // The walk has left the cursor at the end, so a block from the middle can only come from
        // the seek. The read after it returns the block at that offset, not the one following.
        const size_t k = offsets.size() / 2;
        EXPECT_EQ(QN_FileSeekByOffset(h, offsets[k], QN_SEEK_I_FRAME), 0);
        ASSERT_EQ(QN_FileReadOneFrame(h, &offset, &frame), 0);
        EXPECT_EQ(offset, offsets[k]);
        EXPECT_EQ(QN_FileSeekByOffset(h, offsets[k] + 1, QN_SEEK_I_FRAME), -1);  // not a block start
        // Time 0 leads back to the first block, after a seek that was refused.
        EXPECT_EQ(QN_FileSeekByTime(h, 0), 0);
        ASSERT_EQ(QN_FileReadOneFrame(h, &offset, &frame), 0);
        EXPECT_EQ(offset, offsets[0]);
        // The handle is valid here, so the missing argument decides the answer; an unsuitable
        // handle with the same null arguments gives the handle error instead.
        EXPECT_EQ(QN_FileReadOneFrame(h, nullptr, &frame), QN_ERROR_PARAMETER);
        EXPECT_EQ(QN_FileReadOneFrame(h, &offset, nullptr), QN_ERROR_PARAMETER);
        EXPECT_EQ(QN_Destroy(h), 0);
    }
}

TEST(FileHandle, SlicesAndCreatingFunctions)
{
    NEED_FILE_TOOLS();
    const std::string& path = Made().H264();
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the input";
    const std::vector<uint8_t> bytes = testutil::ReadFile(path);
    const std::vector<esfix::ProbedUnit> units = esfix::ProbeUnits(path);

    // An empty slice parses nothing and still ends with the signal and no error.
    Pass empty;
    // The last two arguments are the start and the size in bytes. The pass starts inside this
    // call, before the caller knows the handle, so the error and the progress are asked from the
    // handle after the signal.
    void* h = QN_CreateSliceParser(C(path), &Pass::Index, &empty, 0, 0);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(empty.WaitEnd());
    EXPECT_EQ(empty.ends, 1);
    EXPECT_TRUE(empty.index.empty());
    EXPECT_EQ(QN_GetLastError(h), 0);
    int process = -1;
    EXPECT_EQ(QN_GetProcess(h, &process), 0);
    EXPECT_EQ(process, 100);
    QN_Destroy(h);

    // A slice of the middle third: entries from its first key frame, all inside it.
    const int64_t from = static_cast<int64_t>(bytes.size() / 3), size = static_cast<int64_t>(bytes.size() / 3);
    Pass slice;
    h = QN_CreateSliceParser(C(path), &Pass::Index, &slice, from, size);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(slice.WaitEnd());
    EXPECT_EQ(slice.fileInfos, 0);  // no file-information callback was given
    // The expected entries by file position, built from ffprobe's packets.
    std::map<int64_t, size_t> inside;
    bool key = false;
    for (const auto& u : units) {
        // A packet counts only when it lies wholly inside; one that ends exactly at from + size is
        // kept, one that reaches a byte further is not.
        if (static_cast<int64_t>(u.pos) < from || static_cast<int64_t>(u.pos + u.size) > from + size) continue;
        // Once set, key stays set: packets before the first key frame in the slice are left out,
        // and all that follow are expected, key or not.
        key = key || u.key;
        if (key) inside[static_cast<int64_t>(u.pos)] = u.size;
    }
    size_t matched = 0;
    for (size_t k = 0; k < slice.index.size(); ++k) {
        EXPECT_GE(slice.index[k].frameOffset, from);
        EXPECT_LT(slice.index[k].frameOffset, from + size);
        auto it = inside.find(slice.index[k].frameOffset);
        // The end() test comes first, so a position ffprobe does not know is not dereferenced and
        // adds 0. Such an entry is tolerated as long as it starts inside the slice, for example a
        // frame cut off by the slice's end.
        matched += it != inside.end() && static_cast<int>(it->second) == slice.frames[k].frameLen;
    }
    // Every expected packet has to be found with both its position and its size.
    EXPECT_EQ(matched, inside.size());
    QN_Destroy(h);

    // The creating functions that start at once, forced and detected, with and without
    // the file-information callback.
    const struct {
        const char* what;
        std::function<void*(Pass&)> create;
        int fileInfos;
    } rows[] = {
        {"detected", [&](Pass& p) { return QN_CreateFileParser(C(path), &Pass::Index, &p); }, 0},
        {"forced", [&](Pass& p) { return QN_CreateFileParserEx(QN_STREAM_TYPE_RAW_H264, C(path), &Pass::Index, &p); }, 0},
        {"with info",
         [&](Pass& p) { return QN_CreateFileParserEx1(0, C(path), &Pass::Index, &Pass::Info, &p); }, 1},
    };
    for (const auto& row : rows) {
        // A fresh pass for each row keeps the counts apart; the handle is destroyed before the
        // pass goes out of scope.
        Pass p;
        void* handle = row.create(p);
        ASSERT_NE(handle, nullptr) << row.what;
        ASSERT_TRUE(p.WaitEnd()) << row.what;
        EXPECT_EQ(p.index.size(), units.size()) << row.what;
        EXPECT_EQ(p.fileInfos, row.fileInfos) << row.what;
        int type = 0;
        QN_GetFileStreamType(handle, &type);
        EXPECT_EQ(type, QN_STREAM_TYPE_RAW_H264) << row.what;
        EXPECT_EQ(QN_Destroy(handle), 0) << row.what;
    }
    // All handles above have been destroyed, so no analyser may be left over.
    EXPECT_EQ(CFileAnalyzer::LiveCount(), 0);
}

TEST(FileHandle, FailuresAndArguments)
{
    NEED_FILE_TOOLS();
    const std::string& path = Made().H264();
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the input";

    // A file of no known format: read once to its end, then 2; the second start answers
    // 2 at once. The proof: once the file holds a stream, it is still not recognised.
    const std::string junk = testutil::TempPath(".bin");
    const std::vector<uint8_t> stream = testutil::ReadFile(path);
    std::string text;
    while (text.size() < stream.size() + 4096) text += "no media in this text at all; ";
    ASSERT_TRUE(testutil::WriteFile(junk, text.data(), text.size()));
    // The function that creates and starts in one step answers null for an unknown format. With a
    // separate handle, creation succeeds and the refusal comes from the start.
    EXPECT_EQ(QN_CreateFileParser(C(junk), &Pass::Index, nullptr), nullptr);
    void* h = QN_CreateFileHandle(0, C(junk));
    ASSERT_NE(h, nullptr);
    Pass none;
    EXPECT_EQ(QN_FileParser(h, &Pass::Index, nullptr, &none), QN_ERROR_FILE_TYPE_NOSUPPORT);
    // Mode r+b overwrites in place, while wb would empty the file first. The fclose below has to
    // come before the second start, or part of the stream could still sit in the stdio buffer.
    FILE* f = std::fopen(junk.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(stream.data(), 1, stream.size(), f), stream.size());
    std::fclose(f);
    EXPECT_EQ(QN_FileParser(h, &Pass::Index, nullptr, &none), QN_ERROR_FILE_TYPE_NOSUPPORT);
    // An unknown format is reported as type 0 with a successful call, so the answer of the call
    // alone does not tell whether a format was found.
    int type = -1;
    EXPECT_EQ(QN_GetFileStreamType(h, &type), 0);
    EXPECT_EQ(type, 0);
    int process = -1;
    EXPECT_EQ(QN_GetProcess(h, &process), 0);
    // Progress 100 does not mean success: a refused start shows it as well, and the reason has to
    // be read from the last error.
    EXPECT_EQ(process, 100);
    EXPECT_EQ(QN_GetLastError(h), QN_ERROR_FILE_TYPE_NOSUPPORT);
    // A refused start sends no end signal; a caller waiting for one after a nonzero answer would
    // wait in vain.
    EXPECT_EQ(none.ends, 0);
    QN_Destroy(h);

    // Files that cannot be opened, types without a file reader.
    EXPECT_EQ(QN_CreateFileHandle(0, C("/nonexistent/file.h264")), nullptr);
    EXPECT_EQ(QN_CreateFileParser(C("/nonexistent/file.h264"), &Pass::Index, nullptr), nullptr);
    EXPECT_EQ(QN_CreateFileHandle(0, nullptr), nullptr);
    // The type is known but has no file reader, so a good path does not help.
    EXPECT_EQ(QN_CreateFileParserEx(QN_STREAM_TYPE_RTP, C(path), &Pass::Index, nullptr), nullptr);

    // Before a pass: no reader.
    h = QN_CreateFileHandle(QN_STREAM_TYPE_RAW_H264, C(path));
    ASSERT_NE(h, nullptr);
    int count = -1;
    EXPECT_EQ(QN_GetIndexCount(h, -1, &count), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_GetLastError(h), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_GetProcess(h, &process), 0);
    // Progress also reads 100 before any pass, so it cannot be used alone to tell that a pass has
    // finished.
    EXPECT_EQ(process, 100);
    EXPECT_EQ(QN_GetProcess(h, nullptr), QN_ERROR_PARAMETER);
    QN_FRAME_INFO frame;
    QN_INDEX_INFO info{};
    int64_t offset = 0;
    EXPECT_EQ(QN_FileReadOneFrame(h, &offset, &frame), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_FileSeekByTime(h, 0), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_GetFrameByIndex(h, &info, nullptr), QN_ERROR_PARAMETER);
    EXPECT_EQ(QN_GetFileStreamType(h, nullptr), QN_ERROR_PARAMETER);
    // Unlike the queries above, this option is accepted without a reader.
    EXPECT_EQ(QN_SetParam(h, QN_PARAM_FILEPARSER_NO_FRAME_OUT_LESS_SEEK, nullptr, 0), 0);
    // The handle itself is live; the answer means that this parameter does not apply to file
    // handles.
    EXPECT_EQ(QN_SetParam(h, QN_PARAM_RTPTYPE_PARSER, &info, 48), QN_ERROR_INVALID_HANDLE);
    EXPECT_EQ(QN_FileEncryptKey(h, QN_ENCRYPT_AES, nullptr, 16), QN_ERROR_PARAMETER);

    // After the pass the file is closed: a further start answers 11.
    Pass pass;
    // The same handle still parses normally, so the calls refused above have left no lasting mark
    // on it.
    pass.handle.store(h);
    ASSERT_EQ(QN_FileParser(h, &Pass::Index, nullptr, &pass), 0);
    ASSERT_TRUE(pass.WaitEnd());
    EXPECT_EQ(QN_FileParser(h, &Pass::Index, nullptr, &pass), QN_ERROR_FILE_OPEN);
    EXPECT_EQ(QN_Destroy(h), 0);
    // Destroying twice is answered with an error. It has to be tried before another handle is
    // created, since the new one might take the freed slot.
    EXPECT_EQ(QN_Destroy(h), QN_ERROR_INVALID_HANDLE);

    // Stream and file handles do not stand in for each other.
    void* streamHandle = QN_CreateQuarn(0);
    ASSERT_NE(streamHandle, nullptr);
    // The 7 shows that the type is reset to 0 even when the handle is refused.
    type = 7;
    EXPECT_EQ(QN_GetFileStreamType(streamHandle, &type), QN_ERROR_INVALID_HANDLE);
    EXPECT_EQ(type, 0);
    EXPECT_EQ(QN_SetParam(streamHandle, QN_PARAM_FILEPARSER_NO_FRAME_OUT_LESS_SEEK, nullptr, 0), QN_ERROR_INVALID_HANDLE);
    EXPECT_EQ(QN_SetParam(streamHandle, QN_READ_BY_NO_INDEX, nullptr, 0), QN_ERROR_INVALID_HANDLE);
    EXPECT_EQ(QN_GetProcess(streamHandle, &process), QN_ERROR_INVALID_HANDLE);
    // The kind of handle is checked before the arguments, so the two nulls do not turn this into a
    // parameter error.
    EXPECT_EQ(QN_FileReadOneFrame(streamHandle, nullptr, nullptr), QN_ERROR_INVALID_HANDLE);
    h = QN_CreateFileHandle(0, C(path));
    ASSERT_NE(h, nullptr);
    // The other direction: a file handle is refused by a stream function.
    EXPECT_EQ(QN_GetStreamType(h, &type), QN_ERROR_INVALID_HANDLE);
    QN_Destroy(h);
    QN_Destroy(streamHandle);

    QN_INIT_INFO init{};
    // Both a null pointer and a zeroed record are accepted.
    EXPECT_EQ(QN_LoadLibrary(nullptr), 0);
    EXPECT_EQ(QN_LoadLibrary(&init), 0);
    EXPECT_EQ(CFileAnalyzer::LiveCount(), 0);
}

// With every slot taken, no creating function answers a handle, and nothing stays.
TEST(FileHandle, FullTable)
{
    // The table is shared by the whole process, so every slot taken here has to be given back
    // before the test ends, or later tests could not create handles.
    NEED_FILE_TOOLS();
    ASSERT_FALSE(Made().H264().empty()) << "ffmpeg could not make the input";
    using Kavro::Quarn::g_handleMgr;
    // The smallest object the table accepts; it fills a slot and does nothing else.
    struct StandIn : Kavro::Quarn::IGetError {
        int GetLastError() override { return 0; }
    };
    std::vector<void*> taken;
    for (;;) {
        StandIn* standIn = new StandIn;
        const int slot = g_handleMgr.InsertParser(standIn, Kavro::Quarn::HANDLE_TYPE_STREAM);
        // A negative slot means the table is full. The refused object still belongs to the test
        // and is deleted here; the accepted ones are left to QN_Destroy.
        if (slot < 0) {
            delete standIn;
            break;
        }
        // A handle is the slot number carried in a pointer. The step through intptr_t widens the
        // int to pointer size before the cast.
        taken.push_back(reinterpret_cast<void*>(static_cast<intptr_t>(slot)));
    }
    const std::string& path = Made().H264();
    Pass pass;
    EXPECT_EQ(QN_CreateFileHandle(0, C(path)), nullptr);
    EXPECT_EQ(QN_CreateFileParser(C(path), &Pass::Index, &pass), nullptr);
    EXPECT_EQ(QN_CreateSliceParser(C(path), &Pass::Index, &pass, 0, 100), nullptr);
    // Whatever the refused calls built on the way has to be gone again, and the pass must not have
    // been signalled.
    EXPECT_EQ(CFileAnalyzer::LiveCount(), 0);
    EXPECT_EQ(pass.ends, 0);
    QN_Destroy(taken.back());
    // Removed from the list together with its slot, so the last loop does not destroy it a second
    // time. One free slot is enough for the next creation to succeed.
    taken.pop_back();
    void* h = QN_CreateFileHandle(0, C(path));
    EXPECT_NE(h, nullptr);
    QN_Destroy(h);
    for (void* t : taken) QN_Destroy(t);
}

namespace {

// A file reader that records what the facade hands it and runs no real pass.
class KeyRecorder : public Kavro::Quarn::IFileAnalzyer {
public:
    struct Call {
        unsigned type;
        std::vector<uint8_t> bytes;  // kinds 1 and 8
        // Copies, not pointers, so the test can compare them after the handed record is gone.
        std::vector<uint8_t> key, keyId, publicKey;
        int len;
    };
    int ParseFile(Kavro::Quarn::IFileManipPtr&, Kavro::Quarn::IIndexCallBack*) override { return 0; }
    int ParseSlice(Kavro::Quarn::IFileManipPtr&, Kavro::Quarn::IIndexCallBack*, int64_t, int64_t) override { return 0; }
    int GetProcess(int* p) override
    {
        *p = 100;
        return 0;
    }
    int GetFrameByIndex(QN_INDEX_INFO*, Kavro::Quarn::FrameInfo*, Kavro::Quarn::ExtKVAVIFrameInfo*) override { return 0; }
    int StopParse() override { return 0; }
    int GetOneIndex(int, QN_INDEX_INFO*, Kavro::Quarn::FrameInfo*, Kavro::Quarn::ExtKVAVIFrameInfo*) override { return 0; }
    int GetIndexCount(int, int*) override { return 0; }
    int GetAllIndex(int, QN_INDEX_INFO*, Kavro::Quarn::FrameInfo*, int, int*) override { return 0; }
    int SetExtInfo(unsigned type, unsigned char* data, int len) override
    {
        Call c{type, {}, {}, {}, {}, len};
        // These kinds carry a QN_DECRYPT_PARAM, whose keys sit behind pointers and have to be
        // followed; for the other kinds data is the key itself, len bytes long.
        if (type >= 9 && type <= 13) {
            QN_DECRYPT_PARAM r;
            std::memcpy(&r, data, sizeof r);
            // The lengths are tested first because an empty record brings none, and its pointers
            // must then not be read. Its fields simply stay empty.
            if (r.nKeyLen > 0) c.key.assign(r.pKey, r.pKey + r.nKeyLen);
            if (r.nKeyIdLen > 0) c.keyId.assign(r.pKeyId, r.pKeyId + r.nKeyIdLen);
            // The public key has no length field, so the flag alone decides, and 64 bytes are
            // taken.
            if (r.bSetPublicKey) {
                const uint8_t* p = reinterpret_cast<const uint8_t*>(r.pPublicKey);
                c.publicKey.assign(p, p + 64);
            }
        } else {
            c.bytes.assign(data, data + len);
        }
        calls->push_back(c);
        return 0;
    }
    int SetExtCommonInfo(unsigned type, unsigned char*, int) override
    {
        *common = static_cast<int>(type);
        return 0;
    }
    // Both have to be set before the first key or option arrives, as they are used without a null
    // check. They point into the facade that made the reader.
    std::vector<Call>* calls = nullptr;
    int* common = nullptr;
};

// Replaces only the creation of the reader, so the storing, checking and passing on of keys is the
// real code of CFileAnalyzer.
class RecordingFacade : public CFileAnalyzer {
public:
    std::vector<KeyRecorder::Call> calls;
    // A value the facade is not expected to pass. It tells "never called" apart from the -1 that
    // arrives when no option was given.
    int common = -99;
    int made = 0;

protected:
    Kavro::Quarn::IFileAnalzyer* CreateReader(unsigned) override
    {
        ++made;
        KeyRecorder* r = new KeyRecorder;
        r->calls = &calls;
        r->common = &common;
        return r;
    }
};

// Fills in pointers only and copies no key bytes, so the buffers have to stay alive until the
// record has been handed over. Clearing it first leaves every field not named here at zero.
QN_DECRYPT_PARAM Record(uint8_t* key, int keyLen, uint8_t* id, int idLen, QN_PUBLICKEY_PARAM* pub)
{
    QN_DECRYPT_PARAM r;
    std::memset(&r, 0, sizeof r);
    r.pKey = key;
    r.nKeyLen = keyLen;
    r.pKeyId = id;
    r.nKeyIdLen = idLen;
    r.pPublicKey = pub;
    r.bSetPublicKey = pub != nullptr;
    return r;
}

unsigned char* Bytes(QN_DECRYPT_PARAM& r) { return reinterpret_cast<unsigned char*>(&r); }

}  // namespace

// Keys given before the pass reach the reader with their own kinds, in order; the
// records of kinds 9 to 13 as copies, followed by empty ones up to ten.
TEST(FileHandle, KeysAndOptionsReachTheReader)
{
    NEED_FILE_TOOLS();
    ASSERT_FALSE(Made().H264().empty()) << "ffmpeg could not make the input";
    Pass pass;  // outlives the facade, whose worker calls it
    RecordingFacade facade;
    uint8_t aesA[16], aesB[16], kid[49], key9[32], id9[16], key12[16], id12[20];
    // Each buffer gets its own contents, so a swapped or mixed-up key is recognised by its values:
    // aesA holds 0 to 15, aesB 100 to 115.
    for (int i = 0; i < 16; ++i) aesA[i] = static_cast<uint8_t>(i), aesB[i] = static_cast<uint8_t>(100 + i);
    std::memset(kid, 7, sizeof kid);
    std::memset(key9, 9, sizeof key9);
    std::memset(id9, 19, sizeof id9);
    std::memset(key12, 12, sizeof key12);
    std::memset(id12, 22, sizeof id12);
    QN_PUBLICKEY_PARAM pub;
    std::memset(&pub, 0x33, sizeof pub);
    QN_DECRYPT_PARAM r9 = Record(key9, 32, id9, 16, &pub);
    QN_DECRYPT_PARAM r12 = Record(key12, 16, id12, 20, nullptr);
    EXPECT_EQ(facade.SetExtInfo(QN_ENCRYPT_AES, aesA, 16), 0);
    EXPECT_EQ(facade.SetExtInfo(QN_ENCRYPT_AES256_GDPR2, Bytes(r9), 64), 0);
    EXPECT_EQ(facade.SetExtInfo(QN_ENCRYPT_AES256, kid, 49), 0);
    EXPECT_EQ(facade.SetExtInfo(QN_ENCRYPT_SM4_ECB, Bytes(r12), 64), 0);
    EXPECT_EQ(facade.SetExtInfo(QN_ENCRYPT_AES, aesB, 16), 0);  // replaces aesA
    // Refused: a null key, lengths not above 0 or short of a record, other kinds, a
    // length with no bytes behind it.
    QN_DECRYPT_PARAM hollow = Record(nullptr, 16, id12, 20, nullptr);
    // None of these refused calls may leave a trace: a stored one would change the count or the
    // order of the calls checked below.
    EXPECT_EQ(facade.SetExtInfo(QN_ENCRYPT_AES, nullptr, 16), QN_ERROR_PARAMETER);
    EXPECT_EQ(facade.SetExtInfo(QN_ENCRYPT_AES, aesA, 0), QN_ERROR_PARAMETER);
    EXPECT_EQ(facade.SetExtInfo(QN_ENCRYPT_SM1_ECB, Bytes(r12), 63), QN_ERROR_PARAMETER);
    EXPECT_EQ(facade.SetExtInfo(QN_ENCRYPT_DES, aesA, 16), QN_ERROR_PARAMETER);
    EXPECT_EQ(facade.SetExtInfo(QN_ENCRYPT_SM1_ECB, Bytes(hollow), 64), QN_ERROR_PARAMETER);
    EXPECT_EQ(facade.SetExtCommonInfo(QN_PARAM_FILEPARSER_NO_FRAME_OUT_LESS_SEEK, nullptr, 0), 0);
    // The caller's buffers may change once given.
    std::memset(key9, 0, sizeof key9);
    std::memset(&pub, 0, sizeof pub);

    ASSERT_EQ(facade.Init(QN_STREAM_TYPE_RAW_H264, Made().H264().c_str(), &Pass::Index, nullptr, &pass), 0);
    ASSERT_TRUE(pass.WaitEnd());
    // The count of calls checked next does not include this key, so it did not go to the reader
    // already in use.
    EXPECT_EQ(facade.SetExtInfo(QN_ENCRYPT_AES, aesA, 16), 0);  // waits for a later reader

    // Two plain keys, kinds 8 and 1, and ten records: the two given here plus eight empty ones.
    ASSERT_EQ(facade.calls.size(), 2u + 10u);
    // The order is 9, 8, 12, 1. The AES key was given first and again last, and it arrives at the
    // place of its second giving, with aesB's bytes.
    EXPECT_EQ(facade.calls[0].type, 9u);
    EXPECT_EQ(facade.calls[0].len, 64);
    EXPECT_EQ(facade.calls[0].key, std::vector<uint8_t>(32, 9));
    EXPECT_EQ(facade.calls[0].keyId, std::vector<uint8_t>(16, 19));
    EXPECT_EQ(facade.calls[0].publicKey, std::vector<uint8_t>(64, 0x33));
    EXPECT_EQ(facade.calls[1].type, 8u);
    EXPECT_EQ(facade.calls[1].bytes, std::vector<uint8_t>(49, 7));
    EXPECT_EQ(facade.calls[2].type, 12u);
    EXPECT_EQ(facade.calls[2].key, std::vector<uint8_t>(16, 12));
    EXPECT_EQ(facade.calls[2].keyId, std::vector<uint8_t>(20, 22));
    EXPECT_TRUE(facade.calls[2].publicKey.empty());
    EXPECT_EQ(facade.calls[3].type, 1u);
    EXPECT_EQ(facade.calls[3].bytes, std::vector<uint8_t>(aesB, aesB + 16));
    // Calls 4 to 11 are the eight empty records. They carry kind 12, that of the last record given
    // here, but neither key nor key id.
    for (size_t k = 4; k < facade.calls.size(); ++k) {
        EXPECT_EQ(facade.calls[k].type, 12u) << k;
        EXPECT_TRUE(facade.calls[k].key.empty() && facade.calls[k].keyId.empty()) << k;
    }
    EXPECT_EQ(facade.common, QN_PARAM_FILEPARSER_NO_FRAME_OUT_LESS_SEEK);
    EXPECT_EQ(facade.made, 1);
}

// Eleven records: the oldest gives way, so the reader of a detected file gets the last ten.
TEST(FileHandle, KeyRingKeepsTheLastTen)
{
    NEED_FILE_TOOLS();
    ASSERT_FALSE(Made().H264().empty()) << "ffmpeg could not make the input";
    Pass pass;
    RecordingFacade facade;
    uint8_t keys[11][16];
    for (int n = 0; n < 11; ++n) {
        // Key n is filled with n + 1, so the eleven records hold the values 1 to 11. The record r
        // is gone after each round, which is no harm because the facade keeps its own copy.
        std::memset(keys[n], n + 1, 16);
        QN_DECRYPT_PARAM r = Record(keys[n], 16, nullptr, 0, nullptr);
        ASSERT_EQ(facade.SetExtInfo(QN_ENCRYPT_SM1_OFB, Bytes(r), 64), 0);
    }
    // The format is detected first; the keys wait for the reader all the same.
    ASSERT_EQ(facade.Init(0, Made().H264().c_str(), &Pass::Index, nullptr, &pass), 0);
    ASSERT_TRUE(pass.WaitEnd());
    EXPECT_EQ(facade.GetStreamType(), QN_STREAM_TYPE_RAW_H264);
    // Ten kept records fill the ring, so no empty ones follow.
    ASSERT_EQ(facade.calls.size(), 10u);
    // The record with 1 has been dropped and the order kept: call 0 holds 2 and call 9 holds 11.
    for (int n = 0; n < 10; ++n) EXPECT_EQ(facade.calls[n].key, std::vector<uint8_t>(16, n + 2)) << n;
    EXPECT_EQ(facade.common, -1);  // no option given
}

// Damaged copies of real files through both passes, the index reads and the seeks: no
// crash, no leak, and every pass ends with its signal.
TEST(FileHandle, DamagedFiles)
{
    NEED_FILE_TOOLS();
    ASSERT_FALSE(Made().Wavs().empty());
    const std::string sources[] = {Made().H264(), Made().M2v(), Made().M4v(), Made().Hevc(), Made().Wavs()[1].path};
    // The fixed seed repeats the same damage for the same inputs. All files draw from one
    // generator, so adding a source or a variant changes the damage of those after it.
    std::mt19937 rng(5);
    for (const std::string& source : sources) {
        ASSERT_FALSE(source.empty());
        const std::vector<uint8_t> clean = testutil::ReadFile(source);
        for (int variant = 0; variant < 6; ++variant) {
            std::vector<uint8_t> bytes = clean;
            if (variant == 0) {
                // Keeps the first three fifths, so 1000 bytes become 600 and the file may end
                // within a frame.
                bytes.resize(bytes.size() * 3 / 5);
            } else if (variant == 1) {
                // The subtraction needs a file of more than 4096 bytes; it keeps the zeroed block
                // inside the buffer.
                const size_t at = rng() % (bytes.size() - 4096);
                std::memset(bytes.data() + at, 0, 4096);
            } else {
                // Variants 2 to 5 overwrite up to 40 single bytes; the same position may be drawn
                // twice.
                for (int n = 0; n < 40; ++n) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
            }
            const std::string path = testutil::TempPath(".bin");
            ASSERT_TRUE(testutil::WriteFile(path, bytes.data(), bytes.size()));
            SCOPED_TRACE(source + " variant " + std::to_string(variant));
            for (bool baseRead : {false, true}) {
                void* h = QN_CreateFileHandle(0, C(path));
                // Damage may keep the file from being opened as a media file, and null is an
                // accepted answer; there is then nothing to destroy.
                if (h == nullptr) continue;
                Pass pass;
                pass.handle.store(h);
                if (baseRead) QN_SetParam(h, QN_READ_BY_NO_INDEX, nullptr, 0);
                // A refusal is accepted too, and skips the wait because no signal follows. Once
                // the start answers 0, the signal has to come exactly once, however bad the data
                // is.
                if (QN_FileParser(h, &Pass::Index, &Pass::Info, &pass) == 0) {
                    ASSERT_TRUE(pass.WaitEnd());
                    EXPECT_EQ(pass.ends, 1);
                    for (size_t k = 0; k < pass.index.size(); ++k) {
                        QN_INDEX_INFO info = pass.index[k];
                        QN_FRAME_INFO frame;
                        // The answers of the reads and seeks are ignored, since damaged data may
                        // fail in many ways; what counts is that the calls return.
                        QN_GetFrameByIndex(h, &info, &frame);
                    }
                    int64_t offset = 0;
                    QN_FRAME_INFO frame;
                    // The limit of 2000 reads ends the loop even if the damage keeps the cursor
                    // from reaching an end.
                    for (int n = 0; n < 2000 && QN_FileReadOneFrame(h, &offset, &frame) == 0; ++n) {
                    }
                    QN_FileSeekByTime(h, 1500);
                    QN_FileSeekByOffset(h, static_cast<int64_t>(bytes.size() / 2), QN_SEEK_I_FRAME);
                    // One more read after the seeks, so that the position they leave behind is
                    // used as well.
                    QN_FileReadOneFrame(h, &offset, &frame);
                }
                EXPECT_EQ(QN_Destroy(h), 0);
            }
        }
    }
    EXPECT_EQ(CFileAnalyzer::LiveCount(), 0);
}
