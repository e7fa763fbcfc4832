#ifndef KAVRO_BORLET_MP4HEADERBOX_H
#define KAVRO_BORLET_MP4HEADERBOX_H

// The top-level boxes ftyp, free and mdat, the containers moov, trak, mdia, minf and dinf,
// and the header boxes mvhd, tkhd, mdhd, hdlr, vmhd, smhd, dref and url.

#include "mp4packet/Box/SampleTable.h"

namespace Kavro { namespace Borlet {

class CBox_ftyp : public CBox {
public:
    explicit CBox_ftyp(uint32_t mode);
    int32_t WriteData(CDynamicBuffer* buf) override;
};

class CBox_free : public CBox {
public:
    explicit CBox_free(uint32_t mode) : CBox(FREE, mode) {}
    // n zero bytes of payload (an 8-byte box for 0).
    void Init(uint32_t n);
    uint32_t Size() override { return 8 + m_nDataLen; }
    int32_t WriteAtom(CDynamicBuffer* buf) override;
    int32_t WriteData(CDynamicBuffer* buf) override { return PutZeros(buf, m_nDataLen); }
    uint32_t Payload() const { return m_nDataLen; }
};

class CBox_mdat : public CBox {
public:
    explicit CBox_mdat(uint32_t mode);
    int32_t InputData(uint32_t n, void* unused) override;
    int32_t WriteAtom(CDynamicBuffer* buf) override;
    int32_t WriteData(CDynamicBuffer* buf) override;
    // The header's length in this mode (16 with the 64-bit size).
    uint32_t HeaderSize() const { return Is64Mode(m_nMode) ? 16 : 8; }
    uint64_t MediaBytes() const { return m_nMedia; }

private:
    uint64_t m_nDataLen64 = 16;
    uint64_t m_nMedia = 0;
};

class CBox_mvhd : public CBox {
public:
    explicit CBox_mvhd(uint32_t mode);
    void setDuration(uint32_t d) { m_duration = d; }
    void setBaseTime(uint32_t t);
    void setNextTrackId(uint32_t n) { m_nextTrackId = n; }
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    uint32_t m_time;
    uint32_t m_duration = 0;
    uint32_t m_nextTrackId = 1;
};

class CBox_tkhd : public CBox {
public:
    explicit CBox_tkhd(uint32_t mode);
    int32_t Init(uint32_t nType, void* pData) override;
    void setDuration(uint32_t d) { m_duration = d; }
    void setTime(uint32_t t) { m_time = t + 2082844800u; }
    void setAngle(uint32_t degrees);
    void setTrackId(uint32_t id) { m_trackId = id; }
    uint32_t TrackId() const { return m_trackId; }
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    uint32_t m_flags = 15;
    uint32_t m_time;
    uint32_t m_trackId = 1;
    uint32_t m_duration = 0;
    uint16_t m_volume = 0;
    int32_t m_matrix[9];
    uint32_t track_width = 0;
    uint32_t track_height = 0;
    int32_t sar_num = 0;
    int32_t sar_den = 0;
};

class CBox_mdhd : public CBox {
public:
    explicit CBox_mdhd(uint32_t mode);
    int32_t Init(uint32_t nType, void* pData) override;
    void setDuration(uint32_t d) { m_duration = d; }
    void setTime(uint32_t t) { m_time = t + 2082844800u; }
    uint32_t TimeScale() const { return m_timeScale; }
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    uint32_t m_time;
    uint32_t m_timeScale = 0;
    uint32_t m_duration = 0;
};

class CBox_hdlr : public CBox {
public:
    explicit CBox_hdlr(uint32_t mode) : CBox(HDLR, mode) {}
    int32_t Init(uint32_t nType, void* pData) override;
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    const char* m_code = "vide";
    const char* m_name = "VideoHandler";
};

class CBox_vmhd : public CBox {
public:
    explicit CBox_vmhd(uint32_t mode);
    int32_t WriteData(CDynamicBuffer* buf) override;
};

class CBox_smhd : public CBox {
public:
    explicit CBox_smhd(uint32_t mode);
    int32_t WriteData(CDynamicBuffer* buf) override;
};

class CBox_url : public CBox {
public:
    explicit CBox_url(uint32_t mode);
    int32_t WriteData(CDynamicBuffer* buf) override { return PutU32(buf, 1); }
};

class CBox_dref : public CBox {
public:
    explicit CBox_dref(uint32_t mode);
    ~CBox_dref() override { delete m_pUrl; }
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    CBox_url* m_pUrl;
};

class CBox_dinf : public CBox {
public:
    explicit CBox_dinf(uint32_t mode);
    ~CBox_dinf() override { delete m_pDref; }
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override { return WriteOf(m_pDref, buf); }

private:
    CBox_dref* m_pDref;
};

class CBox_minf : public CBox {
public:
    explicit CBox_minf(uint32_t mode);
    ~CBox_minf() override;
    int32_t Init(uint32_t nType, void* pData) override;
    int32_t InputData(uint32_t nType, void* pData) override;
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;
    uint32_t getTotalDuration() const { return m_nTotalDuration; }

private:
    uint32_t m_nTotalDuration = 0;
    CBox_vmhd* m_pVmhd = nullptr;
    CBox_smhd* m_pSmhd = nullptr;
    CBox_dinf* m_pDinf = nullptr;
    CBox_stbl* m_pStbl = nullptr;
};

class CBox_mdia : public CBox {
public:
    explicit CBox_mdia(uint32_t mode);
    ~CBox_mdia() override;
    int32_t Init(uint32_t nType, void* pData) override;
    int32_t InputData(uint32_t nType, void* pData) override;
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;
    uint32_t getTotalDuration() const { return m_nTotalDuration; }
    void setTime(uint32_t t) {
        if (m_pMdhd != nullptr) m_pMdhd->setTime(t);
    }

private:
    uint32_t m_nTotalDuration = 0;
    uint32_t m_TimeScale = 0;
    uint32_t m_SampleDuration = 0;
    CBox_mdhd* m_pMdhd = nullptr;
    CBox_hdlr* m_pHdlr = nullptr;
    CBox_minf* m_pMinf = nullptr;
};

// The edit list of a track: an empty edit while the track has not begun (the start delay,
// in the movie's time scale), then the media from the media time (in the track's time
// scale) for the track's duration. Left out while both are 0.
class CBox_edts : public CBox {
public:
    explicit CBox_edts(uint32_t mode);
    void SetMediaTime(uint32_t mediaTime);
    void SetStartDelay(uint32_t ms);
    void SetSegmentDuration(uint32_t ms) { m_nSegmentDuration = ms; }
    uint32_t MediaTime() const { return m_nMediaTime; }
    uint32_t Size() override { return Edited() ? CBox::Size() : 0; }
    int32_t Write(CDynamicBuffer* buf) override { return Edited() ? CBox::Write(buf) : 0; }
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    bool Edited() const { return m_nMediaTime != 0 || m_nStartDelay != 0; }
    uint32_t Entries() const { return m_nStartDelay != 0 ? 2 : 1; }
    void Resize();

    uint32_t m_nMediaTime = 0;
    uint32_t m_nStartDelay = 0;
    uint32_t m_nSegmentDuration = 0;  // in the movie's time scale (ms)
};

class CBox_trak : public CBox {
public:
    explicit CBox_trak(uint32_t mode);
    ~CBox_trak() override;
    int32_t Init(uint32_t nType, void* pData) override;
    int32_t InputData(uint32_t nType, void* pData) override;
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;
    virtual void setAngle(uint32_t degrees);

    uint32_t getTimeScale() const { return m_nTimeScale; }
    uint32_t getTotalDuration() const { return m_nTotalDuration; }
    bool IsInit() const { return m_bInited; }
    void setTime(uint32_t t);
    // Where the presentation begins in the media, in the track's time scale (0: no edit).
    void SetMediaTime(uint32_t mediaTime) {
        if (m_pEdts != nullptr) m_pEdts->SetMediaTime(mediaTime);
    }
    // How long after the movie's start the track begins, in ms.
    void SetStartDelay(uint32_t ms) {
        if (m_pEdts != nullptr) m_pEdts->SetStartDelay(ms);
    }
    void setTrackId(uint32_t id) {
        if (m_pTkhd != nullptr) m_pTkhd->setTrackId(id);
    }
    uint32_t getEncodeType() const { return static_cast<uint32_t>(m_nEncodeType); }

private:
    // In ms: an audio track's media before its media time (an encoder's priming) is not
    // presented; a video track's media time only moves its reordered start to 0.
    uint32_t PresentedDuration() const;

    int32_t m_nType = 0;
    int32_t m_nEncodeType = 0;
    uint32_t m_nTimeScale = 0;
    uint32_t m_nTotalDuration = 0;
    uint32_t m_nSampleDuration = 0;
    bool m_bSampleSeen = false;
    CBox_tkhd* m_pTkhd = nullptr;
    CBox_edts* m_pEdts = nullptr;
    CBox_mdia* m_pMdia = nullptr;
};

class CBox_moov : public CBox {
public:
    static const int32_t kMaxAudio = 20;

    explicit CBox_moov(uint32_t mode);
    ~CBox_moov() override;
    int32_t Init(uint32_t nType, void* pData) override;
    int32_t InputData(uint32_t nType, void* pData) override;
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;

    int32_t InitAudio(uint32_t count);
    void SetAudio(int32_t channel);
    // The current audio track begins this many ms after the video.
    void SetAudioStartDelay(uint32_t ms) {
        if (m_pATrak != nullptr) m_pATrak->SetStartDelay(ms);
    }
    bool IsInit() const { return m_pATrak != nullptr && m_pATrak->IsInit(); }
    bool SetBaseTime(uint32_t seconds);
    // Every AAC audio track presents its media from this many samples on (0 for none).
    void SetAacPriming(uint32_t samples);
    void SetAngle(uint32_t degrees);
    uint32_t TotalDuration() const { return m_nTotalDuration; }

private:
    CBox_mvhd* m_pMvhd = nullptr;
    CBox_trak* m_pVTrak = nullptr;
    CBox_trak* m_pATrak = nullptr;
    CBox_trak* m_pETrak = nullptr;
    CBox_trak* m_pATrakEx[kMaxAudio] = {nullptr};
    int32_t m_nTrackCnt = 0;
    uint32_t m_nTotalDuration = 0;
    uint32_t m_nTimeScale = 1000;
    int32_t m_bVideo = 0;
    int32_t m_bAudio = 0;
    int32_t m_bExt = 0;
    int32_t m_nAudioCount = 0;
};

} }  // namespace Kavro::Borlet

#endif
