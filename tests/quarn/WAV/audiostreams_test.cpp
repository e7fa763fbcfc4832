// WAV, ADTS AAC and raw PCM readers: ffmpeg-made inputs against ffmpeg's raw sample
// output and ffprobe's packets; hand-made headers for block sizes, split headers and
// false ADTS syncs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "ContainerReaderFixtures.h"
#include "StreamAnalzyer/AACStream/AACStream.h"
#include "StreamAnalzyer/RawAudioStream/RawAudioStream.h"
#include "StreamAnalzyer/WAVStream/WavStream.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;
using crfix::Bytes;
using crfix::Got;

namespace {

// A factory, because the feeding and mutation helpers need a new reader for each run; state left
// by one run would spoil the next.
IStreamAnalzyer* MakeWav() { return new CWavStream; }
IStreamAnalzyer* MakeAac() { return new CAACStream; }

// Appends the value lowest byte first, as RIFF files store numbers: 8000 is 0x1F40 and becomes 40
// 1F 00 00.
void Le32(Bytes& b, uint32_t v)
{
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(v >> (8 * k)));
}

void Le16(Bytes& b, uint16_t v)
{
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// A canonical 44-byte header followed by the payload (data size given or the payload's).
Bytes Wav(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits, uint16_t blockAlign, const Bytes& payload,
          int64_t dataSize = -1)
{
    Bytes b = {'R', 'I', 'F', 'F'};
    // The RIFF size counts what follows it: 4 bytes for WAVE, 24 for the fmt chunk and 8 for the
    // data chunk head make 36, plus the payload. It follows the real payload even when the data
    // size is set to something else.
    Le32(b, static_cast<uint32_t>(36 + payload.size()));
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Le32(b, 16);
    Le16(b, tag);
    Le16(b, channels);
    Le32(b, rate);
    // Bytes per second: 8000 Hz with a block align of 2 gives 16000. A block align of 0 makes this
    // field 0 too.
    Le32(b, rate * blockAlign);
    Le16(b, blockAlign);
    Le16(b, bits);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    // A negative size means the payload's own. The parameter is signed and 64 bits wide so that 0
    // can still be asked for as a real data size.
    Le32(b, static_cast<uint32_t>(dataSize < 0 ? static_cast<int64_t>(payload.size()) : dataSize));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// Neighbouring bytes differ, so lost or shifted bytes show up. The product alone would repeat
// every 256 bytes; the second term breaks that, as byte 0 is 0 but byte 256 is 1792 + 1, which is
// stored as 1.
Bytes Ramp(size_t n)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
    return b;
}

Bytes Joined(const std::vector<Got>& got)
{
    Bytes out;
    for (const Got& g : got) out.insert(out.end(), g.payload.begin(), g.payload.end());
    return out;
}

// One ADTS header (no CRC) for a frame of len bytes.
Bytes Adts(int rateIndex, int channels, uint32_t len)
{
    // The length counts the header as well and has 13 bits spread over three bytes: the top 2, the
    // middle 8 and the low 3. For 300 these are 0, 37 and 4, so the fifth byte is 0x25 and the
    // sixth 0x9F. Lengths above 8191 do not fit.
    return {0xFF,
            0xF1,
            static_cast<uint8_t>((1 << 6) | (rateIndex << 2) | (channels >> 2)),
            static_cast<uint8_t>(((channels & 3) << 6) | (len >> 11)),
            static_cast<uint8_t>(len >> 3),
            static_cast<uint8_t>(((len & 7) << 5) | 0x1F),
            0xFC};
}

// The length includes the 7 header bytes, so 40 gives 33 bytes of fill. A length below 7 would cut
// the header itself; the tests that need such a header take it from Adts directly.
Bytes AdtsFrame(int rateIndex, uint32_t len, uint8_t fill)
{
    Bytes f = Adts(rateIndex, 2, len);
    f.resize(len, fill);
    return f;
}

}  // namespace

// ---- WAV ----

TEST(WavStream, FfmpegFilesConcatenateToTheRawSamples)
{
    SKIP_WITHOUT("ffmpeg");
    const struct {
        const char* codec;
        const char* raw;
        const char* args;
        int encode, channels, rate, bits;
    } cases[] = {{"pcm_s16le", "s16le", "-ac 2 -ar 16000", QN_ENCODE_AUDIO_PCM16, 2, 16000, 16},
                 {"pcm_alaw", "alaw", "-ar 8000", QN_ENCODE_AUDIO_G711A, 1, 8000, 8},
                 {"pcm_mulaw", "mulaw", "-ar 8000", QN_ENCODE_AUDIO_G711U, 1, 8000, 8},
                 {"pcm_u8", "u8", "-ar 8000", QN_ENCODE_AUDIO_PCM, 1, 8000, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codec);
        const std::string path = testutil::TempPath(".wav");
        ASSERT_TRUE(testutil::Ffmpeg(std::string("-f lavfi -i sine=frequency=300:sample_rate=44100 -t 1.3 -c:a ") +
                                     c.codec + " " + c.args + " " + path));
        std::string raw;
        // Copying the codec takes the stored samples out of the file without converting them, so
        // the comparison is byte for byte.
        ASSERT_EQ(testutil::Run("ffmpeg -v error -i " + path + " -c:a copy -f " + c.raw + " -", &raw), 0);
        const std::vector<Got> got = crfix::FeedAllWays(MakeWav, testutil::ReadFile(path));
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(Joined(got), Bytes(raw.begin(), raw.end()));
        for (size_t i = 0; i < got.size(); ++i) {
            // The unary plus turns a narrow field into an int, so that a failure prints a number
            // and not a character.
            EXPECT_EQ(+got[i].f.frameType, 2);
            EXPECT_EQ(+got[i].f.streamType, 17);
            EXPECT_EQ(+got[i].f.frameEncodeType, c.encode);
            EXPECT_EQ(+got[i].f.channels, c.channels);
            EXPECT_EQ(+got[i].f.samplesPerSec, c.rate);
            EXPECT_EQ(+got[i].f.bitsPerSample, c.bits);
            EXPECT_EQ(+got[i].f.frameSeq, static_cast<int>(i + 1));
            // Only the last block may be short: 10400 bytes of data come as 4096, 4096 and 2208.
            if (i + 1 < got.size()) {
                EXPECT_EQ(got[i].payload.size(), 4096u);
            }
        }
    }
}

TEST(WavStream, BlocksAcrossInputs)
{
    // Two whole blocks and 100 bytes, 8292 in all; with the 44-byte header the file has 8336.
    const Bytes audio = Ramp(4096 * 2 + 100);
    const Bytes file = Wav(1, 1, 8000, 16, 2, audio);
    {
        // 1000 bytes: no whole block yet; the next input starts it at the first audio byte.
        CWavStream reader;
        // The first piece holds the header and 956 audio bytes. They must be kept, and the header
        // must not be parsed again or counted as audio when the other 7336 bytes arrive.
        const crfix::FeedResult r = crfix::Feed(reader, file, {1000, file.size() - 1000});
        ASSERT_EQ(r.got.size(), 3u);
        EXPECT_EQ(r.got[0].payload, Bytes(audio.begin(), audio.begin() + 4096));
        EXPECT_EQ(Joined(r.got), audio);
        EXPECT_EQ(r.got[2].payload.size(), 100u);  // the rest of the data chunk
    }
    {
        CWavStream reader;
        // The header still announces 8292 bytes, but the input stops after 8192. Both pieces end
        // exactly on a block boundary, so each completes one block and no empty or short one may
        // follow.
        const Bytes two(file.begin(), file.begin() + 44 + 8192);
        const crfix::FeedResult r = crfix::Feed(reader, two, {44 + 4096, 4096});
        ASSERT_EQ(r.got.size(), 2u);
        EXPECT_EQ(Joined(r.got), Bytes(audio.begin(), audio.begin() + 8192));
    }
    crfix::FeedAllWays(MakeWav, file);
}

TEST(WavStream, FormatRules)
{
    // For IMA the block align is the block size, with 4096 as the fallback when it is 0; the other
    // tags get 4096 whatever their block align. Reported bits are not always the header's: the 4
    // of IMA and the 0 of the last two rows come out as 16. An unknown tag is still delivered,
    // with encode type 0.
    const struct {
        const char* name;
        uint16_t tag, bits, blockAlign;
        int encode, reportedBits;
        size_t block;
    } cases[] = {{"ima", 17, 4, 1024, QN_ENCODE_AUDIO_IMA, 16, 1024},
                 {"ima without block align", 17, 4, 0, QN_ENCODE_AUDIO_IMA, 16, 4096},
                 {"alaw", 6, 8, 1, QN_ENCODE_AUDIO_G711A, 8, 4096},
                 {"aac tag", 255, 0, 1, QN_ENCODE_AUDIO_AAC, 16, 4096},
                 {"unknown tag", 0x55, 0, 1, 0, 16, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes audio = Ramp(c.block * 3);
        const std::vector<Got> got = crfix::FeedAllWays(MakeWav, Wav(c.tag, 1, 8000, c.bits, c.blockAlign, audio), false);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].payload.size(), c.block);
        EXPECT_EQ(+got[0].f.frameEncodeType, c.encode);
        EXPECT_EQ(+got[0].f.bitsPerSample, c.reportedBits);
        EXPECT_EQ(Joined(got), audio);
    }
}

// The data chunk size bounds delivery; what follows is dropped, not kept.
TEST(WavStream, DataChunkSize)
{
    const Bytes audio = Ramp(5000);
    // An empty chunk, one below a block, exactly one block, and a block with a rest of 404 bytes.
    // The payload always has 5000 bytes, so each case has bytes beyond the declared end.
    for (const int64_t dataSize : {int64_t(0), int64_t(10), int64_t(4096), int64_t(4500)}) {
        SCOPED_TRACE(dataSize);
        CWavStream reader;
        CLogicData logic;
        crfix::Collector col;
        Bytes file = Wav(1, 1, 8000, 16, 2, audio, dataSize);
        logic.JoinData(file.data(), static_cast<int>(file.size()));
        reader.ParseData(&logic, &col);
        // A second input that lies wholly behind the chunk. The reader has to remember that the
        // chunk is finished and not take these bytes for more audio.
        Bytes more(20000, 0x42);
        logic.JoinData(more.data(), static_cast<int>(more.size()));
        reader.ParseData(&logic, &col);
        EXPECT_EQ(Joined(col.got), Bytes(audio.begin(), audio.begin() + dataSize));
        // Ten fresh bytes are joined before measuring. Anything left from the 20000 or from the
        // end of the file would make the size larger than 10.
        Bytes probe(10, 0);
        logic.JoinData(probe.data(), static_cast<int>(probe.size()));
        EXPECT_EQ(logic.Size(), 10);  // nothing kept from before
    }
}

TEST(WavStream, SplitDataChunkHead)
{
    Bytes file = Wav(1, 1, 8000, 16, 2, Ramp(4096));
    CWavStream reader;
    CLogicData logic;
    crfix::Collector col;
    // Bytes 36 to 39 are the data tag and 40 to 43 its size, so this input ends right after the
    // tag.
    logic.JoinData(file.data(), 40);  // cut inside the data size
    // The error only means that more input is needed. The reader stays usable, and the next call
    // goes on from the kept bytes without the header being sent again.
    EXPECT_EQ(reader.ParseData(&logic, &col), QN_ERROR_INDEX_OUTOFRANGE);
    logic.JoinData(file.data() + 40, static_cast<int>(file.size()) - 40);
    EXPECT_EQ(reader.ParseData(&logic, &col), QN_SUCCESS);
    ASSERT_EQ(col.got.size(), 1u);
    EXPECT_EQ(col.got[0].payload, Ramp(4096));
    EXPECT_EQ(reader.ParseData(nullptr, &col), QN_ERROR_PARAMETER);
}

// ---- ADTS AAC ----

TEST(AacStream, FfmpegFileEqualsProbedPackets)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string path = testutil::TempPath(".aac");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=500:sample_rate=44100 -t 1.5 -c:a aac -b:a 96k " + path));
    const Bytes file = testutil::ReadFile(path);
    const std::vector<Got> got = crfix::FeedAllWays(MakeAac, file);
    const auto probe = testutil::ProbePackets(path);
    ASSERT_EQ(got.size(), probe.size());
    size_t at = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(static_cast<long long>(got[i].payload.size()), probe[i].size);
        // The offset moves on by the size of each payload, so a frame must start exactly where the
        // one before it ended. The final check then shows that the frames cover the file without a
        // gap.
        EXPECT_EQ(got[i].payload, Bytes(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + probe[i].size)));
        at += got[i].payload.size();
        EXPECT_EQ(+got[i].f.frameEncodeType, QN_ENCODE_AUDIO_AAC);
        EXPECT_EQ(+got[i].f.streamType, 156);
        EXPECT_EQ(+got[i].f.samplesPerSec, 44100);
        EXPECT_EQ(+got[i].f.channels, 1);
        EXPECT_EQ(+got[i].f.frameSeq, static_cast<int>(i + 1));
        // A frame has 1024 samples, and the first one is already stamped with its end: 1024000 /
        // 44100 gives 23. The stamp comes from the running total, since adding 23 each time would
        // drift: frame 5 must show 116, not 115.
        EXPECT_EQ(+got[i].f.timeStamp, static_cast<int>(1024000 * (i + 1) / 44100));
    }
    EXPECT_EQ(at, file.size());
}

// Sync bits in garbage whose header has a reserved sampling index or a length below
// the header's own are no frames: the reader scans on and finds the real ones.
TEST(AacStream, FalseSyncsAndGarbage)
{
    Bytes s = {0x12, 0x00, 0x34};
    // Index 13 is reserved, so the length must not be believed either. Skipping 300 bytes would
    // jump over everything that follows, which is only 119 bytes, and lose all three real frames.
    const Bytes reserved = Adts(13, 2, 300);
    s.insert(s.end(), reserved.begin(), reserved.end());
    const Bytes tiny = Adts(4, 2, 3);
    s.insert(s.end(), tiny.begin(), tiny.end());
    // A length of 0 would leave a reader that trusts it at the same position for ever.
    const Bytes zero = Adts(4, 2, 0);
    s.insert(s.end(), zero.begin(), zero.end());
    // Index 9 is 12000 Hz and index 3 is 48000 Hz, so the rate changes before the third frame.
    const Bytes f1 = AdtsFrame(9, 40, 0x11), f2 = AdtsFrame(9, 33, 0x22), f3 = AdtsFrame(3, 20, 0x33);
    for (const Bytes* f : {&f1, &f2, &f3}) s.insert(s.end(), f->begin(), f->end());
    s.insert(s.end(), 12, 0);  // lets the last frame pass the look-ahead
    const std::vector<Got> got = crfix::FeedAllWays(MakeAac, s);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].payload, f1);
    EXPECT_EQ(got[1].payload, f2);
    EXPECT_EQ(got[2].payload, f3);
    EXPECT_EQ(+got[0].f.samplesPerSec, 12000);
    // 1024000 / 12000 is 85.33, cut to 85, and two frames give 170. After the rate change the
    // expected stamp is 170 + 21, both cut to whole milliseconds; the exact sum of 170.67 and
    // 21.33 would be 192.
    EXPECT_EQ(+got[0].f.timeStamp, 85);
    EXPECT_EQ(+got[1].f.timeStamp, 170);
    EXPECT_EQ(+got[2].f.timeStamp, 191);  // + 1024000 / 48000
    EXPECT_EQ(+got[2].f.channels, 2);
}

TEST(AacStream, ReservedHeaderAtTheEndDoesNotStall)
{
    CAACStream reader;
    CLogicData logic;
    crfix::Collector col;
    // With all bits set the sampling index is 15 and the length 8191. Each position looks like a
    // sync, but none may make the reader wait for that many bytes.
    Bytes bad(64, 0xFF);  // sync bits everywhere, always with a reserved index
    for (int round = 0; round < 50; ++round) {
        logic.JoinData(bad.data(), static_cast<int>(bad.size()));
        reader.ParseData(&logic, &col);
    }
    // 3200 bytes have been joined by now, so a reader that did not drop the rejected ones would be
    // far above 75.
    EXPECT_LE(logic.Size(), 64 + 11);  // only a header look-ahead is kept
    EXPECT_TRUE(col.got.empty());
    EXPECT_EQ(reader.ParseData(&logic, nullptr), QN_ERROR_PARAMETER);
}

// ---- raw PCM ----

TEST(RawAudioStream, BlockSizesAndParameters)
{
    // A block is 40 ms, a 25th of a second: 44100 Hz with 16 bits and two channels is 176400 bytes
    // per second, which gives 7056.
    const struct {
        long rate, bits, channels;
        size_t block;
    } cases[] = {{8000, 16, 1, 640}, {44100, 16, 2, 7056}, {8000, 8, 1, 320}, {16000, 16, 1, 1280}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.block);
        auto make = [&c]() -> IStreamAnalzyer* {
            auto* r = new CRawAudioStream;
            EXPECT_EQ(r->SetParam("rawaudio_encodetype", QN_ENCODE_AUDIO_PCM16), 1);
            EXPECT_EQ(r->SetParam("rawaudio_sample_rate", c.rate), 1);
            EXPECT_EQ(r->SetParam("rawaudio_bitspersample", c.bits), 1);
            EXPECT_EQ(r->SetParam("rawaudio_channel", c.channels), 1);
            // A name the reader does not know is also answered with 1 and must not disturb the
            // four settings before it.
            EXPECT_EQ(r->SetParam("rawaudio_other", 99), 1);
            return r;
        };
        // Five and a half blocks. Raw PCM has no mark for its end, so the last half is never
        // delivered and only five frames are expected.
        const Bytes input = Ramp(c.block * 5 + c.block / 2);
        const std::vector<Got> got = crfix::FeedAllWays(make, input, c.block < 1000);
        ASSERT_EQ(got.size(), 5u);
        EXPECT_EQ(Joined(got), Bytes(input.begin(), input.begin() + static_cast<long>(c.block * 5)));
        EXPECT_EQ(+got[4].f.frameSeq, 5);
        EXPECT_EQ(+got[0].f.streamType, 32);
        EXPECT_EQ(+got[0].f.samplesPerSec, c.rate);
        EXPECT_EQ(+got[0].f.channels, c.channels);
        EXPECT_EQ(+got[0].f.frameEncodeType, QN_ENCODE_AUDIO_PCM16);
    }
}

// Missing or absurd parameters answer 6 (no overflow in the block size) until usable
// ones are set; the block size then stays fixed.
TEST(RawAudioStream, UnusableParameters)
{
    CRawAudioStream reader;
    CLogicData logic;
    crfix::Collector col;
    Bytes data = Ramp(2000);
    logic.JoinData(data.data(), static_cast<int>(data.size()));
    EXPECT_EQ(reader.ParseData(&logic, &col), QN_ERROR_PARAMETER);
    // The product of these three values goes far beyond 32 bits. Wrapped around, it could look
    // like a usable block size, so the reader has to refuse it.
    reader.SetParam("rawaudio_sample_rate", 0x7FFFFFFF);
    reader.SetParam("rawaudio_bitspersample", 0x7FFF);
    reader.SetParam("rawaudio_channel", 0x7FFF);
    EXPECT_EQ(reader.ParseData(&logic, &col), QN_ERROR_PARAMETER);
    // A negative rate must be refused as well, not turned into a huge unsigned size.
    reader.SetParam("rawaudio_sample_rate", -8000);
    EXPECT_EQ(reader.ParseData(&logic, &col), QN_ERROR_PARAMETER);
    reader.SetParam("rawaudio_sample_rate", 8000);
    reader.SetParam("rawaudio_bitspersample", 8);
    reader.SetParam("rawaudio_channel", 1);
    // The 2000 bytes joined at the start have survived the three refused calls. At 320 bytes a
    // block they give six frames and leave 80 bytes.
    EXPECT_EQ(reader.ParseData(&logic, &col), QN_SUCCESS);
    reader.SetParam("rawaudio_channel", 2);  // fields change, the block size does not
    // 80 kept bytes and 400 new ones make 480, enough for one more block of 320. Had the block
    // size followed the new channel count to 640, no seventh frame would come, although that frame
    // does report two channels.
    Bytes more = Ramp(400);
    logic.JoinData(more.data(), static_cast<int>(more.size()));
    EXPECT_EQ(reader.ParseData(&logic, &col), QN_SUCCESS);
    ASSERT_EQ(col.got.size(), 7u);
    EXPECT_EQ(col.got[6].payload.size(), 320u);
    EXPECT_EQ(+col.got[6].f.channels, 2);
    EXPECT_EQ(reader.ParseData(nullptr, &col), QN_ERROR_PARAMETER);
}

TEST(RawAudioStream, FfmpegRawSamples)
{
    SKIP_WITHOUT("ffmpeg");
    for (const char* fmt : {"s16le", "alaw", "mulaw"}) {
        SCOPED_TRACE(fmt);
        std::string raw;
        // 1.01 seconds are 8080 samples, 25 blocks and a rest of 80 samples, so the input does not
        // end on a block boundary.
        ASSERT_EQ(testutil::Run(std::string("ffmpeg -v error -f lavfi -i sine=sample_rate=8000 -t 1.01 -f ") + fmt + " -",
                                &raw), 0);
        const bool pcm = std::string(fmt) == "s16le";
        auto make = [pcm]() -> IStreamAnalzyer* {
            auto* r = new CRawAudioStream;
            // The block size depends on rate, bits and channels only. This test compares frame
            // counts and bytes, not the reported encode type, so both 8-bit formats share one
            // setting.
            r->SetParam("rawaudio_encodetype", pcm ? QN_ENCODE_AUDIO_PCM16 : QN_ENCODE_AUDIO_G711A);
            r->SetParam("rawaudio_sample_rate", 8000);
            r->SetParam("rawaudio_bitspersample", pcm ? 16 : 8);
            r->SetParam("rawaudio_channel", 1);
            return r;
        };
        const Bytes input(raw.begin(), raw.end());
        const std::vector<Got> got = crfix::FeedAllWays(make, input);
        const size_t block = pcm ? 640 : 320;
        // The division drops the rest, which the reader keeps back; the bytes are therefore
        // compared only up to the last whole block.
        ASSERT_EQ(got.size(), input.size() / block);
        EXPECT_EQ(Joined(got), Bytes(input.begin(), input.begin() + static_cast<long>(got.size() * block)));
    }
}

// ---- damaged input ----

TEST(AudioStreams, DamagedInput)
{
    SKIP_WITHOUT("ffmpeg");
    const std::string wav = testutil::TempPath(".wav"), aac = testutil::TempPath(".aac");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=sample_rate=8000 -t 0.5 -c:a pcm_s16le " + wav));
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=sample_rate=16000 -t 0.5 -c:a aac " + aac));
    // The mutations start from real encoder files, so the changes hit streams that the readers
    // would otherwise parse to the end.
    crfix::MutationRun(MakeWav, testutil::ReadFile(wav), 100);
    crfix::MutationRun(MakeAac, testutil::ReadFile(aac), 150);
}
