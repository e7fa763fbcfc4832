// The stream-handle functions of the demuxer interface; the file functions are in
// QuarnFile.cpp. Each call on a handle takes a reference on its slot for the duration of
// the call, so that a QN_Destroy from another thread deletes the object only when the
// call has ended.
#include "Quarn/Quarn.h"

#include <cstring>

#include "HandleMgr/HandleMgr.h"
#include "Ostel/RawFrameSpans.h"
#include "IAnalyzer/FrameInfo.h"
#include "ParserMethod/StreamTypeMap.h"
#include "Quarn/FileAnalyzer.h"
#include "Quarn/StreamAnalyzer.h"

namespace Kavro { namespace Quarn {
const char* QuarnVersionText();
}}  // namespace Kavro::Quarn

using Kavro::Quarn::CStreamAnalyzer;
using Kavro::Quarn::g_handleMgr;

namespace {

typedef Kavro::Quarn::CParserRef<CStreamAnalyzer, Kavro::Quarn::HANDLE_TYPE_STREAM> CStreamRef;
typedef Kavro::Quarn::CParserRef<Kavro::Quarn::CFileAnalyzer, Kavro::Quarn::HANDLE_TYPE_FILE> CFileRef;

// The RTP and raw audio sizes are minimums, while a decrypt block must match its size exactly.
const size_t kRtpParamLen = sizeof(QN_RTP_PARSER_PARAM);
const size_t kRawAudioParamLen = sizeof(QN_RAWAUDIO_PARSER_PARAM);
const int kDecryptParamLen = static_cast<int>(sizeof(QN_DECRYPT_PARAM));

// The RTP parser keys, in the order they are set and read, with their fields.
struct RtpKey {
    const char* key;
    // A pointer to member lets one table drive both setting and reading.
    uint32_t QN_RTP_PARSER_PARAM::*field;
};
const RtpKey kRtpKeys[] = {
    {"rtp_payload_type", &QN_RTP_PARSER_PARAM::payload_type},
    {"rtp_encode_type", &QN_RTP_PARSER_PARAM::encode_type},
    {"rtp_audio_sample", &QN_RTP_PARSER_PARAM::audio_sample_rate},
    {"rtp_audio_channels", &QN_RTP_PARSER_PARAM::audio_channels},
    {"rtp_channel_count", &QN_RTP_PARSER_PARAM::channel_count},
    {"rtp_channel_id", &QN_RTP_PARSER_PARAM::channel_id},
    {"rtp_discard_flag", &QN_RTP_PARSER_PARAM::discard_flag},
    {"rtp_audio_payload_type", &QN_RTP_PARSER_PARAM::audio_payload_type},
    {"rtp_audio_encode_type", &QN_RTP_PARSER_PARAM::audio_encode_type},
    {"rtp_deinter_lace", &QN_RTP_PARSER_PARAM::deinter_lace},
    {"rtp_frame_rate", &QN_RTP_PARSER_PARAM::frame_rate},
};

int SetRtpParam(CStreamRef& facade, const void* pParam)
{
    QN_RTP_PARSER_PARAM block;
    // The caller's block may be unaligned, so it is copied before its fields are read.
    std::memcpy(&block, pParam, sizeof(block));
    // Parameters are set on the reader, so it must exist first. When it cannot be made, its code
    // is returned and no key is set.
    const int ready = facade->EnsureReader();
    if (ready != QN_SUCCESS) {
        return ready;
    }
    for (const RtpKey& k : kRtpKeys) {
        // The answers for single keys are not examined: once the reader exists, the call as a
        // whole succeeds.
        facade->SetParam(k.key, static_cast<long>(block.*k.field));
    }
    return QN_SUCCESS;
}

int SetRawAudioParam(CStreamRef& facade, const void* pParam)
{
    QN_RAWAUDIO_PARSER_PARAM block;
    std::memcpy(&block, pParam, sizeof(block));
    // As with the RTP block, the reader comes first, and its failure leaves all four values unset.
    const int ready = facade->EnsureReader();
    if (ready != QN_SUCCESS) {
        return ready;
    }
    facade->SetParam("rawaudio_encodetype", static_cast<long>(block.encodetype));
    facade->SetParam("rawaudio_sample_rate", static_cast<long>(block.sampleRate));
    facade->SetParam("rawaudio_bitspersample", static_cast<long>(block.bitsPerSample));
    facade->SetParam("rawaudio_channel", static_cast<long>(block.channels));
    return QN_SUCCESS;
}

}  // namespace

extern "C" {

void* QN_CreateQuarn(int nBufferSize)
{
    return g_handleMgr.CreateStreamAnalyzer(nBufferSize);
}

void* QN_CreateQuarnEx(int nType, int nBufferSize)
{
    return g_handleMgr.CreateStreamAnalyzer(nType, nBufferSize);
}

int QN_ParseData(void* handle, unsigned char* stream, int length)
{
    // Arguments are checked ahead of the handle, so a null stream on a dead handle gives the
    // parameter error.
    if (stream == nullptr || length <= 0) {
        return QN_ERROR_PARAMETER;
    }
    CStreamRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    return facade->ParseData(stream, length);
}

int QN_GetOneFrame(void* handle, QN_FRAME_INFO* frameInfo)
{
    if (frameInfo == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    CStreamRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    // Byte-packed records placed on an 8-byte boundary, so that their multi-byte fields
    // sit where the conversion may read them as whole members.
    alignas(8) Kavro::Quarn::FrameInfo frame;
    alignas(8) Kavro::Quarn::ExtKVAVIFrameInfo extension;
    // Zeroed because the conversion below runs whatever the result: on failure the caller gets a
    // record made from whatever GetOneFrame filled in, with zeros elsewhere.
    std::memset(&frame, 0, sizeof(frame));
    std::memset(&extension, 0, sizeof(extension));
    const int result = facade->GetOneFrame(&frame, &extension);
    Kavro::Quarn::ChangeFrameToQNFrame(frame, extension, frameInfo);
    return result;
}

int QN_FlushBuffer(void* handle)
{
    CStreamRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    return facade->FlushBuffer();
}

int QN_ClearBuffer(void* handle)
{
    CStreamRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    return facade->ClearBuffer();
}

int QN_GetRemainData(void* handle, unsigned char** dataPointer, int* sizePointer)
{
    CStreamRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    return facade->GetRemainData(dataPointer, sizePointer);
}

int QN_GetStreamType(void* handle, int* streamType)
{
    if (streamType == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    CStreamRef facade(handle);
    if (!facade) {
        *streamType = 0;
        return QN_ERROR_INVALID_HANDLE;
    }
    *streamType = facade->GetStreamType();
    return QN_SUCCESS;
}

int QN_StreamEncryptKey(void* handle, unsigned int type, unsigned char* key, int keylen)
{
    CStreamRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    return facade->SetExtInfo(type, key, keylen);
}

int QN_SetInfoProcCallback(void* handle, fQNInfoCallback pInfoCallback, void* userData)
{
    CStreamRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    return facade->SetInfoProcCallback(pInfoCallback, userData);
}

int QN_SetParam(void* handle, int nParamType, const void* pParam, int nParamLength)
{
    // These two come before the null check and the stream reference: they work on a file handle,
    // and pParam may be null for them. A stream parameter on a file handle does not reach this
    // branch.
    if (nParamType == QN_PARAM_FILEPARSER_NO_FRAME_OUT_LESS_SEEK || nParamType == QN_READ_BY_NO_INDEX) {
        // File options need a file handle and no block.
        CFileRef file(handle);
        if (!file) {
            return QN_ERROR_INVALID_HANDLE;
        }
        if (nParamType == QN_READ_BY_NO_INDEX) {
            file->SetBaseRead();
            return QN_SUCCESS;
        }
        // The block is passed on unread; the facade keeps only the parameter type.
        return file->SetExtCommonInfo(static_cast<unsigned>(nParamType),
                                      static_cast<unsigned char*>(const_cast<void*>(pParam)), nParamLength);
    }
    if (pParam == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    CStreamRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    switch (nParamType) {
    case QN_PARAM_RTPTYPE_PARSER:
        // A longer block is accepted and its extra bytes are ignored.
        if (nParamLength < static_cast<int>(kRtpParamLen)) {
            return QN_ERROR_PARAMETER;
        }
        return SetRtpParam(facade, pParam);
    case QN_PARAM_DECRYPT_AES:
    case QN_PARAM_DECRYPT_AES256:
    case QN_PARAM_DECRYPT_AES256_GDPR2:
    case QN_PARAM_DECRYPT_GM_SM1_ECB:
    case QN_PARAM_DECRYPT_GM_SM1_OFB:
    case QN_PARAM_DECRYPT_GM_SM4_ECB:
    case QN_PARAM_DECRYPT_GM_SM4_OFB: {
        // Unlike the other blocks, a longer one is refused as well.
        if (nParamLength != kDecryptParamLen) {
            return QN_ERROR_PARAMETER;
        }
        QN_DECRYPT_PARAM block;
        // This gives the facade an aligned copy that lives only for this call. The key pointers
        // inside still lead to the caller's memory.
        std::memcpy(&block, pParam, sizeof(block));
        return facade->SetParamEx(static_cast<unsigned>(nParamType), &block, kDecryptParamLen);
    }
    case QN_PARAM_RAWAUDIO_PARSER:
        if (nParamLength < static_cast<int>(kRawAudioParamLen)) {
            return QN_ERROR_PARAMETER;
        }
        return SetRawAudioParam(facade, pParam);
    // An unlisted type with a valid handle and a block is ignored and reported as success.
    default:
        return QN_SUCCESS;
    }
}

int QN_GetParam(void* handle, int nParamType, void* pParam, int* nParamLength)
{
    // nParamLength is read as the room in pParam and written as the length filled in, so both
    // pointers are needed.
    if (nParamLength == nullptr || pParam == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    CStreamRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    // Only the RTP block can be read back. Other types succeed with length 0 and leave pParam
    // untouched.
    if (nParamType != QN_PARAM_RTPTYPE_PARSER) {
        *nParamLength = 0;
        return QN_SUCCESS;
    }
    if (*nParamLength < static_cast<int>(kRtpParamLen)) {
        return QN_ERROR_PARAMETER;
    }
    const int ready = facade->EnsureReader();
    if (ready != QN_SUCCESS) {
        return ready;
    }
    QN_RTP_PARSER_PARAM block;
    // Starting from the caller's own bytes means that a field without a key in kRtpKeys comes back
    // unchanged.
    std::memcpy(&block, pParam, sizeof(block));
    // Declared outside the loop, so it carries over from key to key. If the first key gets no
    // answer, its field becomes 0; if the reader gives 8 for the first and nothing for the second,
    // both become 8.
    long value = 0;
    for (const RtpKey& k : kRtpKeys) {
        // A key the reader does not answer keeps the value of the key before it.
        facade->GetParam(k.key, value);
        block.*k.field = static_cast<uint32_t>(value);
    }
    // The caller's block is written only here, so the earlier error returns leave it as it was.
    std::memcpy(pParam, &block, sizeof(block));
    *nParamLength = static_cast<int>(kRtpParamLen);
    return QN_SUCCESS;
}

int QN_Destroy(void* handle)
{
    // The handle table decides when the object goes: calls still holding a reference to the slot
    // finish first.
    return g_handleMgr.DestroyAnalyzer(handle);
}

int QN_GetLastError(void* handle)
{
    // Asks the table directly, without naming a handle kind as the calls through CStreamRef do.
    return g_handleMgr.GetLastError(handle);
}

// Needs no handle. An unknown stream type is not an error: the call succeeds and stores
// QN_PARSE_TYPE_NOT_SUPPORT.
int QN_GetParseType(int streamType, int* parseType)
{
    if (parseType == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    *parseType = Kavro::Quarn::GetStreamParseType(streamType);
    return QN_SUCCESS;
}

const char* QN_GetVersion(void)
{
    return Kavro::Quarn::QuarnVersionText();
}

int QN_CreatePrintLog(char* pLogPath, int nLogPathLength, void* hModule, int logLevel,
                      QN_WRITE_FILE_INFO* pWriteFileInfo)
{
    (void)pLogPath;
    (void)nLogPathLength;
    (void)hModule;
    (void)logLevel;
    (void)pWriteFileInfo;
    // No log is made: every call gets this code, whatever the arguments.
    return QN_ERROR_LOG_CUT;
}

int QN_ReleaseLibrary(void)
{
    // Does no work, so handles still open stay open and must each be destroyed by their owner.
    return QN_SUCCESS;
}

}  // extern "C"

// Defined outside the extern "C" block, so it has C++ linkage, unlike the QN_ functions. It still
// takes a reference on the slot as they do.
int Kavro::Quarn::SetRawFrameSpans(void* handle, bool keep)
{
    CStreamRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    facade->SetRawFrameSpans(keep);
    return QN_SUCCESS;
}
