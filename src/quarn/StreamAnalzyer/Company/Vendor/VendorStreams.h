// The other firms' scan readers: each a row of CVendorScanStream plus the hooks where
// its format differs.
#ifndef KAVRO_QUARN_STREAMANALZYER_COMPANY_VENDOR_VENDORSTREAMS_H
#define KAVRO_QUARN_STREAMANALZYER_COMPANY_VENDOR_VENDORSTREAMS_H

#include "Memory/DynamicBuffer.h"
#include "Memory/LinkedBuffer.h"
#include "StreamAnalzyer/Company/Vendor/VendorScanStream.h"

namespace Kavro { namespace Quarn {

// Overrides no hook, so whatever sets this format apart has to come in through the constructor;
// the parsing itself is inherited.
class CSanliStream : public CVendorScanStream {
public:
    CSanliStream();
};

// Finding and filling frames is left to the base class. This reader steps in at DoCallBack, where
// the frame and its extension arrive by non-const pointer and can still be altered.
class CDvrStream : public CVendorScanStream {
public:
    CDvrStream();
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;
};

// AfterParse sees the head read-only but takes the frame by reference, so corrections to the frame
// are written straight into it.
class CHuangHeStream : public CVendorScanStream {
public:
    CHuangHeStream();

protected:
    void AfterParse(const CFieldReader& head, FrameInfo& frame) override;
};

// Replaces the measuring, the kind and the codec choice. ChooseCodec is given the payload as well
// as the head, so the answer can rest on the data and not on head fields alone.
class CLangChiStream : public CVendorScanStream {
public:
    CLangChiStream();

protected:
    Measure MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span) override;
    VendorKind FrameKind(const CFieldReader& head) override;
    int ChooseCodec(const CFieldReader& head, const uint8_t* payload, int32_t len) override;
    void AfterParse(const CFieldReader& head, FrameInfo& frame) override;
    void FillAudio(const CFieldReader& head, FrameInfo& frame) override;
};

// Brings its own tests at both ends of the work: CheckFrameID judges the scan id and FrameVerify
// judges the frame.
class CLanXingStream : public CVendorScanStream {
public:
    CLanXingStream();
    bool CheckFrameID(int scanID) override;
    bool FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;

protected:
    void FillVideo(const CFieldReader& head, FrameInfo& frame) override;
};

class CLvffStream : public CVendorScanStream {
public:
    CLvffStream();

protected:
    void AfterParse(const CFieldReader& head, FrameInfo& frame) override;
};

class CMdvrxStream : public CVendorScanStream {
public:
    CMdvrxStream();

protected:
    Measure MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span) override;
    void FillVideo(const CFieldReader& head, FrameInfo& frame) override;
    int ChooseCodec(const CFieldReader& head, const uint8_t* payload, int32_t len) override;
};

// Answers for the frame length in two places, GetActualFrameLength and MeasureFrame. A change to
// how this format states its length has to be weighed in both.
class CPu8000Stream : public CVendorScanStream {
public:
    CPu8000Stream();
    bool GetActualFrameLength(CLogicData* logicData, int frameStartPos, FrameInfo& frame) override;

protected:
    Measure MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span) override;
};

// The one reader in this header that declares fields of its own. What it holds in them outlives a
// single call, so an instance carries the state of one stream and cannot be shared between two.
class CH3cStream : public CVendorScanStream {
public:
    CH3cStream();
    void DoInit() override;
    void DoCallBack(FrameInfo* frame, ExtKVAVIFrameInfo* extension) override;

protected:
    void FillVideo(const CFieldReader& head, FrameInfo& frame) override;
    void FillAudio(const CFieldReader& head, FrameInfo& frame) override;

private:
    // Takes the packet by non-const reference, so the caller's frame may come back changed.
    void JoinPacket(FrameInfo& packet);

    CDynamicBuffer m_videoBuffer;
    CLinkedBuffer m_linkBuffer;
    uint8_t m_nFrameEndFlag;
};

// Overrides BuildFrame itself besides the smaller hooks. A change to the base BuildFrame therefore
// reaches this reader only as far as the override calls it.
class CTdwyStream : public CVendorScanStream {
public:
    CTdwyStream();
    bool BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo& extension) override;

protected:
    Measure MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span) override;
    VendorKind FrameKind(const CFieldReader& head) override;
    void FillAudio(const CFieldReader& head, FrameInfo& frame) override;
};

// Differs from the base in how a frame is measured and in what the constructor sets up.
class CZwsjStream : public CVendorScanStream {
public:
    CZwsjStream();

protected:
    Measure MeasureFrame(CLogicData* logicData, int frameStartPos, Span& span) override;
};

}}  // namespace Kavro::Quarn

#endif
