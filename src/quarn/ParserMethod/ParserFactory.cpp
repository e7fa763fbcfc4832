// The reader factories of CParserCreator: a new reader for a stream type, or null for a
// type that has no reader (or when the allocation fails). Adding a reader is one row in
// the table below (and the include of its header).
#include <new>

#include "FileAnalzyer/AAC/AACFile.h"
#include "FileAnalzyer/MP3/MP3File.h"
#include "FileAnalzyer/MP4/MP4File.h"
#include "FileAnalzyer/ASF/ASFFile.h"
#include "FileAnalzyer/Company/IfvFile/IfvFile.h"
#include "IAnalyzer/IFileAnalzyer.h"
#include "IAnalyzer/IStreamAnalzyer.h"
#include "FileAnalzyer/SimulateByStream/CFLVFile.h"
#include "FileAnalzyer/PS/PSFile.h"
#include "FileAnalzyer/TS/TSFile.h"
#include "ParserMethod/FileClasses.h"
#include "ParserMethod/KavFileClasses.h"
#include "ParserMethod/ParserCreator.h"
#include "ParserMethod/StarFile.h"
#include "Quarn/Quarn.h"
#include "StreamAnalzyer/AACStream/AACStream.h"
#include "StreamAnalzyer/AVIStream/AVIStream.h"
#include "StreamAnalzyer/Company/Crearo/CrearoStream.h"
#include "StreamAnalzyer/Company/Dali/DaliStream.h"
#include "StreamAnalzyer/Company/DongYang/DongYangStream.h"
#include "StreamAnalzyer/Company/HengYi/HengYiStream.h"
#include "StreamAnalzyer/Company/Kaer/KaerStream.h"
#include "StreamAnalzyer/Company/Liyuan/LiyuanStream.h"
#include "StreamAnalzyer/Company/Ssav/SsavStream.h"
#include "StreamAnalzyer/Company/Star/StarStream.h"
#include "StreamAnalzyer/Company/Star/StarStreamEx.h"
#include "StreamAnalzyer/Company/QMAV/TamrioStream.h"
#include "StreamAnalzyer/Company/Vendor/VendorStreams.h"
#include "StreamAnalzyer/Company/Vendor/XGZTStream.h"
#include "StreamAnalzyer/Company/IFV/IfvStream.h"
#include "StreamAnalzyer/Company/HBV30/HBStreamV30.h"
#include "StreamAnalzyer/OldStream/KVOldStream.h"
#include "StreamAnalzyer/FLVStream/FLVStream.h"
#include "StreamAnalzyer/HIK/HIKPSStream.h"
#include "StreamAnalzyer/HIK/HIKPrivateStream.h"
#include "StreamAnalzyer/KVSTD/KVAVStream.h"
#include "StreamAnalzyer/MP4VOD/MP4VODStream.h"
#include "StreamAnalzyer/MPEG-2/TSStream.h"
#include "StreamAnalzyer/RawAudioStream/RawAudioStream.h"
#include "StreamAnalzyer/WAVStream/WavStream.h"
#include "StreamAnalzyer/MPEG-2/PSStream.h"
#include "StreamAnalzyer/RawStream/RawH264Stream.h"
#include "StreamAnalzyer/RawStream/RawH265Stream.h"
#include "StreamAnalzyer/RawStream/RawMJPEGStream.h"
#include "StreamAnalzyer/RawStream/RawMPEG2Stream.h"
#include "StreamAnalzyer/RawStream/RawMPEG4Stream.h"
#include "StreamAnalzyer/RawStream/RawSvacStream.h"
#include "StreamAnalzyer/RTPStream/RTPStream.h"

namespace Kavro { namespace Quarn {

namespace {

// T must derive from IStreamAnalzyer and have a default constructor. Whatever reader it builds,
// each instantiation has the same signature, and that is what lets one table hold the addresses of
// them all.
template <class T>
IStreamAnalzyer* MakeStream()
{
    // The nothrow form turns a failed allocation into null and skips the constructor. An exception
    // thrown by the constructor of T itself would still leave this function.
    return new (std::nothrow) T();
}

// A reader that stands on inner readers of its own: null when they cannot be made.
template <class T>
IStreamAnalzyer* MakeReadyStream()
{
    // The pointer stays a T* until the return: IsReady() is asked of T, and the delete below runs
    // the destructor of T without relying on a virtual one in the interface.
    T* reader = new (std::nothrow) T();
    // IsReady() is asked once, right after construction, so a T used here must have made its inner
    // readers by the end of its constructor. The null test comes first because a failed allocation
    // leaves no object to ask.
    if (reader != nullptr && !reader->IsReady()) {
        // Nobody else holds the reader yet, so it has to be freed here; returning null alone would
        // leak it.
        delete reader;
        return nullptr;
    }
    // A failed allocation also arrives here, as null, so the caller sees the same answer as for a
    // reader that was not ready.
    return reader;
}

// Rows are filled by position, number first and maker second, so the order of these fields is part
// of the table's format.
struct StreamReaderRow {
    unsigned nStreamType;
    // A function pointer rather than a reader: nothing is built until a factory picks the row, and
    // each call through it makes a fresh object.
    IStreamAnalzyer* (*pMake)();
};

// Stream readers by stream type. Types without a row answer null.
const StreamReaderRow kStreamReaders[] = {
    {QN_STREAM_TYPE_MPEG4, &MakeStream<CRawMPEG4Stream>},
    {QN_STREAM_TYPE_KVSTD, &MakeStream<CKVAVStream>},
    {QN_STREAM_TYPE_AVI, &MakeStream<CAVIStream>},
    {QN_STREAM_TYPE_FLV, &MakeStream<CFlvStream>},
    {QN_STREAM_TYPE_RTP, &MakeStream<CRTPStream>},
    {QN_STREAM_TYPE_WAV, &MakeStream<CWavStream>},
    {QN_STREAM_TYPE_AAC_ADTS, &MakeStream<CAACStream>},
    {QN_STREAM_TYPE_RAW_AUDIO, &MakeStream<CRawAudioStream>},
    {QN_STREAM_TYPE_TS, &MakeStream<CTSStream>},
    {QN_STREAM_TYPE_PS, &MakeStream<CPSStream>},
    {QN_STREAM_TYPE_KVPS, &MakeStream<CPSStream>},  // the maker's PS variant reads as PS
    {QN_STREAM_TYPE_RAW_MPEG4, &MakeStream<CRawMPEG4Stream>},
    {QN_STREAM_TYPE_RAW_H264, &MakeStream<CRawH264Stream>},
    {QN_STREAM_TYPE_RAW_H265, &MakeStream<CRawH265Stream>},
    {QN_STREAM_TYPE_RAW_MPEG2, &MakeStream<CRawMPEG2Stream>},
    {QN_STREAM_TYPE_RAW_SVAC, &MakeStream<CRawSvacStream>},
    {QN_STREAM_TYPE_RAW_MJPEG, &MakeStream<CRawMJPEGStream>},
    {QN_STREAM_TYPE_HUANGHE, &MakeStream<CHuangHeStream>},
    {QN_STREAM_TYPE_LANGCHI, &MakeStream<CLangChiStream>},
    {QN_STREAM_TYPE_TDWY, &MakeStream<CTdwyStream>},
    {QN_STREAM_TYPE_LVFF, &MakeStream<CLvffStream>},
    {QN_STREAM_TYPE_H3C, &MakeStream<CH3cStream>},
    {QN_STREAM_TYPE_MDVRX, &MakeStream<CMdvrxStream>},
    {QN_STREAM_TYPE_PU8000, &MakeStream<CPu8000Stream>},
    {QN_STREAM_TYPE_DVR, &MakeStream<CDvrStream>},
    {QN_STREAM_TYPE_ZWSJ, &MakeStream<CZwsjStream>},
    {QN_STREAM_TYPE_SANLI, &MakeStream<CSanliStream>},
    {QN_STREAM_TYPE_XGZT, &MakeStream<CXGZTStream>},
    {QN_STREAM_TYPE_LX, &MakeStream<CLanXingStream>},
    {QN_STREAM_TYPE_IFV, &MakeStream<CIfvStream>},
    {QN_STREAM_TYPE_HIK_PRIVATE, &MakeStream<CHikPrivateStream>},
    {QN_STREAM_TYPE_HENGYI, &MakeStream<CHengYiStream>},
    {QN_STREAM_TYPE_DALI, &MakeStream<CDaliStream>},
    {QN_STREAM_TYPE_DONGYANG, &MakeStream<CDongYangStream>},
    {QN_STREAM_TYPE_CREARO, &MakeStream<CCrearoStream>},
    {QN_STREAM_TYPE_HBStreamV30, &MakeStream<CHBStreamV30>},
    {QN_STREAM_TYPE_OLD, &MakeStream<CKVOldStream>},  // 3, 4 and 5 come through it
    {QN_STREAM_TYPE_MP4VOD, &MakeStream<CMP4VODStream>},
    {QN_STREAM_TYPE_KAER, &MakeStream<CKaerStream>},
    {QN_STREAM_TYPE_LIYUAN, &MakeStream<CLiyuanStream>},
    {QN_STREAM_TYPE_STAR_EX, &MakeStream<CStarStreamEx>},
    {QN_STREAM_TYPE_QMAV, &MakeStream<CQMAVStream>},
    {QN_STREAM_TYPE_STAR, &MakeStream<CStarStream>},
    {QN_STREAM_TYPE_SSAV, &MakeStream<CSsavStream>},
    {QN_STREAM_TYPE_HIK_PS, &MakeReadyStream<CHikPsStream>},
};

// Separate from the stream row because the maker returns the other interface. The two tables are
// independent: QN_STREAM_TYPE_RTP has a row only among the streams and QN_STREAM_TYPE_ASF only
// among the files, so a new type may need a row in each.
struct FileReaderRow {
    unsigned nStreamType;
    IFileAnalzyer* (*pMake)();
};

// A file class running a stream reader; null when either cannot be made, so that a
// handle never reads a file with no reader behind it.
template <class T>
IFileAnalzyer* MakeStreamFile()
{
    // The constructor of T has to set up the stream reader itself, since HasStreamReader() is
    // asked immediately afterwards and there is no later step that could supply one.
    T* file = new (std::nothrow) T();
    if (file != nullptr && !file->HasStreamReader()) {
        // The file object exists but is useless without its reader; it is freed as a T here,
        // before any caller could get hold of it.
        delete file;
        return nullptr;
    }
    return file;
}

// A file reader that walks the file itself.
template <class T>
IFileAnalzyer* MakeFile()
{
    // There is no HasStreamReader() check here. A file class that runs a stream reader would
    // compile in this template too, but a failure to make that reader would then go unnoticed, so
    // such classes belong in MakeStreamFile.
    return new (std::nothrow) T();
}

// File readers by stream type. Types without a row answer null.
const FileReaderRow kFileReaders[] = {
    {QN_STREAM_TYPE_ASF, &MakeFile<CASFFile>},
    {QN_STREAM_TYPE_IFV, &MakeFile<CIfvFile>},
    {QN_STREAM_TYPE_MPEG4, &MakeStreamFile<CRawMPEG4File>},
    {QN_STREAM_TYPE_MP4, &MakeFile<CMP4File>},
    {QN_STREAM_TYPE_MP3, &MakeFile<CMP3File>},
    {QN_STREAM_TYPE_AAC_ADTS, &MakeFile<CAACFile>},
    {QN_STREAM_TYPE_WAV, &MakeStreamFile<CWavFile>},
    {QN_STREAM_TYPE_RAW_MPEG4, &MakeStreamFile<CRawMPEG4File>},
    {QN_STREAM_TYPE_RAW_H264, &MakeStreamFile<CRawH264File>},
    {QN_STREAM_TYPE_RAW_H265, &MakeStreamFile<CRawH265File>},
    {QN_STREAM_TYPE_RAW_MPEG2, &MakeStreamFile<CRawMPEG2File>},
    {QN_STREAM_TYPE_RAW_SVAC, &MakeStreamFile<CRawSvacFile>},
    {QN_STREAM_TYPE_PS, &MakeStreamFile<CPSFile>},
    {QN_STREAM_TYPE_TS, &MakeStreamFile<CTSFile>},
    {QN_STREAM_TYPE_HIK_PS, &MakeStreamFile<CPSFile>},
    {QN_STREAM_TYPE_FLV, &MakeStreamFile<CFLVFile>},
    {QN_STREAM_TYPE_HUANGHE, &MakeStreamFile<CHuangHeFile>},
    {QN_STREAM_TYPE_LANGCHI, &MakeStreamFile<CLangChiFile>},
    {QN_STREAM_TYPE_TDWY, &MakeStreamFile<CTdwyFile>},
    {QN_STREAM_TYPE_LVFF, &MakeStreamFile<CLvffFile>},
    {QN_STREAM_TYPE_MDVRX, &MakeStreamFile<CMdvrxFile>},
    {QN_STREAM_TYPE_PU8000, &MakeStreamFile<CPu8000File>},
    {QN_STREAM_TYPE_DVR, &MakeStreamFile<CDvrFile>},
    {QN_STREAM_TYPE_ZWSJ, &MakeStreamFile<CZwsjFile>},
    {QN_STREAM_TYPE_SANLI, &MakeStreamFile<CSanliFile>},
    {QN_STREAM_TYPE_HENGYI, &MakeStreamFile<CHengYiFile>},
    {QN_STREAM_TYPE_DALI, &MakeStreamFile<CDaliFile>},
    {QN_STREAM_TYPE_KVSTD, &MakeStreamFile<CKVAVFile>},
    {QN_STREAM_TYPE_OLD, &MakeStreamFile<CKVOldFile>},
    {QN_STREAM_TYPE_QMAV, &MakeStreamFile<CQMAVFile>},
    {QN_STREAM_TYPE_STAR, &MakeStreamFile<CStarFile>},
    {QN_STREAM_TYPE_HIK_PRIVATE, &MakeStreamFile<CHikPrivateFile>},
    {QN_STREAM_TYPE_KVPS, &MakeStreamFile<CKVPSFile>},
    {QN_STREAM_TYPE_KAER, &MakeStreamFile<CKaerFile>},
    {QN_STREAM_TYPE_AVI, &MakeStreamFile<CAVIFile>},
};

}  // namespace

// Uses no member of the object, so the result depends on the number alone and not on any detection
// done before. Null covers three cases the caller cannot tell apart: no row for the type, a failed
// allocation, and a reader that was not ready.
IStreamAnalzyer* CParserCreator::CreateStreamAnalyzer(unsigned nStreamType)
{
    for (const StreamReaderRow& row : kStreamReaders) {
        // Rows are tried from the top and the first match wins, so a second row for the same
        // number would not be reached. A row whose maker is null is passed over and the search
        // goes on.
        if (row.nStreamType == nStreamType && row.pMake != nullptr) {
            // The maker's answer is final: when it is null, no further row is tried.
            return row.pMake();
        }
    }
    return nullptr;
}

// Works like CreateStreamAnalyzer on the file table, and the class chosen can differ in kind:
// QN_STREAM_TYPE_HIK_PS shares CPSFile with QN_STREAM_TYPE_PS here, while the stream table gives
// it a reader of its own.
IFileAnalzyer* CParserCreator::CreateFileAnalyzer(unsigned nStreamType)
{
    for (const FileReaderRow& row : kFileReaders) {
        // The number is compared as it stands, with no fallback to a related type: a variant such
        // as QN_STREAM_TYPE_KVPS is served only because it has its own row.
        if (row.nStreamType == nStreamType && row.pMake != nullptr) {
            return row.pMake();
        }
    }
    return nullptr;
}

}}  // namespace Kavro::Quarn
