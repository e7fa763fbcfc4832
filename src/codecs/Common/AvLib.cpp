/*
 * Opens libavutil and libavcodec at run time and fills one process-wide table of function pointers
 * with their entries. AvLibLoad does this through Load on its first call, and hands the table out
 * only when both libraries opened and every listed entry was found. Coders then call the libraries
 * through that table.
 */
#include "Common/AvLib.h"

#include <string>

#include "Ostel/LazyLibrary.h"

namespace Kavro { namespace AudioCodecs {

namespace {

// The SONAME of the version the coders were built against.
std::string Soname(const char* base, int major) { return std::string(base) + ".so." + std::to_string(major); }

bool Load(AvLib& av) {
    void* util = OpenLazyLibrary(Soname("libavutil", LIBAVUTIL_VERSION_MAJOR).c_str());
    void* codec = OpenLazyLibrary(Soname("libavcodec", LIBAVCODEC_VERSION_MAJOR).c_str());
    if (util == nullptr || codec == nullptr) return false;
// The name serves both as the symbol text and as the AvLib field, so a new entry needs the same
// spelling in the struct and in this chain.
#define KAVRO_AV_FIND(lib, name) FindEntry(lib, #name, av.name)
    return KAVRO_AV_FIND(codec, avcodec_find_encoder) && KAVRO_AV_FIND(codec, avcodec_find_decoder) &&
           KAVRO_AV_FIND(codec, avcodec_find_encoder_by_name) && KAVRO_AV_FIND(codec, avcodec_find_decoder_by_name) &&
           KAVRO_AV_FIND(codec, avcodec_alloc_context3) && KAVRO_AV_FIND(codec, avcodec_free_context) &&
           KAVRO_AV_FIND(codec, avcodec_open2) && KAVRO_AV_FIND(codec, avcodec_send_frame) &&
           KAVRO_AV_FIND(codec, avcodec_receive_packet) && KAVRO_AV_FIND(codec, avcodec_send_packet) &&
           KAVRO_AV_FIND(codec, avcodec_receive_frame) && KAVRO_AV_FIND(codec, avcodec_flush_buffers) &&
           KAVRO_AV_FIND(codec, av_packet_alloc) && KAVRO_AV_FIND(codec, av_packet_free) &&
           KAVRO_AV_FIND(codec, av_packet_unref) && KAVRO_AV_FIND(codec, av_new_packet) &&
           KAVRO_AV_FIND(util, av_frame_alloc) && KAVRO_AV_FIND(util, av_frame_free) &&
           KAVRO_AV_FIND(util, av_frame_unref) && KAVRO_AV_FIND(util, av_frame_get_buffer) &&
           KAVRO_AV_FIND(util, av_frame_make_writable) && KAVRO_AV_FIND(util, av_channel_layout_copy) &&
           KAVRO_AV_FIND(util, av_channel_layout_default) && KAVRO_AV_FIND(util, av_channel_layout_from_mask) &&
           KAVRO_AV_FIND(util, av_opt_set_int);
#undef KAVRO_AV_FIND
}

}  // namespace

const AvLib* AvLibLoad() {
    static AvLib av;
    // Runs once, even when several threads call first. A failed load is kept as well, so later
    // calls do not try again.
    static const bool loaded = Load(av);
    return loaded ? &av : nullptr;
}

} }  // namespace Kavro::AudioCodecs
