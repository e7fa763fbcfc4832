// The Matroska writer's layout and rules on small fixtures: fixed positions, clusters per
// nominal second, cue points, DefaultDuration, the video clock on rate changes, AAC blocks,
// what is dropped or refused, the tail without video and calls from two threads.

#include <gtest/gtest.h>

#include <thread>

#include "MkvTestFixtures.h"

using namespace mkvfix;

namespace {

const uint32_t kH264 = BL_ENCODE_VIDEO_KV_H264;
const uint32_t kAac = BL_ENCODE_AUDIO_AAC;

// A key frame with SPS, PPS and an IDR slice behind 4-byte start codes; a P slice.
Bytes KeyFrame(size_t fill, bool withParameterSets = true) {
    Bytes b;
    // Without their start codes the SPS is 9 bytes long and the PPS 4.
    // DroppedBeforeTheFirstUsableKeyFrame checks these lengths and the exact bytes again in its
    // expected record, so a change here has to be made there too.
    if (withParameterSets) b = {0, 0, 0, 1, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5, 0, 0, 0, 1, 0x68, 0xCE, 0x3C, 0x80};
    // The slice is its header byte plus the filler, so KeyFrame(60) carries a 61-byte NAL unit.
    // The filler holds no zero byte, which keeps it from forming another start code.
    b.insert(b.end(), {0, 0, 0, 1, 0x65});
    b.insert(b.end(), fill, 0x11);
    return b;
}
// Header byte 0x41 is NAL type 1, a slice of a non-IDR picture, against type 5 in 0x65. The filler
// again has no zeros, so the frame stays one NAL unit.
Bytes PFrame(size_t fill) {
    Bytes b = {0, 0, 0, 1, 0x41};
    b.insert(b.end(), fill, 0x22);
    return b;
}

// An ADTS frame (AAC LC, 48 kHz, mono) with `payload` bytes, with or without CRC.
Bytes Adts(size_t payload, bool crc = false, uint8_t fill = 0x33) {
    // The length field of an ADTS header counts the header itself, and the CRC adds two bytes to
    // it. A payload of 30 without CRC gives 37.
    const size_t head = crc ? 9 : 7, len = head + payload;
    // Bit 0 of the second byte is set when there is no CRC. The 13-bit length is spread over three
    // bytes: for 37 they contribute 0, then 37 >> 3 = 4, then the low bits 5 << 5, which with 0x1F
    // gives 0xBF.
    Bytes b = {0xFF, static_cast<uint8_t>(crc ? 0xF0 : 0xF1), (1 << 6) | (3 << 2), static_cast<uint8_t>((1 << 6) | (len >> 11)),
               static_cast<uint8_t>(len >> 3), static_cast<uint8_t>(((len & 7) << 5) | 0x1F), 0xFC};
    if (crc) b.insert(b.end(), {0xAB, 0xCD});
    b.insert(b.end(), payload, fill);
    return b;
}

BLFrameInfo V(const Bytes& d, uint32_t sub, uint32_t rate = 25) {
    return blfix::Video(d, sub, kH264, 0, rate);
}
BLFrameInfo A(const Bytes& d) { return blfix::Audio(d, kAac, 0, 48000); }

// Video frames with a key frame every `gop`, and one AAC frame after each video frame
// whose time has been reached (audio at 48 kHz), like an interleaving muxer.
void Feed(Sink& s, int frames, int gop, uint32_t rate, bool audio, size_t pSize = 50) {
    int64_t audioDone = 0;
    for (int n = 0; n < frames; ++n) {
        const Bytes d = n % gop == 0 ? KeyFrame(200 + n) : PFrame(pSize + n);
        BLFrameInfo f = V(d, n % gop == 0 ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P, rate);
        ASSERT_EQ(s.Input(f), 0) << n;
        // Compares the start of the next AAC frame, audioDone * 1024 / 48000 s, with the end of
        // video frame n, (n + 1) / rate s, in whole numbers to avoid rounding. At 25 fps two audio
        // frames (0 and 21.3 ms) follow the first picture. With audio the rate must not be 0,
        // since the left side would then stay 0 and the loop would not end.
        while (audio && audioDone * 1024 * rate < static_cast<int64_t>(n + 1) * 48000) {
            // The payload runs through 20 to 26 bytes, which lets the layout test recognise the
            // k-th audio block by its size.
            const Bytes a = Adts(20 + audioDone % 7);
            BLFrameInfo af = A(a);
            ASSERT_EQ(s.Input(af), 0) << "audio " << audioDone;
            ++audioDone;
        }
    }
}

// Every cue point names the cluster and the key block at its time, in order.
void CheckCues(const Element& seg) {
    const Element* cues = seg.Find(0x1C53BB6B);
    ASSERT_NE(cues, nullptr);
    // The expected times come from the key blocks of the video track themselves, so the check fits
    // any key frame spacing. Audio blocks carry the key flag too and have to be left out by track
    // number.
    std::vector<int64_t> keyTimes;
    for (const Block& b : Blocks(seg))
        if (b.track == 1 && b.key) keyTimes.push_back(b.time);
    const auto points = cues->All(0xBB);
    ASSERT_EQ(points.size(), keyTimes.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const Element* tp = points[i]->Find(0xB7);
        ASSERT_TRUE(points[i]->Find(0xB3) != nullptr && tp != nullptr);
        EXPECT_EQ(static_cast<int64_t>(points[i]->Find(0xB3)->Uint()), keyTimes[i]);
        // Cluster positions in the Cues count from the first byte of the Segment's data. The
        // Segment starts at 47 and its head takes 12 bytes, hence 59 to get back to a file offset.
        const uint64_t clusterPos = 59 + tp->Find(0xF1)->Uint();
        const Element* cluster = nullptr;
        for (const Element& c : seg.children)
            if (c.pos == clusterPos && c.id == 0x1F43B675) cluster = &c;
        ASSERT_NE(cluster, nullptr) << "cue " << i;
        // The block position counts from the first byte after the cluster's own head, not from the
        // cluster's start. Both offsets must land exactly on an element of the right id, or the
        // lookup below finds nothing.
        const uint64_t blockPos = cluster->pos + cluster->head + tp->Find(0xF0)->Uint();
        const Element* block = nullptr;
        for (const Element& b : cluster->children)
            if (b.pos == blockPos && b.id == 0xA3) block = &b;
        ASSERT_NE(block, nullptr) << "cue " << i;
        const BlockHead h = ReadBlockHead(*block);
        EXPECT_TRUE(h.track == 1 && (h.flags & 0x80) != 0) << "cue " << i;
        // A block stores only its distance from the cluster's Timecode, so the two are added
        // before comparing with the cue time.
        EXPECT_EQ(static_cast<int64_t>(cluster->Find(0xE7)->Uint()) + h.time, keyTimes[i]);
    }
}

// Returns the position stored in the SeekHead for an element id, still relative to the Segment's
// data. UINT64_MAX stands for a missing SeekHead or entry and cannot match any expected position.
uint64_t SeekPosition(const Element& seg, uint32_t id) {
    const Element* head = seg.Find(0x114D9B74);
    if (head == nullptr) return UINT64_MAX;
    for (const Element* s : head->All(0x4DBB))
        if (s->Find(0x53AB) != nullptr && s->Find(0x53AB)->Uint() == id) return s->Find(0x53AC)->Uint();
    return UINT64_MAX;
}

TEST(MkvLayout, TwentyFiveFpsWithAudio) {
    Sink s(kMkv);
    ASSERT_EQ(s.Header(0), 0);
    Feed(s, 150, 50, 25, true);
    ASSERT_EQ(s.Tail(), 0);
    const Parsed p = ParseImage(s.Image());
    ASSERT_NE(p.seg(), nullptr);
    const Element& seg = *p.seg();

    EXPECT_EQ(p.top[0].pos + p.top[0].head + p.top[0].size, 47u);
    EXPECT_EQ(seg.pos, 47u);
    // The size field of the Segment has to reach exactly to the end of the image, so it must hold
    // its final value once Tail has returned.
    EXPECT_EQ(seg.head + seg.size, s.Image().size() - 47);
    // SeekHead area, Info, Tracks and its Void at their places; the first cluster at 1059.
    ASSERT_GE(seg.children.size(), 6u);
    const uint32_t ids[] = {0x114D9B74, 0xEC, 0x1549A966, 0x1654AE6B, 0xEC, 0x1F43B675};
    // The 0 marks the second Void, whose start depends on how long the track entries are. Only its
    // end is fixed, and that is checked after the loop.
    const uint64_t at[] = {59, 115, 559, 621, 0, 1059};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(seg.children[i].id, ids[i]) << i;
        if (at[i] != 0) EXPECT_EQ(seg.children[i].pos, at[i]) << i;
    }
    EXPECT_EQ(seg.children[4].pos + seg.children[4].head + seg.children[4].size, 1059u);
    // Seek positions leave out the 59 bytes before the Segment's data: Info at 559 is stored as
    // 500, Tracks at 621 as 562.
    EXPECT_EQ(SeekPosition(seg, 0x1549A966), 500u);
    EXPECT_EQ(SeekPosition(seg, 0x1654AE6B), 562u);
    EXPECT_EQ(SeekPosition(seg, 0x1C53BB6B), seg.Find(0x1C53BB6B)->pos - 59);

    const auto entries = seg.Find(0x1654AE6B)->All(0xAE);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]->Find(0x23E383)->Uint(), 40000000u);
    // The two bytes pack object type 2 in five bits, rate index 3 in four and channel count 1 in
    // four: 00010 0011 0001 000 is 0x11 0x88.
    EXPECT_EQ(entries[1]->Find(0x63A2)->data, (Bytes{0x11, 0x88}));  // AAC LC, 48 kHz, mono

    // One cluster per 25 frames, 4-byte Timecodes 0, 1000, ...; video at 0, 40, ... 960.
    const auto clusters = seg.All(0x1F43B675);
    ASSERT_EQ(clusters.size(), 6u);
    for (size_t i = 0; i < clusters.size(); ++i) {
        EXPECT_EQ(clusters[i]->Find(0xE7)->Uint(), i * 1000);
        EXPECT_EQ(clusters[i]->Find(0xE7)->size, 4u);
        int k = 0;
        for (const Element* b : clusters[i]->All(0xA3)) {
            const BlockHead h = ReadBlockHead(*b);
            // k advances only on video blocks, so audio between them does not disturb the expected
            // times. The last of the 25 has to be at 24 * 40 = 960.
            if (h.track == 1) EXPECT_EQ(h.time, 40 * k++) << "cluster " << i;
        }
        EXPECT_EQ(k, 25);
    }
    // Cue points at the key frames: 0, 2000, 4000, each first in its cluster.
    const auto points = seg.Find(0x1C53BB6B)->All(0xBB);
    ASSERT_EQ(points.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(points[i]->Find(0xB3)->Uint(), i * 2000);
        // The Timecode element in front takes 1 byte of id, 1 of size and 4 of data, so the first
        // block of a cluster lies at 6.
        EXPECT_EQ(points[i]->Find(0xB7)->Find(0xF0)->Uint(), 6u);
        // Key frames 0, 50 and 100 open clusters 0, 2 and 4, because a cluster holds 25 frames and
        // the key frames are 50 apart.
        EXPECT_EQ(points[i]->Find(0xB7)->Find(0xF1)->Uint(), clusters[2 * i]->pos - 59);
    }
    CheckCues(seg);
    // AAC blocks: the k-th at k x 1024 / 48 ms, without the ADTS header.
    int64_t k = 0;
    for (const Block& b : Blocks(seg)) {
        if (b.track != 2) continue;
        // The division comes last and cuts off the fraction, so rounding does not add up: block 1
        // is at 21 ms, block 2 at 42, block 3 at 64.
        EXPECT_EQ(b.time, k * 1024 * 1000 / 48000) << "audio " << k;
        EXPECT_TRUE(b.key);
        // The 4 bytes are the block's own head: track number, 16-bit time and flags. The rest is
        // the payload size that Feed chose.
        EXPECT_EQ(b.size, 4u + 20 + k % 7) << "audio " << k;
        ++k;
    }
    // Feed stops once the audio reaches the end of the video at 6 s: 6 * 48000 / 1024 = 281.25, so
    // frames 0 to 281 are written.
    EXPECT_EQ(k, 282);
}

TEST(MkvLayout, KeyFrameInsideAClusterAndDefaultDurations) {
    struct Case {
        uint32_t rate;
        uint64_t duration;
        size_t clusters;  // for 60 frames
        size_t pSize;     // 20 kB frames put key blocks past 64 KiB into their cluster
    };
    // A rate of 0 is expected to behave as 25 fps. In the last case six P frames of about 20 kB
    // precede the second key frame, so its position inside the cluster exceeds 120000 and no
    // longer fits 16 bits.
    for (const Case& c : {Case{25, 40000000, 3, 50}, Case{30, 33333333, 2, 50}, Case{0, 40000000, 3, 50},
                          Case{12, 83333333, 5, 50}, Case{25, 40000000, 3, 20000}}) {
        Sink s(kMkv);
        ASSERT_EQ(s.Header(0), 0);
        Feed(s, 60, 7, c.rate, false, c.pSize);  // key frames at every place in a cluster
        ASSERT_EQ(s.Tail(), 0);
        const Parsed p = ParseImage(s.Image());
        ASSERT_NE(p.seg(), nullptr) << c.rate;
        const Element& seg = *p.seg();
        EXPECT_EQ(seg.Find(0x1654AE6B)->All(0xAE).size(), 1u);
        EXPECT_EQ(seg.Find(0x1654AE6B)->Find(0xAE)->Find(0x23E383)->Uint(), c.duration) << c.rate;
        EXPECT_EQ(seg.All(0x1F43B675).size(), c.clusters) << c.rate;
        const uint32_t rate = c.rate != 0 ? c.rate : 25;
        const auto blocks = Blocks(seg);
        ASSERT_EQ(blocks.size(), 60u);
        // Whole seconds and the rest are computed apart, as each nominal second starts exactly on
        // a multiple of 1000. At 12 fps frame 13 is at 1000 + 1 * 1000 / 12 = 1083 ms.
        for (size_t n = 0; n < blocks.size(); ++n) EXPECT_EQ(blocks[n].time, int64_t(n / rate * 1000 + n % rate * 1000 / rate));
        CheckCues(seg);
    }
}

TEST(MkvLayout, RateChangesKeepTimesInsideTheirClusterAndRising) {
    Sink s(kMkv);
    ASSERT_EQ(s.Header(0), 0);
    // Each rate lasts 37 frames, which is no multiple of 25, 10 or 30, so every change falls
    // inside a nominal second instead of on its edge.
    const uint32_t rates[] = {25, 10, 30, 25};
    int n = 0;
    for (uint32_t r : rates)
        for (int i = 0; i < 37; ++i, ++n) {
            const Bytes d = n % 20 == 0 ? KeyFrame(100) : PFrame(30);
            BLFrameInfo f = V(d, n % 20 == 0 ? BL_FRAME_SUB_TYPE_I : BL_FRAME_SUB_TYPE_P, r);
            ASSERT_EQ(s.Input(f), 0);
        }
    ASSERT_EQ(s.Tail(), 0);
    const Parsed p = ParseImage(s.Image());
    ASSERT_NE(p.seg(), nullptr);
    const auto blocks = Blocks(*p.seg());
    ASSERT_EQ(blocks.size(), 148u);
    for (size_t i = 0; i < blocks.size(); ++i) {
        EXPECT_GE(blocks[i].rel, 0) << i;
        EXPECT_LT(blocks[i].rel, 1000) << i;
        // Times must rise strictly, across a rate change as well; two pictures at the same
        // millisecond would fail here.
        if (i > 0) EXPECT_GT(blocks[i].time, blocks[i - 1].time) << i;
    }
    // 37 frames at 25 fps, then the 10 fps clock from 1480 ms.
    EXPECT_EQ(blocks[36].time, 36 * 40);
    EXPECT_EQ(blocks[37].time, 1480);
    EXPECT_EQ(blocks[38].time, 1580);
    CheckCues(*p.seg());
}

TEST(MkvLayout, TailWithoutVideo) {
    Sink s(kMkv);
    ASSERT_EQ(s.Header(0), 0);
    const Bytes a = Adts(30);
    BLFrameInfo f = A(a);
    EXPECT_EQ(s.Input(f), 0);  // before the first key frame: dropped
    ASSERT_EQ(s.Tail(), 0);
    // The space up to 1059 is reserved even when no cluster follows, and the 12 bytes after it are
    // the empty Cues.
    ASSERT_EQ(s.Image().size(), 1059u + 12u);
    const Parsed p = ParseImage(s.Image());
    ASSERT_NE(p.seg(), nullptr);
    const Element& seg = *p.seg();
    const Element* tracks = seg.Find(0x1654AE6B);
    ASSERT_NE(tracks, nullptr);
    EXPECT_EQ(tracks->size, 0u);
    EXPECT_EQ(seg.children[4].id, 0xECu);
    // Tracks area runs from 621 to 1059, 438 bytes. The heads of the empty Tracks and of the Void
    // take 21 of them, which leaves 417.
    EXPECT_EQ(seg.children[4].size, 417u);
    EXPECT_EQ(SeekPosition(seg, 0x1549A966), 500u);
    EXPECT_EQ(SeekPosition(seg, 0x1654AE6B), 562u);
    const Element* cues = seg.Find(0x1C53BB6B);
    ASSERT_NE(cues, nullptr);
    EXPECT_EQ(cues->pos, 1059u);
    EXPECT_EQ(cues->head + cues->size, 12u);
    // The image is 1071 bytes long and the Segment's data starts at 59, so its size is 1012.
    EXPECT_EQ(seg.size, 1012u);
}

TEST(MkvRules, DroppedBeforeTheFirstUsableKeyFrame) {
    Sink s(kMkv);
    ASSERT_EQ(s.Header(0), 0);
    const size_t headBytes = s.end;
    const Bytes a = Adts(30), pf = PFrame(40), bare = KeyFrame(40, false), key = KeyFrame(60);
    BLFrameInfo f1 = A(a), f2 = V(pf, BL_FRAME_SUB_TYPE_P), f3 = V(bare, BL_FRAME_SUB_TYPE_I);
    EXPECT_EQ(s.Input(f1), 0);
    EXPECT_EQ(s.Input(f2), 0);
    EXPECT_EQ(s.Input(f3), 0);  // a key frame without SPS and PPS does not start the track
    // An answer of 0 alone does not tell a dropped frame from a written one; the unchanged end of
    // the output does.
    EXPECT_EQ(s.end, headBytes);
    BLFrameInfo f4 = V(key, BL_FRAME_SUB_TYPE_I), f5 = V(pf, BL_FRAME_SUB_TYPE_P);
    ASSERT_EQ(s.Input(f4), 0);
    ASSERT_EQ(s.Input(f5), 0);
    ASSERT_EQ(s.Tail(), 0);
    const Parsed p = ParseImage(s.Image());
    ASSERT_NE(p.seg(), nullptr);
    const auto blocks = Blocks(*p.seg());
    ASSERT_EQ(blocks.size(), 2u);
    // Dropped frames do not advance the video clock: the first picture kept is at 0 although two
    // video frames came before it.
    EXPECT_EQ(blocks[0].time, 0);
    EXPECT_TRUE(blocks[0].key);
    EXPECT_FALSE(blocks[1].key);
    // SPS, PPS and the slice each behind its 32-bit length; the record holds SPS and PPS.
    const Bytes& h = blocks[0].head;
    ASSERT_GE(h.size(), 4u + 4 + 9 + 4 + 4 + 4 + 61);
    EXPECT_EQ(Be32(h.data() + 4), 9u);
    EXPECT_EQ(Be32(h.data() + 4 + 4 + 9), 4u);
    EXPECT_EQ(Be32(h.data() + 4 + 4 + 9 + 4 + 4), 61u);
    // The record starts with version 1 and the three profile and level bytes copied from the SPS.
    // 0xFF stands for 4-byte lengths and 0xE1 for one SPS; each parameter set follows its 16-bit
    // length.
    const Bytes avcc = {1, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0, 9, 0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5,
                        1, 0, 4, 0x68, 0xCE, 0x3C, 0x80};
    EXPECT_EQ(p.seg()->Find(0x1654AE6B)->Find(0xAE)->Find(0x63A2)->data, avcc);
}

TEST(MkvRules, AacFramesPiecesAndHeaders) {
    Sink s(kMkv);
    ASSERT_EQ(s.Header(0), 0);
    const Bytes key = KeyFrame(60);
    BLFrameInfo v = V(key, BL_FRAME_SUB_TYPE_I);
    ASSERT_EQ(s.Input(v), 0);
    // Three frames in one piece, one with CRC, each a block of its own.
    Bytes piece = Adts(10, false, 0x41);
    for (const Bytes& b : {Adts(11, true, 0x42), Adts(12, false, 0x43)}) piece.insert(piece.end(), b.begin(), b.end());
    BLFrameInfo a = A(piece);
    ASSERT_EQ(s.Input(a), 0);
    const Bytes junk(50, 0x12);
    BLFrameInfo bad = A(junk);
    EXPECT_EQ(s.Input(bad), BL_ERR_PARAM_ERR);  // no ADTS header
    ASSERT_EQ(s.Tail(), 0);
    const Parsed p = ParseImage(s.Image());
    ASSERT_NE(p.seg(), nullptr);
    std::vector<Block> audio;
    for (const Block& b : Blocks(*p.seg()))
        if (b.track == 2) audio.push_back(b);
    ASSERT_EQ(audio.size(), 3u);
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(audio[k].time, static_cast<int64_t>(k * 1024 * 1000 / 48000));
        ASSERT_GE(audio[k].head.size(), 4u);
        EXPECT_EQ(Bytes(audio[k].head.begin() + 4, audio[k].head.end()), Bytes(10 + k, static_cast<uint8_t>(0x41 + k)));
    }
}

TEST(MkvRules, AudioTooFarFromItsClusterIsRefused) {
    Sink s(kMkv);
    ASSERT_EQ(s.Header(0), 0);
    const Bytes key = KeyFrame(60), a = Adts(8);
    BLFrameInfo v = V(key, BL_FRAME_SUB_TYPE_I);
    ASSERT_EQ(s.Input(v), 0);
    // 1536 frames of 21.33 ms reach 32767 ms; the next ones leave the signed 16-bit time.
    int refusedAt = -1;
    // The single video frame leaves one cluster, at time 0. Audio frame 1535 is at 32746 ms and
    // still fits; frame 1536 is at 1536 * 1024 / 48 = 32768, one more than a signed 16-bit time
    // can hold.
    for (int k = 0; k < 1600 && refusedAt < 0; ++k) {
        BLFrameInfo f = A(a);
        if (s.Input(f) != 0) refusedAt = k;
    }
    EXPECT_EQ(refusedAt, 1536);
    ASSERT_EQ(s.Tail(), 0);
    const Parsed p = ParseImage(s.Image());
    ASSERT_NE(p.seg(), nullptr);
}

TEST(MkvRules, RefusedFramesAndCalls) {
    Sink s(kMkv);
    const Bytes d = KeyFrame(20);
    BLFrameInfo early = V(d, BL_FRAME_SUB_TYPE_I);
    EXPECT_EQ(s.Input(early), 0);  // before the header: taken, nothing written
    EXPECT_EQ(s.pieces, 0u);
    // Tail without a header before it is an error, unlike Input, which answers 0 at this point.
    EXPECT_EQ(s.Tail(), BL_ERR_PARAM_ERR);

    ASSERT_EQ(s.Header(0), 0);
    struct Case {
        uint32_t type, encode;
        int32_t answer;
    };
    for (const Case& c : {Case{BL_FRAME_TYPE_VIDEO, BL_ENCODE_VIDEO_KV_H265, 5}, Case{BL_FRAME_TYPE_AUDIO, BL_ENCODE_AUDIO_MP2, 5},
                          Case{BL_FRAME_TYPE_AUDIO, BL_ENCODE_AUDIO_G711A, 5}, Case{BL_FRAME_TYPE_AUDIO, BL_ENCODE_AUDIO_G711U, 5},
                          Case{BL_FRAME_TYPE_EXT, 0, 5}, Case{BL_FRAME_TYPE_VIDEO, BL_ENCODE_VIDEO_MPEG2, 5}}) {
        BLFrameInfo f = blfix::Frame(c.type, d);
        f.frame_encode = c.encode;
        EXPECT_EQ(s.Input(f), c.answer) << c.type << "/" << c.encode;
    }
    BLFrameInfo f = V(d, BL_FRAME_SUB_TYPE_I);
    f.frame_pointer = nullptr;
    EXPECT_EQ(s.Input(f), BL_ERR_PARAM_ERR);
    f = V(d, BL_FRAME_SUB_TYPE_I);
    f.frame_size = 0;
    EXPECT_EQ(s.Input(f), BL_ERR_PARAM_ERR);
    // A block past the 4-byte size is refused before anything is written.
    Bytes huge(268435451, 0);
    // Together with the zero already at index 1 this forms the MPEG-4 picture start code 00 00 01
    // B6.
    huge[0] = 0, huge[2] = 1, huge[3] = 0xB6;
    BLFrameInfo m4 = blfix::Video(huge, BL_FRAME_SUB_TYPE_I, BL_ENCODE_VIDEO_MPEG4, 0);
    const uint64_t before = s.end;
    EXPECT_EQ(s.Input(m4), BL_ERR_PARAM_ERR);
    EXPECT_EQ(s.end, before);

    const void* table = nullptr;
    int32_t count = 0;
    ASSERT_EQ(BL_GetPacketCapacity(s.handle, BL_CAPACITY_VIDEO, &table, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(static_cast<const BLVideoConstraint*>(table)[0].encode_type, uint32_t(BL_ENCODE_VIDEO_KV_H264));
    EXPECT_EQ(static_cast<const BLVideoConstraint*>(table)[1].encode_type, uint32_t(BL_ENCODE_VIDEO_MPEG4));
    ASSERT_EQ(BL_GetPacketCapacity(s.handle, BL_CAPACITY_AUDIO, &table, &count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(static_cast<const BLAudioConstraint*>(table)[0].encode_type, uint32_t(BL_ENCODE_AUDIO_AAC));
    // The refusals above must not spoil the writer: it still closes normally.
    EXPECT_EQ(s.Tail(), 0);
}

TEST(MkvRules, TwoThreadsOnOneWriterAreSerialised) {
    Sink s(kMkv);
    ASSERT_EQ(s.Header(0), 0);
    const Bytes key = KeyFrame(100);
    BLFrameInfo k = V(key, BL_FRAME_SUB_TYPE_I);
    // The key frame goes in before the threads start. Otherwise frames of either thread could
    // arrive ahead of it, be dropped, and make the totals below depend on timing.
    ASSERT_EQ(s.Input(k), 0);
    std::thread video([&] {
        const Bytes p = PFrame(80);
        for (int i = 1; i < 300; ++i) {
            BLFrameInfo f = V(p, BL_FRAME_SUB_TYPE_P);
            EXPECT_EQ(s.Input(f), 0);
        }
    });
    std::thread audio([&] {
        const Bytes a = Adts(40);
        // Audio covers about 4.3 s and video 12 s, so in any interleaving a block stays within the
        // signed 16-bit distance from its cluster and none is refused for its time.
        for (int i = 0; i < 200; ++i) {
            BLFrameInfo f = A(a);
            EXPECT_EQ(s.Input(f), 0);
        }
    });
    video.join();
    audio.join();
    ASSERT_EQ(s.Tail(), 0);
    const Parsed p = ParseImage(s.Image());
    ASSERT_NE(p.seg(), nullptr);
    size_t v = 0, a = 0;
    for (const Block& b : Blocks(*p.seg())) (b.track == 1 ? v : a)++;
    // The key frame plus 299 P frames.
    EXPECT_EQ(v, 300u);
    EXPECT_EQ(a, 200u);
    CheckCues(*p.seg());
}

}  // namespace
