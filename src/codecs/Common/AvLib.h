// libavcodec and libavutil, loaded by their SONAMEs the first time a coder needs them, so
// that a process which transcodes no audio never maps them. Every call into the two
// libraries goes through AvLib.
#ifndef KAVRO_AUDIOCODECS_AVLIB_H
#define KAVRO_AUDIOCODECS_AVLIB_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

namespace Kavro { namespace AudioCodecs {

struct AvLib {
#define KAVRO_AV_ENTRY(name) decltype(&::name) name
    KAVRO_AV_ENTRY(avcodec_find_encoder);
    KAVRO_AV_ENTRY(avcodec_find_decoder);
    KAVRO_AV_ENTRY(avcodec_find_encoder_by_name);
    KAVRO_AV_ENTRY(avcodec_find_decoder_by_name);
    KAVRO_AV_ENTRY(avcodec_alloc_context3);
    KAVRO_AV_ENTRY(avcodec_free_context);
    KAVRO_AV_ENTRY(avcodec_open2);
    KAVRO_AV_ENTRY(avcodec_send_frame);
    KAVRO_AV_ENTRY(avcodec_receive_packet);
    KAVRO_AV_ENTRY(avcodec_send_packet);
    KAVRO_AV_ENTRY(avcodec_receive_frame);
    KAVRO_AV_ENTRY(avcodec_flush_buffers);
    KAVRO_AV_ENTRY(av_packet_alloc);
    KAVRO_AV_ENTRY(av_packet_free);
    KAVRO_AV_ENTRY(av_packet_unref);
    KAVRO_AV_ENTRY(av_new_packet);
    KAVRO_AV_ENTRY(av_frame_alloc);
    KAVRO_AV_ENTRY(av_frame_free);
    KAVRO_AV_ENTRY(av_frame_unref);
    KAVRO_AV_ENTRY(av_frame_get_buffer);
    KAVRO_AV_ENTRY(av_frame_make_writable);
    KAVRO_AV_ENTRY(av_channel_layout_copy);
    KAVRO_AV_ENTRY(av_channel_layout_default);
    KAVRO_AV_ENTRY(av_channel_layout_from_mask);
    KAVRO_AV_ENTRY(av_opt_set_int);
#undef KAVRO_AV_ENTRY
};

// The libraries' entries, loaded on the first call; null when they cannot be loaded (a
// coder then fails to open, as when the codec is missing).
const AvLib* AvLibLoad();

// A coder found through one of the find entries, the libraries loaded first; null when
// they cannot be loaded or lack it.
template <typename Find, typename Key>
const AVCodec* AvFind(Find AvLib::*entry, Key key) {
    const AvLib* av = AvLibLoad();
    return av != nullptr ? (av->*entry)(key) : nullptr;
}

// The loaded entries; only for a coder that opened, so after AvLibLoad succeeded.
inline const AvLib& Av() { return *AvLibLoad(); }

} }  // namespace Kavro::AudioCodecs

#endif
