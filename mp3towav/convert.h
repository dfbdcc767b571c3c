// MP3 to WAV conversion: sample scaling, the WAV header and the decode loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Size of the canonical RIFF WAVE header written in front of the samples.
constexpr size_t wav_header_size = 44;

// Largest data size a WAV file can describe: the RIFF chunk size
// (data size + 36) must still fit its 32-bit field.
constexpr uint32_t wav_max_data_bytes = 0xFFFFFFFFu - 36;

// What the decode loop has written so far.
struct WavFormat {
    uint32_t total_bytes;  // PCM bytes written
    uint16_t channels;     // channel count of the last synthesized frame
    uint32_t sample_rate;  // sample rate of the last synthesized frame
    uint32_t frames;       // audio frames synthesized
};

// Results of decode_to_wav.
constexpr int decode_ok = 0;           // decoding ran to its end
constexpr int decode_write_error = 1;  // a write to the output failed (errno set)
constexpr int decode_too_large = 2;    // stopped at max_data_bytes

// libmad fixed-point sample (28 fraction bits) to 16-bit PCM: round by half
// a step, clip to [-1.0, 1.0), drop the 13 low bits.
int16_t scale_sample(int32_t sample);

// Fills the 44-byte header for the given data size and format.
void build_wav_header(unsigned char header[wav_header_size], uint32_t total_bytes,
                      uint16_t channels, uint32_t sample_rate);

// Decodes the whole of data[0, length) with libmad and appends the PCM
// samples to out at its current position, interleaved little-endian.
// length must include MAD_BUFFER_GUARD zero bytes after the file's own bytes
// so that the final frame decodes. A first frame that carries an encoder's
// Xing, Info or LAME tag holds no audio and is left out. Sample frames that
// would take the data beyond max_data_bytes are not written. fmt receives
// the totals.
int decode_to_wav(const unsigned char *data, size_t length, FILE *out, uint32_t max_data_bytes,
                  WavFormat *fmt);

// True when frame[0, length), a whole MPEG frame from its header on, is a
// layer III frame that carries a Xing, Info or LAME tag where its audio data
// would start: the frame that encoders put in front of the audio to
// describe the file, which decodes as silence.
bool is_tag_frame(const unsigned char *frame, size_t length);

// The whole program: mp3towav IN.mp3 OUT.wav.
int mp3towav_main(int argc, char **argv);
