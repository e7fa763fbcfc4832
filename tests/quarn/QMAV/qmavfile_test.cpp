// QMAV files: indexed with the QMAV reader, frames read back by index and, with a key,
// decrypted again from the file's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include <openssl/evp.h>

#include "../Encrypt/CipherFixtures.h"
#include "FileReaderFixtures.h"
#include "KavFixtures.h"
#include "ParserMethod/FileClasses.h"
#include "ParserMethod/ParserCreator.h"
#include "QmavFixtures.h"
#include "TestUtil.h"

using namespace kavfix;
using Kavro::Quarn::CParserCreator;
using Kavro::Quarn::CQMAVFile;
using Kavro::Quarn::FrameInfo;
using Kavro::Quarn::IFileAnalzyer;

namespace {

// Equal arguments give equal bytes, so a payload can be rebuilt from n and seed. With seed 0, byte
// 8 is 8 * 11 + 1 = 89.
Bytes Pattern(size_t n, unsigned seed)
{
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed * 37 + i * 11 + (i >> 3));
    // A Q or q in front of an M or m could pass for the start of a frame mark. Flipping its lowest
    // bit turns it into P or p, which cannot form a new pair with the byte before it.
    for (size_t i = 0; i + 1 < n; ++i)
        if ((b[i] == 'Q' || b[i] == 'q') && (b[i + 1] == 'M' || b[i + 1] == 'm')) b[i] ^= 1;
    return b;
}

struct Encrypted {
    Bytes file;
    std::vector<Bytes> plain;  // the payload of each frame
};

// Video frames whose payload bytes 4 .. 4 + 100 are AES-ECB encrypted (six whole blocks
// and a 4-byte rest that stays plain), with audio between them.
Encrypted Build(const Bytes& key)
{
    Encrypted out;
    for (uint32_t i = 0; i < 6; ++i) {
        // Lengths run from 180 to 260 in steps of 16, so the range 4 .. 104 fits inside even the
        // shortest payload.
        const Bytes plain = Pattern(180 + 16 * i, i);
        Bytes cipher = plain;
        const Bytes blocks(plain.begin() + 4, plain.begin() + 4 + 96);
        const Bytes enc = cipherfix::Evp(EVP_aes_128_ecb(), key.data(), nullptr, blocks);
        std::copy(enc.begin(), enc.end(), cipher.begin() + 4);
        // Only the first frame names the picture size and codec. The test still expects width 352
        // on the later video frames, so the reader has to carry these over.
        const Bytes ext = i == 0 ? Concat({E82(2, 352, 288), E81(1, 8, 25), E95(0, 4, 100)}) : E95(0, 4, 100);
        // This is no recursion: the argument is a frame, which selects the fixture's Build that
        // returns bytes.
        Append(out.file, Build(qmavfix::Frame(i == 0 ? kVideoI : kVideoP, i + 1, cipher, ext)));
        out.plain.push_back(plain);
        const Bytes audio = Pattern(160, 50 + i);
        Append(out.file, Build(qmavfix::Frame(kAudio, i, audio, E83(1, 14, 0))));
        out.plain.push_back(audio);
    }
    return out;
}

// The caller owns the analyzer. It outlives the creator, which ends with this function.
std::unique_ptr<IFileAnalzyer> NewFile()
{
    CParserCreator creator;
    return std::unique_ptr<IFileAnalzyer>(creator.CreateFileAnalyzer(150));
}

}  // namespace

// Runs the same file twice with a fresh analyzer each time, so that a key set in one round cannot
// help the other. In the second round the index is built before the key is known, and decryption
// has to happen when the frame is fetched.
TEST(QmavFile, FramesReadBackDecryptedWithTheKey)
{
    const Bytes key = Pattern(16, 99);
    const Encrypted e = Build(key);
    const std::string path = testutil::TempPath(".qmav");
    ASSERT_TRUE(testutil::WriteFile(path, e.file.data(), e.file.size()));

    for (bool keyFirst : {true, false}) {
        SCOPED_TRACE(keyFirst ? "key before the pass" : "key after the pass");
        std::unique_ptr<IFileAnalzyer> file = NewFile();
        ASSERT_NE(file, nullptr);
        ASSERT_NE(dynamic_cast<CQMAVFile*>(file.get()), nullptr);
        Bytes k = key;
        if (keyFirst) {
            ASSERT_EQ(file->SetExtInfo(1, k.data(), 16), 0);
        }
        readerfix::Collector col;
        Kavro::Quarn::IFileManipPtr f = readerfix::OpenRead(path);
        ASSERT_EQ(file->ParseFile(f, &col), 0);
        // Must stop the test on a mismatch, because the loop below uses the entry number to index
        // e.plain.
        ASSERT_EQ(col.entries.size(), e.plain.size());
        if (!keyFirst) {
            ASSERT_EQ(file->SetExtInfo(1, k.data(), 16), 0);
        }
        for (size_t i = 0; i < col.entries.size(); ++i) {
            QN_INDEX_INFO index = col.entries[i].index;
            FrameInfo frame;
            std::memset(&frame, 0, sizeof(frame));
            ASSERT_EQ(file->GetFrameByIndex(&index, &frame, nullptr), 0) << i;
            // The unary plus hands gtest a promoted copy instead of a reference to the field, and
            // makes small fields print as numbers.
            ASSERT_EQ(+frame.streamLen, static_cast<int>(e.plain[i].size())) << i;
            EXPECT_EQ(Bytes(frame.streamPointer, frame.streamPointer + frame.streamLen), e.plain[i]) << i;
            // Build appends video and audio in turn, so even entries are video (1) and odd ones
            // audio (2).
            EXPECT_EQ(+frame.frameType, i % 2 == 0 ? 1 : 2) << i;
            if (frame.frameType == 1) {
                EXPECT_EQ(+frame.nEncryptType, 1) << i;  // stays 1 once decrypted
                EXPECT_EQ(+frame.width, 352) << i;
                EXPECT_EQ(+frame.frameEncodeType, 4) << i;
            }
        }
    }
}

TEST(QmavFile, WithoutAKeyFramesKeepTheirCipherAndARefusedKeyAnswers6)
{
    const Bytes key = Pattern(16, 98);
    const Encrypted e = Build(key);
    const std::string path = testutil::TempPath(".qmav");
    ASSERT_TRUE(testutil::WriteFile(path, e.file.data(), e.file.size()));
    std::unique_ptr<IFileAnalzyer> file = NewFile();
    ASSERT_NE(file, nullptr);
    Bytes k = key;
    // Both refusals come before the pass, so the cipher found below also shows that neither call
    // left a usable key behind.
    EXPECT_EQ(file->SetExtInfo(1, k.data(), 5), 6);
    EXPECT_EQ(file->SetExtInfo(8, k.data(), 16), 6);
    readerfix::Collector col;
    Kavro::Quarn::IFileManipPtr f = readerfix::OpenRead(path);
    ASSERT_EQ(file->ParseFile(f, &col), 0);
    ASSERT_EQ(col.entries.size(), e.plain.size());
    QN_INDEX_INFO index = col.entries[0].index;
    FrameInfo frame;
    std::memset(&frame, 0, sizeof(frame));
    ASSERT_EQ(file->GetFrameByIndex(&index, &frame, nullptr), 0);
    const Bytes got(frame.streamPointer, frame.streamPointer + frame.streamLen);
    EXPECT_NE(got, e.plain[0]);
    // The range 4 .. 104 holds 96 bytes of cipher, which end at byte 100. The four bytes up to 104
    // were never encrypted, so the comparison can start at 100.
    EXPECT_TRUE(std::equal(got.begin() + 100, got.end(), e.plain[0].begin() + 100));  // past the range: plain
    EXPECT_EQ(+frame.nEncryptType, 1);
    // No second reader for the base read's index pass.
    CQMAVFile plain;
    EXPECT_EQ(plain.CreateStreamObj(), nullptr);
}
