// libavcodec as the independent peer of the codec tests: encodes and decodes mono 16-bit audio
// with one of its codecs, in process.
#ifndef KAVRO_TESTS_AVPEER_H
#define KAVRO_TESTS_AVPEER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace avpeer {

// Decodes data cut into packets of packetBytes with the named decoder (for example
// "g726le", "g729"); bitsPerCodedSample 0 leaves the decoder's default. Empty on failure.
std::vector<int16_t> Decode(const std::string& decoder, const std::vector<uint8_t>& data, int rate,
                            int bitsPerCodedSample, size_t packetBytes);

// Decodes packets of any sizes with the named decoder into interleaved 16-bit PCM (float and
// planar output converted); *outRate takes the decoder's output rate. Empty on failure.
std::vector<int16_t> DecodePackets(const std::string& decoder, const std::vector<std::vector<uint8_t>>& packets,
                                   int rate, int channels, int* outRate);

// Encodes mono PCM with the named encoder at the bit rate. Empty on failure.
std::vector<uint8_t> Encode(const std::string& encoder, const std::vector<int16_t>& pcm, int rate, int64_t bitRate);

}  // namespace avpeer

#endif
