/*
 * Keeps a fixed table of conversions and routes each call on a numeric handle to the record behind
 * it. The three open calls pack their arguments for one shared routine, which claims a slot,
 * builds the demuxer and converter, connects them to the caller's sinks as a lookup by open kind
 * and target says, and publishes the record last. Later calls look the record up under its slot's
 * lock and pass input, options or data blocks to the demuxer or the converter. Option calls
 * translate the caller's text keys through tables or whole parameter blocks. Closing runs the
 * opening backwards: unpublish, destroy, then free the slot.
 */
#include "VolmexManager/VolmexManager.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <vector>

#include "Ostel/RawFrameSpans.h"

namespace Kavro { namespace Volmex {

namespace {

// Compared in SetExtInfo for the KAV targets; another key on those targets is accepted there and
// changes nothing.
const char kJsonKey[] = "package_kav_json_custom_data";

// Option keys of the KAV converter, long names to the short names it takes.
struct KavShortKey {
    const char* key;
    const char* shortKey;
};
// The short names follow no single rule, so they cannot be derived by cutting a prefix:
// "package_kav_use_system_time" becomes "use_system_time", while "package_kav_tevik_osd_len" keeps
// its "kav_" and "back_play" stays as it is. SetParam drops a key missing from this table and
// still answers VXERR_NoError.
const KavShortKey kKavShortKeys[] = {
    {"package_kav_use_system_time", "use_system_time"},
    {"package_kav_sync_time_scale", "sync_time_scale"},
    {"package_kav_tevik_osd_len", "kav_tevik_osd_len"},
    {"package_kav_exheaderdata_checkType", "kav_exheaderdata_checkType"},
    {"package_kav_unable_ext_header_data_check", "kav_unable_exheaderdata_checkType"},
    {"package_kav_use_extern_time", "use_extern_time"},
    {"package_kav_extern_time_base_time", "extern_time_base_time"},
    {"package_kav_fisheye_install_style", "fisheye_install_style"},
    {"package_kav_fisheye_correct_mode", "fisheye_correct_mode"},
    {"package_kav_fisheye_correct_mode_circleX", "fisheye_correct_mode_circleX"},
    {"package_kav_fisheye_correct_mode_circleY", "fisheye_correct_mode_circleY"},
    {"package_kav_fisheye_radius", "fisheye_radius"},
    {"back_play", "back_play"},
};

// Keys of the demuxer's RTP block.
struct ParserRtpKey {
    const char* key;
    // A pointer to member lets one loop read or write whichever field the key names. It fits
    // uint32_t fields only, so a field of another type needs handling of its own.
    uint32_t QN_RTP_PARSER_PARAM::*field;
};
const ParserRtpKey kParserRtpKeys[] = {
    {"parser_rtp_payload_type", &QN_RTP_PARSER_PARAM::payload_type},
    {"parser_rtp_encode_type", &QN_RTP_PARSER_PARAM::encode_type},
    {"parser_rtp_audio_channels", &QN_RTP_PARSER_PARAM::audio_channels},
    {"parser_rtp_audio_sample_rate", &QN_RTP_PARSER_PARAM::audio_sample_rate},
    {"parser_rtp_channel_count", &QN_RTP_PARSER_PARAM::channel_count},
    {"parser_rtp_channel_id", &QN_RTP_PARSER_PARAM::channel_id},
    {"parser_rtp_discard_flag", &QN_RTP_PARSER_PARAM::discard_flag},
    {"parser_rtp_audio_payload_type", &QN_RTP_PARSER_PARAM::audio_payload_type},
    {"parser_rtp_audio_encode_type", &QN_RTP_PARSER_PARAM::audio_encode_type},
    {"parser_rtp_deinter_lace", &QN_RTP_PARSER_PARAM::deinter_lace},
    {"parser_rtp_frame_rate", &QN_RTP_PARSER_PARAM::frame_rate},
};

// Integer keys of the muxer's RTP block.
struct PackageRtpKey {
    const char* key;
    uint32_t BLRtpPackageParam::*field;
};
// Serves both directions: SetParam writes through the field pointer and GetParam reads through it,
// so a row added here becomes settable and readable at once. The block's pointer and length pairs
// are not listed, because SetExtInfo and GetExtInfo handle them.
const PackageRtpKey kPackageRtpKeys[] = {
    {"package_rtp_payload_type", &BLRtpPackageParam::payload_type},
    {"package_rtp_sequence_number", &BLRtpPackageParam::sequence_number},
    {"package_rtp_ssrc", &BLRtpPackageParam::ssrc},
    {"package_rtp_timestamp", &BLRtpPackageParam::timestamp},
    {"package_rtp_max_packet_length", &BLRtpPackageParam::max_packet_length},
    {"package_rtp_audio_sample", &BLRtpPackageParam::audio_sample},
    {"package_rtp_all_output_flag", &BLRtpPackageParam::rtp_packet_all_output_flag},
    {"package_rtp_audio_payload_type", &BLRtpPackageParam::audio_payload_type},
    {"package_rtp_audio_sequence_number", &BLRtpPackageParam::audio_sequence_number},
    {"package_rtp_audio_timestamp", &BLRtpPackageParam::audio_timestamp},
    {"package_rtp_audio_ssrc", &BLRtpPackageParam::audio_ssrc},
};

// Decides which targets get option keys forwarded unfiltered by SetParam. VX_RZPS is left out
// although HasBackup lists it: SetParam lets a single key through to it.
bool IsPsFamilyOptions(int id)
{
    return id == VX_PS || id == VX_PELMPS || id == VX_KVPS || id == VX_KVPS_STREAM || id == VX_RNOXPS;
}

// Used twice: SetParam forwards options to these targets, and GetParam reads the timestamp base
// from them alone. VX_KVTS is not a member and has its own narrow case in SetParam.
bool IsTsFamilyOptions(int id)
{
    return id == VX_TS || id == VX_RNOXTS || id == VX_FIMBTS;
}

// For a target not listed, GetBackup answers VXERR_NoError without calling the converter, so the
// caller's structure stays as it was.
bool HasBackup(int id)
{
    switch (id) {
    case VX_TS: case VX_RNOXTS: case VX_FIMBTS:
    case VX_PS: case VX_RZPS: case VX_PELMPS: case VX_KVPS: case VX_KVPS_STREAM: case VX_RNOXPS:
    case VX_MP4: case VX_FLV: case VX_ASF_FILE: case VX_ASF_STREAM: case VX_KAV_FILE: case VX_KAV_STREAM:
        return true;
    default:
        return false;
    }
}

// Handle checks shared by the handle-bound methods: 0 when h names a slot.
int CheckHandle(long h)
{
    // Zero is told apart from other bad handles: 0 gives VXERR_InputParam, while -3 or 4096 gives
    // VXERR_InvalidHandle. Passing this check says nothing about whether the slot holds a record;
    // WithRecord tests that under the lock.
    if (h == 0) {
        return VXERR_InputParam;
    }
    if (h < 1 || h >= CVolmexManager::kSlotCount) {
        return VXERR_InvalidHandle;
    }
    return VXERR_NoError;
}

// Reads the RTP converter's parameter block, lets edit change it and writes it back.
template <class Fn>
int EditRtpBlock(IVolmex& conv, Fn edit)
{
    // The block is read first so that fields edit does not touch keep their current values when
    // the whole block is written back. A failed read returns before edit runs, so the converter is
    // not given a zeroed block.
    BLRtpPackageParam block;
    std::memset(&block, 0, sizeof(block));
    if (conv.GetRtpParam(block) != 0) {
        return VXERR_Param;
    }
    edit(block);
    // Set after the read and the edit, so that neither can leave another size in the block that is
    // handed back.
    block.struct_size = sizeof(block);
    return conv.SetRtpParam(block) != 0 ? VXERR_Param : VXERR_NoError;
}

bool InList(int value, std::initializer_list<int> list)
{
    for (int v : list) {
        if (v == value) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Picks the wiring from the open kind and target number, testing explicit lists first and letting
// the remaining targets fall through to a buffer wiring. Target 7, for example, is refused for
// VX_OPEN_PACKETS, gets WIRE_FILECB_NULL for VX_OPEN_PROC and WIRE_PATH with parameter 0 for
// VX_OPEN_FILE. A target number added within the bound but in no list silently gets the buffer
// wiring, and one above VX_MP3 is refused until the bound moves.
VX_WIRE_CELL GetWireCell(int nKind, int t)
{
    const VX_WIRE_CELL refused = {WIRE_REFUSED, 0, MODE_INVALID};
    if (t < 0 || t > VX_MP3) {
        return refused;
    }
    switch (nKind) {
    case VX_OPEN_PACKETS:
        if (InList(t, {3, 7, 13, 17, 18, 19, 20})) {
            return refused;
        }
        if (InList(t, {0, 24, 26, 28, 1, 4, 5, 8, 9, 12, 14, 21, 22, 23})) {
            return {WIRE_RECORD, 0, MODE_STREAM};
        }
        if (t == VX_RTP) {
            return {WIRE_RTP, 0, MODE_STREAM};
        }
        return {WIRE_BUFFER, 0, MODE_STREAM};  // 6, 10, 11, 15, 16, 25, 27, 29, 30
    case VX_OPEN_PROC:
        if (InList(t, {3, 10, 17, 18, 19, 6, 7, 11, 13, 20, 29, 30})) {
            return {WIRE_FILECB_NULL, 0, MODE_FILE};
        }
        // The streaming variants take the same wiring and parameter as the list above them and
        // differ in the mode alone, which is why they are tested separately. The same holds for
        // VX_KAV_STREAM below.
        if (t == VX_FLV_STREAM) {
            return {WIRE_FILECB_NULL, 0, MODE_STREAM};
        }
        if (InList(t, {1, 4, 5, 21, 23, 0, 24, 26})) {
            return {WIRE_FILECB_RECORD, 2, MODE_FILE};
        }
        if (t == VX_KAV_STREAM) {
            return {WIRE_FILECB_RECORD, 2, MODE_STREAM};
        }
        if (t == VX_RTP) {
            return {WIRE_RTP, 0, MODE_STREAM};
        }
        return {WIRE_BUFFER, 0, MODE_STREAM};  // 8, 14, 15, 16, 22, 25, 27, 28
    case VX_OPEN_FILE:
        if (InList(t, {3, 10, 17, 18, 19, 6, 7, 11, 13, 20, 29, 30})) {
            return {WIRE_PATH, 0, MODE_FILE};
        }
        // Parameter 1 is more than a label here: Wire hands it to CreateContxt in place of the
        // caller's preHeaderLen, which gets through only for the targets with parameter 0.
        if (InList(t, {1, 4, 5, 21, 23, 0, 24, 26, 28})) {
            return {WIRE_PATH, 1, MODE_FILE};
        }
        return {WIRE_BUFFER_REOPEN, 0, MODE_FILE};  // 2, 8, 9, 12, 14, 15, 16, 22, 25, 27
    default:
        return refused;
    }
}

// Answers from the wiring cell and from which callbacks are present, without touching a
// conversion. For VX_OPEN_PROC with only a frame callback, target 3 answers false, because
// WIRE_FILECB_NULL counts the positioned-write callback alone, while target 1 answers true,
// because WIRE_FILECB_RECORD counts either one.
bool WiringReachesSink(int nKind, int t, bool bPackets, bool bPacketsEx, bool bFrames)
{
    const VX_WIRE_CELL cell = GetWireCell(nKind, t);
    switch (cell.nWiring) {
    case WIRE_RECORD:
        // Record mode 0 takes the plain packets callback, mode 2 the positioned-write
        // and frame-data callbacks.
        return cell.nParam == 0 ? bPackets : (bPacketsEx || bFrames);
    case WIRE_RTP:
        // The muxer has no RTP writer: nothing would reach the callback.
        return false;
    case WIRE_BUFFER:
        // Only the conversion itself writes: raw frames to the frame-data callback, KAV
        // frames passed through to the packets callbacks.
        if (t == VX_RAW) {
            return bFrames;
        }
        if (t == VX_KAV_FILE || t == VX_KAV_STREAM) {
            return bPackets || bPacketsEx;
        }
        return false;
    case WIRE_FILECB_NULL:
        return bPacketsEx;
    case WIRE_FILECB_RECORD:
        return bPacketsEx || bFrames;
    case WIRE_PATH:
        return true;
    case WIRE_BUFFER_REOPEN:
        // Raw frames and passed-through KAV frames go to the conversion's own file.
        return t == VX_RAW || t == VX_KAV_STREAM;
    default:
        return false;
    }
}

CVolmexManager::CVolmexManager() {}

// Conversions still open are neither ended nor freed.
CVolmexManager::~CVolmexManager() {}

int CVolmexManager::ClaimSlot()
{
    // Slot 0 is never given out, since the handle-bound methods treat 0 as a missing argument.
    // That leaves 4095 usable slots of the 4096.
    for (int i = 1; i < kSlotCount; ++i) {
        HANDLE_NODE& node = m_hConvertArray[i];
        // A cheap filter only: the relaxed read may be out of date, and the exchange below
        // decides. If two opens both see slot 5 free, one wins the exchange and the other moves on
        // to slot 6.
        if (node.bTaken.load(std::memory_order_relaxed)) {
            continue;
        }
        bool expected = false;
        // The strong form does not fail spuriously, so a free slot is not skipped and a table with
        // room is not reported full by chance. Acquire pairs with the release store in
        // ReleaseSlot, so the new owner sees the previous close's work finished.
        if (node.bTaken.compare_exchange_strong(expected, true, std::memory_order_acquire)) {
            return i;
        }
    }
    return -1;
}

void CVolmexManager::PublishConvert(int handle, CConvert* pConvert)
{
    // The release store pairs with the acquire loads in WithRecord and getHandle: a thread that
    // sees the pointer also sees the fields OpenCommon filled in before it. Nothing may be set up
    // on the record after this point without the slot's lock.
    m_hConvertArray[handle].handle.store(pConvert, std::memory_order_release);
}

void CVolmexManager::ReleaseSlot(int handle)
{
    m_hConvertArray[handle].bTaken.store(false, std::memory_order_release);
}

// Works in three ordered steps: clear the pointer under the lock, delete the record, then free the
// slot. Freeing the slot earlier would let an open claim it while the old record is still being
// destroyed.
int CVolmexManager::freeConvertHandle(long handle)
{
    if (handle < 1 || handle >= kSlotCount) {
        return 0;
    }
    HANDLE_NODE& node = m_hConvertArray[handle];
    CConvert* record = nullptr;
    {
        CVXAutoMutexLock lock(node.csAccess);
        record = node.handle.load(std::memory_order_acquire);
        if (record == nullptr) {
            return 0;
        }
        // The lock is recursive, so a callback on the thread that runs the conversion gets past
        // it; the busy mark is what stops that callback from deleting the record its own caller is
        // still using. A close from another thread waits at the lock instead.
        if (record->IsBusy()) {
            return -1;
        }
        // A call that was waiting on this lock finds null afterwards and answers
        // VXERR_InvalidHandle, so it cannot reach the record deleted below.
        node.handle.store(nullptr, std::memory_order_release);
    }
    delete record;
    ReleaseSlot(static_cast<int>(handle));
    return 1;
}

// The pointer is good only as long as nobody closes the handle, since no lock is held once this
// returns. Work that may run beside a close belongs in WithRecord.
CConvert* CVolmexManager::getHandle(long handle)
{
    if (handle < 1 || handle >= kSlotCount) {
        return nullptr;
    }
    return m_hConvertArray[handle].handle.load(std::memory_order_acquire);
}

int CVolmexManager::Open(int srcType, int eVXType, pfVXPacketsCallback cb, pfVXFrameDataCallback frameCb,
                         void* user, VXHANDLE* pHandle)
{
    // The positioned-write callback is null and preHeaderLen is 0 on this path: VX_OPEN_PACKETS
    // wirings do not use them.
    const OpenArgs args = {VX_OPEN_PACKETS, srcType, eVXType, cb, nullptr, frameCb, user, nullptr, 0};
    return OpenCommon(args, pHandle);
}

int CVolmexManager::OpenProc(int srcType, int eVXType, pfVXPacketsCallbackEx cbEx, pfVXFrameDataCallback frameCb,
                             void* user, VXHANDLE* pHandle, int preHeaderLen)
{
    // The plain packets callback stays null here; packets are delivered through the
    // positioned-write callback, which Wire hands to the converter for the WIRE_FILECB wirings.
    const OpenArgs args = {VX_OPEN_PROC, srcType, eVXType, nullptr, cbEx, frameCb, user, nullptr, preHeaderLen};
    return OpenCommon(args, pHandle);
}

int CVolmexManager::OpenFile(int eVXType, const char* path, VXHANDLE* pHandle, int preHeaderLen)
{
    // Source type 0 makes OpenCommon create the demuxer without naming a source type. No callback
    // or user pointer is involved, because the output goes to the path.
    const OpenArgs args = {VX_OPEN_FILE, 0, eVXType, nullptr, nullptr, nullptr, nullptr, path, preHeaderLen};
    return OpenCommon(args, pHandle);
}

// Builds the record privately, so a failure at whatever stage needs only the delete and the slot
// release at the end. The caller's handle is written on success alone and keeps its old value
// otherwise.
int CVolmexManager::OpenCommon(const OpenArgs& args, VXHANDLE* pHandle)
{
    if (pHandle == nullptr) {
        return VXERR_InputParam;
    }
    CConvert* record = new (std::nothrow) CConvert();
    if (record == nullptr) {
        return VXERR_BufferOverFlow;
    }
    // The slot is claimed first: a full table then refuses the open before the demuxer
    // handle is made or an output file is created or truncated. No other call sees the
    // record until it is complete.
    const int handle = ClaimSlot();
    if (handle < 0) {
        delete record;
        return VXERR_InvalidHandle;
    }
    int result = VXERR_NoError;
    {
        // The busy scope lives in this inner block so that it ends before a failed open deletes
        // the record it was given.
        CConvert::CBusyScope busy(*record);
        record->hANAHandle =
            args.srcType != 0 ? QN_CreateQuarnEx(args.srcType, kVXBufferSize) : QN_CreateQuarn(kVXBufferSize);
        if (record->hANAHandle == nullptr) {
            result = VXERR_Param;
        } else {
            // Raw input bytes are passed through for KAV sources alone, whose reader keeps
            // its own frame records; every other frame is read by its elementary-stream
            // bytes, so the demuxer need not keep the input packets behind them.
            Kavro::Quarn::SetRawFrameSpans(record->hANAHandle, false);
        }
        if (result == VXERR_NoError) {
            // These fields must be filled before Wire runs, because Wire passes the callbacks and
            // the user pointer from the record, not from args, to the converter.
            record->fVXPacketsCallback = args.cb;
            record->fVXPacketsCallbackEx = args.cbEx;
            record->fVXFrameDataCallback = args.frameCb;
            record->pPacketUser = args.user;
            record->eVXType = args.eVXType;
            // A raw target keeps a null converter. This is a valid state that later methods must
            // test for, and their answers to it differ: SetParam gives VXERR_Param, SetExtInfo
            // gives VXERR_NoSupport.
            if (args.eVXType != VX_RAW) {
                record->pVolmexObj = CreateVolmexObj(args.eVXType);
                if (record->pVolmexObj == nullptr) {
                    result = VXERR_NoSupport;
                }
            }
        }
        // Comes after the demuxer and converter have been created, so a target for which no
        // converter can be made leaves the file on the path untouched.
        if (result == VXERR_NoError && args.nKind == VX_OPEN_FILE) {
            if (!record->m_opFile.OpenFile(args.path, CVXFile::READ_WRITE_SUPER)) {
                result = VXERR_FileOpen;
            }
        }
        if (result == VXERR_NoError) {
            result = Wire(*record, args);
        }
    }
    if (result != VXERR_NoError) {
        // The record goes before the slot, in the same order as in freeConvertHandle, so the slot
        // is not claimable while its former record still exists.
        delete record;
        ReleaseSlot(handle);
        return result;
    }
    PublishConvert(handle, record);
    *pHandle = reinterpret_cast<VXHANDLE>(static_cast<intptr_t>(handle));
    return VXERR_NoError;
}

// Turns the wiring cell into calls on the converter. It may return early with an error, leaving
// the record half connected, and relies on OpenCommon to delete it. The null tests cover the raw
// target, which still gets its stream mode.
int CVolmexManager::Wire(CConvert& record, const OpenArgs& args)
{
    const VX_WIRE_CELL cell = GetWireCell(args.nKind, args.eVXType);
    IVolmex* conv = record.pVolmexObj;
    record.nStreamMode = cell.nMode;
    switch (cell.nWiring) {
    case WIRE_RECORD:
        if (conv != nullptr) {
            conv->CreateContxt(&record, cell.nParam);
        }
        break;
    case WIRE_RTP:
        if (conv != nullptr) {
            conv->SetPacketsCallBack(record.fVXPacketsCallback, record.pPacketUser);
        }
        break;
    case WIRE_FILECB_NULL:
        if (conv != nullptr) {
            conv->SetFileCallBack(record.fVXPacketsCallbackEx, record.pPacketUser);
            conv->CreateContxt(nullptr, args.preHeaderLen);
        }
        break;
    case WIRE_FILECB_RECORD:
        if (conv != nullptr) {
            conv->SetFileCallBack(record.fVXPacketsCallbackEx, record.pPacketUser);
            conv->CreateContxt(&record, cell.nParam);
        }
        break;
    case WIRE_PATH:
        if (conv != nullptr) {
            // Parameter 0 means the caller's header length applies. With preHeaderLen 40, target 3
            // calls CreateContxt with 40, while target 1 calls it with its fixed 1 and the 40 is
            // not used.
            conv->CreateContxt(const_cast<char*>(args.path), cell.nParam == 0 ? args.preHeaderLen : cell.nParam);
        }
        break;
    case WIRE_BUFFER:
    case WIRE_BUFFER_REOPEN:
        // The raw target has no converter to hand a buffer to.
        if (conv != nullptr) {
            record.pDataBuf = new (std::nothrow) unsigned char[kVXBufferSize];
            if (record.pDataBuf == nullptr) {
                return VXERR_BufferOverFlow;
            }
        }
        // The output file opened above, created or truncated, is the one written: it is
        // not removed and made again, which would replace whatever the path named.

        // A KAV converter wired to no sink writes through the conversion's own.
        if (conv != nullptr && (args.eVXType == VX_KAV_FILE || args.eVXType == VX_KAV_STREAM)) {
            conv->SetFallbackSink(&CConvert::PassThroughSink, &record);
        }
        break;
    default:
        // WIRE_REFUSED ends here, so a refused combination of open kind and target makes the open
        // answer VXERR_NoSupport.
        return VXERR_NoSupport;
    }
    if (args.nKind == VX_OPEN_FILE) {
        record.fVXPacketsCallback = nullptr;
        record.pPacketUser = nullptr;
    }
    return VXERR_NoError;
}

// Runs fn on the handle's record with its slot locked: the handle errors of CheckHandle,
// VXERR_InvalidHandle for an empty slot, else what fn answers.
template <class Fn>
int CVolmexManager::WithRecord(long h, Fn fn)
{
    const int check = CheckHandle(h);
    if (check != VXERR_NoError) {
        return check;
    }
    HANDLE_NODE& node = m_hConvertArray[h];
    // Held until fn returns, so close cannot delete the record in between. Because the pointer is
    // loaded after locking, and close clears it under the same lock, a non-null record stays alive
    // for the whole of fn.
    CVXAutoMutexLock lock(node.csAccess);
    CConvert* record = node.handle.load(std::memory_order_acquire);
    if (record == nullptr) {
        return VXERR_InvalidHandle;
    }
    return fn(*record);
}

int CVolmexManager::InputData(long h, unsigned char* pData, int iLen)
{
    return WithRecord(h, [&](CConvert& record) -> int {
        // A callback of this conversion pushing into it would free or reshuffle the frames
        // under the running loop.
        if (record.IsBusy()) {
            return VXERR_ErrorOrder;
        }
        return record.InputData(pData, iLen);
    });
}

int CVolmexManager::EndPut(long h)
{
    return WithRecord(h, [](CConvert& record) -> int {
        if (record.IsBusy()) {
            return VXERR_ErrorOrder;
        }
        return record.EndPut();
    });
}

// More lenient than the other calls: a handle outside the table or an already empty slot counts as
// closed. Close(5000) answers VXERR_NoError where InputData with 5000 answers VXERR_InvalidHandle,
// and closing the same empty slot twice succeeds. VXERR_ErrorOrder means the conversion is still
// running and the handle stays open.
int CVolmexManager::Close(long h)
{
    if (h == 0) {
        return VXERR_InputParam;
    }
    if (h < 1 || h >= kSlotCount) {
        return VXERR_NoError;
    }
    return freeConvertHandle(h) < 0 ? VXERR_ErrorOrder : VXERR_NoError;
}

// The MP4-only settings: applied to an MP4 conversion, accepted and ignored by the others.
template <class Fn>
int CVolmexManager::OnMp4Converter(long h, Fn apply)
{
    return WithRecord(h, [&](CConvert& record) -> int {
        IVolmex* conv = record.pVolmexObj;
        // Only a raw target has no converter, so these settings answer VXERR_InvalidHandle for it
        // although the handle itself is in use.
        if (conv == nullptr) {
            return VXERR_InvalidHandle;
        }
        // Only a refusal of the setting is passed on; every other answer counts as done.
        if (conv->TypeID() == VX_MP4 && apply(*conv) == VXERR_NoSupport) {
            return VXERR_NoSupport;
        }
        return VXERR_NoError;
    });
}

int CVolmexManager::SetConvertMode(long h, long mode)
{
    return OnMp4Converter(h, [&](IVolmex& conv) { return conv.SetConvertMode(mode); });
}

int CVolmexManager::SetConvertRateResetEnable(long h, long value)
{
    return OnMp4Converter(h, [&](IVolmex& conv) { return conv.SetConvertRateResetEnable(value); });
}

// The target is tested first, then the source. An RTP target takes the key for its own block and
// returns; otherwise an RTP source has its demuxer block updated, and after that the key goes to
// the converter under rules that depend on the target. A key that a target does not take is mostly
// answered with VXERR_NoError, so success does not prove that anything changed.
int CVolmexManager::SetParam(long h, const char* key, long value)
{
    if (key == nullptr) {
        return VXERR_InputParam;
    }
    return WithRecord(h, [&](CConvert& record) -> int {
        IVolmex* conv = record.pVolmexObj;
        if (conv == nullptr) {
            return VXERR_Param;
        }
        const int id = conv->TypeID();
        if (id == VX_RTP) {
            return EditRtpBlock(*conv, [&](BLRtpPackageParam& block) {
                for (const PackageRtpKey& k : kPackageRtpKeys) {
                    if (std::strcmp(key, k.key) == 0) {
                        // The value is reduced to 32 bits: -1 is stored as 4294967295. A key that
                        // matches no row leaves the block as read, and it is written back
                        // unchanged.
                        block.*k.field = static_cast<uint32_t>(value);
                    }
                }
            });
        }
        // Worked out before the source type is known, because a demuxer key must stop short of the
        // converter even when the source is not RTP and the key has no effect.
        bool parserKey = false;
        for (const ParserRtpKey& k : kParserRtpKeys) {
            parserKey = parserKey || std::strcmp(key, k.key) == 0;
        }
        int streamType = 0;
        // On an RTP source the block is read and written back for each key that gets this far,
        // also one meant for the converter. A failure here therefore answers VXERR_Param before
        // the converter has seen the key.
        if (QN_GetStreamType(record.hANAHandle, &streamType) == QN_SUCCESS && streamType == QN_STREAM_TYPE_RTP) {
            QN_RTP_PARSER_PARAM block;
            std::memset(&block, 0, sizeof(block));
            int length = static_cast<int>(sizeof(block));
            if (QN_GetParam(record.hANAHandle, QN_PARAM_RTPTYPE_PARSER, &block, &length) != QN_SUCCESS) {
                return VXERR_Param;
            }
            for (const ParserRtpKey& k : kParserRtpKeys) {
                if (std::strcmp(key, k.key) == 0) {
                    block.*k.field = static_cast<uint32_t>(value);
                }
            }
            block.struct_size = sizeof(block);
            if (QN_SetParam(record.hANAHandle, QN_PARAM_RTPTYPE_PARSER, &block, static_cast<int>(sizeof(block))) !=
                QN_SUCCESS) {
                return VXERR_Param;
            }
        }
        // The demuxer's keys end at its block, on every source; the converters never see them.
        if (parserKey) {
            return VXERR_NoError;
        }
        if (IsPsFamilyOptions(id) || IsTsFamilyOptions(id) || id == VX_MP4 || id == VX_WAV_FILE) {
            return conv->SetParam(key, value);
        }
        // The targets that take no options still say whether they can give an audio codec.
        if ((id == VX_RZPS || id == VX_KVTS) && std::strcmp(key, "Set_Audio_Encode") == 0) {
            return conv->SetParam(key, value);
        }
        if (id == VX_FLV || id == VX_FLV_STREAM) {
            // Refused here without asking the converter, so the caller learns that FLV cannot take
            // this audio choice. Other keys are passed on, and the converter's own answer is
            // returned.
            if (std::strcmp(key, "audio_encode_mp2") == 0) {
                return VXERR_NoSupport;
            }
            return conv->SetParam(key, value);
        }
        if (id == VX_KAV_FILE || id == VX_KAV_STREAM) {
            for (const KavShortKey& k : kKavShortKeys) {
                // The converter is given the short name from the table, not the caller's key:
                // "package_kav_fisheye_radius" arrives as "fisheye_radius".
                if (std::strcmp(key, k.key) == 0) {
                    return conv->SetParam(k.shortKey, value);
                }
            }
            return VXERR_NoError;
        }
        return VXERR_NoError;
    });
}

int CVolmexManager::SetDeEncryptKey(long h, unsigned type, const void* key, int length)
{
    // Checked before the lookup, so an empty key, a zero length or a zero type answers
    // VXERR_InputParam even when the handle is bad as well.
    if (key == nullptr || h == 0 || length == 0 || type == 0) {
        return VXERR_InputParam;
    }
    return WithRecord(h, [&](CConvert& record) -> int {
        if (record.hANAHandle != nullptr) {
            QN_StreamEncryptKey(record.hANAHandle, type, static_cast<unsigned char*>(const_cast<void*>(key)), length);
        }
        return VXERR_NoError;
    });
}

// Hands a data block to the converter and keeps a copy in the record for as long as the converter
// may point to it. Only RTP and KAV targets use the data; other converters answer VXERR_NoError
// and ignore it.
int CVolmexManager::SetExtInfo(long h, const char* key, const void* data, int length)
{
    if (key == nullptr || h == 0 || data == nullptr) {
        return VXERR_InputParam;
    }
    return WithRecord(h, [&](CConvert& record) -> int {
        IVolmex* conv = record.pVolmexObj;
        if (conv == nullptr) {
            return VXERR_NoSupport;
        }
        const int id = conv->TypeID();
        if (id == VX_RTP) {
            // The writer keeps the block's pointers: they point to the conversion's own copy,
            // which the caller's buffer need not outlive.
            int slot = -1;
            if (std::strcmp(key, "package_rtp_custom_data") == 0) {
                slot = CConvert::EXT_RTP_CUSTOM;
            } else if (std::strcmp(key, "package_rtp_extension_data") == 0) {
                slot = CConvert::EXT_RTP_EXTENSION;
            } else if (std::strcmp(key, "package_rtp_audio_custom_data") == 0) {
                slot = CConvert::EXT_RTP_AUDIO_CUSTOM;
            }
            std::vector<uint8_t> copy;
            // A zero or negative length becomes 0, which leaves the copy empty and the pointer
            // null. Setting a block that way clears the earlier one.
            const uint32_t n = length > 0 ? static_cast<uint32_t>(length) : 0;
            if (slot >= 0) {
                try {
                    // The allocation can throw, and it comes before the converter is touched: on
                    // failure both the old block and the old copy stay in force.
                    copy.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
                } catch (...) {
                    return VXERR_BufferOverFlow;
                }
            }
            uint8_t* bytes = copy.empty() ? nullptr : copy.data();
            const int result = EditRtpBlock(*conv, [&](BLRtpPackageParam& block) {
                if (slot == CConvert::EXT_RTP_CUSTOM) {
                    block.custom_data = bytes;
                    block.custom_data_length = n;
                } else if (slot == CConvert::EXT_RTP_EXTENSION) {
                    block.extension_data = bytes;
                    block.extension_data_length = n;
                } else if (slot == CConvert::EXT_RTP_AUDIO_CUSTOM) {
                    block.audio_custom_data = bytes;
                    block.audio_custom_data_length = n;
                }
            });
            // The copy the writer now points to replaces the one it pointed to before.
            if (result == VXERR_NoError && slot >= 0) {
                // Swapping vectors moves ownership and not the bytes, so the address already given
                // to the writer stays valid. The previous copy is freed when this function
                // returns, after the writer has stopped pointing to it; if the write failed, the
                // new copy is freed and the old one stays.
                record.m_extInfo[slot].swap(copy);
            }
            return result;
        }
        if ((id == VX_KAV_FILE || id == VX_KAV_STREAM) && std::strcmp(key, kJsonKey) == 0) {
            // The text ends at its first zero byte, and at the block's end.
            const char* text = static_cast<const char*>(data);
            int n = 0;
            // For the seven bytes "abc", zero, "def" the loop stops with n at 3, and the copy then
            // holds four bytes including its own terminator. The length is tested before the byte
            // is read, so text without a zero byte is not read past its end.
            while (n < length && text[n] != '\0') {
                ++n;
            }
            std::vector<uint8_t> copy;
            try {
                copy.assign(text, text + n);
                copy.push_back(0);
            } catch (...) {
                return VXERR_BufferOverFlow;
            }
            // The converter receives the new text before the swap lets go of the old one, and n
            // leaves out the terminator. The copy stays in the record under the same address.
            conv->SetJasonData(reinterpret_cast<const char*>(copy.data()), n);
            record.m_extInfo[CConvert::EXT_KAV_JSON].swap(copy);
        }
        return VXERR_NoError;
    });
}

// Reads a value from the place SetParam would store it, but is stricter: an unknown key answers
// VXERR_Param instead of passing quietly. The value argument is written on success only.
int CVolmexManager::GetParam(long h, const char* key, long& value)
{
    if (key == nullptr) {
        return VXERR_InputParam;
    }
    return WithRecord(h, [&](CConvert& record) -> int {
        IVolmex* conv = record.pVolmexObj;
        if (conv == nullptr) {
            return VXERR_Param;
        }
        const int id = conv->TypeID();
        if (id == VX_RTP) {
            BLRtpPackageParam block;
            std::memset(&block, 0, sizeof(block));
            if (conv->GetRtpParam(block) != 0) {
                return VXERR_Param;
            }
            for (const PackageRtpKey& k : kPackageRtpKeys) {
                if (std::strcmp(key, k.key) == 0) {
                    // The field is unsigned, so a value set as -1 reads back as 4294967295 where
                    // long has 64 bits.
                    value = static_cast<long>(block.*k.field);
                    return VXERR_NoError;
                }
            }
            return VXERR_Param;
        }
        int streamType = 0;
        if (QN_GetStreamType(record.hANAHandle, &streamType) == QN_SUCCESS && streamType == QN_STREAM_TYPE_RTP) {
            for (const ParserRtpKey& k : kParserRtpKeys) {
                // The key is matched before the block is fetched, so a key that belongs elsewhere
                // costs the demuxer no call. On a source that is not RTP these keys end in
                // VXERR_Param, although SetParam accepts them there.
                if (std::strcmp(key, k.key) != 0) {
                    continue;
                }
                QN_RTP_PARSER_PARAM block;
                std::memset(&block, 0, sizeof(block));
                int length = static_cast<int>(sizeof(block));
                if (QN_GetParam(record.hANAHandle, QN_PARAM_RTPTYPE_PARSER, &block, &length) != QN_SUCCESS) {
                    return VXERR_Param;
                }
                value = static_cast<long>(block.*k.field);
                return VXERR_NoError;
            }
        }
        if (IsTsFamilyOptions(id) && std::strcmp(key, "package_ts_timestamp_base") == 0) {
            const long stored = conv->GetParam(key);
            // A negative answer from the converter is taken as a failure and not as a value, so
            // the timestamp base is reported only when it is zero or more.
            if (stored < 0) {
                return VXERR_Param;
            }
            value = stored;
            return VXERR_NoError;
        }
        return VXERR_Param;
    });
}

int CVolmexManager::GetExtInfo(long h, const char* key, void* data, unsigned& length)
{
    if (key == nullptr) {
        return VXERR_InputParam;
    }
    return WithRecord(h, [&](CConvert& record) -> int {
        IVolmex* conv = record.pVolmexObj;
        if (conv == nullptr || conv->TypeID() != VX_RTP) {
            return VXERR_Param;
        }
        BLRtpPackageParam block;
        std::memset(&block, 0, sizeof(block));
        if (conv->GetRtpParam(block) != 0) {
            return VXERR_Param;
        }
        const uint8_t* bytes = nullptr;
        uint32_t size = 0;
        if (std::strcmp(key, "package_rtp_custom_data") == 0) {
            bytes = block.custom_data, size = block.custom_data_length;
        } else if (std::strcmp(key, "package_rtp_extension_data") == 0) {
            bytes = block.extension_data, size = block.extension_data_length;
        } else if (std::strcmp(key, "package_rtp_audio_custom_data") == 0) {
            bytes = block.audio_custom_data, size = block.audio_custom_data_length;
        } else {
            return VXERR_Param;
        }
        // VXERR_NoError is returned here too, so the caller must look at length to learn whether
        // anything was copied. For a block of 12 bytes, a length of 16 copies them and becomes 12,
        // while a length of 8 copies nothing and becomes 0; the size needed is not reported.
        if (data == nullptr || bytes == nullptr || length < size) {
            length = 0;
            return VXERR_NoError;
        }
        std::memcpy(data, bytes, size);
        length = size;
        return VXERR_NoError;
    });
}

int CVolmexManager::GetBackup(long h, BLOutputData* pBackup)
{
    if (pBackup == nullptr) {
        return VXERR_InputParam;
    }
    return WithRecord(h, [&](CConvert& record) -> int {
        IVolmex* conv = record.pVolmexObj;
        if (conv == nullptr) {
            return VXERR_InvalidHandle;
        }
        if (!HasBackup(conv->TypeID())) {
            return VXERR_NoError;
        }
        const int result = conv->GetBackup(pBackup);
        // The converter may answer with a positive number, which counts as success here; zero and
        // negative answers are passed on unchanged.
        return result > 0 ? VXERR_NoError : result;
    });
}

}}  // namespace Kavro::Volmex
