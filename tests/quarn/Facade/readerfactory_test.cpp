// The reader factories: which stream types get a reader today (so that the missing ones
// stay visible), and the types that must never get one.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <typeinfo>

#include "IAnalyzer/IFileAnalzyer.h"
#include "IAnalyzer/IStreamAnalzyer.h"
#include "ParserMethod/ParserCreator.h"
#include "Quarn/Quarn.h"

using Kavro::Quarn::CParserCreator;
using Kavro::Quarn::IFileAnalzyer;
using Kavro::Quarn::IStreamAnalzyer;

namespace {

std::set<unsigned> ServedStreamTypes()
{
    CParserCreator factory;
    std::set<unsigned> served;
    for (unsigned t = 0; t < 300; ++t) {
        std::unique_ptr<IStreamAnalzyer> reader(factory.CreateStreamAnalyzer(t));
        if (reader) served.insert(t);
    }
    return served;
}

}  // namespace

// Grows as readers land: every stream type of the reader table that is not listed here
// still answers "stream type not supported".
TEST(ReaderFactory, StreamTypesServedToday)
{
    const std::set<unsigned> expect = {
        QN_STREAM_TYPE_MPEG4,
        QN_STREAM_TYPE_PS,
        QN_STREAM_TYPE_KVSTD,
        QN_STREAM_TYPE_AVI,
        QN_STREAM_TYPE_FLV,
        QN_STREAM_TYPE_TS,
        QN_STREAM_TYPE_WAV,
        QN_STREAM_TYPE_AAC_ADTS,
        QN_STREAM_TYPE_RAW_AUDIO,
        QN_STREAM_TYPE_RAW_MPEG4,
        QN_STREAM_TYPE_RAW_H264,
        QN_STREAM_TYPE_RAW_H265,
        QN_STREAM_TYPE_RAW_MPEG2,
        QN_STREAM_TYPE_RAW_SVAC,
        QN_STREAM_TYPE_KVPS,
        QN_STREAM_TYPE_RAW_MJPEG,
        QN_STREAM_TYPE_HUANGHE,
        QN_STREAM_TYPE_LANGCHI,
        QN_STREAM_TYPE_TDWY,
        QN_STREAM_TYPE_LVFF,
        QN_STREAM_TYPE_H3C,
        QN_STREAM_TYPE_MDVRX,
        QN_STREAM_TYPE_PU8000,
        QN_STREAM_TYPE_DVR,
        QN_STREAM_TYPE_ZWSJ,
        QN_STREAM_TYPE_SANLI,
        QN_STREAM_TYPE_XGZT,
        QN_STREAM_TYPE_LX,
        QN_STREAM_TYPE_RTP,
        QN_STREAM_TYPE_IFV,
        QN_STREAM_TYPE_HIK_PRIVATE,
        QN_STREAM_TYPE_HENGYI,
        QN_STREAM_TYPE_DALI,
        QN_STREAM_TYPE_DONGYANG,
        QN_STREAM_TYPE_CREARO,
        QN_STREAM_TYPE_HBStreamV30,
        QN_STREAM_TYPE_OLD,
        QN_STREAM_TYPE_MP4VOD,
        QN_STREAM_TYPE_HIK_PS,
        QN_STREAM_TYPE_KAER,
        QN_STREAM_TYPE_LIYUAN,
        QN_STREAM_TYPE_STAR_EX,
        QN_STREAM_TYPE_QMAV,
        QN_STREAM_TYPE_STAR,
        QN_STREAM_TYPE_SSAV,
    };
    EXPECT_EQ(ServedStreamTypes(), expect);
}

TEST(ReaderFactory, EachReaderReportsItsOwnType)
{
    CParserCreator factory;
    for (unsigned t : ServedStreamTypes()) {
        std::unique_ptr<IStreamAnalzyer> reader(factory.CreateStreamAnalyzer(t));
        ASSERT_TRUE(reader);
        // The MPEG-4 types share one reader, and the maker's PS variant reads as PS.
        unsigned own = t;
        if (t == QN_STREAM_TYPE_MPEG4) own = QN_STREAM_TYPE_RAW_MPEG4;
        if (t == QN_STREAM_TYPE_KVPS) own = QN_STREAM_TYPE_PS;
        // The old-format selector answers its chosen reader's type, 0 before it chose.
        if (t == QN_STREAM_TYPE_OLD) own = 0;
        EXPECT_EQ(static_cast<unsigned>(reader->GetType()), own) << t;
        // Two objects, not one shared.
        std::unique_ptr<IStreamAnalzyer> second(factory.CreateStreamAnalyzer(t));
        EXPECT_NE(reader.get(), second.get());
    }
}

TEST(ReaderFactory, TypesWithoutAStreamReader)
{
    CParserCreator factory;
    for (unsigned t : {0u, 2u, 3u, 4u, 5u, 6u, 9u, 15u, 155u, 136u, 141u, 151u, 192u, 193u, 33u, 128u, 255u,
                       0xFFFFFFFFu}) {
        std::unique_ptr<IStreamAnalzyer> reader(factory.CreateStreamAnalyzer(t));
        EXPECT_FALSE(reader) << t;
    }
}

TEST(ReaderFactory, FileTypesServedToday)
{
    CParserCreator factory;
    std::set<unsigned> served;
    for (unsigned t = 0; t < 300; ++t) {
        std::unique_ptr<IFileAnalzyer> reader(factory.CreateFileAnalyzer(t));
        if (reader) served.insert(t);
    }
    const std::set<unsigned> expect = {
        1,
        7,
        8,
        9,
        12,
        14,
        15,
        17,
        18,
        21,
        22,
        23,
        25,
        26,
        31,
        129,
        130,
        131,
        132,
        133,
        134,
        137,
        138,
        139,
        140,
        142,
        143,
        144,
        145,
        146,
        148,
        150,
        155,
        156,
        194,
    };
    EXPECT_EQ(served, expect);
    // Types 1 and 21 give the same class.
    std::unique_ptr<IFileAnalzyer> mpeg4(factory.CreateFileAnalyzer(1)), raw(factory.CreateFileAnalyzer(21));
    ASSERT_TRUE(mpeg4 && raw);
    EXPECT_EQ(typeid(*mpeg4), typeid(*raw));
    // So do the program streams, plain and HIK's.
    std::unique_ptr<IFileAnalzyer> ps(factory.CreateFileAnalyzer(7)), hik(factory.CreateFileAnalyzer(145));
    ASSERT_TRUE(ps && hik);
    EXPECT_EQ(typeid(*ps), typeid(*hik));
}
