#ifndef KAVRO_BORLET_PACKAGE_H
#define KAVRO_BORLET_PACKAGE_H

// The abstract base of every container writer: what the writer got at creation (stream
// type, user value, allocation pair, data callbacks), its virtual operations in their fixed
// order, and the one output step every writer hands its bytes through.

#include <cstdint>

#include "Borlet/Borlet.h"

namespace Kavro { namespace Borlet {

// The five values of BLCreateParam without struct_size, in natural alignment.
struct BLCreateParamInner {
    void* user = nullptr;
    BLMalloc_t bl_malloc = nullptr;
    BLFree_t bl_free = nullptr;
    BLDataCB_t bl_datacb = nullptr;
    BLDataCBEx_t bl_datacbEx = nullptr;
};

// The second key of the writers' codec tables, for callers of the class interface.
enum CapacityType { capacityVideo = 0, capacityAudio = 1 };

// The default allocation pair: non-throwing array new, not cleared; array delete.
void* BLMalloc(int32_t size);
void BLFree(void* p, int32_t size);

// Answers a capacity table: the video rows for type 0, the audio rows for type 1,
// BL_ERR_PARAM_ERR for any other type or a null out pointer.
int32_t AnswerCapacity(int32_t type, const BLVideoConstraint* video, int32_t videoRows,
                       const BLAudioConstraint* audio, int32_t audioRows, const void** table, int32_t* count);

// The capacity answer of an audio-only writer: a video query answers 0 rows and leaves the
// table pointer alone.
int32_t AnswerAudioOnlyCapacity(int32_t type, const BLAudioConstraint* audio, int32_t audioRows, const void** table,
                                int32_t* count);

// Clears an output description and marks it valid for the frame's type and subtype.
void BeginFrameInfo(BLOutputInfo* info, const BLFrameInfo* f);
// The stream part of an output description: a video frame's codec, picture size and the
// given frame rate; an audio frame's codec and sampling.
void DescribeVideoFrame(BLOutputInfo* info, const BLFrameInfo* f, uint32_t frameRate);
void DescribeAudioFrame(BLOutputInfo* info, const BLFrameInfo* f);

class CPackage {
public:
    CPackage(uint32_t nType, BLCreateParamInner* param);
    virtual ~CPackage();

    CPackage(const CPackage&) = delete;
    CPackage& operator=(const CPackage&) = delete;

    virtual int32_t SetDataCallBack(BLDataCB_t cb, void* user);
    virtual int32_t SetDataCallBackEx(BLDataCBEx_t cb, void* user);
    virtual int32_t Init() = 0;
    virtual int32_t Deinit() = 0;
    virtual int32_t CreateHeader(BLHeaderInfo* header, uint32_t reserved) = 0;
    virtual int32_t InputData(BLFrameInfo* frame, uint32_t reserved) = 0;
    virtual int32_t CreateTailer(BLTailerInfo* tailer, uint32_t reserved) = 0;
    virtual int32_t SetParam(const void* param, int32_t length);
    virtual int32_t GetParam(void*& param, int32_t& length);
    virtual int32_t GetFileHeader(BLOutputData* out);
    virtual int32_t SetEncryptType(int32_t type, uint8_t* key, int32_t keylen);
    virtual bool IsValid(const BLFrameInfo* frame) const = 0;
    virtual int32_t GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const = 0;
    virtual int32_t GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const = 0;

    uint32_t GetType() const { return m_nType; }
    BLMalloc_t GetMalloc() const { return func_malloc; }
    BLFree_t GetFree() const { return func_free; }

protected:
    // Hands one piece of output to the callbacks: the extended one (with info) when
    // useExtended is set and it is registered, else the plain one, else nobody (dropped).
    // *written gets the byte count the receiver reports, clamped to [0, size]; a receiver
    // that lowers data_size has failed to take the piece, which answers BL_ERR_PARAM_ERR.
    int32_t OutputData(uint8_t* data, int32_t size, int32_t offsetType, int64_t position,
                       BLOutputInfo* info, bool useExtended, int64_t* written);

    uint32_t m_nType = 0;
    void* m_pUser = nullptr;
    BLMalloc_t func_malloc = BLMalloc;
    BLFree_t func_free = BLFree;
    BLDataCB_t func_datacb = nullptr;
    BLDataCBEx_t func_datacbEx = nullptr;
};

} }  // namespace Kavro::Borlet

#endif
