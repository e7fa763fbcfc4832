/*
 * Turns each input frame into transport stream packets and hands them on as one block. The
 * constructor picks the packager for the stream type, and the other calls delegate to it.
 * InputData checks the frame, makes room in the shared output buffer, has the packager fill it,
 * then outputs the result at the running file offset.
 */
#include "tspacket/TsPacket.h"

#include <new>

#include "tspacket/fimbts/FimbTSPacket.h"
#include "tspacket/kvts/KvTSPackage.h"
#include "tspacket/rnoxts/RnoxTSPackage.h"
#include "tspacket/ts/StdTSPackage.h"

namespace Kavro { namespace Borlet {

// An unlisted type or a failed allocation leaves m_pTSPackage null; the constructor cannot report
// this, so later calls answer BL_ERR_HANDLE_EMPTY.
CTsPacket::CTsPacket(uint32_t nType, BLCreateParamInner* param) : CPackage(nType, param) {
    switch (nType) {
    case BL_STREAM_TYPE_TS: m_pTSPackage = new (std::nothrow) CStdTSPackage(); break;
    case BL_STREAM_TYPE_RNOXTS: m_pTSPackage = new (std::nothrow) CRnoxTSPackage(); break;
    case BL_STREAM_TYPE_FIMBTS: m_pTSPackage = new (std::nothrow) CFimbTSPacket(); break;
    case BL_STREAM_TYPE_KVTS: m_pTSPackage = new (std::nothrow) CKvTSPackage(); break;
    default: break;
    }
    m_nOutBufLen = kInitialBuffer;
    m_pOutBuffer = static_cast<uint8_t*>(func_malloc(static_cast<int32_t>(m_nOutBufLen)));
    m_nFileOffset = 0;
}

CTsPacket::~CTsPacket() {
    delete m_pTSPackage;
    m_pTSPackage = nullptr;
    if (m_pOutBuffer != nullptr) func_free(m_pOutBuffer, static_cast<int32_t>(m_nOutBufLen));
    m_pOutBuffer = nullptr;
}

int32_t CTsPacket::CreateHeader(BLHeaderInfo* header, uint32_t) {
    if (m_pTSPackage == nullptr) return BL_ERR_HANDLE_EMPTY;
    m_pTSPackage->Init_Codec_Paramters(header);
    return BL_ERR_NOERR;
}

// Answers true without a packager, so InputData tests for a null packager before it asks.
bool CTsPacket::IsValid(const BLFrameInfo* frame) const {
    return m_pTSPackage == nullptr ? true : m_pTSPackage->Is_Valid(frame);
}

int32_t CTsPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** list, int32_t* count) const {
    if (m_pTSPackage == nullptr) return BL_ERR_HANDLE_EMPTY;
    return m_pTSPackage->GetPacketCapacityC(type, list, count);
}

int32_t CTsPacket::GetPacketCapacityCPP(CapacityType type, const void** list, int32_t* count) const {
    if (m_pTSPackage == nullptr) return BL_ERR_HANDLE_EMPTY;
    return m_pTSPackage->GetPacketCapacityCPP(type, list, count);
}

int32_t CTsPacket::InputData(BLFrameInfo* frame, uint32_t) {
    if (m_pTSPackage == nullptr) return BL_ERR_HANDLE_EMPTY;
    if (frame == nullptr || frame->frame_pointer == nullptr || frame->frame_size == 0 || m_pOutBuffer == nullptr)
        return BL_ERR_PARAM_ERR;
    if (!IsValid(frame)) return BL_ERR_ENCODE_UNSUPPORT;
    BLOutputInfo info;
    BeginFrameInfo(&info, frame);

    // Reserves a fifth more than the frame size for what packetising adds. A 100000-byte frame
    // needs 120000, which exceeds the initial 65536 and rounds up to two steps, 131072.
    const double need = static_cast<double>(frame->frame_size) * 1.2;
    if (need > static_cast<double>(m_nOutBufLen)) {
        // The old block can go before the new one is allocated because no packet data is kept
        // between frames.
        func_free(m_pOutBuffer, static_cast<int32_t>(m_nOutBufLen));
        m_pOutBuffer = nullptr;
        // The room the largest frame so far needs, rounded up to whole steps.
        uint64_t cap = (static_cast<uint64_t>(need) / kBufferStep + 1) * kBufferStep;
        // The allocation function takes a signed 32-bit size.
        if (cap != 0 && cap <= 0x7FFFFFFFull) m_pOutBuffer = static_cast<uint8_t*>(func_malloc(static_cast<int32_t>(cap)));
        // After this failure the null buffer makes later InputData calls return BL_ERR_PARAM_ERR.
        if (m_pOutBuffer == nullptr) {
            m_nOutBufLen = 0;
            return BL_ERR_MEMORY_OUT;
        }
        // Must match the allocated size, since func_free is given it too.
        m_nOutBufLen = static_cast<uint32_t>(cap);
    }

    const int32_t n = m_pTSPackage->Packet_One_Frame(m_pOutBuffer, static_cast<int32_t>(m_nOutBufLen), frame, &info);
    if (n <= 0) return BL_ERR_ENCODE_UNSUPPORT;
    int64_t written = 0;
    const int32_t rc = OutputData(m_pOutBuffer, n, 0, static_cast<int64_t>(m_nFileOffset), &info, true, &written);
    // Advances by the bytes reported as written, even when rc is an error, so the next frame's
    // offset follows them.
    m_nFileOffset += static_cast<uint64_t>(written);
    return rc;
}

} }  // namespace Kavro::Borlet
