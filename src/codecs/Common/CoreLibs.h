// The packaged cores behind the speech, MP3 and Opus entry layers (spandsp's G.722,
// bcg729's G.729, shine's Layer III encoder, libopus), loaded by their SONAMEs the first
// time a coder of theirs opens. Every call into them goes through these entries.
#ifndef KAVRO_AUDIOCODECS_CORELIBS_H
#define KAVRO_AUDIOCODECS_CORELIBS_H

#include <spandsp.h>

// The cores' headers declare C functions without saying so.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
#include <shine/layer3.h>
}
#include <opus.h>

namespace Kavro { namespace AudioCodecs {

#define KAVRO_CORE_ENTRY(name) decltype(&::name) name

struct G722Lib {
    KAVRO_CORE_ENTRY(g722_encode_init);
    KAVRO_CORE_ENTRY(g722_encode);
    KAVRO_CORE_ENTRY(g722_encode_free);
    KAVRO_CORE_ENTRY(g722_decode_init);
    KAVRO_CORE_ENTRY(g722_decode);
    KAVRO_CORE_ENTRY(g722_decode_free);
};

struct G729Lib {
    KAVRO_CORE_ENTRY(initBcg729EncoderChannel);
    KAVRO_CORE_ENTRY(bcg729Encoder);
    KAVRO_CORE_ENTRY(closeBcg729EncoderChannel);
    KAVRO_CORE_ENTRY(initBcg729DecoderChannel);
    KAVRO_CORE_ENTRY(bcg729Decoder);
    KAVRO_CORE_ENTRY(closeBcg729DecoderChannel);
};

struct ShineLib {
    KAVRO_CORE_ENTRY(shine_check_config);
    KAVRO_CORE_ENTRY(shine_set_config_mpeg_defaults);
    KAVRO_CORE_ENTRY(shine_initialise);
    KAVRO_CORE_ENTRY(shine_samples_per_pass);
    KAVRO_CORE_ENTRY(shine_encode_buffer_interleaved);
    KAVRO_CORE_ENTRY(shine_close);
};

struct OpusLib {
    KAVRO_CORE_ENTRY(opus_encoder_create);
    KAVRO_CORE_ENTRY(opus_encoder_ctl);
    KAVRO_CORE_ENTRY(opus_encode);
    KAVRO_CORE_ENTRY(opus_encoder_destroy);
    KAVRO_CORE_ENTRY(opus_decoder_create);
    KAVRO_CORE_ENTRY(opus_decoder_ctl);
    KAVRO_CORE_ENTRY(opus_decode);
    KAVRO_CORE_ENTRY(opus_decoder_destroy);
    KAVRO_CORE_ENTRY(opus_packet_get_nb_samples);
};

#undef KAVRO_CORE_ENTRY

// The entries, loaded on the first call; null when the core cannot be loaded (its coders
// then fail to open).
const G722Lib* G722LibLoad();
const G729Lib* G729LibLoad();
const ShineLib* ShineLibLoad();
const OpusLib* OpusLibLoad();

} }  // namespace Kavro::AudioCodecs

#endif
