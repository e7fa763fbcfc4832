// Block options are the conversion's own copies: a converter that keeps the pointers it
// is given must not be left pointing into the caller's buffer, which may be reused or
// freed as soon as VX_SetExtInfo returns.

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Volmex/Volmex.h"
#include "VolmexManager/IVolmex.h"
#include "VolmexManager/VolmexManager.h"

using Kavro::Volmex::IVolmex;

namespace {

struct Kept {
    BLRtpPackageParam rtp;
    const char* json = nullptr;
    int jsonLength = 0;
} g_kept;

// Keeps what it is given, as a writer keeps its parameter block.
class CKeepingVolmex : public IVolmex {
public:
    explicit CKeepingVolmex(int type) : m_nType(type) {}
    int Volmex(void*, int&, QN_FRAME_INFO*) override { return 0; }
    int TypeID() override { return m_nType; }
    int GetRtpParam(BLRtpPackageParam& param) override
    {
        param = g_kept.rtp;
        return 0;
    }
    int SetRtpParam(const BLRtpPackageParam& param) override
    {
        g_kept.rtp = param;
        return 0;
    }
    int SetJasonData(const char* text, int length) override
    {
        g_kept.json = text;
        g_kept.jsonLength = length;
        return 0;
    }

private:
    int m_nType;
};

IVolmex* MakeKeeping(int type, int) { return new (std::nothrow) CKeepingVolmex(type); }

void Packets(unsigned char*, int, void*) {}

}  // namespace

TEST(ExtInfo, BlocksAreCopiedNotBorrowed)
{
    std::memset(&g_kept.rtp, 0, sizeof(g_kept.rtp));
    const auto savedRtp = Kavro::Volmex::RegisterConverterMaker(Kavro::Volmex::VX_FAMILY_RTP, &MakeKeeping);
    const auto savedKav = Kavro::Volmex::RegisterConverterMaker(Kavro::Volmex::VX_FAMILY_KAV, &MakeKeeping);

    VXHANDLE rtp = nullptr;
    // Every open refuses the RTP target; the table's open behind VX_Open still wires it.
    ASSERT_EQ(Kavro::Volmex::CVolmexManager::instance().Open(0, VX_RTP, Packets, nullptr, nullptr, &rtp), 0);
    struct Row {
        const char* key;
        uint8_t* BLRtpPackageParam::*data;
        uint32_t BLRtpPackageParam::*length;
    };
    const Row rows[] = {
        {"package_rtp_custom_data", &BLRtpPackageParam::custom_data, &BLRtpPackageParam::custom_data_length},
        {"package_rtp_extension_data", &BLRtpPackageParam::extension_data, &BLRtpPackageParam::extension_data_length},
        {"package_rtp_audio_custom_data", &BLRtpPackageParam::audio_custom_data,
         &BLRtpPackageParam::audio_custom_data_length},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.key);
        std::vector<uint8_t> block = {1, 2, 3, 4, 5};
        ASSERT_EQ(VX_SetExtInfo(rtp, r.key, block.data(), static_cast<int>(block.size())), 0);
        const uint8_t* kept = g_kept.rtp.*r.data;
        ASSERT_NE(kept, nullptr);
        EXPECT_NE(kept, block.data());
        EXPECT_EQ(g_kept.rtp.*r.length, 5u);
        block.assign(5, 0xEE);  // the caller reuses its buffer
        EXPECT_EQ(std::memcmp(kept, "\1\2\3\4\5", 5), 0);
    }
    VX_Close(rtp);

    VXHANDLE kav = nullptr;
    ASSERT_EQ(VX_Open(VX_KAV_STREAM, Packets, nullptr, &kav), 0);
    std::string text = "{\"a\":1}";
    ASSERT_EQ(VX_SetExtInfo(kav, "package_kav_json_custom_data", text.data(), static_cast<int>(text.size())), 0);
    ASSERT_NE(g_kept.json, nullptr);
    EXPECT_NE(g_kept.json, text.data());
    text.assign(text.size(), 'x');
    EXPECT_EQ(std::string(g_kept.json, static_cast<size_t>(g_kept.jsonLength)), "{\"a\":1}");
    VX_Close(kav);

    Kavro::Volmex::RegisterConverterMaker(Kavro::Volmex::VX_FAMILY_RTP, savedRtp);
    Kavro::Volmex::RegisterConverterMaker(Kavro::Volmex::VX_FAMILY_KAV, savedKav);
}
