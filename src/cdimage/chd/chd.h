// The CHD side of the cdimage module: MAME's "compressed hunks of data"
// files of version 5 as `chdman createcd` writes them, read frame by frame.
// Nothing here is part of the public interface.
//
// A CHD holds the disc as a run of frames of 2448 bytes (2352 sector bytes,
// then 96 of subcode), cut into hunks of a fixed number of frames, each
// stored on its own: compressed by one of the four codecs the header names,
// stored plainly, or named a copy of an earlier hunk. A compressed map says
// where each hunk lies and carries its CRC-16; the metadata list carries one
// text record per track.
//
// What it reads: the header (checked), the map (its Huffman coding, entry
// types and its CRC-16), the track metadata (CHT2, and the older CHTR), and
// the codecs cdlz, cdzl, cdfl, cdzs (the CD codecs: sector data by LZMA,
// deflate, FLAC or Zstandard, subcode by deflate or Zstandard) and lzma,
// zlib, zstd, huff and flac, or none. Sectors that the CD codecs stored
// without their sync pattern and P and Q parity get them back.
//
// Limits: hunks of at most CHD_MAX_HUNK_BYTES, at most CHD_MAX_FRAMES frames,
// metadata lists of at most CHD_MAX_METADATA_ENTRIES entries, MAX_TRACKS
// tracks; CHD_CACHE_SLOTS hunks held decoded. Memory stays a few times the
// hunk size plus the map (16 bytes a hunk), whatever the file says.
//
// How `chdman extractcd` lays the CHD out as a cue sheet and one .bin file
// (the layout the image's track table takes from here):
//   - In the CHD each track's frames follow the previous track's, and each
//     track is padded with zero frames to a multiple of CHD_TRACK_PADDING
//     frames: ChdTrack::first_frame is where a track's first frame lies.
//   - The .bin holds, track after track, the `frames` frames of each, the
//     padding dropped: a track's first byte in the .bin is the sum of the
//     earlier tracks' frames times their stored sector sizes.
//   - Each frame's sector bytes are written as the track type stores them:
//     the first chd_track_sector_size() bytes of the frame's 2352 (2048 for
//     MODE1 and MODE2_FORM1, 2324 for MODE2_FORM2, 2336 for MODE2 and
//     MODE2_FORM_MIX, all 2352 for MODE1_RAW, MODE2_RAW and AUDIO). Audio is
//     stored most significant byte first in the CHD and written least
//     significant byte first, as read_chd_frames gives it. The cue mode word
//     is chd_track_mode_word().
//   - A pregap whose type starts with 'V' (PGTYPE:VAUDIO, VMODE1, ...) is
//     stored: its `pregap` frames are the first of the track's `frames`,
//     and the cue gets INDEX 00 at the track's first frame and INDEX 01
//     `pregap` frames on. Any other pregap is not stored: the cue gets
//     "PREGAP mm:ss:ff" and INDEX 01 at the track's first frame. A nonzero
//     postgap (never stored) gives "POSTGAP mm:ss:ff" after the INDEX line.
//   - One FILE line names the .bin, ahead of the first track.
#ifndef CDIMAGE_CHD_H
#define CDIMAGE_CHD_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "file_io.h"
#include "image_limits.h"

struct ImageState;

constexpr uint32_t CHD_FRAME_SIZE = 2448;
constexpr uint32_t CHD_SECTOR_BYTES = 2352;
constexpr uint32_t CHD_SUBCODE_BYTES = 96;
constexpr uint32_t CHD_TRACK_PADDING = 4;
// chdman's default is 8 frames (19,584 bytes); 428 frames is the most that
// fits 1 MiB.
constexpr uint32_t CHD_MAX_HUNK_BYTES = 428 * CHD_FRAME_SIZE;
// About 233 minutes of disc, well past the longest CD.
constexpr uint64_t CHD_MAX_FRAMES = uint64_t(1) << 20;
// A CD needs one per track and a few more.
constexpr int CHD_MAX_METADATA_ENTRIES = 1024;
// A track record's text ("TRACK:1 TYPE:MODE1_RAW ..."), terminator included.
constexpr std::size_t CHD_TRACK_TEXT_SIZE = 256;
constexpr int CHD_CACHE_SLOTS = 4;
constexpr int CHD_CODEC_SLOTS = 4;

// The codecs a hunk can be stored with, as the header's four-character tags
// name them.
enum class ChdCodec {
    NONE,
    ZLIB,
    LZMA,
    ZSTD,
    HUFF,
    FLAC,
    CD_ZLIB,
    CD_LZMA,
    CD_ZSTD,
    CD_FLAC,
};

// How one hunk is stored, after the map's decoding.
enum class ChdHunkKind : uint8_t {
    COMPRESSED,    // by codec slot `codec`, `length` bytes at `offset`
    UNCOMPRESSED,  // hunk_bytes at `offset`
    PLAIN,         // hunk_bytes at `offset`, no CRC (an uncompressed CHD's hunk)
    ZERO,          // all zero (an uncompressed CHD's unallocated hunk)
    COPY,          // the same as hunk `offset`, an earlier one that is not a copy
    DAMAGED,       // an entry that cannot be read: past the file, a copy of
                   // itself or of a later hunk, a parent's hunk, an unknown type
};

struct ChdMapEntry {
    uint64_t offset;
    uint32_t length;
    uint16_t crc;  // CRC-16 of the decoded hunk
    ChdHunkKind kind;
    uint8_t codec;
};

// Track metadata as chdman records it (CHT2, and the older CHTR), and where
// the track lies in the CHD.
struct ChdTrack {
    int number;
    char type[16];         // "MODE1_RAW", "AUDIO", ...
    char subtype[16];      // "NONE", "RW", "RW_RAW"
    uint32_t frames;       // stored frames, a stored pregap included
    uint32_t pregap;       // frames
    char pregap_type[16];  // "VAUDIO", "MODE1", ...: 'V' first when stored
    uint32_t postgap;      // frames, never stored
    uint64_t first_frame;  // in the CHD, the earlier tracks' padding counted
    bool is_audio;
    // Where extractcd's .bin holds the track, and its bytes of each frame
    // there: set when the image's track table is laid out.
    uint64_t bin_offset;
    uint32_t bin_sector_size;
};

// The decoders' state and buffers: what decoding one hunk needs beyond the
// image's fixed fields. One per thread that decodes.
struct ChdCodecStates;
struct ChdCodecStatesDeleter {
    void operator()(ChdCodecStates *states) const;
};
struct ChdDecoder {
    std::unique_ptr<ChdCodecStates, ChdCodecStatesDeleter> states;
    std::vector<unsigned char> compressed;  // one hunk as stored
    std::vector<unsigned char> scratch;     // a CD hunk's sector data, then its subcode
};

// A hunk held decoded. A hunk that failed is held too, so that it is tried
// once. A read-ahead thread would mark a slot it fills, and the reader wait
// for it.
enum class ChdSlotState { EMPTY, DECODED, FAILED };
struct ChdCacheSlot {
    ChdSlotState state = ChdSlotState::EMPTY;
    uint32_t hunk = 0;
    uint64_t last_use = 0;
    std::vector<unsigned char> data;
};

struct ChdImage {
    FileHandle file;
    int fd = -1;  // the file's descriptor: hunks are read with pread
    uint64_t file_size = 0;
    // Header fields.
    uint32_t version = 0;
    ChdCodec codecs[CHD_CODEC_SLOTS] = {};
    uint64_t logical_bytes = 0;
    uint64_t map_offset = 0;
    uint64_t metadata_offset = 0;
    uint32_t hunk_bytes = 0;
    uint32_t unit_bytes = 0;
    uint32_t hunk_count = 0;
    uint64_t frame_count = 0;  // logical_bytes / unit_bytes
    unsigned char raw_sha1[20] = {};
    // Decoded map, one entry a hunk.
    std::vector<ChdMapEntry> map;
    ChdTrack tracks[MAX_TRACKS] = {};
    int track_count = 0;
    ChdDecoder decoder;
    ChdCacheSlot cache[CHD_CACHE_SLOTS];
    uint64_t cache_clock = 0;
};

// Whether the first bytes of a file are a CHD's signature.
bool is_chd_signature(const unsigned char *bytes, std::size_t size);

// Opens and checks the CHD at `path`: false with `reason` set for anything
// it refuses: "CHD version <n>: convert it with chdman copy", "CHD codec
// '<tag>' not supported: convert it with chdman copy", "CHD header damaged",
// "CHD map damaged", "CHD metadata damaged", "CHD is not a CD image", "CHD
// needs its parent: merge them with chdman copy", or the system's reason
// for a file it cannot open or read.
bool open_chd(const char *path, ChdImage &chd, std::string &reason);

// Reads `count` frames from frame `first` (frames numbered from 0 over the
// whole CHD, padding included) into `out`, 2352 bytes each: the frame's
// sector bytes, audio least significant byte first, sectors stored without
// sync and parity rebuilt. Gives the frames read; stops at the first frame
// of a hunk that fails (CRC-16 mismatch, does not decode, map entry out of
// bounds) or at the CHD's end, setting *failed_frame to the frame it
// stopped at (-1 when every frame was read).
uint32_t read_chd_frames(ChdImage &chd, uint64_t first, uint32_t count, unsigned char *out, int64_t *failed_frame);

// The decoded hunk `hunk` as the CHD stores it (audio most significant byte
// first, subcode included): nullptr when it fails. Held in the cache until
// CHD_CACHE_SLOTS other hunks have been asked for.
const unsigned char *chd_hunk(ChdImage &chd, uint32_t hunk);

// Decodes hunk `hunk` into `out` (hunk_bytes) with `decoder`'s codecs: the
// work of one hunk, reading only the image's fixed fields, so that another
// thread with its own decoder could do it.
bool decode_chd_hunk(const ChdImage &chd, ChdDecoder &decoder, uint32_t hunk, unsigned char *out);

// Whether the SHA-1 of the CHD's data (every hunk, as stored) equals the
// header's: reads everything. chdman records none for an uncompressed CHD.
enum class ChdDataCheck { MATCHES, DIFFERS, UNREADABLE, NOT_RECORDED };
ChdDataCheck check_chd_data_sha1(ChdImage &chd, int64_t *failed_frame);

// Bytes of each sector that a track of this type stores and extractcd
// writes (2048, 2324, 2336 or 2352); 0 for a type it does not know.
uint32_t chd_track_sector_size(const char *type);
// The cue sheet's mode word for the type ("MODE1/2352", "AUDIO", ...);
// nullptr for a type it does not know.
const char *chd_track_mode_word(const char *type);
// Whether the track's pregap is stored among its frames.
bool chd_pregap_is_stored(const ChdTrack &track);

// Inner steps, each in the file of its concern.
// chd_header.cpp: the header and the metadata.
bool read_chd_header(ChdImage &chd, std::string &reason);
bool read_chd_tracks(ChdImage &chd, std::string &reason);
// chd_map.cpp: the map, and the bit reading and Huffman decoding that the
// map and the huff codec share.
bool read_chd_map(ChdImage &chd, std::string &reason);
// CRC-16 (polynomial 0x1021, from 0xFFFF, most significant bit first).
uint16_t chd_crc16_update(uint16_t crc, const unsigned char *data, std::size_t size);
inline uint16_t chd_crc16(const unsigned char *data, std::size_t size)
{
    return chd_crc16_update(0xFFFF, data, size);
}
// Bits most significant first; reads past the end give zero bits and are
// counted, so that a caller can tell the data ran short.
struct BitReader {
    const unsigned char *data;
    std::size_t size;
    std::size_t position;  // next byte to take
    uint64_t held;         // the low `bits` bits are the next ones
    int bits;
    uint64_t taken;        // bits read so far
};
inline BitReader bit_reader(const unsigned char *data, std::size_t size)
{
    return {data, size, 0, 0, 0, 0};
}
uint32_t read_bits(BitReader &reader, int count);  // count <= 32
inline bool bits_overrun(const BitReader &reader)
{
    return reader.taken > uint64_t(reader.size) * 8;
}
// A canonical Huffman code of up to 256 symbols and codes of up to 16 bits,
// decoded by a table of 2^max_bits entries (symbol << 5 | length, 0 for no
// code).
struct HuffmanDecoder {
    int symbols = 0;
    int max_bits = 0;
    uint8_t lengths[256] = {};
    std::vector<uint16_t> lookup;
};
void setup_huffman(HuffmanDecoder &decoder, int symbols, int max_bits);
// The code lengths as the map stores them (run-length coded in fixed-width
// fields), or as the huff codec does (themselves Huffman coded); each also
// builds the table.
bool import_huffman_lengths_rle(HuffmanDecoder &decoder, BitReader &reader);
bool import_huffman_lengths_coded(HuffmanDecoder &decoder, BitReader &reader);
// The next symbol; -1 for bits that are no code.
int decode_huffman(const HuffmanDecoder &decoder, BitReader &reader);
// chd_codecs.cpp: the codecs.
bool make_chd_decoder(const ChdImage &chd, ChdDecoder &decoder);
bool decode_with_codec(const ChdImage &chd, ChdDecoder &decoder, int slot, const unsigned char *src, uint32_t length,
                       unsigned char *out);
// chd_image.cpp: the CHD as a kind of image. Fills the track table as the
// cue sheet and .bin of `chdman extractcd` describe the disc: one file, the
// .bin, whose bytes read_chd_bin gives. False, the open's reason set, when
// the CHD is refused.
bool read_chd_image(ImageState &image, const char *path);
// Reads `size` bytes of that .bin from `offset` on; gives the bytes read,
// fewer at its end or at the first frame that cannot be read.
std::size_t read_chd_bin(ChdImage &chd, uint64_t offset, unsigned char *into, std::size_t size);

// chd_sha1.cpp
struct Sha1State {
    uint32_t h[5];
    uint64_t length;
    unsigned char block[64];
    std::size_t filled;
};
void sha1_begin(Sha1State &state);
void sha1_update(Sha1State &state, const unsigned char *data, std::size_t size);
void sha1_finish(Sha1State &state, unsigned char digest[20]);

#endif
