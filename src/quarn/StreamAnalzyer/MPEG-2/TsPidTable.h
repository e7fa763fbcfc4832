// What the transport-stream packet loop looks up for every packet, by PID: the last
// continuity counter seen, whether the PID carries a PMT, and the slot of its elementary
// stream. The 8192 PIDs are held in pages of 256 entries made on first use, so a stream
// with a handful of PIDs costs a few KiB and the lookup is two indexings.
#ifndef KAVRO_QUARN_STREAMANALZYER_MPEG2_TSPIDTABLE_H
#define KAVRO_QUARN_STREAMANALZYER_MPEG2_TSPIDTABLE_H

#include <cstdint>
#include <memory>
#include <new>

namespace Kavro { namespace Quarn {

class CTsPidTable {
public:
    struct Entry {
        uint8_t counter = 0;   // continuity counter of the last packet taken
        bool seen = false;     // a packet of the PID was taken
        bool pmt = false;      // the PAT names the PID as a PMT
        uint16_t stream = 0;   // 1 + the caller's slot of the elementary stream, 0 none
    };

    static const int kPids = 8192;

    // The entry of a PID, or null when its page was never made.
    const Entry* Find(uint16_t pid) const
    {
        const Entry* page = m_pages[(pid >> kPageBits) & (kPageCount - 1)].get();
        return page != nullptr ? page + (pid & (kPageSize - 1)) : nullptr;
    }
    // The entry of a PID, its page made on first use; null when memory runs out.
    Entry* Get(uint16_t pid)
    {
        std::unique_ptr<Entry[]>& page = m_pages[(pid >> kPageBits) & (kPageCount - 1)];
        if (page == nullptr) page.reset(new (std::nothrow) Entry[kPageSize]);
        return page != nullptr ? page.get() + (pid & (kPageSize - 1)) : nullptr;
    }
    // Forgets every stream slot; counters and PMT marks stay.
    void ClearStreams()
    {
        for (auto& page : m_pages)
            if (page != nullptr)
                for (int k = 0; k < kPageSize; ++k) page[k].stream = 0;
    }

private:
    static const int kPageBits = 8;
    static const int kPageSize = 1 << kPageBits;
    static const int kPageCount = kPids / kPageSize;
    std::unique_ptr<Entry[]> m_pages[kPageCount];
};

} }  // namespace Kavro::Quarn

#endif
