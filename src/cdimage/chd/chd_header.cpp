// The CHD header and its metadata list: what the file is, where its map and
// metadata lie, and the tracks of the disc it holds.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "chd.h"

namespace {

// Version 5 header (124 bytes, numbers most significant byte first).
constexpr std::size_t CHD_SIGNATURE_SIZE = 8;
// The length and version fields follow the 8-byte signature; together the three fill the first 16
// bytes, which every version shares.
constexpr std::size_t HEADER_LENGTH_OFFSET = 8;
constexpr std::size_t HEADER_VERSION_OFFSET = 12;
constexpr std::size_t HEADER_COMMON_SIZE = 16;  // signature, length, version: the same in every version
// Bytes 16 to 31 hold the codec tags, 4 bytes each, so slot n is read at 16 + 4n before the
// logical size at 32.
constexpr std::size_t V5_CODECS_OFFSET = 16;
constexpr std::size_t V5_LOGICAL_BYTES_OFFSET = 32;
constexpr std::size_t V5_MAP_OFFSET_OFFSET = 40;
constexpr std::size_t V5_METADATA_OFFSET_OFFSET = 48;
constexpr std::size_t V5_HUNK_BYTES_OFFSET = 56;
constexpr std::size_t V5_UNIT_BYTES_OFFSET = 60;
constexpr std::size_t V5_RAW_SHA1_OFFSET = 64;
// The parent SHA-1 ends the header: 104 + 20 = 124.
constexpr std::size_t V5_PARENT_SHA1_OFFSET = 104;
constexpr std::size_t SHA1_SIZE = 20;
constexpr uint32_t V5_HEADER_SIZE = 124;

// A metadata entry's header: tag, flags, length (24 bits), next entry.
constexpr std::size_t METADATA_HEADER_SIZE = 16;
// Byte 4 is the flags byte and bytes 5 to 7 hold the 24-bit length, which is why the length is
// read at this offset plus one; bytes 8 to 15 hold the next entry's offset.
constexpr std::size_t METADATA_FLAGS_OFFSET = 4;
constexpr std::size_t METADATA_NEXT_OFFSET = 8;

constexpr char CHD_SIGNATURE[] = "MComprHD";

// Packs the four characters with the first one most significant, the same value that big_endian
// gives for those four bytes read from the file.
constexpr uint32_t fourcc(const char (&tag)[5])
{
    return uint32_t(uint8_t(tag[0])) << 24 | uint32_t(uint8_t(tag[1])) << 16 | uint32_t(uint8_t(tag[2])) << 8 |
           uint32_t(uint8_t(tag[3]));
}

constexpr uint32_t TRACK_METADATA_TAG = fourcc("CHT2");
constexpr uint32_t OLD_TRACK_METADATA_TAG = fourcc("CHTR");

struct CodecTag {
    uint32_t tag;
    ChdCodec codec;
};
// A tag of zero is not listed: codec_for_tag maps it to NONE before searching this table.
constexpr CodecTag CODEC_TAGS[] = {
    {fourcc("zlib"), ChdCodec::ZLIB},    {fourcc("lzma"), ChdCodec::LZMA},    {fourcc("zstd"), ChdCodec::ZSTD},
    {fourcc("huff"), ChdCodec::HUFF},    {fourcc("flac"), ChdCodec::FLAC},    {fourcc("cdzl"), ChdCodec::CD_ZLIB},
    {fourcc("cdlz"), ChdCodec::CD_LZMA}, {fourcc("cdzs"), ChdCodec::CD_ZSTD}, {fourcc("cdfl"), ChdCodec::CD_FLAC},
};

// What each track type stores per sector, and the cue sheet's word for it.
struct TrackType {
    const char *name;
    uint32_t sector_size;
    const char *mode_word;
};
// Two types can share a mode word: MODE2 and MODE2_FORM_MIX both give MODE2/2336.
constexpr TrackType TRACK_TYPES[] = {
    {"MODE1", 2048, "MODE1/2048"},          {"MODE1_RAW", 2352, "MODE1/2352"},
    {"MODE2", 2336, "MODE2/2336"},          {"MODE2_FORM1", 2048, "MODE2/2048"},
    {"MODE2_FORM2", 2324, "MODE2/2324"},    {"MODE2_FORM_MIX", 2336, "MODE2/2336"},
    {"MODE2_RAW", 2352, "MODE2/2352"},      {"AUDIO", 2352, "AUDIO"},
};

// Each byte shifts the earlier ones up by 8 bits, so bytes 00 00 00 7C give 124; a count above 8
// would push the first bytes out.
uint64_t big_endian(const unsigned char *bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// Reads exactly `size` bytes at `offset`: false for a short read, as a
// truncated file gives.
bool read_at(int fd, uint64_t offset, unsigned char *buffer, std::size_t size)
{
    std::size_t done = 0;
    // pread may return fewer bytes than asked for, so the loop continues from where the last read
    // stopped.
    while (done < size) {
        ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        // A read interrupted by a signal is retried; any other error, or 0 at end of file, makes
        // the read fail.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The tag as text for a message: its four bytes, anything unprintable as '?'.
std::string tag_text(uint32_t tag)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned char c = static_cast<unsigned char>(tag >> shift);
        text += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    return text;
}

// Whether every byte is zero, as an unset SHA-1 is.
bool all_zero(const unsigned char *bytes, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

bool codec_for_tag(uint32_t tag, ChdCodec &codec)
{
    // A zero tag is an unused codec slot. An unknown nonzero tag returns false, and
    // read_chd_header then refuses the file.
    if (tag == 0) {
        codec = ChdCodec::NONE;
        return true;
    }
    for (const CodecTag &entry : CODEC_TAGS)
        if (entry.tag == tag) {
            codec = entry.codec;
            return true;
        }
    return false;
}

const TrackType *find_track_type(std::string_view name)
{
    for (const TrackType &type : TRACK_TYPES)
        if (name == type.name)
            return &type;
    return nullptr;
}

// One "KEY:value" field of a track record; false when the record does not
// have it. Fields are separated by spaces, in chdman's order.
bool record_field(std::string_view record, std::string_view key, std::string_view &value)
{
    std::size_t at = 0;
    while (at < record.size()) {
        std::size_t end = record.find(' ', at);
        if (end == std::string_view::npos)
            end = record.size();
        const std::string_view field = record.substr(at, end - at);
        // The key must begin the field and be followed by ':', so searching for TYPE does not
        // match "SUBTYPE:MODE1", whose first four bytes are "SUBT".
        if (field.size() > key.size() && field.substr(0, key.size()) == key && field[key.size()] == ':') {
            value = field.substr(key.size() + 1);
            return true;
        }
        // After the last field, end equals the size and at passes it, which ends the loop; runs of
        // spaces give empty fields, which never match.
        at = end + 1;
    }
    return false;
}

// A decimal field of at most 9 digits: enough for any frame count, and no
// overflow.
bool number_field(std::string_view record, std::string_view key, uint32_t &number)
{
    std::string_view value;
    // Nine digits reach at most 999,999,999, below 2^32, so number * 10 + digit cannot overflow; a
    // sign or an empty value is refused.
    if (!record_field(record, key, value) || value.empty() || value.size() > 9)
        return false;
    number = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            return false;
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    return true;
}

bool word_field(std::string_view record, std::string_view key, char *out, std::size_t out_size)
{
    std::string_view value;
    // A value as long as the buffer is refused, so the terminator written below always fits.
    if (!record_field(record, key, value) || value.empty() || value.size() >= out_size)
        return false;
    std::memcpy(out, value.data(), value.size());
    out[value.size()] = '\0';
    return true;
}

// Parses one track record: CHT2 has every field, CHTR the first four (no
// gaps).
bool parse_track_record(std::string_view record, bool with_gaps, ChdTrack &track)
{
    uint32_t number = 0;
    if (!number_field(record, "TRACK", number) || number < 1 || number > MAX_TRACKS)
        return false;
    track.number = static_cast<int>(number);
    if (!word_field(record, "TYPE", track.type, sizeof track.type) ||
        !word_field(record, "SUBTYPE", track.subtype, sizeof track.subtype) ||
        !number_field(record, "FRAMES", track.frames) || track.frames == 0)
        return false;
    // Defaults for a CHTR record, which has no gap fields: no gaps, and a pregap type whose first
    // letter is not 'V', so its pregap counts as not stored.
    track.pregap = 0;
    track.postgap = 0;
    std::strcpy(track.pregap_type, "MODE1");
    // A CHT2 record needs all three gap fields; missing any one refuses the record.
    if (with_gaps && (!number_field(record, "PREGAP", track.pregap) ||
                      !word_field(record, "PGTYPE", track.pregap_type, sizeof track.pregap_type) ||
                      !number_field(record, "POSTGAP", track.postgap)))
        return false;
    // The type is checked against TRACK_TYPES only after every field is read; SUBTYPE is kept but
    // never checked.
    if (find_track_type(track.type) == nullptr)
        return false;
    // A stored pregap is part of the track's frames.
    if (chd_pregap_is_stored(track) && track.pregap > track.frames)
        return false;
    track.is_audio = std::strcmp(track.type, "AUDIO") == 0;
    return true;
}

}  // namespace

bool is_chd_signature(const unsigned char *bytes, std::size_t size)
{
    // Compares only the eight signature bytes; the string's terminator is not part of the
    // signature.
    return size >= CHD_SIGNATURE_SIZE && std::memcmp(bytes, CHD_SIGNATURE, CHD_SIGNATURE_SIZE) == 0;
}

uint32_t chd_track_sector_size(const char *type)
{
    const TrackType *found = find_track_type(type);
    // Zero means the type is unknown.
    return found != nullptr ? found->sector_size : 0;
}

const char *chd_track_mode_word(const char *type)
{
    const TrackType *found = find_track_type(type);
    return found != nullptr ? found->mode_word : nullptr;
}

bool chd_pregap_is_stored(const ChdTrack &track)
{
    // A pregap type beginning with 'V' marks a pregap held within the track's frames; any other,
    // such as the default "MODE1", does not.
    return track.pregap_type[0] == 'V';
}

bool read_chd_header(ChdImage &chd, std::string &reason)
{
    unsigned char header[V5_HEADER_SIZE];
    // Only the 16 common bytes are read first, so a header of another version, with another
    // length, can still report its version number.
    if (chd.file_size < HEADER_COMMON_SIZE || !read_at(chd.fd, 0, header, HEADER_COMMON_SIZE) ||
        !is_chd_signature(header, HEADER_COMMON_SIZE)) {
        reason = "CHD header damaged";
        return false;
    }
    chd.version = static_cast<uint32_t>(big_endian(header + HEADER_VERSION_OFFSET, 4));
    if (chd.version != 5) {
        char number[16];
        std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(chd.version));
        reason = std::string("CHD version ") + number + ": convert it with chdman copy";
        return false;
    }
    // The declared length must be exactly 124 before the full header is read again from offset 0.
    if (big_endian(header + HEADER_LENGTH_OFFSET, 4) != V5_HEADER_SIZE || chd.file_size < V5_HEADER_SIZE ||
        !read_at(chd.fd, 0, header, V5_HEADER_SIZE)) {
        reason = "CHD header damaged";
        return false;
    }
    for (int slot = 0; slot < CHD_CODEC_SLOTS; ++slot) {
        const uint32_t tag = static_cast<uint32_t>(big_endian(header + V5_CODECS_OFFSET + 4 * slot, 4));
        if (!codec_for_tag(tag, chd.codecs[slot])) {
            reason = "CHD codec '" + tag_text(tag) + "' not supported: convert it with chdman copy";
            return false;
        }
    }
    chd.logical_bytes = big_endian(header + V5_LOGICAL_BYTES_OFFSET, 8);
    chd.map_offset = big_endian(header + V5_MAP_OFFSET_OFFSET, 8);
    chd.metadata_offset = big_endian(header + V5_METADATA_OFFSET_OFFSET, 8);
    chd.hunk_bytes = static_cast<uint32_t>(big_endian(header + V5_HUNK_BYTES_OFFSET, 4));
    chd.unit_bytes = static_cast<uint32_t>(big_endian(header + V5_UNIT_BYTES_OFFSET, 4));
    std::memcpy(chd.raw_sha1, header + V5_RAW_SHA1_OFFSET, SHA1_SIZE);
    // A unit that is not one CD frame means the CHD holds something other than a disc.
    if (chd.unit_bytes != CHD_FRAME_SIZE) {
        reason = "CHD is not a CD image";
        return false;
    }
    // Whole frames per hunk, a bounded hunk, a bounded disc, and a map that
    // lies in the file.
    if (chd.hunk_bytes == 0 || chd.hunk_bytes % CHD_FRAME_SIZE != 0 || chd.hunk_bytes > CHD_MAX_HUNK_BYTES ||
        chd.logical_bytes == 0 || chd.logical_bytes % CHD_FRAME_SIZE != 0 ||
        chd.logical_bytes / CHD_FRAME_SIZE > CHD_MAX_FRAMES || chd.map_offset < V5_HEADER_SIZE ||
        chd.map_offset >= chd.file_size) {
        reason = "CHD header damaged";
        return false;
    }
    // A nonzero parent SHA-1 means some hunks come from another file, which this reader does not
    // open.
    if (!all_zero(header + V5_PARENT_SHA1_OFFSET, SHA1_SIZE)) {
        reason = "CHD needs its parent: merge them with chdman copy";
        return false;
    }
    chd.frame_count = chd.logical_bytes / CHD_FRAME_SIZE;
    // Rounds up so a partial last hunk still counts: logical_bytes of 2.5 hunks gives 3.
    chd.hunk_count = static_cast<uint32_t>((chd.logical_bytes + chd.hunk_bytes - 1) / chd.hunk_bytes);
    return true;
}

// Walks the metadata list for the track records. The walk is bounded by the
// entry count; every entry must lie in the file.
bool read_chd_tracks(ChdImage &chd, std::string &reason)
{
    // Set first, so that every early false return below carries it; it is replaced only when no
    // track is found.
    reason = "CHD metadata damaged";
    chd.track_count = 0;
    uint64_t offset = chd.metadata_offset;
    uint64_t next_frame = 0;
    // The list ends at a next offset of zero. The entry cap also ends a list whose entries point
    // back at each other.
    for (int entries = 0; offset != 0; ++entries) {
        unsigned char header[METADATA_HEADER_SIZE];
        // offset is compared with file_size before the subtraction, so the subtraction cannot
        // wrap.
        if (entries == CHD_MAX_METADATA_ENTRIES || offset < V5_HEADER_SIZE || offset > chd.file_size ||
            chd.file_size - offset < METADATA_HEADER_SIZE || !read_at(chd.fd, offset, header, METADATA_HEADER_SIZE))
            return false;
        const uint32_t tag = static_cast<uint32_t>(big_endian(header, 4));
        const uint32_t length = static_cast<uint32_t>(big_endian(header + METADATA_FLAGS_OFFSET + 1, 3));
        const uint64_t data_offset = offset + METADATA_HEADER_SIZE;
        // The check above guarantees data_offset does not exceed file_size, so this subtraction
        // cannot wrap either.
        if (length > chd.file_size - data_offset)
            return false;
        if (tag == TRACK_METADATA_TAG || tag == OLD_TRACK_METADATA_TAG) {
            char text[CHD_TRACK_TEXT_SIZE];
            // A record too long for the buffer, or one track record past MAX_TRACKS, refuses the
            // whole image.
            if (length >= sizeof text || chd.track_count == MAX_TRACKS ||
                !read_at(chd.fd, data_offset, reinterpret_cast<unsigned char *>(text), length))
                return false;
            // chdman ends the text with a terminator, counted in the length.
            std::string_view record(text, length);
            const std::size_t end = record.find('\0');
            if (end != std::string_view::npos)
                record = record.substr(0, end);
            ChdTrack &track = chd.tracks[chd.track_count];
            // Records must appear in track order, numbered 1, 2, 3 and so on; a gap or a repeat in
            // the numbering fails.
            if (!parse_track_record(record, tag == TRACK_METADATA_TAG, track) ||
                track.number != chd.track_count + 1)
                return false;
            track.first_frame = next_frame;
            // Each track's start is rounded up to a multiple of CHD_TRACK_PADDING: a track of 2 ×
            // CHD_TRACK_PADDING + 1 frames moves the next start by 3 × CHD_TRACK_PADDING.
            next_frame += (uint64_t(track.frames) + CHD_TRACK_PADDING - 1) / CHD_TRACK_PADDING * CHD_TRACK_PADDING;
            // The last track's padding may be cut short by the CHD's end.
            if (track.first_frame + track.frames > chd.frame_count)
                return false;
            ++chd.track_count;
        }
        // Entries with other tags are skipped, but their next offset is still followed.
        offset = big_endian(header + METADATA_NEXT_OFFSET, 8);
    }
    // A valid list with no track record means the CHD holds no disc.
    if (chd.track_count == 0) {
        reason = "CHD is not a CD image";
        return false;
    }
    return true;
}

bool open_chd(const char *path, ChdImage &chd, std::string &reason)
{
    // chd.file keeps the stream open, so the descriptor taken from it stays valid for every pread.
    chd.file.reset(std::fopen(path, "rb"));
    if (!chd.file) {
        reason = std::strerror(errno);
        return false;
    }
    chd.fd = fileno(chd.file.get());
    struct stat info;
    if (fstat(chd.fd, &info) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    chd.file_size = static_cast<uint64_t>(info.st_size);
    // The order matters: the header supplies the offsets, frame_count and hunk_count that the
    // track walk and the map reader depend on. The reason given is the one from the first step
    // that fails.
    if (!read_chd_header(chd, reason) || !read_chd_tracks(chd, reason) || !read_chd_map(chd, reason))
        return false;
    // A decoder failure is reported as header damage, since the header chose the codecs.
    if (!make_chd_decoder(chd, chd.decoder)) {
        reason = "CHD header damaged";
        return false;
    }
    // Each cache slot gets a buffer of one hunk and starts out EMPTY, ready to be filled.
    for (ChdCacheSlot &slot : chd.cache) {
        slot.state = ChdSlotState::EMPTY;
        slot.data = std::vector<unsigned char>(chd.hunk_bytes);
    }
    return true;
}
