namespace Kavro { namespace AudioCodecs {
const char* AudioCodecsBuildTag() { return "audiocodecs"; }
} }
