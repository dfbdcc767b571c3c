// MP3 to WAV conversion: the file is read whole into memory, the ID3v2 tags
// in front of the audio are passed over, the rest is decoded frame by
// frame with libmad, and written as 16-bit PCM behind a 44-byte RIFF header
// that is filled in last, once the data size is known. The WAV file takes
// the output's name only when it is complete (outfile.cpp).
#include "convert.h"
#include "id3v2.h"
#include "outfile.h"

#include <mad.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Samples of one synthesized frame, at most: two channels of 1152.
constexpr unsigned max_channels = 2;
constexpr unsigned max_frame_samples = 1152;

// A bigger stream buffer than the default keeps write calls few.
constexpr size_t output_buffer_size = 256 * 1024;

void put16(unsigned char *p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

void put32(unsigned char *p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

// First guess and growth step of the input buffer for an input of unknown
// size.
constexpr size_t input_chunk = 64 * 1024;

enum ReadResult { read_ok, read_no_memory, read_failed };

// Reads the input to its end into one heap block with MAD_BUFFER_GUARD spare
// bytes behind the data, starting with room for guess bytes and growing as
// needed. On read_failed errno tells why.
ReadResult read_input(FILE *in, size_t guess, unsigned char **data, size_t *size) {
    size_t capacity = guess;
    unsigned char *buffer = nullptr;
    if (capacity <= SIZE_MAX - MAD_BUFFER_GUARD)
        buffer = static_cast<unsigned char *>(malloc(capacity + MAD_BUFFER_GUARD));
    if (!buffer) return read_no_memory;
    size_t got = 0;
    for (;;) {
        got += fread(buffer + got, 1, capacity - got, in);
        if (got < capacity) break;  // the end, or a read error
        // The buffer is full: one more byte tells whether the input goes on.
        const int c = getc(in);
        if (c == EOF) break;
        const size_t step = capacity < input_chunk ? input_chunk : capacity;
        unsigned char *bigger = nullptr;
        if (capacity <= SIZE_MAX - MAD_BUFFER_GUARD - step)
            bigger =
                static_cast<unsigned char *>(realloc(buffer, capacity + step + MAD_BUFFER_GUARD));
        if (!bigger) {
            free(buffer);
            return read_no_memory;
        }
        buffer = bigger;
        capacity += step;
        buffer[got++] = static_cast<unsigned char>(c);
    }
    if (ferror(in)) {
        const int saved = errno;
        free(buffer);
        errno = saved;
        return read_failed;
    }
    *data = buffer;
    *size = got;
    return read_ok;
}

// True when f is a regular file and the very file open on descriptor fd.
bool same_regular_file(FILE *f, int fd) {
    struct stat a, b;
    return fstat(fileno(f), &a) == 0 && fstat(fd, &b) == 0 && S_ISREG(a.st_mode) &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Writes the 44-byte header at the start of the file; 0 or -1 (errno set).
int write_header(FILE *out, const WavFormat &fmt) {
    unsigned char header[wav_header_size];
    build_wav_header(header, fmt.total_bytes, fmt.channels, fmt.sample_rate);
    if (fseek(out, 0, SEEK_SET) != 0) return -1;
    if (fwrite(header, 1, sizeof header, out) != sizeof header) return -1;
    return 0;
}

}  // namespace

int16_t scale_sample(int32_t sample) {
    // Round by adding half a step, clip to [-1.0, 1.0 - 1 ulp], drop the
    // low bits. The clip is applied before the addition, moved by the same
    // half step, so that samples near the 32-bit limits (libmad allows up
    // to +/-8.0) cannot overflow; the result is the same.
    const int32_t half = int32_t(1) << (MAD_F_FRACBITS - 16);
    const int32_t one = int32_t(1) << MAD_F_FRACBITS;
    const int32_t low = -one - half;
    const int32_t high = one - 1 - half;
    int32_t s = sample < low ? low : sample > high ? high : sample;
    s += half;
    return static_cast<int16_t>(s >> (MAD_F_FRACBITS + 1 - 16));
}

// Converts one synthesized frame into interleaved little-endian 16-bit
// samples. Kept to plain array loops over int16_t so that the compiler can
// vectorise them.
static void convert_frame(unsigned char *out, const mad_fixed_t *left, const mad_fixed_t *right,
                          unsigned channels, unsigned count) {
    int16_t samples[max_channels * max_frame_samples];
    if (channels == 2) {
        for (unsigned i = 0; i < count; i++) {
            samples[2 * i] = scale_sample(left[i]);
            samples[2 * i + 1] = scale_sample(right[i]);
        }
    } else {
        for (unsigned i = 0; i < count; i++) samples[i] = scale_sample(left[i]);
    }
    const unsigned n = count * channels;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    memcpy(out, samples, n * sizeof(int16_t));
#else
    for (unsigned i = 0; i < n; i++) {
        const uint16_t v = static_cast<uint16_t>(samples[i]);
        out[2 * i] = static_cast<unsigned char>(v);
        out[2 * i + 1] = static_cast<unsigned char>(v >> 8);
    }
#endif
}

void build_wav_header(unsigned char h[wav_header_size], uint32_t total_bytes, uint16_t channels,
                      uint32_t sample_rate) {
    const uint16_t block_align = static_cast<uint16_t>(channels * 2);
    memcpy(h, "RIFF", 4);
    put32(h + 4, total_bytes + 36);
    memcpy(h + 8, "WAVE", 4);
    memcpy(h + 12, "fmt ", 4);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, channels);
    put32(h + 24, sample_rate);
    put32(h + 28, uint32_t(block_align) * sample_rate);
    put16(h + 32, block_align);
    put16(h + 34, 16);
    memcpy(h + 36, "data", 4);
    put32(h + 40, total_bytes);
}

bool is_tag_frame(const unsigned char *frame, size_t length) {
    if (length < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return false;
    const unsigned version = (frame[1] >> 3) & 3;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    const unsigned layer = (frame[1] >> 1) & 3;    // 1 is layer III
    const bool crc = (frame[1] & 1) == 0;
    const bool mono = (frame[3] >> 6) == 3;
    if (layer != 1 || version == 1) return false;
    // The audio data starts behind the header, its CRC and the side
    // information, whose size depends on the version and the channels.
    // Encoders place the tag there as if there were no CRC, so with a CRC
    // it is looked for at both places.
    const size_t side_info = version == 3 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    for (size_t at = 4 + side_info; at <= 4 + side_info + (crc ? 2 : 0); at += 2) {
        if (length < at + 4) break;
        const unsigned char *tag = frame + at;
        if (memcmp(tag, "Xing", 4) == 0 || memcmp(tag, "Info", 4) == 0 ||
            memcmp(tag, "LAME", 4) == 0)
            return true;
    }
    return false;
}

int decode_to_wav(const unsigned char *data, size_t length, FILE *out, uint32_t max_data_bytes,
                  WavFormat *fmt) {
    *fmt = WavFormat{0, 0, 0, 0};

    // About 32 KiB in all, which the stack holds comfortably.
    struct Decoder {
        mad_stream stream;
        mad_frame frame;
        mad_synth synth;
        unsigned char pcm[max_channels * max_frame_samples * 2];
    };
    Decoder dec;

    mad_stream_init(&dec.stream);
    mad_frame_init(&dec.frame);
    mad_synth_init(&dec.synth);
    mad_stream_buffer(&dec.stream, data, length);

    int result = decode_ok;
    bool first = true;
    for (;;) {
        if (mad_frame_decode(&dec.frame, &dec.stream) == -1) {
            // Recoverable errors (lost sync, damaged frame data) skip to the
            // next frame; anything else, normally the end of the buffer,
            // ends the decoding.
            if (MAD_RECOVERABLE(dec.stream.error)) continue;
            break;
        }
        // The tag frame an encoder puts first holds no audio and would
        // decode as a frame of silence; as silence it leaves the synthesis
        // state as it found it, so it can be left out unsynthesized.
        if (first) {
            first = false;
            const unsigned char *start = dec.stream.this_frame;
            if (start && dec.stream.next_frame > start &&
                is_tag_frame(start, size_t(dec.stream.next_frame - start)))
                continue;
        }
        mad_synth_frame(&dec.synth, &dec.frame);
        fmt->frames++;
        const mad_pcm &pcm = dec.synth.pcm;
        fmt->sample_rate = pcm.samplerate;
        fmt->channels = pcm.channels;

        unsigned channels = pcm.channels < max_channels ? pcm.channels : max_channels;
        unsigned count = pcm.length < max_frame_samples ? pcm.length : max_frame_samples;
        if (channels == 0 || count == 0) continue;
        const uint32_t step = channels * 2;

        // Whole sample frames only, and never past what the header can hold.
        uint32_t room =
            fmt->total_bytes < max_data_bytes ? (max_data_bytes - fmt->total_bytes) / step : 0;
        if (count > room) {
            count = room;
            result = decode_too_large;
        }

        convert_frame(dec.pcm, pcm.samples[0], pcm.samples[1], channels, count);
        const size_t bytes = size_t(count) * step;
        if (bytes && fwrite(dec.pcm, 1, bytes, out) != bytes) {
            result = decode_write_error;
            break;
        }
        fmt->total_bytes += static_cast<uint32_t>(bytes);
        if (result == decode_too_large) break;
    }

    int saved = errno;
    mad_frame_finish(&dec.frame);
    mad_stream_finish(&dec.stream);
    errno = saved;
    return result;
}

int mp3towav_main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "Usage: %s <input.mp3> <output.wav>\n",
                argc > 0 && argv[0] ? argv[0] : "mp3towav");
        return 1;
    }

    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        perror("Error opening input file");
        return 1;
    }
    // The output replaces the input only once the input is read, but one
    // file cannot be both: an output that writes in place (standard
    // output, say) would lose the input before it was read.
    struct stat in_st, out_st;
    if (fstat(fileno(in), &in_st) == 0 && S_ISREG(in_st.st_mode) && stat(argv[2], &out_st) == 0 &&
        in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
        fputs("Error opening output file: it is the input file\n", stderr);
        fclose(in);
        return 1;
    }
    OutputFile output;
    if (open_output(argv[2], &output) != 0) {
        perror("Error opening output file");
        fclose(in);
        return 1;
    }
    FILE *out = output.f;
    static char output_buffer[output_buffer_size];
    setvbuf(out, output_buffer, _IOFBF, sizeof output_buffer);

    // Room for the header, which is written once the sizes are known. An
    // output that cannot seek (a pipe) could never get its header.
    if (fseek(out, wav_header_size, SEEK_SET) != 0) {
        perror("Error writing output file");
        fclose(in);
        discard_output(&output);
        return 1;
    }

    struct stat st;
    if (fstat(fileno(in), &st) != 0) {
        perror("stat failed");
        fclose(in);
        discard_output(&output);
        return 1;
    }

    // A regular file's size is the first guess for the buffer; other inputs
    // (a pipe, a terminal) say nothing about their size.
    size_t guess = input_chunk;
    if (S_ISREG(st.st_mode))
        guess = st.st_size >= 0 && static_cast<uintmax_t>(st.st_size) <= SIZE_MAX
                    ? static_cast<size_t>(st.st_size)
                    : SIZE_MAX;
    unsigned char *buffer = nullptr;
    size_t got = 0;
    const ReadResult read = read_input(in, guess, &buffer, &got);
    if (read != read_ok) {
        if (read == read_no_memory)
            fputs("Memory allocation failed\n", stderr);
        else
            perror("Error reading input file");
        fclose(in);
        discard_output(&output);
        return 1;
    }
    fclose(in);
    // libmad reads up to MAD_BUFFER_GUARD bytes beyond the end of a frame;
    // without zeroed bytes after the data the final frame would not decode.
    memset(buffer + got, 0, MAD_BUFFER_GUARD);

    // Tags in front of the audio are not given to the decoder.
    const size_t tags = id3v2_tags_size(buffer, got);
    WavFormat fmt;
    int result =
        decode_to_wav(buffer + tags, got - tags + MAD_BUFFER_GUARD, out, wav_max_data_bytes, &fmt);
    free(buffer);

    if (result == decode_write_error || (fmt.frames && write_header(out, fmt) != 0) ||
        fflush(out) != 0) {
        perror("Error writing output file");
        discard_output(&output);
        return 1;
    }
    if (fmt.frames == 0) {
        fputs("No MPEG audio frames found in the input file\n", stderr);
        discard_output(&output);
        return 1;
    }
    // The done line goes to standard output, unless that is the output file
    // itself (mp3towav IN /dev/stdout > OUT.wav), whose header the line would
    // overwrite: then to standard error, unless that is the output file too.
    FILE *report = stdout;
    if (same_regular_file(out, STDOUT_FILENO))
        report = same_regular_file(out, STDERR_FILENO) ? nullptr : stderr;
    if (commit_output(&output) != 0) {
        perror("Error writing output file");
        return 1;
    }
    if (result == decode_too_large) {
        fprintf(stderr, "PCM data too large for a WAV file: stopped after %u bytes.\n",
                static_cast<unsigned>(fmt.total_bytes));
        return 1;
    }
    if (report)
        fprintf(report, "Done. Decoded %u bytes of PCM data.\n",
                static_cast<unsigned>(fmt.total_bytes));
    return 0;
}
