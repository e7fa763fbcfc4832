// Feeding helpers shared by the KAV reader tests: run a reader over a byte stream in
// pieces and keep copies of every record it hands out.
#ifndef KAVRO_TESTS_QUARN_KVSTD_KAVREADERHARNESS_H
#define KAVRO_TESTS_QUARN_KVSTD_KAVREADERHARNESS_H

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "KavFixtures.h"
#include "Memory/LogicData.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "TestUtil.h"

namespace kavtest {

using kavfix::Bytes;
using Kavro::Quarn::CKVAVStream;
using Kavro::Quarn::CLogicData;
using Kavro::Quarn::ExtKVAVIFrameInfo;
using Kavro::Quarn::FrameInfo;

struct Got {
    FrameInfo f;
    ExtKVAVIFrameInfo e;
    bool hasExt = false;
    Bytes payload;  // streamPointer .. + streamLen
    Bytes frame;    // framePointer .. + frameLen
    Bytes signature, osd, svacKey;
};

class Collector : public Kavro::Quarn::IFrameCallBack {
public:
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* ext, void*) override
    {
        Got g;
        g.f = *frame;
        std::memset(&g.e, 0, sizeof(g.e));
        if (ext != nullptr) {
            g.e = *ext;
            g.hasExt = true;
            if (ext->digtalSignatureEncdecDataPtr != nullptr)
                g.signature.assign(ext->digtalSignatureEncdecDataPtr,
                                   ext->digtalSignatureEncdecDataPtr + ext->digtalSignatureEncdeclen);
            if (ext->osdExtDataPtr != nullptr)
                g.osd.assign(ext->osdExtDataPtr, ext->osdExtDataPtr + ext->osdExtDataLen);
            if (ext->svacEncryptKeyData != nullptr)
                g.svacKey.assign(ext->svacEncryptKeyData, ext->svacEncryptKeyData + ext->svacEncryptKeyLen);
        }
        const int sl = frame->streamLen, fl = frame->frameLen;
        if (frame->streamPointer != nullptr && sl > 0)
            g.payload.assign(frame->streamPointer, frame->streamPointer + sl);
        if (frame->framePointer != nullptr && fl > 0)
            g.frame.assign(frame->framePointer, frame->framePointer + fl);
        got.push_back(g);
        return 0;
    }
    std::vector<Got> got;
};

// Runs the reader over input cut as the piece sizes say, then flushes. The input is
// copied first: the reader rewrites cipher bytes in place. rewritten receives the input
// as the reader left it (meaningful for a single whole piece).
inline std::vector<Got> Feed(CKVAVStream& reader, const Bytes& input, const std::vector<size_t>& pieces,
                             Bytes* rewritten = nullptr, bool flush = true)
{
    Bytes data = input;
    CLogicData logic;
    Collector col;
    size_t at = 0;
    for (size_t n : pieces) {
        logic.JoinData(data.data() + at, static_cast<int>(n));
        reader.ParseData(&logic, &col);
        at += n;
    }
    if (flush)
        reader.FlushBuffer(&logic, &col);
    if (rewritten != nullptr)
        *rewritten = data;
    return col.got;
}

inline std::vector<Got> FeedWhole(const Bytes& input, Bytes* rewritten = nullptr)
{
    CKVAVStream reader;
    return Feed(reader, input, testutil::PiecesWhole(input.size()), rewritten);
}

// What must not depend on how the input was cut.
inline std::string Summary(const std::vector<Got>& got)
{
    std::ostringstream s;
    for (const Got& g : got) {
        s << g.f.frameType << '/' << g.f.frameSubType << " seq" << g.f.frameSeq << " err" << g.f.errorFlags << " len"
          << g.f.frameLen << " codec" << g.f.frameEncodeType << ' ' << g.f.width << 'x' << g.f.height << " fps"
          << g.f.frameRate << " crc" << testutil::Crc32(g.payload.data(), g.payload.size()) << '/'
          << g.payload.size() << " enc" << g.f.nEncryptType << '/' << int(g.f.bHasDecrypt) << '\n';
    }
    return s.str();
}

// Whole, byte by byte and in random pieces: the same records (reader made by make()).
template <typename Make>
std::vector<Got> FeedAllWays(Make make, const Bytes& input)
{
    auto r1 = make();
    std::vector<Got> whole = Feed(*r1, input, testutil::PiecesWhole(input.size()));
    auto r2 = make();
    std::vector<Got> bytes = Feed(*r2, input, testutil::PiecesFixed(input.size(), 1));
    EXPECT_EQ(Summary(bytes), Summary(whole)) << "byte by byte";
    for (unsigned seed : {1u, 2u, 3u}) {
        auto r3 = make();
        std::vector<Got> random = Feed(*r3, input, testutil::PiecesRandom(input.size(), seed, 700));
        EXPECT_EQ(Summary(random), Summary(whole)) << "random pieces, seed " << seed;
    }
    return whole;
}

}  // namespace kavtest

#endif
