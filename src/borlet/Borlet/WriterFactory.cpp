/*
 * Turns a stream type number into a newly allocated writer. CreateWriter walks kWriters and, at
 * the first row that lists the type, calls that row's make function, an instance of the Make
 * template for one writer class. The type is passed on to the constructor because one class can
 * serve several containers. The caller owns the result, and BL_DestroyHandle deletes it.
 */
#include "Borlet/WriterFactory.h"

#include <initializer_list>
#include <new>

#include "flvpacket/FlvPacket.h"
#include "avipacket/AviPacket.h"
#include "asfpacket/AsfPacket.h"
#include "kavpacket/KavPacket.h"
#include "mkvpacket/MkvPacket.h"
#include "mp3packet/Mp3Packet.h"
#include "mp4packet/Mp4Packet.h"
#include "pspacket/PsPacket.h"
#include "tspacket/TsPacket.h"
#include "wavpacket/WavPacket.h"

namespace Kavro { namespace Borlet {

namespace {

template <typename Writer>
CPackage* Make(uint32_t nType, BLCreateParamInner* param) {
    // With nothrow, a failed allocation gives null, the same answer as an unknown type.
    return new (std::nothrow) Writer(nType, param);
}

struct WriterRow {
    CPackage* (*make)(uint32_t, BLCreateParamInner*);
    // The list does not own its elements; their array lasts as long as kWriters because the rows
    // are braced initialisers of a static table.
    std::initializer_list<uint32_t> types;
};

// One row per writer class with the stream types it serves. A new writer is one more row.
const WriterRow kWriters[] = {
    {Make<CKavPacket>, {BL_STREAM_TYPE_KAV, BL_STREAM_TYPE_KAV_STREAM}},
    {Make<CPsPacket>, {BL_STREAM_TYPE_PS, BL_STREAM_TYPE_KVPS, BL_STREAM_TYPE_PELMPS, BL_STREAM_TYPE_RZPS, BL_STREAM_TYPE_RNOXPS}},
    {Make<CMp4Packet>, {BL_STREAM_TYPE_MP4, BL_STREAM_TYPE_MOV, BL_STREAM_TYPE_MP4_NOSEEK, BL_STREAM_TYPE_MP4_64, BL_STREAM_TYPE_MOV_64}},
    {Make<CAviPacket>, {BL_STREAM_TYPE_AVI}},
    {Make<CAsfPacket>, {BL_STREAM_TYPE_ASF, BL_STREAM_TYPE_STREAM_ASF}},
    {Make<CTsPacket>, {BL_STREAM_TYPE_TS, BL_STREAM_TYPE_RNOXTS, BL_STREAM_TYPE_FIMBTS, BL_STREAM_TYPE_KVTS}},
    {Make<CMkvPacket>, {BL_STREAM_TYPE_MKV}},
    {Make<CFlvPacket>, {BL_STREAM_TYPE_FLV, BL_STREAM_TYPE_STREAM_FLV}},
    {Make<CWavPacket>, {BL_STREAM_TYPE_WAV}},
    {Make<CMp3Packet>, {BL_STREAM_TYPE_MP3}},
};

}  // namespace

CPackage* CreateWriter(uint32_t nType, BLCreateParamInner* param) {
    for (const WriterRow& row : kWriters)
        for (uint32_t t : row.types)
            if (t == nType) return row.make(nType, param);
    return nullptr;
}

} }  // namespace Kavro::Borlet
