// The converter factory: the target numbering mapped to converter families and muxer
// stream types.
#include <atomic>
#include <new>

#include "VolmexManager/IVolmex.h"

namespace Kavro { namespace Volmex {

namespace {

const VX_FACTORY_ROW kFactory[] = {
    /* 0 VX_TS */ {VX_FAMILY_TS, BL_STREAM_TYPE_TS},
    /* 1 VX_PS */ {VX_FAMILY_PS, BL_STREAM_TYPE_PS},
    /* 2 VX_RTP */ {VX_FAMILY_RTP, BL_STREAM_TYPE_RTP},  // the muxer has no RTP writer
    /* 3 VX_MP4 */ {VX_FAMILY_MP4, BL_STREAM_TYPE_MP4},
    /* 4 VX_RZPS */ {VX_FAMILY_PS, BL_STREAM_TYPE_RZPS},
    /* 5 VX_PELMPS */ {VX_FAMILY_PS, BL_STREAM_TYPE_PELMPS},
    /* 6 VX_FLV */ {VX_FAMILY_FLV, BL_STREAM_TYPE_FLV},
    /* 7 VX_ASF_FILE */ {VX_FAMILY_ASF, BL_STREAM_TYPE_ASF},
    /* 8 VX_ASF_STREAM */ {VX_FAMILY_ASF, BL_STREAM_TYPE_STREAM_ASF},
    /* 9 VX_FLV_STREAM */ {VX_FAMILY_FLV, BL_STREAM_TYPE_STREAM_FLV},
    /* 10 VX_MP4_NOSEEK */ {VX_FAMILY_MP4, BL_STREAM_TYPE_MP4_NOSEEK},
    /* 11 VX_KAV_FILE */ {VX_FAMILY_KAV, BL_STREAM_TYPE_KAV},
    /* 12 VX_KAV_STREAM */ {VX_FAMILY_KAV, BL_STREAM_TYPE_KAV},
    /* 13 VX_AVI_FILE */ {VX_FAMILY_AVI, BL_STREAM_TYPE_AVI},
    /* 14 VX_AVI_STREAM */ {VX_FAMILY_AVI, BL_STREAM_TYPE_AVI},
    /* 15 VX_TS_NEW */ {VX_FAMILY_TS, -1},
    /* 16 VX_PS_NEW */ {VX_FAMILY_PS, -1},
    /* 17 VX_MOV */ {VX_FAMILY_MP4, BL_STREAM_TYPE_MOV},
    /* 18 VX_MP464 */ {VX_FAMILY_MP4, BL_STREAM_TYPE_MP4_64},
    /* 19 VX_MOV64 */ {VX_FAMILY_MP4, BL_STREAM_TYPE_MOV_64},
    /* 20 VX_WAV_FILE */ {VX_FAMILY_WAV, BL_STREAM_TYPE_WAV},
    /* 21 VX_KVPS */ {VX_FAMILY_PS, BL_STREAM_TYPE_KVPS},
    /* 22 VX_KVPS_STREAM */ {VX_FAMILY_PS, BL_STREAM_TYPE_KVPS},
    /* 23 VX_RNOXPS */ {VX_FAMILY_PS, BL_STREAM_TYPE_RNOXPS},
    /* 24 VX_RNOXTS */ {VX_FAMILY_TS, BL_STREAM_TYPE_RNOXTS},
    /* 25 VX_RAW */ {VX_FAMILY_NONE, -1},  // no converter: the conversion delivers the frames
    /* 26 VX_FIMBTS */ {VX_FAMILY_TS, BL_STREAM_TYPE_FIMBTS},
    /* 27 VX_KAV_PACKET */ {VX_FAMILY_KAV, -1},
    /* 28 VX_KVTS */ {VX_FAMILY_TS, BL_STREAM_TYPE_KVTS},
    /* 29 VX_AAC */ {VX_FAMILY_AAC, -1},  // the converter writes the ADTS frames itself
    /* 30 VX_MP3 */ {VX_FAMILY_MP3, BL_STREAM_TYPE_MP3},
};
static_assert(sizeof(kFactory) / sizeof(kFactory[0]) == 31, "one row per target 0 to 30");

// Built on first use, so that registrars in other files may run in any order.
std::atomic<VXConverterMaker>* Makers()
{
    static std::atomic<VXConverterMaker> makers[VX_FAMILY_COUNT];
    return makers;
}

}  // namespace

const VX_FACTORY_ROW* GetFactoryRow(int nVXType)
{
    if (nVXType < 0 || nVXType > VX_MP3) {
        return nullptr;
    }
    return &kFactory[nVXType];
}

VXConverterMaker RegisterConverterMaker(int nFamily, VXConverterMaker maker)
{
    if (nFamily < 0 || nFamily >= VX_FAMILY_COUNT) {
        return nullptr;
    }
    return Makers()[nFamily].exchange(maker);
}

IVolmex* CreateVolmexObj(int nVXType)
{
    const VX_FACTORY_ROW* row = GetFactoryRow(nVXType);
    if (row == nullptr || row->nFamily == VX_FAMILY_NONE) {
        return nullptr;
    }
    const VXConverterMaker maker = Makers()[row->nFamily].load();
    return maker != nullptr ? maker(nVXType, row->nMuxType) : nullptr;
}

}}  // namespace Kavro::Volmex
