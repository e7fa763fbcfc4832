// The file-handle functions of the demuxer interface. As with stream handles, each call
// holds a reference on its slot for its duration.
#include <cstring>

#include "HandleMgr/HandleMgr.h"
#include "IAnalyzer/FrameInfo.h"
#include "Quarn/FileAnalyzer.h"
#include "Quarn/Quarn.h"
#include "Tools/QNSystem.h"

using Kavro::Quarn::CFileAnalyzer;
using Kavro::Quarn::ExtKVAVIFrameInfo;
using Kavro::Quarn::FrameInfo;
using Kavro::Quarn::g_handleMgr;

namespace {

// Naming the file handle type here ties each lookup below to file handles. The reference converts
// to false when the handle gives no analyzer, so it has to be tested before the first call through
// it.
typedef Kavro::Quarn::CParserRef<CFileAnalyzer, Kavro::Quarn::HANDLE_TYPE_FILE> CFileRef;

// Cleared internal frame records on an 8-byte boundary (they are byte-packed).
struct FrameRecords {
    FrameRecords()
    {
        // The functions below convert these records even when the read fails. Without the
        // clearing, fields the analyzer never wrote would reach the caller as leftover stack
        // bytes.
        std::memset(&frame, 0, sizeof frame);
        std::memset(&extension, 0, sizeof extension);
    }
    alignas(8) FrameInfo frame;
    // Aligned on its own, because the packed size of frame need not be a multiple of 8.
    alignas(8) ExtKVAVIFrameInfo extension;
};

}  // namespace

extern "C" {

void* QN_CreateFileHandle(int nType, char* file)
{
    return g_handleMgr.CreateFileParseHandle(nType, file);
}

// Passes type 0 and no info callback; QN_CreateFileParserEx lets the caller choose the type, and
// QN_CreateFileParserEx1 both.
void* QN_CreateFileParser(char* file, fFileIndex fileIndex, void* userData)
{
    return g_handleMgr.CreateFileAnalyzer(0, file, fileIndex, nullptr, userData);
}

void* QN_CreateFileParserEx(int nType, char* file, fFileIndex fileIndex, void* userData)
{
    return g_handleMgr.CreateFileAnalyzer(nType, file, fileIndex, nullptr, userData);
}

void* QN_CreateFileParserEx1(int nType, char* file, fFileIndex fileIndex, fFileInfo fileInfo, void* userData)
{
    return g_handleMgr.CreateFileAnalyzer(nType, file, fileIndex, fileInfo, userData);
}

void* QN_CreateSliceParser(char* file, fFileIndex fileIndex, void* userData, int64_t sliceoffset, int64_t slicesize)
{
    return g_handleMgr.CreateSliceAnalyzer(0, file, fileIndex, userData, sliceoffset, slicesize);
}

// Supplies the callbacks to a handle that already exists, such as one from QN_CreateFileHandle,
// which takes none.
int QN_FileParser(void* handle, fFileIndex fileIndex, fFileInfo fileInfo, void* userData)
{
    CFileRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    return facade->FileParse(fileIndex, fileInfo, userData);
}

int QN_GetProcess(void* handle, int* process)
{
    CFileRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    return facade->GetProcess(process);
}

int QN_GetIndexCount(void* handle, int flags, int* indexCount)
{
    CFileRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    return facade->GetIndexCount(flags, indexCount);
}

// frameInfo is accepted but never written, so a caller must not read it even after success.
int QN_GetAllIndex(void* handle, int flags, QN_INDEX_INFO* indexInfo, QN_FRAME_INFO* frameInfo, int structCount,
                   int* indexCount)
{
    (void)frameInfo;
    CFileRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    // Only the index records are copied out.
    return facade->GetAllIndex(flags, indexInfo, nullptr, structCount, indexCount);
}

int QN_GetOneIndex(void* handle, int nIndex, QN_INDEX_INFO* indexInfo, QN_FRAME_INFO* frameInfo)
{
    (void)frameInfo;
    CFileRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    // Scratch space for the frame details the analyzer is handed along with the index. It is
    // dropped on return, and the caller's frameInfo stays as it was.
    FrameRecords records;
    return facade->GetOneIndex(nIndex, indexInfo, &records.frame, &records.extension);
}

int QN_GetFrameByIndex(void* handle, QN_INDEX_INFO* indexInfo, QN_FRAME_INFO* frameInfo)
{
    // Tested before the handle, so a null frameInfo with a bad handle answers QN_ERROR_PARAMETER.
    // QN_FileReadOneFrame tests in the opposite order and answers QN_ERROR_INVALID_HANDLE for the
    // same mistake.
    if (frameInfo == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    CFileRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    FrameRecords records;
    const int result = facade->GetFrameByIndex(indexInfo, &records.frame, &records.extension);
    // Runs whatever the result is: after a failed read frameInfo is still overwritten, with
    // whatever the analyzer left in the cleared records. Callers must go by the returned code, not
    // by the contents.
    Kavro::Quarn::ChangeFrameToQNFrame(records.frame, records.extension, frameInfo);
    return result;
}

int QN_FileReadOneFrame(void* handle, int64_t* pFrameOffset, QN_FRAME_INFO* frameInfo)
{
    CFileRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    if (pFrameOffset == nullptr || frameInfo == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    // The analyzer fills its own record types, so the caller's frameInfo is untouched until the
    // read has returned and the conversion runs.
    FrameRecords records;
    const int result = facade->ReadOneFrame(pFrameOffset, &records.frame, &records.extension);
    Kavro::Quarn::ChangeFrameToQNFrame(records.frame, records.extension, frameInfo);
    return result;
}

int QN_FileSeekByTime(void* handle, unsigned int time)
{
    CFileRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    return facade->SeekByTime(time);
}

int QN_FileSeekByOffset(void* handle, int64_t fileOffset, int seekType)
{
    CFileRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    return facade->SeekByFileOffset(fileOffset, seekType);
}

// Only the handle is checked here; type, key and length go on unchanged, and the code from
// SetExtInfo is the answer.
int QN_FileEncryptKey(void* handle, unsigned int type, unsigned char* key, int keylen)
{
    CFileRef facade(handle);
    if (!facade) {
        return QN_ERROR_INVALID_HANDLE;
    }
    return facade->SetExtInfo(type, key, keylen);
}

int QN_GetFileStreamType(void* handle, int* streamType)
{
    // Has to come before the handle lookup, because the invalid-handle path also writes through
    // streamType, setting it to 0.
    if (streamType == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    CFileRef facade(handle);
    if (!facade) {
        *streamType = 0;
        return QN_ERROR_INVALID_HANDLE;
    }
    *streamType = facade->GetStreamType();
    return QN_SUCCESS;
}

int QN_LoadLibrary(QN_INIT_INFO* initInfo)
{
    // A null initInfo is no error: the module handle keeps its earlier value and the call still
    // succeeds.
    if (initInfo != nullptr) {
        Kavro::Quarn::CQNSystem::SetModuleHandle(initInfo->moduleHandle);
    }
    return QN_SUCCESS;
}

}  // extern "C"
