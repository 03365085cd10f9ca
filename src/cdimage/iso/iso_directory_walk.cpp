// The volume check at sector 16 and the walk of the ISO 9660 directory tree
// into the entry table.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "image_state.h"
#include "iso9660.h"
#include "printable_text.h"

namespace {


// Recording date (ISO 9660 9.1.5): years since 1900, month, day, hour,
// minute, second, offset from GMT in 15-minute units.
constexpr int DATE_MIN_GMT_OFFSET = -48;
constexpr int DATE_MAX_GMT_OFFSET = 52;
constexpr int64_t SECONDS_PER_MINUTE = 60;
constexpr int64_t SECONDS_PER_HOUR = 60 * SECONDS_PER_MINUTE;
constexpr int64_t SECONDS_PER_DAY = 24 * SECONDS_PER_HOUR;
constexpr int64_t SECONDS_PER_GMT_OFFSET_UNIT = 15 * SECONDS_PER_MINUTE;
constexpr int DATE_YEAR_OFFSET = 0;
constexpr int DATE_MONTH_OFFSET = 1;
constexpr int DATE_DAY_OFFSET = 2;
constexpr int DATE_HOUR_OFFSET = 3;
constexpr int DATE_MINUTE_OFFSET = 4;
constexpr int DATE_SECOND_OFFSET = 5;
constexpr int DATE_GMT_OFFSET_OFFSET = 6;
constexpr int64_t DATE_FIRST_YEAR = 1900;

// Directory sectors read per call at each level of the walk.
constexpr uint32_t WALK_RUN_SECTORS = 16;

// The end of a run of directory sectors already walked: one past its last.
// (A type of the module's own keeps the map's code out of the shared
// library's exports.)
struct WalkedEnd {
    uint64_t sector;
};

// A directory that Rock Ridge relocated (RE): it comes out where an entry's
// CL puts it, never in the relocation directory that records it.
struct RelocatedDirectory {
    uint32_t sector;
    std::string name;  // as messages show it
};

}  // namespace

// What one mount keeps while it walks.
struct WalkState {
    // Directory sectors already walked, as runs [first, end) keyed by first.
    std::map<uint32_t, WalkedEnd> walked;
    // Each level holds its own run, since a subdirectory is walked before the
    // rest of its parent's records are read.
    unsigned char runs[MAX_DIR_DEPTH + 1][WALK_RUN_SECTORS * DATA_SECTOR_SIZE];
    ContinuationCache continuation;
    std::vector<RelocatedDirectory> relocated;
};

namespace {

// The records of one directory that may still join a file recorded in
// several extents, and whether the directory records relocated ones.
struct ExtentChain {
    bool open;   // the last record carried the multi-extent flag
    int entry;   // the entry its records join, or -1 when it was skipped
    std::size_t identifier_length;
    unsigned char identifier[MAX_IDENTIFIER];
    bool holds_relocated;
};

// Rock Ridge's file modes: the type bits, and the permission bits that come
// out (never set-id or sticky bits).
constexpr uint32_t MODE_TYPE_MASK = 0170000;
constexpr uint32_t MODE_CHARACTER_DEVICE = 0020000;
constexpr uint32_t MODE_BLOCK_DEVICE = 0060000;
constexpr uint32_t MODE_FIFO = 0010000;
constexpr uint32_t MODE_SOCKET = 0140000;
constexpr uint32_t MODE_PERMISSIONS = 0777;

bool walk_directory(ImageState &image, int directory, FsExtent extent, int depth);

// A record of `length` bytes at `position` can be taken apart: it holds more
// than its fixed part and lies inside the sector. A zero length ends the
// sector's records.
bool record_fits(std::size_t position, std::size_t length)
{
    return length > DR_NAME_OFFSET && position + length <= DATA_SECTOR_SIZE;
}

// The records of a directory itself (identifier 0x00) and of its parent
// (0x01) make no entry.
bool is_self_or_parent_record(const unsigned char *record)
{
    return record[DR_NAME_LENGTH_OFFSET] == 1 &&
           (record[DR_NAME_OFFSET] == 0 || record[DR_NAME_OFFSET] == 1);
}

// The name of the directory whose entry is `directory` (-1 for the root, "/")
// as a message shows it: a copy, each control character as '?'.
std::string shown_directory(ImageState &image, int directory)
{
    return directory < 0 ? std::string("/")
                         : printable_text(entry_name(image, image.entries[static_cast<std::size_t>(directory)]));
}

// A loss of the walk (entries that are missing from the table) counts as a
// failure of the open image; its line names it.
void record_walk_loss(ImageState &image, const std::string &name, const std::string &reason)
{
    record_named(image, LedgerKind::ENTRY_LOST, name, reason);
}

// The rest of a directory is lost: its entries below the sector that could
// not be read are missing from the table.
void report_unread_directory(ImageState &image, int directory, uint32_t skipped)
{
    record_walk_loss(image, shown_directory(image, directory),
                     "directory cannot be read, " + decimal_text(skipped) + (skipped == 1 ? " sector" : " sectors") +
                         " skipped");
}

// The record carries on the file of the records before it: they carried the
// multi-extent flag and the identifier is the same.
bool continues_chain(const ExtentChain &chain, const unsigned char *identifier, std::size_t length)
{
    return chain.open && chain.identifier_length == length && std::memcmp(chain.identifier, identifier, length) == 0;
}

bool is_leap_year(int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int days_in_month(int64_t year, int month)
{
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : DAYS[month - 1];
}

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar, by
// the well-known "days from civil" algorithm (Howard Hinnant): the year is
// taken to begin on 1 March, so that the leap day ends it, and counted in
// eras of 400 years, each of the same length. Years here are 1900 or later,
// so no division meets a negative number.
int64_t days_since_epoch(int64_t year, int month, int day)
{
    constexpr int64_t YEARS_PER_ERA = 400;
    constexpr int64_t DAYS_PER_ERA = 146097;  // 400 * 365 + 97 leap days
    constexpr int64_t DAYS_PER_COMMON_YEAR = 365;
    constexpr int64_t YEARS_PER_LEAP_YEAR = 4;
    constexpr int64_t YEARS_PER_CENTURY = 100;  // a century's first year is no leap year, but an era's is
    // Months from March on come in runs of 153 days per 5 months (31, 30,
    // 31, 30, 31); the rounding term gives each month its first day.
    constexpr int64_t DAYS_PER_FIVE_MONTHS = 153;
    constexpr int64_t MONTHS_PER_RUN = 5;
    constexpr int64_t MONTH_ROUNDING = 2;
    constexpr int MARCH = 3;
    constexpr int MONTHS_PER_YEAR = 12;
    // Days from 0000-03-01, the first day of era 0, to 1970-01-01.
    constexpr int64_t EPOCH_DAYS_FROM_ERA_0 = 719468;

    year -= month < MARCH;
    const int64_t era = year / YEARS_PER_ERA;
    const int64_t year_of_era = year - era * YEARS_PER_ERA;
    const int64_t month_from_march = month >= MARCH ? month - MARCH : month - MARCH + MONTHS_PER_YEAR;
    const int64_t day_of_year = (DAYS_PER_FIVE_MONTHS * month_from_march + MONTH_ROUNDING) / MONTHS_PER_RUN + day - 1;
    const int64_t day_of_era = year_of_era * DAYS_PER_COMMON_YEAR + year_of_era / YEARS_PER_LEAP_YEAR -
                               year_of_era / YEARS_PER_CENTURY + day_of_year;
    return era * DAYS_PER_ERA + day_of_era - EPOCH_DAYS_FROM_ERA_0;
}

// The directory's sectors overlap none walked before, and are now taken:
// each directory sector is read at most once, whatever records point at it.
bool claim_directory_sectors(ImageState &image, const FsExtent &extent)
{
    const uint32_t first = extent.sector;
    const uint64_t end = static_cast<uint64_t>(first) + sectors_holding(extent.size);
    auto next = image.walk->walked.lower_bound(first);
    if (next != image.walk->walked.end() && next->first < end)
        return false;
    if (next != image.walk->walked.begin() && std::prev(next)->second.sector > first)
        return false;
    image.walk->walked.emplace_hint(next, first, WalkedEnd{end});
    return true;
}

// A pool offset of 32 bits can take `more` items behind `size`; a table past
// that is treated as memory running out.
void reserve_pool_room(std::size_t size, std::size_t more)
{
    if (size > UINT32_MAX - more)
        throw std::bad_alloc();
}

// An identifier as messages name it: its version (from ';') and one
// trailing '.' dropped, its bytes as recorded.
std::string_view recorded_form(const unsigned char *identifier, std::size_t length)
{
    std::string_view recorded(reinterpret_cast<const char *>(identifier), length);
    recorded = recorded.substr(0, recorded.find(';'));
    if (!recorded.empty() && recorded.back() == '.')
        recorded.remove_suffix(1);
    return recorded;
}

// Appends an entry for the record, named by its parent and its component;
// gives its position.
int append_entry(ImageState &image, int parent, std::size_t name_length, std::string_view component,
                 const unsigned char *record, FsExtent extent, bool is_dir, std::string_view recorded,
                 std::string_view link)
{
    if (recorded == component)
        recorded = {};
    reserve_pool_room(image.names.size(), component.size() + recorded.size() + link.size());
    reserve_pool_room(image.extents.size(), 1);
    FsEntry entry{};
    entry.parent = parent;
    entry.component_offset = static_cast<uint32_t>(image.names.size());
    entry.component_length = static_cast<uint16_t>(component.size());
    entry.recorded_length = static_cast<uint16_t>(recorded.size());
    entry.link_length = static_cast<uint16_t>(link.size());
    entry.name_length = static_cast<uint16_t>(name_length);
    entry.first_extent = static_cast<uint32_t>(image.extents.size());
    entry.extent_count = 1;
    entry.is_dir = is_dir;
    entry.size = extent.size;
    entry.has_time = recording_time(record + DR_DATE_OFFSET, entry.mtime);
    entry.has_xa = find_xa_record(record, record[DR_LENGTH_OFFSET], entry.xa_record);
    image.names.insert(image.names.end(), component.begin(), component.end());
    image.names.insert(image.names.end(), recorded.begin(), recorded.end());
    image.names.insert(image.names.end(), link.begin(), link.end());
    image.extents.push_back(extent);
    image.entries.push_back(entry);
    return image.entry_count++;
}

// Adds the record's extent to the file its chain joins, the last entry made.
void join_extent(ImageState &image, const ExtentChain &chain, const unsigned char *record)
{
    if (chain.entry < 0)
        return;
    reserve_pool_room(image.extents.size(), 1);
    FsEntry &entry = image.entries[static_cast<std::size_t>(chain.entry)];
    const uint32_t size = little_endian_32(record + DR_SIZE_OFFSET);
    image.extents.push_back({little_endian_32(record + DR_EXTENT_OFFSET), size});
    ++entry.extent_count;
    entry.size += size;
}

// No two extents of the entry share a sector. Extents that overlap would
// copy the same sectors again and again: a few kilobytes of records could
// make a file of gigabytes. A sorted copy keeps the check at n log n for a
// long chain.
bool extents_are_disjoint(ImageState &image, const FsEntry &entry)
{
    if (entry.extent_count < 2)
        return true;
    std::vector<FsExtent> sorted(entry_extents(image, entry), entry_extents(image, entry) + entry.extent_count);
    std::sort(sorted.begin(), sorted.end(),
              [](const FsExtent &a, const FsExtent &b) { return a.sector < b.sector; });
    uint64_t covered_end = 0;  // one past the last sector of the extents so far
    for (const FsExtent &extent : sorted) {
        const uint32_t sectors = sectors_holding(extent.size);
        if (sectors == 0)
            continue;
        if (extent.sector < covered_end)
            return false;
        covered_end = static_cast<uint64_t>(extent.sector) + sectors;
    }
    return true;
}

// Takes the last entry made out of the table again, with its component and
// extents, the pools' last.
void drop_last_entry(ImageState &image)
{
    const FsEntry entry = image.entries.back();
    image.entries.pop_back();
    image.extents.erase(image.extents.begin() + entry.first_extent, image.extents.end());
    image.names.erase(image.names.begin() + entry.component_offset, image.names.end());
    --image.entry_count;
}

// The file the chain joined is whole: one whose extents overlap is damaged,
// named and taken out of the table again. It is the last entry made, since
// a file has nothing below it, so its component and extents are the pools'
// last.
void close_chain(ImageState &image, ExtentChain &chain)
{
    const int joined = chain.entry;
    chain.open = false;
    chain.entry = -1;
    if (joined < 0)
        return;
    const FsEntry entry = image.entries[static_cast<std::size_t>(joined)];
    if (extents_are_disjoint(image, entry))
        return;
    record_walk_loss(image, entry_name(image, entry), "extents overlap, not listed");
    drop_last_entry(image);
}

// The name of an entry of the directory `directory` as messages show it.
std::string shown_record(ImageState &image, int directory, std::string_view name)
{
    const std::string shown = printable_text(name);
    return directory < 0 ? shown : shown_directory(image, directory) + "/" + shown;
}

// Names what the record's Rock Ridge entries lack. An entry whose name or
// link target was cut short is left out, as a cut name would name another
// file or link elsewhere: false. Other damage is named and the entry listed
// with what was read.
bool rock_ridge_is_whole(ImageState &image, int directory, const RockRidgeFields &fields, std::string_view recorded)
{
    std::string lack;
    if (fields.name_too_long)
        lack = "Rock Ridge name longer than " + decimal_text(MAX_COMPONENT) + " bytes";
    else if (fields.name_continues)
        lack = fields.damage.empty() ? "Rock Ridge name cut short" : fields.damage;
    else if (fields.link_too_long)
        lack = "symbolic link target longer than " + decimal_text(MAX_LINK_TARGET) + " bytes";
    else if (fields.is_link && fields.link_continues)
        lack = fields.damage.empty() ? "symbolic link target cut short" : fields.damage;
    if (!lack.empty()) {
        record_walk_loss(image, shown_record(image, directory, recorded), lack + ", not listed");
        return false;
    }
    if (!fields.damage.empty())
        record_walk_loss(image, shown_record(image, directory, recorded),
                         fields.damage + ", the rest of its Rock Ridge entries not read");
    return true;
}

// The directory that a CL entry relocated to `sector`: its first record, its
// own ".", names that sector and gives the directory's size.
bool find_relocated_directory(ImageState &image, uint32_t sector_number, FsExtent &extent)
{
    unsigned char sector[DATA_SECTOR_SIZE];
    if (read_volume_sectors(image, sector_number, 1, sector) != 1)
        return false;
    const std::size_t length = sector[DR_LENGTH_OFFSET];
    if (!record_fits(0, length) || sector[DR_NAME_LENGTH_OFFSET] != 1 || sector[DR_NAME_OFFSET] != 0 ||
        !(sector[DR_FLAGS_OFFSET] & DR_FLAG_DIRECTORY) || little_endian_32(sector + DR_EXTENT_OFFSET) != sector_number)
        return false;
    extent = {sector_number, little_endian_32(sector + DR_SIZE_OFFSET)};
    return true;
}

FileType file_type_of_mode(uint32_t mode)
{
    switch (mode & MODE_TYPE_MASK) {
    case MODE_CHARACTER_DEVICE:
    case MODE_BLOCK_DEVICE:
        return FileType::DEVICE;
    case MODE_FIFO:
        return FileType::FIFO;
    case MODE_SOCKET:
        return FileType::SOCKET;
    default:
        return FileType::REGULAR;
    }
}

// What Rock Ridge records of the entry beyond its name: its permissions,
// its modification time in place of the record's, what kind of file it is,
// and a zisofs file's compressed form.
void apply_rock_ridge(FsEntry &entry, const RockRidgeFields &fields)
{
    if (fields.has_mode) {
        entry.has_mode = true;
        entry.mode = static_cast<uint16_t>(fields.mode & MODE_PERMISSIONS);
    }
    if (fields.has_time) {
        entry.has_time = true;
        entry.mtime = fields.mtime;
    }
    if (entry.is_dir)
        return;
    if (fields.is_link)
        entry.type = FileType::LINK;
    else if (fields.has_mode)
        entry.type = file_type_of_mode(fields.mode);
    if (entry.type == FileType::REGULAR && fields.is_zisofs) {
        entry.is_zisofs = true;
        entry.zisofs_header_words = fields.zisofs_header_words;
        entry.zisofs_block_log2 = fields.zisofs_block_log2;
        entry.zisofs_size = fields.zisofs_size;
    }
}

void enter_record(ImageState &image, const unsigned char *sector, std::size_t record_start, int directory, int depth,
                  ExtentChain &chain)
{
    const unsigned char *record = sector + record_start;
    if (is_self_or_parent_record(record)) {
        close_chain(image, chain);
        return;
    }
    // The identifier length is not bounded by the record's: an identifier
    // that would run past the sector is cut at the sector's end.
    const unsigned char *identifier = record + DR_NAME_OFFSET;
    std::size_t identifier_length = record[DR_NAME_LENGTH_OFFSET];
    const std::size_t room = DATA_SECTOR_SIZE - (record_start + DR_NAME_OFFSET);
    if (identifier_length > room)
        identifier_length = room;
    bool is_dir = (record[DR_FLAGS_OFFSET] & DR_FLAG_DIRECTORY) != 0;
    const bool more_extents = !is_dir && (record[DR_FLAGS_OFFSET] & DR_FLAG_MULTI_EXTENT) != 0;

    if (!is_dir && continues_chain(chain, identifier, identifier_length)) {
        join_extent(image, chain, record);
        if (!more_extents)
            close_chain(image, chain);
        return;
    }
    close_chain(image, chain);
    chain.open = more_extents;
    chain.identifier_length = identifier_length;
    std::memcpy(chain.identifier, identifier, identifier_length);

    RockRidgeFields rock_ridge;
    if (image.name_kind == NameKind::ROCKRIDGE) {
        read_rock_ridge(image, image.walk->continuation, record, record[DR_LENGTH_OFFSET], image.susp_skip, rock_ridge);
        if (is_dir && rock_ridge.is_relocated) {
            // It comes out where its CL says, if one does.
            chain.holds_relocated = true;
            image.walk->relocated.push_back({little_endian_32(record + DR_EXTENT_OFFSET),
                                             shown_record(image, directory, rock_ridge.has_name
                                                                                ? rock_ridge.name
                                                                                : recorded_form(identifier, identifier_length))});
            return;
        }
    }

    const std::size_t parent_length =
        directory < 0 ? 0 : image.entries[static_cast<std::size_t>(directory)].name_length;
    char component[MAX_COMPONENT];
    std::size_t component_length = 0;
    std::string recorded;
    bool fits = false;
    switch (image.name_kind) {
    case NameKind::ISO:
        recorded = std::string(recorded_form(identifier, identifier_length));
        fits = build_name_component(parent_length, identifier, identifier_length, component, component_length);
        break;
    case NameKind::JOLIET:
        recorded = joliet_recorded_form(identifier, identifier_length);
        fits = build_recorded_component(parent_length, recorded, component, component_length);
        break;
    case NameKind::ROCKRIDGE:
        recorded = rock_ridge.has_name ? rock_ridge.name : std::string(recorded_form(identifier, identifier_length));
        if (!rock_ridge_is_whole(image, directory, rock_ridge, recorded))
            return;
        fits = build_recorded_component(parent_length, recorded, component, component_length);
        break;
    }
    if (!fits) {
        // A cut name would name some other file: the entry is left out.
        const std::string_view shown_identifier =
            image.name_kind == NameKind::ISO
                ? std::string_view(reinterpret_cast<const char *>(identifier), identifier_length)
                : std::string_view(recorded);
        record_walk_loss(image, shown_directory(image, directory) + ": " + printable_text(shown_identifier),
                         "name longer than " + decimal_text(MAX_ENTRY_NAME) + " characters, skipped");
        return;
    }
    const std::size_t name_length = parent_length + (parent_length != 0) + component_length;
    const std::string_view component_text(component, component_length);
    if (image.entry_count == MAX_FS_ENTRIES) {
        record_walk_loss(image, shown_record(image, directory, component_text),
                         "more entries than the table counts, not listed");
        return;
    }
    FsExtent extent = {little_endian_32(record + DR_EXTENT_OFFSET), little_endian_32(record + DR_SIZE_OFFSET)};
    if (rock_ridge.has_child_link) {
        // The record stands for a directory relocated elsewhere: it comes
        // out here, with its own extent.
        if (!find_relocated_directory(image, rock_ridge.child_extent, extent)) {
            record_walk_loss(image, shown_record(image, directory, component_text),
                             "relocated directory at sector " + decimal_text(rock_ridge.child_extent) +
                                 " not found, not listed");
            return;
        }
        is_dir = true;
        chain.open = false;
    }
    const std::string_view link = rock_ridge.is_link && !is_dir ? std::string_view(rock_ridge.link_target) : "";
    const int entry =
        append_entry(image, directory, name_length, component_text, record, extent, is_dir, recorded, link);
    chain.entry = entry;
    if (image.name_kind == NameKind::ROCKRIDGE)
        apply_rock_ridge(image.entries[static_cast<std::size_t>(entry)], rock_ridge);
    if (is_dir && walk_directory(image, entry, extent, depth + 1) && image.entry_count == entry + 1) {
        // A relocation directory that holds nothing but what came out in
        // its place is not shown.
        chain.entry = -1;
        drop_last_entry(image);
    }
}

// Takes the records of one directory sector apart, each in its turn; a
// record that does not fit ends the sector.
void walk_sector(ImageState &image, const unsigned char *sector, int directory, int depth, ExtentChain &chain)
{
    std::size_t position = 0;
    while (position < DATA_SECTOR_SIZE) {
        const std::size_t length = sector[position + DR_LENGTH_OFFSET];
        if (!record_fits(position, length))
            return;
        const std::size_t record_start = position;
        position += length;
        enter_record(image, sector, record_start, directory, depth, chain);
    }
}

// Walks the directory whose entry is `directory` (-1 for the root) at the
// given depth, entering every record below it. The extent is a copy: the
// pool it came from grows during the walk. Gives whether the directory
// records directories that Rock Ridge relocated.
bool walk_directory(ImageState &image, int directory, FsExtent extent, int depth)
{
    if (extent.size == 0)
        return false;
    if (depth > MAX_DIR_DEPTH) {
        record_walk_loss(image, shown_directory(image, directory),
                         "deeper than " + decimal_text(MAX_DIR_DEPTH) + " directories, not followed");
        return false;
    }
    if (!claim_directory_sectors(image, extent)) {
        record_named(image, LedgerKind::NOTE, shown_directory(image, directory), "directory already read, not followed");
        return false;
    }
    unsigned char *run = image.walk->runs[depth];
    ExtentChain chain{};
    chain.entry = -1;
    SectorSpan span = sector_span(extent.sector, sectors_holding(extent.size));
    bool damaged = false;
    while (uint32_t got = read_next_piece(image, span, WALK_RUN_SECTORS, run)) {
        // Named before the walk goes down into what the sectors hold.
        if (image.finding_count != 0)
            report_sector_findings(image, shown_directory(image, directory), LedgerKind::ENTRY_LOST, damaged);
        for (uint32_t k = 0; k < got; ++k)
            walk_sector(image, run + static_cast<std::size_t>(k) * DATA_SECTOR_SIZE, directory, depth, chain);
    }
    close_chain(image, chain);
    if (span.failed)
        report_unread_directory(image, directory, span.left);
    return chain.holds_relocated;
}

// A directory that Rock Ridge relocated and no entry's CL put back would be
// lost without a word.
void report_unlinked_relocations(ImageState &image)
{
    for (const RelocatedDirectory &relocated : image.walk->relocated)
        if (image.walk->walked.count(relocated.sector) == 0)
            record_walk_loss(image, relocated.name, "relocated directory that no entry links to, not listed");
}

}  // namespace

bool build_name_component(std::size_t parent_length, const unsigned char *identifier, std::size_t identifier_length,
                          char (&component)[MAX_COMPONENT], std::size_t &length)
{
    // The component begins behind the parent's name and its '/'.
    const std::size_t component_start = parent_length + (parent_length != 0);
    if (component_start > MAX_ENTRY_NAME)
        return false;
    const std::size_t room = MAX_ENTRY_NAME - component_start;
    length = 0;
    // An identifier holds at most MAX_IDENTIFIER bytes, so the component fits
    // its buffer; one character more than the room is let in, as a last '.'
    // that is dropped below may stand there.
    for (std::size_t i = 0; i < identifier_length && i < MAX_IDENTIFIER; ++i) {
        unsigned char byte = identifier[i];
        if (byte == ';')
            break;
        if (length == room + 1)
            return false;
        if (byte >= 'a' && byte <= 'z')
            byte = static_cast<unsigned char>(byte - 'a' + 'A');
        // '/' or NUL inside an identifier would split or end the path.
        if (byte == '/' || byte == '\0')
            byte = '_';
        component[length++] = static_cast<char>(byte);
    }
    if (length != 0 && component[length - 1] == '.')
        --length;
    if (length > room)
        return false;

    // A component of dots alone ("." or "..") would lead out of its directory.
    if (length != 0 && std::all_of(component, component + length, [](char c) { return c == '.'; }))
        std::memset(component, '_', length);
    return true;
}

namespace {

// Seconds since the epoch of a calendar time with its offset from GMT in
// 15-minute units; false when a field is out of range.
bool calendar_time(int64_t year, int month, int day, int hour, int minute, int second, int gmt_offset,
                   int64_t &seconds)
{
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
        second > 59 || gmt_offset < DATE_MIN_GMT_OFFSET || gmt_offset > DATE_MAX_GMT_OFFSET)
        return false;
    seconds = days_since_epoch(year, month, day) * SECONDS_PER_DAY + hour * SECONDS_PER_HOUR +
              minute * SECONDS_PER_MINUTE + second -
              gmt_offset * SECONDS_PER_GMT_OFFSET_UNIT;
    return true;
}

// The value of `count` decimal digits; false when one is not a digit.
bool digits_value(const unsigned char *text, int count, int &value)
{
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

bool recording_time(const unsigned char *date, int64_t &seconds)
{
    return calendar_time(DATE_FIRST_YEAR + date[DATE_YEAR_OFFSET], date[DATE_MONTH_OFFSET], date[DATE_DAY_OFFSET],
                         date[DATE_HOUR_OFFSET], date[DATE_MINUTE_OFFSET], date[DATE_SECOND_OFFSET],
                         static_cast<signed char>(date[DATE_GMT_OFFSET_OFFSET]), seconds);
}

bool long_form_time(const unsigned char *date, int64_t &seconds)
{
    // "YYYYMMDDHHMMSScc" in digits, then the offset from GMT.
    constexpr int FIELDS = 6;
    static constexpr int WIDTHS[FIELDS] = {4, 2, 2, 2, 2, 2};
    constexpr int GMT_OFFSET_OFFSET = 16;
    constexpr int FIRST_YEAR = 1;  // a year of 0 means no time is recorded
    int values[FIELDS];
    const unsigned char *at = date;
    for (int i = 0; i < FIELDS; ++i) {
        if (!digits_value(at, WIDTHS[i], values[i]))
            return false;
        at += WIDTHS[i];
    }
    return values[0] >= FIRST_YEAR &&
           calendar_time(values[0], values[1], values[2], values[3], values[4], values[5],
                         static_cast<signed char>(date[GMT_OFFSET_OFFSET]), seconds);
}

namespace {

// The track holds a volume: its sector 16 is a primary volume descriptor.
bool track_holds_volume(ImageState &image, const Track &track)
{
    unsigned char sector[DATA_SECTOR_SIZE];
    return !track.is_audio && track.length > 0 && !image.files[track.source.file].missing &&
           read_track_sector(image, track, VOLUME_DESCRIPTOR_SECTOR, sector) && is_volume_descriptor(sector, PRIMARY_DESCRIPTOR_TYPE);
}

// A disc written in sessions shows the volume of its last one, which holds
// the files of the earlier ones that it keeps: the volume read is that of
// the last data track that holds one. The layout's data track, the first,
// stays when no later one does.
void choose_volume_track(ImageState &image)
{
    for (int i = image.track_count - 1; i >= 0 && &image.tracks[i] != image.data_track; --i) {
        if (!track_holds_volume(image, image.tracks[i]))
            continue;
        // The handle held on the data track's file is for the first one's.
        image.data_file.reset();
        image.other_file.reset();
        image.data_track = &image.tracks[i];
        return;
    }
}

}  // namespace

void release_entries(ImageState &image)
{
    std::vector<FsEntry>().swap(image.entries);
    std::vector<FsExtent>().swap(image.extents);
    std::vector<char>().swap(image.names);
    image.name_text[0] = '\0';
    image.listed_name[0] = '\0';
    image.listed_target.clear();
    image.name_index.reset();
    image.name_index_slots = 0;
    image.entry_count = 0;
}

void mount_volume(ImageState &image, const char *cue_path)
{
    choose_volume_track(image);
    unsigned char sector[DATA_SECTOR_SIZE];
    const bool read = read_data_sector(image, VOLUME_DESCRIPTOR_SECTOR, sector);
    bool damaged = false;
    report_sector_findings(image, cue_path, LedgerKind::ENTRY_LOST, damaged);
    if (!read || !is_volume_descriptor(sector, PRIMARY_DESCRIPTOR_TYPE)) {
        record_line(image, LedgerKind::NOTE, cue_path, "has no ISO 9660 data track",
                    "cdimage: " + std::string(cue_path) + " has no ISO 9660 data track");
        return;
    }
    FsExtent root = {little_endian_32(sector + VD_ROOT_EXTENT_OFFSET),
                     little_endian_32(sector + VD_ROOT_SIZE_OFFSET)};
    image.volume_displacement = find_volume_displacement(image, root.sector);
    if (!choose_named_root(image, root))
        return;
    try {
        std::unique_ptr<WalkState> walk(new WalkState);
        image.walk = walk.get();
        walk_directory(image, -1, root, 0);
        report_unlinked_relocations(image);
        image.walk = nullptr;
    } catch (const std::bad_alloc &) {
        image.walk = nullptr;
        // The entries made so far stay; the rest of the volume is not listed.
        record_walk_loss(image, cue_path,
                         "out of memory after " + decimal_text(image.entry_count) + " entries, the rest not listed");
    }
}
