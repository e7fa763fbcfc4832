// The converter interface: one converter per conversion takes the demuxer's frames one
// at a time, adapts them to its target container and hands them to its muxer writer.
#ifndef KAVRO_VOLMEX_IVOLMEX_H
#define KAVRO_VOLMEX_IVOLMEX_H

#include <new>

#include "Borlet/Borlet.h"
#include "Quarn/Quarn.h"
#include "Volmex/Volmex.h"

namespace Kavro { namespace Volmex {

class IVolmex {
public:
    virtual ~IVolmex() {}

    // Converts one frame. The record is the pipeline's own copy and may be rewritten.
    // 0 converted or dropped by the converter's rules; 2 codec not carried by the
    // target; 7 writing failed; any other value drops the frame.
    virtual int Volmex(void* pDest, int& nDestLen, QN_FRAME_INFO* pFrameInfo) = 0;
    // The converter's type number (a VX_TYPE; 3 for every MP4/MOV target).
    virtual int TypeID() = 0;

    // Optional operations; a converter overrides those it has. The handle table reaches
    // them only for the type numbers its routing tables name.

    // Connects the converter to its sinks (a path, the conversion record or nothing,
    // depending on the converter) and, for most, writes the container header.
    virtual int CreateContxt(void* pContext, int nParam)
    {
        (void)pContext;
        (void)nParam;
        return -1;
    }
    // The positioned-write sink; a null callback leaves it unchanged.
    virtual int SetFileCallBack(pfVXPacketsCallbackEx cbFile, void* pUser)
    {
        (void)cbFile;
        (void)pUser;
        return -1;
    }
    // The plain packets sink of the RTP converter.
    virtual void SetPacketsCallBack(pfVXPacketsCallback cb, void* pUser)
    {
        (void)cb;
        (void)pUser;
    }
    virtual int SetParam(const char* key, long value)
    {
        (void)key;
        (void)value;
        return 0;
    }
    // Tail step: the writer's tail, and the converter's own file closed.
    virtual int EndInput() { return 0; }
    virtual int GetBackup(BLOutputData* pBackup)
    {
        (void)pBackup;
        return 0;
    }
    virtual int SetConvertMode(long mode)
    {
        (void)mode;
        return 0;
    }
    virtual int SetConvertRateResetEnable(long value)
    {
        (void)value;
        return 0;
    }
    virtual int SetExceptionCallBack(void (*cb)(int, void*), void* pUser)
    {
        (void)cb;
        (void)pUser;
        return 0;
    }
    // The JSON text of the KAV extension frames (length without a terminating zero).
    virtual int SetJasonData(const char* text, int length)
    {
        (void)text;
        (void)length;
        return 0;
    }
    // Answers the stored JSON text; false when there is none.
    virtual bool GetJasonData(const char*& text, int& length)
    {
        text = nullptr;
        length = 0;
        return false;
    }
    // KAV pass-through: writes a passed-through frame to the converter's own output
    // file, so that it and the converter's frames share one position. -1 when the
    // converter has no file (the conversion writes the frame itself), else 0 or 7.
    virtual int WritePassedFrame(const unsigned char* data, int length)
    {
        (void)data;
        (void)length;
        return -1;
    }
    // Where a converter that was wired to no sink of its own delivers its output: the
    // conversion's pass-through sink. The sink answers 0 or 7.
    typedef int (*pfVXPassSink)(const unsigned char* data, int length, void* user);
    virtual void SetFallbackSink(pfVXPassSink sink, void* user)
    {
        (void)sink;
        (void)user;
    }
    // A stored option value for the reading side of the options; -1 for none.
    virtual long GetParam(const char* key)
    {
        (void)key;
        return -1;
    }
    // The RTP writer's block; 1 where there is no writer.
    virtual int GetRtpParam(BLRtpPackageParam& param)
    {
        (void)param;
        return 1;
    }
    virtual int SetRtpParam(const BLRtpPackageParam& param)
    {
        (void)param;
        return 1;
    }
};

// Converter families, one class each. A family's class registers its maker with
// VX_REGISTER_CONVERTER in its own source file; the targets of a family without a maker
// have no converter and their opens answer VXERR_NoSupport.
enum VX_CONVERTER_FAMILY {
    VX_FAMILY_NONE = -1,
    VX_FAMILY_TS = 0,
    VX_FAMILY_PS,
    VX_FAMILY_RTP,
    VX_FAMILY_MP4,
    VX_FAMILY_FLV,
    VX_FAMILY_ASF,
    VX_FAMILY_KAV,
    VX_FAMILY_AVI,
    VX_FAMILY_WAV,
    VX_FAMILY_AAC,
    VX_FAMILY_MP3,
    VX_FAMILY_COUNT
};

// Makes a converter for a VX_TYPE and its muxer stream type (-1 for none); null when
// memory runs out.
typedef IVolmex* (*VXConverterMaker)(int nVXType, int nMuxType);

// One row of the factory table.
struct VX_FACTORY_ROW {
    int nFamily;   // VX_CONVERTER_FAMILY
    int nMuxType;  // BL_STREAM_TYPE, -1 for none
};

// The row of a VX_TYPE; null outside 0 to 30.
const VX_FACTORY_ROW* GetFactoryRow(int nVXType);
// Registers (or, with null, removes) the maker of a family; answers the previous one.
VXConverterMaker RegisterConverterMaker(int nFamily, VXConverterMaker maker);
// A new converter for the target, or null (no converter for it, the raw target, a value
// outside 0 to 30, or no memory).
IVolmex* CreateVolmexObj(int nVXType);

struct CVolmexRegistrar {
    CVolmexRegistrar(int nFamily, VXConverterMaker maker) { RegisterConverterMaker(nFamily, maker); }
};

}}  // namespace Kavro::Volmex

// One line in a converter's source file makes its family available, e.g.
//   VX_REGISTER_CONVERTER(VX_FAMILY_PS, CPSVolmex)
// where the class has a constructor (int nVXType, int nMuxType). It may stand inside or
// outside namespace Kavro::Volmex.
#define VX_REGISTER_CONVERTER(family, Class)                                                               \
    namespace Kavro { namespace Volmex { namespace {                                                        \
    ::Kavro::Volmex::IVolmex* VxMake_##Class(int nVXType, int nMuxType)                                     \
    {                                                                                                       \
        return new (std::nothrow) Class(nVXType, nMuxType);                                                 \
    }                                                                                                       \
    const ::Kavro::Volmex::CVolmexRegistrar g_vxRegistrar_##Class(::Kavro::Volmex::family, &VxMake_##Class); \
    } } }

#endif
