// One scan reader for the other firms' recorder formats that differ only in where their
// heads keep the fields: each format is a row (ids, head size, length field, payload,
// kinds, stamp and number sources, codec policy, inheritance, verification), and a
// subclass overrides a hook only where its format really differs.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_VENDOR_VENDORSCANSTREAM_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_VENDOR_VENDORSCANSTREAM_H

#include <cstdint>

#include "ESParse/ESParser.h"
#include "StreamAnalzyer/StreamParseBase/StreamParseBase.h"
#include "Tools/FieldReader.h"
#include "Tools/FrameHelper.h"

namespace Kavro { namespace Quarn {

// A little-endian head field; bytes 0 means the format has no such field.
struct VendorField {
    int16_t nOffset;
    uint8_t nBytes;
    bool bSigned;
};

enum VendorKind { kVendorVideo, kVendorAudio, kVendorOther, kVendorLengthError, kVendorDrop };
enum VendorCodec { kCodecClassify, kCodecClassifyH265 };
enum VendorInherit { kInheritNone, kInheritPlain, kInheritHelper };

struct VendorRow {
    int nStreamType;
    uint32_t frameIds[3];
    uint32_t nFrameIdMask;  // the bits of the window an id is matched on
    uint32_t extraBorderIds[3];  // border ids beyond the frame ids (0: none)
    bool bBorders;               // false: the format has no border ids
    int nHeadSize;
    VendorField length;
    int64_t nLengthAdd;  // frame length = length field + nLengthAdd
    int nPayloadOffset;
    VendorField kind;         // absent: every frame is video
    uint8_t videoKinds[3];    // values of the kind field meaning video (first ones used)
    int nVideoKinds;
    int nAudioKind;           // value meaning audio, -1 none
    VendorKind otherKind;     // any other value
    VendorField stamp;
    VendorField seq;          // absent: numbered by the reader
    VendorCodec codec;
    VendorInherit inherit;
    bool bRate25;             // a parsed rate of 0 becomes 25
    int nDeinterlace;
    bool bVerifyNextId;
    bool bNoExtension;        // delivered without the extension record
};

class CVendorScanStream : public CStreamParseBase {
public:
    explicit CVendorScanStream(const VendorRow& row);
    ~CVendorScanStream() override;

    int GetType() override { return m_row.nStreamType; }
    int FlushBuffer(CLogicData* logicData, IFrameCallBack* frameCallBack) override;
    bool CheckFrameID(int scanID) override;
    bool IsBorderID(int scanID) override;
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    bool GetActualFrameLength(CLogicData* logicData, int frameStartPos, FrameInfo& frame) override;
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;

protected:
    enum Measure { kMeasureWait, kMeasureOk, kMeasureBad };
    struct Span {
        int64_t frameLen;
        int64_t payloadOffset;
        int64_t payloadLen;  // -1: up to the end of the frame
        int errorLen;        // length of the record a bad length gives
    };

    // Where the frame at frameStartPos ends and its payload lies.
    virtual Measure MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span);
    virtual VendorKind FrameKind(const CFieldReader& head);
    virtual void FillVideo(const CFieldReader& head, FrameInfo& frame);
    virtual void FillAudio(const CFieldReader& head, FrameInfo& frame);
    // The video codec of this frame's payload, 0 when it cannot be told.
    virtual int ChooseCodec(const CFieldReader& head, const uint8_t* payload, int32_t len);
    // Format values that replace the parser's, after it ran.
    virtual void AfterParse(const CFieldReader& head, FrameInfo& frame);

    // Fields of the row, absent outside the head.
    std::optional<int64_t> Field(const CFieldReader& head, const VendorField& field) const;
    // The next window at or after from (first byte) that the test accepts, searched
    // without going over bytes already searched for the same frame; false when the
    // buffer ends first.
    bool FindNextId(CLogicData* logicData, int frameStartPos, int from, bool (CVendorScanStream::*test)(uint32_t),
                    int& idPos);
    bool IsFrameIdValue(uint32_t v) { return CheckFrameID(static_cast<int>(v)); }
    bool IsBorderValue(uint32_t v) { return IsBorderID(static_cast<int>(v)); }
    // Creates the parser for a codec once (a failed allocation is tried again later).
    CESParser* ParserFor(int codec);
    void Inherit(FrameInfo& frame);

    const VendorRow& m_row;
    CESParser* m_pEsParser;
    int m_nVideoEncodeType;
    uint32_t m_nVideoSeq;
    uint32_t m_nAudioSeq;
    FrameInfo m_prevIframeInfo;
    // The key-frame record and the 1-based frame numbers of the helper variant.
    struct Helper : CFrameHelper {
        int NextVideo() { return ++m_nVideoFrameNumber; }
        int NextAudio() { return ++m_nAudioFrameNumber; }
    } m_helper;
    bool m_bFlushing;
    CLogicData* m_pLogic;

private:
    const CLogicData* m_pSearchData;
    uint32_t m_nSearchClear;
    int64_t m_nSearchFrameAbs;
    int64_t m_nSearchedAbs;
};

}}  // namespace Kavro::Quarn

#endif
