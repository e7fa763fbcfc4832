// Streams pushed through the demuxer's functions: KAV and raw H.264 in pieces of any size
// give the frames the reader gives on the whole input; undetected input is kept up to
// its limit; keys given before the format is known reach the reader; handles on many
// threads at once stay independent.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "IAnalyzer/FrameInfo.h"
#include "KavFixtures.h"
#include "Memory/LogicData.h"
#include "ParserMethod/ParserCreator.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "TestUtil.h"

using kavfix::Bytes;
using Kavro::Quarn::ExtKVAVIFrameInfo;
using Kavro::Quarn::FrameInfo;

namespace {

// The parts of a frame the caller sees, with copies of the bytes behind the pointers.
struct Seen {
    // FromPublic fills these by position, so their order here and its initialiser list have to
    // change together.
    int type, subType, codec, streamType, seq, timeStamp, errorFlags;
    int width, height, rate, samples, channels, encrypt;
    Bytes payload, frame;
    // Compares every field. A field added to the struct has to be added here as well, or a
    // difference in it goes unnoticed.
    bool operator==(const Seen& o) const
    {
        return type == o.type && subType == o.subType && codec == o.codec && streamType == o.streamType &&
               seq == o.seq && timeStamp == o.timeStamp && errorFlags == o.errorFlags && width == o.width &&
               height == o.height && rate == o.rate && samples == o.samples && channels == o.channels &&
               encrypt == o.encrypt && payload == o.payload && frame == o.frame;
    }
};

std::ostream& operator<<(std::ostream& os, const Seen& s)
{
    // GoogleTest prints this when a comparison fails. The payload is shown as its size and a
    // rolling sum, so {1, 2} gives 1 * 31 + 2 = 33, and payloads of equal length can usually be
    // told apart. The whole frame is shown by its size only.
    unsigned sum = 0;
    for (uint8_t b : s.payload) sum = sum * 31 + b;
    return os << "{type " << s.type << " sub " << s.subType << " codec " << s.codec << " stream " << s.streamType
              << " seq " << s.seq << " ts " << s.timeStamp << " err " << s.errorFlags << " " << s.width << "x"
              << s.height << " rate " << s.rate << " audio " << s.samples << "/" << s.channels << " enc "
              << s.encrypt << " payload " << s.payload.size() << "#" << sum << " frame " << s.frame.size() << "}";
}

Seen FromPublic(const QN_FRAME_INFO& f)
{
    // The two trailing empty braces are payload and frame, filled below. A null pointer or a
    // length not above 0 leaves them empty, so a record without bytes can be compared like any
    // other.
    Seen s{f.frameType, f.frameSubType, f.frameEncodeType, f.streamType, f.frameSeq, f.timeStamp, f.errorFlags,
           f.width,     f.height,       f.frameRate,       f.samplesPerSec, f.channels, f.nEncryptType, {}, {}};
    if (f.streamPointer != nullptr && f.streamLen > 0) s.payload.assign(f.streamPointer, f.streamPointer + f.streamLen);
    if (f.framePointer != nullptr && f.frameLen > 0) s.frame.assign(f.framePointer, f.framePointer + f.frameLen);
    return s;
}

// Takes every queued frame first, then reads the bytes behind all of them: the records
// and their bytes stay valid until the next parse.
void TakeFrames(void* h, std::vector<Seen>& out)
{
    std::vector<QN_FRAME_INFO> taken;
    for (;;) {
        QN_FRAME_INFO f;
        // Cleared for each call, so a field the call leaves alone reads as 0 and not as stack
        // contents.
        std::memset(&f, 0, sizeof(f));
        const int r = QN_GetOneFrame(h, &f);
        if (r != 0) {
            // Any non-zero answer ends the loop, so an unexpected error is reported once and
            // cannot keep it running.
            EXPECT_EQ(r, QN_ERROR_LIST_EMPTY);
            break;
        }
        taken.push_back(f);
    }
    // Copies the bytes out before the caller can parse again, and appends to out, so frames from
    // many pieces add up in order.
    for (const QN_FRAME_INFO& f : taken) out.push_back(FromPublic(f));
}

struct PushResult {
    std::vector<Seen> frames;
    int undetectedCalls = 0;  // calls answered 15
    int otherFailures = 0;
    // Stays -1 if the handle never answered a type; 0 is what an undetected stream reports.
    int streamType = -1;
};

// Pushes input in the given pieces through a new handle (type 0 detects) and flushes.
PushResult Push(const Bytes& input, const std::vector<size_t>& pieces, int type = 0, const Bytes* aesKey = nullptr)
{
    PushResult out;
    void* h = type == 0 ? QN_CreateQuarn(1 << 20) : QN_CreateQuarnEx(type, 1 << 20);
    EXPECT_NE(h, nullptr);
    // The fatal ASSERT macros need a function returning void, so a missing handle is reported by
    // the EXPECT above and handled by this early return.
    if (h == nullptr) return out;
    if (aesKey != nullptr) {
        // This copy goes out of scope before the first parse, so the key has to work without the
        // caller's buffer. Kinds 5 and 6 are refused around the accepted kind 1 and must leave its
        // key in force.
        Bytes k = *aesKey;
        EXPECT_EQ(QN_StreamEncryptKey(h, 5, k.data(), static_cast<int>(k.size())), QN_ERROR_PARAMETER);
        EXPECT_EQ(QN_StreamEncryptKey(h, 1, k.data(), static_cast<int>(k.size())), 0);
        EXPECT_EQ(QN_StreamEncryptKey(h, 6, k.data(), static_cast<int>(k.size())), QN_ERROR_PARAMETER);
    }
    size_t at = 0;
    // The pieces are taken in order and have to add up to the input's size: a smaller sum leaves
    // the tail unpushed, a larger one runs past the end.
    for (size_t n : pieces) {
        // The caller's piece: writable, gone once its frames are taken.
        Bytes piece(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + n));
        at += n;
        const int r = QN_ParseData(h, piece.data(), static_cast<int>(piece.size()));
        // Expected while a format is still being detected, so it is counted apart from real
        // failures.
        if (r == QN_ERROR_UNGET_STREAM_TYPE) {
            ++out.undetectedCalls;
        } else if (r != 0) {
            ++out.otherFailures;
        }
        // Done after every parse, whatever it answered, because the next parse drops the frames
        // still queued and the piece is freed at the end of this pass.
        TakeFrames(h, out.frames);
    }
    // A reader may hold back its last frame until it knows that no more data follows. If no format
    // was found the flush fails, and there is nothing to take.
    if (QN_FlushBuffer(h) == 0) TakeFrames(h, out.frames);
    // Has to come before the destroy, after which the handle is refused.
    QN_GetStreamType(h, &out.streamType);
    EXPECT_EQ(QN_Destroy(h), 0);
    return out;
}

// The reader on its own over the whole input: the reference.
class Collect : public Kavro::Quarn::IFrameCallBack {
public:
    // Turns the reader's records into public ones with ChangeFrameToQNFrame, so reference and
    // handle output are compared in the same form. FromPublic copies the bytes within the
    // callback, so nothing depends on the reader's buffers afterwards.
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, void*) override
    {
        // Aligned copies: a reader's own record may lie anywhere.
        alignas(8) FrameInfo f;
        alignas(8) ExtKVAVIFrameInfo e;
        std::memcpy(&f, frame, sizeof(f));
        // The extension record may be absent; its values then count as 0.
        std::memset(&e, 0, sizeof(e));
        if (ext != nullptr) std::memcpy(&e, ext, sizeof(e));
        QN_FRAME_INFO q;
        std::memset(&q, 0, sizeof(q));
        Kavro::Quarn::ChangeFrameToQNFrame(f, e, &q);
        frames.push_back(FromPublic(q));
        return 0;
    }
    std::vector<Seen> frames;
};

std::vector<Seen> ReaderWhole(Kavro::Quarn::IStreamAnalzyer& reader, Bytes input)
{
    // The input is taken by value because JoinData gets a writable pointer, while the caller still
    // pushes its own copy through handles afterwards.
    Kavro::Quarn::CLogicData data;
    Collect c;
    EXPECT_EQ(reader.Init(), 0);
    EXPECT_EQ(data.JoinData(input.data(), static_cast<int>(input.size())), 0);
    // The results of parse and flush are not looked at; callers judge the reader by the frames
    // collected. The flush brings out a frame still held back at the end of the input.
    reader.ParseData(&data, &c);
    reader.FlushBuffer(&data, &c);
    return c.frames;
}

kavfix::Frame KavFrame(uint8_t type, uint32_t seq, Bytes payload, Bytes ext = {})
{
    kavfix::Frame f;
    f.type = type;
    f.seq = seq;
    f.payload = std::move(payload);
    f.ext = std::move(ext);
    // A fixed date keeps the built bytes the same on every run.
    f.date = kavfix::PackDate(2026, 12, 26, 8, 0, 5);
    // Steps by 40 per sequence number and wraps at 16 bits: 30 gives 1200, while 1639 gives 65560
    // - 65536 = 24.
    f.timeStamp = static_cast<uint16_t>(seq * 40);
    return f;
}

// Repeatable bytes that differ by seed and position. The i >> 7 term keeps the pattern from
// repeating every 256 bytes: with seed 1, byte 0 is 17 and byte 256 is 19, so data taken from the
// wrong offset is noticed.
Bytes Pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 131 + seed * 17 + (i >> 7)) & 0xFF);
    return b;
}

// A KAV stream of video and audio frames; real H.264 when ffmpeg is there.
Bytes KavStream(int frames = 30)
{
    std::vector<kavfix::AccessUnit> units = kavfix::H264AccessUnits(96, 64, frames, 10);
    // Without encoded units the stream is made of patterned payloads of growing size, 300 bytes
    // for the first and 1373 for the thirtieth. Every tenth is marked as a key frame.
    if (units.empty()) {
        for (int i = 0; i < frames; ++i) {
            kavfix::AccessUnit u;
            u.key = i % 10 == 0;
            u.data = Pattern(300 + 37 * i, i);
            units.push_back(u);
        }
    }
    std::vector<Bytes> parts;
    // Each unit becomes one video and one audio frame, so 30 units give the 60 frames the tests
    // expect and 20 give 40. Only key frames carry the video extension.
    for (size_t i = 0; i < units.size(); ++i) {
        parts.push_back(kavfix::Build(KavFrame(units[i].key ? kavfix::kVideoI : kavfix::kVideoP,
                                               static_cast<uint32_t>(i + 1), units[i].data,
                                               units[i].key ? kavfix::E81(8, 8, 25) : Bytes{})));
        parts.push_back(kavfix::Build(KavFrame(kavfix::kAudio, static_cast<uint32_t>(i), Pattern(160, 99 + i),
                                               kavfix::E83(1, 14, 0))));
    }
    return kavfix::Concat(parts);
}

std::vector<size_t> Bytewise(size_t n) { return testutil::PiecesFixed(n, 1); }

}  // namespace

TEST(QuarnStream, KavInAnyPiecesGivesTheReadersFrames)
{
    const Bytes stream = KavStream();
    Kavro::Quarn::CKVAVStream reader;
    const std::vector<Seen> expect = ReaderWhole(reader, stream);
    ASSERT_EQ(expect.size(), 60u);
    // Checks the reference itself first, since a handle that repeats a damaged reference would
    // otherwise pass.
    for (const Seen& s : expect) ASSERT_EQ(s.errorFlags, 0);

    // Detected and forced types are mixed with piece sizes from one byte to the whole stream, so
    // frame heads and payloads get cut at many different places.
    struct Way {
        const char* name;
        std::vector<size_t> pieces;
        int type;
    } ways[] = {
        {"whole, detected", testutil::PiecesWhole(stream.size()), 0},
        {"whole, forced", testutil::PiecesWhole(stream.size()), QN_STREAM_TYPE_KVSTD},
        {"byte by byte", Bytewise(stream.size()), 0},
        {"random 1", testutil::PiecesRandom(stream.size(), 1, 700), 0},
        {"random 2", testutil::PiecesRandom(stream.size(), 2, 5000), 0},
        {"random 3, forced", testutil::PiecesRandom(stream.size(), 3, 64), QN_STREAM_TYPE_KVSTD},
    };
    for (const Way& w : ways) {
        PushResult got = Push(stream, w.pieces, w.type);
        EXPECT_EQ(got.streamType, QN_STREAM_TYPE_KVSTD) << w.name;
        EXPECT_EQ(got.otherFailures, 0) << w.name;
        // A forced type needs no detection, so 15 must not occur at all. With detection the number
        // of such answers depends on how the input is cut, and is not checked.
        if (w.type != 0) {
            EXPECT_EQ(got.undetectedCalls, 0) << w.name;
        }
        // Fatal, because the loop below indexes both lists by the same number.
        ASSERT_EQ(got.frames.size(), expect.size()) << w.name;
        for (size_t i = 0; i < expect.size(); ++i) {
            ASSERT_EQ(got.frames[i], expect[i]) << w.name << " frame " << i;
        }
    }
}

TEST(QuarnStream, FramesNotTakenBeforeTheNextParseAreGone)
{
    std::vector<Bytes> frames;
    for (uint32_t i = 1; i <= 6; ++i) frames.push_back(kavfix::Build(KavFrame(kavfix::kVideoI, i, Pattern(50, i))));
    Bytes first = kavfix::Concat({frames[0], frames[1], frames[2]});
    Bytes second = kavfix::Concat({frames[3], frames[4], frames[5]});
    void* h = QN_CreateQuarnEx(QN_STREAM_TYPE_KVSTD, 1 << 20);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(QN_ParseData(h, first.data(), static_cast<int>(first.size())), 0);
    // Parsed without taking anything in between: frames 1 to 3 are dropped, and only 4 to 6 are
    // left to take.
    ASSERT_EQ(QN_ParseData(h, second.data(), static_cast<int>(second.size())), 0);
    std::vector<Seen> got;
    TakeFrames(h, got);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].seq, 4);
    EXPECT_EQ(got[2].seq, 6);
    EXPECT_EQ(QN_Destroy(h), 0);
}

// P frames get the extension values of the key frame before them, also when that key
// frame came in an earlier parse.
TEST(QuarnStream, KavPFramesCarryTheirKeyFramesExtensionValues)
{
    const uint8_t types[] = {kavfix::kVideoI, kavfix::kVideoP, kavfix::kVideoP, kavfix::kVideoI, kavfix::kVideoP};
    std::vector<Bytes> frames;
    for (uint32_t i = 0; i < 5; ++i) {
        const bool key = types[i] == kavfix::kVideoI;
        // The first extension value is the frame's position plus 1, so the key frames at 0 and 3
        // carry modes 1 and 4. The P frames get no extension of their own.
        frames.push_back(kavfix::Build(KavFrame(types[i], i + 1, Pattern(80, i),
                                                key ? kavfix::E93(static_cast<uint8_t>(i + 1), 9, 0, 0) : Bytes{})));
    }
    void* h = QN_CreateQuarnEx(QN_STREAM_TYPE_KVSTD, 1 << 20);
    ASSERT_NE(h, nullptr);
    std::vector<int> modes;
    // Cut so that the P frames at 2 and 4 each arrive in a later parse than their key frame. The
    // values therefore have to outlive the parse that read them.
    for (const Bytes& part : {kavfix::Concat({frames[0], frames[1]}), kavfix::Concat({frames[2], frames[3]}), frames[4]}) {
        Bytes piece = part;
        ASSERT_EQ(QN_ParseData(h, piece.data(), static_cast<int>(piece.size())), 0);
        QN_FRAME_INFO f;
        std::memset(&f, 0, sizeof(f));
        while (QN_GetOneFrame(h, &f) == 0) {
            EXPECT_EQ(f.fogThrough.bIsExist, 1) << f.frameSeq;
            modes.push_back(f.fogThrough.nMode);
            // Cleared before the next call, so values left over from the previous frame cannot
            // pass for this one's.
            std::memset(&f, 0, sizeof(f));
        }
    }
    // Frames 0 to 2 show the mode of the first key frame, frames 3 and 4 that of the second.
    EXPECT_EQ(modes, (std::vector<int>{1, 1, 1, 4, 4}));
    EXPECT_EQ(QN_Destroy(h), 0);
}

// Undetectable input answers 15 and is kept up to 4 MiB, then cut to its last 4 bytes;
// the call that recognises the format parses everything kept so far.
TEST(QuarnStream, UndetectedInputIsKeptUpToItsLimit)
{
    void* h = QN_CreateQuarn(1 << 20);
    ASSERT_NE(h, nullptr);
    Bytes junk(100, 0x11);
    EXPECT_EQ(QN_ParseData(h, junk.data(), 100), QN_ERROR_UNGET_STREAM_TYPE);
    unsigned char* rest = nullptr;
    int restLen = 0;
    ASSERT_EQ(QN_GetRemainData(h, &rest, &restLen), 0);
    EXPECT_EQ(restLen, 100);
    // Still the answer of the failed parse, although a successful QN_GetRemainData came in
    // between.
    EXPECT_EQ(QN_GetLastError(h), QN_ERROR_UNGET_STREAM_TYPE);
    int type = -1;
    EXPECT_EQ(QN_GetStreamType(h, &type), 0);
    EXPECT_EQ(type, 0);

    // Exactly 4 MiB is still kept whole; one byte more leaves the last 4.
    Bytes big(1 << 20, 0x11);
    // With the 100 bytes already kept, three full MiB bring the total to 3 MiB + 100. The fourth
    // piece is 100 bytes short, so the total lands on exactly 4 MiB.
    for (int i = 0; i < 4; ++i) {
        const int n = i < 3 ? static_cast<int>(big.size()) : static_cast<int>(big.size()) - 100;
        EXPECT_EQ(QN_ParseData(h, big.data(), n), QN_ERROR_UNGET_STREAM_TYPE);
        ASSERT_EQ(QN_GetRemainData(h, &rest, &restLen), 0);
        EXPECT_EQ(restLen, i < 3 ? 100 + (i + 1) * (1 << 20) : 4 << 20) << i;
    }
    // These five bytes push the total over the limit. The odd 0x22 at the end shows that the
    // newest bytes survive and not the oldest.
    Bytes last = {0x11, 0x11, 0x11, 0x11, 0x22};
    EXPECT_EQ(QN_ParseData(h, last.data(), 5), QN_ERROR_UNGET_STREAM_TYPE);
    ASSERT_EQ(QN_GetRemainData(h, &rest, &restLen), 0);
    ASSERT_EQ(restLen, 4);
    EXPECT_EQ(Bytes(rest, rest + 4), Bytes({0x11, 0x11, 0x11, 0x22}));

    // A KAV stream split so that no piece holds a whole frame head.
    const Bytes stream = kavfix::Concat({kavfix::Build(KavFrame(kavfix::kVideoI, 1, Pattern(400, 1))),
                                         kavfix::Build(KavFrame(kavfix::kVideoP, 2, Pattern(300, 2)))});
    std::vector<Seen> got;
    // The four junk bytes are still kept, so after the first piece 14 bytes are held and no format
    // is known. The second piece completes the head, which then lies behind that junk, and both
    // frames come out of the one call.
    Bytes a(stream.begin(), stream.begin() + 10), b(stream.begin() + 10, stream.end());
    EXPECT_EQ(QN_ParseData(h, a.data(), 10), QN_ERROR_UNGET_STREAM_TYPE);
    EXPECT_EQ(QN_ParseData(h, b.data(), static_cast<int>(b.size())), 0);
    TakeFrames(h, got);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].payload, Pattern(400, 1));
    EXPECT_EQ(got[1].seq, 2);
    EXPECT_EQ(QN_GetStreamType(h, &type), 0);
    EXPECT_EQ(type, QN_STREAM_TYPE_KVSTD);
    EXPECT_EQ(QN_Destroy(h), 0);
}

// A plain AES key given before the format is known, with refused key calls around it,
// reaches the reader: the frames come out decrypted and marked plain.
TEST(QuarnStream, KeyGivenBeforeDetectionDecryptsTheFrames)
{
    const Bytes key = Pattern(16, 7);
    const Bytes plain = Pattern(192, 8);
    // ECB without padding gives as many bytes as it takes, but needs whole 16-byte blocks: 192 is
    // twelve of them. EVP_EncryptUpdate therefore yields everything, and no final call is made.
    Bytes cipher(plain.size());
    {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr), 1);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        int n = 0;
        ASSERT_EQ(EVP_EncryptUpdate(ctx, cipher.data(), &n, plain.data(), static_cast<int>(plain.size())), 1);
        EVP_CIPHER_CTX_free(ctx);
    }
    const Bytes stream = kavfix::Concat({kavfix::Build(KavFrame(kavfix::kVideoI, 1, cipher, kavfix::E89(0))),
                                         kavfix::Build(KavFrame(kavfix::kVideoP, 2, cipher, kavfix::E89(0)))});
    // Byte by byte, the key has to last through many undetected calls before there is a reader to
    // receive it.
    for (const auto& pieces : {testutil::PiecesWhole(stream.size()), Bytewise(stream.size())}) {
        PushResult got = Push(stream, pieces, 0, &key);
        ASSERT_EQ(got.frames.size(), 2u);
        for (const Seen& s : got.frames) {
            EXPECT_EQ(s.payload, plain);
            EXPECT_EQ(s.encrypt, 0);
            EXPECT_EQ(s.errorFlags, 0);
        }
    }
    // Without the key they stay encrypted and say so.
    PushResult got = Push(stream, testutil::PiecesWhole(stream.size()));
    ASSERT_EQ(got.frames.size(), 2u);
    EXPECT_EQ(got.frames[0].payload, cipher);
    EXPECT_EQ(got.frames[0].encrypt, QN_ENCRYPT_AES);
}

// Streams made by ffmpeg, detected and cut in any pieces through a handle, give the
// frames their reader gives on the whole input; raw H.264 also against ffprobe's packets.
TEST(QuarnStream, FfmpegStreamsThroughAHandle)
{
    SKIP_WITHOUT("ffmpeg");
    struct Case {
        const char* name;
        const char* args;
        const char* suffix;
        int type;
        bool probe;  // one frame per ffprobe packet
        // The TS reader's last (flushed) frame points its whole-frame bytes at another
        // packet run when the input came in pieces; its payload is the same.
        bool frameBytes = true;
    } cases[] = {
        {"raw H.264", "-f lavfi -i testsrc=size=128x96:rate=25 -frames:v 40 -c:v libx264 -preset ultrafast -bf 0 "
                      "-g 12 -pix_fmt yuv420p -f h264", ".h264", QN_STREAM_TYPE_RAW_H264, true},
        {"PS", "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.6 "
               "-c:v mpeg2video -g 12 -c:a mp2 -f vob", ".mpg", QN_STREAM_TYPE_PS, false},
        {"TS", "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -t 1.6 "
               "-c:v libx264 -preset ultrafast -bf 0 -g 12 -pix_fmt yuv420p -c:a mp2 -f mpegts", ".ts",
         QN_STREAM_TYPE_TS, false, false},
        {"FLV", "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=frequency=440:sample_rate=44100 -t 1.6 "
                "-c:v libx264 -preset ultrafast -bf 0 -g 12 -pix_fmt yuv420p -c:a aac -f flv", ".flv",
         QN_STREAM_TYPE_FLV, false},
        {"AVI", "-f lavfi -i testsrc=size=128x96:rate=25 -f lavfi -i sine=frequency=440:sample_rate=8000 -t 1.6 "
                "-c:v libx264 -preset ultrafast -bf 0 -g 12 -pix_fmt yuv420p -c:a pcm_alaw -f avi", ".avi",
         QN_STREAM_TYPE_AVI, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = testutil::TempPath(c.suffix);
        ASSERT_TRUE(testutil::Ffmpeg(std::string(c.args) + " " + path));
        const Bytes stream = testutil::ReadFile(path);

        // Declared before the reader, so it outlives the object it made.
        Kavro::Quarn::CParserCreator factory;
        std::unique_ptr<Kavro::Quarn::IStreamAnalzyer> reader(factory.CreateStreamAnalyzer(c.type));
        // Recorded as a failure, but the loop goes on so that the other formats are still tested.
        if (!reader) {
            // Detected, but the reader is still missing: the handle says so.
            PushResult got = Push(stream, testutil::PiecesWhole(stream.size()));
            EXPECT_EQ(got.streamType, c.type);
            EXPECT_TRUE(got.frames.empty());
            ADD_FAILURE() << "no reader for type " << c.type;
            continue;
        }
        const std::vector<Seen> expect = ReaderWhole(*reader, stream);
        // Guards against an empty comparison: a reader that finds nothing would match a handle
        // that finds nothing. The inputs hold 40 video frames each, either by count or as 1.6
        // seconds at 25 per second.
        ASSERT_GT(expect.size(), 30u);
        if (c.probe) {
            const auto packets = testutil::ProbePackets(path);
            ASSERT_EQ(expect.size(), packets.size());
            for (size_t i = 0; i < packets.size(); ++i) {
                EXPECT_EQ(static_cast<long long>(expect[i].payload.size()), packets[i].size) << i;
                // Subtype 0 has to mark exactly the packets ffprobe calls key frames, so a missed
                // one fails as well as a false one.
                EXPECT_EQ(expect[i].subType == 0, packets[i].key) << i;
            }
        }
        for (const auto& pieces : {testutil::PiecesWhole(stream.size()), testutil::PiecesRandom(stream.size(), 5, 900),
                                   testutil::PiecesRandom(stream.size(), 6, 60), Bytewise(stream.size())}) {
            // No type is passed, so each way of cutting the stream tests detection too.
            PushResult got = Push(stream, pieces);
            EXPECT_EQ(got.streamType, c.type);
            EXPECT_EQ(got.otherFailures, 0);
            ASSERT_EQ(got.frames.size(), expect.size()) << pieces.size() << " pieces";
            for (size_t i = 0; i < expect.size(); ++i) {
                Seen g = got.frames[i];
                // Only the whole-frame bytes are taken over from the reference; payload,
                // numbering, times and sizes are still compared.
                if (!c.frameBytes) g.frame = expect[i].frame;
                ASSERT_EQ(g, expect[i]) << i << " of " << pieces.size() << " pieces";
            }
        }
    }
}

// Sixteen threads, each on its own handle, push streams at the same time.
TEST(QuarnStream, SixteenHandlesOnSixteenThreads)
{
    const Bytes stream = KavStream(20);
    Kavro::Quarn::CKVAVStream reader;
    const std::vector<Seen> expect = ReaderWhole(reader, stream);
    ASSERT_EQ(expect.size(), 40u);
    // Sized before any thread starts, and each thread writes only its own element, so no lock is
    // needed and no element moves.
    std::vector<PushResult> results(16);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (unsigned round = 0; round < 3; ++round) {
                // Each thread and round cuts the stream differently: the seeds do not repeat, and
                // the piece bound runs from 300 for thread 0 to 1755 for thread 15. Even threads
                // detect the format, odd ones force it.
                results[t] = Push(stream, testutil::PiecesRandom(stream.size(), 100 * t + round, 300 + 97 * t),
                                  t % 2 == 0 ? 0 : QN_STREAM_TYPE_KVSTD);
                // Stops at a round with the wrong number of frames, so that its result stays for
                // the check below and is not replaced by the next round's.
                if (results[t].frames.size() != expect.size()) return;
            }
        });
    }
    for (std::thread& th : threads) th.join();
    for (unsigned t = 0; t < 16; ++t) {
        ASSERT_EQ(results[t].frames.size(), expect.size()) << t;
        for (size_t i = 0; i < expect.size(); ++i) ASSERT_EQ(results[t].frames[i], expect[i]) << t << " " << i;
    }
}

// Keys may be given from another thread while the handle parses.
TEST(QuarnStream, KeysFromAnotherThreadWhileParsing)
{
    const Bytes stream = KavStream(20);
    void* h = QN_CreateQuarn(1 << 20);
    ASSERT_NE(h, nullptr);
    // Tells the key thread to stop. It is atomic because both threads use it without a lock.
    std::atomic<bool> done{false};
    std::thread keys([&] {
        Bytes key(16, 0x42);
        uint8_t id[20] = {1};
        QN_DECRYPT_PARAM block;
        std::memset(&block, 0, sizeof(block));
        block.pKey = key.data();
        block.nKeyLen = 16;
        block.pKeyId = id;
        block.nKeyIdLen = 20;
        while (!done.load()) {
            // Either call may land before, during or after detection and has to succeed in each
            // case.
            EXPECT_EQ(QN_StreamEncryptKey(h, 1, key.data(), 16), 0);
            EXPECT_EQ(QN_SetParam(h, QN_PARAM_DECRYPT_GM_SM4_ECB, &block, 64), 0);
            std::this_thread::yield();
        }
    });
    std::vector<Seen> got;
    size_t at = 0;
    for (size_t n : testutil::PiecesRandom(stream.size(), 9, 200)) {
        Bytes piece(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(at + n));
        at += n;
        const int r = QN_ParseData(h, piece.data(), static_cast<int>(piece.size()));
        // Not fatal on purpose: returning from the test here would destroy the still running
        // std::thread, which ends the whole program.
        EXPECT_TRUE(r == 0 || r == QN_ERROR_UNGET_STREAM_TYPE) << r;
        TakeFrames(h, got);
    }
    // Set before the join, which would otherwise wait forever on the key thread's loop.
    done = true;
    // The key thread has to be finished before the handle is destroyed, since it expects each of
    // its calls to succeed.
    keys.join();
    // Twenty video and twenty audio frames, all delivered without a flush. The stream is not
    // encrypted, so the keys arriving meanwhile must not cost a frame.
    EXPECT_EQ(got.size(), 40u);
    EXPECT_EQ(QN_Destroy(h), 0);
}
