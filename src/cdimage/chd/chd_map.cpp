// The CHD map: where each hunk is stored and how, with the CRC-16 of its
// decoded bytes. A compressed CHD codes its map in two passes over the
// hunks: first each hunk's type, Huffman coded with runs of repeats, then
// the fields each type needs (compressed length and CRC, the hunk it
// copies); the offsets of stored hunks follow from the lengths, hunk after
// hunk. The map's own CRC-16 covers every entry in its 12-byte form.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "chd.h"

namespace {

// The compressed map's header.
constexpr std::size_t MAP_HEADER_SIZE = 16;
constexpr std::size_t MAP_FIRST_OFFSET_OFFSET = 4;
constexpr std::size_t MAP_CRC_OFFSET = 10;
constexpr std::size_t MAP_LENGTH_BITS_OFFSET = 12;
constexpr std::size_t MAP_SELF_BITS_OFFSET = 13;
constexpr std::size_t MAP_PARENT_BITS_OFFSET = 14;
// An uncompressed CHD's map entry: the hunk's offset in hunks.
constexpr std::size_t PLAIN_MAP_ENTRY_SIZE = 4;
// The form of an entry that the map's CRC covers.
constexpr std::size_t RAW_ENTRY_SIZE = 12;

// Entry types as the map codes them: the four codec slots, then the stored
// types, then the shorthands that only the coding uses.
enum MapType : uint8_t {
    TYPE_CODEC_0 = 0,
    TYPE_CODEC_3 = 3,
    TYPE_UNCOMPRESSED = 4,
    TYPE_SELF = 5,
    TYPE_PARENT = 6,
    TYPE_RUN_SHORT = 7,  // the last type again, 2 + a 4-bit count more times
    TYPE_RUN_LONG = 8,   // the same with an 8-bit count, 18 more at least
    TYPE_SELF_SAME = 9,  // a copy of the hunk the last copy named
    TYPE_SELF_NEXT = 10, // a copy of the one after it
    TYPE_PARENT_SELF = 11,
    TYPE_PARENT_SAME = 12,
    TYPE_PARENT_NEXT = 13,
};
constexpr int MAP_TYPE_SYMBOLS = 16;
constexpr int MAP_TYPE_MAX_BITS = 8;
constexpr int MAX_FIELD_BITS = 32;
// The compressed map's bits per hunk: a type of at most 8 bits, a 24-bit
// length and a 16-bit CRC, with room for the code's table.
constexpr uint64_t MAP_BYTES_PER_HUNK = 8;
constexpr uint64_t MAP_TABLE_BYTES = 256;

struct Crc16Table {
    uint16_t value[256];
};

constexpr Crc16Table make_crc16_table()
{
    Crc16Table table{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000u) != 0 ? (crc << 1) ^ 0x1021u : crc << 1;
        table.value[b] = static_cast<uint16_t>(crc);
    }
    return table;
}

constexpr Crc16Table CRC16_TABLE = make_crc16_table();

uint64_t big_endian(const unsigned char *bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

void put_big_endian(unsigned char *bytes, uint64_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        bytes[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

bool read_at(int fd, uint64_t offset, unsigned char *buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

uint32_t peek_bits(BitReader &reader, int count)
{
    while (reader.bits < count) {
        const unsigned char next = reader.position < reader.size ? reader.data[reader.position] : 0;
        ++reader.position;
        reader.held = reader.held << 8 | next;
        reader.bits += 8;
    }
    return static_cast<uint32_t>(reader.held >> (reader.bits - count) & ((uint64_t(1) << count) - 1));
}

void skip_bits(BitReader &reader, int count)
{
    reader.bits -= count;
    reader.held &= (uint64_t(1) << reader.bits) - 1;
    reader.taken += static_cast<uint64_t>(count);
}

// Gives each code length its canonical code, the longest codes first from
// 0, as the encoder assigns them, and fills the table. False for lengths
// that make no prefix code or exceed the table.
bool build_huffman_table(HuffmanDecoder &decoder)
{
    uint32_t first_code[33] = {};
    for (int symbol = 0; symbol < decoder.symbols; ++symbol) {
        if (decoder.lengths[symbol] > decoder.max_bits)
            return false;
        ++first_code[decoder.lengths[symbol]];
    }
    uint32_t start = 0;
    for (int length = 32; length > 0; --length) {
        const uint32_t next = (start + first_code[length]) >> 1;
        if (length != 1 && next * 2 != start + first_code[length])
            return false;
        first_code[length] = start;
        start = next;
    }
    std::fill(decoder.lookup.begin(), decoder.lookup.end(), uint16_t(0));
    for (int symbol = 0; symbol < decoder.symbols; ++symbol) {
        const int length = decoder.lengths[symbol];
        if (length == 0)
            continue;
        const uint32_t code = first_code[length]++;
        const int shift = decoder.max_bits - length;
        const uint64_t begin = uint64_t(code) << shift;
        const uint64_t end = uint64_t(code + 1) << shift;
        if (end > decoder.lookup.size())
            return false;
        const uint16_t value = static_cast<uint16_t>(symbol << 5 | length);
        for (uint64_t i = begin; i < end; ++i)
            decoder.lookup[i] = value;
    }
    return true;
}

ChdMapEntry damaged_entry()
{
    return {0, 0, 0, ChdHunkKind::DAMAGED, 0};
}

// The decoded fields of one hunk, before they are checked against the file.
struct RawEntry {
    uint8_t type;
    uint32_t length;
    uint64_t offset;
    uint16_t crc;
};

// Where a decoded entry may be read: stored bytes within the file, copies
// of earlier hunks only (a copy of a copy names the first hunk directly, so
// that no chain is ever followed), no parent.
ChdMapEntry checked_entry(const ChdImage &chd, const RawEntry &raw, uint32_t hunk)
{
    switch (raw.type) {
    case TYPE_UNCOMPRESSED:
        if (raw.offset > chd.file_size || chd.file_size - raw.offset < chd.hunk_bytes)
            return damaged_entry();
        return {raw.offset, chd.hunk_bytes, raw.crc, ChdHunkKind::UNCOMPRESSED, 0};
    case TYPE_SELF: {
        if (raw.offset >= hunk)
            return damaged_entry();
        const ChdMapEntry &source = chd.map[raw.offset];
        const uint64_t first = source.kind == ChdHunkKind::COPY ? source.offset : raw.offset;
        return {first, 0, 0, ChdHunkKind::COPY, 0};
    }
    default:
        if (raw.type > TYPE_CODEC_3 || chd.codecs[raw.type] == ChdCodec::NONE || raw.length == 0 ||
            raw.length > chd.hunk_bytes || raw.offset > chd.file_size || chd.file_size - raw.offset < raw.length)
            return damaged_entry();
        return {raw.offset, raw.length, raw.crc, ChdHunkKind::COMPRESSED, raw.type};
    }
}

bool read_plain_map(ChdImage &chd, std::string &reason)
{
    const uint64_t size = uint64_t(chd.hunk_count) * PLAIN_MAP_ENTRY_SIZE;
    std::vector<unsigned char> bytes;
    if (size > chd.file_size - chd.map_offset) {
        reason = "CHD map damaged";
        return false;
    }
    bytes = std::vector<unsigned char>(size);
    if (!read_at(chd.fd, chd.map_offset, bytes.data(), bytes.size())) {
        reason = "CHD map damaged";
        return false;
    }
    chd.map.resize(chd.hunk_count);
    for (uint32_t hunk = 0; hunk < chd.hunk_count; ++hunk) {
        const uint64_t offset = big_endian(&bytes[hunk * PLAIN_MAP_ENTRY_SIZE], 4) * chd.hunk_bytes;
        if (offset == 0)
            chd.map[hunk] = {0, 0, 0, ChdHunkKind::ZERO, 0};
        else if (offset > chd.file_size || chd.file_size - offset < chd.hunk_bytes)
            chd.map[hunk] = damaged_entry();
        else
            chd.map[hunk] = {offset, chd.hunk_bytes, 0, ChdHunkKind::PLAIN, 0};
    }
    return true;
}

// First pass: each hunk's type, the runs spelled out.
bool decode_map_types(const ChdImage &chd, BitReader &reader, std::vector<uint8_t> &types)
{
    HuffmanDecoder code;
    setup_huffman(code, MAP_TYPE_SYMBOLS, MAP_TYPE_MAX_BITS);
    if (!import_huffman_lengths_rle(code, reader))
        return false;
    types = std::vector<uint8_t>(chd.hunk_count);
    uint8_t last = 0;
    uint32_t repeats = 0;
    for (uint32_t hunk = 0; hunk < chd.hunk_count; ++hunk) {
        if (repeats > 0) {
            types[hunk] = last;
            --repeats;
            continue;
        }
        const int symbol = decode_huffman(code, reader);
        if (symbol < 0)
            return false;
        if (symbol == TYPE_RUN_SHORT || symbol == TYPE_RUN_LONG) {
            const int count = decode_huffman(code, reader);
            if (count < 0)
                return false;
            repeats = 2 + static_cast<uint32_t>(count);
            if (symbol == TYPE_RUN_LONG) {
                const int low = decode_huffman(code, reader);
                if (low < 0)
                    return false;
                repeats = 2 + 16 + (static_cast<uint32_t>(count) << 4) + static_cast<uint32_t>(low);
            }
            types[hunk] = last;
        } else {
            types[hunk] = last = static_cast<uint8_t>(symbol);
        }
    }
    return true;
}

bool read_compressed_map(ChdImage &chd, std::string &reason)
{
    reason = "CHD map damaged";
    unsigned char header[MAP_HEADER_SIZE];
    if (chd.file_size - chd.map_offset < MAP_HEADER_SIZE || !read_at(chd.fd, chd.map_offset, header, sizeof header))
        return false;
    const uint64_t map_bytes = big_endian(header, 4);
    uint64_t offset = big_endian(header + MAP_FIRST_OFFSET_OFFSET, 6);
    const uint16_t map_crc = static_cast<uint16_t>(big_endian(header + MAP_CRC_OFFSET, 2));
    const int length_bits = header[MAP_LENGTH_BITS_OFFSET];
    const int self_bits = header[MAP_SELF_BITS_OFFSET];
    const int parent_bits = header[MAP_PARENT_BITS_OFFSET];
    if (map_bytes > chd.file_size - chd.map_offset - MAP_HEADER_SIZE ||
        map_bytes > uint64_t(chd.hunk_count) * MAP_BYTES_PER_HUNK + MAP_TABLE_BYTES || length_bits > 24 ||
        self_bits > MAX_FIELD_BITS || parent_bits > MAX_FIELD_BITS)
        return false;
    std::vector<unsigned char> bytes(map_bytes);
    if (!read_at(chd.fd, chd.map_offset + MAP_HEADER_SIZE, bytes.data(), bytes.size()))
        return false;
    BitReader reader = bit_reader(bytes.data(), bytes.size());
    std::vector<uint8_t> types;
    if (!decode_map_types(chd, reader, types))
        return false;

    // Second pass: each type's fields, the shorthands made plain, each entry
    // folded into the CRC as the encoder saw it.
    const uint64_t units_per_hunk = chd.hunk_bytes / chd.unit_bytes;
    uint64_t last_self = 0;
    uint64_t last_parent = 0;
    uint16_t crc = 0xFFFF;
    chd.map.resize(chd.hunk_count);
    for (uint32_t hunk = 0; hunk < chd.hunk_count; ++hunk) {
        RawEntry raw{types[hunk], 0, offset, 0};
        switch (raw.type) {
        case TYPE_UNCOMPRESSED:
            raw.length = chd.hunk_bytes;
            offset += raw.length;
            raw.crc = static_cast<uint16_t>(read_bits(reader, 16));
            break;
        case TYPE_SELF:
            raw.offset = last_self = read_bits(reader, self_bits);
            break;
        case TYPE_PARENT:
            raw.offset = last_parent = read_bits(reader, parent_bits);
            break;
        case TYPE_SELF_NEXT:
        case TYPE_SELF_SAME:
            if (raw.type == TYPE_SELF_NEXT)
                ++last_self;
            raw.type = TYPE_SELF;
            raw.offset = last_self;
            break;
        case TYPE_PARENT_SELF:
            raw.type = TYPE_PARENT;
            raw.offset = last_parent = uint64_t(hunk) * units_per_hunk;
            break;
        case TYPE_PARENT_NEXT:
        case TYPE_PARENT_SAME:
            if (raw.type == TYPE_PARENT_NEXT)
                last_parent += units_per_hunk;
            raw.type = TYPE_PARENT;
            raw.offset = last_parent;
            break;
        default:
            if (raw.type <= TYPE_CODEC_3) {
                raw.length = read_bits(reader, length_bits);
                offset += raw.length;
                raw.crc = static_cast<uint16_t>(read_bits(reader, 16));
            }
            break;
        }
        unsigned char entry[RAW_ENTRY_SIZE];
        entry[0] = raw.type;
        put_big_endian(entry + 1, raw.length, 3);
        put_big_endian(entry + 4, raw.offset, 6);
        put_big_endian(entry + 10, raw.crc, 2);
        crc = chd_crc16_update(crc, entry, sizeof entry);
        chd.map[hunk] = checked_entry(chd, raw, hunk);
    }
    return !bits_overrun(reader) && crc == map_crc;
}

}  // namespace

uint16_t chd_crc16_update(uint16_t crc, const unsigned char *data, std::size_t size)
{
    for (std::size_t i = 0; i < size; ++i)
        crc = static_cast<uint16_t>(crc << 8 ^ CRC16_TABLE.value[(crc >> 8 ^ data[i]) & 0xFF]);
    return crc;
}

uint32_t read_bits(BitReader &reader, int count)
{
    if (count == 0)
        return 0;
    const uint32_t value = peek_bits(reader, count);
    skip_bits(reader, count);
    return value;
}

void setup_huffman(HuffmanDecoder &decoder, int symbols, int max_bits)
{
    decoder.symbols = symbols;
    decoder.max_bits = max_bits;
    std::memset(decoder.lengths, 0, sizeof decoder.lengths);
    decoder.lookup = std::vector<uint16_t>(std::size_t(1) << max_bits);
}

// Lengths in fields of 3, 4 or 5 bits by the longest code: 1 escapes, "1 1"
// is a length of 1, "1 n c" is n repeated c + 3 times.
bool import_huffman_lengths_rle(HuffmanDecoder &decoder, BitReader &reader)
{
    const int field = decoder.max_bits >= 16 ? 5 : decoder.max_bits >= 8 ? 4 : 3;
    int symbol = 0;
    while (symbol < decoder.symbols) {
        uint32_t length = read_bits(reader, field);
        if (length != 1) {
            decoder.lengths[symbol++] = static_cast<uint8_t>(length);
            continue;
        }
        length = read_bits(reader, field);
        if (length == 1) {
            decoder.lengths[symbol++] = 1;
            continue;
        }
        const uint32_t repeat = read_bits(reader, field) + 3;
        if (repeat > static_cast<uint32_t>(decoder.symbols - symbol))
            return false;
        for (uint32_t i = 0; i < repeat; ++i)
            decoder.lengths[symbol++] = static_cast<uint8_t>(length);
    }
    return build_huffman_table(decoder) && !bits_overrun(reader);
}

// Lengths coded by a small code of 24 symbols (0: repeat the last length;
// n: length n - 1) whose own lengths come first, 3 bits each.
bool import_huffman_lengths_coded(HuffmanDecoder &decoder, BitReader &reader)
{
    HuffmanDecoder small;
    setup_huffman(small, 24, 6);
    small.lengths[0] = static_cast<uint8_t>(read_bits(reader, 3));
    const int start = static_cast<int>(read_bits(reader, 3)) + 1;
    uint32_t count = 0;
    for (int index = 1; index < 24; ++index) {
        if (index < start || count == 7) {
            small.lengths[index] = 0;
        } else {
            count = read_bits(reader, 3);
            small.lengths[index] = static_cast<uint8_t>(count == 7 ? 0 : count);
        }
    }
    if (!build_huffman_table(small))
        return false;
    int run_bits = 0;
    for (uint32_t rest = static_cast<uint32_t>(decoder.symbols - 9); rest != 0; rest >>= 1)
        ++run_bits;
    int symbol = 0;
    uint8_t last = 0;
    while (symbol < decoder.symbols) {
        const int value = decode_huffman(small, reader);
        if (value < 0)
            return false;
        if (value != 0) {
            decoder.lengths[symbol++] = last = static_cast<uint8_t>(value - 1);
            continue;
        }
        uint32_t repeat = read_bits(reader, 3) + 2;
        if (repeat == 7 + 2)
            repeat += read_bits(reader, run_bits);
        for (; repeat != 0 && symbol < decoder.symbols; --repeat)
            decoder.lengths[symbol++] = last;
    }
    return build_huffman_table(decoder) && !bits_overrun(reader);
}

int decode_huffman(const HuffmanDecoder &decoder, BitReader &reader)
{
    const uint16_t value = decoder.lookup[peek_bits(reader, decoder.max_bits)];
    if (value == 0)
        return -1;
    skip_bits(reader, value & 0x1F);
    return value >> 5;
}

bool read_chd_map(ChdImage &chd, std::string &reason)
{
    if (chd.codecs[0] == ChdCodec::NONE)
        return read_plain_map(chd, reason);
    return read_compressed_map(chd, reason);
}
