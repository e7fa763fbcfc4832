// Audio on the PS and TS targets through the exported functions: a caller's codec
// choice is either carried by the output or refused at VX_SetParam.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../PSConv/ConvFixtures.h"

using namespace convfix;

namespace {

const int kPsTsTargets[] = {VX_PS, VX_KVPS, VX_RZPS, VX_PELMPS, VX_RNOXPS, VX_TS, VX_FIMBTS, VX_RNOXTS, VX_KVTS};

}  // namespace

TEST(AudioChoice, EitherTheOutputCarriesTheCodecOrTheSettingIsRefused)
{
    const Source& s = Src("kav14");
    ASSERT_FALSE(s.bytes.empty());
    for (int target : kPsTsTargets) {
        for (int codec : {14, 22, 26, 31}) {
            SCOPED_TRACE("target " + std::to_string(target) + " codec " + std::to_string(codec));
            Bytes out;
            VXHANDLE h = nullptr;
            ASSERT_EQ(VX_Open(static_cast<VX_TYPE>(target), &OnPacket, &out, &h), 0);
            const int answer = VX_SetParam(h, const_cast<char*>("Set_Audio_Encode"), codec);
            Push(h, s.bytes, 4096);
            if (answer == VXERR_NoSupport)
                continue;
            ASSERT_EQ(answer, 0);
            const auto audio = AudioOf(Demux(out));
            ASSERT_FALSE(audio.empty());
            for (const auto& f : audio)
                EXPECT_EQ(f.codec, codec);
        }
    }
}
