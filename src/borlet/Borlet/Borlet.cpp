// The muxer's flat function interface: every call that takes a handle forwards to one
// operation of the writer behind it.

#include "Borlet/Borlet.h"

#include "Borlet/WriterFactory.h"
#include "PackageImpl/Package.h"
#include "tool/BLLog.h"

namespace Kavro { namespace Borlet {
// Defined in Version.cpp and declared here by hand, so both signatures must be changed together.
const char* BorletVersionText();
} }

using Kavro::Borlet::CPackage;

namespace {

// A handle is the CPackage pointer that CreateWriter returned, so the cast back must name this
// base class and not a derived writer.
CPackage* Writer(BL_HANDLE handle) { return static_cast<CPackage*>(handle); }

// The writers that take text options: the MP4/MOV and PS families.
bool TakesParams(uint32_t type) {
    // Decides whether BL_SetParam forwards an option; a new writer that reads options must have
    // its types added here, or its SetParam is not reached through this interface.
    switch (type) {
    case BL_STREAM_TYPE_MP4:
    case BL_STREAM_TYPE_MOV:
    case BL_STREAM_TYPE_PS:
    case BL_STREAM_TYPE_MP4_NOSEEK:
    case BL_STREAM_TYPE_MP4_64:
    case BL_STREAM_TYPE_MOV_64:
    case BL_STREAM_TYPE_KVPS:
    case BL_STREAM_TYPE_PELMPS:
    case BL_STREAM_TYPE_RZPS:
    case BL_STREAM_TYPE_RNOXPS: return true;
    default: return false;
    }
}

}  // namespace

extern "C" {

const char* BL_GetVersion(void) { return Kavro::Borlet::BorletVersionText(); }

BL_HANDLE BL_CreateHandle(uint32_t nType, BLCreateParam* pCreateParam) {
    if (pCreateParam == nullptr) return nullptr;
    // This copy lives only until the function returns. CPackage's constructor takes the fields out
    // one by one, and a writer must not keep the address.
    Kavro::Borlet::BLCreateParamInner inner;
    inner.user = pCreateParam->user;
    inner.bl_malloc = pCreateParam->bl_malloc;
    inner.bl_free = pCreateParam->bl_free;
    inner.bl_datacb = pCreateParam->bl_datacb;
    // A caller whose record is shorter than BLCreateParam may not have this field, so it is read
    // only when struct_size covers the whole record. With null here, output goes through
    // bl_datacb.
    inner.bl_datacbEx = pCreateParam->struct_size >= sizeof(BLCreateParam) ? pCreateParam->bl_datacbEx : nullptr;
    // Null means either a type without a writer or a failed allocation.
    return Kavro::Borlet::CreateWriter(nType, &inner);
}

int32_t BL_DestroyHandle(BL_HANDLE handle) {
    if (handle == nullptr) return BL_ERR_HANDLE_EMPTY;
    // The tail is not requested here; a caller that wants one calls BL_CreateTailer first.
    delete Writer(handle);
    return BL_ERR_NOERR;
}

int32_t BL_CreateHeader(BL_HANDLE handle, BLHeaderInfo* pHeader) {
    if (handle == nullptr) return BL_ERR_HANDLE_EMPTY;
    // Init has to succeed before the header is attempted, and any error code from either step
    // reaches the caller as BL_ERR_PARAM_ERR.
    if (Writer(handle)->Init() != BL_ERR_NOERR) return BL_ERR_PARAM_ERR;
    if (Writer(handle)->CreateHeader(pHeader, 0) != BL_ERR_NOERR) return BL_ERR_PARAM_ERR;
    return BL_ERR_NOERR;
}

int32_t BL_InputFrame(BL_HANDLE handle, BLFrameInfo* pFrame) {
    if (handle == nullptr) return BL_ERR_HANDLE_EMPTY;
    // The size must match exactly, unlike in BL_CreateHandle, so a longer record is refused as
    // well as a shorter one.
    if (pFrame == nullptr || pFrame->struct_size != sizeof(BLFrameInfo)) return BL_ERR_PARAM_ERR;
    return Writer(handle)->InputData(pFrame, 0);
}

int32_t BL_CreateTailer(BL_HANDLE handle, BLTailerInfo* /*pTailer: no writer reads one*/) {
    if (handle == nullptr) return BL_ERR_HANDLE_EMPTY;
    // The tail is written before Deinit. If it fails, Deinit is skipped and the handle still has
    // to be destroyed by the caller.
    if (Writer(handle)->CreateTailer(nullptr, 0) != BL_ERR_NOERR) return BL_ERR_PARAM_ERR;
    if (Writer(handle)->Deinit() != BL_ERR_NOERR) return BL_ERR_PARAM_ERR;
    return BL_ERR_NOERR;
}

int32_t BL_GetBackup(BL_HANDLE handle, BLOutputData* backup) {
    if (handle == nullptr) return BL_ERR_HANDLE_EMPTY;
    if (backup == nullptr) return BL_ERR_PARAM_ERR;
    return Writer(handle)->GetFileHeader(backup);
}

int32_t BL_SetParam(BL_HANDLE handle, uint32_t /*nParamType*/, const void* pParam, uint32_t nParamLength) {
    if (handle == nullptr) return BL_ERR_HANDLE_EMPTY;
    if (pParam == nullptr) return BL_ERR_PARAM_ERR;
    // The writer's own answer is dropped: an option that is refused, or sent to a type that takes
    // none, still yields BL_ERR_NOERR.
    if (TakesParams(Writer(handle)->GetType()))
        (void)Writer(handle)->SetParam(pParam, static_cast<int32_t>(nParamLength));
    return BL_ERR_NOERR;
}

int32_t BL_GetParam(BL_HANDLE handle, uint32_t /*nParamType*/, void* pParam, uint32_t* pParamLength) {
    if (handle == nullptr) return BL_ERR_HANDLE_EMPTY;
    // No option can be read back: once both pointers are present, the length becomes 0 and the
    // pParam buffer stays untouched.
    if (pParam == nullptr || pParamLength == nullptr) return BL_ERR_PARAM_ERR;
    *pParamLength = 0;
    return BL_ERR_NOERR;
}

int32_t BL_SetEncryptType(BL_HANDLE handle, int32_t type, uint8_t* key, int32_t keylen) {
    if (handle == nullptr) return BL_ERR_HANDLE_EMPTY;
    return Writer(handle)->SetEncryptType(type, key, keylen);
}

int32_t BL_GetPacketCapacity(BL_HANDLE handle, BL_CAPACITY_TYPE type, const void** capacity,
                             int32_t* capacity_count) {
    if (handle == nullptr) return BL_ERR_HANDLE_EMPTY;
    if (capacity == nullptr || capacity_count == nullptr) return BL_ERR_PARAM_ERR;
    return Writer(handle)->GetPacketCapacityC(type, capacity, capacity_count);
}

int32_t BL_CreatePrintLog(char* pLogPath, int32_t nLogPathLength, void* hModule, int32_t logLevel,
                          BL_WRITE_FILE_INFO* /*pWriteFileInfo*/) {
    return Kavro::Borlet::CBLLog::CreateLog(pLogPath, nLogPathLength, hModule, logLevel);
}

}  // extern "C"
