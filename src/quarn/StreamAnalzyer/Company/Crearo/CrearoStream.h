// Crearo reader: an H.264 elementary stream carried in packets that open with a 13-byte
// head ("####", big-endian packet length) and close with "@@@@". The packets' payloads
// are joined into a second input view, which an inner raw H.264 reader cuts into frames.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_CREARO_CREAROSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_CREARO_CREAROSTREAM_H

#include <cstdint>

#include "Memory/LinkedBuffer.h"
#include "Memory/LogicData.h"
#include "StreamAnalzyer/RawStream/RawFrameHelper.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"

namespace Kavro { namespace Quarn {

class CCrearoStream : public CStreamParseBase, public IFrameCallBack {
public:
    CCrearoStream();
    ~CCrearoStream() override;

    int GetType() override { return QN_STREAM_TYPE_CREARO; }
    int ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    // Takes the packet still waiting for the bytes after it, then has the inner reader
    // hand on its last frame.
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return false; }
    bool FrameVerify(CLogicData*, int, FrameInfo&, ExtKVAVIFrameInfo&) override { return true; }
    void DoInit() override { m_linkedBuffer.Clear(); }
    // Frames of the inner reader: copied and handed to the registered callback.
    int OnFrame(FrameInfo* frame, ExtKVAVIFrameInfo* extension, void* user) override;

    static const int kHeadSize = 13;

private:
    enum Cut { kCutWait, kCutPacket, kCutNone };
    int Scan(CLogicData* logicData, IFrameCallBack* frameCallBack, bool flushing);
    // The packet whose head starts at start: its length and its payload length.
    Cut CutPacket(CLogicData* logicData, const uint8_t* data, int size, int start, bool flushing, int64_t& packetLen,
                  int64_t& payloadLen);
    void HandOn(uint8_t* payload, int len);

    IStreamAnalzyer* m_pParseStream;
    CLogicData m_rwLogicData;
    CLinkedBuffer m_linkedBuffer;
    // Where the search for the end of a packet with a damaged tail stopped.
    CFrameEndSearch m_tailSearch;
};

}}  // namespace Kavro::Quarn

#endif
