// Rock Ridge volumes crafted to mislead the reader: continuation areas that
// loop, run long or lie outside the volume, names and link targets that never
// end or pass their limits, relocations that point at the root, an ancestor
// or a file, zisofs files whose structure is damaged; and what Rock Ridge
// records of well-formed entries: device files, modes, times, links and the
// exact names lookups take. Each run must end, name its losses exactly and
// still give the rest of the volume.
#include "module_view.h"
#include "fixtures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Owns the handle made at construction and passes it to cdimage_handle_free when the scope ends,
// so each case starts from a handle with an empty ledger and no failures.
struct Handle {
    cdimage_handle *h = cdimage_handle_new();
    ~Handle() { cdimage_handle_free(h); }
};

// What a handle made of an image: the entries listed, the ledger's lines
// ("<kind>: <text>"), the failures and what lies below out/.
struct Outcome {
    // When the open fails, unpack returns at once and every other field keeps its zero or empty
    // value.
    bool opened = false;
    int extracted = 0;
    int failures = 0;
    std::vector<std::string> names;
    std::vector<std::string> lines;
    std::vector<std::string> tree;
};

// Turns a ledger kind into the prefix the expected lines use; an unknown kind still yields a line,
// "kind N", so a mismatch shows the number instead of dropping the line.
std::string kind_text(int kind) {
    switch (kind) {
    case CDIMAGE_LINE_NOTE:
        return "note";
    case CDIMAGE_LINE_ENTRY_LOST:
        return "entry lost";
    case CDIMAGE_LINE_FILE_LOST:
        return "file lost";
    default:
        return "kind " + std::to_string(kind);
    }
}

// The ledger's lines but the open's summary, which names the cue sheet.
std::vector<std::string> ledger_of(cdimage_handle *h, const std::string &cue) {
    std::vector<std::string> lines;
    // Only lines the handle reports are kept; lines whose name equals the cue path are dropped, so
    // the expected lists hold only what the walk and extraction wrote.
    for (int i = 0; i < cdimage_handle_ledger_count(h); ++i) {
        int kind = -1;
        const char *name = nullptr;
        const char *text = nullptr;
        if (cdimage_handle_ledger_line(h, i, &kind, &name, nullptr, &text) && name != cue)
            lines.push_back(kind_text(kind) + ": " + text);
    }
    return lines;
}

std::vector<std::string> names_of(cdimage_handle *h) {
    // Names are collected in entry index order, so a name's position here is the index
    // cdimage_handle_entry_kind takes, as long as every cdimage_handle_entry_info call succeeds.
    std::vector<std::string> names;
    for (int i = 0; i < cdimage_handle_entry_count(h); ++i) {
        const char *name = nullptr;
        if (cdimage_handle_entry_info(h, i, &name, nullptr, nullptr))
            names.push_back(name);
    }
    return names;
}

// Opens the volume's image in `work` under the names given on `handle`,
// extracts it all below work/out and gathers the outcome; the handle stays
// open for more questions.
Outcome unpack(Handle &handle, const TempDir &work, const Bytes &volume, int names = CDIMAGE_NAMES_ROCKRIDGE) {
    // The volume is written as 2048-byte Mode 1 sectors beside a cue sheet, whose path is what the
    // handle opens and what ledger_of filters out.
    const std::string cue = write_data_image(work.path, volume, SectorMode::MODE1_2048);
    cdimage_handle_set_option(handle.h, CDIMAGE_OPTION_MESSAGES, 0);
    cdimage_handle_set_option(handle.h, CDIMAGE_OPTION_NAMES, names);
    Outcome outcome;
    // Extraction goes to work/out; only a return of exactly 1 counts as opened.
    outcome.opened = cdimage_handle_open(handle.h, cue.c_str(), work.at("out").c_str()) == 1;
    if (!outcome.opened)
        return outcome;
    // The listing is taken before extraction. The failure count and ledger are read after
    // extract_all, so they hold both what the walk found and what extraction lost.
    outcome.names = names_of(handle.h);
    outcome.extracted = cdimage_handle_extract_all(handle.h);
    outcome.failures = cdimage_handle_failure_count(handle.h);
    outcome.lines = ledger_of(handle.h, cue);
    outcome.tree = list_tree(work.at("out"));
    return outcome;
}

// ---- crafted volumes ---------------------------------------------------------

// The root lies at ROOT; its first entry is always Keep.txt, whose data
// lies at KEEP: the part of the volume that must come out whatever else is
// damaged. Continuation areas and other directories lie from AREA on.
constexpr uint32_t ROOT = 20, KEEP = 21, AREA = 30;
// Five bytes; hostile records below reuse extent KEEP with size 5, so their data, when read, is
// Keep.txt's.
const Bytes KEEP_DATA = text_bytes("keep\n");

Bytes terminator() {
    // A volume descriptor set terminator per ISO 9660: type 255, the "CD001" tag and version 1,
    // ending the descriptors after the primary one at sector 16.
    Bytes sector(ISO_SECTOR, 0);
    sector[0] = 255;
    std::memcpy(sector.data() + 1, "CD001", 5);
    sector[6] = 1;
    return sector;
}

Bytes record(const std::string &identifier, uint32_t extent, uint32_t size, bool is_dir, const Bytes &system_use) {
    // The identifier's characters become the record's raw ISO identifier bytes.
    return directory_record(Bytes(identifier.begin(), identifier.end()), extent, size, is_dir, 0, system_use);
}

// A directory's "." and ".." records; the root's "." marks the volume as
// Rock Ridge.
Bytes self_and_parent(uint32_t self, uint32_t parent) {
    // Only the root's "." carries the SP and RR entries; other directories' "." records have no
    // system use.
    const Bytes self_use = self == ROOT ? concat({rr_sp(), rr_rr()}) : Bytes{};
    return concat({directory_record(Bytes{0}, self, ISO_SECTOR, true, 0, self_use),
                   directory_record(Bytes{1}, parent, ISO_SECTOR, true)});
}

Bytes keep_record() {
    // The ISO name is KEEP.TXT;1, but the NM entry makes the Rock Ridge name Keep.txt, which is
    // what every expected list and output path uses.
    return record("KEEP.TXT;1", KEEP, static_cast<uint32_t>(KEEP_DATA.size()), false, rr_nm("Keep.txt"));
}

// The volume: descriptors at 16 and 17, the root holding Keep.txt and the
// records given, then the sectors given at their numbers.
Bytes crafted_volume(const std::vector<Bytes> &root_records, const std::vector<std::pair<uint32_t, Bytes>> &sectors) {
    Bytes volume;
    put_bytes(volume, 16, primary_descriptor(ROOT, ISO_SECTOR));
    put_bytes(volume, 17, terminator());
    // Keep.txt always follows "." and "..", and the case's records come after it, so it is the
    // first listed entry.
    Bytes root = concat({self_and_parent(ROOT, ROOT), keep_record()});
    for (const Bytes &r : root_records)
        append(root, r);
    put_bytes(volume, ROOT, root);
    put_bytes(volume, KEEP, KEEP_DATA);
    // The case's sectors are written last, after the root and Keep.txt's data.
    for (const auto &sector : sectors)
        put_bytes(volume, sector.first, sector.second);
    return volume;
}

Bytes repeated(const Bytes &entry, int times) {
    Bytes bytes;
    for (int i = 0; i < times; ++i)
        append(bytes, entry);
    return bytes;
}

void expect_keep_came_out(const TempDir &work, const Outcome &outcome) {
    // Keep.txt must appear in the output tree and hold exactly its five bytes, whatever the damage
    // beside it.
    EXPECT_NE(std::find(outcome.tree.begin(), outcome.tree.end(), "Keep.txt"), outcome.tree.end());
    EXPECT_EQ(read_file(work.at("out/Keep.txt")), KEEP_DATA);
}

// A case of damaged Rock Ridge entries in the records of the root beside
// Keep.txt: the lines the walk writes and the entries still listed.
struct DamageCase {
    const char *label;
    std::vector<Bytes> records;
    std::vector<std::pair<uint32_t, Bytes>> sectors;
    // The exact ledger lines in order; an empty list means the walk must write nothing.
    std::vector<std::string> lines;
    std::vector<std::string> names;
};

void check_damage_cases(const std::vector<DamageCase> &cases) {
    for (const DamageCase &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir work;
        Handle handle;
        // Each case gets its own directory and handle, so ledgers and failure counts never mix
        // between cases.
        const Outcome outcome = unpack(handle, work, crafted_volume(c.records, c.sectors));
        ASSERT_TRUE(outcome.opened);
        EXPECT_EQ(outcome.lines, c.lines);
        EXPECT_EQ(outcome.names, c.names);
        int losses = 0;
        // Every expected line that does not begin with "note: " is a loss; for one "entry lost"
        // line and no notes the handle must report one failure.
        for (const std::string &line : c.lines)
            losses += line.rfind("note: ", 0) != 0;
        EXPECT_EQ(outcome.failures, losses);
        expect_keep_came_out(work, outcome);
    }
}

const std::string NOT_READ = ", the rest of its Rock Ridge entries not read";

TEST(RockRidgeHostile, DamagedContinuationAreasEndTheEntriesButListTheEntry) {
    const Bytes name = rr_nm("Hostile.txt");
    // Each hostile record has the NM entry first and the given CE after it, and points at
    // Keep.txt's data with size 5.
    auto hostile = [&](const Bytes &ce) { return record("HOSTILE.TXT;1", KEEP, 5, false, concat({name, ce})); };
    // 100,000 areas of one CE each, all different, 73 to a sector: a reader
    // without a bound on the chain would take them all.
    constexpr uint32_t CHAIN = 100000, PER_SECTOR = ISO_SECTOR / 28;
    std::vector<std::pair<uint32_t, Bytes>> chain;
    // The loop runs while sector * 73 < 100000, giving 1370 sectors, AREA to AREA + 1369, the last
    // ones partly past area 100000.
    for (uint32_t sector = 0; sector * PER_SECTOR < CHAIN; ++sector) {
        Bytes areas;
        for (uint32_t k = 0; k < PER_SECTOR; ++k) {
            // Area k of sector s points at area s*73 + k + 1: for s = 0, k = 72, next is 73, found
            // at sector AREA + 1, offset 0. The chain never revisits an area, so only a bound on
            // its length can stop it.
            const uint32_t next = sector * PER_SECTOR + k + 1;
            append(areas, rr_ce(AREA + next / PER_SECTOR, (next % PER_SECTOR) * 28, 28));
        }
        chain.emplace_back(AREA + sector, areas);
    }
    // In the second case the area at offset 0 points to offset 100 (after 28 bytes of CE and 72
    // zeros), whose CE points back to 0. In the wrap case 0x10 + 0xFFFFFFF8 overflows 32 bits to
    // 8, which would look in range if added in 32 bits. Each case loses only the rest of
    // Hostile.txt's entries; the entry stays listed under its NM name.
    check_damage_cases({
        {"an area that chains to itself",
         {hostile(rr_ce(AREA, 0, 28))},
         {{AREA, rr_ce(AREA, 0, 28)}},
         {"entry lost: cdimage: Hostile.txt: Rock Ridge continuation areas loop" + NOT_READ},
         {"Keep.txt", "Hostile.txt"}},
        {"two areas that chain to each other",
         {hostile(rr_ce(AREA, 0, 28))},
         {{AREA, concat({rr_ce(AREA, 100, 28), Bytes(72, 0), rr_ce(AREA, 0, 28)})}},
         {"entry lost: cdimage: Hostile.txt: Rock Ridge continuation areas loop" + NOT_READ},
         {"Keep.txt", "Hostile.txt"}},
        {"an area past the volume",
         {hostile(rr_ce(4294967295u, 0, 28))},
         {},
         {"entry lost: cdimage: Hostile.txt: Rock Ridge continuation area at sector 4294967295 cannot be read" +
          NOT_READ},
         {"Keep.txt", "Hostile.txt"}},
        {"an area that runs past its sector",
         {hostile(rr_ce(AREA, 2040, 28))},
         {{AREA, Bytes(ISO_SECTOR, 0)}},
         {"entry lost: cdimage: Hostile.txt: Rock Ridge continuation area runs past its sector" + NOT_READ},
         {"Keep.txt", "Hostile.txt"}},
        {"an area whose offset and length wrap around",
         {hostile(rr_ce(AREA, 0x10, 0xFFFFFFF8u))},
         {{AREA, Bytes(ISO_SECTOR, 0)}},
         {"entry lost: cdimage: Hostile.txt: Rock Ridge continuation area runs past its sector" + NOT_READ},
         {"Keep.txt", "Hostile.txt"}},
        {"a chain of 100,000 areas",
         {hostile(rr_ce(AREA, 0, 28))},
         chain,
         {"entry lost: cdimage: Hostile.txt: more than 32 Rock Ridge continuation areas" + NOT_READ},
         {"Keep.txt", "Hostile.txt"}},
    });
}

TEST(RockRidgeHostile, ThirtyTwoWholeSectorAreasAreAllRead) {
    // 32 areas of 2048 bytes, 65536 in all: the most a record's chain may
    // hold. The name stands in the last.
    std::vector<std::pair<uint32_t, Bytes>> areas;
    // The record's CE leads to AREA, each of the first 31 areas fills its sector with a CE to the
    // next, and the 32nd, AREA + 31, holds only the NM. No line is expected, so a chain of exactly
    // 32 areas is within the bound whose excess yields "more than 32".
    for (uint32_t k = 0; k < 32; ++k)
        areas.emplace_back(AREA + k, k + 1 < 32 ? rr_ce(AREA + k + 1, 0, ISO_SECTOR) : rr_nm("Deep.txt"));
    check_damage_cases({{"32 areas", {record("DEEP.TXT;1", KEEP, 5, false, rr_ce(AREA, 0, ISO_SECTOR))}, areas, {},
                         {"Keep.txt", "Deep.txt"}}});
}

TEST(RockRidgeHostile, NamesAndLinkTargetsCutShortOrTooLongLeaveTheEntryOut) {
    const std::string a150(150, 'a'), b200(200, 'b'), b234(234, 'b'), c100(100, 'c');
    // Link targets of 16 components of 240 bytes and a last one, joined by
    // '/': 4095 bytes with a last of 239, one more with a last of 240.
    const Bytes components = repeated(rr_sl({{0, std::string(240, 'x')}}, RR_CONTINUE), 8);
    auto link_record = [&](const std::string &name) {
        // A file record with no data whose NM and SL are reached only through the CE to AREA, so
        // its target spans three chained areas.
        return record("LINK;1", 0, 0, false, concat({rr_nm(name), rr_ce(AREA, 0, ISO_SECTOR)}));
    };
    auto link_areas = [&](std::size_t last) {
        return std::vector<std::pair<uint32_t, Bytes>>{
            {AREA, concat({components, rr_ce(AREA + 1, 0, ISO_SECTOR)})},
            {AREA + 1, concat({components, rr_ce(AREA + 2, 0, ISO_SECTOR)})},
            {AREA + 2, rr_sl({{0, std::string(last, 'y')}})}};
    };
    // "Partial" shows the name gathered before the loop was found: "Part" from the record, "ial"
    // from the area whose CE points back to itself. 150 + 234 = 384 bytes is listed, and
    // extraction then fails with ENAMETOOLONG, a file loss; 150 + 200 + 100 = 450 bytes is refused
    // while reading, the message naming the 350 bytes gathered before the last piece. The target
    // of 4095 bytes adds no line; 4096 leaves the entry unlisted.
    check_damage_cases({
        {"a name that continues into nothing",
         {record("PART.TXT;1", KEEP, 5, false, rr_nm("Part", RR_CONTINUE))},
         {},
         {"entry lost: cdimage: Part: Rock Ridge name cut short, not listed"},
         {"Keep.txt"}},
        {"a name that continues into areas that loop",
         {record("PART.TXT;1", KEEP, 5, false, concat({rr_nm("Part", RR_CONTINUE), rr_ce(AREA, 0, 64)}))},
         {{AREA, concat({rr_nm("ial", RR_CONTINUE), rr_ce(AREA, 0, 64)})}},
         {"entry lost: cdimage: Partial: Rock Ridge continuation areas loop, not listed"},
         {"Keep.txt"}},
        // Listed, though no file of a name past 255 bytes can be made here.
        {"a name of 384 bytes through an area",
         {record("LONG.TXT;1", KEEP, 5, false, concat({rr_nm(a150, RR_CONTINUE), rr_ce(AREA, 0, ISO_SECTOR)}))},
         {{AREA, rr_nm(b234)}},
         {"file lost: cdimage: " + a150 + b234 + ": " + std::strerror(ENAMETOOLONG)},
         {"Keep.txt", a150 + b234}},
        {"a name of 450 bytes through an area",
         {record("LONG.TXT;1", KEEP, 5, false, concat({rr_nm(a150, RR_CONTINUE), rr_ce(AREA, 0, ISO_SECTOR)}))},
         {{AREA, concat({rr_nm(b200, RR_CONTINUE), rr_nm(c100)})}},
         {"entry lost: cdimage: " + a150 + b200 + ": Rock Ridge name longer than 384 bytes, not listed"},
         {"Keep.txt"}},
        {"a link target that continues into nothing",
         {record("DANGLING;1", 0, 0, false, concat({rr_nm("Dangling"), rr_sl({{0, "target"}}, RR_CONTINUE)}))},
         {},
         {"entry lost: cdimage: Dangling: symbolic link target cut short, not listed"},
         {"Keep.txt"}},
        {"a link target of 4095 bytes", {link_record("Link")}, link_areas(239), {}, {"Keep.txt", "Link"}},
        {"a link target of 4096 bytes",
         {link_record("Link")},
         link_areas(240),
         {"entry lost: cdimage: Link: symbolic link target longer than 4095 bytes, not listed"},
         {"Keep.txt"}},
    });
}

TEST(RockRidgeHostile, RelocationsFollowOnlyToDirectoriesNotYetRead) {
    // /a (at 22) holds b, a CL to the directory at 24, which rr_moved (at 23)
    // records as relocated (RE) and which holds inner.txt.
    constexpr uint32_t A = 22, MOVED = 23, B = 24;
    // rr_moved sits in the root and holds b, whose RE entry marks it as relocated.
    const Bytes moved = concat({self_and_parent(MOVED, ROOT),
                                record("B", B, ISO_SECTOR, true, concat({rr_nm("b"), rr_re()}))});
    // The relocated directory names rr_moved as its parent; its inner.txt reuses Keep.txt's data.
    const Bytes relocated = concat({self_and_parent(B, MOVED),
                                    record("INNER.TXT;1", KEEP, 5, false, rr_nm("inner.txt"))});
    auto volume_with = [&](const std::vector<Bytes> &in_a) {
        Bytes a = self_and_parent(A, ROOT);
        for (const Bytes &r : in_a)
            append(a, r);
        // Directory a holds only the records a case passes in, so a case without a CL leaves b
        // unlinked.
        return std::vector<std::pair<uint32_t, Bytes>>{{A, a}, {MOVED, moved}, {B, relocated}};
    };
    const std::vector<Bytes> root = {record("A", A, ISO_SECTOR, true, rr_nm("a")),
                                     record("RR_MOVED", MOVED, ISO_SECTOR, true, rr_nm("rr_moved"))};
    auto link = [](const std::string &name, uint32_t sector) {
        // A data-less file record whose CL entry makes it stand for the directory at the sector
        // given.
        return record("UP;1", 0, 0, false, concat({rr_nm(name), rr_cl(sector)}));
    };
    // rr_moved itself appears in no expected list. A CL to a directory already read is listed but
    // not followed and is only a note; a CL to a sector without a directory, such as Keep.txt's
    // data at 21 or sector 99999, leaves the entry out and counts as a loss.
    check_damage_cases({
        {"a relocated directory put back", root, volume_with({link("b", B)}), {},
         {"Keep.txt", "a", "a/b", "a/b/inner.txt"}},
        {"a CL to the root",
         root,
         volume_with({link("b", B), link("up", ROOT)}),
         {"note: cdimage: a/up: directory already read, not followed"},
         {"Keep.txt", "a", "a/b", "a/b/inner.txt", "a/up"}},
        {"a CL to the directory that holds it",
         root,
         volume_with({link("b", B), link("up", A)}),
         {"note: cdimage: a/up: directory already read, not followed"},
         {"Keep.txt", "a", "a/b", "a/b/inner.txt", "a/up"}},
        {"two CLs to one directory",
         root,
         volume_with({link("b", B), link("again", B)}),
         {"note: cdimage: a/again: directory already read, not followed"},
         {"Keep.txt", "a", "a/b", "a/b/inner.txt", "a/again"}},
        {"a CL to a file's data",
         root,
         volume_with({link("b", B), link("up", KEEP)}),
         {"entry lost: cdimage: a/up: relocated directory at sector 21 not found, not listed"},
         {"Keep.txt", "a", "a/b", "a/b/inner.txt"}},
        {"a CL past the volume",
         root,
         volume_with({link("b", B), link("up", 99999)}),
         {"entry lost: cdimage: a/up: relocated directory at sector 99999 not found, not listed"},
         {"Keep.txt", "a", "a/b", "a/b/inner.txt"}},
        {"a relocated directory that no CL puts back",
         root,
         volume_with({}),
         {"entry lost: cdimage: rr_moved/b: relocated directory that no entry links to, not listed"},
         {"Keep.txt", "a"}},
    });
}

// ---- zisofs --------------------------------------------------------------------

// The peak virtual memory of this process, from /proc/self/status, in bytes.
uint64_t peak_virtual_bytes() {
    // Reads the status file token by token: a key that is not "VmPeak:" has the rest of its line
    // skipped. The value is in kB, so 2048 becomes 2097152 bytes. Where the file cannot be read, 0
    // is returned.
    std::ifstream status("/proc/self/status");
    std::string key;
    while (status >> key) {
        if (key == "VmPeak:") {
            uint64_t kib = 0;
            status >> kib;
            return kib * 1024;
        }
        status.ignore(4096, '\n');
    }
    return 0;
}

// Passed as the root's system use, so the volumes built below read as Rock Ridge.
const Bytes RR_ROOT_USE = concat({rr_sp(), rr_rr()});

TEST(RockRidgeHostile, DamagedZisofsFilesAreLostAlone) {
    // 70000 bytes in blocks of 2^15 = 32768 bytes take three blocks, the last holding 4464 bytes.
    const Bytes data = pattern(70000, 7);  // three blocks of 32 KiB
    const Bytes good = zisofs_form(data, 15);
    // After the 16-byte zisofs header come the block pointers, four bytes each; the one at 16 is
    // where block 0 starts.
    const uint32_t first_block = le32_at(good, 16);
    Bytes damaged_block = good;
    damaged_block[le32_at(good, 20) + 2] ^= 0xFF;  // inside block 1's deflate stream
    Bytes damaged_pointer = good;
    // The pointer at offset 24 is pointer 2, set one byte past the end of the file.
    put_le32(&damaged_pointer[16 + 8], static_cast<uint32_t>(good.size() + 1));
    struct ZisofsCase {
        std::string name;
        Bytes recorded;
        Bytes zf;
        std::string reason;  // empty: it comes out as `data`
    };
    // 2^32 - 1 bytes claimed in a file of 16: its block pointers cannot fit.
    const std::vector<ZisofsCase> cases = {
        {"good.bin", good, rr_zf(4, 15, 70000), ""},
        {"huge-blocks.bin", good, rr_zf(4, 31, 70000), "zisofs block size 2^31 not allowed"},
        {"other-size.bin", good, rr_zf(4, 15, 70001), "zisofs header damaged"},
        {"short-header.bin", good, rr_zf(3, 15, 70000), "zisofs header damaged"},
        {"no-pointers.bin", zisofs_header(0xFFFFFFFFu, 15), rr_zf(4, 15, 0xFFFFFFFFu),
         "zisofs block pointers past the end of the file"},
        {"bad-pointer.bin", damaged_pointer, rr_zf(4, 15, 70000), "zisofs block pointer 2 damaged"},
        {"bad-block.bin", damaged_block, rr_zf(4, 15, 70000), "zisofs block 1 damaged"},
        {"cut.bin", slice(good, 0, first_block + 10), rr_zf(4, 15, 70000), "zisofs block pointer 1 damaged"},
    };
    std::vector<IsoNode> files = {iso_file("KEEP.TXT;1", KEEP_DATA)};
    files[0].system_use = rr_nm("Keep.txt");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case gets its own ISO name Z<i>.BIN;1 and its Rock Ridge name from the case, by
        // which it is loaded below.
        files.push_back(iso_file("Z" + std::to_string(i) + ".BIN;1", cases[i].recorded));
        files.back().system_use = concat({rr_nm(cases[i].name), cases[i].zf});
    }
    TempDir work;
    Handle handle;
    const Outcome outcome = unpack(handle, work, build_iso_volume(files, 0, RR_ROOT_USE));
    ASSERT_TRUE(outcome.opened);
    std::vector<std::string> lines;
    for (const ZisofsCase &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t length = 0;
        // The memory peak is sampled before each load so the check below measures only that load.
        const uint64_t peak_before = peak_virtual_bytes();
        void *loaded = cdimage_handle_load_file(handle.h, c.name.c_str(), &length);
        if (c.reason.empty()) {
            EXPECT_EQ(read_file(work.at("out/" + c.name)), data);
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(Bytes(static_cast<uint8_t *>(loaded), static_cast<uint8_t *>(loaded) + length), data);
        } else {
            EXPECT_FALSE(path_exists(work.at("out/" + c.name)));
            EXPECT_EQ(loaded, nullptr);
            // One failure is expected after each failed load, although extract_all left seven, one
            // per damaged case.
            EXPECT_EQ(cdimage_handle_failure_count(handle.h), 1);
            // The size a ZF entry claims gets no buffer before the file's
            // block pointers are found to fit.
            EXPECT_LT(peak_virtual_bytes() - peak_before, uint64_t{256} << 20);
            lines.push_back("file lost: cdimage: " + c.name + ": " + c.reason);
        }
        // The loaded buffer is released with free; on a null result this does nothing.
        std::free(loaded);
    }
    EXPECT_EQ(outcome.lines, lines);
    // Only Keep.txt and good.bin come out; every damaged file adds exactly one "file lost" line.
    EXPECT_EQ(outcome.extracted, 2);
    EXPECT_EQ(outcome.failures, static_cast<int>(lines.size()));
    expect_keep_came_out(work, outcome);
}

// ---- what Rock Ridge records of well-formed entries --------------------------

IsoNode rr_file(const std::string &identifier, const Bytes &data, const Bytes &system_use) {
    IsoNode node = iso_file(identifier, data);
    node.system_use = system_use;
    return node;
}

mode_t mode_of(const std::string &path) {
    // lstat reports a link itself, not what it points to. The check is EXPECT, so a failed call
    // returns the zeroed mode.
    struct stat info{};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info.st_mode;
}

TEST(RockRidgeHostile, SpecialFilesAreNamedNotCreatedAndModesLoseTheirSetIdBits) {
    // PX modes are octal with the file type bits: 0100600 a regular file, 040750 a directory,
    // 020644 a character device, 060600 a block device, 010644 a FIFO, 0140755 a socket; 0104755
    // adds the set-user-ID bit.
    IsoNode dir = iso_dir("PRIVATE", {rr_file("INSIDE.TXT;1", text_bytes("in\n"), concat({rr_nm("inside.txt"),
                                                                                             rr_px(0100600)}))});
    dir.system_use = concat({rr_nm("private"), rr_px(040750)});
    const std::vector<IsoNode> files = {
        rr_file("SETUID.BIN;1", text_bytes("s\n"), concat({rr_nm("setuid.bin"), rr_px(0104755)})),
        rr_file("CHR;1", {}, concat({rr_nm("chr"), rr_px(020644)})),
        rr_file("BLK;1", {}, concat({rr_nm("blk"), rr_px(060600)})),
        rr_file("FIFO;1", {}, concat({rr_nm("fifo"), rr_px(010644)})),
        rr_file("SOCK;1", {}, concat({rr_nm("sock"), rr_px(0140755)})),
        rr_file("DATED.TXT;1", text_bytes("d\n"),
                concat({rr_nm("dated.txt"), rr_tf_long_modify("2001020304050600", 4)})),
        dir,
    };
    TempDir work;
    Handle handle;
    const Outcome outcome = unpack(handle, work, build_iso_volume(files, 0, RR_ROOT_USE));
    ASSERT_TRUE(outcome.opened);
    EXPECT_EQ(outcome.lines, (std::vector<std::string>{"note: cdimage: chr: device file, not created",
                                                       "note: cdimage: blk: device file, not created",
                                                       "note: cdimage: fifo: FIFO, not created",
                                                       "note: cdimage: sock: socket, not created"}));
    EXPECT_EQ(outcome.failures, 0);
    // Three regular files are written, setuid.bin, dated.txt and private/inside.txt; the directory
    // is not counted, and the four special files only get notes.
    EXPECT_EQ(outcome.extracted, 3);
    EXPECT_EQ(outcome.tree,
              (std::vector<std::string>{"dated.txt", "private/", "private/inside.txt", "setuid.bin"}));
    // The set-user-ID bit of 0104755 is dropped, leaving 0755, while plain permissions such as
    // 0750 and 0600 are kept.
    EXPECT_EQ(mode_of(work.at("out/setuid.bin")), S_IFREG | 0755);
    EXPECT_EQ(mode_of(work.at("out/private")), S_IFDIR | 0750);
    EXPECT_EQ(mode_of(work.at("out/private/inside.txt")), S_IFREG | 0600);
    // 2001-02-03 04:05:06 an hour east of GMT.
    struct stat dated{};
    ASSERT_EQ(stat(work.at("out/dated.txt").c_str(), &dated), 0);
    // The TF long form ends with an offset in 15-minute units; 4 means one hour east, so 3600
    // seconds come off the UTC time.
    EXPECT_EQ(dated.st_mtime, 981173106 - 3600);

    const std::vector<std::pair<std::string, int>> kinds = {
        {"setuid.bin", CDIMAGE_ENTRY_FILE}, {"chr", CDIMAGE_ENTRY_DEVICE}, {"blk", CDIMAGE_ENTRY_DEVICE},
        {"fifo", CDIMAGE_ENTRY_FIFO},       {"sock", CDIMAGE_ENTRY_SOCKET}, {"private", CDIMAGE_ENTRY_DIRECTORY}};
    for (const auto &expected : kinds) {
        const auto at = std::find(outcome.names.begin(), outcome.names.end(), expected.first);
        ASSERT_NE(at, outcome.names.end()) << expected.first;
        int kind = -1, mode = -2;
        // The position in outcome.names serves as the entry index. The mode reported must hold
        // only permission bits, so 0104755 and 020644 come back without their type and set-ID
        // bits.
        ASSERT_EQ(cdimage_handle_entry_kind(handle.h, static_cast<int>(at - outcome.names.begin()), &kind, nullptr,
                                            &mode),
                  1);
        EXPECT_EQ(kind, expected.second) << expected.first;
        EXPECT_EQ(mode & ~0777, 0) << expected.first;
    }
    // A device file asked for by name is not created either.
    char path[4096];
    // Extracting a device file by name returns 0 and writes nothing.
    EXPECT_EQ(cdimage_handle_extract_file(handle.h, "chr", path, sizeof path), 0);
    EXPECT_FALSE(path_exists(work.at("out/chr")));
}

TEST(RockRidgeHostile, LinksKeepTheirTargetsAndNothingIsWrittenThroughThem) {
    TempDir work;
    // The outside directory lies beside work/out, not below it, so anything written there went
    // through a link.
    const std::string outside = work.at("outside");
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    // An absolute target to a directory outside the output, and a directory
    // of the same name whose file would land there through the link.
    std::vector<SlComponent> absolute = {{SL_ROOT, ""}};
    // Splits the absolute path after its leading '/' into SL components behind a root component:
    // "/tmp/w/outside" becomes root, "tmp", "w", "outside".
    for (std::size_t at = 1, end; at < outside.size(); at = end + 1) {
        end = outside.find('/', at);
        if (end == std::string::npos)
            end = outside.size();
        absolute.push_back({0, outside.substr(at, end - at)});
    }
    // A directory with the same Rock Ridge name as the link esc; extracting its f.txt through that
    // link would put a file in outside.
    IsoNode shadow = iso_dir("ESC", {rr_file("F.TXT;1", text_bytes("f\n"), rr_nm("f.txt"))});
    shadow.system_use = rr_nm("esc");
    const std::vector<IsoNode> files = {
        rr_file("ESC;1", {}, concat({rr_nm("esc"), rr_sl(absolute)})),
        rr_file("REL;1", {}, concat({rr_nm("rel"), rr_sl({{SL_PARENT, ""}, {0, "up"}, {SL_CURRENT, ""}, {0, "x"}})})),
        rr_file("SPLIT;1", {}, concat({rr_nm("split"), rr_sl({{RR_CONTINUE, "sp"}, {0, "lit"}}, RR_CONTINUE),
                                       rr_sl({{0, "more"}})})),
        shadow,
    };
    Handle handle;
    const Outcome outcome = unpack(handle, work, build_iso_volume(files, 0, RR_ROOT_USE));
    ASSERT_TRUE(outcome.opened);
    // The outside directory must stay empty, and the only loss is esc/f.txt, whose reason text is
    // not fixed.
    EXPECT_EQ(directory_names(outside), std::vector<std::string>{});
    EXPECT_EQ(outcome.failures, 1);
    ASSERT_EQ(outcome.lines.size(), 1u) << outcome.lines[1];
    EXPECT_EQ(outcome.lines[0].rfind("file lost: cdimage: esc/f.txt: ", 0), 0u) << outcome.lines[0];
    char target[4096];
    const std::vector<std::pair<std::string, std::string>> links = {
        {"esc", outside}, {"rel", "../up/./x"}, {"split", "split/more"}};
    for (const auto &link : links) {
        // Each link keeps its target as recorded, the absolute one included, read back with
        // readlink.
        const ssize_t length = readlink(work.at("out/" + link.first).c_str(), target, sizeof target);
        ASSERT_GT(length, 0) << link.first;
        EXPECT_EQ(std::string(target, static_cast<std::size_t>(length)), link.second);
    }
}

TEST(RockRidgeHostile, LookupsTakeExactBytesUnderRockRidgeAndIgnoreCaseUnderIso) {
    const Bytes hello = text_bytes("hello\n");
    const Bytes volume = build_iso_volume({rr_file("README.TXT;1", hello, rr_nm("ReadMe.txt"))}, 0, RR_ROOT_USE);
    struct Lookup {
        int names;
        const char *name;
        bool found;
    };
    // Under Rock Ridge names only the exact bytes of the NM name match; AUTO follows them on this
    // Rock Ridge volume. Under ISO names any case of the identifier matches, the version suffix
    // ";1" left off.
    const Lookup lookups[] = {
        {CDIMAGE_NAMES_ROCKRIDGE, "ReadMe.txt", true}, {CDIMAGE_NAMES_ROCKRIDGE, "README.TXT", false},
        {CDIMAGE_NAMES_ROCKRIDGE, "readme.txt", false}, {CDIMAGE_NAMES_AUTO, "ReadMe.txt", true},
        {CDIMAGE_NAMES_AUTO, "README.TXT", false},      {CDIMAGE_NAMES_ISO, "README.TXT", true},
        {CDIMAGE_NAMES_ISO, "readme.txt", true},        {CDIMAGE_NAMES_ISO, "ReadMe.txt", true},
    };
    for (const Lookup &lookup : lookups) {
        SCOPED_TRACE(std::string(lookup.name) + " under names " + std::to_string(lookup.names));
        TempDir work;
        Handle handle;
        ASSERT_TRUE(unpack(handle, work, volume, lookup.names).opened);
        uint32_t length = 0;
        void *loaded = cdimage_handle_load_file(handle.h, lookup.name, &length);
        EXPECT_EQ(loaded != nullptr, lookup.found);
        if (loaded != nullptr) {
            EXPECT_EQ(Bytes(static_cast<uint8_t *>(loaded), static_cast<uint8_t *>(loaded) + length), hello);
        }
        std::free(loaded);
        char path[4096];
        // A name that is not found adds no failure; extract_file returns 1 when found and 0
        // otherwise.
        EXPECT_EQ(cdimage_handle_extract_file(handle.h, lookup.name, path, sizeof path), lookup.found ? 1 : 0);
        EXPECT_EQ(cdimage_handle_failure_count(handle.h), 0);
    }
}

TEST(RockRidgeHostile, ToolExitsWithTwoOnAWalkLossAndStillWritesTheRest) {
    TempDir work;
    // The same cut-short name as in the damage cases, run through the command-line tool instead of
    // the handle.
    const std::string cue = write_data_image(
        work.path, crafted_volume({record("PART.TXT;1", KEEP, 5, false, rr_nm("Part", RR_CONTINUE))}, {}),
        SectorMode::MODE1_2048);
    const RunResult run = run_program({cdunpack_binary(), "-q", "--names=rockridge", cue, work.at("out")}, "", 60);
    // Exit code 2 marks a loss while walking, the ledger line goes to stderr, and Keep.txt is
    // still written.
    EXPECT_EQ(run.exit_code, 2) << run.err;
    EXPECT_NE(run.err.find("cdimage: Part: Rock Ridge name cut short, not listed\n"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(work.at("out/Keep.txt")), KEEP_DATA);
}

}  // namespace
