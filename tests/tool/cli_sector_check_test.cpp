// Raw sectors checked against their codes as the command line meets them:
// damage repaired or named in files, directories, CDXA files and Video CD
// movies; --no-check; the test mode (-t), which reads what an unpack would
// write and writes nothing; the listing's files cut off by the image's end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

// Where `needle` first lies in `haystack`; fails the test when nowhere.
size_t offset_of(const Bytes &haystack, const Bytes &needle) {
    const auto found = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
    EXPECT_NE(found, haystack.end());
    return static_cast<size_t>(found - haystack.begin());
}

// Flips every byte of [from, from + length) of a file.
void flip(Bytes &bytes, size_t from, size_t length = 1) {
    for (size_t i = from; i < from + length; ++i)
        bytes[i] ^= 0x5A;
}

const std::string OPENED_ONE_FILE = "cdimage: disc.cue, 1 tracks, 1 files\n";

std::string repaired(const std::string &name, size_t sector) {
    return "cdimage: " + name + ": sector " + std::to_string(sector) + " repaired from its error-correction codes\n";
}

std::string damaged(const std::string &name, size_t sector) {
    return "cdimage: " + name + ": sector " + std::to_string(sector) + " damaged, written as read\n";
}

// A file's second sector damaged on each kind of raw track: one flipped
// byte is repaired, a run of 300 is named and comes out as read, and with
// --no-check either comes out as read without a word.
TEST(SectorChecks, DamageInAFileIsRepairedOrNamed) {
    const Bytes data = pattern(3 * ISO_SECTOR + 100, 9);
    const Bytes volume = build_iso_volume({iso_file("DATA.BIN;1", data)});
    struct Damage {
        const char *what;
        size_t length;
        bool repairable;
    };
    for (SectorMode mode : {SectorMode::MODE1_2352, SectorMode::MODE2_2352, SectorMode::MODE2_2336}) {
        for (const Damage &damage : {Damage{"one byte", 1, true}, Damage{"300 bytes", 300, false}}) {
            SCOPED_TRACE(std::string(mode_word(mode)) + ", " + damage.what);
            TempDir work;
            write_data_image(work.path, volume, mode);
            Bytes bin = read_file(work.at("disc.bin"));
            const size_t stored = stored_sector_size(mode);
            const size_t first = offset_of(bin, slice(data, 0, 64)) / stored;
            const size_t damaged_at = (first + 1) * stored + user_data_offset(mode) + 100;
            flip(bin, damaged_at, damage.length);
            write_file(work.at("disc.bin"), bin);
            Bytes as_read = data;
            flip(as_read, ISO_SECTOR + 100, damage.length);

            const RunResult run = run_program({cdunpack_binary(), "disc.cue", "out"}, work.path);
            if (damage.repairable) {
                EXPECT_EQ(run.exit_code, 0);
                EXPECT_EQ(run.err, OPENED_ONE_FILE + repaired("DATA.BIN", first + 1));
                EXPECT_EQ(run.out, "1 files\n");
                EXPECT_EQ(read_file(work.at("out/DATA.BIN")), data);
            } else {
                EXPECT_EQ(run.exit_code, 2);
                EXPECT_EQ(run.err, OPENED_ONE_FILE + damaged("DATA.BIN", first + 1));
                EXPECT_EQ(run.out, "0 files\n");
                EXPECT_EQ(read_file(work.at("out/DATA.BIN")), as_read);
            }

            const RunResult unchecked = run_program({cdunpack_binary(), "--no-check", "disc.cue", "raw"}, work.path);
            EXPECT_EQ(unchecked.exit_code, 0);
            EXPECT_EQ(unchecked.err, OPENED_ONE_FILE);
            EXPECT_EQ(read_file(work.at("raw/DATA.BIN")), as_read);
        }
    }
}

// A file in three extents, damage in its last: named by the file's name
// and the volume's sector.
TEST(SectorChecks, RepairInALaterExtentOfAMultiExtentFile) {
    const Bytes data = pattern(5 * ISO_SECTOR, 4);
    TempDir work;
    write_data_image(work.path, build_iso_volume({iso_multi_extent_file("PARTS.BIN;1", data, 2 * ISO_SECTOR)}),
                     SectorMode::MODE1_2352);
    Bytes bin = read_file(work.at("disc.bin"));
    const size_t last = offset_of(bin, slice(data, 4 * ISO_SECTOR, 64)) / RAW_SECTOR;
    flip(bin, last * RAW_SECTOR + 16 + 2000);
    write_file(work.at("disc.bin"), bin);
    const RunResult run = run_program({cdunpack_binary(), "disc.cue", "out"}, work.path);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, OPENED_ONE_FILE + repaired("PARTS.BIN", last));
    EXPECT_EQ(read_file(work.at("out/PARTS.BIN")), data);
}

// The walk reads a directory's corrected sector: the name damaged on the
// disc comes out right. Damage past its records is named and the sector
// used as read.
TEST(SectorChecks, ADirectorySectorIsRepairedBeforeTheWalkReadsIt) {
    const Bytes text = {'h', 'e', 'l', 'l', 'o'};
    const Bytes volume = build_iso_volume({iso_dir("DOCS", {iso_file("README.TXT;1", text)})});
    const Bytes identifier = {'R', 'E', 'A', 'D', 'M', 'E'};
    for (size_t length : {1u, 300u}) {
        SCOPED_TRACE(length);
        TempDir work;
        write_data_image(work.path, volume, SectorMode::MODE1_2352);
        Bytes bin = read_file(work.at("disc.bin"));
        const size_t at = offset_of(bin, identifier);
        const size_t sector = at / RAW_SECTOR;
        // One byte of the name, or 300 bytes behind the records.
        flip(bin, length == 1 ? at : sector * RAW_SECTOR + 16 + 1000, length);
        write_file(work.at("disc.bin"), bin);
        const RunResult run = run_program({cdunpack_binary(), "disc.cue", "out"}, work.path);
        const std::string opened = "cdimage: disc.cue, 1 tracks, 2 files\n";
        EXPECT_EQ(run.err, (length == 1 ? repaired("DOCS", sector) : damaged("DOCS", sector)) + opened);
        EXPECT_EQ(run.exit_code, length == 1 ? 0 : 2);
        EXPECT_EQ(read_file(work.at("out/DOCS/README.TXT")), text);
    }
}

// A CDXA file's raw sectors: a Form 1 sector comes out corrected, a Form 2
// one with a wrong EDC as read.
TEST(SectorChecks, ACdxaFileGetsItsCorrectedRawSectors) {
    const std::vector<Mode2Sector> sectors = {form1_sector(0x11), form2_sector(0x22), form1_sector(0x33)};
    const std::vector<Mode2Sector> volume =
        build_mode2_volume({iso_xa_file("MOVIE.DAT;1", XA_INTERLEAVED | XA_FORM2, sectors)});
    for (bool form2 : {false, true}) {
        SCOPED_TRACE(form2 ? "Form 2" : "Form 1");
        TempDir work;
        write_file(work.at("disc.bin"), wrap_mode2_sectors(volume, SectorMode::MODE2_2352));
        write_text(work.at("disc.cue"), "FILE disc.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
        const Bytes original = read_file(work.at("disc.bin"));
        Bytes bin = original;
        const size_t sector = offset_of(bin, Bytes(64, form2 ? 0x22 : 0x11)) / RAW_SECTOR;
        flip(bin, sector * RAW_SECTOR + 24 + 700);
        write_file(work.at("disc.bin"), bin);
        const RunResult run = run_program({cdunpack_binary(), "disc.cue", "out"}, work.path);
        EXPECT_EQ(run.exit_code, form2 ? 2 : 0);
        EXPECT_EQ(run.err, OPENED_ONE_FILE + (form2 ? damaged("MOVIE.DAT", sector) : repaired("MOVIE.DAT", sector)));
        const Bytes movie = read_file(work.at("out/MOVIE.DAT"));
        ASSERT_EQ(movie.size(), 44 + 3 * RAW_SECTOR);
        const Bytes &expected = form2 ? bin : original;
        const size_t first = sector - (form2 ? 1 : 0);
        EXPECT_EQ(slice(movie, 44, 3 * RAW_SECTOR), slice(expected, first * RAW_SECTOR, 3 * RAW_SECTOR));
    }
}

// vcdimager's Video CD, one byte of an MPEG sector (Form 2, in the movie's
// track) flipped: its EDC names the damage.
TEST(SectorChecks, AFlippedByteInAVideoCdMovieIsNamed) {
    for (const char *program : {"vcdimager", "ffmpeg"})
        if (!have_program(program))
            GTEST_SKIP() << program << " is not installed (scripts/setup-deps.sh installs it)";
    TempDir work;
    RunResult movie = run_program({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=352x240:rate=29.97", "-t", "1", "-target", "ntsc-vcd", "-y",
                                   "movie.mpg"},
                                  work.path);
    ASSERT_EQ(movie.exit_code, 0) << movie.err;
    RunResult made = run_program({"vcdimager", "-t", "vcd2", "movie.mpg"}, work.path);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const RunResult whole = run_program({cdunpack_binary(), "videocd.cue", "whole"}, work.path);
    ASSERT_EQ(whole.exit_code, 0) << whole.err;

    Bytes bin = read_file(work.at("videocd.bin"));
    // The last sector that opens an MPEG pack.
    const Bytes pack = {0x00, 0x00, 0x01, 0xBA};
    size_t sector = 0;
    for (size_t s = 0; (s + 1) * RAW_SECTOR <= bin.size(); ++s)
        if (std::equal(pack.begin(), pack.end(), bin.begin() + static_cast<long>(s * RAW_SECTOR + 24)) &&
            (bin[s * RAW_SECTOR + 18] & SUBMODE_FORM2))
            sector = s;
    ASSERT_GT(sector, 0u);
    flip(bin, sector * RAW_SECTOR + 24 + 1000);
    write_file(work.at("videocd.bin"), bin);
    const RunResult run = run_program({cdunpack_binary(), "videocd.cue", "out"}, work.path);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_NE(run.err.find(damaged("MPEGAV/AVSEQ01.DAT", sector)), std::string::npos) << run.err;
    // Every other file is as before; the movie holds the byte as read.
    EXPECT_EQ(read_file(work.at("out/VCD/INFO.VCD")), read_file(work.at("whole/VCD/INFO.VCD")));
    const Bytes movie_out = read_file(work.at("out/MPEGAV/AVSEQ01.DAT"));
    EXPECT_EQ(movie_out.size(), read_file(work.at("whole/MPEGAV/AVSEQ01.DAT")).size());
    EXPECT_NE(movie_out, read_file(work.at("whole/MPEGAV/AVSEQ01.DAT")));
}

// What a directory holds, to see that a run created nothing.
std::vector<std::string> entries_of(const std::string &dir) { return list_tree(dir); }

// The test mode reads what an unpack writes and says what the unpack says,
// creating nothing: a whole image, a damaged sector, an image cut short, a
// compressed track cut short.
TEST(TestMode, GivesTheUnpacksLinesAndExitAndWritesNothing) {
    const Bytes data = pattern(4 * ISO_SECTOR, 2);
    const Bytes volume = build_iso_volume({iso_file("A.BIN;1", data), iso_dir("D", {iso_file("B.TXT;1", data)})});
    struct Case {
        const char *what;
        int exit_code;
    };
    for (const Case &c : {Case{"whole", 0}, Case{"damaged", 2}, Case{"cut", 2}, Case{"FLAC cut", 2}}) {
        SCOPED_TRACE(c.what);
        const std::string what = c.what;
        if (what == "FLAC cut" && !have_program("flac"))
            continue;
        TempDir work;
        write_data_image(work.path, volume, SectorMode::MODE1_2352);
        write_file(work.at("tone.wav"), wave_file(tone_samples(5 * 44100, 440.0, 660.0)));
        std::string cue = read_text(work.at("disc.cue")) + "FILE tone.wav WAVE\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n";
        Bytes bin = read_file(work.at("disc.bin"));
        if (what == "damaged")
            flip(bin, offset_of(bin, slice(data, 0, 64)) + 10, 400);
        if (what == "cut")
            bin.resize(bin.size() - RAW_SECTOR - 100);
        if (what == "FLAC cut") {
            ASSERT_EQ(encode_audio(Codec::FLAC, work.at("tone.wav"), work.at("tone.flac")).exit_code, 0);
            ASSERT_EQ(truncate(work.at("tone.flac").c_str(), static_cast<off_t>(file_size(work.at("tone.flac")) / 2)),
                      0);
            cue = read_text(work.at("disc.cue")) + "FILE tone.flac BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n";
        }
        write_file(work.at("disc.bin"), bin);
        write_text(work.at("disc.cue"), cue);
        const std::vector<std::string> before = entries_of(work.path);

        const RunResult test = run_program({cdunpack_binary(), "-t", "disc.cue"}, work.path, 60);
        EXPECT_EQ(test.exit_code, c.exit_code) << test.err;
        EXPECT_EQ(entries_of(work.path), before);
        const RunResult unpack = run_program({cdunpack_binary(), "disc.cue", "out"}, work.path, 60);
        EXPECT_EQ(test.exit_code, unpack.exit_code);
        EXPECT_EQ(test.err, unpack.err);
        EXPECT_EQ(test.out, unpack.out);
        if (what == "whole") {
            EXPECT_EQ(test.out, "2 files\ntrack 02: 0:05\n");
        }
    }
}

TEST(TestMode, TakesTheImageAloneAndTheCheckOption) {
    TempDir work;
    const Bytes data = pattern(ISO_SECTOR, 5);
    write_data_image(work.path, build_iso_volume({iso_file("A.BIN;1", data)}), SectorMode::MODE1_2352);
    Bytes bin = read_file(work.at("disc.bin"));
    flip(bin, offset_of(bin, slice(data, 0, 64)), 300);
    write_file(work.at("disc.bin"), bin);
    const RunResult with_output = run_program({cdunpack_binary(), "-t", "disc.cue", "out"}, work.path);
    EXPECT_EQ(with_output.exit_code, 1);
    EXPECT_EQ(with_output.err, "usage: " + cdunpack_binary() + " --test <image.cue>\n");
    EXPECT_FALSE(path_exists(work.at("out")));
    const RunResult unchecked = run_program({cdunpack_binary(), "--test", "--no-check", "disc.cue"}, work.path);
    EXPECT_EQ(unchecked.exit_code, 0);
    EXPECT_EQ(unchecked.err, OPENED_ONE_FILE);
    EXPECT_EQ(unchecked.out, "1 files\n");
}

// The listing names the files whose extents reach past the image's end.
TEST(Listing, NamesTheFilesCutOffByTheImagesEnd) {
    TempDir work;
    const Bytes data = pattern(3 * ISO_SECTOR, 6);
    write_data_image(work.path, build_iso_volume({iso_file("A.BIN;1", Bytes(10, 'a')), iso_file("Z.BIN;1", data)}),
                     SectorMode::MODE1_2352);
    Bytes bin = read_file(work.at("disc.bin"));
    const size_t first = offset_of(bin, slice(data, 0, 64)) / RAW_SECTOR;
    bin.resize((first + 1) * RAW_SECTOR);
    write_file(work.at("disc.bin"), bin);
    const RunResult run = run_program({cdunpack_binary(), "-l", "disc.cue"}, work.path);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.err, "cdimage: disc.cue, 1 tracks, 2 files\ncdimage: Z.BIN: reaches past the end of the image at sector " +
                           std::to_string(first + 1) + "\n");
    EXPECT_NE(run.out.find("Z.BIN"), std::string::npos);
}

}  // namespace
