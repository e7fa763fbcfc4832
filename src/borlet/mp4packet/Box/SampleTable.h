/*
 * Declares the tables that locate and time the samples of a track, with CBox_stbl as the owner
 * that feeds, measures and writes them. Samples enter through its InputData and spread to the
 * child boxes, and the timing boxes store runs while the others store one value per sample. With
 * one sample to a chunk, the offset table has an entry per sample and sample-to-chunk stays a
 * single constant entry.
 */
#ifndef KAVRO_BORLET_MP4SAMPLETABLE_H
#define KAVRO_BORLET_MP4SAMPLETABLE_H

// The sample table of a track: decoding times, composition offsets, sync samples,
// sample-to-chunk, sample sizes and chunk offsets. Every chunk holds one sample.

#include <vector>

#include "mp4packet/Box/SampleEntry.h"

namespace Kavro { namespace Borlet {

// A run of consecutive samples that share one value: {3, 40} stands for three samples of 40 units.
struct stts_entry {
    uint32_t sample_count;
    uint32_t duration;
};
// Same layout in ctts, where the field named duration holds a composition offset.
typedef stts_entry ctts_entry;

// From this chunk on, chunks hold this many samples, described by this entry of stsd; numbering
// starts at 1.
struct Mp4_STSC {
    uint32_t chunk;
    uint32_t samples;
    uint32_t id;
};

// Keeps finished runs in m_entryList and the growing one in m_curEntry; the table is the list
// followed by that run.
class CBox_stts : public CBox {
public:
    explicit CBox_stts(uint32_t mode);
    int32_t Init(uint32_t nType, void* pData) override;
    int32_t InputData(uint32_t nType, void* pData) override;
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;
    uint32_t getTotalDuration() const { return m_nTotalDuration; }
    bool CheckHaveTimeStamp(const Mp4_FrameData& s);

private:
    bool InputDataByTimeStamp(const Mp4_FrameData& s);
    void InputDataByFrameRate(const Mp4_FrameData& s);
    void CloseRun();

    uint32_t m_nType = 0;
    // Sum of the durations of the samples so far, in milliseconds for video and in samples for
    // audio.
    uint32_t m_nTotalDuration = 0;
    uint32_t m_nEntryCount = 1;
    stts_entry m_curEntry = {0, 0};
    uint32_t m_nEncodeType = 0;
    uint32_t m_nFrameNum = 0;
    // Stamp of the previous sample; -1 means none has been stored.
    int32_t m_nLastTimeStamp = -1;
    // Thousandths of a sample left over when milliseconds were converted, carried into the next
    // step.
    int32_t m_nDurationResidual = 0;
    // Set at the first stamp that differs from the one before, and not cleared afterwards.
    bool m_bHaveTimeStamp = false;
    std::vector<stts_entry> m_entryList;
};

class CBox_ctts : public CBox {
public:
    explicit CBox_ctts(uint32_t mode);
    int32_t Init(uint32_t nType, void* pData) override;
    int32_t InputData(uint32_t nType, void* pData) override;
    void Update() override;
    // Size and Write share the Written test, so an omitted box counts 0 bytes in the parent as
    // well.
    uint32_t Size() override { return Written() ? CBox::Size() : 0; }
    int32_t Write(CDynamicBuffer* buf) override { return Written() ? CBox::Write(buf) : 0; }
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    void Append(uint32_t count, uint32_t offset);
    // One sample's offset of presentation behind decode, run-length coded.
    void AppendOffset(uint32_t offset);
    // A track timed by decode times has the box only where some offset is not 0.
    bool Written() const { return !m_entryList.empty() && (!m_bTimed || m_bAnyOffset); }

    bool m_bTimed = false;
    bool m_bAnyOffset = false;

    uint32_t m_nEntryCount = 1;
    ctts_entry m_curEntry = {0, 0};
    uint32_t m_nEncodeType = 0;
    uint32_t m_nFrameNum = 0;
    uint32_t m_nDuration = 0;
    // B frames since the last P frame; used only for samples without a decode time.
    uint32_t m_nBcount = 0;
    uint32_t m_nIcount = 0;
    std::vector<ctts_entry> m_entryList;
};

// stss (sync sample numbers) and stsz (sample sizes).
class CBox_stss : public CBox {
public:
    explicit CBox_stss(uint32_t mode);
    int32_t InputData(uint32_t nType, void* pData) override;  // pData: uint32 sample number
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;
    uint32_t EntryCount() const { return m_entries.Count(); }
    uint32_t MaxCount() const { return m_entries.Capacity() < 2048 ? 2048 : m_entries.Capacity(); }

private:
    CBeArray<uint32_t> m_entries;
};

// Holds one size per sample, in the order the samples were added.
class CBox_stsz : public CBox {
public:
    explicit CBox_stsz(uint32_t mode);
    int32_t InputData(uint32_t nType, void* pData) override;  // pData: uint32 size
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    CBeArray<uint32_t> m_entries;
};

class CBox_stsc : public CBox {
public:
    explicit CBox_stsc(uint32_t mode);
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    uint32_t m_nEntryCount = 1;
    // Chunk 1 onwards, one sample each, first sample description.
    Mp4_STSC m_Data = {1, 1, 1};
};

// Chunk offsets for the modes in which a file position fits 32 bits.
class CBox_stco : public CBox {
public:
    explicit CBox_stco(uint32_t mode);
    int32_t InputData(uint32_t nType, void* pData) override;  // pData: uint32 offset
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    CBeArray<uint32_t> m_entries;
};

class CBox_co64 : public CBox {
public:
    explicit CBox_co64(uint32_t mode);
    virtual int32_t InputOffset(uint64_t offset, void* unused);
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;

private:
    CBeArray<uint64_t> m_entries;
};

// Owns its child boxes and deletes them. An allocation may have failed, so a child pointer can be
// null.
class CBox_stbl : public CBox {
public:
    explicit CBox_stbl(uint32_t mode);
    ~CBox_stbl() override;
    int32_t Init(uint32_t nType, void* pData) override;
    int32_t InputData(uint32_t nType, void* pData) override;
    void Update() override;
    int32_t WriteData(CDynamicBuffer* buf) override;
    uint32_t getTotalDuration() const { return m_nTotalDuration; }

private:
    // Must give the same answer in Update and WriteData, which both rely on it.
    bool WritesSyncTable() const;

    uint32_t m_nType = 0;
    // Number the next sample will get, not the number stored.
    uint32_t m_nEntryCount = 1;
    uint32_t m_nTotalDuration = 0;
    CBox_stsd* m_pStsd = nullptr;
    CBox_stts* m_pStts = nullptr;
    CBox_stss* m_pStss = nullptr;
    CBox_stsc* m_pStsc = nullptr;
    CBox_stsz* m_pStsz = nullptr;
    CBox_stco* m_pStco = nullptr;
    CBox_ctts* m_pCtts = nullptr;
    CBox_co64* m_pCo64 = nullptr;
};

} }  // namespace Kavro::Borlet

#endif
