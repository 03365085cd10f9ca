// Rock Ridge: the System Use Sharing Protocol's entries in a directory
// record's system use area, the continuation areas they chain to, and the
// RRIP entries among them (names, modes, times, links, relocation, zisofs).
//
// Every entry is 4 bytes of signature, length and version, then its data;
// a hostile area can claim any length and chain to any sector, so each
// length is bounded by the area that holds it, and a record's chain by
// MAX_CONTINUATION_AREAS areas, each inside one sector (64 KiB in all),
// none read twice.
#include <string_view>

#include "byte_order.h"
#include "image_state.h"
#include "iso9660.h"

namespace {

constexpr std::size_t ENTRY_HEADER_SIZE = 4;  // signature, length, version
constexpr int ENTRY_LENGTH_OFFSET = 2;
constexpr std::size_t MAX_CONTINUATION_AREAS = 32;

// SP: check bytes 0xBE 0xEF, then the skip count.
constexpr std::size_t SP_LENGTH = 7;
constexpr unsigned char SP_CHECK_1 = 0xBE;
constexpr unsigned char SP_CHECK_2 = 0xEF;
// CE: the area's sector, offset and length, each in both byte orders.
constexpr std::size_t CE_LENGTH = 28;
constexpr int CE_SECTOR_OFFSET = 0;
constexpr int CE_OFFSET_OFFSET = 8;
constexpr int CE_SIZE_OFFSET = 16;
// ER: the lengths of identifier, descriptor and source, the version, then
// the identifier.
constexpr int ER_IDENTIFIER_LENGTH_OFFSET = 0;
constexpr int ER_IDENTIFIER_OFFSET = 4;
// PX: the file mode first, in both byte orders.
constexpr std::size_t PX_MIN_DATA = 8;
// NM and SL flags.
constexpr unsigned char NM_CONTINUE = 0x01;
constexpr unsigned char NM_CURRENT = 0x02;
constexpr unsigned char NM_PARENT = 0x04;
constexpr unsigned char SL_CONTINUE = 0x01;
constexpr unsigned char SL_COMPONENT_CONTINUE = 0x01;
constexpr unsigned char SL_COMPONENT_CURRENT = 0x02;
constexpr unsigned char SL_COMPONENT_PARENT = 0x04;
constexpr unsigned char SL_COMPONENT_ROOT = 0x08;
// TF: which times follow, in this order, and their form.
constexpr unsigned char TF_CREATION = 0x01;
constexpr unsigned char TF_MODIFY = 0x02;
constexpr unsigned char TF_LONG_FORM = 0x80;
constexpr std::size_t SHORT_TIME_SIZE = 7;
constexpr std::size_t LONG_TIME_SIZE = 17;
// CL: the child directory's sector, in both byte orders.
constexpr std::size_t CL_MIN_DATA = 8;
// ZF: algorithm "pz", header size in 4-byte words, log2 of the block size,
// the uncompressed size in both byte orders.
constexpr std::size_t ZF_MIN_DATA = 12;
constexpr int ZF_HEADER_WORDS_OFFSET = 2;
constexpr int ZF_BLOCK_LOG2_OFFSET = 3;
constexpr int ZF_SIZE_OFFSET = 4;

// The identifiers an ER entry gives for RRIP, in its three editions.
constexpr std::string_view RRIP_IDENTIFIERS[] = {"RRIP_1991A", "IEEE_P1282", "IEEE_1282"};

bool is_signature(const unsigned char *entry, const char (&signature)[3])
{
    return entry[0] == static_cast<unsigned char>(signature[0]) && entry[1] == static_cast<unsigned char>(signature[1]);
}

// Where a record's system use area begins: behind its identifier and the
// padding byte that keeps an even identifier length's record even.
std::size_t system_use_start(const unsigned char *record)
{
    const std::size_t identifier_length = record[DR_NAME_LENGTH_OFFSET];
    return DR_NAME_OFFSET + identifier_length + (identifier_length % 2 == 0 ? 1 : 0);
}

// The continuation a CE entry asks for, and the state of the chain.
struct Continuation {
    bool pending;
    uint32_t sector;
    uint32_t offset;
    uint32_t size;
};

struct ChainState {
    Continuation next;
    std::size_t areas;
    // The areas read, by sector and offset: none is read twice.
    uint32_t seen_sectors[MAX_CONTINUATION_AREAS];
    uint32_t seen_offsets[MAX_CONTINUATION_AREAS];
    bool sl_component_open;  // the last SL component continues in the next
};

void append_bounded(std::string &text, std::string_view more, std::size_t limit, bool &too_long)
{
    if (text.size() + more.size() > limit) {
        too_long = true;
        return;
    }
    text.append(more.data(), more.size());
}

void take_name(const unsigned char *data, std::size_t size, RockRidgeFields &fields)
{
    if (size < 1)
        return;
    const unsigned char flags = data[0];
    std::string_view part(reinterpret_cast<const char *>(data + 1), size - 1);
    if (flags & NM_CURRENT)
        part = ".";
    else if (flags & NM_PARENT)
        part = "..";
    fields.has_name = true;
    append_bounded(fields.name, part, MAX_COMPONENT, fields.name_too_long);
    fields.name_continues = (flags & NM_CONTINUE) != 0;
}

// SL: component records of a flags byte, a length and the text; a
// component may continue in the next one, and the last of an entry in the
// next SL entry.
void take_link(const unsigned char *data, std::size_t size, ChainState &chain, RockRidgeFields &fields)
{
    if (size < 1)
        return;
    fields.is_link = true;
    fields.link_continues = (data[0] & SL_CONTINUE) != 0;
    std::size_t at = 1;
    while (at + 2 <= size) {
        const unsigned char flags = data[at];
        const std::size_t length = data[at + 1];
        if (at + 2 + length > size)
            break;
        std::string_view text(reinterpret_cast<const char *>(data + at + 2), length);
        at += 2 + length;
        if (!chain.sl_component_open && !fields.link_target.empty() && fields.link_target.back() != '/')
            append_bounded(fields.link_target, "/", MAX_LINK_TARGET, fields.link_too_long);
        if (flags & SL_COMPONENT_ROOT)
            text = "/";
        else if (flags & SL_COMPONENT_PARENT)
            text = "..";
        else if (flags & SL_COMPONENT_CURRENT)
            text = ".";
        append_bounded(fields.link_target, text, MAX_LINK_TARGET, fields.link_too_long);
        chain.sl_component_open = (flags & SL_COMPONENT_CONTINUE) != 0;
    }
}

void take_time(const unsigned char *data, std::size_t size, RockRidgeFields &fields)
{
    if (size < 1)
        return;
    const unsigned char flags = data[0];
    if (!(flags & TF_MODIFY))
        return;
    const std::size_t stamp = flags & TF_LONG_FORM ? LONG_TIME_SIZE : SHORT_TIME_SIZE;
    const std::size_t at = 1 + (flags & TF_CREATION ? stamp : 0);
    if (at + stamp > size)
        return;
    int64_t seconds = 0;
    const bool valid = flags & TF_LONG_FORM ? long_form_time(data + at, seconds) : recording_time(data + at, seconds);
    if (valid) {
        fields.has_time = true;
        fields.mtime = seconds;
    }
}

void take_extension_reference(const unsigned char *data, std::size_t size, RockRidgeFields &fields)
{
    if (size < ER_IDENTIFIER_OFFSET)
        return;
    const std::size_t length = data[ER_IDENTIFIER_LENGTH_OFFSET];
    if (ER_IDENTIFIER_OFFSET + length > size)
        return;
    const std::string_view identifier(reinterpret_cast<const char *>(data + ER_IDENTIFIER_OFFSET), length);
    for (std::string_view rrip : RRIP_IDENTIFIERS)
        if (identifier == rrip)
            fields.marks_rock_ridge = true;
}

// Takes one entry's data; gives false at an ST entry, which ends the area.
bool take_entry(const unsigned char *entry, std::size_t length, ChainState &chain, RockRidgeFields &fields)
{
    const unsigned char *data = entry + ENTRY_HEADER_SIZE;
    const std::size_t size = length - ENTRY_HEADER_SIZE;
    if (is_signature(entry, "ST"))
        return false;
    if (is_signature(entry, "CE")) {
        if (length >= CE_LENGTH)
            chain.next = {true, little_endian_32(data + CE_SECTOR_OFFSET), little_endian_32(data + CE_OFFSET_OFFSET),
                          little_endian_32(data + CE_SIZE_OFFSET)};
    } else if (is_signature(entry, "ER")) {
        take_extension_reference(data, size, fields);
    } else if (is_signature(entry, "NM")) {
        fields.marks_rock_ridge = true;
        take_name(data, size, fields);
    } else if (is_signature(entry, "PX")) {
        fields.marks_rock_ridge = true;
        if (size >= PX_MIN_DATA) {
            fields.has_mode = true;
            fields.mode = little_endian_32(data);
        }
    } else if (is_signature(entry, "SL")) {
        fields.marks_rock_ridge = true;
        take_link(data, size, chain, fields);
    } else if (is_signature(entry, "TF")) {
        fields.marks_rock_ridge = true;
        take_time(data, size, fields);
    } else if (is_signature(entry, "CL")) {
        if (size >= CL_MIN_DATA) {
            fields.has_child_link = true;
            fields.child_extent = little_endian_32(data);
        }
    } else if (is_signature(entry, "RE")) {
        fields.is_relocated = true;
    } else if (is_signature(entry, "RR")) {
        fields.marks_rock_ridge = true;
    } else if (is_signature(entry, "ZF")) {
        if (size >= ZF_MIN_DATA && data[0] == 'p' && data[1] == 'z') {
            fields.is_zisofs = true;
            fields.zisofs_header_words = data[ZF_HEADER_WORDS_OFFSET];
            fields.zisofs_block_log2 = data[ZF_BLOCK_LOG2_OFFSET];
            fields.zisofs_size = little_endian_32(data + ZF_SIZE_OFFSET);
        }
    }
    return true;
}

// Takes the entries of one area in turn; an entry that does not fit in it
// ends the area.
void take_area(const unsigned char *area, std::size_t size, ChainState &chain, RockRidgeFields &fields)
{
    std::size_t at = 0;
    while (at + ENTRY_HEADER_SIZE <= size) {
        const std::size_t length = area[at + ENTRY_LENGTH_OFFSET];
        if (length < ENTRY_HEADER_SIZE || at + length > size)
            return;
        if (!take_entry(area + at, length, chain, fields))
            return;
        at += length;
    }
}

// Checks and reads the continuation the chain asks for into `area`; false,
// with the damage, when it is not followed.
bool read_continuation(ImageState &image, ContinuationCache &cache, ChainState &chain, const unsigned char *&area,
                       RockRidgeFields &fields)
{
    const Continuation next = chain.next;
    chain.next.pending = false;
    if (chain.areas == MAX_CONTINUATION_AREAS) {
        fields.damage = "more than " + decimal_text(MAX_CONTINUATION_AREAS) +
                        " Rock Ridge continuation areas";
        return false;
    }
    if (next.offset >= DATA_SECTOR_SIZE || next.size > DATA_SECTOR_SIZE - next.offset) {
        fields.damage = "Rock Ridge continuation area runs past its sector";
        return false;
    }
    for (std::size_t i = 0; i < chain.areas; ++i)
        if (chain.seen_sectors[i] == next.sector && chain.seen_offsets[i] == next.offset) {
            fields.damage = "Rock Ridge continuation areas loop";
            return false;
        }
    if (cache.sector != next.sector) {
        cache.sector = -1;
        if (read_volume_sectors(image, next.sector, 1, cache.bytes) != 1) {
            fields.damage = "Rock Ridge continuation area at sector " + decimal_text(next.sector) + " cannot be read";
            return false;
        }
        cache.sector = next.sector;
    }
    chain.seen_sectors[chain.areas] = next.sector;
    chain.seen_offsets[chain.areas] = next.offset;
    ++chain.areas;
    area = cache.bytes + next.offset;
    return true;
}

}  // namespace

void read_rock_ridge(ImageState &image, ContinuationCache &cache, const unsigned char *record,
                     std::size_t record_length, std::size_t skip, RockRidgeFields &fields)
{
    const std::size_t start = system_use_start(record) + skip;
    if (start >= record_length)
        return;
    ChainState chain{};
    take_area(record + start, record_length - start, chain, fields);
    while (chain.next.pending) {
        const unsigned char *area = nullptr;
        const std::size_t size = chain.next.size;
        if (!read_continuation(image, cache, chain, area, fields))
            return;
        take_area(area, size, chain, fields);
    }
}

bool volume_has_rock_ridge(ImageState &image, const FsExtent &root, uint8_t &skip)
{
    unsigned char sector[DATA_SECTOR_SIZE];
    if (root.size == 0 || read_volume_sectors(image, root.sector, 1, sector) != 1)
        return false;
    // The root's own record, ".", comes first.
    const std::size_t length = sector[DR_LENGTH_OFFSET];
    if (length <= DR_NAME_OFFSET || sector[DR_NAME_LENGTH_OFFSET] != 1 || sector[DR_NAME_OFFSET] != 0)
        return false;
    const unsigned char *sp = sector + system_use_start(sector);
    if (system_use_start(sector) + SP_LENGTH > length || !is_signature(sp, "SP") || sp[ENTRY_LENGTH_OFFSET] < SP_LENGTH ||
        sp[ENTRY_HEADER_SIZE] != SP_CHECK_1 || sp[ENTRY_HEADER_SIZE + 1] != SP_CHECK_2)
        return false;
    ContinuationCache cache;
    RockRidgeFields fields;
    read_rock_ridge(image, cache, sector, length, 0, fields);
    skip = sp[ENTRY_HEADER_SIZE + 2];
    return fields.marks_rock_ridge;
}
