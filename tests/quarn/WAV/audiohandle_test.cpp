// WAV, ADTS AAC and raw PCM through a demuxer handle: detected (or named) and cut in
// any pieces, they give the bytes ffmpeg decodes to.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Quarn/Quarn.h"
#include "TestUtil.h"

namespace {

using Bytes = std::vector<uint8_t>;

// What one run through a handle gave. The payloads are joined in delivery order, so the way the
// input was cut leaves no trace in them, while codecs gets one entry for each frame. The stream
// type stays -1 if the handle never fills it in.
struct Pushed {
    Bytes joined;
    int frames = 0;
    int streamType = -1;
    int failures = 0;
    std::vector<int> codecs;
};

// Sends the input piece by piece and takes out all finished frames after each piece. Type 0
// creates a handle that detects the format, any other value names it. The piece sizes must not add
// up to more than the input, because they are used directly as iterator offsets.
Pushed Push(const Bytes& input, const std::vector<size_t>& pieces, int type, const QN_RAWAUDIO_PARSER_PARAM* raw)
{
    Pushed out;
    void* h = type == 0 ? QN_CreateQuarn(1 << 20) : QN_CreateQuarnEx(type, 1 << 20);
    EXPECT_NE(h, nullptr);
    if (h == nullptr) return out;
    // Has to come before the first data: raw PCM has no header from which the rate and sample
    // width could be learned.
    if (raw != nullptr) {
        EXPECT_EQ(QN_SetParam(h, QN_PARAM_RAWAUDIO_PARSER, raw, sizeof(*raw)), 0);
    }
    size_t at = 0;
    for (size_t n : pieces) {
        // Each piece gets a buffer of its own with exactly its size, so a parser that reads beyond
        // the piece does not simply find the next bytes of the input there.
        Bytes piece(input.begin() + static_cast<long>(at), input.begin() + static_cast<long>(at + n));
        at += n;
        // With one-byte pieces the first calls cannot know the format yet, so the code for an
        // undetermined stream type is an expected answer and not a failure.
        const int r = QN_ParseData(h, piece.data(), static_cast<int>(piece.size()));
        // 7: a WAV data chunk head cut after its tag, waiting for the size.
        if (r != 0 && r != QN_ERROR_UNGET_STREAM_TYPE && r != QN_ERROR_INDEX_OUTOFRANGE) ++out.failures;
        // One piece can complete several frames, or none, so frames are fetched until the call
        // reports that there are no more.
        for (;;) {
            QN_FRAME_INFO f;
            std::memset(&f, 0, sizeof(f));
            if (QN_GetOneFrame(h, &f) != 0) break;
            EXPECT_EQ(f.frameType, 2);
            ++out.frames;
            out.codecs.push_back(f.frameEncodeType);
            // The bytes are copied at once, before the next fetch or parse call can change what
            // the pointer refers to. A frame without payload still counts as a frame but adds
            // nothing here.
            if (f.streamPointer != nullptr && f.streamLen > 0)
                out.joined.insert(out.joined.end(), f.streamPointer, f.streamPointer + f.streamLen);
        }
    }
    // Asked only after the last piece, since detection may need several of them, and before the
    // handle is destroyed.
    QN_GetStreamType(h, &out.streamType);
    EXPECT_EQ(QN_Destroy(h), 0);
    return out;
}

// Returns the command's output as a string, which can hold binary samples with zero bytes. A
// failed command is recorded, but the test goes on with whatever was captured.
std::string Raw(const std::string& cmd)
{
    std::string out;
    EXPECT_EQ(testutil::Run(cmd, &out), 0) << cmd;
    return out;
}

}  // namespace

TEST(AudioHandle, WavAndAdtsDetectedInAnyPieces)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string wav = testutil::TempPath(".wav"), aac = testutil::TempPath(".aac");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=8000 -t 1.2 -c:a pcm_mulaw " + wav));
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=300:sample_rate=32000 -t 1.2 -c:a aac " + aac));
    // The two expectations differ in kind. WAV frames carry samples only, so they are compared
    // with the data without its header, while ADTS frames keep their headers and joined together
    // must give the whole file. The lambda runs while the table is built, so the WAV file has to
    // exist by then.
    const struct {
        std::string path;
        int type;
        Bytes expect;
    } cases[] = {
        {wav, QN_STREAM_TYPE_WAV, [&] {
             const std::string s = Raw("ffmpeg -v error -i " + wav + " -c:a copy -f mulaw -");
             return Bytes(s.begin(), s.end());
         }()},
        {aac, QN_STREAM_TYPE_AAC_ADTS, testutil::ReadFile(aac)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Bytes input = testutil::ReadFile(c.path);
        for (const auto& pieces : {testutil::PiecesWhole(input.size()), testutil::PiecesRandom(input.size(), 9, 500),
                                   testutil::PiecesFixed(input.size(), 1)}) {
            const Pushed got = Push(input, pieces, 0, nullptr);
            EXPECT_EQ(got.streamType, c.type);
            EXPECT_EQ(got.failures, 0);
            EXPECT_EQ(got.joined, c.expect) << pieces.size() << " pieces";
        }
    }
}

TEST(AudioHandle, RawPcmWithItsParameters)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string s = Raw("ffmpeg -v error -f lavfi -i sine=sample_rate=8000 -t 1 -f alaw -");
    const Bytes input(s.begin(), s.end());
    QN_RAWAUDIO_PARSER_PARAM p;
    // Clears the fields that are not set below, so that none of them reaches the handle with a
    // random value.
    std::memset(&p, 0, sizeof(p));
    p.structSize = sizeof(p);
    p.encodetype = QN_ENCODE_AUDIO_G711A;
    p.sampleRate = 8000;
    p.bitsPerSample = 8;
    p.channels = 1;
    const Pushed got = Push(input, testutil::PiecesRandom(input.size(), 4, 700), QN_STREAM_TYPE_RAW_AUDIO, &p);
    EXPECT_EQ(got.failures, 0);
    EXPECT_EQ(got.frames, 25);  // 40 ms blocks of 320 bytes
    // This can hold for the full input only because nothing is left over: one second of 8-bit mono
    // at 8000 Hz is 8000 bytes, exactly 25 blocks of 320.
    EXPECT_EQ(got.joined, input);
    for (int codec : got.codecs) EXPECT_EQ(codec, QN_ENCODE_AUDIO_G711A);
}
