/*
 * Loads four codec cores at run time, each into its own static table of function pointers. The
 * loaders share one pattern: the first call opens the library and looks up its entries, and the
 * table is handed out only if all of them were found. The cores are independent, so one that fails
 * to load does not disable the coders of the others.
 */
#include "Common/CoreLibs.h"

#include "Ostel/LazyLibrary.h"

namespace Kavro { namespace AudioCodecs {

// Expects a table named core in the calling function. The name is used both as symbol text and as
// field name, so the two must match.
#define KAVRO_CORE_FIND(lib, name) FindEntry(lib, #name, core.name)

const G722Lib* G722LibLoad() {
    static G722Lib core;
    // The initialiser runs once, even when several threads call first, and its failure is kept
    // too. The lambda can fill core without a capture because core is static.
    static const bool loaded = [] {
        void* lib = OpenLazyLibrary(KAVRO_SPANDSP_SONAME);
        return KAVRO_CORE_FIND(lib, g722_encode_init) && KAVRO_CORE_FIND(lib, g722_encode) &&
               KAVRO_CORE_FIND(lib, g722_encode_free) && KAVRO_CORE_FIND(lib, g722_decode_init) &&
               KAVRO_CORE_FIND(lib, g722_decode) && KAVRO_CORE_FIND(lib, g722_decode_free);
    }();
    return loaded ? &core : nullptr;
}

const G729Lib* G729LibLoad() {
    static G729Lib core;
    static const bool loaded = [] {
        void* lib = OpenLazyLibrary(KAVRO_BCG729_SONAME);
        return KAVRO_CORE_FIND(lib, initBcg729EncoderChannel) && KAVRO_CORE_FIND(lib, bcg729Encoder) &&
               KAVRO_CORE_FIND(lib, closeBcg729EncoderChannel) && KAVRO_CORE_FIND(lib, initBcg729DecoderChannel) &&
               KAVRO_CORE_FIND(lib, bcg729Decoder) && KAVRO_CORE_FIND(lib, closeBcg729DecoderChannel);
    }();
    return loaded ? &core : nullptr;
}

const ShineLib* ShineLibLoad() {
    static ShineLib core;
    static const bool loaded = [] {
        void* lib = OpenLazyLibrary(KAVRO_SHINE_SONAME);
        return KAVRO_CORE_FIND(lib, shine_check_config) && KAVRO_CORE_FIND(lib, shine_set_config_mpeg_defaults) &&
               KAVRO_CORE_FIND(lib, shine_initialise) && KAVRO_CORE_FIND(lib, shine_samples_per_pass) &&
               KAVRO_CORE_FIND(lib, shine_encode_buffer_interleaved) && KAVRO_CORE_FIND(lib, shine_close);
    }();
    // One missing symbol gives null, so a partly filled table never reaches a coder.
    return loaded ? &core : nullptr;
}

const OpusLib* OpusLibLoad() {
    static OpusLib core;
    static const bool loaded = [] {
        void* lib = OpenLazyLibrary(KAVRO_OPUS_SONAME);
        return KAVRO_CORE_FIND(lib, opus_encoder_create) && KAVRO_CORE_FIND(lib, opus_encoder_ctl) &&
               KAVRO_CORE_FIND(lib, opus_encode) && KAVRO_CORE_FIND(lib, opus_encoder_destroy) &&
               KAVRO_CORE_FIND(lib, opus_decoder_create) && KAVRO_CORE_FIND(lib, opus_decoder_ctl) &&
               KAVRO_CORE_FIND(lib, opus_decode) && KAVRO_CORE_FIND(lib, opus_decoder_destroy) &&
               KAVRO_CORE_FIND(lib, opus_packet_get_nb_samples);
    }();
    return loaded ? &core : nullptr;
}

#undef KAVRO_CORE_FIND

} }  // namespace Kavro::AudioCodecs
