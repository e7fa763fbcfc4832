// The audio transcoder over the codec suite: 8-bit widening, target values taken from
// the first frame or set explicitly, G.711 through the writer unchanged or re-encoded,
// handles made again when the decode or encode type changes, and refusals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <cstring>
#include <vector>

#include "AudioTrans/AudioTrans.h"
#include "Policy/FramePolicy.h"
#include "Quarn/Quarn.h"
#include "TestUtil.h"

using Kavro::Volmex::CAudioTrans;

namespace {

using Bytes = std::vector<uint8_t>;

// The frame borrows the payload: streamPointer points into the caller's vector, which must outlive
// the frame and not be resized. Taking a non-const reference keeps a temporary from being passed.
QN_FRAME_INFO Frame(int codec, int rate, int channels, int bits, Bytes& payload)
{
    QN_FRAME_INFO f;
    // Zeroing first gives a definite value to the fields not set below, such as timeStamp and
    // audioBitrate.
    std::memset(&f, 0, sizeof f);
    f.frameType = 2;
    f.frameEncodeType = codec;
    f.samplesPerSec = rate;
    f.channels = channels;
    f.bitsPerSample = bits;
    f.streamPointer = payload.data();
    f.streamLen = static_cast<int>(payload.size());
    return f;
}

// Mono 16-bit samples in host byte order, two bytes each: 8000 Hz for 0.5 s gives 4000 samples and
// 8000 bytes. The peak of 12000 stays well below 32767, so a codec's overshoot has room before it
// clips.
Bytes Sine(int rate, double seconds, double hz = 440.0)
{
    const size_t n = static_cast<size_t>(rate * seconds);
    Bytes b(n * 2);
    for (size_t i = 0; i < n; ++i) {
        const int16_t v = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * hz * i / rate));
        std::memcpy(&b[i * 2], &v, 2);
    }
    return b;
}

// Signal-to-noise ratio in dB of a 440 Hz tone. Gain and phase are fitted, so a level change or a
// codec delay costs nothing, while hiss, steps between frames, a constant offset or a wrong pitch
// count as noise. An empty signal gives minus infinity, so a failed decode also fails a "greater
// than 30" check.
double Snr440(const std::vector<int16_t>& pcm, int rate)
{
    // Least-squares fit of the tone over the middle of the signal.
    const size_t a = pcm.size() / 10, b = pcm.size() - a;
    const double w = 2.0 * M_PI * 440.0 / rate;
    double ss = 0, cc = 0, sc = 0, xs = 0, xc = 0;
    for (size_t i = a; i < b; ++i) {
        const double s = std::sin(w * i), c = std::cos(w * i);
        ss += s * s, cc += c * c, sc += s * c, xs += pcm[i] * s, xc += pcm[i] * c;
    }
    // Solves the two normal equations, A*ss + B*sc = xs and A*sc + B*cc = xc, by Cramer's rule.
    const double det = ss * cc - sc * sc, A = (xs * cc - xc * sc) / det, B = (xc * ss - xs * sc) / det;
    double sig = 0, noise = 0;
    for (size_t i = a; i < b; ++i) {
        const double fit = A * std::sin(w * i) + B * std::cos(w * i);
        sig += fit * fit;
        noise += (pcm[i] - fit) * (pcm[i] - fit);
    }
    // The small term keeps the division finite when the fit is perfect. 30 dB means noise power at
    // a thousandth of the tone's.
    return 10.0 * std::log10(sig / (noise + 1e-9));
}

// A writer whose output is collected, for the frames UserSetAudio hands over.
struct Writer {
    // The callback keeps the address of this object, so a Writer must stay where it was built and
    // not be copied or moved.
    explicit Writer(uint32_t type)
    {
        BLCreateParam p;
        std::memset(&p, 0, sizeof p);
        p.struct_size = sizeof p;
        p.user = this;
        // The lambda captures nothing, so it converts to a plain function pointer; the object
        // comes back through the user argument. The bytes are appended to out, so nothing refers
        // to the library's buffer after the call returns.
        p.bl_datacb = [](BLOutputData* d, void* u) {
            Bytes& out = static_cast<Writer*>(u)->out;
            out.insert(out.end(), d->data_pointer, d->data_pointer + d->data_size);
        };
        h = BL_CreateHandle(type, &p);
        BL_CreateHeader(h, nullptr);
    }
    // This body runs before the members are destroyed, so output delivered while the handle closes
    // still finds a live vector.
    ~Writer() { BL_DestroyHandle(h); }
    // Audio payloads of the PS output, read back with the demuxer.
    std::vector<Bytes> AudioPayloads(int* codec = nullptr, int* rate = nullptr)
    {
        std::vector<Bytes> got;
        void* q = QN_CreateQuarn(1048576);
        Bytes copy = out;
        QN_ParseData(q, copy.data(), static_cast<int>(copy.size()));
        QN_FlushBuffer(q);
        QN_FRAME_INFO f;
        while (QN_GetOneFrame(q, &f) == 0) {
            if (f.frameType != 2)
                continue;
            // Copied out at once, because the pointer belongs to the demuxer, which moves on to
            // the next frame and is destroyed before the payloads are used.
            got.emplace_back(f.streamPointer, f.streamPointer + f.streamLen);
            if (codec != nullptr)
                *codec = f.frameEncodeType;
            if (rate != nullptr)
                *rate = f.samplesPerSec;
        }
        QN_Destroy(q);
        return got;
    }
    BL_HANDLE h = nullptr;
    Bytes out;
};

// Decodes A-law at 8000 Hz mono with a transcoder of its own, so the state of the one being tested
// is not touched. A refusal gives an empty vector.
std::vector<int16_t> AlawDecoded(const Bytes& coded)
{
    CAudioTrans t;
    Bytes copy = coded;
    QN_FRAME_INFO f = Frame(14, 8000, 1, 16, copy);
    Audio_FrameInfo out;
    if (t.OutDecode(&f, &out) != 0)
        return {};
    // OutDecode has redirected the frame to the decoded samples, two bytes for each coded byte.
    // They are copied while the transcoder that produced them still exists.
    const int16_t* p = reinterpret_cast<const int16_t*>(f.streamPointer);
    return std::vector<int16_t>(p, p + f.streamLen / 2);
}

}  // namespace

TEST(AudioTrans, EightBitPcmIsCentredAndScaled)
{
    CAudioTrans t;
    Bytes pcm8 = {0x00, 0x7F, 0x80, 0xFF, 0x81};
    QN_FRAME_INFO f = Frame(7, 8000, 1, 8, pcm8);
    ASSERT_EQ(t.PCM8TOPCM16(&f), 0);
    // Asserted rather than expected, since the loop below reads five samples through the pointer.
    ASSERT_EQ(f.streamLen, 10);
    EXPECT_EQ(f.frameEncodeType, 16);
    EXPECT_EQ(f.bitsPerSample, 16);
    const int16_t* s = reinterpret_cast<const int16_t*>(f.streamPointer);
    // Each value is (byte - 128) * 256: 0x00 gives -128 * 256 = -32768, 0x7F gives -256, 0x80
    // gives 0 and 0xFF gives 127 * 256 = 32512.
    const int16_t expect[] = {-32768, -256, 0, 32512, 256};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(s[i], expect[i]) << "byte " << i;
}

TEST(AudioTrans, KeysMarkTargetValuesExplicit)
{
    CAudioTrans t;
    EXPECT_EQ(t.SetParam("audio_offset", 2), 15);
    EXPECT_EQ(t.SetParam(nullptr, 2), 15);
    EXPECT_EQ(t.SetParam("audio_frequency", 16000), 0);
    EXPECT_EQ(t.SetParam("audio_bitrate", 32000), 0);
    // The key itself selects the codec; the value 0 does not switch it off.
    EXPECT_EQ(t.SetParam("audio_encode_G711U", 0), 0);
    // Three accepted settings leave three bits. The unknown key and the null key above were
    // answered with 15 and left none.
    EXPECT_EQ(t.ExplicitValues(), 1u | 8u | 16u);
    EXPECT_EQ(t.EncodeFormat().type, Audio_G711u_Enc);
    EXPECT_EQ(t.EncodeFormat().frequency, 16000u);
}

TEST(AudioTrans, ASourceWithoutRateIsEncodedAsDefaultAac)
{
    CAudioTrans t;
    Bytes pcm = Sine(8000, 0.3);
    // Rate, channels and bits are all 0, so the target cannot come from the frame and the defaults
    // checked below must apply.
    QN_FRAME_INFO f = Frame(16, 0, 0, 0, pcm);
    Audio_FrameInfo out;
    ASSERT_EQ(t.OutEncode(&f, &out), 0);
    EXPECT_TRUE(t.EncoderConfigured());
    EXPECT_EQ(t.EncodeFormat().type, Audio_AAC_Enc);
    EXPECT_EQ(t.EncodeFormat().frequency, 8000u);
    EXPECT_EQ(t.EncodeFormat().channels, 1u);
    EXPECT_EQ(t.EncodeFormat().depth, 16u);
    EXPECT_EQ(t.EncodeFormat().bitrate, 24000u);
    ASSERT_GT(out.frame_number, 0);
    EXPECT_EQ(f.frameEncodeType, 26);
    // The pieces lie back to back and each is one ADTS frame.
    int at = 0;
    // Piece i starts at the sum of the lengths before it. The sum must end exactly at streamLen,
    // so there is neither a gap nor a trailing byte.
    for (int i = 0; i < out.frame_number; ++i) {
        EXPECT_EQ(f.streamPointer[at], 0xFF);
        at += out.eachframe_length[i];
    }
    EXPECT_EQ(at, f.streamLen);
}

TEST(AudioTrans, G711AtItsRateGoesToTheWriterUnchanged)
{
    Writer w(BL_STREAM_TYPE_PELMPS);
    CAudioTrans t;
    Bytes alaw(160);
    // 7 and 256 share no factor, so the 160 bytes are all different and a swapped, lost or altered
    // byte shows up.
    for (size_t i = 0; i < alaw.size(); ++i)
        alaw[i] = static_cast<uint8_t>(i * 7);
    // The frame points into alaw itself, so the comparison needs a separate copy; otherwise a
    // change made in place would go unnoticed.
    const Bytes sent = alaw;
    QN_FRAME_INFO f = Frame(14, 8000, 1, 16, alaw);
    ASSERT_EQ(t.UserSetAudio(w.h, 14, &f), 0);
    // No encoder was set up, which shows that the payload took the direct path and was not
    // re-encoded to the same bytes.
    EXPECT_FALSE(t.EncoderConfigured());
    int codec = 0, rate = 0;
    const auto got = w.AudioPayloads(&codec, &rate);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(got[0] == sent);
    EXPECT_EQ(codec, 14);
    EXPECT_EQ(rate, 8000);
}

TEST(AudioTrans, G711AtAnotherRateIsDecodedResampledAndEncoded)
{
    Writer w(BL_STREAM_TYPE_PELMPS);
    SKIP_WITHOUT("ffmpeg");
    const std::string path = testutil::TempPath(".al");
    ASSERT_TRUE(testutil::Ffmpeg("-f lavfi -i sine=frequency=440:sample_rate=16000 -t 1 -ac 1 -c:a pcm_alaw -f alaw " +
                                 path));
    const Bytes alaw16k = testutil::ReadFile(path);
    ASSERT_EQ(alaw16k.size(), 16000u);

    CAudioTrans t;
    // One transcoder takes all 50 pieces of 20 ms, so the joins between frames are part of what is
    // measured. The size asserted above is a multiple of 320, which keeps the end iterator in
    // range.
    for (size_t at = 0; at < alaw16k.size(); at += 320) {
        Bytes piece(alaw16k.begin() + static_cast<long>(at), alaw16k.begin() + static_cast<long>(at + 320));
        QN_FRAME_INFO f = Frame(14, 16000, 1, 16, piece);
        ASSERT_EQ(t.UserSetAudio(w.h, 14, &f), 0);
        EXPECT_EQ(f.samplesPerSec, 8000);
    }
    int codec = 0, rate = 0;
    const auto got = w.AudioPayloads(&codec, &rate);
    Bytes all;
    for (const auto& g : got)
        all.insert(all.end(), g.begin(), g.end());
    EXPECT_EQ(codec, 14);
    EXPECT_EQ(rate, 8000);
    // One second at 8000 Hz is 8000 A-law bytes; the margin allows for samples at the ends of the
    // resampled signal.
    EXPECT_NEAR(static_cast<double>(all.size()), 8000.0, 60.0);
    EXPECT_GT(Snr440(AlawDecoded(all), 8000), 30.0);
}

TEST(AudioTrans, ANewEncodeTypeReleasesTheEncoderAndKeepsTheTarget)
{
    CAudioTrans t;
    Bytes pcm = Sine(16000, 0.5);
    QN_FRAME_INFO f = Frame(16, 16000, 1, 16, pcm);
    Audio_FrameInfo out;
    // No codec was set, so this call settles on AAC and takes the 16000 Hz target from the frame.
    // That rate must survive the change of codec below.
    ASSERT_EQ(t.OutEncode(&f, &out), 0);
    ASSERT_EQ(f.frameEncodeType, 26);

    t.SetParam("audio_encode_mp2", 0);
    Bytes pcm2 = Sine(16000, 0.5);
    QN_FRAME_INFO g = Frame(16, 16000, 1, 16, pcm2);
    // The result depends on the codecs built into the suite, but the target type and rate are
    // checked either way: a refusal does not undo them.
    const int r = t.OutEncode(&g, &out);
    EXPECT_EQ(t.EncodeFormat().type, Audio_MP2_Enc);
    EXPECT_EQ(t.EncodeFormat().frequency, 16000u);
    if (Kavro::Volmex::Mp2EncoderAvailable()) {
        EXPECT_EQ(r, 0);
        EXPECT_EQ(g.frameEncodeType, 31);
    } else {
        EXPECT_EQ(r, 2);  // the codec suite has no MP2 encoder
        // The same list was filled by the AAC call before, so 0 shows that the refusal cleared it.
        EXPECT_EQ(out.frame_number, 0);
    }
    // Back to AAC: a new handle is configured and encodes again.
    t.SetParam("audio_encode_aac", 0);
    Bytes pcm3 = Sine(16000, 0.5);
    QN_FRAME_INFO h = Frame(16, 16000, 1, 16, pcm3);
    ASSERT_EQ(t.OutEncode(&h, &out), 0);
    EXPECT_EQ(h.frameEncodeType, 26);
    EXPECT_GT(out.frame_number, 0);
}

TEST(AudioTrans, ANewDecodeTypeMakesANewDecoder)
{
    CAudioTrans t;
    Bytes a(80, 0xD5), u(80, 0xFF);  // A-law and mu-law codes of a zero-level sample
    // Two rounds give A-law, mu-law, A-law, mu-law on one object, so the decoder type changes in
    // both directions.
    for (int round = 0; round < 2; ++round) {
        for (Bytes* b : {&a, &u}) {
            Bytes copy = *b;
            QN_FRAME_INFO f = Frame(b == &a ? 14 : 22, 8000, 1, 16, copy);
            Audio_FrameInfo out;
            ASSERT_EQ(t.OutDecode(&f, &out), 0);
            ASSERT_EQ(f.streamLen, 160);
            EXPECT_EQ(f.frameEncodeType, 16);
            const int16_t s = reinterpret_cast<const int16_t*>(f.streamPointer)[0];
            // A-law has no zero code, so its smallest level, 8, is expected. A decoder left over
            // from the other law would show: mu-law reads 0xD5 as 716, and A-law reads 0xFF as
            // 848.
            EXPECT_EQ(s, b == &a ? 8 : 0) << "round " << round;
        }
    }
}

TEST(AudioTrans, RefusalsLeaveNoFrameList)
{
    CAudioTrans t;
    Bytes g723(200, 0x55);
    QN_FRAME_INFO f = Frame(25, 8000, 1, 16, g723);  // no decoder for G.723.1
    Audio_FrameInfo out;
    // A non-zero start value proves that the call resets the count. A caller looping over the list
    // after a refusal would otherwise read old lengths.
    out.frame_number = 7;
    EXPECT_EQ(t.OutDecodeandEncode(&f, &out), 2);
    EXPECT_EQ(out.frame_number, 0);
}

TEST(AudioTrans, AnMp2TargetTakesTheNearestRateItCodesAndABitRateByRateAndChannels)
{
    // Nothing for the codec suite to replace, so nothing printed; a bit rate set
    // explicitly is kept.
    const struct {
        int rate, channels;
        long bitrate;  // explicit, or 0
        // Rates below 16000 rise to it and 96000 falls to 48000. The bit rate follows the target
        // rate: 64000 per channel at 16000 and 22050, 96000 per channel at 44100 and 48000. So
        // 11025 Hz stereo gives 2 * 64000 = 128000. In the last row the explicit 32000 stays
        // although the rate still changes.
        unsigned wantRate, wantBitrate;
    } cases[] = {
        {8000, 1, 0, 16000, 64000},   {11025, 2, 0, 16000, 128000}, {22050, 1, 0, 22050, 64000},
        {44100, 2, 0, 44100, 192000}, {48000, 1, 0, 48000, 96000},  {96000, 2, 0, 48000, 192000},
        {8000, 1, 32000, 16000, 32000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        const Bytes mono = Sine(c.rate, 0.2);
        Bytes pcm;
        // Interleaves by writing each two-byte sample once per channel.
        for (size_t i = 0; i + 1 < mono.size(); i += 2)
            for (int ch = 0; ch < c.channels; ++ch)
                pcm.insert(pcm.end(), mono.begin() + i, mono.begin() + i + 2);
        CAudioTrans t;
        t.SetParam("audio_encode_mp2", 0);
        if (c.bitrate != 0)
            t.SetParam("audio_bitrate", c.bitrate);
        QN_FRAME_INFO f = Frame(16, c.rate, c.channels, 16, pcm);
        // The bit rate of the raw PCM, 128000 for the first row, differs from the wanted 64000, so
        // taking it over from the source would fail the test.
        f.audioBitrate = static_cast<uint32_t>(c.rate * c.channels * 16);
        Audio_FrameInfo out;
        int r = -1;
        EXPECT_EQ(testutil::StderrOf([&] { r = t.OutEncode(&f, &out); }), "");
        ASSERT_EQ(r, 0);
        EXPECT_EQ(t.EncodeFormat().frequency, c.wantRate);
        EXPECT_EQ(t.EncodeFormat().bitrate, c.wantBitrate);
        EXPECT_EQ(f.frameEncodeType, 31);
        EXPECT_EQ(f.samplesPerSec, static_cast<int>(c.wantRate));
        EXPECT_EQ(f.channels, c.channels);
        EXPECT_GT(out.frame_number, 0);
    }
}

TEST(AudioTrans, EachChannelIsResampledOnItsOwn)
{
    // Left a 440 Hz tone, right silence, in frames of 20 ms: each channel keeps its own
    // content, and both come out as long as the input lasts at the new rate.
    const struct {
        int from, to;
    } cases[] = {{8000, 16000}, {16000, 8000}, {44100, 48000}, {48000, 22050}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " to " + std::to_string(c.to));
        const Bytes mono = Sine(c.from, 1.0);
        Bytes stereo(mono.size() * 2, 0);
        // A stereo sample pair is four bytes: the left value goes to the first two, and the right
        // keeps the zeros the vector was filled with.
        for (size_t i = 0; i < mono.size() / 2; ++i)
            std::memcpy(&stereo[i * 4], &mono[i * 2], 2);
        CAudioTrans t;
        std::vector<int16_t> left, right;
        // 20 ms in bytes: 8000 / 50 = 160 pairs, or 640 bytes. The listed rates all divide by 50,
        // so pieces end on whole pairs.
        const size_t piece = static_cast<size_t>(c.from / 50) * 4;
        for (size_t at = 0; at < stereo.size(); at += piece) {
            Bytes part(stereo.begin() + at, stereo.begin() + std::min(stereo.size(), at + piece));
            QN_FRAME_INFO f = Frame(16, c.from, 2, 16, part);
            ASSERT_EQ(t.AudioResample(&f, c.to), 0);
            EXPECT_EQ(f.samplesPerSec, c.to);
            EXPECT_EQ(f.channels, 2);
            ASSERT_EQ(f.streamLen % 4, 0);
            const int16_t* p = reinterpret_cast<const int16_t*>(f.streamPointer);
            for (int i = 0; i < f.streamLen / 4; ++i) {
                left.push_back(p[2 * i]);
                right.push_back(p[2 * i + 1]);
            }
        }
        // The tolerance covers the whole second, not one piece: losing a single sample in each of
        // the 50 pieces would already miss it.
        EXPECT_NEAR(static_cast<double>(left.size()), c.to, 2.0);
        EXPECT_GT(Snr440(left, c.to), 30.0);
        int loudest = 0;
        for (int16_t v : right)
            loudest = std::max(loudest, std::abs(static_cast<int>(v)));
        // Exactly zero, since any leak from the left channel or a swapped sample would leave a
        // trace in the silence.
        EXPECT_EQ(loudest, 0);
    }
}

TEST(AudioTrans, G711PolicyByCodecAndRate)
{
    struct Case {
        int codec, rate;
        int outCodec;
        bool passed;
    } cases[] = {
        {22, 8000, 22, true}, {14, 8000, 14, true}, {16, 8000, 14, false}, {16, 16000, 14, false}, {14, 16000, 14, false},
    };
    for (const auto& c : cases) {
        CAudioTrans t;
        Bytes payload = c.codec == 16 ? Sine(c.rate, 0.04) : Bytes(static_cast<size_t>(c.rate / 50), 0xD5);
        // The address is kept because the frame is rewritten. The same pointer afterwards means
        // the payload was passed through without a copy; a different one means it was transcoded.
        const uint8_t* before = payload.data();
        QN_FRAME_INFO f = Frame(c.codec, c.rate, 1, 16, payload);
        Audio_FrameInfo list;
        ASSERT_EQ(Kavro::Volmex::ManageAudio(t, f, list), 0) << c.codec << " at " << c.rate;
        EXPECT_EQ(f.frameEncodeType, c.outCodec);
        EXPECT_EQ(f.samplesPerSec, 8000);
        EXPECT_EQ(f.streamPointer == before, c.passed);
        // Even a payload passed through is listed, as one piece covering the whole stream, so a
        // caller can walk the list in both cases.
        ASSERT_EQ(list.frame_number, 1);
        EXPECT_EQ(list.eachframe_length[0], f.streamLen);
    }
}

TEST(AudioTrans, AnAbsurdTargetRateIsRefusedNotAllocated)
{
    CAudioTrans t;
    // At this rate the 0.1 s of input would become 200 million samples. The refusal must come from
    // OutEncode, with code 2 and an empty list.
    t.SetParam("audio_frequency", 2000000000);
    Bytes pcm = Sine(8000, 0.1);
    QN_FRAME_INFO f = Frame(16, 8000, 1, 16, pcm);
    Audio_FrameInfo out;
    EXPECT_EQ(t.OutEncode(&f, &out), 2);
    EXPECT_EQ(out.frame_number, 0);
}

TEST(AudioTrans, SeveralChannelsAreMixedDownForAMonoTargetAtAnyRate)
{
    // Left holds the tone, right silence: the mix is the tone at half its level, and
    // the output lasts as long as the input.
    for (int rate : {8000, 16000, 48000}) {
        SCOPED_TRACE(rate);
        const Bytes mono = Sine(rate, 0.5);
        Bytes stereo(mono.size() * 2, 0);
        for (size_t i = 0; i < mono.size() / 2; ++i)
            std::memcpy(&stereo[i * 4], &mono[i * 2], 2);
        CAudioTrans t;
        QN_FRAME_INFO f = Frame(16, rate, 2, 16, stereo);
        Audio_FrameInfo list;
        ASSERT_EQ(Kavro::Volmex::ManageAudio(t, f, list), 0);
        EXPECT_EQ(f.frameEncodeType, 14);
        // Half a second at 8000 Hz is 4000 A-law bytes, whatever the source rate.
        EXPECT_NEAR(f.streamLen, 4000, 2);
        const std::vector<int16_t> pcm = AlawDecoded(Bytes(f.streamPointer, f.streamPointer + f.streamLen));
        EXPECT_GT(Snr440(pcm, 8000), 30.0);
        double sum = 0;
        for (size_t i = pcm.size() / 10; i < pcm.size() - pcm.size() / 10; ++i)
            sum += static_cast<double>(pcm[i]) * pcm[i];
        // The tone's peak of 12000 is halved to 6000, so its effective level is 6000 / sqrt(2),
        // about 4243. Taking only the left channel, or adding without halving, would give about
        // 8485. The factor 0.8 matches the middle part summed above.
        EXPECT_NEAR(std::sqrt(sum / (pcm.size() * 0.8)), 6000.0 / std::sqrt(2.0), 300.0);
    }
}

TEST(AudioTrans, PcmOfEightBitsIsWidenedWhateverItsCodecSays)
{
    // Unsigned 8-bit samples of the tone, labelled 16-bit PCM with 8 bits per sample.
    const Bytes s16 = Sine(8000, 0.5);
    Bytes u8(s16.size() / 2);
    for (size_t i = 0; i < u8.size(); ++i) {
        int16_t v;
        std::memcpy(&v, &s16[i * 2], 2);
        // The reverse of the widening: 12000 >> 8 is 46 and becomes 174; -12000 >> 8 rounds down
        // to -47 and becomes 81.
        u8[i] = static_cast<uint8_t>((v >> 8) + 128);
    }
    for (int codec : {7, 16}) {
        SCOPED_TRACE(codec);
        Bytes copy = u8;
        CAudioTrans t;
        QN_FRAME_INFO f = Frame(codec, 8000, 1, 8, copy);
        Audio_FrameInfo list;
        ASSERT_EQ(Kavro::Volmex::ManageAudio(t, f, list), 0);
        // One A-law byte per input byte. Reading the data as 16-bit samples because of codec 16
        // would give only 2000.
        EXPECT_EQ(f.streamLen, 4000);
        // The shift rounds down, leaving an average offset of half a step, 128, which Snr440
        // counts as noise. That limits the ratio to about 35 dB before A-law adds its own noise,
        // so there is little room to raise the 30.
        EXPECT_GT(Snr440(AlawDecoded(Bytes(f.streamPointer, f.streamPointer + f.streamLen)), 8000), 30.0);
    }
}

TEST(AudioTrans, AnEncoderTheSuiteLacksIsRefusedWithoutALine)
{
    if (Kavro::Volmex::CodecBuilt(Audio_MP3_Enc))
        GTEST_SKIP() << "the suite has an MP3 encoder";
    CAudioTrans t;
    t.SetParam("audio_encode_mp3", 0);
    Bytes pcm = Sine(8000, 0.1);
    const std::string said = testutil::StderrOf([&] {
        // Repeated so that a message would be caught whether it came on the first attempt or on a
        // later one.
        for (int i = 0; i < 10; ++i) {
            QN_FRAME_INFO f = Frame(16, 8000, 1, 16, pcm);
            Audio_FrameInfo out;
            EXPECT_EQ(t.OutEncode(&f, &out), 2);
        }
    });
    EXPECT_EQ(said, "");
}

TEST(AudioTrans, CodedFramesCarryTheTimeOfTheirSamplesAndTheFlushGivesTheRest)
{
    // 2 s of PCM at 8000 Hz in 125 ms frames stamped from 1000 ms: each AAC frame holds
    // 1024 samples, the first of them one frame of priming before the first sample. From
    // 0 ms the priming cannot go first: every frame moves by it and no time repeats.
    for (int start : {1000, 0}) {
        SCOPED_TRACE(start);
        CAudioTrans t;
        t.SetParam("audio_encode_aac", 0);
        const Bytes pcm = Sine(8000, 2.0);
        std::vector<int64_t> times;
        // PieceTime takes only an index, so the times are read right after the call that filled
        // the list, before the next one. A failed assertion here leaves only the lambda; the count
        // checked at the end then comes out short.
        auto take = [&](const Audio_FrameInfo& list) {
            for (int i = 0; i < list.frame_number; ++i) {
                int64_t ms = 0;
                ASSERT_TRUE(t.PieceTime(i, ms));
                times.push_back(ms);
            }
        };
        for (size_t at = 0; at < pcm.size(); at += 2000) {
            Bytes piece(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + 2000));
            QN_FRAME_INFO f = Frame(16, 8000, 1, 16, piece);
            // 8000 Hz with two bytes per sample is 16 bytes per ms, so the 2000-byte steps advance
            // the stamp by 125 ms.
            f.timeStamp = start + static_cast<int>(at / 16);
            Audio_FrameInfo list;
            ASSERT_EQ(t.OutEncode(&f, &list), 0);
            take(list);
        }
        // Flushing goes on until a list comes back empty, and the limit of four ends the loop if
        // that does not happen. The frame is read only after the empty case has been ruled out.
        for (int call = 0; call < 4; ++call) {
            QN_FRAME_INFO f;
            Audio_FrameInfo list;
            ASSERT_EQ(t.Flush(&f, &list), 0);
            if (list.frame_number == 0)
                break;
            EXPECT_EQ(f.frameEncodeType, 26);
            EXPECT_EQ(f.samplesPerSec, 8000);
            take(list);
        }
        // 16000 samples: 16 frames of them (the last part-filled) and the priming frame.
        ASSERT_EQ(times.size(), 17u);
        // 1024 samples last 128 ms. From 1000 the times run 872, 1000, 1128 and on to 2920; from 0
        // they run 0, 128, 256 and on to 2048. The tolerance of 1 allows for rounding to whole
        // milliseconds.
        const int64_t first = start >= 128 ? start - 128 : 0;
        for (size_t k = 0; k < times.size(); ++k)
            EXPECT_NEAR(times[k], first + 128 * static_cast<int64_t>(k), 1) << "frame " << k;
    }
}
