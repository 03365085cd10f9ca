// The codecs of a CHD's hunks, through Debian's zlib, liblzma, libzstd and
// libFLAC, and the Huffman coding of the huff codec.
//
// The CD codecs split a hunk's frames into their sector bytes and their
// subcode, compressed one after the other. cdlz, cdzl and cdzs lead with a
// bit per frame (set: the sector was stored without its sync pattern and P
// and Q parity, which are rebuilt) and the length of the sector part (2
// bytes, 3 for hunks of 64 KiB or more). cdfl stores its sectors as FLAC
// audio, most significant byte first, and its subcode by deflate after the
// last FLAC frame. FLAC frames come without their stream header: a
// STREAMINFO block for 44.1 kHz stereo 16-bit audio is put ahead of them.
#include <cstring>

#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include "chd.h"
#include "sector_codes.h"

struct ChdCodecStates {
    z_stream inflater{};
    bool inflater_ready = false;
    lzma_stream lzma = LZMA_STREAM_INIT;
    ZSTD_DCtx *zstd = nullptr;
    FLAC__StreamDecoder *flac = nullptr;
    HuffmanDecoder huffman;
};

void ChdCodecStatesDeleter::operator()(ChdCodecStates *states) const
{
    if (states->inflater_ready)
        inflateEnd(&states->inflater);
    lzma_end(&states->lzma);
    ZSTD_freeDCtx(states->zstd);
    if (states->flac != nullptr)
        FLAC__stream_decoder_delete(states->flac);
    delete states;
}

namespace {

constexpr unsigned char SECTOR_SYNC[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// The STREAMINFO block put ahead of a hunk's FLAC frames: block size at 8
// and 10, sample rate, channels and bits at 18.
constexpr std::size_t FLAC_HEADER_SIZE = 0x2A;
constexpr std::size_t FLAC_MIN_BLOCK_OFFSET = 0x08;
constexpr std::size_t FLAC_MAX_BLOCK_OFFSET = 0x0A;
constexpr unsigned char FLAC_HEADER_TEMPLATE[FLAC_HEADER_SIZE] = {
    'f', 'L', 'a', 'C', 0x80, 0x00, 0x00, 0x22, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x0A, 0xC4, 0x42, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};
constexpr uint32_t FLAC_BYTES_PER_SAMPLE = 4;
// FLAC block sizes chdman encodes with: a quarter of the bytes, halved down
// to at most 2048 samples (2352 for the CD codec).
constexpr uint32_t FLAC_BLOCK_LIMIT = 2048;
constexpr uint32_t CD_FLAC_BLOCK_LIMIT = CHD_SECTOR_BYTES;

// What the FLAC decoder's calls read from and write to: the made-up header,
// then the hunk's frames; samples out as 16-bit pairs.
struct FlacJob {
    unsigned char header[FLAC_HEADER_SIZE];
    const unsigned char *data;
    std::size_t size;
    std::size_t offset;  // over the header and the data together
    unsigned char *out;
    uint32_t wanted;     // stereo samples
    uint32_t done;
    bool big_endian;
    bool failed;
};

FLAC__StreamDecoderReadStatus flac_read(const FLAC__StreamDecoder *, FLAC__byte buffer[], size_t *bytes, void *job_data)
{
    FlacJob &job = *static_cast<FlacJob *>(job_data);
    const std::size_t total = FLAC_HEADER_SIZE + job.size;
    std::size_t given = 0;
    while (given < *bytes && job.offset < total) {
        buffer[given++] = job.offset < FLAC_HEADER_SIZE ? job.header[job.offset] : job.data[job.offset - FLAC_HEADER_SIZE];
        ++job.offset;
    }
    *bytes = given;
    return given == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderTellStatus flac_tell(const FLAC__StreamDecoder *, FLAC__uint64 *offset, void *job_data)
{
    *offset = static_cast<const FlacJob *>(job_data)->offset;
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderWriteStatus flac_write(const FLAC__StreamDecoder *, const FLAC__Frame *frame,
                                          const FLAC__int32 *const channels[], void *job_data)
{
    FlacJob &job = *static_cast<FlacJob *>(job_data);
    if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
        job.failed = true;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    for (uint32_t i = 0; i < frame->header.blocksize && job.done < job.wanted; ++i, ++job.done) {
        unsigned char *at = job.out + std::size_t(job.done) * FLAC_BYTES_PER_SAMPLE;
        for (int channel = 0; channel < 2; ++channel) {
            const uint16_t sample = static_cast<uint16_t>(channels[channel][i]);
            at[2 * channel + (job.big_endian ? 0 : 1)] = static_cast<unsigned char>(sample >> 8);
            at[2 * channel + (job.big_endian ? 1 : 0)] = static_cast<unsigned char>(sample);
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void flac_error(const FLAC__StreamDecoder *, FLAC__StreamDecoderErrorStatus, void *job_data)
{
    static_cast<FlacJob *>(job_data)->failed = true;
}

uint32_t flac_block_size(uint32_t bytes, uint32_t limit)
{
    uint32_t size = bytes / FLAC_BYTES_PER_SAMPLE;
    while (size > limit)
        size /= 2;
    return size;
}

// Decodes `size` / 4 stereo samples of FLAC frames into `out`; `*used`
// receives the bytes of frames the samples took.
bool decode_flac(ChdCodecStates &states, const unsigned char *src, std::size_t length, unsigned char *out,
                 uint32_t size, uint32_t block_size, bool big_endian, std::size_t *used)
{
    FlacJob job{};
    std::memcpy(job.header, FLAC_HEADER_TEMPLATE, FLAC_HEADER_SIZE);
    job.header[FLAC_MIN_BLOCK_OFFSET] = job.header[FLAC_MAX_BLOCK_OFFSET] = static_cast<unsigned char>(block_size >> 8);
    job.header[FLAC_MIN_BLOCK_OFFSET + 1] = job.header[FLAC_MAX_BLOCK_OFFSET + 1] =
        static_cast<unsigned char>(block_size);
    job.data = src;
    job.size = length;
    job.out = out;
    job.wanted = size / FLAC_BYTES_PER_SAMPLE;
    job.big_endian = big_endian;
    if (FLAC__stream_decoder_init_stream(states.flac, flac_read, nullptr, flac_tell, nullptr, nullptr, flac_write,
                                         nullptr, flac_error, &job) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        return false;
    bool ok = FLAC__stream_decoder_process_until_end_of_metadata(states.flac) && !job.failed;
    // Every call takes at least a byte of the frames or ends the stream:
    // bounded by the hunk's length.
    for (std::size_t calls = 0; ok && job.done < job.wanted; ++calls) {
        if (calls > length || !FLAC__stream_decoder_process_single(states.flac) || job.failed)
            ok = false;
        else if (job.done < job.wanted &&
                 FLAC__stream_decoder_get_state(states.flac) >= FLAC__STREAM_DECODER_END_OF_STREAM)
            ok = false;
    }
    FLAC__uint64 position = 0;
    if (ok && (!FLAC__stream_decoder_get_decode_position(states.flac, &position) || position < FLAC_HEADER_SIZE ||
               position - FLAC_HEADER_SIZE > length))
        ok = false;
    FLAC__stream_decoder_finish(states.flac);
    *used = static_cast<std::size_t>(position - FLAC_HEADER_SIZE);
    return ok;
}

// Raw deflate data that must fill `out` exactly.
bool inflate_exact(ChdCodecStates &states, const unsigned char *src, std::size_t length, unsigned char *out,
                   uint32_t size)
{
    z_stream &z = states.inflater;
    if (inflateReset(&z) != Z_OK)
        return false;
    z.next_in = const_cast<Bytef *>(src);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = out;
    z.avail_out = size;
    return inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == size;
}

// LZMA data without header or end mark, coded as chdman codes it (lc 3,
// lp 0, pb 2), that must fill `out`: a dictionary of the output's size holds
// every match.
bool lzma_exact(ChdCodecStates &states, const unsigned char *src, std::size_t length, unsigned char *out,
                uint32_t size)
{
    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 0))
        return false;
    options.dict_size = size < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : size;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (lzma_raw_decoder(&states.lzma, filters) != LZMA_OK)
        return false;
    states.lzma.next_in = src;
    states.lzma.avail_in = length;
    states.lzma.next_out = out;
    states.lzma.avail_out = size;
    const lzma_ret result = lzma_code(&states.lzma, LZMA_RUN);
    return (result == LZMA_OK || result == LZMA_STREAM_END) && states.lzma.avail_out == 0;
}

// Zstandard frames decoded straight into `out`: no window beyond it.
bool zstd_exact(ChdCodecStates &states, const unsigned char *src, std::size_t length, unsigned char *out,
                uint32_t size)
{
    const std::size_t result = ZSTD_decompressDCtx(states.zstd, out, size, src, length);
    return !ZSTD_isError(result) && result == size;
}

bool huffman_exact(ChdCodecStates &states, const unsigned char *src, std::size_t length, unsigned char *out,
                   uint32_t size)
{
    BitReader reader = bit_reader(src, length);
    if (!import_huffman_lengths_coded(states.huffman, reader))
        return false;
    for (uint32_t i = 0; i < size; ++i) {
        const int symbol = decode_huffman(states.huffman, reader);
        if (symbol < 0)
            return false;
        out[i] = static_cast<unsigned char>(symbol);
    }
    return !bits_overrun(reader);
}

// The sector part of a CD codec's hunk by its base codec.
bool decode_cd_sectors(ChdCodecStates &states, ChdCodec codec, const unsigned char *src, std::size_t length,
                       unsigned char *out, uint32_t size)
{
    switch (codec) {
    case ChdCodec::CD_LZMA:
        return lzma_exact(states, src, length, out, size);
    case ChdCodec::CD_ZSTD:
        return zstd_exact(states, src, length, out, size);
    default:
        return inflate_exact(states, src, length, out, size);
    }
}

// Frames back together from the sector part and the subcode part.
void interleave_frames(const unsigned char *scratch, uint32_t frames, unsigned char *out)
{
    const unsigned char *subcode = scratch + std::size_t(frames) * CHD_SECTOR_BYTES;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        unsigned char *at = out + std::size_t(frame) * CHD_FRAME_SIZE;
        std::memcpy(at, scratch + std::size_t(frame) * CHD_SECTOR_BYTES, CHD_SECTOR_BYTES);
        std::memcpy(at + CHD_SECTOR_BYTES, subcode + std::size_t(frame) * CHD_SUBCODE_BYTES, CHD_SUBCODE_BYTES);
    }
}

bool decode_cd_hunk(const ChdImage &chd, ChdDecoder &decoder, ChdCodec codec, const unsigned char *src,
                    uint32_t length, unsigned char *out)
{
    ChdCodecStates &states = *decoder.states;
    const uint32_t frames = chd.hunk_bytes / CHD_FRAME_SIZE;
    const uint32_t sector_bytes = frames * CHD_SECTOR_BYTES;
    const uint32_t subcode_bytes = frames * CHD_SUBCODE_BYTES;
    unsigned char *scratch = decoder.scratch.data();
    if (codec == ChdCodec::CD_FLAC) {
        std::size_t used = 0;
        if (!decode_flac(states, src, length, scratch, sector_bytes, flac_block_size(sector_bytes, CD_FLAC_BLOCK_LIMIT),
                         true, &used) ||
            !inflate_exact(states, src + used, length - used, scratch + sector_bytes, subcode_bytes))
            return false;
        interleave_frames(scratch, frames, out);
        return true;
    }
    const uint32_t flag_bytes = (frames + 7) / 8;
    const uint32_t length_bytes = chd.hunk_bytes < 65536 ? 2 : 3;
    const uint32_t header_bytes = flag_bytes + length_bytes;
    if (length < header_bytes)
        return false;
    uint32_t base_length = 0;
    for (uint32_t i = 0; i < length_bytes; ++i)
        base_length = base_length << 8 | src[flag_bytes + i];
    if (base_length > length - header_bytes)
        return false;
    const unsigned char *subcode = src + header_bytes + base_length;
    const std::size_t subcode_length = length - header_bytes - base_length;
    if (!decode_cd_sectors(states, codec, src + header_bytes, base_length, scratch, sector_bytes))
        return false;
    const bool subcode_ok = codec == ChdCodec::CD_ZSTD
                                ? zstd_exact(states, subcode, subcode_length, scratch + sector_bytes, subcode_bytes)
                                : inflate_exact(states, subcode, subcode_length, scratch + sector_bytes, subcode_bytes);
    if (!subcode_ok)
        return false;
    interleave_frames(scratch, frames, out);
    // Sectors whose codes were left out: the sync pattern back, and the P
    // and Q parity, over the header as stored in Mode 1 and over a zero
    // header in Mode 2, as the code of a Form 1 sector counts it.
    for (uint32_t frame = 0; frame < frames; ++frame)
        if ((src[frame / 8] & (1u << (frame % 8))) != 0) {
            unsigned char *sector = out + std::size_t(frame) * CHD_FRAME_SIZE;
            std::memcpy(sector, SECTOR_SYNC, sizeof SECTOR_SYNC);
            unsigned char header[SECTOR_HEADER_SIZE];
            std::memcpy(header, sector + SECTOR_HEADER_OFFSET, SECTOR_HEADER_SIZE);
            if (header[SECTOR_MODE_OFFSET - SECTOR_HEADER_OFFSET] == 2)
                std::memset(sector + SECTOR_HEADER_OFFSET, 0, SECTOR_HEADER_SIZE);
            encode_sector_parity(sector);
            std::memcpy(sector + SECTOR_HEADER_OFFSET, header, SECTOR_HEADER_SIZE);
        }
    return true;
}

}  // namespace

bool make_chd_decoder(const ChdImage &chd, ChdDecoder &decoder)
{
    decoder.states.reset(new ChdCodecStates);
    ChdCodecStates &states = *decoder.states;
    if (inflateInit2(&states.inflater, -MAX_WBITS) != Z_OK)
        return false;
    states.inflater_ready = true;
    states.zstd = ZSTD_createDCtx();
    states.flac = FLAC__stream_decoder_new();
    if (states.zstd == nullptr || states.flac == nullptr)
        return false;
    setup_huffman(states.huffman, 256, 16);
    // Built anew rather than assigned or resized: those members of a vector of
    // a standard type would be exported from the shared library.
    decoder.compressed = std::vector<unsigned char>(chd.hunk_bytes);
    decoder.scratch = std::vector<unsigned char>(chd.hunk_bytes);
    return true;
}

bool decode_with_codec(const ChdImage &chd, ChdDecoder &decoder, int slot, const unsigned char *src, uint32_t length,
                       unsigned char *out)
{
    ChdCodecStates &states = *decoder.states;
    const uint32_t size = chd.hunk_bytes;
    const ChdCodec codec = chd.codecs[slot];
    switch (codec) {
    case ChdCodec::ZLIB:
        return inflate_exact(states, src, length, out, size);
    case ChdCodec::LZMA:
        return lzma_exact(states, src, length, out, size);
    case ChdCodec::ZSTD:
        return zstd_exact(states, src, length, out, size);
    case ChdCodec::HUFF:
        return huffman_exact(states, src, length, out, size);
    case ChdCodec::FLAC: {
        // A leading 'L' or 'B' says in which byte order the samples go out.
        std::size_t used = 0;
        return length > 0 && (src[0] == 'L' || src[0] == 'B') &&
               decode_flac(states, src + 1, length - 1, out, size, flac_block_size(size, FLAC_BLOCK_LIMIT),
                           src[0] == 'B', &used);
    }
    case ChdCodec::CD_ZLIB:
    case ChdCodec::CD_LZMA:
    case ChdCodec::CD_ZSTD:
    case ChdCodec::CD_FLAC:
        return decode_cd_hunk(chd, decoder, codec, src, length, out);
    case ChdCodec::NONE:
        break;
    }
    return false;
}
