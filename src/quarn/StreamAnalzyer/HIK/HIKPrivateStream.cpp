#include "StreamAnalzyer/HIK/HIKPrivateStream.h"

namespace Kavro { namespace Quarn {

bool CHikPrivateStream::IsGroupHeader(const HIK_GROUP_HEADER* group, unsigned& width, unsigned& height,
                                      const HIK_FILE_HEADER* fileHead)
{
    if (group == nullptr || group->start_code != 1)
        return false;
    const uint32_t kind = group->is_audio;
    if (kind != 0x1000 && kind != 0x1001)
        return false;
    const uint32_t blocks = group->block_number;
    if (blocks < 0x1000 || blocks > (kind == 0x1000 ? 0x1003u : 0x1006u))
        return false;
    const uint32_t mode = group->picture_mode;
    if (!((mode >= 0x1001 && mode <= 0x1007) || (mode >= 0x2001 && mode <= 0x3001)))
        return false;
    if (kind == 0x1001)
        return true;
    return IsValidPictureSize(group, width, height, fileHead);
}

bool CHikPrivateStream::IsValidPictureSize(const HIK_GROUP_HEADER* group, unsigned& width, unsigned& height,
                                           const HIK_FILE_HEADER* fileHead)
{
    if (group == nullptr)
        return false;
    uint32_t size = group->image_size;
    const bool isCode = size >= 0x1001 && size <= 0x1008;
    if (fileHead == nullptr) {
        if (!isCode) {
            width = size & 0xFFFF;
            height = size >> 16;
        }
        return true;
    }
    if (fileHead->version == 0x20020302)
        size = fileHead->image_size;
    if (size < 0x1001 || size > 0x1008) {
        width = size & 0xFFFF;
        height = size >> 16;
        return true;
    }
    // width, PAL height, NTSC height by size code; 0 marks a size the system lacks.
    static const unsigned kSizes[8][3] = {{352, 288, 240}, {176, 144, 128}, {704, 576, 480}, {704, 288, 240},
                                          {96, 80, 64},    {320, 0, 240},   {160, 0, 128},   {528, 384, 320}};
    const unsigned* entry = kSizes[size - 0x1001];
    unsigned h;
    if (fileHead->video_format == 0x1001)
        h = entry[1];
    else if (fileHead->video_format == 0x1002)
        h = entry[2];
    else
        return false;
    if (h == 0)
        return false;
    width = entry[0];
    height = h;
    return true;
}

bool CHikPrivateStream::IsBlockHeader(const HIK_BLOCK_HEADER* block, unsigned width, unsigned height)
{
    if (block == nullptr)
        return false;
    const uint32_t type = block->block_type;
    const uint32_t size = block->block_size;
    if (type >= 0x1003 && type <= 0x1005)
        return size <= width * 3u * height / 2u;
    if (type == 0x1001 || type == 0x1002)
        return size <= 1024;
    if (type == 0x2001 || type == 0x2002 || (type >= 0x3001 && type <= 0x3003))
        return size <= 5120;
    return false;
}

} }  // namespace Kavro::Quarn
