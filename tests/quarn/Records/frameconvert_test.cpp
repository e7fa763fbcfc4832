/*
 * Checks that ChangeFrameToQNFrame copies the two internal frame records into the public
 * QN_FRAME_INFO field by field, and leaves alone what the stream type does not call for. A table
 * of offsets and sizes serves as the specification: the first test builds the expected bytes from
 * it and compares them with the converter's output over the whole record, padding included. The
 * second test repeats the check with readable values for one KAV frame. A field added to the
 * conversion needs a row in the table, or its bytes are reported as unexpected.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "IAnalyzer/FrameInfo.h"
#include "Quarn/Quarn.h"

using Kavro::Quarn::ChangeFrameToQNFrame;
using Kavro::Quarn::ExtKVAVIFrameInfo;
using Kavro::Quarn::FrameInfo;

// The expected bytes are copied from the start of each source field, which yields the low part of
// a wider integer on a little-endian machine alone.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "low bytes come first");

namespace {

// Lies outside the 1 to 230 that FillPattern produces, so an untouched byte cannot be mistaken for
// a copied one.
constexpr uint8_t kSentinel = 0xEE;

enum class From { Frame, Ext };
enum class Rule {
    Always,    // every stream type
    KavOnly,   // stream types 8 and 13
    KavOrV30,  // stream types 8, 13 and 158
};

struct Field {
    const char* name;
    size_t dst;
    size_t size;  // bytes written in the public record
    From from;
    size_t src;
    Rule rule;
};

// The size is that of the public member, so the source member must be at least as wide; a narrower
// one would make the test read into its neighbour.
#define QN_FIELD(f, from, rec, rule) \
    Field { #f, offsetof(QN_FRAME_INFO, f), sizeof(QN_FRAME_INFO::f), from, offsetof(rec, f), rule }
#define ALWAYS(f) QN_FIELD(f, From::Frame, FrameInfo, Rule::Always)
// These live in FrameInfo like the unconditional fields, yet are copied for stream types 8 and 13
// alone.
#define KAV_FRAME(f) QN_FIELD(f, From::Frame, FrameInfo, Rule::KavOnly)
#define KAV_EXT(f) QN_FIELD(f, From::Ext, ExtKVAVIFrameInfo, Rule::KavOnly)

// Every field the conversion writes and where it comes from. Whatever is not listed
// (mediaFlag, the reserved bytes, the national-cipher fields, padding) must stay as
// the caller left it.
const std::vector<Field>& WrittenFields() {
    static const std::vector<Field> fields = {
        ALWAYS(frameType), ALWAYS(frameSubType), ALWAYS(frameEncodeType), ALWAYS(streamType),
        ALWAYS(streamPointer), ALWAYS(streamLen), ALWAYS(framePointer), ALWAYS(frameLen),
        ALWAYS(frameTime), ALWAYS(timeStamp), ALWAYS(frameSeq), ALWAYS(frameRate), ALWAYS(width),
        ALWAYS(height), ALWAYS(deinterlace), ALWAYS(samplesPerSec), ALWAYS(bitsPerSample),
        ALWAYS(channels), ALWAYS(errorFlags), KAV_EXT(fogThrough), ALWAYS(allLevels),
        ALWAYS(levelOrder), ALWAYS(companyType), ALWAYS(tpStreamHeaderLen), ALWAYS(totalChannels),
        ALWAYS(curChannel), ALWAYS(nEncryptType), ALWAYS(nEncryptLen),
        // chType, chLength and chValue only; nReserved is never written.
        Field{"customChangeInfo", offsetof(QN_FRAME_INFO, customChangeInfo), 3, From::Ext,
              offsetof(ExtKVAVIFrameInfo, customChangeInfo), Rule::KavOnly},
        ALWAYS(rateValue), ALWAYS(rateDenominator), KAV_EXT(n_slice), KAV_EXT(m_slice),
        KAV_EXT(srcPicWidth), KAV_EXT(srcPicHeight), KAV_EXT(sliceInfoOffset),
        KAV_EXT(sliceInfoLength), KAV_EXT(fishEyeGain), KAV_EXT(fishEyeDenoiseLevel),
        KAV_EXT(fishInstallStyle), KAV_EXT(fishEyeCorrectMode), KAV_EXT(fishEyeCircleX),
        KAV_EXT(fishEyeCircleY), KAV_EXT(fishEyeRadius), ALWAYS(encryptOffset),
        ALWAYS(pictrueStructure), KAV_EXT(ratioWidth), KAV_EXT(ratioHeigth),
        KAV_EXT(ratioEncodeWidth), KAV_EXT(ratioEncodeHeight), KAV_EXT(digtalSignatureSamplenlen),
        KAV_EXT(digtalSignatureEncdeclen), KAV_EXT(digtalSignatureDigestType),
        KAV_EXT(digtalSignatureEncryptType), KAV_EXT(digtalSignatureEncdecDataPtr),
        ALWAYS(rotationAngle), KAV_EXT(svacEncryptKeyLen), KAV_EXT(svacEncryptDataLen),
        KAV_EXT(svacEncryptKeyData), ALWAYS(audioBitrate), ALWAYS(extDataPtr), ALWAYS(extDataLen),
        ALWAYS(bFrameNum), QN_FIELD(osdExtDataLen, From::Ext, ExtKVAVIFrameInfo, Rule::KavOrV30),
        ALWAYS(incompleteFrameFlag),
        QN_FIELD(osdExtDataPtr, From::Ext, ExtKVAVIFrameInfo, Rule::KavOrV30),
        KAV_EXT(refIFrameSeq), KAV_EXT(encryptCheckSum), KAV_EXT(encryptNonse), ALWAYS(programCount),
        ALWAYS(programNum), KAV_EXT(nSliceSensor), KAV_EXT(mSliceSensor), KAV_EXT(slicePosOffset),
        KAV_EXT(slicePosLength), ALWAYS(nOverLayPicPurpose), ALWAYS(nOverLayPicAction),
        ALWAYS(nOverLayPicCodeFormat), ALWAYS(nOsdTopLeftCornercoordinateX),
        ALWAYS(nOsdTopLeftCornercoordinateY), ALWAYS(nOsdWordSize), ALWAYS(nOsdWordAlignment),
        // 32 bits inside, 16 in the public record: the low bytes are taken.
        ALWAYS(nB5HeadEncryptCrc16), ALWAYS(nB5HeadIV), ALWAYS(nB5HeadEncryptVKid),
        ALWAYS(nOsdRgbaValue), ALWAYS(nVideoBitDepth), KAV_FRAME(nYuvTimeStamp),
        KAV_FRAME(pSvacOsdInfo), KAV_FRAME(nSvacOsdNum), ALWAYS(cropBeforeWidth),
        ALWAYS(cropBeforeHeight), KAV_FRAME(bPrivacyEnable), ALWAYS(decodeTimeStamp), ALWAYS(decodeTimeFlag),
    };
    return fields;
}

// Type 7 gets the Always rows, 158 adds the two OSD extension rows, and 8 and 13 get the whole
// table.
bool Writes(Rule rule, int32_t streamType) {
    const bool kav = streamType == 8 || streamType == 13;
    switch (rule) {
        case Rule::Always: return true;
        case Rule::KavOnly: return kav;
        case Rule::KavOrV30: return kav || streamType == 158;
    }
    return false;
}

// Names the field whose half-open byte range holds the offset. With customChangeInfo at 152 and 3
// bytes written, 152 to 154 give its name and 155 gives the fallback.
std::string FieldAt(size_t offset) {
    for (const Field& f : WrittenFields()) {
        if (offset >= f.dst && offset < f.dst + f.size) return f.name;
    }
    return "(not written)";
}

// Fills a record with bytes that differ from each other and from the sentinel.
template <typename T>
void FillPattern(T& record, unsigned salt) {
    auto* bytes = reinterpret_cast<uint8_t*>(&record);
    // Gives values 1 to 230, repeating every 230 bytes. The salt shifts the sequence: byte 0 is 1
    // with salt 0 and 98 with salt 97, so at equal offsets the two source records differ.
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(1 + (i + salt) % 230);
}

struct StreamCase {
    int32_t streamType;
    const char* label;
};

}  // namespace

// Fills both internal records completely and checks every byte of the public record:
// fields due for the stream type carry the source bytes, all others keep the caller's.
TEST(ChangeFrameToQNFrame, WritesExactlyTheFieldsOfEachStreamType) {
    const StreamCase cases[] = {
        {7, "PS: no KAV extension values"},
        {8, "KAV: every extension value"},
        {13, "KAV SVC: every extension value"},
        {158, "V30: OSD extension bytes only"},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.label);
        FrameInfo frame;
        ExtKVAVIFrameInfo ext;
        FillPattern(frame, 0);
        FillPattern(ext, 97);
        // Must follow the fill, which would overwrite it. The converter picks its rules by this
        // value, and the table expects its bytes in the target too.
        frame.streamType = c.streamType;

        QN_FRAME_INFO target;
        // Set through memset so that padding holds the sentinel as well and a stray write there
        // shows up.
        std::memset(&target, kSentinel, sizeof(target));
        uint8_t expected[sizeof(QN_FRAME_INFO)];
        std::memset(expected, kSentinel, sizeof(expected));
        for (const Field& f : WrittenFields()) {
            // A skipped row leaves the sentinel in the expected bytes, so a field copied for the
            // wrong stream type fails.
            if (!Writes(f.rule, c.streamType)) continue;
            const uint8_t* src = f.from == From::Frame ? reinterpret_cast<const uint8_t*>(&frame)
                                                       : reinterpret_cast<const uint8_t*>(&ext);
            std::memcpy(expected + f.dst, src + f.src, f.size);
        }

        ChangeFrameToQNFrame(frame, ext, &target);

        const auto* got = reinterpret_cast<const uint8_t*>(&target);
        int mismatches = 0;
        // Stops after eight differing bytes for a stream type, which keeps a single shifted field
        // from flooding the log.
        for (size_t i = 0; i < sizeof(QN_FRAME_INFO) && mismatches < 8; ++i) {
            if (got[i] != expected[i]) {
                ++mismatches;
                ADD_FAILURE() << "byte " << i << " (" << FieldAt(i) << "): got " << int(got[i])
                              << ", expected " << int(expected[i]);
            }
        }
    }
}

// The values a KAV reader sets for a sliced frame reach the converter unchanged.
TEST(ChangeFrameToQNFrame, KavFrameValues) {
    FrameInfo frame{};
    ExtKVAVIFrameInfo ext{};
    frame.streamType = 8;
    frame.frameType = 1;
    frame.width = 720;
    frame.height = 576;
    // 65537 is 0x10001; its low 16 bits are 1, the value expected below.
    frame.nB5HeadEncryptCrc16 = 65537;
    frame.frameTime = QN_TIME{2024, 6, 15, 13, 45, 30, 250};
    ext.n_slice = 2;
    ext.m_slice = 3;
    ext.srcPicWidth = 1920;
    ext.srcPicHeight = 1080;
    // The fourth value goes to nReserved, which the conversion skips, so the target keeps its
    // zero.
    ext.customChangeInfo = QN_DATA_CUSTOM_CHANGE{1, 2, 3, 4};

    QN_FRAME_INFO target;
    std::memset(&target, 0, sizeof(target));
    target.mediaFlag = 77;
    ChangeFrameToQNFrame(frame, ext, &target);

    EXPECT_EQ(target.width, 720);
    EXPECT_EQ(target.height, 576);
    EXPECT_EQ(target.srcPicWidth, 1920);
    EXPECT_EQ(target.srcPicHeight, 1080);
    EXPECT_EQ(target.n_slice, 2);
    EXPECT_EQ(target.m_slice, 3);
    EXPECT_EQ(target.nB5HeadEncryptCrc16, 1);
    EXPECT_EQ(target.frameTime.nYear, 2024);
    EXPECT_EQ(target.frameTime.nMilliSecond, 250);
    EXPECT_EQ(target.customChangeInfo.chType, 1);
    EXPECT_EQ(target.customChangeInfo.chLength, 2);
    EXPECT_EQ(target.customChangeInfo.chValue, 3);
    EXPECT_EQ(target.customChangeInfo.nReserved, 0);
    EXPECT_EQ(target.mediaFlag, 77);
}
