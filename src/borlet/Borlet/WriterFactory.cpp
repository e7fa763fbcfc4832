#include "Borlet/WriterFactory.h"

#include <initializer_list>
#include <new>

#include "kavpacket/KavPacket.h"
#include "pspacket/PsPacket.h"
#include "tspacket/TsPacket.h"

namespace Kavro { namespace Borlet {

namespace {

template <typename Writer>
CPackage* Make(uint32_t nType, BLCreateParamInner* param) {
    return new (std::nothrow) Writer(nType, param);
}

struct WriterRow {
    CPackage* (*make)(uint32_t, BLCreateParamInner*);
    std::initializer_list<uint32_t> types;
};

// One row per writer class with the stream types it serves. A new writer is one more row.
const WriterRow kWriters[] = {
    {Make<CKavPacket>, {BL_STREAM_TYPE_KAV, BL_STREAM_TYPE_KAV_STREAM}},
    {Make<CPsPacket>, {BL_STREAM_TYPE_PS, BL_STREAM_TYPE_KVPS, BL_STREAM_TYPE_PELMPS, BL_STREAM_TYPE_RZPS, BL_STREAM_TYPE_RNOXPS}},
    {Make<CTsPacket>, {BL_STREAM_TYPE_TS, BL_STREAM_TYPE_RNOXTS, BL_STREAM_TYPE_FIMBTS, BL_STREAM_TYPE_KVTS}},
};

}  // namespace

CPackage* CreateWriter(uint32_t nType, BLCreateParamInner* param) {
    for (const WriterRow& row : kWriters)
        for (uint32_t t : row.types)
            if (t == nType) return row.make(nType, param);
    return nullptr;
}

} }  // namespace Kavro::Borlet
