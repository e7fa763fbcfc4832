/*
 * Turns each input frame into program stream bytes through a packaging object picked once, in the
 * constructor, and kept for the writer's life. InputData checks the frame, lets that object fill a
 * reusable buffer, then outputs the buffer at a running file offset. Validity and capacity queries
 * are forwarded to the same object, and a null one makes them fail instead of being dereferenced.
 */
#include "pspacket/PsPacket.h"

#include <cstring>
#include <new>

#include "pspacket/kvps/KvPsPacket.h"
#include "pspacket/pelm/PelmPsPacket.h"
#include "pspacket/ps/StdsPsPacket.h"
#include "pspacket/rnoxps/RnoxPsPacket.h"
#include "pspacket/rz/RZPsPacket.h"

namespace Kavro { namespace Borlet {

namespace {
const char kBackPlay[] = "back_play";

// The text key, bounded by the given length (a length of 0 or less reads it as a C string).
bool IsKey(const void* param, int32_t length, const char* key) {
    const size_t n = std::strlen(key);
    const char* p = static_cast<const char*>(param);
    // Comparing n + 1 characters takes in the terminator, so a longer text that merely starts with
    // the key does not match.
    if (length <= 0) return std::strncmp(p, key, n + 1) == 0;
    if (static_cast<size_t>(length) < n || std::memcmp(p, key, n) != 0) return false;
    // For the 9-character "back_play", length 9 matches outright, length 10 matches if p[9] is the
    // terminator, and "back_player" with length 11 fails on p[9] == 'e'.
    return static_cast<size_t>(length) == n || p[n] == '\0';
}
}  // namespace

// An unlisted type or a failed allocation leaves m_pPSPackage null; construction still completes
// and the methods test for it.
CPsPacket::CPsPacket(uint32_t nType, BLCreateParamInner* param) : CPackage(nType, param) {
    switch (nType) {
    case BL_STREAM_TYPE_PS: m_pPSPackage = new (std::nothrow) CStdsPsPacket(); break;
    case BL_STREAM_TYPE_KVPS: m_pPSPackage = new (std::nothrow) CKvPsPacket(); break;
    case BL_STREAM_TYPE_PELMPS: m_pPSPackage = new (std::nothrow) CPelmPsPacket(); break;
    case BL_STREAM_TYPE_RZPS: m_pPSPackage = new (std::nothrow) CRZPsPacket(); break;
    case BL_STREAM_TYPE_RNOXPS: m_pPSPackage = new (std::nothrow) CRnoxPsPacket(); break;
    default: break;
    }
    // The frame buffer grows with the first frame: an idle writer holds none.
}

CPsPacket::~CPsPacket() {
    delete m_pPSPackage;
    m_pPSPackage = nullptr;
}

// An unknown key is ignored and still answers BL_ERR_NOERR.
int32_t CPsPacket::SetParam(const void* param, int32_t length) {
    if (param != nullptr && m_pPSPackage != nullptr && IsKey(param, length, kBackPlay))
        m_pPSPackage->SetBackPlay(true);
    return BL_ERR_NOERR;
}

bool CPsPacket::IsValid(const BLFrameInfo* frame) const {
    return m_pPSPackage != nullptr && m_pPSPackage->Is_Valid(frame);
}

int32_t CPsPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    if (m_pPSPackage == nullptr) return BL_ERR_PARAM_ERR;
    return m_pPSPackage->GetPacketCapacityC(type, table, count);
}

int32_t CPsPacket::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    if (m_pPSPackage == nullptr) return BL_ERR_PARAM_ERR;
    return m_pPSPackage->GetPacketCapacityCPP(type, table, count);
}

int32_t CPsPacket::InputData(BLFrameInfo* frame, uint32_t) {
    if (frame == nullptr || frame->frame_pointer == nullptr || frame->frame_size == 0) return BL_ERR_PARAM_ERR;
    m_pDynamicBuffer->Clear();
    // This also rejects a null m_pPSPackage, which the packaging call below relies on.
    if (!IsValid(frame)) return BL_ERR_ENCODE_UNSUPPORT;
    BLOutputInfo info;
    BeginFrameInfo(&info, frame);
    const int32_t r = m_pPSPackage->Packet_One_Frame(frame, m_pDynamicBuffer, &info);
    // Tested before the general r <= 0 case so that a memory shortage keeps its own error code.
    if (r == CPSPackaging::kNoMemory) {
        m_pDynamicBuffer->Clear();
        return BL_ERR_MEMORY_OUT;
    }
    if (r <= 0) {
        m_pDynamicBuffer->Clear();
        return BL_ERR_ENCODE_UNSUPPORT;
    }
    m_pOutBuffer = m_pDynamicBuffer->Data();
    int64_t written = 0;
    const int32_t rc = OutputData(m_pOutBuffer, m_pDynamicBuffer->Size(), 0, static_cast<int64_t>(m_nFileOffset),
                                  &info, true, &written);
    // Advances by the bytes reported written, even when rc is an error: 5000 written at offset 0
    // puts the next frame at 5000.
    m_nFileOffset += static_cast<uint64_t>(written);
    return rc;
}

} }  // namespace Kavro::Borlet
