// The CHD reader against chdman: discs the fixtures write are made CHDs
// with `chdman createcd` (its default codecs and each codec alone), and
// every frame read must equal the .bin `chdman extractcd` writes back, the
// tracks its cue sheet. Hostile files are crafted by a small writer of
// version 5 files below, or patched from chdman's.
#include "module_view.h"
#include "chd.h"
#include "fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// ---- discs and chdman ----------------------------------------------------

// A data track of real Mode 1 sectors (their codes left out by chdman's CD
// codecs and rebuilt on reading), then two audio tracks: the first with its
// pregap stored (INDEX 00), the second with one that is not (PREGAP) and a
// postgap. No track is a multiple of 4 frames, so each is padded.
std::string write_mixed_disc(const std::string &dir)
{
    const Bytes volume = build_iso_volume({iso_file("DATA.BIN", pattern(250 * ISO_SECTOR, 7)),
                                           iso_file("README.TXT", text_bytes("mixed disc\n"))});
    write_file(dir + "/data.bin", wrap_sectors(volume, SectorMode::MODE1_2352));
    write_file(dir + "/two.bin", tone_samples(203 * 588, 440, 660));
    write_file(dir + "/three.bin", tone_samples(77 * 588, 1000, 250));
    const std::string cue = dir + "/mixed.cue";
    write_text(cue, "FILE \"data.bin\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n"
                    "FILE \"two.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 00 00:00:00\n    INDEX 01 00:00:50\n"
                    "FILE \"three.bin\" BINARY\n  TRACK 03 AUDIO\n    PREGAP 00:00:10\n    INDEX 01 00:00:00\n"
                    "    POSTGAP 00:00:05\n");
    return cue;
}

std::string write_bare_iso(const std::string &dir)
{
    const Bytes volume = build_iso_volume({iso_file("BIG.DAT", pattern(300 * ISO_SECTOR, 3))});
    return write_data_image(dir, volume, SectorMode::MODE1_2048, 0, "bare");
}

// Form 1 and Form 2 sectors: chdman keeps their codes, whose parity leaves
// the header out.
std::string write_mode2_disc(const std::string &dir)
{
    std::vector<Mode2Sector> sectors = build_mode2_volume({iso_file("A.TXT", pattern(40 * ISO_SECTOR, 9))});
    for (int i = 0; i < 200; ++i) {
        Mode2Sector sector = form2_sector(static_cast<uint8_t>(i));
        sector.data = pattern(FORM2_DATA_SIZE, static_cast<uint8_t>(i));
        sectors.push_back(sector);
    }
    write_file(dir + "/mode2.bin", wrap_mode2_sectors(sectors, SectorMode::MODE2_2352));
    const std::string cue = dir + "/mode2.cue";
    write_text(cue, "FILE \"mode2.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return cue;
}

std::string make_chd(const std::string &cue, const std::string &chd, const std::vector<std::string> &codec)
{
    std::vector<std::string> argv = {"chdman", "createcd", "-i", cue, "-o", chd, "-f"};
    argv.insert(argv.end(), codec.begin(), codec.end());
    const RunResult run = run_program(argv);
    return run.exit_code == 0 ? "" : run.out + run.err;
}

struct Extracted {
    std::string cue;
    Bytes bin;
};

Extracted extract_cd(const std::string &chd, const std::string &dir)
{
    const RunResult run =
        run_program({"chdman", "extractcd", "-i", chd, "-o", dir + "/y.cue", "-ob", dir + "/y.bin", "-f"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    return {read_text(dir + "/y.cue"), read_file(dir + "/y.bin")};
}

// The cue sheet extractcd writes for the tracks, by the rules chd.h gives.
std::string expected_cue(const ChdImage &chd, const std::string &bin_name)
{
    std::string cue = "FILE \"" + bin_name + "\" BINARY\n";
    uint64_t at = 0;  // frames of the .bin so far
    char line[64];
    for (int i = 0; i < chd.track_count; ++i) {
        const ChdTrack &track = chd.tracks[i];
        std::snprintf(line, sizeof line, "  TRACK %02d %s\n", track.number, chd_track_mode_word(track.type));
        cue += line;
        if (track.pregap > 0 && chd_pregap_is_stored(track)) {
            cue += "    INDEX 00 " + msf_text(static_cast<uint32_t>(at)) + "\n";
            cue += "    INDEX 01 " + msf_text(static_cast<uint32_t>(at + track.pregap)) + "\n";
        } else {
            if (track.pregap > 0)
                cue += "    PREGAP " + msf_text(track.pregap) + "\n";
            cue += "    INDEX 01 " + msf_text(static_cast<uint32_t>(at)) + "\n";
        }
        if (track.postgap > 0)
            cue += "    POSTGAP " + msf_text(track.postgap) + "\n";
        at += track.frames;
    }
    return cue;
}

// Every frame of the CHD read at once, each track's frames cut to its
// stored sector size and its padding dropped, as extractcd lays them out.
// Padding frames must read as zeros.
Bytes frames_as_extracted(ChdImage &chd)
{
    Bytes all(chd.frame_count * CHD_SECTOR_BYTES);
    int64_t failed = 0;
    EXPECT_EQ(read_chd_frames(chd, 0, static_cast<uint32_t>(chd.frame_count), all.data(), &failed), chd.frame_count);
    EXPECT_EQ(failed, -1);
    Bytes bin;
    for (int i = 0; i < chd.track_count; ++i) {
        const ChdTrack &track = chd.tracks[i];
        const uint32_t size = chd_track_sector_size(track.type);
        const uint64_t end = i + 1 < chd.track_count ? chd.tracks[i + 1].first_frame : chd.frame_count;
        for (uint64_t frame = track.first_frame; frame < end; ++frame) {
            const unsigned char *sector = all.data() + frame * CHD_SECTOR_BYTES;
            if (frame < track.first_frame + track.frames)
                bin.insert(bin.end(), sector, sector + size);
            else
                EXPECT_EQ(std::count(sector, sector + CHD_SECTOR_BYTES, 0), long(CHD_SECTOR_BYTES)) << frame;
        }
    }
    return bin;
}

struct CodecCase {
    const char *name;
    std::vector<std::string> options;
};

// Debian's chdman writes neither zstd nor cdzs: those are crafted below.
const CodecCase CODEC_CASES[] = {
    {"defaults", {}},
    {"cdlz", {"-c", "cdlz"}},
    {"cdzl", {"-c", "cdzl"}},
    {"cdfl", {"-c", "cdfl"}},
    {"none", {"-c", "none"}},
    {"plain codecs", {"-c", "lzma,zlib,huff,flac"}},
};

// Opens the CHD made from `cue` with each codec choice and checks it
// against extractcd's output: bytes, cue sheet and data SHA-1.
void check_against_chdman(const std::string &cue, const std::string &dir, int expect_tracks)
{
    for (const CodecCase &codec : CODEC_CASES) {
        SCOPED_TRACE(codec.name);
        const std::string path = dir + "/x.chd";
        const std::string made = make_chd(cue, path, codec.options);
        ASSERT_EQ(made, "");
        const Extracted extracted = extract_cd(path, dir);
        ChdImage chd;
        std::string reason;
        ASSERT_TRUE(open_chd(path.c_str(), chd, reason)) << reason;
        EXPECT_EQ(chd.track_count, expect_tracks);
        EXPECT_EQ(frames_as_extracted(chd), extracted.bin);
        EXPECT_EQ(expected_cue(chd, "y.bin"), extracted.cue);
        int64_t failed = 0;
        EXPECT_EQ(check_chd_data_sha1(chd, &failed),
                  chd.codecs[0] == ChdCodec::NONE ? ChdDataCheck::NOT_RECORDED : ChdDataCheck::MATCHES);
    }
}

class ChdReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!have_program("chdman"))
            GTEST_SKIP() << "chdman (mame-tools) is not installed";
    }
    TempDir dir;
};

TEST_F(ChdReader, MixedDiscEqualsExtractcdWithEveryCodec)
{
    check_against_chdman(write_mixed_disc(dir.path), dir.path, 3);
}

TEST_F(ChdReader, BareIsoEqualsExtractcd)
{
    check_against_chdman(write_bare_iso(dir.path), dir.path, 1);
}

TEST_F(ChdReader, Mode2DiscEqualsExtractcd)
{
    check_against_chdman(write_mode2_disc(dir.path), dir.path, 1);
}

TEST_F(ChdReader, MixedDiscTracksAsMetadataRecords)
{
    const std::string path = dir.path + "/x.chd";
    ASSERT_EQ(make_chd(write_mixed_disc(dir.path), path, {}), "");
    ChdImage chd;
    std::string reason;
    ASSERT_TRUE(open_chd(path.c_str(), chd, reason)) << reason;
    ASSERT_EQ(chd.track_count, 3);
    const Bytes volume_sectors = read_file(dir.path + "/data.bin");
    const uint32_t data_frames = static_cast<uint32_t>(volume_sectors.size() / RAW_SECTOR);
    EXPECT_STREQ(chd.tracks[0].type, "MODE1_RAW");
    EXPECT_EQ(chd.tracks[0].frames, data_frames);
    EXPECT_EQ(chd.tracks[1].first_frame, (data_frames + 3) / 4 * 4);
    EXPECT_EQ(chd.tracks[1].frames, 203u);
    EXPECT_EQ(chd.tracks[1].pregap, 50u);
    EXPECT_TRUE(chd_pregap_is_stored(chd.tracks[1]));
    EXPECT_EQ(chd.tracks[2].first_frame, chd.tracks[1].first_frame + 204);
    EXPECT_EQ(chd.tracks[2].pregap, 10u);
    EXPECT_FALSE(chd_pregap_is_stored(chd.tracks[2]));
    EXPECT_EQ(chd.tracks[2].postgap, 5u);
    EXPECT_TRUE(chd.tracks[2].is_audio);
    EXPECT_EQ(chd.frame_count, chd.tracks[2].first_frame + 80);
}

// ---- hostile files -------------------------------------------------------

// A version 5 CHD written by code: `hunks` hunks of 4 frames, each stored
// plainly (map type 4, CRC-16 of its bytes) unless `entries` says
// otherwise, one MODE1_RAW track record, the map coded with every type 4
// bits long (so a type is its own 4-bit value) and fields of `field_bits`.
struct CraftedEntry {
    uint8_t type;        // 0: codec slot 0; 4: stored; 5: copy
    uint32_t length;     // for type 0
    uint32_t reference;  // for type 5
};

constexpr uint32_t CRAFTED_FRAMES_PER_HUNK = 4;
constexpr uint32_t CRAFTED_HUNK_BYTES = CRAFTED_FRAMES_PER_HUNK * CHD_FRAME_SIZE;

struct BitWriter {
    Bytes bytes;
    int used = 8;
    void put(uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            if ((value >> i & 1) != 0)
                bytes.back() |= static_cast<uint8_t>(0x80 >> used);
            ++used;
        }
    }
};

void put_be(Bytes &bytes, std::size_t at, uint64_t value, int count)
{
    for (int i = count - 1; i >= 0; --i, value >>= 8)
        bytes[at + i] = static_cast<uint8_t>(value);
}

Bytes hunk_bytes_of(uint32_t hunk)
{
    return pattern(CRAFTED_HUNK_BYTES, static_cast<uint8_t>(hunk * 31 + 5));
}

Bytes crafted_chd(uint32_t hunks, const std::vector<CraftedEntry> &entries = {}, uint32_t metadata_entries = 1)
{
    const uint32_t frames = hunks * CRAFTED_FRAMES_PER_HUNK;
    Bytes file(124, 0);
    std::memcpy(file.data(), "MComprHD", 8);
    put_be(file, 8, 124, 4);
    put_be(file, 12, 5, 4);
    std::memcpy(file.data() + 16, "cdzl", 4);
    put_be(file, 32, uint64_t(frames) * CHD_FRAME_SIZE, 8);
    put_be(file, 48, 124, 8);  // metadata right behind the header
    put_be(file, 56, CRAFTED_HUNK_BYTES, 4);
    put_be(file, 60, CHD_FRAME_SIZE, 4);
    // Metadata: the track record, then `metadata_entries - 1` others.
    const std::string record = "TRACK:1 TYPE:MODE1_RAW SUBTYPE:NONE FRAMES:" + std::to_string(frames) +
                               " PREGAP:0 PGTYPE:MODE1 PGSUB:NONE POSTGAP:0";
    for (uint32_t i = 0; i < metadata_entries; ++i) {
        const std::size_t at = file.size();
        const bool track = i == 0;
        const std::size_t length = track ? record.size() + 1 : 0;
        file.resize(at + 16 + length, 0);
        std::memcpy(file.data() + at, track ? "CHT2" : "XTRA", 4);
        put_be(file, at + 5, length, 3);
        if (i + 1 < metadata_entries)
            put_be(file, at + 8, file.size(), 8);
        if (track)
            std::memcpy(file.data() + at + 16, record.c_str(), record.size());
    }
    // The stored hunks after the metadata.
    const uint64_t first_offset = file.size();
    // The map: types, then fields; its CRC over the 12-byte entries.
    BitWriter bits;
    for (int symbol = 0; symbol < 16; ++symbol)
        bits.put(4, 4);
    std::vector<CraftedEntry> all(hunks, CraftedEntry{4, 0, 0});
    for (std::size_t i = 0; i < entries.size() && i < all.size(); ++i)
        all[i] = entries[i];
    for (uint32_t hunk = 0; hunk < hunks; ++hunk)
        if (all[hunk].type == 4)
            append(file, hunk_bytes_of(hunk));
    for (const CraftedEntry &entry : all)
        bits.put(entry.type, 4);
    Bytes raw;
    uint64_t offset = first_offset;
    for (uint32_t hunk = 0; hunk < hunks; ++hunk) {
        const CraftedEntry &entry = all[hunk];
        Bytes row(12, 0);
        row[0] = entry.type;
        const Bytes data = hunk_bytes_of(hunk);
        const uint16_t crc = chd_crc16(data.data(), data.size());
        if (entry.type == 4) {
            bits.put(crc, 16);
            put_be(row, 1, CRAFTED_HUNK_BYTES, 3);
            put_be(row, 4, offset, 6);
            put_be(row, 10, crc, 2);
            offset += CRAFTED_HUNK_BYTES;
        } else if (entry.type == 0) {
            bits.put(entry.length, 24);
            bits.put(crc, 16);
            put_be(row, 1, entry.length, 3);
            put_be(row, 4, offset, 6);
            put_be(row, 10, crc, 2);
            offset += entry.length;
        } else {
            bits.put(entry.reference, 8);
            put_be(row, 4, entry.reference, 6);
        }
        append(raw, row);
    }
    const std::size_t map_at = file.size();
    Bytes header(16, 0);
    put_be(header, 0, bits.bytes.size(), 4);
    put_be(header, 4, first_offset, 6);
    put_be(header, 10, chd_crc16(raw.data(), raw.size()), 2);
    header[12] = 24;  // length bits
    header[13] = 8;   // copy bits
    append(file, header);
    append(file, bits.bytes);
    put_be(file, 40, map_at, 8);
    return file;
}

class ChdHostile : public ::testing::Test {
protected:
    std::string write(const Bytes &bytes)
    {
        const std::string path = dir.path + "/h.chd";
        write_file(path, bytes);
        return path;
    }
    // Opens the file: the reason it was refused, or "" when it opened.
    std::string open_reason(const Bytes &bytes)
    {
        std::string reason;
        chd = ChdImage{};
        return open_chd(write(bytes).c_str(), chd, reason) ? "" : reason;
    }
    // Reads every frame from hunk `hunk` on: the frame it stopped at.
    int64_t failure_from_hunk(uint32_t hunk)
    {
        Bytes out(chd.frame_count * CHD_SECTOR_BYTES);
        int64_t failed = 0;
        const uint64_t first = uint64_t(hunk) * CRAFTED_FRAMES_PER_HUNK;
        read_chd_frames(chd, first, static_cast<uint32_t>(chd.frame_count - first), out.data(), &failed);
        return failed;
    }
    TempDir dir;
    ChdImage chd;
};

TEST_F(ChdHostile, CraftedFileReadsBack)
{
    ASSERT_EQ(open_reason(crafted_chd(6)), "");
    Bytes out(CHD_SECTOR_BYTES * 24);
    int64_t failed = 0;
    ASSERT_EQ(read_chd_frames(chd, 0, 24, out.data(), &failed), 24u);
    EXPECT_EQ(failed, -1);
    const Bytes hunk5 = hunk_bytes_of(5);
    EXPECT_TRUE(std::equal(hunk5.begin(), hunk5.begin() + CHD_SECTOR_BYTES, out.begin() + 20 * CHD_SECTOR_BYTES));
    // Reading past the end stops there.
    EXPECT_EQ(read_chd_frames(chd, 22, 4, out.data(), &failed), 2u);
    EXPECT_EQ(failed, 24);
}

// Each bad entry fails its own hunk's frames only; a copy of an earlier
// hunk reads as that hunk.
TEST_F(ChdHostile, BadMapEntriesFailTheirHunkOnly)
{
    struct Case {
        const char *name;
        std::vector<CraftedEntry> entries;
        uint32_t bad_hunk;
    };
    const Case cases[] = {
        {"compressed bytes past the file's end", {{4, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 0, 0}, {0, 0xFFFFFF, 0}}, 4},
        {"a copy of itself", {{4, 0, 0}, {4, 0, 0}, {5, 0, 2}}, 2},
        {"a copy of a later hunk", {{4, 0, 0}, {5, 0, 3}}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(open_reason(crafted_chd(5, c.entries)), "");
        EXPECT_EQ(failure_from_hunk(0), int64_t(c.bad_hunk) * CRAFTED_FRAMES_PER_HUNK);
        if (c.bad_hunk + 1 < 5) {
            EXPECT_EQ(failure_from_hunk(c.bad_hunk + 1), -1);
        }
    }
    ASSERT_EQ(open_reason(crafted_chd(5, {{4, 0, 0}, {5, 0, 0}})), "");
    EXPECT_EQ(chd_hunk(chd, 1), chd_hunk(chd, 0));
    EXPECT_EQ(failure_from_hunk(0), -1);
}

TEST_F(ChdHostile, HeaderAndMetadataRefused)
{
    const Bytes good = crafted_chd(4);
    auto patched = [&](std::size_t at, uint64_t value, int count) {
        Bytes bytes = good;
        put_be(bytes, at, value, count);
        return bytes;
    };
    struct Case {
        const char *name;
        Bytes bytes;
        const char *reason;
    };
    Bytes v3(120, 0);
    std::memcpy(v3.data(), "MComprHD", 8);
    put_be(v3, 8, 120, 4);
    put_be(v3, 12, 3, 4);
    Bytes v4 = v3;
    put_be(v4, 8, 108, 4);
    put_be(v4, 12, 4, 4);
    Bytes looping = good;
    put_be(looping, 124 + 8, 124, 8);  // the track record names itself next
    const Case cases[] = {
        {"version 3", v3, "CHD version 3: convert it with chdman copy"},
        {"version 4", v4, "CHD version 4: convert it with chdman copy"},
        {"hunk size 2^31", patched(56, uint64_t(1) << 31, 4), "CHD header damaged"},
        {"hunk of a part frame", patched(56, CHD_FRAME_SIZE + 1, 4), "CHD header damaged"},
        {"unknown codec", patched(20, 0x61766875, 4), "CHD codec 'avhu' not supported: convert it with chdman copy"},
        {"hard disk units", patched(60, 512, 4), "CHD is not a CD image"},
        {"parent", patched(104, 1, 1), "CHD needs its parent: merge them with chdman copy"},
        {"map past the file", patched(40, good.size(), 8), "CHD header damaged"},
        {"metadata in a loop", looping, "CHD metadata damaged"},
        {"a million metadata entries", crafted_chd(4, {}, 1000000), "CHD metadata damaged"},
        {"map CRC", patched(good.size() - 1, good.back() ^ 0x40, 1), "CHD map damaged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(open_reason(c.bytes), c.reason);
    }
}

TEST_F(ChdHostile, TruncatedFilesRefused)
{
    const Bytes good = crafted_chd(4);
    for (std::size_t size : {std::size_t(0), std::size_t(7), std::size_t(16), std::size_t(123), std::size_t(200),
                             good.size() - 1}) {
        SCOPED_TRACE(size);
        const std::string reason = open_reason(slice(good, 0, size));
        EXPECT_NE(reason, "");
        EXPECT_EQ(reason.rfind("CHD ", 0), 0u) << reason;
    }
}

// A byte flipped in one of chdman's compressed hunks fails that hunk's
// frames by its CRC-16, and the frames after it still read.
TEST_F(ChdReader, FlippedByteFailsItsHunk)
{
    const std::string path = dir.path + "/x.chd";
    ASSERT_EQ(make_chd(write_mixed_disc(dir.path), path, {"-c", "cdzl"}), "");
    ChdImage chd;
    std::string reason;
    ASSERT_TRUE(open_chd(path.c_str(), chd, reason)) << reason;
    // A compressed hunk, not the last, that no later hunk copies.
    uint32_t target = 0;
    for (uint32_t hunk = 4; hunk + 1 < chd.hunk_count && target == 0; ++hunk) {
        bool copied = false;
        for (const ChdMapEntry &entry : chd.map)
            copied = copied || (entry.kind == ChdHunkKind::COPY && entry.offset == hunk);
        if (chd.map[hunk].kind == ChdHunkKind::COMPRESSED && !copied)
            target = hunk;
    }
    ASSERT_NE(target, 0u);
    Bytes bytes = read_file(path);
    // Deflate data has no check of its own: a flip in the middle decodes to
    // other bytes or not at all, and the hunk's CRC-16 fails it either way.
    bytes[chd.map[target].offset + chd.map[target].length / 2] ^= 0x10;
    write_file(path, bytes);
    ChdImage damaged;
    ASSERT_TRUE(open_chd(path.c_str(), damaged, reason)) << reason;
    const uint32_t frames_per_hunk = damaged.hunk_bytes / CHD_FRAME_SIZE;
    Bytes out(damaged.frame_count * CHD_SECTOR_BYTES);
    int64_t failed = 0;
    EXPECT_EQ(read_chd_frames(damaged, 0, static_cast<uint32_t>(damaged.frame_count), out.data(), &failed),
              target * frames_per_hunk);
    EXPECT_EQ(failed, int64_t(target) * frames_per_hunk);
    const uint64_t next = uint64_t(target + 1) * frames_per_hunk;
    EXPECT_EQ(read_chd_frames(damaged, next, static_cast<uint32_t>(damaged.frame_count - next), out.data(), &failed),
              damaged.frame_count - next);
    EXPECT_EQ(check_chd_data_sha1(damaged, &failed), ChdDataCheck::UNREADABLE);
    EXPECT_EQ(failed, int64_t(target) * frames_per_hunk);
}

}  // namespace
