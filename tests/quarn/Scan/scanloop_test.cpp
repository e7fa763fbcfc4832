// The shared scan loop of the stream readers, driven through a small reader whose
// frames are "FRM" + id, a 32-bit big-endian whole-frame length and the payload.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Memory/LogicData.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "TestUtil.h"

using namespace Kavro::Quarn;

namespace {

const int kHead = 8;

uint32_t Be32(const unsigned char* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool IsMark(int value)
{
    const uint32_t v = static_cast<uint32_t>(value);
    const uint32_t id = v & 0xFF;
    return (v >> 8) == 0x46524D && (id == 'V' || id == 'A' || id == 'D');
}

int TypeOf(unsigned char id)
{
    return id == 'V' ? QN_FRAME_TYPE_VIDEO : id == 'A' ? QN_FRAME_TYPE_AUDIO : QN_FRAME_TYPE_DATA;
}

// Frame ids "FRMV", "FRMA", "FRMD" (video, audio, data). Payload byte 0 of 0xEE fails
// the data check (flag 4), 0xDD the length check (flag 2); payload byte 1 of a video
// frame is its sub-type. The reader trusts the length it reads and, like a careless
// reader would, waits for as many bytes as it says. A trusting reader does not even
// wait: it answers every head as built, leaving the loop to wait for the frame's end.
class CTableReader : public CStreamParseBase {
public:
    explicit CTableReader(int maxFrameLen = kDefaultMaxFrameLen, bool trusting = false) : m_bTrusting(trusting)
    {
        m_nMaxFrameLen = maxFrameLen;
    }
    int GetType() override { return QN_STREAM_TYPE_RAW; }
    bool CheckFrameID(int id) override { return IsMark(id); }
    bool IsBorderID(int id) override
    {
        ++borderChecks;
        return IsMark(id);
    }
    bool CheckFrameTimeID(int id) override { return IsMark(id); }
    bool BuildFrame(CLogicData* data, int start, FrameInfo& frame, ExtKVAVIFrameInfo&) override
    {
        ++builds;
        const unsigned char* head = data->GetData(start, kHead);
        if (head == nullptr) {
            return false;
        }
        const int32_t len = static_cast<int32_t>(Be32(head + 4));
        frame.frameType = TypeOf(head[3]);
        frame.frameLen = len;
        frame.streamLen = len - kHead;
        if (len >= kHead) {
            unsigned char* all = data->GetData(start, len);
            if (all == nullptr) {
                if (!m_bTrusting) {
                    return false;
                }
                frame.framePointer = data->GetData(start, kHead);
                frame.streamPointer = frame.framePointer;
                return true;
            }
            frame.framePointer = all;
            frame.streamPointer = all + kHead;
            if (head[3] == 'V' && len > kHead + 1) {
                frame.frameSubType = all[kHead + 1];
            }
        } else {
            frame.framePointer = data->GetData(start, kHead);
            frame.streamPointer = frame.framePointer;
        }
        return true;
    }
    bool FrameVerify(CLogicData* data, int start, FrameInfo& frame, ExtKVAVIFrameInfo&) override
    {
        if (frame.streamLen > 0) {
            const unsigned char b = data->GetByte(start + kHead);
            if (b == 0xEE) {
                frame.errorFlags = QN_ERROR_FLAGS_DATA_VERIFY;
            } else if (b == 0xDD) {
                frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
            }
        }
        return true;
    }
    bool GetFrameType(CLogicData* data, int start, int& type, int& subType) override
    {
        const unsigned char* head = data->GetData(start, kHead + 2);
        if (head == nullptr) {
            return false;
        }
        type = TypeOf(head[3]);
        subType = head[kHead + 1];
        return true;
    }
    bool GetFrameEndPos(CLogicData* data, int start, int& endPos) override
    {
        const unsigned char* head = data->GetData(start, kHead);
        if (head == nullptr) {
            return false;
        }
        const int32_t len = static_cast<int32_t>(Be32(head + 4));
        if (len < kHead || static_cast<int64_t>(start) + len > data->Size()) {
            return false;
        }
        endPos = start + len - 1;
        return true;
    }
    bool GetFrameTime(CLogicData* data, int& pos, long& time) override
    {
        const unsigned char* p = data->GetData(pos, kHead + 2);
        if (p == nullptr) {
            return false;
        }
        time = (p[kHead] << 8) | p[kHead + 1];
        return true;
    }

    int builds = 0;
    long borderChecks = 0;

private:
    bool m_bTrusting;
};

struct Got {
    int type;
    int subType;
    int flags;
    int frameLen;
    int streamLen;
    int64_t frameAbs;
    int64_t streamAbs;
    std::vector<unsigned char> frame;
    std::vector<unsigned char> payload;
    const unsigned char* framePointer;
    const unsigned char* streamPointer;

    bool operator==(const Got& o) const
    {
        return type == o.type && subType == o.subType && flags == o.flags && frameLen == o.frameLen &&
               streamLen == o.streamLen && frameAbs == o.frameAbs && streamAbs == o.streamAbs &&
               frame == o.frame && payload == o.payload;
    }
};

std::ostream& operator<<(std::ostream& os, const Got& g)
{
    return os << "{type " << g.type << " sub " << g.subType << " flags " << g.flags << " at " << g.frameAbs
              << " len " << g.frameLen << " stream " << g.streamAbs << "+" << g.streamLen << "}";
}

// Copies every frame it is handed and checks, at the end of each parse, that the
// frames of that parse still read the same bytes through their pointers.
class Collector : public IFrameCallBack {
public:
    explicit Collector(CLogicData* data) : m_data(data) {}
    int OnFrame(FrameInfo* f, ExtKVAVIFrameInfo*, void*) override
    {
        Got g;
        g.type = f->frameType;
        g.subType = f->frameSubType;
        g.flags = f->errorFlags;
        g.frameLen = f->frameLen;
        g.streamLen = f->streamLen;
        m_data->GetKeyPos(g.streamAbs, g.frameAbs);
        g.framePointer = f->framePointer;
        g.streamPointer = f->streamPointer;
        if (g.framePointer != nullptr && g.frameLen > 0) {
            g.frame.assign(g.framePointer, g.framePointer + g.frameLen);
        }
        if (g.streamPointer != nullptr && g.streamLen > 0) {
            g.payload.assign(g.streamPointer, g.streamPointer + g.streamLen);
        }
        frames.push_back(std::move(g));
        return 0;
    }
    void StartParse() { m_parseStart = frames.size(); }
    void CheckPointersStillRead() const
    {
        for (size_t k = m_parseStart; k < frames.size(); ++k) {
            const Got& g = frames[k];
            if (!g.frame.empty()) {
                ASSERT_EQ(0, std::memcmp(g.framePointer, g.frame.data(), g.frame.size())) << g;
            }
            if (!g.payload.empty()) {
                ASSERT_EQ(0, std::memcmp(g.streamPointer, g.payload.data(), g.payload.size())) << g;
            }
        }
    }

    std::vector<Got> frames;

private:
    CLogicData* m_data;
    size_t m_parseStart = 0;
};

// Feeds the stream in the given pieces as the stream facade does: each piece is joined
// and parsed; the caller's piece lives until the next join.
std::vector<Got> Feed(const std::vector<unsigned char>& stream, const std::vector<size_t>& pieces,
                      int maxFrameLen = CStreamParseBase::kDefaultMaxFrameLen, bool trusting = false)
{
    CLogicData data;
    CTableReader reader(maxFrameLen, trusting);
    Collector collector(&data);
    std::unique_ptr<unsigned char[]> previous;
    size_t offset = 0;
    for (size_t n : pieces) {
        std::unique_ptr<unsigned char[]> piece(new unsigned char[n]);
        std::memcpy(piece.get(), stream.data() + offset, n);
        offset += n;
        EXPECT_EQ(QN_SUCCESS, data.JoinData(piece.get(), static_cast<int>(n)));
        previous = std::move(piece);  // the earlier piece is no longer referenced
        // What is held never exceeds one frame's worth plus the new piece.
        EXPECT_LE(data.Size(), maxFrameLen + static_cast<int>(n) + 4);
        collector.StartParse();
        reader.builds = 0;
        const int size = data.Size();
        EXPECT_EQ(QN_SUCCESS, reader.ParseData(&data, &collector));
        EXPECT_LE(reader.builds, size);
        collector.CheckPointersStillRead();
        if (::testing::Test::HasFatalFailure()) {
            break;
        }
    }
    EXPECT_EQ(stream.size(), offset);
    return collector.frames;
}

void AppendMark(std::vector<unsigned char>& s, char id, uint32_t declaredLen)
{
    const unsigned char head[kHead] = {'F', 'R', 'M', static_cast<unsigned char>(id),
                                       static_cast<unsigned char>(declaredLen >> 24),
                                       static_cast<unsigned char>(declaredLen >> 16),
                                       static_cast<unsigned char>(declaredLen >> 8),
                                       static_cast<unsigned char>(declaredLen)};
    s.insert(s.end(), head, head + kHead);
}

void AppendFrame(std::vector<unsigned char>& s, char id, const std::vector<unsigned char>& payload)
{
    AppendMark(s, id, static_cast<uint32_t>(payload.size() + kHead));
    s.insert(s.end(), payload.begin(), payload.end());
}

void AppendText(std::vector<unsigned char>& s, const std::string& t)
{
    s.insert(s.end(), t.begin(), t.end());
}

std::vector<unsigned char> Filler(size_t n, unsigned char seed)
{
    std::vector<unsigned char> v(n);
    for (size_t i = 0; i < n; ++i) {
        v[i] = static_cast<unsigned char>('a' + (seed + i) % 26);
    }
    return v;
}

std::vector<unsigned char> WithText(std::vector<unsigned char> v, size_t at, const std::string& t)
{
    std::memcpy(v.data() + at, t.data(), t.size());
    return v;
}

struct Expect {
    int type;
    int flags;
    int64_t at;
    int frameLen;
};

const int kTableCap = 600;

// A stream with the cases the loop must get right, and the frames it must give.
std::vector<unsigned char> TableStream(std::vector<Expect>& expect)
{
    std::vector<unsigned char> s;
    auto frame = [&](char id, const std::vector<unsigned char>& payload, int flags) {
        expect.push_back({TypeOf(static_cast<unsigned char>(id)), flags, static_cast<int64_t>(s.size()),
                          static_cast<int>(payload.size()) + kHead});
        AppendFrame(s, id, payload);
    };
    auto raw = [&](char id, uint32_t declared, int blockLen) {
        expect.push_back({TypeOf(static_cast<unsigned char>(id)), QN_ERROR_FLAGS_LENGTH,
                          static_cast<int64_t>(s.size()), blockLen});
        AppendMark(s, id, declared);
    };
    // The stream starts with a mark, so that first pieces of 1 to 3 bytes hold part of it.
    frame('V', {0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}, 0);
    frame('A', {}, 0);
    AppendText(s, "xyz");
    // Marks inside a payload, and in its last 4 bytes, belong to the frame.
    frame('D', WithText(Filler(40, 1), 10, "FRMV"), 0);
    frame('V', WithText(Filler(30, 2), 26, "FRMA"), 0);
    frame('A', WithText(Filler(12, 3), 0, "\xEE"), QN_ERROR_FLAGS_DATA_VERIFY);
    // Declared lengths 0, negative, below the head and below the mark: measured up to
    // the next mark and delivered raw.
    raw('D', 0, kHead + 5);
    AppendText(s, "12345");
    raw('V', 0xFFFFFFFFu, kHead);
    raw('A', 5, kHead + 1);
    AppendText(s, "!");
    raw('D', 2, kHead);
    // A length error found by verification: the block runs to the next mark.
    expect.push_back({QN_FRAME_TYPE_VIDEO, QN_ERROR_FLAGS_LENGTH, static_cast<int64_t>(s.size()), kHead + 16 + 7});
    AppendFrame(s, 'V', WithText(Filler(16, 4), 0, "\xDD"));
    AppendText(s, "garbage");
    // Lengths beyond what a frame may hold: the next mark close by ends a raw block;
    // with none within the limit the mark is passed over.
    raw('V', 0x7FFFFF00u, kHead);
    AppendMark(s, 'A', 0x40000000u);
    AppendText(s, std::string(kTableCap + 50, '.'));
    frame('V', {0x00, 0x01, 9, 9}, 0);
    AppendText(s, "q");
    frame('A', Filler(3, 5), 0);
    AppendText(s, "rs");
    frame('D', Filler(200, 6), 0);
    frame('V', {0x00, 0x00}, 0);
    AppendText(s, "tu");  // a tail that never becomes a frame
    return s;
}

}  // namespace

TEST(ScanLoop, TableStreamGivesTheExpectedFrames)
{
    std::vector<Expect> expect;
    const std::vector<unsigned char> stream = TableStream(expect);
    const std::vector<Got> got = Feed(stream, testutil::PiecesWhole(stream.size()), kTableCap);
    ASSERT_EQ(expect.size(), got.size());
    for (size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(expect[k].type, got[k].type);
        EXPECT_EQ(expect[k].flags, got[k].flags);
        EXPECT_EQ(expect[k].at, got[k].frameAbs);
        EXPECT_EQ(expect[k].frameLen, got[k].frameLen);
        ASSERT_EQ(std::vector<unsigned char>(stream.begin() + got[k].frameAbs,
                                             stream.begin() + got[k].frameAbs + got[k].frameLen),
                  got[k].frame);
        if (got[k].flags == QN_ERROR_FLAGS_LENGTH) {
            // A raw block: the payload is the whole block.
            EXPECT_EQ(got[k].frameAbs, got[k].streamAbs);
            EXPECT_EQ(got[k].frameLen, got[k].streamLen);
        } else {
            EXPECT_EQ(got[k].frameAbs + kHead, got[k].streamAbs);
            EXPECT_EQ(got[k].frameLen - kHead, got[k].streamLen);
        }
    }
}

TEST(ScanLoop, SameFramesWhateverThePieces)
{
    std::vector<Expect> expect;
    const std::vector<unsigned char> stream = TableStream(expect);
    const std::vector<Got> whole = Feed(stream, testutil::PiecesWhole(stream.size()), kTableCap);
    ASSERT_EQ(expect.size(), whole.size());
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        const std::vector<Got> split = Feed(stream, {cut, stream.size() - cut}, kTableCap);
        ASSERT_EQ(whole, split) << "split at " << cut;
    }
    EXPECT_EQ(whole, Feed(stream, testutil::PiecesFixed(stream.size(), 1), kTableCap));
    for (unsigned seed = 1; seed <= 20; ++seed) {
        ASSERT_EQ(whole, Feed(stream, testutil::PiecesRandom(stream.size(), seed, 64), kTableCap)) << seed;
    }
    // A reader that calls a frame built before its end has arrived gets the same frames:
    // the loop waits for the end of a frame whose length is good.
    for (size_t cut = 1; cut < stream.size(); ++cut) {
        ASSERT_EQ(whole, Feed(stream, {cut, stream.size() - cut}, kTableCap, true)) << "trusting, split at " << cut;
    }
    EXPECT_EQ(whole, Feed(stream, testutil::PiecesFixed(stream.size(), 1), kTableCap, true));
}

// Random heads: ids that are and are not marks, lengths of every kind, marks inside
// payloads, garbage. Every input ends, stays within bounds, delivers frames that are
// the stream's own bytes in order, and gives the same frames in any pieces.
TEST(ScanLoop, MutatedHeadsEndAndStayConsistent)
{
    const char ids[] = {'V', 'A', 'D', 'X', 'v'};
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed);
        std::vector<unsigned char> s;
        const int parts = 5 + static_cast<int>(rng() % 40);
        for (int k = 0; k < parts; ++k) {
            const char id = ids[rng() % 5];
            const size_t payload = rng() % 3 == 0 ? rng() % 4 : rng() % 300;
            uint32_t declared = static_cast<uint32_t>(payload + kHead);
            switch (rng() % 8) {
            case 0: declared = rng(); break;
            case 1: declared = rng() % 16; break;
            case 2: declared = 0xFFFFFFFFu - rng() % 4; break;
            case 3: declared += rng() % 64 - 32; break;
            default: break;
            }
            AppendMark(s, id, declared);
            std::vector<unsigned char> body = Filler(payload, static_cast<unsigned char>(rng()));
            if (payload >= 8 && rng() % 4 == 0) {
                const size_t at = rng() % (payload - 7);
                std::memcpy(body.data() + at, "FRMV", 4);
            }
            if (payload > 0 && rng() % 6 == 0) {
                body[0] = rng() % 2 ? 0xEE : 0xDD;
            }
            s.insert(s.end(), body.begin(), body.end());
            if (rng() % 3 == 0) {
                AppendText(s, std::string(rng() % 5, 'F'));
            }
        }
        const int cap = 64 + static_cast<int>(rng() % 1024);
        const std::vector<Got> whole = Feed(s, testutil::PiecesWhole(s.size()), cap);
        int64_t end = 0;
        for (const Got& g : whole) {
            ASSERT_GE(g.frameAbs, end) << "seed " << seed;
            ASSERT_GE(g.frameLen, 4);
            ASSERT_LE(g.frameLen, cap);
            ASSERT_LE(g.frameAbs + g.frameLen, static_cast<int64_t>(s.size()));
            ASSERT_EQ(std::vector<unsigned char>(s.begin() + g.frameAbs, s.begin() + g.frameAbs + g.frameLen),
                      g.frame);
            end = g.frameAbs + g.frameLen;
        }
        // A head whose length is more than may be held is built when the whole frame is
        // there, and not built while it arrives: what the reader filled in may differ
        // then, the block the loop cuts may not.
        auto cut = [](std::vector<Got> v) {
            for (Got& g : v) {
                if (g.flags == QN_ERROR_FLAGS_LENGTH) {
                    g.type = 0;
                    g.subType = 0;
                }
            }
            return v;
        };
        for (unsigned plan = 0; plan < 3; ++plan) {
            ASSERT_EQ(cut(whole), cut(Feed(s, testutil::PiecesRandom(s.size(), seed * 7 + plan, 1 + plan * 200), cap)))
                << "seed " << seed << " plan " << plan;
        }
    }
}

TEST(ScanLoop, IncompleteFrameWaitsAtItsFirstByte)
{
    std::vector<unsigned char> s;
    AppendText(s, "ab");
    AppendFrame(s, 'V', Filler(100, 1));
    CLogicData data;
    CTableReader reader;
    Collector collector(&data);
    ASSERT_EQ(QN_SUCCESS, data.JoinData(s.data(), 50));
    EXPECT_EQ(QN_SUCCESS, reader.ParseData(&data, &collector));
    EXPECT_TRUE(collector.frames.empty());
    ASSERT_EQ(QN_SUCCESS, data.JoinData(s.data() + 50, static_cast<int>(s.size()) - 50));
    EXPECT_EQ(2, data.GetDeletedLen());
    EXPECT_EQ('F', data.GetByte(0));
    EXPECT_EQ(QN_SUCCESS, reader.ParseData(&data, &collector));
    ASSERT_EQ(1u, collector.frames.size());
    EXPECT_EQ(2, collector.frames[0].frameAbs);

    // Null arguments.
    EXPECT_EQ(QN_ERROR_PARAMETER, reader.ParseData(nullptr, &collector));
    EXPECT_EQ(QN_ERROR_PARAMETER, reader.ParseData(&data, nullptr));
}

// First pieces of 1 to 3 bytes are kept, not dropped: the mark they start is found.
TEST(ScanLoop, TinyFirstPiecesAreKept)
{
    std::vector<unsigned char> s;
    AppendFrame(s, 'A', Filler(5, 1));
    for (size_t first = 1; first <= 3; ++first) {
        CLogicData data;
        CTableReader reader;
        Collector collector(&data);
        ASSERT_EQ(QN_SUCCESS, data.JoinData(s.data(), static_cast<int>(first)));
        EXPECT_EQ(QN_SUCCESS, reader.ParseData(&data, &collector));
        ASSERT_EQ(QN_SUCCESS, data.JoinData(s.data() + first, static_cast<int>(s.size() - first)));
        EXPECT_EQ(static_cast<int>(s.size()), data.Size());
        EXPECT_EQ(QN_SUCCESS, reader.ParseData(&data, &collector));
        ASSERT_EQ(1u, collector.frames.size()) << first;
        EXPECT_EQ(0, collector.frames[0].frameAbs);
    }
}

// With the callback user value 2 frames are handed on as built, unverified, and the
// frame's own bytes are scanned again, so a mark in a payload gives another frame.
TEST(ScanLoop, DeliverAllModeRescansFrameBytes)
{
    std::vector<unsigned char> s;
    std::vector<unsigned char> inner;
    AppendFrame(inner, 'A', {1, 2});
    std::vector<unsigned char> payload = {0xEE, 0};
    payload.insert(payload.end(), inner.begin(), inner.end());
    AppendFrame(s, 'V', payload);
    CLogicData data;
    CTableReader reader;
    reader.SetCallBackUserData(reinterpret_cast<void*>(2));
    Collector collector(&data);
    ASSERT_EQ(QN_SUCCESS, data.JoinData(s.data(), static_cast<int>(s.size())));
    EXPECT_EQ(QN_SUCCESS, reader.ParseData(&data, &collector));
    ASSERT_EQ(2u, collector.frames.size());
    EXPECT_EQ(QN_FRAME_TYPE_VIDEO, collector.frames[0].type);
    EXPECT_EQ(0, collector.frames[0].flags);  // not verified
    EXPECT_EQ(QN_FRAME_TYPE_AUDIO, collector.frames[1].type);
}

// A frame that waits for its border is not searched from its start again with every
// piece, and a cleared buffer forgets where the search stood.
TEST(ScanLoop, BorderSearchResumesAndForgetsOnClear)
{
    std::vector<unsigned char> s;
    AppendFrame(s, 'V', WithText(Filler(8, 1), 0, "\xDD"));
    const std::vector<unsigned char> filler = Filler(20000, 2);
    s.insert(s.end(), filler.begin(), filler.end());
    AppendFrame(s, 'A', Filler(4, 3));
    CLogicData data;
    CTableReader reader;
    Collector collector(&data);
    size_t off = 0;
    while (off < s.size()) {
        const size_t n = std::min<size_t>(100, s.size() - off);
        ASSERT_EQ(QN_SUCCESS, data.JoinData(const_cast<unsigned char*>(s.data()) + off, static_cast<int>(n)));
        ASSERT_EQ(QN_SUCCESS, reader.ParseData(&data, &collector));
        off += n;
    }
    ASSERT_EQ(2u, collector.frames.size());
    EXPECT_EQ(static_cast<int>(s.size()) - 12, collector.frames[0].frameLen);
    // Searching from the start with every piece would check about 2 million windows.
    EXPECT_LT(reader.borderChecks, 3 * static_cast<long>(s.size()));

    // The same frame start after a clear: the old search position must not be used.
    std::vector<unsigned char> a;
    AppendFrame(a, 'V', WithText(Filler(8, 1), 0, "\xDD"));
    const std::vector<unsigned char> more = Filler(300, 4);
    a.insert(a.end(), more.begin(), more.end());
    CLogicData d2;
    CTableReader r2;
    Collector c2(&d2);
    ASSERT_EQ(QN_SUCCESS, d2.JoinData(a.data(), static_cast<int>(a.size())));
    ASSERT_EQ(QN_SUCCESS, r2.ParseData(&d2, &c2));
    ASSERT_TRUE(c2.frames.empty());
    ASSERT_EQ(QN_SUCCESS, d2.ClearBuffer());
    std::vector<unsigned char> b;
    AppendFrame(b, 'V', WithText(Filler(8, 1), 0, "\xDD"));
    AppendFrame(b, 'A', Filler(2, 5));
    const std::vector<unsigned char> rest = Filler(400, 6);
    b.insert(b.end(), rest.begin(), rest.end());
    ASSERT_EQ(QN_SUCCESS, d2.JoinData(b.data(), static_cast<int>(b.size())));
    ASSERT_EQ(QN_SUCCESS, r2.ParseData(&d2, &c2));
    ASSERT_GE(c2.frames.size(), 1u);
    EXPECT_EQ(kHead + 8, c2.frames[0].frameLen);
}

TEST(KeyFrameScan, QueuesKeyFramesNewestFirst)
{
    // Sub-types: P, I, smart P, JPEG, B, smart I.
    const int subTypes[] = {1, 0, 19, 8, 2, 18};
    std::vector<unsigned char> s;
    std::vector<int> positions;
    for (int sub : subTypes) {
        positions.push_back(static_cast<int>(s.size()));
        AppendFrame(s, 'V', {0, static_cast<unsigned char>(sub), 1, 2});
        AppendFrame(s, 'A', {0, 0});  // audio is never queued
    }
    CLogicData data;
    ASSERT_EQ(QN_SUCCESS, data.JoinData(s.data(), static_cast<int>(s.size())));

    CTableReader all;
    EXPECT_FALSE(all.ParseKeyFrame(&data, false));
    const int queued[][2] = {{5, 18}, {3, 8}, {2, 19}, {1, 0}};
    for (const auto& q : queued) {
        VIDEO_KEY_FRAME_INFO info;
        ASSERT_TRUE(all.GetVideoKeyFrameInfo(info));
        EXPECT_EQ(positions[static_cast<size_t>(q[0])], info.nVideoFramePos);
        EXPECT_EQ(q[1], info.nFrameSubType);
    }
    VIDEO_KEY_FRAME_INFO none;
    EXPECT_FALSE(all.GetVideoKeyFrameInfo(none));

    // Stopping at the first I frame; a smart P frame before it is only queued.
    std::vector<unsigned char> t;
    AppendFrame(t, 'V', {0, 19});
    AppendFrame(t, 'V', {0, 0});
    AppendFrame(t, 'V', {0, 8});
    CLogicData d2;
    ASSERT_EQ(QN_SUCCESS, d2.JoinData(t.data(), static_cast<int>(t.size())));
    CTableReader one;
    EXPECT_TRUE(one.ParseKeyFrame(&d2, true));
    VIDEO_KEY_FRAME_INFO info;
    ASSERT_TRUE(one.GetVideoKeyFrameInfo(info));
    EXPECT_EQ(0, info.nFrameSubType);
    ASSERT_TRUE(one.GetVideoKeyFrameInfo(info));
    EXPECT_EQ(19, info.nFrameSubType);
    EXPECT_FALSE(one.GetVideoKeyFrameInfo(info));
    one.ClearKeyFrameInfo();
    EXPECT_FALSE(one.ParseKeyFrame(nullptr, true));
}

// A start-code reader: 00 00 01 xx starts a frame of 6 bytes; xx 0x65 is a key frame.
class CStartCodeReader : public CTableReader {
public:
    bool CheckFrameTimeID(int id) override { return (static_cast<uint32_t>(id) & 0xFFFFFF00u) == 0x100u; }
    bool GetFrameType(CLogicData* data, int start, int& type, int& subType) override
    {
        type = QN_FRAME_TYPE_VIDEO;
        subType = data->GetByte(start + 3) == 0x65 ? 0 : 1;
        return true;
    }
    bool GetFrameEndPos(CLogicData* data, int start, int& endPos) override
    {
        if (start + 6 > data->Size()) {
            return false;
        }
        endPos = start + 5;
        return true;
    }
};

// Two bytes 01 65 at the start, or right after a frame, are no start code.
TEST(KeyFrameScan, NoStartCodeFromTwoBytes)
{
    const struct {
        std::vector<unsigned char> bytes;
        size_t keyFrames;
    } cases[] = {
        {{0x01, 0x65, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}, 0},
        {{0x00, 0x00, 0x01, 0x65, 0xAA, 0xBB, 0x01, 0x65, 0x11, 0x22, 0x33, 0x44}, 1},
        {{0x00, 0x00, 0x01, 0x41, 0xAA, 0xBB, 0x00, 0x00, 0x01, 0x65, 0x00, 0x00}, 1},
    };
    for (const auto& c : cases) {
        CLogicData data;
        std::vector<unsigned char> b = c.bytes;
        ASSERT_EQ(QN_SUCCESS, data.JoinData(b.data(), static_cast<int>(b.size())));
        CStartCodeReader reader;
        reader.ParseKeyFrame(&data, false);
        size_t n = 0;
        VIDEO_KEY_FRAME_INFO info;
        while (reader.GetVideoKeyFrameInfo(info)) {
            EXPECT_GE(info.nVideoFramePos, 0);
            ++n;
        }
        EXPECT_EQ(c.keyFrames, n);
    }
}

TEST(FrameTimeScan, FindsTheNextTimeAndKeepsAShortTail)
{
    std::vector<unsigned char> s;
    AppendText(s, "noise");
    AppendFrame(s, 'V', {0x12, 0x34});
    CLogicData data;
    ASSERT_EQ(QN_SUCCESS, data.JoinData(s.data(), static_cast<int>(s.size())));
    CTableReader reader;
    long time = 0;
    ASSERT_TRUE(reader.ParseFrameTime(&data, time));
    EXPECT_EQ(0x1234, time);
    int64_t streamAbs = 0;
    int64_t frameAbs = 0;
    data.GetKeyPos(streamAbs, frameAbs);
    EXPECT_EQ(5, frameAbs);

    // No mark: false, and only the last bytes stay (a mark may start in them).
    std::vector<unsigned char> n = Filler(50, 1);
    CLogicData d2;
    ASSERT_EQ(QN_SUCCESS, d2.JoinData(n.data(), 50));
    EXPECT_FALSE(reader.ParseFrameTime(&d2, time));
    unsigned char* rp = nullptr;
    int rn = 0;
    ASSERT_EQ(QN_SUCCESS, d2.GetRemainData(&rp, &rn));
    EXPECT_EQ(4, rn);
    EXPECT_FALSE(reader.ParseFrameTime(nullptr, time));
}
