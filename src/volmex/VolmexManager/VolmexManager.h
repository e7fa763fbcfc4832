// The process-wide table of open conversions: hands out the handles, owns each
// conversion record from open to close and serialises the calls on one handle with
// that slot's recursive lock. Opening never waits on another conversion: a slot is
// claimed with compare-and-swap and its record published only once complete.
#ifndef KAVRO_VOLMEX_VOLMEXMANAGER_H
#define KAVRO_VOLMEX_VOLMEXMANAGER_H

#include <atomic>

#include "Borlet/Borlet.h"
#include "Tools/VXMutex.h"
#include "Volmex/Volmex.h"
#include "VolmexManager/Convert.h"

namespace Kavro { namespace Volmex {

// One lazily built instance of T in static storage, destroyed at process exit.
template <class T>
class CSingleTon {
public:
    virtual ~CSingleTon() {}
    static T& instance()
    {
        static T s_instance;
        return s_instance;
    }
};

struct HANDLE_NODE {
    // Held by every call on the handle for its length; close takes it to wait for them.
    CVXMutex csAccess;
    // Claimed by an open, given back once close has destroyed the record.
    std::atomic<bool> bTaken{false};
    // The complete record, published by the open that claimed the slot and cleared by
    // close under csAccess.
    std::atomic<CConvert*> handle{nullptr};
};

// How an open call connects a target's converter to the caller's sinks.
enum VX_OPEN_KIND { VX_OPEN_PACKETS = 0, VX_OPEN_PROC = 1, VX_OPEN_FILE = 2 };

enum VX_WIRING {
    WIRE_REFUSED = 0,     // refused before anything is created
    WIRE_RECORD,          // CreateContxt(record, param)
    WIRE_RTP,             // the RTP converter takes the plain packets callback
    WIRE_BUFFER,          // no context; the record gets a destination buffer
    WIRE_FILECB_NULL,     // SetFileCallBack, then CreateContxt(null, 0)
    WIRE_FILECB_RECORD,   // SetFileCallBack, then CreateContxt(record, 2)
    WIRE_PATH,            // CreateContxt(path, param)
    WIRE_BUFFER_REOPEN    // buffer, and the conversion's own file made anew on the path
};

struct VX_WIRE_CELL {
    int nWiring;  // VX_WIRING
    int nParam;   // second argument of CreateContxt
    int nMode;    // MODE_FILE or MODE_STREAM
};

// The wiring of a target for an open kind; WIRE_REFUSED outside 0 to 30.
VX_WIRE_CELL GetWireCell(int nKind, int nVXType);
// Whether a target wired so reaches any sink with the callbacks given: combinations
// that would accept input and then emit nothing are refused at open.
bool WiringReachesSink(int nKind, int nVXType, bool bPackets, bool bPacketsEx, bool bFrames);

class CVolmexManager : public CSingleTon<CVolmexManager> {
public:
    static const int kSlotCount = 4096;

    CVolmexManager();
    ~CVolmexManager() override;
    CVolmexManager(const CVolmexManager&) = delete;
    CVolmexManager& operator=(const CVolmexManager&) = delete;

    int Init() { return 1; }
    int Cleanup() { return 1; }

    // Claims the lowest free slot, 1 to 4095, without waiting; -1 when every slot is
    // taken. The slot shows no record until PublishConvert.
    int ClaimSlot();
    void PublishConvert(int handle, CConvert* pConvert);
    // Gives a claimed slot back; its record, if any, must be unpublished already.
    void ReleaseSlot(int handle);
    // Unpublishes the slot's record once no call on it runs, destroys it outside every
    // lock and frees the slot: 1, or 0 when there was none. A callback of the record's
    // own conversion cannot take it away under its running call: that answers -1.
    int freeConvertHandle(long handle);
    // The slot's record (read without locking), null outside 1 to 4095.
    CConvert* getHandle(long handle);

    int Open(int srcType, int eVXType, pfVXPacketsCallback cb, pfVXFrameDataCallback frameCb, void* user,
             VXHANDLE* pHandle);
    int OpenProc(int srcType, int eVXType, pfVXPacketsCallbackEx cbEx, pfVXFrameDataCallback frameCb, void* user,
                 VXHANDLE* pHandle, int preHeaderLen);
    int OpenFile(int eVXType, const char* path, VXHANDLE* pHandle, int preHeaderLen);

    int InputData(long h, unsigned char* pData, int iLen);
    int EndPut(long h);
    int Close(long h);
    int SetConvertMode(long h, long mode);
    int SetConvertRateResetEnable(long h, long value);
    int SetParam(long h, const char* key, long value);
    int SetDeEncryptKey(long h, unsigned type, const void* key, int length);
    int SetExtInfo(long h, const char* key, const void* data, int length);
    int GetBackup(long h, BLOutputData* pBackup);
    // The reading side of the options: the RTP writer's and the demuxer's RTP block
    // values and "package_ts_timestamp_base" of a TS target. 0 with the value; 15 for a
    // null key; 4 when the target or source holds nothing under the key.
    int GetParam(long h, const char* key, long& value);
    // The RTP writer's data blocks, copied when length holds them (length set to the
    // block's size), else length 0. Answers as GetParam.
    int GetExtInfo(long h, const char* key, void* data, unsigned& length);

private:
    struct OpenArgs {
        int nKind;
        int srcType;
        int eVXType;
        pfVXPacketsCallback cb;
        pfVXPacketsCallbackEx cbEx;
        pfVXFrameDataCallback frameCb;
        void* user;
        const char* path;
        int preHeaderLen;
    };
    int OpenCommon(const OpenArgs& args, VXHANDLE* pHandle);
    int Wire(CConvert& record, const OpenArgs& args);
    template <class Fn>
    int WithRecord(long h, Fn fn);
    template <class Fn>
    int OnMp4Converter(long h, Fn apply);

    HANDLE_NODE m_hConvertArray[kSlotCount];
};

}}  // namespace Kavro::Volmex

#endif
