/*
 * Turns video, audio and data frames into self-contained records and hands them to the output one
 * at a time. InputData checks a frame and passes it to the handler for its kind, which fills
 * m_PacketHeader, has AddExHeader build the extension and ends in WriteFrame. The order matters:
 * encryption changes the payload and length that the extension describes, and WriteFrame needs the
 * final extension length. Key video frames leave codec, picture size and rate in members that
 * later frames use. Numbers, time stamps and dates come from the caller when nonzero, otherwise
 * from counters and clock readings kept between calls.
 */
#include "kavpacket/KavPacket.h"

#include <cstring>
#include <limits>
#include <new>

#include "tool/ByteOrder.h"
#include "tool/CalculateTime.h"
#include "tool/Checksum.h"
#include "tool/TimeTool.h"

namespace Kavro { namespace Borlet {

namespace {

// The position in this table is what gets written to the audio entries, so the order is part of
// the format: 8000 is written as 2, and 64000 as 13 although it is out of numeric order. Index 0
// stands for a rate that is not listed.
const uint32_t kSampleRates[14] = {0, 4000, 8000, 11025, 16000, 20000, 22050, 32000, 44100, 48000, 96000, 128000,
                                   192000, 64000};
// Positions are written here too, so rows cannot be sorted or removed: 8000 is 5 and 64000 is 10.
const uint32_t kBitRates[22] = {0,     16000, 32000,  5300,   6300,   8000,   24000,  40000,  48000,  56000,  64000,
                                80000, 96000, 112000, 128000, 144000, 160000, 192000, 224000, 256000, 320000, 384000};

const BLVideoConstraint kVideoCapacity[] = {{4, 0, 0, 0, {}},  {1, 0, 0, 0, {}},   {12, 0, 0, 0, {}},
                                            {3, 0, 0, 0, {}},  {9, 0, 0, 0, {}},   {35, 0, 0, 0, {}},
                                            {129, 0, 0, 0, {}}, {11, 0, 0, 0, {}}};
const BLAudioConstraint kAudioCapacity[] = {
    {14, 0, 0, 0, 0, {}}, {22, 0, 0, 0, 0, {}}, {26, 0, 0, 0, 0, {}}, {31, 0, 0, 0, 0, {}}, {16, 0, 0, 0, 0, {}},
    {11, 0, 0, 0, 0, {}}, {34, 0, 0, 0, 0, {}}, {25, 0, 0, 0, 0, {}}, {30, 0, 0, 0, 0, {}}, {29, 0, 0, 0, 0, {}},
    {28, 0, 0, 0, 0, {}}, {27, 0, 0, 0, 0, {}}, {8, 0, 0, 0, 0, {}},  {32, 0, 0, 0, 0, {}}, {33, 0, 0, 0, 0, {}}};

// frame_encode to the codec code of entry 0x81; 0 for a codec the writer does not carry.
uint8_t VideoCodecCode(uint32_t encode) {
    // Input and output numbers agree for some codecs and differ for others, such as 3 to 5 and 35
    // to 13. IsValid refuses video whose code is 0, so a new case here also makes the writer
    // accept that codec.
    switch (encode) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 5;
    case 4: return 8;
    case 9: return 9;
    case 11: return 11;
    case 12: return 12;
    case 35: return 13;
    case 129: return 14;
    case 13: return 15;
    default: return 0;
    }
}

uint8_t IndexIn(const uint32_t* table, int n, uint32_t value) {
    for (int i = 0; i < n; ++i)
        if (table[i] == value) return static_cast<uint8_t>(i);
    // An unlisted value gives the same answer as a match at index 0, so callers cannot tell the
    // two apart.
    return 0;
}

// Result 6 is shared by three inputs and sends InputExt down the watermark path, where the
// four-letter kind in the watermark head keeps them distinct. Unlisted subtypes are still written,
// with 0.
uint8_t DataSubType(uint32_t sub) {
    switch (sub) {
    case 4:
    case 5:
    case 6: return 6;
    case 7: return 5;
    case 11: return 15;
    default: return 0;
    }
}

// These subtypes carry the stream parameters: InputVideo copies codec, size and rate from them and
// refuses video until one has arrived.
bool IsKeySubType(uint32_t sub) { return sub == 0 || sub == 8 || sub == 18 || sub == 20; }

}  // namespace

CKavPacket::CKavPacket(uint32_t nType, BLCreateParamInner* param) : CPackage(nType, param) {
    // Both start at the present, so a data frame without a date that arrives before any other
    // frame still gets a real one from m_nCurTime.
    m_nBaseTime = time(nullptr);
    m_nCurTime = m_nBaseTime;
}

CKavPacket::~CKavPacket() {
    delete m_pEncrypt;  // the cipher wipes its key
    m_pEncrypt = nullptr;
    delete[] m_pEncryptBuffer;
    m_pEncryptBuffer = nullptr;
    m_nEncryptBufferSize = 0;
    // The volatile pointer keeps the compiler from dropping these writes, which it may otherwise
    // do because the object is about to end.
    volatile uint8_t* osd = m_pTevikExHeaderBuf;
    for (size_t i = 0; i < sizeof m_pTevikExHeaderBuf; ++i) osd[i] = 0;
}

int32_t CKavPacket::CreateHeader(BLHeaderInfo* h, uint32_t) {
    // A failed SetEncryptType is reported here as well, before the null check, so even a call
    // without a header shows it.
    if (m_bEncryptFault) return BL_ERR_PARAM_ERR;
    if (h == nullptr) return BL_ERR_NOERR;
    // The options below are only switched on, never off: a later call with zeros leaves earlier
    // choices in place.
    if (h->use_system_time != 0) m_bUseSystemTime = true;
    if (h->TevikOsdCreated != 0) {
        m_bTevikOsdCreated = true;
        m_nTevikOsdLen = h->nTevikOSDLen;
    }
    // The caller counts from 1 so that 0 can mean "not given": 1, 2 and 3 become 0 (sum), 1 (xor)
    // and 2 (CRC) for AddExHeader.
    if (h->nExtHeaderDataCheckType != 0) m_nCheckType = static_cast<uint8_t>(h->nExtHeaderDataCheckType - 1);
    if (h->nUnableExtHeaderDataCheck == 1) m_nUnableCheck = 1;
    return BL_ERR_NOERR;
}

bool CKavPacket::IsValid(const BLFrameInfo* f) const {
    if (f == nullptr) return false;
    switch (f->frame_type) {
    case BL_FRAME_TYPE_VIDEO: return VideoCodecCode(f->frame_encode) != 0;
    case BL_FRAME_TYPE_AUDIO: return f->frame_encode != 0;
    case BL_FRAME_TYPE_EXT: return true;
    default: return false;
    }
}

int32_t CKavPacket::GetPacketCapacityC(BL_CAPACITY_TYPE type, const void** table, int32_t* count) const {
    // A type that is neither video nor audio becomes -1, which matches no table, and the answer is
    // left to AnswerCapacity.
    return GetPacketCapacityCPP(type == BL_CAPACITY_VIDEO ? capacityVideo
                                : type == BL_CAPACITY_AUDIO ? capacityAudio
                                                            : static_cast<CapacityType>(-1),
                                table, count);
}

int32_t CKavPacket::GetPacketCapacityCPP(CapacityType type, const void** table, int32_t* count) const {
    return AnswerCapacity(type, kVideoCapacity, static_cast<int32_t>(sizeof kVideoCapacity / sizeof kVideoCapacity[0]),
                          kAudioCapacity, static_cast<int32_t>(sizeof kAudioCapacity / sizeof kAudioCapacity[0]), table,
                          count);
}

int32_t CKavPacket::SetEncryptType(int32_t type, uint8_t* key, int32_t keylen) {
    // The old cipher goes first whatever follows, so a null key or zero length turns encryption
    // off and also clears an earlier refusal. Calling again with a good key is the way back from a
    // failed attempt.
    delete m_pEncrypt;
    m_pEncrypt = nullptr;
    m_bEncryptFault = false;
    if (key != nullptr && keylen != 0) {
        // From here the caller wants encrypted frames: anything that keeps the cipher from
        // running leaves the writer refusing frames instead of writing them in the clear.
        if (type != BL_ENCRYPT_AES) {
            m_bEncryptFault = true;
            return BL_ERR_PARAM_ERR;
        }
        CAes* aes = new (std::nothrow) CAes;
        if (aes == nullptr) {
            m_bEncryptFault = true;
            return BL_ERR_MEMORY_OUT;
        }
        // The sign is tested before the cast, since a negative length would turn into a huge
        // unsigned one.
        if (keylen < 0 || !aes->SetKey(key, static_cast<uint32_t>(keylen))) {
            delete aes;
            m_bEncryptFault = true;
            return BL_ERR_PARAM_ERR;
        }
        m_pEncrypt = aes;
        m_nEncryptType = BL_ENCRYPT_AES;
    }
    // The buffer is only a head start: if this allocation fails the size stays 0 and
    // EncryptPayload allocates what it needs.
    if (m_pEncryptBuffer == nullptr) {
        m_pEncryptBuffer = new (std::nothrow) uint8_t[10240];
        m_nEncryptBufferSize = m_pEncryptBuffer != nullptr ? 10240 : 0;
    }
    return BL_ERR_NOERR;
}

int32_t CKavPacket::InputData(BLFrameInfo* f, uint32_t) {
    if (!IsValid(f)) return BL_ERR_ENCODE_UNSUPPORT;
    // The dynamic buffer is shared by the three handlers, so nothing of the previous frame may
    // remain in it.
    m_pDynamicBuffer->Clear();
    switch (f->frame_type) {
    case BL_FRAME_TYPE_VIDEO: return InputVideo(f);
    case BL_FRAME_TYPE_AUDIO: return InputAudio(f);
    case BL_FRAME_TYPE_EXT: return InputExt(f);
    default: return BL_ERR_PARAM_ERR;
    }
}

int32_t CKavPacket::EncryptPayload(BLFrameInfo* f, bool* encrypted) {
    *encrypted = false;
    if (m_bEncryptFault) return BL_ERR_PARAM_ERR;
    if (m_pEncrypt == nullptr || !m_pEncrypt->HaveKey()) return BL_ERR_NOERR;
    const uint32_t offset = f->encrypt_offset;
    // A range that starts at or past the end is no error; the frame goes out plain. The test also
    // keeps the subtraction below from wrapping.
    if (offset >= f->frame_size) return BL_ERR_NOERR;
    uint32_t len = f->encrypt_datalen;
    // The range is cut to the payload: offset 16 and length 200 in a 100-byte frame give 84.
    if (len > f->frame_size - offset) len = f->frame_size - offset;
    // AES works on 16-byte blocks, so a shorter range is left plain and *encrypted stays false,
    // which keeps the 0x95 entry out.
    if (len < 16) return BL_ERR_NOERR;
    if (m_nEncryptBufferSize < len) {
        // The new buffer is obtained before the old one is freed, so a failed allocation leaves
        // pointer and size still matching.
        uint8_t* grown = new (std::nothrow) uint8_t[len];
        if (grown == nullptr) return BL_ERR_PARAM_ERR;
        delete[] m_pEncryptBuffer;
        m_pEncryptBuffer = grown;
        m_nEncryptBufferSize = len;
    }
    uint32_t done = m_nEncryptBufferSize;
    uint8_t* range = f->frame_pointer + offset;
    if (!m_pEncrypt->Encrypt(range, len, m_pEncryptBuffer, done)) return BL_ERR_PARAM_ERR;
    // The result replaces the caller's own bytes, so the frame buffer must be writable and is
    // changed after the call.
    std::memcpy(range, m_pEncryptBuffer, done);
    // The cut length is stored back because AddExHeader writes encrypt_datalen into the 0x95
    // entry.
    f->encrypt_datalen = len;
    *encrypted = true;
    return BL_ERR_NOERR;
}

void CKavPacket::AddEntry(const uint8_t* entry, uint32_t size) {
    // The limit is 255 because the header holds the extension length in one byte. With 250 bytes
    // used, an 8-byte entry is dropped while a following 4-byte one still fits.
    if (static_cast<uint64_t>(m_nExHeaderLen) + size > kMaxExtension) return;  // left out, later ones still tried
    std::memcpy(m_pExHeaderBuf + m_nExHeaderLen, entry, size);
    m_nExHeaderLen += size;
}

void CKavPacket::AddExHeader(const BLFrameInfo* f, FrameKind kind, const uint8_t* payload, uint32_t size,
                             bool encrypted) {
    // The extension is rebuilt for every frame. Entries added earlier have first claim on the 255
    // bytes, so their order is also their priority.
    m_nExHeaderLen = 0;
    uint8_t e[256];

    if (kind == kVideo) {
        const uint32_t sub = f->frame_sub_type;
        auto pictureSize = [&]() {
            const uint8_t lace = static_cast<uint8_t>(2 - m_nDeinterlace);
            // The short form stores each side divided by 8 in one byte, hence the multiple of 8
            // and the limit of 2048, where the quotient would reach 256. 1920x1080 becomes 240 and
            // 135; 1366x768 needs the long form because 1366 is not a multiple of 8.
            if (m_nWidth % 8 == 0 && m_nHeight % 8 == 0 && m_nWidth < 2048 && m_nHeight < 2048) {
                const uint8_t entry[4] = {0x80, lace, static_cast<uint8_t>(m_nWidth / 8),
                                          static_cast<uint8_t>(m_nHeight / 8)};
                AddEntry(entry, 4);
            } else {
                uint8_t entry[8] = {0x82, lace, 0, 0};
                LSB_uint16_to_memory(entry + 4, m_nWidth);
                LSB_uint16_to_memory(entry + 6, m_nHeight);
                AddEntry(entry, 8);
            }
        };
        auto rateEntry = [&](uint32_t rate) {
            const uint8_t entry[4] = {0x81, 0, VideoCodecCode(m_nVEncodeType), static_cast<uint8_t>(rate)};
            AddEntry(entry, 4);
        };
        // m_nFrameRate is the key frame's rate and is not updated here, so a differing rate is
        // repeated on each such frame until the next key frame.
        if ((sub == 1 || sub == 2) && f->frame_rate != m_nFrameRate) {
            rateEntry(f->frame_rate);
        } else if (f->frame_encode == BL_ENCODE_VIDEO_JPEG || sub == 0 || sub == 18 || sub == 20) {
            pictureSize();
            rateEntry(m_nFrameRate);
            if (f->fisheye_Style != 0) {
                const uint8_t style[8] = {0x91, 0, 0, f->fisheye_Style, 0, 0, 0, 0};
                uint8_t mode[8] = {0x9A, f->fisheye_Mode};
                LSB_uint16_to_memory(mode + 2, f->fisheye_CircleX);
                LSB_uint16_to_memory(mode + 4, f->fisheye_CircleY);
                LSB_uint16_to_memory(mode + 6, f->fisheye_Radius);
                // Both entries travel in one AddEntry call, so they are either both present or
                // both left out.
                uint8_t pair[16];
                std::memcpy(pair, style, 8);
                std::memcpy(pair + 8, mode, 8);
                AddEntry(pair, 16);
            }
        } else if (sub == 19) {
            pictureSize();
            rateEntry(f->frame_rate);
        }
    } else if (kind == kAudio) {
        const uint8_t codec = static_cast<uint8_t>(f->frame_encode == BL_ENCODE_AUDIO_G711U ? 10 : f->frame_encode);
        const uint8_t rate = IndexIn(kSampleRates, 14, m_nSampleRate);
        const uint8_t entry[4] = {0x83, static_cast<uint8_t>(m_nChannel), codec, rate};
        AddEntry(entry, 4);
        // A bit rate of 0 counts as unknown and adds no entry; a nonzero one missing from the
        // table is written with index 0.
        if (m_nBitRate != 0) {
            const uint8_t more[8] = {0x8C, 8, static_cast<uint8_t>(m_nChannel), codec, rate,
                                     IndexIn(kBitRates, 22, m_nBitRate), 0, 0};
            AddEntry(more, 8);
        }
    }

    // The checksum covers the payload as it is written: after encryption, and for a watermark
    // including its 12-byte head.
    if (m_nUnableCheck != 1) {
        uint32_t value = 0;
        switch (m_nCheckType) {
        case 0: value = GetSum32(payload, static_cast<int32_t>(size)); break;
        case 1: value = GetXor32(payload, static_cast<int32_t>(size)); break;
        case 2: value = GetCRC32(payload, static_cast<int32_t>(size)); break;
        default: value = 0; break;  // an unknown kind carries 0, as readers expect
        }
        // The value sits unaligned in bytes 1 to 4, bytes 5 and 6 stay zero and byte 7 names the
        // method.
        uint8_t entry[8] = {0x88};
        LSB_uint32_to_memory(entry + 1, value);
        entry[7] = m_nCheckType;
        AddEntry(entry, 8);
    }

    if (encrypted) {
        uint8_t entry[8] = {0x95, static_cast<uint8_t>(m_nEncryptType)};
        LSB_uint16_to_memory(entry + 2, f->encrypt_offset);
        LSB_uint32_to_memory(entry + 4, f->encrypt_datalen);
        AddEntry(entry, 8);
    }

    const BLSplitInfo& split = f->split_info;
    if (split.flag != 0 && split.block_n > 0 && split.block_m > 0 && split.pblock != nullptr) {
        // The product is formed in 64 bits so that large counts cannot wrap and pass the size
        // test.
        const uint64_t blocks = static_cast<uint64_t>(split.block_n) * static_cast<uint64_t>(split.block_m);
        const uint64_t length = 8 + 16 * blocks;
        // This test must come before the copy, since e holds only 256 bytes. A 4 by 3 grid takes 8
        // + 16 * 12 = 200 bytes; 16 blocks would take 264 and are left out even with an empty
        // extension.
        if (m_nExHeaderLen + length <= kMaxExtension) {
            uint8_t* p = e;
            p[0] = 0x99;
            p[1] = static_cast<uint8_t>(split.block_n);
            p[2] = static_cast<uint8_t>(split.block_m);
            LSB_uint16_to_memory(p + 3, m_nWidth);
            LSB_uint16_to_memory(p + 5, m_nHeight);
            p[7] = 0;
            std::memcpy(p + 8, split.pblock, static_cast<size_t>(16 * blocks));
            AddEntry(e, static_cast<uint32_t>(length));
        }
    }

    if (f->rotation_angle != 0 && f->frame_sub_type == 0) {
        const uint8_t entry[4] = {0x8B, static_cast<uint8_t>(f->rotation_angle), 0, 0};
        AddEntry(entry, 4);
    }
    if (f->company_type != 0) {
        uint8_t entry[8] = {0x92, 0};
        LSB_uint16_to_memory(entry + 2, f->company_type);
        LSB_uint16_to_memory(entry + 4, f->tpstream_header_length);
        AddEntry(entry, 8);
    }
    if (f->channel_count > 1) {
        const uint8_t entry[4] = {0x96, f->channel_count, f->channel_id, 0};
        AddEntry(entry, 4);
    }
    if (f->allLevels != 0) {
        const uint8_t entry[4] = {0x94, f->allLevels, f->levelOrder, 0};
        AddEntry(entry, 4);
    }

    if (kind == kVideo) {
        const uint32_t sub = f->frame_sub_type;
        if (f->frame_encode == BL_ENCODE_VIDEO_JPEG || sub == 0 || sub == 18 || sub == 19 || sub == 20) {
            // The overlay bytes are kept in the object, so later frames that qualify but bring
            // none repeat the last ones.
            if (f->nOSDLen >= 1 && f->nOSDLen <= 255 && f->pOSDData != nullptr) {
                m_bTevikOsdCreated = true;
                m_nTevikOsdLen = static_cast<uint8_t>(f->nOSDLen + 2);
                std::memcpy(m_pTevikExHeaderBuf, f->pOSDData, f->nOSDLen);
            }
            // The stored length counts the two lead bytes, so 3 is the smallest that carries any
            // content. This entry comes last and is left out when the others have not left enough
            // room.
            if (m_bTevikOsdCreated && m_nTevikOsdLen >= 3) {
                e[0] = 0xB1;
                e[1] = m_nTevikOsdLen;
                std::memcpy(e + 2, m_pTevikExHeaderBuf, m_nTevikOsdLen - 2u);
                AddEntry(e, m_nTevikOsdLen);
            }
        }
    }
}

uint32_t CKavPacket::DateOf(time_t t) {
    uint32_t date = t != 0 ? get_current_kav_time(t, m_localClock) : 0;
    // A zero time, or one that converts to 0, is replaced by the present. m_nCurTime moves with
    // it, and DateFrame and InputExt build on that member.
    if (date == 0) {
        m_nCurTime = time(nullptr);
        date = get_current_kav_time(m_nCurTime, m_localClock);
    }
    return date;
}

uint32_t CKavPacket::DateFrame(const BLFrameInfo* f) {
    // Caller times are used once one has been seen, unless system time was requested. Until then a
    // frame without a time is dated by the clock, and that fact is remembered for the frames after
    // it.
    if (m_bUseSystemTime || (f->frame_data == 0 && !m_bHaveUsedExternalTime)) {
        m_nCurTime = time(nullptr);
        m_bFistFrameUseSysTime = true;
        return get_current_kav_time(m_nCurTime, m_localClock);
    }
    m_bHaveUsedExternalTime = true;
    // When the clock dated an earlier frame, the caller's value is taken as seconds after the last
    // clock reading: a reading of 1000 and a value of 5 give 1005. Otherwise the value is an
    // absolute time.
    if (m_bFistFrameUseSysTime) return DateOf(m_nCurTime + static_cast<time_t>(f->frame_data));
    return DateOf(static_cast<time_t>(f->frame_data));
}

int32_t CKavPacket::WriteFrame(const uint8_t* payload, uint32_t size) {
    Kav_Header& h = m_PacketHeader;
    std::memcpy(h.tag, "KVAV", 4);
    // The length covers the whole record: 1000 payload bytes with a 16-byte extension give 1000 +
    // 16 + 24 + 8 = 1048.
    h.frame_length = static_cast<int32_t>(size + m_nExHeaderLen + kHeadSize + kTailSize);
    h.frame_length_ex = static_cast<uint8_t>(m_nExHeaderLen);

    uint8_t head[kHeadSize];
    // Fields are placed byte by byte at fixed offsets, so the layout depends neither on struct
    // padding nor on the machine's byte order.
    std::memcpy(head, h.tag, 4);
    head[4] = h.frame_type;
    head[5] = h.frame_sub_type;
    head[6] = h.channel;
    head[7] = h.frame_sub_num;
    LSB_uint32_to_memory(head + 8, h.frame_num);
    LSB_uint32_to_memory(head + 12, static_cast<uint32_t>(h.frame_length));
    LSB_uint32_to_memory(head + 16, h.frame_date);
    LSB_uint16_to_memory(head + 20, h.frame_time_stamp);
    head[22] = h.frame_length_ex;
    // The sum covers the 23 bytes before it and so has to be taken after every other header field
    // is set.
    h.check_sum = GetSum8(head, 23);
    head[23] = h.check_sum;

    std::memcpy(m_PacketTailer.tag, "kvav", 4);
    // The tail repeats the full record length, so the start of a record can be found from its end.
    m_PacketTailer.file_size = h.frame_length;
    uint8_t tail[kTailSize];
    std::memcpy(tail, m_PacketTailer.tag, 4);
    LSB_uint32_to_memory(tail + 4, static_cast<uint32_t>(m_PacketTailer.file_size));

    // The parts are gathered first so that the output receives the record in a single call, and
    // running out of memory is noticed before anything is written.
    CDynamicBuffer& out = *m_pDynamicBuffer;
    out.Clear();
    if (out.AppendBuffer(head, kHeadSize) != BL_ERR_NOERR ||
        (m_nExHeaderLen != 0 && out.AppendBuffer(m_pExHeaderBuf, m_nExHeaderLen) != BL_ERR_NOERR) ||
        (size != 0 && out.AppendBuffer(payload, size) != BL_ERR_NOERR) ||
        out.AppendBuffer(tail, kTailSize) != BL_ERR_NOERR)
        return BL_ERR_MEMORY_OUT;

    int64_t written = 0;
    const int32_t rc = OutputData(out.Data(), out.Size(), 1, 0, &m_outInfo, true, &written);
    // The offset moves by the bytes reported as written, even when the call returns an error.
    m_nFileOffset += static_cast<uint64_t>(written);
    return rc;
}

namespace {
// The largest payload whose frame length (head, full extension area, tail) still fits the
// signed 32-bit length field.
bool PayloadFits(uint32_t size) {
    // Added in 64 bits, the sum cannot wrap. The limit is 2147483647 - 287 = 2147483360 bytes,
    // which also keeps the signed size casts for the checksums positive.
    return static_cast<uint64_t>(size) + CKavPacket::kMaxExtension + CKavPacket::kHeadSize + CKavPacket::kTailSize <=
           static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
}
}  // namespace

int32_t CKavPacket::InputVideo(BLFrameInfo* f) {
    if (f->frame_pointer == nullptr || f->frame_size == 0 || !PayloadFits(f->frame_size)) return BL_ERR_PARAM_ERR;
    BeginFrameInfo(&m_outInfo, f);

    const uint32_t sub = f->frame_sub_type;
    if (IsKeySubType(sub)) {
        m_bVideo = true;
        m_nVEncodeType = f->frame_encode;
        m_nDeinterlace = f->deinter_lace;
        m_nWidth = f->width;
        m_nHeight = f->heigth;
        m_nFrameRate = f->frame_rate;
    }
    // Without a key frame there is no codec, size or rate to describe the picture, so earlier
    // video is refused.
    if (!m_bVideo) return BL_ERR_PARAM_ERR;

    bool encrypted = false;
    // Encryption has to precede AddExHeader, whose checksum and 0x95 entry describe the bytes
    // after it.
    if (EncryptPayload(f, &encrypted) != BL_ERR_NOERR) return BL_ERR_PARAM_ERR;

    Kav_Header& h = m_PacketHeader;
    h.channel = 1;
    h.frame_sub_num = 0;
    if (f->frame_encode == BL_ENCODE_VIDEO_JPEG) {
        h.frame_type = 0xFB;
    } else {
        switch (sub) {
        case 0:
        case 18:
        case 20: h.frame_type = 0xFD; break;
        case 1:
        case 19: h.frame_type = 0xFC; break;
        case 2: h.frame_type = 0xFE; break;
        default: h.frame_type = 0; break;
        }
    }
    // The second number separates subtypes that share a frame_type: 0, 18 and 20 all use 0xFD and
    // are told apart by 0, 1 and 2.
    h.frame_sub_type = (sub == 18 || sub == 19) ? 1 : (sub == 20 ? 2 : 0);

    AddExHeader(f, kVideo, f->frame_pointer, f->frame_size, encrypted);

    // A number from the caller replaces the counter, and later frames without one continue from
    // it.
    if (f->frame_seq != 0) m_nVFrameNum = f->frame_seq;
    h.frame_num = m_nVFrameNum;
    if (f->frame_time != 0) {
        h.frame_time_stamp = static_cast<uint16_t>(f->frame_time);
    } else if (m_nFrameRate != 0) {
        // Numbering starts at 1, so frame 1 falls at 0 ms, and frame number 0 is caught before the
        // subtraction can wrap. Multiplying before dividing keeps rounding from adding up: at 30
        // frames per second, frame 2 gets 33 and frame 31 exactly 1000.
        const uint64_t ms = m_nVFrameNum != 0 ? (static_cast<uint64_t>(m_nVFrameNum) - 1) * 1000 : 0;
        m_nTimeOffset = static_cast<uint32_t>(ms / m_nFrameRate);
        // Only the low 16 bits are stored, so the stamp wraps: 65560 ms is written as 24.
        h.frame_time_stamp = static_cast<uint16_t>(m_nTimeOffset);
    } else {
        h.frame_time_stamp = 0;
    }
    h.frame_date = DateFrame(f);

    DescribeVideoFrame(&m_outInfo, f, f->frame_rate);

    const int32_t rc = WriteFrame(f->frame_pointer, f->frame_size);
    ++m_nVFrameNum;
    return rc;
}

int32_t CKavPacket::InputAudio(BLFrameInfo* f) {
    if (f->frame_pointer == nullptr || f->frame_size == 0 || !PayloadFits(f->frame_size)) return BL_ERR_PARAM_ERR;
    BeginFrameInfo(&m_outInfo, f);

    bool encrypted = false;
    if (EncryptPayload(f, &encrypted) != BL_ERR_NOERR) return BL_ERR_PARAM_ERR;

    m_bAudio = true;
    m_nAEncodeType = f->frame_encode;
    m_nChannel = f->channels;
    m_nSampleRate = f->sample_rate;
    m_nBitRate = f->bit_rate;
    m_nBitPerSample = f->bit_per_sample;

    Kav_Header& h = m_PacketHeader;
    h.frame_type = 0xF0;
    h.frame_sub_type = 0;
    h.channel = 1;
    h.frame_sub_num = 0;

    AddExHeader(f, kAudio, f->frame_pointer, f->frame_size, encrypted);

    if (f->frame_time != 0) {
        h.frame_time_stamp = static_cast<uint16_t>(f->frame_time);
    } else {
        // The frame is stamped before the clock advances, so the first one without a time gets 0.
        h.frame_time_stamp = static_cast<uint16_t>(m_nAudioTimeOffset);
        const double duration = CCalculateTime::GetAudioDuration(f);
        const double whole = static_cast<double>(static_cast<int64_t>(duration));
        m_nAudioTimeOffset = static_cast<int32_t>(static_cast<int64_t>(m_nAudioTimeOffset) + static_cast<int64_t>(whole));
        // The fraction lost by whole milliseconds is carried over. With frames of 21.4 ms the
        // residual reaches 1.2 after the third, which adds one: the stamps run 0, 21, 42, 64.
        m_dAudioResidual += duration - whole;
        if (m_dAudioResidual > 1) {
            ++m_nAudioTimeOffset;
            m_dAudioResidual -= static_cast<double>(static_cast<int64_t>(m_dAudioResidual));
        }
    }
    // As with video, a caller's number resets the counter, which goes on from the following value.
    const uint32_t num = f->frame_seq != 0 ? f->frame_seq : m_nAFrameNum;
    h.frame_num = num;
    m_nAFrameNum = num + 1;
    h.frame_date = DateFrame(f);

    DescribeAudioFrame(&m_outInfo, f);

    return WriteFrame(f->frame_pointer, f->frame_size);
}

int32_t CKavPacket::InputExt(BLFrameInfo* f) {
    if (f->frame_pointer == nullptr || f->frame_size == 0 || !PayloadFits(f->frame_size)) return BL_ERR_PARAM_ERR;
    // m_outInfo is shared with video and audio, so it is cleared lest a data frame carry the
    // previous frame's description.
    std::memset(&m_outInfo, 0, sizeof m_outInfo);

    Kav_Header& h = m_PacketHeader;
    h.frame_type = 0xF1;
    h.channel = 1;
    h.frame_sub_num = 0;
    h.frame_sub_type = DataSubType(f->frame_sub_type);

    const uint8_t* payload = f->frame_pointer;
    uint32_t size = f->frame_size;
    if (h.frame_sub_type == 6) {
        // At most 4096 - 12 = 4084 bytes fit behind the head. A larger watermark is skipped with a
        // success code, before a frame number is used up.
        if (size > kWatermarkBufferSize - kWatermarkHeadSize) return BL_ERR_NOERR;  // dropped by rule
        const char* kind = f->frame_sub_type == 4 ? "TEXT" : (f->frame_sub_type == 5 ? "JPEG" : "BMP ");
        std::memcpy(&m_Water.nType, kind, 4);
        m_Water.nCrc32Ret = GetCRC32(payload, static_cast<int32_t>(size));
        m_Water.nDataLen = size;
        // The head is written as kind, CRC and length; the CRC covers only the caller's bytes, not
        // the head.
        std::memcpy(m_pWaterBuffer, kind, 4);
        LSB_uint32_to_memory(m_pWaterBuffer + 4, m_Water.nCrc32Ret);
        LSB_uint32_to_memory(m_pWaterBuffer + 8, m_Water.nDataLen);
        std::memcpy(m_pWaterBuffer + kWatermarkHeadSize, payload, size);
        // From here the payload is the buffer with its head, so the checksum and the record length
        // include the 12 bytes.
        payload = m_pWaterBuffer;
        size += kWatermarkHeadSize;
    }

    AddExHeader(f, kData, payload, size, false);

    // A data frame without a time takes the last offset that InputVideo computed from its frame
    // counter.
    h.frame_time_stamp = static_cast<uint16_t>(f->frame_time != 0 ? f->frame_time : m_nTimeOffset);
    const uint32_t num = f->frame_seq != 0 ? f->frame_seq : m_nExtNum;
    h.frame_num = num;
    m_nExtNum = num + 1;
    // Without a date the last clock reading is reused rather than a new one taken.
    h.frame_date = f->frame_data != 0 ? DateOf(static_cast<time_t>(f->frame_data)) : get_current_kav_time(m_nCurTime, m_localClock);

    return WriteFrame(payload, size);
}

} }  // namespace Kavro::Borlet
