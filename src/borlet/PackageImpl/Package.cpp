/*
 * Supplies what the writers have in common: default allocation, capacity answers, frame
 * descriptions and the single exit for output bytes. The CPackage constructor copies the caller's
 * callbacks and user value, and OutputData later picks one of the two callbacks for each block and
 * reports how much of it was taken. The option, backup and encryption methods here are neutral
 * answers that stand unless a writer overrides them. Both callbacks share one user value.
 */
#include "PackageImpl/Package.h"

#include <cstring>
#include <new>

namespace Kavro { namespace Borlet {

// A size of 0 still gives a non-null block that has to be released; null means a negative size or
// exhausted memory.
void* BLMalloc(int32_t size) {
    if (size < 0) return nullptr;
    return new (std::nothrow) uint8_t[static_cast<size_t>(size)];
}

// Matches the new[] in BLMalloc, so it must not be given a block from a caller's allocator.
void BLFree(void* p, int32_t /*size*/) { delete[] static_cast<uint8_t*>(p); }

int32_t AnswerCapacity(int32_t type, const BLVideoConstraint* video, int32_t videoRows,
                       const BLAudioConstraint* audio, int32_t audioRows, const void** table, int32_t* count) {
    if (table == nullptr || count == nullptr) return BL_ERR_PARAM_ERR;
    if (type == 0) {
        *table = video;
        *count = videoRows;
        return BL_ERR_NOERR;
    }
    if (type == 1) {
        *table = audio;
        *count = audioRows;
        return BL_ERR_NOERR;
    }
    return BL_ERR_PARAM_ERR;
}

int32_t AnswerAudioOnlyCapacity(int32_t type, const BLAudioConstraint* audio, int32_t audioRows, const void** table,
                                int32_t* count) {
    // Asking an audio-only writer for video rows is no error: the count becomes 0 and *table is
    // left as it was, so callers must check the count first.
    if (type == 0 && table != nullptr && count != nullptr) {
        *count = 0;
        return BL_ERR_NOERR;
    }
    return AnswerCapacity(type, nullptr, 0, audio, audioRows, table, count);
}

void BeginFrameInfo(BLOutputInfo* info, const BLFrameInfo* f) {
    // Clears the whole record first, so the Describe functions must run after this one and fields
    // they do not set read as 0.
    std::memset(info, 0, sizeof *info);
    info->valid = 1;
    info->frame_type = static_cast<int32_t>(f->frame_type);
    info->frame_subtype = static_cast<int32_t>(f->frame_sub_type);
}

void DescribeVideoFrame(BLOutputInfo* info, const BLFrameInfo* f, uint32_t frameRate) {
    info->u.video.bVideo = 1;
    info->u.video.videoencode = static_cast<int32_t>(f->frame_encode);
    info->u.video.width = static_cast<int32_t>(f->width);
    info->u.video.height = static_cast<int32_t>(f->heigth);
    info->u.video.framerate = static_cast<int32_t>(frameRate);
}

void DescribeAudioFrame(BLOutputInfo* info, const BLFrameInfo* f) {
    info->u.audio.bAudio = 1;
    info->u.audio.audioencode = static_cast<int32_t>(f->frame_encode);
    info->u.audio.samplerate = static_cast<int32_t>(f->sample_rate);
    info->u.audio.channels = static_cast<int32_t>(f->channels);
    info->u.audio.sampledepth = static_cast<int32_t>(f->bit_per_sample);
    info->u.audio.bitrate = static_cast<int32_t>(f->bit_rate);
}

CPackage::CPackage(uint32_t nType, BLCreateParamInner* param) : m_nType(nType) {
    if (param == nullptr) return;
    if (param->user != nullptr) m_pUser = param->user;
    // The allocation pair is taken only whole: a caller's allocator with the library's
    // release (or the reverse) would free blocks with the wrong function.
    if (param->bl_malloc != nullptr && param->bl_free != nullptr) {
        func_malloc = param->bl_malloc;
        func_free = param->bl_free;
    }
    func_datacb = param->bl_datacb;
    func_datacbEx = param->bl_datacbEx;
}

CPackage::~CPackage() {
    m_pUser = nullptr;
    func_datacb = nullptr;
}

// Replaces the user value for the extended callback too; whichever setter runs last decides what
// both receive.
int32_t CPackage::SetDataCallBack(BLDataCB_t cb, void* user) {
    m_pUser = user;
    func_datacb = cb;
    return BL_ERR_NOERR;
}

int32_t CPackage::SetDataCallBackEx(BLDataCBEx_t cb, void* user) {
    m_pUser = user;
    func_datacbEx = cb;
    return BL_ERR_NOERR;
}

int32_t CPackage::SetParam(const void*, int32_t) { return BL_ERR_NOERR; }

int32_t CPackage::GetParam(void*&, int32_t&) { return BL_ERR_NOERR; }

int32_t CPackage::GetFileHeader(BLOutputData* out) {
    if (out == nullptr) return BL_ERR_PARAM_ERR;
    out->data_pointer = nullptr;
    out->data_size = 0;
    out->offset_type = 0;
    out->offset_pos = 0;
    return BL_ERR_NOERR;
}

// Accepts and ignores the key, so success from this base version does not mean that output is
// encrypted.
int32_t CPackage::SetEncryptType(int32_t, uint8_t*, int32_t) { return BL_ERR_NOERR; }

int32_t CPackage::OutputData(uint8_t* data, int32_t size, int32_t offsetType, int64_t position,
                             BLOutputInfo* info, bool useExtended, int64_t* written) {
    // Set before the first return so that the caller reads 0 after a refused size.
    if (written != nullptr) *written = 0;
    if (size < 0) return BL_ERR_PARAM_ERR;
    BLOutputData out;
    out.struct_size = sizeof(BLOutputData);
    out.data_pointer = data;
    out.data_size = size;
    out.offset_type = offsetType;
    // Carries only the low 32 bits: position 4294967301 arrives as 5 here, while offset_pos64
    // holds it in full.
    out.offset_pos = static_cast<uint32_t>(position);
    out.offset_pos64 = position;
    // Without an extended callback the block falls back to the plain one, which receives no frame
    // description.
    if (useExtended && func_datacbEx != nullptr) {
        func_datacbEx(&out, info, m_pUser);
    } else if (func_datacb != nullptr) {
        func_datacb(&out, m_pUser);
    } else {
        if (written != nullptr) *written = size;  // nobody listens: the bytes are dropped
        return BL_ERR_NOERR;
    }
    // The callback answers by rewriting data_size, and leaving it alone means that everything was
    // taken. For a block of 100, an answer of 60 gives written 60 and an error, 150 is cut to 100
    // and succeeds, and -1 becomes 0 with an error.
    int32_t taken = out.data_size;
    if (taken > size) taken = size;
    if (taken < 0) taken = 0;
    if (written != nullptr) *written = taken;
    return taken < size ? BL_ERR_PARAM_ERR : BL_ERR_NOERR;
}

} }  // namespace Kavro::Borlet
