// The exported conversion functions: argument checks, then the handle table.
#include "Volmex/Volmex.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Borlet/Borlet.h"
#include "Quarn/Quarn.h"
#include "Tools/VXLog.h"
#include "VolmexManager/VolmexManager.h"

namespace Kavro { namespace Volmex {
const char* VolmexVersionText();
}}  // namespace Kavro::Volmex

using Kavro::Volmex::CVolmexManager;

namespace {

CVolmexManager& Table()
{
    return CVolmexManager::instance();
}

long HandleValue(VXHANDLE h)
{
    // Values beyond the table (and pointer-sized garbage) must not wrap into it.
    const uintptr_t v = reinterpret_cast<uintptr_t>(h);
    if (v > static_cast<uintptr_t>(CVolmexManager::kSlotCount)) {
        return CVolmexManager::kSlotCount;
    }
    return static_cast<long>(v);
}

// 0 (detect), a source type the exported enumeration names, or one the demuxer lists.
bool KnownSourceType(int type)
{
    if (type == VX_SRC_STREAM_TYPE_UNKNOWN || (type >= VX_SRC_STREAM_TYPE_MPEG4 && type <= VX_SRC_STREAM_TYPE_KVPS &&
                                               type != 2) ||
        (type >= VX_SRC_STREAM_TYPE_HENGYI && type <= VX_SRC_STREAM_TYPE_CREARO)) {
        return true;
    }
    int parseType = QN_PARSE_TYPE_NOT_SUPPORT;
    return QN_GetParseType(type, &parseType) == QN_SUCCESS && parseType != QN_PARSE_TYPE_NOT_SUPPORT;
}

// The process-wide version text, built once.
struct VersionText {
    char text[160];
    VersionText()
    {
        std::snprintf(text, sizeof(text), "vx_%s.qn_%s.bl_%s", Kavro::Volmex::VolmexVersionText(), QN_GetVersion(),
                      BL_GetVersion());
    }
};

}  // namespace

VX_API bool VX_Init(void)
{
    return Table().Init() != 0;
}

VX_API bool VX_Cleanup(void)
{
    return true;
}

VX_API char* VX_GetVersion(void)
{
    static VersionText s_version;
    return s_version.text;
}

VX_API int VX_CreatePrintLog(char* pLogPath, int nLogPathLength, void* hModule, int logLevel,
                             VX_WRITE_FILE_INFO* pWriteFileInfo)
{
    return Kavro::Volmex::CVXLog::CreateLog(pLogPath, nLogPathLength, hModule, logLevel, pWriteFileInfo);
}

VX_API int VX_Open(VX_TYPE eVXType, pfVXPacketsCallback fVXPacketsCallback, void* lUser, VXHANDLE* pVXHandle)
{
    const int t = static_cast<int>(eVXType);
    if (t == VX_MP4 || t == VX_ASF_FILE || t == VX_AVI_FILE || t == VX_MOV || t == VX_MP464 || t == VX_MOV64 ||
        t == VX_WAV_FILE) {
        return VXERR_NoSupport;
    }
    if (pVXHandle == nullptr) {
        return VXERR_InputParam;
    }
    if (!Kavro::Volmex::WiringReachesSink(Kavro::Volmex::VX_OPEN_PACKETS, t, fVXPacketsCallback != nullptr, false,
                                          false)) {
        return VXERR_NoSupport;
    }
    return Table().Open(0, t, fVXPacketsCallback, nullptr, lUser, pVXHandle);
}

VX_API int VX_OpenProc(VX_SRC_STREAM_TYPE eSrcType, VX_TYPE eDstType, pfVXPacketsCallbackEx fVXPacketsCallbackEx,
                       pfVXFrameDataCallback fVXFramesDataCallback, void* lUser, VXHANDLE* pVXHandle)
{
    const int t = static_cast<int>(eDstType);
    if (pVXHandle == nullptr) {
        return VXERR_InputParam;
    }
    // A source type the demuxer has no reader for would take the open and then refuse
    // every input.
    if (!KnownSourceType(static_cast<int>(eSrcType))) {
        return VXERR_NoSupport;
    }
    if (fVXPacketsCallbackEx == nullptr) {
        switch (t) {
        case VX_MP4: case VX_FLV: case VX_ASF_FILE: case VX_ASF_STREAM: case VX_FLV_STREAM: case VX_AVI_FILE:
        case VX_AVI_STREAM: case VX_MOV: case VX_MP464: case VX_MOV64: case VX_WAV_FILE:
            return VXERR_NoSupport;
        default:
            break;
        }
    }
    if (fVXFramesDataCallback == nullptr) {
        if (t == VX_RAW) {
            return VXERR_NoSupport;
        }
        if (fVXPacketsCallbackEx == nullptr) {
            return VXERR_InputParam;
        }
    }
    if (!Kavro::Volmex::WiringReachesSink(Kavro::Volmex::VX_OPEN_PROC, t, false, fVXPacketsCallbackEx != nullptr,
                                          fVXFramesDataCallback != nullptr)) {
        return VXERR_NoSupport;
    }
    return Table().OpenProc(static_cast<int>(eSrcType), t, fVXPacketsCallbackEx, fVXFramesDataCallback, lUser,
                            pVXHandle, 0);
}

VX_API int VX_OpenFile(VX_TYPE eVXType, const char* szFileName, int nlen, VXHANDLE* pVXHandle)
{
    // The name is read no further than one byte past the length given: it need not be
    // terminated where the caller's length says it is not.
    if (szFileName == nullptr || pVXHandle == nullptr || nlen < 0 ||
        strnlen(szFileName, static_cast<size_t>(nlen) + 1) != static_cast<size_t>(nlen)) {
        return VXERR_InputParam;
    }
    const int t = static_cast<int>(eVXType);
    if (!Kavro::Volmex::WiringReachesSink(Kavro::Volmex::VX_OPEN_FILE, t, false, false, false)) {
        return VXERR_NoSupport;
    }
    return Table().OpenFile(t, szFileName, pVXHandle, 0);
}

VX_API int VX_InputData(VXHANDLE hVXHandle, unsigned char* pData, int iLen)
{
    return Table().InputData(HandleValue(hVXHandle), pData, iLen);
}

VX_API int VX_EndInput(VXHANDLE hVXHandle)
{
    return Table().EndPut(HandleValue(hVXHandle));
}

VX_API int VX_Close(VXHANDLE hVXHandle)
{
    return Table().Close(HandleValue(hVXHandle));
}

VX_API int VX_SetParam(VXHANDLE hVXHandle, char* type, int nValue)
{
    if (type == nullptr) {
        return VXERR_InputParam;
    }
    const long h = HandleValue(hVXHandle);
    if (std::strncmp(type, "mutiMode", 8) == 0) {
        return Table().SetConvertMode(h, 1);
    }
    if (std::strncmp(type, "convertratereset", 16) == 0) {
        return Table().SetConvertRateResetEnable(h, nValue);
    }
    return Table().SetParam(h, type, nValue);
}

VX_API int VX_SetExtInfo(VXHANDLE hVXHandle, const char* type, const void* pExtInfo, int nLength)
{
    if (type == nullptr || pExtInfo == nullptr || nLength <= 0) {
        return VXERR_Param;
    }
    const long h = HandleValue(hVXHandle);
    // Every prefix of the two key names, the empty key included, selects them.
    const size_t n = std::strlen(type);
    if (std::strncmp(type, "Decryptkey_aes", n < 15 ? n : 15) == 0) {
        return Table().SetDeEncryptKey(h, QN_ENCRYPT_AES, pExtInfo, nLength);
    }
    if (std::strncmp(type, "Decryptkey_aes256", n < 18 ? n : 18) == 0) {
        return Table().SetDeEncryptKey(h, QN_ENCRYPT_AES256, pExtInfo, nLength);
    }
    return Table().SetExtInfo(h, type, pExtInfo, nLength);
}

VX_API int VX_GetBackup(VXHANDLE hVXHandle, VXOutputData* backData)
{
    if (hVXHandle == nullptr || backData == nullptr) {
        return VXERR_Param;
    }
    BLOutputData backup;
    std::memset(&backup, 0, sizeof(backup));
    const int result = Table().GetBackup(HandleValue(hVXHandle), &backup);
    if (result != VXERR_NoError) {
        return result;
    }
    backData->struct_size = backup.struct_size;
    backData->data_pointer = backup.data_pointer;
    backData->data_size = backup.data_size;
    backData->offset_type = backup.offset_type;
    backData->offset_pos = backup.offset_pos;
    backData->offset_pos64 = backup.offset_pos64;
    return VXERR_NoError;
}
