/*
 * Cuts an AVI stream that arrives in pieces into video and audio frames and hands them to the
 * callback. ParseData first runs PreParse until the header lists have filled the codec, rate and
 * format fields, or until it gives up on a header. ChunkLoop then walks the chunks: CheckFrameID
 * classifies the id, BuildFrame fills the frame and FrameVerify tests what comes after it. A pass
 * ends by giving CLogicData the index from which bytes are still needed, so an unfinished chunk is
 * met again from its id. Sequence numbers and running times are saved before a build and restored
 * when the chunk is not delivered.
 */
#include "StreamAnalzyer/AVIStream/AVIStream.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <new>

#include "ESParse/H264ESParser.h"
#include "ESParse/H265ESParser.h"
#include "ESParse/MPEG2ESParser.h"
#include "ESParse/MPEG4ESParser.h"
#include "FileAnalzyer/AAC/MP4Tool.h"
#include "Quarn/Quarn.h"

namespace Kavro { namespace Quarn {

namespace {

// Packs the first character into the top byte, the same order that Be32 and WindowAt read, so ids
// compare as plain integers: "RIFF" becomes 0x52494646. The casts through uint8_t keep a negative
// char from spreading its sign bits.
constexpr uint32_t Fcc(char a, char b, char c, char d)
{
    return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | static_cast<uint8_t>(d);
}

const uint32_t kRIFF = Fcc('R', 'I', 'F', 'F');
const uint32_t kLIST = Fcc('L', 'I', 'S', 'T');
const uint32_t kJUNK = Fcc('J', 'U', 'N', 'K');
const uint32_t kHdrl = Fcc('h', 'd', 'r', 'l');
const uint32_t kIdx1 = Fcc('i', 'd', 'x', '1');
const uint32_t kIx00 = Fcc('i', 'x', '0', '0');
const uint32_t kIx01 = Fcc('i', 'x', '0', '1');
const uint32_t kStrh = Fcc('s', 't', 'r', 'h');
const uint32_t kStrf = Fcc('s', 't', 'r', 'f');
const uint32_t kIndx = Fcc('i', 'n', 'd', 'x');
const uint32_t kVids = Fcc('v', 'i', 'd', 's');
const uint32_t kAuds = Fcc('a', 'u', 'd', 's');

inline uint32_t Be32(const uint8_t* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// RIFF stores sizes with the low byte first, unlike the ids, which this code reads with the high
// byte first. Mixing up the two readers gives wild sizes: bytes 10 00 00 00 are 16 here and
// 0x10000000 in Be32.
inline uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// Reads four bytes without any range check, so the caller must make sure that pos + 4 does not
// pass Size().
uint32_t WindowAt(CLogicData* logicData, int pos)
{
    return (static_cast<uint32_t>(logicData->GetByte(pos)) << 24) |
           (static_cast<uint32_t>(logicData->GetByte(pos + 1)) << 16) |
           (static_cast<uint32_t>(logicData->GetByte(pos + 2)) << 8) | logicData->GetByte(pos + 3);
}

uint32_t Le32At(CLogicData* logicData, int pos)
{
    return static_cast<uint32_t>(logicData->GetByte(pos)) | (static_cast<uint32_t>(logicData->GetByte(pos + 1)) << 8) |
           (static_cast<uint32_t>(logicData->GetByte(pos + 2)) << 16) |
           (static_cast<uint32_t>(logicData->GetByte(pos + 3)) << 24);
}

inline bool IsDigit(uint32_t c)
{
    return c >= '0' && c <= '9';
}

// A stream chunk id: two digits and "dc", "db" or "wb".
bool IsStreamChunkId(uint32_t id)
{
    // The low half holds the last two characters; the two digits above it are the stream number,
    // so "01wb" passes and "LIST" does not.
    const uint32_t tail = id & 0xFFFF;
    return IsDigit(id >> 24) && IsDigit((id >> 16) & 0xFF) &&
           (tail == ('d' << 8 | 'c') || tail == ('d' << 8 | 'b') || tail == ('w' << 8 | 'b'));
}

// Any id that may follow a chunk of the movie list.
bool IsChunkId(uint32_t id)
{
    return IsStreamChunkId(id) || id == kIx00 || id == kIx01 || id == kJUNK || id == kIdx1 || id == kLIST;
}

// Whole milliseconds of a running time, wrapping like a 32-bit counter.
int32_t WholeMs(double ms)
{
    // Written as a negated comparison so that NaN also ends up here, not only negative times.
    if (!(ms >= 0)) {
        return 0;
    }
    // A double beyond the range of uint64_t must not be cast, as that is undefined; taking the
    // remainder by 2^32 first gives the same wrapped result.
    if (ms >= 9.0e18) {
        ms = std::fmod(ms, 4294967296.0);
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(ms)));
}

struct FourccGroup {
    int type;
    const char* const* fourccs;
};

// The closing nullptr of these lists is what stops the inner loop of GetVideoEncodeType, so it has
// to stay last. Comparison ignores case, which makes one spelling of a code enough.
const char* const kMpeg4[] = {"XVID", "DIVX", "FMP4", "M4S2", "N264", "DX50", "MP4S", "ZMP4", "DIV1", "BLZ0",
                              "mp4v", "UMP4", "WV1F", "SEDG", "RMP4", "3IV2", "WAWV", "FFDS", "FVFW", "DCOD",
                              "MVXM", "PM4V", "SMP4", "DXGM", "VIDM", "M4T3", "GEOX", "G264", "HDX4", "DM4V",
                              "DMK2", "DYM4", "DIGI", "EPHV", "EM4A", "M4CC", "SN40", "VSPX", "ULDX", "GEOV",
                              "SIPP", "SM4V", "XVIX", "DreX", "QMP4", "PLV1", "GLV4", "GMP4", "MNM4", "GTM4",
                              nullptr};
const char* const kH264[] = {"H264", "X264", "AVC1", "h264", "x264", "avc1", "DAVC", "SMV2",
                             "VSSH", "Q264", "V264", "GAVC", "UMSV", "tshd", "INMC", nullptr};
const char* const kJpeg[] = {"MJPG", "JPEG", "MSC2", "LJPG", "dmb1", "mjpa", "JPGL", "MJLS", "jpeg", "IJPG", "ACDV",
                             "QIVG", "SLMJ", "CJPG", "IJLV", "MVJP", "AVI1", "AVI2", "MTSJ", "ZJPG", "MMJP", nullptr};
const char* const kJpeg2000[] = {"MJP2", "mjp2", "MJ2C", "LJ2C", "LJ2K", "IPJ2", "AVj2", nullptr};
const char* const kMsMpeg4v3[] = {"MP43", "DIV3", nullptr};
const char* const kMsMpeg4v2[] = {"MP42", nullptr};
const char* const kWmv1[] = {"WMV1", nullptr};
const char* const kWmv2[] = {"WMV2", nullptr};
const char* const kH265[] = {"HEV1", "HVC1", "H265", "HEVC", nullptr};
const char* const kMpeg2[] = {"MPG2", "MPEG", nullptr};
const char* const kRaw[] = {
    "I420", "YUY2", "Y422", "V422", "YUNV", "UYNV", "UYNY", "uyv1", "2Vu1", "2vuy", "yuvs", "yuv2", "P422", "YV12",
    "YV16", "YV24", "UYVY", "VYUY", "IYUV", "Y800", "Y8  ", "HDYC", "YVU9", "VDTZ", "Y411", "NV12", "NV21", "Y41B",
    "Y42B", "YUV9", "auv2", "YVYU", "YUYV", "I410", "I411", "I422", "I440", "I444", "J420", "J422", "J440", "J444",
    "YUVA", "I40A", "I42A", "RGB2", "RV15", "RV16", "RV24", "RV32", "RGBA", "AV32", "GREY", "I09L", "I09B", "I29L",
    "I29B", "I49L", "I49B", "I0AL", "I0AB", "I2AL", "I2AB", "I4AL", "I4AB", "I4FL", "I4FB", nullptr};
const char* const kH263[] = {"H263", "X263", "T263", "L263", "VX1K", "ZyGo", "M263", "lsvm", "I263", "U263", nullptr};
const char* const kH261[] = {"H261", nullptr};
const char* const kMsMpeg4v3b[] = {"MPG3", "DIV5", "DIV6", "DIV4", "DVX3", "AP41", "COL1", "COL0", nullptr};
const char* const kMsMpeg4v2b[] = {"DIV2", nullptr};
const char* const kMsMpeg4v1[] = {"MPG4", "MP41", nullptr};
const char* const kWmv2b[] = {"GXVE", nullptr};

// Searched from top to bottom, and the first group with a match decides. A type may own several
// groups, as the MSMPEG4 and WMV2 entries do.
const FourccGroup kVideoGroups[] = {
    {QN_ENCODE_VIDEO_MPEG4, kMpeg4},       {QN_ENCODE_VIDEO_HI_H264, kH264},    {QN_ENCODE_VIDEO_JPEG, kJpeg},
    {QN_ENCODE_VIDEO_JPEG2000, kJpeg2000}, {QN_ENCODE_VIDEO_MSMPEG4V3, kMsMpeg4v3},
    {QN_ENCODE_VIDEO_MSMPEG4V2, kMsMpeg4v2}, {QN_ENCODE_VIDEO_WMV1, kWmv1},  {QN_ENCODE_VIDEO_WMV2, kWmv2},
    {QN_ENCODE_VIDEO_KV_H265, kH265},      {QN_ENCODE_VIDEO_MPEG2, kMpeg2},     {QN_ENCODE_VIDEO_RAW_VIDEO, kRaw},
    {QN_ENCODE_VIDEO_H263, kH263},         {QN_ENCODE_VIDEO_H261, kH261},       {QN_ENCODE_VIDEO_MSMPEG4V3, kMsMpeg4v3b},
    {QN_ENCODE_VIDEO_MSMPEG4V2, kMsMpeg4v2b}, {QN_ENCODE_VIDEO_MSMPEG4V1, kMsMpeg4v1}, {QN_ENCODE_VIDEO_WMV2, kWmv2b},
};

bool IsSampleAudio(int encodeType)
{
    return encodeType == QN_ENCODE_AUDIO_PCM || encodeType == QN_ENCODE_AUDIO_PCM16 ||
           encodeType == QN_ENCODE_AUDIO_G711A || encodeType == QN_ENCODE_AUDIO_G711U;
}

// Compares exactly four characters and needs no terminator, so the raw bytes of a header field can
// be passed. The unsigned char casts are required because toupper is undefined for negative
// values.
bool SameFourcc(const char* a, const char* b)
{
    for (int k = 0; k < 4; ++k) {
        if (std::toupper(static_cast<unsigned char>(a[k])) != std::toupper(static_cast<unsigned char>(b[k]))) {
            return false;
        }
    }
    return true;
}

// The entry with tag 0 ends the table. Several tags may lead to one type, and 0x0001 yields PCM16
// only provisionally: ParseInfoLists corrects it by the sample width.
const CodecIDItem AviCodecIDMap[] = {
    {0x0001, QN_ENCODE_AUDIO_PCM16}, {0x0002, QN_ENCODE_MS_ADPCM}, {0x0006, QN_ENCODE_AUDIO_G711A},
    {0x0007, QN_ENCODE_AUDIO_G711U}, {0x0014, QN_ENCODE_AUDIO_G723}, {0x0055, QN_ENCODE_AUDIO_MP3},
    {0x0040, QN_ENCODE_AUDIO_G721},  {0x0044, QN_ENCODE_AUDIO_G729}, {0x00FF, QN_ENCODE_AUDIO_AAC},
    {0x0050, QN_ENCODE_AUDIO_MP2},   {0x2000, QN_ENCODE_AUDIO_AC3},  {0x4201, QN_ENCODE_AUDIO_AMR},
    {0x0038, QN_ENCODE_AUDIO_AMR},   {0x0057, QN_ENCODE_AUDIO_AMR},  {0x6C75, QN_ENCODE_AUDIO_G711U},
    {0x0042, QN_ENCODE_AUDIO_G723},  {0, 0},
};

}  // namespace

CAVIStream::CAVIStream()
    : m_videoEncodeType(0),
      m_audioEncodeType(0),
      m_nCurFrameType(0),
      m_nCurFrameSubType(-1),
      m_nFrameRate(0),
      m_bHasGetAVIHeader(false),
      m_bHasPreParsed(false),
      m_bHasParseOver(false),
      m_nVideoFrameSeq(1),
      m_nAudioFrameSeq(1),
      m_nAviType(0),
      m_nVideoTimeStamp(0),
      m_nAudioTimeStamp(0),
      m_pESParser(nullptr),
      m_pAudioCodecData(nullptr),
      m_nAudioCodecDataLen(0),
      rateValue(0),
      rateDenominator(0),
      m_nPendingSkip(0),
      m_nPreScanPos(0),
      m_nPreScanClear(0),
      m_nResult(QN_SUCCESS)
{
    // BuildFrame reads the stream formats even when no header was found. Zeroed structures then
    // give a width, height and sample rate of 0, and the zero checks there keep the duration sums
    // from dividing by them.
    std::memset(m_infolist, 0, sizeof(m_infolist));
    std::memset(&m_mainAviHeader, 0, sizeof(m_mainAviHeader));
    std::memset(&m_prevIframeInfo, 0, sizeof(m_prevIframeInfo));
}

CAVIStream::~CAVIStream()
{
    // The parser and the codec data belong to this object; both pointers may still be null here,
    // which delete accepts.
    delete m_pESParser;
    delete[] m_pAudioCodecData;
    m_fixBuffer.Clear();
}

int CAVIStream::GetVideoEncodeType(uint32_t biCompression)
{
    if (biCompression == 0) {
        return QN_ENCODE_VIDEO_RAW_VIDEO;  // BI_RGB
    }
    char fcc[4];
    for (int k = 0; k < 4; ++k) {
        // Takes the low byte first, because the field was copied straight from the file: on a
        // little-endian machine "H264" is held as 0x34363248, and k = 0 yields 'H'.
        fcc[k] = static_cast<char>((biCompression >> (8 * k)) & 0xFF);
    }
    for (const FourccGroup& group : kVideoGroups) {
        for (const char* const* f = group.fourccs; *f != nullptr; ++f) {
            if (SameFourcc(fcc, *f)) {
                return group.type;
            }
        }
    }
    return QN_ENCODE_VIDEO_UNKNOWN;
}

// Upper-cases the caller's buffer in place, so it must be writable and hold at least four
// characters. That makes the plain memcmp below independent of case, provided that new table
// entries are in upper case.
int CAVIStream::GetVideoEncodeType(char* handler, int len)
{
    if (handler == nullptr || len < 4) {
        return QN_ENCODE_VIDEO_UNKNOWN;
    }
    for (int k = 0; k < 4; ++k) {
        handler[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(handler[k])));
    }
    static const struct {
        const char* fcc;
        int type;
    } kHandlers[] = {{"XVID", 1},  {"DIVX", 1},  {"FMP4", 1},  {"M4S2", 1},  {"N264", 1},  {"H264", 2},
                     {"X264", 2},  {"MJPG", 3},  {"JPEG", 3},  {"MJP2", 6},  {"MP43", 39}, {"DIV3", 39},
                     {"MP42", 38}, {"WMV1", 40}, {"WMV2", 41}, {"HEV1", 12}, {"HVC1", 12}, {"H265", 12},
                     {"HEVC", 12}};
    for (const auto& h : kHandlers) {
        if (std::memcmp(handler, h.fcc, 4) == 0) {
            return h.type;
        }
    }
    return QN_ENCODE_VIDEO_UNKNOWN;
}

int CAVIStream::GetAudioEncodeType(uint16_t formatTag)
{
    for (const CodecIDItem& item : AviCodecIDMap) {
        if (item.formatTag == 0) {
            break;
        }
        if (item.formatTag == formatTag) {
            return item.encodeType;
        }
    }
    return QN_ENCODE_AUDIO_UNKNOWN;
}

// Besides answering, this leaves the kind of chunk in m_nCurFrameType and m_nCurFrameSubType,
// where BuildFrame picks it up. It must therefore be the last id test before a build, and calling
// it on an arbitrary window can change state.
bool CAVIStream::CheckFrameID(int scanID)
{
    const uint32_t id = static_cast<uint32_t>(scanID);
    // In a plain AVI the index comes after the last frame, so meeting it ends the stream for good:
    // ParseData drops whatever arrives later.
    if (id == kIdx1 && m_nAviType == 0) {
        m_bHasParseOver = true;
        return false;
    }
    if (!IsDigit(id >> 24) || !IsDigit((id >> 16) & 0xFF)) {
        return false;
    }
    const uint32_t tail = id & 0xFFFF;
    if (tail == ('d' << 8 | 'c')) {
        m_nCurFrameType = QN_FRAME_TYPE_VIDEO;
        m_nCurFrameSubType = QN_FRAME_SUB_TYPE_VIDEO_P_FRAME;
        return true;
    }
    if (tail == ('d' << 8 | 'b')) {
        m_nCurFrameType = QN_FRAME_TYPE_VIDEO;
        m_nCurFrameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
        return true;
    }
    if (tail == ('w' << 8 | 'b')) {
        m_nCurFrameType = QN_FRAME_TYPE_AUDIO;
        return true;
    }
    return false;
}

// Tells whether a window may stand right behind a finished chunk. It accepts index and JUNK chunks
// as well as stream chunks and leaves the current frame type alone, so FrameVerify can look ahead
// without disturbing the frame being built.
bool CAVIStream::IsBorderID(int scanID)
{
    const uint32_t id = static_cast<uint32_t>(scanID);
    if (id == kIx00 || id == kIx01 || id == kJUNK) {
        return true;
    }
    if (id == kIdx1) {
        if (m_nAviType == 0) {
            // The chunk in front of the index is still delivered, since ChunkLoop tests this flag
            // only when it goes on to its next step.
            m_bHasParseOver = true;
        }
        return true;
    }
    const uint32_t tail = id & 0xFFFF;
    return IsDigit((id >> 16) & 0xFF) &&
           (tail == ('d' << 8 | 'b') || tail == ('d' << 8 | 'c') || tail == ('w' << 8 | 'b'));
}

// An "indx" id at any byte offset switches m_nAviType to 1. From then on "idx1" is skipped like
// any other chunk instead of ending the stream, because an AVI of that kind can go on with more
// RIFF parts after it.
void CAVIStream::SearchIndx(const uint8_t* data, uint32_t len)
{
    for (uint32_t k = 0; k + 4 <= len; ++k) {
        if (Be32(data + k) == kIndx) {
            m_nAviType = 1;
            return;
        }
    }
}

// Walks the lists behind the main header and takes the fields of each stream list. A chunk that is
// neither LIST nor JUNK, or a structure that does not fit, ends the walk; what was stored up to
// then stays in force.
void CAVIStream::ParseInfoLists(const uint8_t* data, uint32_t len)
{
    // Held in 64 bits so that adding a 32-bit chunk size cannot wrap and send the walk backwards.
    uint64_t pos = 0;
    while (pos + 12 <= len) {
        const uint32_t id = Be32(data + pos);
        const uint64_t chunkSize = Le32(data + pos + 4);
        const uint64_t next = pos + 8 + chunkSize;
        if (id == kJUNK) {
            pos = next;
            continue;
        }
        if (id != kLIST) {
            return;
        }
        // The size of a list comes from the stream and may point past the section, so the searches
        // inside it stop at whichever end comes first.
        const uint64_t listEnd = next < len ? next : len;
        // Offsets from the list start: id at 0, size at 4, list type at 8, "strh" at 12, its size
        // at 16 and the stream header itself at 20.
        if (pos + 16 <= len && Be32(data + pos + 12) == kStrh) {
            if (pos + 20 + sizeof(AVI_AVISTREAMHEADER) > len) {
                return;
            }
            AVI_AVISTREAMHEADER header;
            std::memcpy(&header, data + pos + 20, sizeof(header));
            const uint64_t headerEnd = pos + 20 + sizeof(header);
            // The stream's format chunk, looked for inside its own list.
            int64_t strf = -1;
            // Goes byte by byte rather than by chunk sizes, so the format chunk is found even when
            // other bytes lie between it and the header. The bound k + 8 guarantees that its id
            // and size can be read.
            for (uint64_t k = headerEnd; k + 8 <= listEnd; ++k) {
                if (Be32(data + k) == kStrf) {
                    strf = static_cast<int64_t>(k);
                    break;
                }
            }
            const uint32_t fccType = Be32(data + pos + 20);
            if (fccType == kVids) {
                m_infolist[1].streamHeader = header;
                m_infolist[1].nType = 0;
                const uint32_t scale = header.dwScale;
                const uint32_t rateNum = header.dwRate;
                if (scale != 0) {
                    // Rounds to the nearest whole rate: 30000 over 1001 gives (500 + 30000) / 1001
                    // = 30. A scale of 0 leaves the old rate, and a rate of 0 means that video
                    // time stands still.
                    const uint64_t rate = (scale / 2 + static_cast<uint64_t>(rateNum)) / scale;
                    m_nFrameRate = rate > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(rate);
                }
                rateValue = rateNum;
                rateDenominator = scale;
                // BuildFrame passes on only the low 16 bits of each number, so larger pairs go
                // through DealRate first.
                if (rateValue > 0xFFFF || rateDenominator > 0xFFFF) {
                    CCalculateTime::DealRate(rateValue, rateDenominator);
                }
                if (strf >= 0) {
                    if (static_cast<uint64_t>(strf) + 8 + sizeof(AVI_BITMAPINFOHEADER) > len) {
                        return;
                    }
                    std::memcpy(&m_infolist[1].format.video, data + strf + 8, sizeof(AVI_BITMAPINFOHEADER));
                    const uint32_t compression = m_infolist[1].format.video.biCompression;
                    m_videoEncodeType = GetVideoEncodeType(compression);
                    // Looks from the format chunk to the end of the whole section, not just of
                    // this list.
                    SearchIndx(data + strf, static_cast<uint32_t>(len - strf));
                }
            } else if (fccType == kAuds) {
                m_infolist[2].streamHeader = header;
                m_infolist[2].nType = 1;
                if (strf >= 0) {
                    // The format fields lie inside the format chunk; its extra bytes too.
                    const uint64_t body = static_cast<uint64_t>(strf) + 8;
                    uint64_t strfLen = Le32(data + strf + 4);
                    // Cuts a format size that claims more than its list holds, so that neither the
                    // fields nor the extra bytes are taken from the next list.
                    if (body + strfLen > listEnd) {
                        strfLen = listEnd > body ? listEnd - body : 0;
                    }
                    // Sixteen bytes reach up to and including the bits per sample; anything
                    // shorter cannot describe the audio.
                    if (strfLen < 16) {
                        return;
                    }
                    AVI_WAVEFORMAT wave;
                    std::memset(&wave, 0, sizeof(wave));
                    // The short form has no cbSize. Only 16 bytes are copied then, and the memset
                    // above leaves cbSize at 0, so no extra bytes are looked for.
                    std::memcpy(&wave, data + body, strfLen >= sizeof(wave) ? sizeof(wave) : 16);
                    m_infolist[2].format.audio = wave;
                    int type = GetAudioEncodeType(wave.wFormatTag);
                    const uint16_t sampleBits = wave.wBitsPerSample;
                    if (type == QN_ENCODE_AUDIO_PCM16) {
                        // Tag 1 covers every width of plain samples, while only 8 and 16 bits have
                        // a type here; 24-bit audio, for one, becomes unknown.
                        if (sampleBits == 8) {
                            type = QN_ENCODE_AUDIO_PCM;
                        } else if (sampleBits != 16) {
                            type = QN_ENCODE_AUDIO_UNKNOWN;
                        }
                    }
                    m_audioEncodeType = type;
                    const uint16_t cbSize = wave.cbSize;
                    if (strfLen >= sizeof(wave) && cbSize > 0) {
                        if (sizeof(wave) + static_cast<uint64_t>(cbSize) > strfLen) {
                            return;
                        }
                        // The new block is filled before the old one is released, so a failed
                        // allocation leaves the previous codec data and its length intact.
                        // PreParse can run the same header more than once, which is why an old
                        // block may exist.
                        uint8_t* extra = new (std::nothrow) uint8_t[cbSize];
                        if (extra == nullptr) {
                            return;
                        }
                        std::memcpy(extra, data + body + sizeof(wave), cbSize);
                        delete[] m_pAudioCodecData;
                        m_pAudioCodecData = extra;
                        m_nAudioCodecDataLen = cbSize;
                    }
                    SearchIndx(data + strf, static_cast<uint32_t>(len - strf));
                }
            }
        }
        pos = next;
    }
}

// Expects data to begin at the LIST id of the header list. The main header starts after 20 bytes
// (LIST, size, "hdrl", "avih", size) and takes 56, which puts the first stream list at 76.
bool CAVIStream::ParseAVIInfoSection(const uint8_t* data, uint32_t len)
{
    if (len <= 76) {
        return false;
    }
    std::memcpy(&m_mainAviHeader, data + 20, sizeof(m_mainAviHeader));
    ParseInfoLists(data + 76, len - 76);
    m_bHasGetAVIHeader = true;
    return true;
}

// Searches from the end of the header for a sign that the file goes on. A LIST counts only once
// its 12-byte head of id, size and type is in the buffer, while the id alone is enough for JUNK.
bool CAVIStream::ParseMoreList(CLogicData* logicData, int from)
{
    const int size = logicData->Size();
    for (int64_t k = from; k + 4 <= size; ++k) {
        const uint32_t id = WindowAt(logicData, static_cast<int>(k));
        if ((id == kLIST && size - k >= 12) || id == kJUNK) {
            return true;
        }
    }
    return false;
}

// Returns true when chunk parsing may begin, with framesFrom set to where, and false when more
// input is needed. True does not promise a header: an oversized one, or a stream joined in the
// middle, leads to frames without it.
bool CAVIStream::PreParse(CLogicData* logicData, int& framesFrom)
{
    const int size = logicData->Size();
    // The saved position counts from the start of all input, so the bytes deleted since are
    // subtracted. If the buffer was cleared or the result falls outside it, the scan begins again
    // at 0.
    int64_t start = static_cast<int64_t>(m_nPreScanPos) - logicData->GetDeletedLen();
    if (m_nPreScanClear != logicData->GetClearCount() || start < 0 || start > size) {
        start = 0;
    }
    int64_t failAt = -1;
    for (int64_t w = start; w + 4 <= size; ++w) {
        const int p = static_cast<int>(w);
        const uint32_t id = WindowAt(logicData, p);
        const int64_t remain = size - w;
        if (id == kRIFF) {
            // Needs the 12 bytes of the RIFF head plus the 12 of the list behind it, since the
            // list size is read from offset 16.
            if (remain <= 23) {
                failAt = w;
                break;
            }
            // The 8 added bytes are the list's own id and size. With RIFF at 0 and a list size of
            // 300, the section is 308 bytes long, covers 12 to 319, and the chunks are looked for
            // from 320.
            const int64_t listSize = static_cast<int64_t>(Le32At(logicData, p + 16)) + 8;
            if (listSize > kMaxHeaderLen) {
                framesFrom = p + 12;  // no header to be had
                return true;
            }
            if (w + 12 + listSize > size) {
                failAt = w;
                break;
            }
            const uint8_t* section = logicData->GetData(p + 12, static_cast<int>(listSize));
            if (section == nullptr) {
                m_nResult = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
                failAt = w;
                break;
            }
            ParseAVIInfoSection(section, static_cast<uint32_t>(listSize));
            const int after = static_cast<int>(w + 12 + listSize);
            // With an "indx" present, a LIST or JUNK must be in sight before parsing starts. Until
            // then the scan position stays on RIFF and the header is parsed afresh with the next
            // input, which only overwrites the same fields.
            if (m_nAviType == 1 && !ParseMoreList(logicData, after)) {
                failAt = w;
                break;
            }
            framesFrom = after;
            return true;
        }
        if (id == kLIST) {
            if (remain <= 11) {
                failAt = w;
                break;
            }
            // Other lists, such as "movi", are entered byte by byte, so the first stream chunk
            // inside them can end the scan.
            if (WindowAt(logicData, p + 8) != kHdrl) {
                continue;
            }
            const int64_t listSize = static_cast<int64_t>(Le32At(logicData, p + 4)) + 8;
            if (listSize > kMaxHeaderLen) {
                framesFrom = p + 12;
                return true;
            }
            if (w + listSize > size) {
                failAt = w;
                break;
            }
            const uint8_t* section = logicData->GetData(p, static_cast<int>(listSize));
            if (section == nullptr) {
                m_nResult = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
                failAt = w;
                break;
            }
            ParseAVIInfoSection(section, static_cast<uint32_t>(listSize));
            framesFrom = static_cast<int>(w + listSize);
            if (m_nAviType == 1) {
                ParseMoreList(logicData, framesFrom);
            }
            return true;
        }
        // A stream chunk ahead of any header means the input began in the middle of a file; its
        // frames are delivered with the codec types left at their starting values.
        if (CheckFrameID(static_cast<int>(id))) {
            framesFrom = p;
            return true;
        }
    }
    if (failAt < 0) {
        // The last three bytes may be the beginning of an id, so the next scan starts on them:
        // with 100 bytes held, at 97. The check below keeps the position from moving back before
        // this scan's start.
        failAt = size > 3 ? size - 3 : 0;
        if (failAt < start) {
            failAt = start;
        }
    }
    if (size > kMaxHeaderLen) {
        // Held too long without a usable header: frames follow without one.
        framesFrom = static_cast<int>(failAt);
        return true;
    }
    // Stores the position together with the clear count, so the next call does not search the same
    // bytes again.
    m_nPreScanPos = static_cast<int>(failAt + logicData->GetDeletedLen());
    m_nPreScanClear = logicData->GetClearCount();
    return false;
}

int CAVIStream::ParseData(CLogicData* logicData, IFrameCallBack* frameCallBack)
{
    if (logicData == nullptr || frameCallBack == nullptr) {
        return QN_ERROR_PARAMETER;
    }
    m_nResult = QN_SUCCESS;
    if (m_bHasParseOver) {
        // Nothing follows the index of a plain AVI: the input is dropped.
        logicData->SetCurParseIndex(logicData->Size());
        return QN_SUCCESS;
    }
    // Frees the AAC copies made by the previous pass, so a frame pointer into them is good only
    // until the next call that gets this far.
    m_fixBuffer.Clear();
    int from = 0;
    if (!m_bHasPreParsed) {
        if (!PreParse(logicData, from)) {
            // Index 0 keeps everything, because the header can only be read once it lies in the
            // buffer as a whole.
            const int result = logicData->SetCurParseIndex(0);
            return m_nResult != QN_SUCCESS ? m_nResult : result;
        }
        m_bHasPreParsed = true;
    }
    m_pFrameCallBack = frameCallBack;
    return ChunkLoop(logicData, from);
}

int CAVIStream::ChunkLoop(CLogicData* logicData, int from)
{
    DoInit();
    const int size = logicData->Size();
    // Finishes a skipped chunk that ran past the earlier input. If 408 bytes are owed and 300
    // arrive, all 300 are dropped and 108 remain owed; with the next 200, parsing starts at offset
    // 108.
    if (m_nPendingSkip > 0) {
        if (m_nPendingSkip >= size - from) {
            m_nPendingSkip -= size - from;
            return logicData->SetCurParseIndex(size);
        }
        from += static_cast<int>(m_nPendingSkip);
        m_nPendingSkip = 0;
    }
    // The last four bytes slide through value. Setting it to all ones after a jump, together with
    // windowStart, prevents an id from being pieced together out of bytes on both sides of the
    // jump.
    uint32_t value = 0xFFFFFFFFu;
    int windowStart = from;
    int last = from;
    // Marks the end of the last chunk dealt with. The final keep position never falls below it, or
    // a delivered frame could be parsed twice.
    int delivered = from;
    int stopAt = -1;
    for (int i = from; i < size && !m_bHasParseOver; ++i) {
        value = (value << 8) | logicData->GetByte(i);
        if (i - windowStart < 3) {
            last = i;
            continue;
        }
        const int start = i - 3;
        if (value == kIx00 || value == kIx01 || value == kJUNK || (value == kIdx1 && m_nAviType == 1)) {
            if (static_cast<int64_t>(start) + 8 > size) {
                stopAt = start;
                break;
            }
            const int64_t chunkSize = Le32At(logicData, start + 4);
            // A larger size is not believed: the id then fails CheckFrameID, as its first two
            // characters are not digits, and the search goes on byte by byte.
            if (chunkSize <= kMaxSkipLen) {
                const int64_t end = start + 8 + chunkSize;
                if (end > size) {
                    // A JUNK at 900 with size 500 ends at 1408. With 1000 bytes held, all of them
                    // are consumed and 408 are owed by later input, so long filler never has to be
                    // buffered.
                    m_nPendingSkip = end - size;
                    stopAt = size;
                    break;
                }
                // One less than the end, since the loop adds one before the next read; the same
                // holds for the other jumps below.
                i = static_cast<int>(end) - 1;
                last = i;
                delivered = static_cast<int>(end);
                value = 0xFFFFFFFFu;
                windowStart = static_cast<int>(end);
                continue;
            }
        }
        if (!CheckFrameID(static_cast<int>(value))) {
            last = i;
            continue;
        }
        if (static_cast<int64_t>(start) + 8 > size) {
            stopAt = start;
            break;
        }
        if (Le32At(logicData, start + 4) == 0) {
            // An empty chunk (a dropped or empty packet): nothing to deliver, but a
            // video chunk still stands for one frame of time.
            if (m_nCurFrameType == QN_FRAME_TYPE_VIDEO && m_nFrameRate > 0) {
                // At 25 frames a second this adds 40 ms, which keeps later pictures in step with
                // the sound. No sequence number is used up.
                m_nVideoTimeStamp += 1000.0 / m_nFrameRate;
            }
            i = start + 7;
            last = i;
            delivered = start + 8;
            value = 0xFFFFFFFFu;
            windowStart = start + 8;
            continue;
        }
        FrameInfo frame;
        ExtKVAVIFrameInfo extension;
        std::memset(&frame, 0, sizeof(frame));
        std::memset(&extension, 0, sizeof(extension));
        // A chunk that is not delivered now is built again later: it must not use up
        // frame numbers or time.
        SaveCounters();
        // Fails when the chunk is not complete or when memory ran out. Either way the chunk is
        // kept from its id; in the second case m_nResult makes the call return the error.
        if (!BuildFrame(logicData, start, frame, extension)) {
            RestoreCounters();
            stopAt = start;
            break;
        }
        if (frame.errorFlags == QN_ERROR_FLAGS_NOERROR) {
            FrameVerify(logicData, start, frame, extension);
        }
        if (frame.errorFlags == QN_ERROR_FLAGS_LENGTH) {
            // The claimed size was wrong, so the frame length is measured from the data instead
            // and may be refused below.
            const bool found = GetActualFrameLength(logicData, start, frame);
            const int32_t cut = frame.frameLen;
            if (!found || cut > m_nMaxFrameLen) {
                RestoreCounters();
                // As long as the data held could still be one chunk of the largest permitted
                // length, waiting is worthwhile; beyond that no further input can make the cut
                // valid.
                if (!found && static_cast<int64_t>(size) - start <= static_cast<int64_t>(m_nMaxFrameLen) + 8) {
                    stopAt = start;  // the next chunk id may still come
                    break;
                }
                last = i;  // no chunk can be cut here: resynchronise after the id
                continue;
            }
            uint8_t* p = logicData->GetData(start, cut);
            if (p == nullptr) {
                RestoreCounters();
                m_nResult = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
                stopAt = start;
                break;
            }
            // Both pointers start at the chunk id, so the length of a measured frame includes the
            // 8 bytes of id and size.
            frame.framePointer = p;
            frame.streamPointer = p;
            frame.streamLen = cut;
        }
        const uint8_t* fp = frame.framePointer;
        const uint8_t* sp = frame.streamPointer;
        // The payload of an AAC frame lies in another buffer, and subtracting its pointer from the
        // frame's would mean nothing. Its key position is therefore given as start + 8, where the
        // raw data begins.
        const bool aac = sp != fp && sp != fp + 8;  // the payload is an ADTS copy
        logicData->SetKeyPos(aac ? start + 8 : start + static_cast<int>(sp - fp), start);
        DoCallBack(&frame, nullptr);
        const int next = start + frame.frameLen;
        i = next - 1;
        last = i;
        delivered = next;
        value = 0xFFFFFFFFu;
        windowStart = next;
    }
    OnOneParseOver();
    if (m_nResult != QN_SUCCESS) {
        logicData->SetCurParseIndex(stopAt >= 0 ? stopAt : delivered);
        return m_nResult;
    }
    // Everything is consumed once the index of a plain AVI has been met, including bytes not
    // looked at.
    if (m_bHasParseOver) {
        return logicData->SetCurParseIndex(size);
    }
    if (stopAt >= 0) {
        return logicData->SetCurParseIndex(stopAt);
    }
    // Keeps the tail for an id split between two inputs: after 1000 bytes without a match, last is
    // 999 and parsing resumes at 996.
    int keep = last - 3;
    if (keep < delivered) {
        keep = delivered;
    }
    if (keep > size) {
        keep = size;
    }
    return logicData->SetCurParseIndex(keep);
}

// Decides whether a chunk that seems incomplete is really waiting for data. Without it, a damaged
// size would hold back all the good chunks behind it until the claimed length had arrived.
bool CAVIStream::ClaimPassesNextChunk(CLogicData* logicData, int start, int32_t chunkSize)
{
    // Looks for a chunk id after the head whose own size leads to another id: then the
    // claimed size runs past real chunks and is damaged. The search goes on with the
    // next piece where it stopped.
    const int size = logicData->Size();
    const int64_t claimedEnd = static_cast<int64_t>(start) + 8 + chunkSize;
    int unused = 0;
    int q = start + 8 + m_resync.Resume(logicData, start, unused);
    for (; q + 8 <= size && q < claimedEnd; ++q) {
        // Testing the third character first spares most positions the reading of a full window.
        const uint8_t c = logicData->GetByte(q + 2);
        if ((c != 'd' && c != 'w') || !IsStreamChunkId(WindowAt(logicData, q))) {
            continue;
        }
        const int64_t len = Le32At(logicData, q + 4);
        if (len > m_nMaxFrameLen) {
            continue;
        }
        const int64_t end = q + 8 + len;
        // Five bytes are needed to read a window at the end and one a byte later. The search stops
        // on this candidate, not after it, so it is tried again when more has arrived.
        if (end + 5 > size) {
            break;  // its end is not here yet: look again with more input
        }
        // One id inside a payload may be chance, so a second must follow where the first one's
        // size leads. With "01wb" at 1008 and size 512, an id is expected at 1528, or at 1529 if a
        // padding byte lies between.
        if (IsChunkId(WindowAt(logicData, static_cast<int>(end))) ||
            IsChunkId(WindowAt(logicData, static_cast<int>(end) + 1))) {
            m_resync.Forget();
            return true;
        }
    }
    m_resync.Stop(logicData, start, q - start - 8, 0);
    return false;
}

void CAVIStream::SaveCounters()
{
    m_saved.videoSeq = m_nVideoFrameSeq;
    m_saved.audioSeq = m_nAudioFrameSeq;
    m_saved.videoTime = m_nVideoTimeStamp;
    m_saved.audioTime = m_nAudioTimeStamp;
    std::memcpy(&m_saved.prevIframe, &m_prevIframeInfo, sizeof(m_prevIframeInfo));
}

void CAVIStream::RestoreCounters()
{
    m_nVideoFrameSeq = m_saved.videoSeq;
    m_nAudioFrameSeq = m_saved.audioSeq;
    m_nVideoTimeStamp = m_saved.videoTime;
    m_nAudioTimeStamp = m_saved.audioTime;
    std::memcpy(&m_prevIframeInfo, &m_saved.prevIframe, sizeof(m_prevIframeInfo));
}

bool CAVIStream::BuildFrame(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    if (m_bHasParseOver) {
        return false;
    }
    const int size = logicData->Size();
    if (static_cast<int64_t>(size) - frameStartPos < 8) {
        return false;
    }
    const uint32_t rawSize = Le32At(logicData, frameStartPos + 4);
    const int32_t chunkSize = static_cast<int32_t>(rawSize);
    frame.deinterlace = QN_DEINTERLACE_NONE;
    frame.streamType = QN_STREAM_TYPE_AVI;
    frame.frameType = m_nCurFrameType;
    frame.frameSubType = m_nCurFrameSubType;
    // A raw size of 0x80000000 or more turns negative in the cast and is caught here too.
    // Returning true with the length flag set sends ChunkLoop to measure the chunk; no number or
    // time has been used yet.
    if (chunkSize < 0 || chunkSize > m_nMaxFrameLen) {
        // A size no chunk here can have: the chunk is measured up to the next id.
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        return true;
    }
    // The 13 bytes are the 8 of the chunk head and the 5 that FrameVerify reads behind the chunk.
    // A chunk of 1000 bytes thus waits until 1013 are held.
    if (static_cast<int64_t>(size) - frameStartPos < static_cast<int64_t>(chunkSize) + 13) {
        if (ClaimPassesNextChunk(logicData, frameStartPos, chunkSize)) {
            // The size is damaged: the chunk is measured up to the next one.
            frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
            return true;
        }
        return false;
    }
    m_resync.Forget();
    uint8_t* p = logicData->GetData(frameStartPos, chunkSize + 8);
    if (p == nullptr) {
        m_nResult = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
        return false;
    }
    frame.streamLen = chunkSize;
    frame.frameLen = chunkSize + 8;
    frame.framePointer = p;
    frame.streamPointer = p + 8;
    uint8_t* payload = p + 8;

    if (frame.frameType == QN_FRAME_TYPE_VIDEO) {
        const int32_t biWidth = m_infolist[1].format.video.biWidth;
        const int32_t biHeight = m_infolist[1].format.video.biHeight;
        // Created with the first video chunk and then kept, so the codec type must be known by
        // that time. Types without a parser leave the pointer null.
        if (m_pESParser == nullptr) {
            switch (m_videoEncodeType) {
            case QN_ENCODE_VIDEO_MPEG4: m_pESParser = new (std::nothrow) CMPEG4ESParser(); break;
            case QN_ENCODE_VIDEO_HI_H264: m_pESParser = new (std::nothrow) CH264ESParser(); break;
            case QN_ENCODE_VIDEO_KV_H265: m_pESParser = new (std::nothrow) CH265ESParser(); break;
            case QN_ENCODE_VIDEO_MPEG2: m_pESParser = new (std::nothrow) CMPEG2ESParser(); break;
            default: break;
            }
        }
        frame.frameEncodeType = m_videoEncodeType;
        if (m_pESParser != nullptr) {
            frame.frameSubType = m_pESParser->GetFrameSubType(payload, static_cast<uint32_t>(chunkSize));
            m_pESParser->Parse(payload, static_cast<uint32_t>(chunkSize), frame);
            // The stream's own picture size takes precedence; the header's size only fills a gap.
            if (frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) {
                if (frame.width == 0) frame.width = biWidth;
                if (frame.height == 0) frame.height = biHeight;
            }
        } else {
            frame.frameSubType = QN_FRAME_SUB_TYPE_VIDEO_I_FRAME;
            frame.width = biWidth;
            frame.height = biHeight;
        }
        frame.frameRate = m_nFrameRate;
        frame.rateValue = static_cast<uint16_t>(rateValue & 0xFFFF);
        frame.rateDenominator = static_cast<uint16_t>(rateDenominator & 0xFFFF);
        // The time is read before the duration is added, so a frame carries its start: at 25
        // frames a second the first three get 0, 40 and 80.
        frame.timeStamp = WholeMs(m_nVideoTimeStamp);
        frame.frameSeq = m_nVideoFrameSeq++;
        if (m_nFrameRate > 0) {
            m_nVideoTimeStamp += 1000.0 / m_nFrameRate;
        }
        if (frame.frameSubType == QN_FRAME_SUB_TYPE_VIDEO_I_FRAME) {
            // Later frames copy only the codec, size, rate and interlace fields from this. Its
            // pointers go stale with the buffer and must not be used.
            std::memcpy(&m_prevIframeInfo, &frame, sizeof(frame));
        } else {
            frame.frameEncodeType = m_prevIframeInfo.frameEncodeType;
            frame.deinterlace = m_prevIframeInfo.deinterlace;
            frame.width = m_prevIframeInfo.width;
            frame.height = m_prevIframeInfo.height;
            frame.frameRate = m_prevIframeInfo.frameRate;
        }
        return true;
    }
    if (frame.frameType == QN_FRAME_TYPE_AUDIO) {
        const AVI_WAVEFORMAT wave = m_infolist[2].format.audio;
        frame.frameEncodeType = m_audioEncodeType;
        if (m_audioEncodeType == QN_ENCODE_AUDIO_AAC && m_pAudioCodecData != nullptr && m_nAudioCodecDataLen >= 2) {
            uint8_t head[7];
            // AAC in AVI has no frame headers of its own, so a 7-byte ADTS header is made from the
            // codec data and put in front of the payload.
            CAACHeader::Generate(m_pAudioCodecData, static_cast<int>(m_nAudioCodecDataLen), chunkSize, head);
            m_scratch.Clear();
            uint8_t* copy = nullptr;
            if (m_scratch.AppendBuffer(head, 7, false) == QN_SUCCESS &&
                m_scratch.AppendBuffer(payload, chunkSize, false) == QN_SUCCESS) {
                // The scratch buffer is reused for the next AAC chunk, so the joined bytes are
                // copied to m_fixBuffer, where they last beyond the callback.
                copy = m_fixBuffer.InsertBuffer(m_scratch.GetBuffer(), static_cast<unsigned>(chunkSize) + 7);
            }
            if (copy == nullptr) {
                m_nResult = QN_ERROR_SYSTEM_OUT_OF_MEMORY;
                return false;
            }
            frame.streamPointer = copy;
            // Only streamLen grows. For a 300-byte chunk it is 307, while frameLen stays 308 and
            // still leads ChunkLoop to the next chunk in the input.
            frame.streamLen = chunkSize + 7;
        }
        if (m_audioEncodeType != QN_ENCODE_AUDIO_UNKNOWN) {
            frame.samplesPerSec = static_cast<int32_t>(wave.nSamplesPerSec);
            frame.channels = wave.nChannels;
            frame.audioBitrate = wave.nAvgBytesPerSec * 8u;
            const int bits = wave.wBitsPerSample;
            // Widths that are not whole bytes, such as the 4 bits of ADPCM, are reported as 16,
            // the width taken as default.
            frame.bitsPerSample = (bits == 0 || bits % 8 != 0 || bits > 64) ? 16 : bits;
        }
        frame.timeStamp = WholeMs(m_nAudioTimeStamp);
        double duration = CCalculateTime::GetAudioDuration(&frame);
        if (IsSampleAudio(m_audioEncodeType) && wave.nBlockAlign != 0 && wave.nSamplesPerSec != 0) {
            // Sample audio lasts its blocks: the header's block holds every channel's sample.
            duration = static_cast<double>(frame.streamLen > 0 ? frame.streamLen : 0) / wave.nBlockAlign * 1000.0 /
                       wave.nSamplesPerSec;
        }
        // When no duration could be worked out, the chunk counts as a single block, so that audio
        // time still advances; without a sample rate it stands still.
        if (std::fabs(duration) < 1e-7) {
            duration = wave.nSamplesPerSec != 0 ? wave.nBlockAlign * 1000.0 / wave.nSamplesPerSec : 0.0;
        }
        frame.frameSeq = m_nAudioFrameSeq++;
        m_nAudioTimeStamp += duration;
    }
    return true;
}

// Confirms the claimed size by what lies behind the chunk. ChunkLoop ignores the return value and
// acts on errorFlags, so a failure has to set the length flag.
bool CAVIStream::FrameVerify(CLogicData* logicData, int frameStartPos, FrameInfo& frame, ExtKVAVIFrameInfo&)
{
    const int64_t at = static_cast<int64_t>(frameStartPos) + frame.frameLen;
    if (at + 5 > logicData->Size()) {
        frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
        return false;
    }
    const uint32_t a = WindowAt(logicData, static_cast<int>(at));
    const uint32_t b = WindowAt(logicData, static_cast<int>(at) + 1);
    // The second window, one byte on, allows for the padding byte after a chunk of odd length;
    // frameLen leaves that byte out, and ChunkLoop simply scans over it. Five zero bytes are
    // accepted as filler.
    if ((a == 0 && b == 0) || IsBorderID(static_cast<int>(a)) || IsBorderID(static_cast<int>(b))) {
        return true;
    }
    frame.errorFlags = QN_ERROR_FLAGS_LENGTH;
    return false;
}

}}  // namespace Kavro::Quarn
