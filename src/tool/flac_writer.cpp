// The FLAC encoder of the audio phase: libFLAC's stream encoder at its
// default compression level, writing through an unbuffered stream so that
// every failed write is seen where it happens, with a Vorbis comment block,
// a seek table and room for later tags ahead of the frames.
#include "flac_writer.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

#include "byte_order.h"
#include "utf8_text.h"

namespace {

constexpr uint32_t CHANNELS = 2;
constexpr uint32_t BITS_PER_SAMPLE = 16;
constexpr uint32_t BYTES_PER_FRAME = 4;
// The level the flac command takes by default.
constexpr uint32_t COMPRESSION_LEVEL = 5;
// Frames read and encoded at one time (256 KiB of samples).
constexpr uint32_t CHUNK_FRAMES = 64 * 1024;
// A seek point every ten seconds, and the padding the flac command leaves
// for tags added later.
constexpr uint32_t SEEK_POINT_SECONDS = 10;
constexpr uint32_t PADDING_BYTES = 8192;

struct EncoderDeleter {
    void operator()(FLAC__StreamEncoder *encoder) const { FLAC__stream_encoder_delete(encoder); }
};
using Encoder = std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter>;

struct MetadataDeleter {
    void operator()(FLAC__StreamMetadata *block) const { FLAC__metadata_object_delete(block); }
};
using Metadata = std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter>;

// Bytes taken as ISO 8859-1, as UTF-8: how cue sheets written on other
// systems often hold their titles.
std::string utf8_from_latin1(const std::string &text)
{
    std::string converted;
    for (char byte : text)
        append_utf8(converted, static_cast<unsigned char>(byte));
    return converted;
}

// The Vorbis comment block of the tags; null when memory runs out.
Metadata comment_block(const std::vector<VorbisComment> &comments)
{
    Metadata block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT));
    if (!block)
        return nullptr;
    for (const VorbisComment &comment : comments) {
        const auto *bytes = reinterpret_cast<const FLAC__byte *>(comment.value.data());
        const bool utf8 =
            FLAC__format_vorbiscomment_entry_value_is_legal(bytes, static_cast<uint32_t>(comment.value.size()));
        const std::string value = utf8 ? comment.value : utf8_from_latin1(comment.value);
        FLAC__StreamMetadata_VorbisComment_Entry entry;
        if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, comment.name.c_str(),
                                                                             value.c_str()))
            return nullptr;
        // Taken over by the block, freed with it.
        if (!FLAC__metadata_object_vorbiscomment_append_comment(block.get(), entry, false)) {
            std::free(entry.entry);
            return nullptr;
        }
    }
    return block;
}

// A seek table of points SEEK_POINT_SECONDS apart over the track's frames,
// filled in by the encoder.
Metadata seek_table_block(uint32_t frames, uint32_t sample_rate)
{
    Metadata block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_SEEKTABLE));
    if (!block || frames == 0)
        return block;
    if (!FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
            block.get(), sample_rate * SEEK_POINT_SECONDS, frames) ||
        !FLAC__metadata_object_seektable_template_sort(block.get(), true))
        return nullptr;
    return block;
}

Metadata padding_block()
{
    Metadata block(FLAC__metadata_object_new(FLAC__METADATA_TYPE_PADDING));
    if (block)
        block->length = PADDING_BYTES;
    return block;
}

FlacResult failed(uint32_t frames, int error)
{
    return {false, frames, std::strerror(error != 0 ? error : EIO)};
}

// Why the encoder stopped, in its own words unless a write failed.
FlacResult encoder_failure(const FLAC__StreamEncoder *encoder, uint32_t frames, int error)
{
    const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(encoder);
    if (state == FLAC__STREAM_ENCODER_IO_ERROR || state == FLAC__STREAM_ENCODER_CLIENT_ERROR || error != 0)
        return failed(frames, error);
    return {false, frames, std::string("encoder failed: ") + FLAC__StreamEncoderStateString[state]};
}

// Reads the track's frames in chunks and hands them to the encoder; false,
// with errno, when the encoder fails. `encoded` counts the frames passed.
bool encode_frames(FLAC__StreamEncoder *encoder, cdimage_handle *handle, int number, uint32_t frames,
                   uint32_t &encoded, EncodingProgress &progress)
{
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[CHUNK_FRAMES * BYTES_PER_FRAME]);
    std::unique_ptr<FLAC__int32[]> samples(new (std::nothrow) FLAC__int32[CHUNK_FRAMES * CHANNELS]);
    if (!bytes || !samples) {
        errno = ENOMEM;
        return false;
    }
    encoded = 0;
    while (encoded < frames) {
        const uint32_t wanted = frames - encoded < CHUNK_FRAMES ? frames - encoded : CHUNK_FRAMES;
        const uint32_t got = cdimage_handle_read_audio(handle, number, encoded, bytes.get(), wanted);
        for (uint32_t i = 0; i < got * CHANNELS; ++i)
            samples[i] = static_cast<int16_t>(little_endian_16(bytes.get() + 2 * static_cast<std::size_t>(i)));
        errno = 0;
        if (got > 0 && !FLAC__stream_encoder_process_interleaved(encoder, samples.get(), got))
            return false;
        encoded += got;
        progress.bytes.fetch_add(static_cast<uint64_t>(got) * BYTES_PER_FRAME, std::memory_order_relaxed);
        if (got < wanted)
            break;
    }
    return true;
}

}  // namespace

FlacResult encode_flac_track(cdimage_handle *handle, int number, int fd, uint32_t frames, uint32_t sample_rate,
                             const std::vector<VorbisComment> &comments, EncodingProgress &progress)
{
    std::FILE *file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        return failed(0, error);
    }
    // Unbuffered: a write that fails does so in the encoder's call, which
    // reports it, never in a flush at the close, whose failure it ignores.
    std::setvbuf(file, nullptr, _IONBF, 0);
    Encoder encoder(FLAC__stream_encoder_new());
    Metadata comment = comment_block(comments);
    Metadata seek_table = seek_table_block(frames, sample_rate);
    Metadata padding = padding_block();
    if (!encoder || !comment || !seek_table || !padding) {
        std::fclose(file);
        return failed(0, ENOMEM);
    }
    if (!FLAC__format_sample_rate_is_valid(sample_rate)) {
        std::fclose(file);
        return {false, 0, "FLAC holds no rate of " + std::to_string(sample_rate) + " Hz"};
    }
    FLAC__StreamMetadata *blocks[] = {comment.get(), seek_table.get(), padding.get()};
    FLAC__StreamEncoder *e = encoder.get();
    FLAC__stream_encoder_set_channels(e, CHANNELS);
    FLAC__stream_encoder_set_bits_per_sample(e, BITS_PER_SAMPLE);
    FLAC__stream_encoder_set_sample_rate(e, sample_rate);
    FLAC__stream_encoder_set_streamable_subset(e, FLAC__format_sample_rate_is_subset(sample_rate));
    FLAC__stream_encoder_set_compression_level(e, COMPRESSION_LEVEL);
    FLAC__stream_encoder_set_total_samples_estimate(e, frames);
    FLAC__stream_encoder_set_metadata(e, blocks, sizeof blocks / sizeof blocks[0]);

    errno = 0;
    if (FLAC__stream_encoder_init_FILE(e, file, nullptr, nullptr) != FLAC__STREAM_ENCODER_INIT_STATUS_OK) {
        const int error = errno;
        const FlacResult result = encoder_failure(e, 0, error);
        // An encoder that never started leaves the stream to its caller;
        // one that started closes it as it finishes.
        if (FLAC__stream_encoder_get_state(e) == FLAC__STREAM_ENCODER_UNINITIALIZED)
            std::fclose(file);
        else
            FLAC__stream_encoder_finish(e);
        return result;
    }
    uint32_t encoded = 0;
    progress.track.store(number, std::memory_order_relaxed);
    const bool fed = encode_frames(e, handle, number, frames, encoded, progress);
    const int feed_error = errno;
    if (!fed) {
        const FlacResult result = encoder_failure(e, encoded, feed_error);
        FLAC__stream_encoder_finish(e);
        return result;
    }
    // The last frames, then the stream's header rewritten with the frames
    // really encoded; the stream is closed either way.
    errno = 0;
    if (!FLAC__stream_encoder_finish(e))
        return encoder_failure(e, encoded, errno);
    return {true, encoded, ""};
}
