// --audio-format=flac through the built binary: the files hold the samples
// the WAVE files hold (read back by the flac tool), their tags come from the
// cue sheet (read back by metaflac), and failures, re-runs and the image's
// own files follow the rules of WAVE files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

constexpr uint32_t FRAMES_PER_SECTOR = 588;

Bytes track_tone(int track, uint32_t sectors) {
    return tone_samples(sectors * FRAMES_PER_SECTOR, 110.0 * track, 165.0 * track);
}

std::string track_path(const std::string &out, int number, const char *extension) {
    char name[32];
    std::snprintf(name, sizeof name, "/audio/track%02d.%s", number, extension);
    return out + name;
}

// The tags of a FLAC file as metaflac exports them, one NAME=value a line.
std::string exported_tags(const std::string &path) {
    const RunResult run = run_program({"metaflac", "--export-tags-to=-", path});
    EXPECT_EQ(0, run.exit_code) << run.err;
    return run.out;
}

// The samples that the flac tool decodes a file to, or empty when it finds
// the file damaged.
Bytes flac_samples(const TempDir &work, const std::string &path) {
    const RunResult test = run_program({"flac", "-s", "-t", path});
    EXPECT_EQ(0, test.exit_code) << path << ": " << test.err;
    const RunResult decoded = run_program({"flac", "-s", "-d", "-f", "-o", work.at("decoded.wav"), path});
    EXPECT_EQ(0, decoded.exit_code) << path << ": " << decoded.err;
    return wave_samples(read_file(work.at("decoded.wav")));
}

bool have_flac_tools() {
    return have_program("flac") && have_program("metaflac");
}

// album.bin: a hidden tone of 2 seconds, then `tracks` tracks of 1 to
// `tracks` seconds; album.cue lists them under `disc_lines`, each track
// with its `track_lines`.
void write_album(const TempDir &work, int tracks, const std::string &disc_lines = "",
                 const std::vector<std::string> &track_lines = {}) {
    Bytes bin = track_tone(9, 150);
    std::string sheet = disc_lines + "FILE \"album.bin\" BINARY\n";
    uint32_t at = 150;
    for (int t = 1; t <= tracks; ++t) {
        char lines[128];
        std::snprintf(lines, sizeof lines, "  TRACK %02d AUDIO\n", t);
        sheet += lines;
        if (static_cast<std::size_t>(t) <= track_lines.size())
            sheet += track_lines[static_cast<std::size_t>(t - 1)];
        sheet += "    INDEX 01 " + msf_text(at) + "\n";
        append(bin, track_tone(t, 75 * static_cast<uint32_t>(t)));
        at += 75 * static_cast<uint32_t>(t);
    }
    write_file(work.at("album.bin"), bin);
    write_text(work.at("album.cue"), sheet);
}

}  // namespace

// Five tracks (the hidden one first), two written at a time: the same lines,
// in the tracks' order, as the WAVE run prints, and files that the flac tool
// finds whole and decodes to the WAVE files' samples.
TEST(CliFlac, FilesHoldTheSamplesOfTheWaveFiles) {
    if (!have_flac_tools())
        GTEST_SKIP() << "flac is not installed (scripts/setup-deps.sh installs it)";
    TempDir work;
    write_album(work, 4);
    const RunResult wave = run_program({cdunpack_binary(), "--audio-only", "album.cue", "wav"}, work.path);
    const RunResult flac =
        run_program({cdunpack_binary(), "--audio-only", "--audio-format=flac", "album.cue", "flac"}, work.path);
    EXPECT_EQ(0, wave.exit_code) << wave.err;
    EXPECT_EQ(0, flac.exit_code) << flac.err;
    EXPECT_EQ("track 00: 0:02\ntrack 01: 0:01\ntrack 02: 0:02\ntrack 03: 0:03\ntrack 04: 0:04\n", flac.out);
    EXPECT_EQ(wave.out, flac.out);
    EXPECT_EQ(wave.err, flac.err);
    EXPECT_EQ((std::vector<std::string>{"audio/", "audio/track00.flac", "audio/track01.flac", "audio/track02.flac",
                                        "audio/track03.flac", "audio/track04.flac"}),
              list_tree(work.at("flac")));
    for (int t = 0; t <= 4; ++t) {
        SCOPED_TRACE(t);
        const Bytes expected = wave_samples(read_file(work.at(track_path("wav", t, "wav"))));
        ASSERT_FALSE(expected.empty());
        EXPECT_TRUE(expected == flac_samples(work, work.at(track_path("flac", t, "flac"))));
    }
}

// The tags of each track's file: the disc's TITLE and PERFORMER as ALBUM and
// ALBUMARTIST, the track's as TITLE and ARTIST (the disc's performer when
// it has none), the disc's genre, date and catalog, the track's ISRC, and
// its number out of the disc's tracks; texts that are not UTF-8 are taken
// as ISO 8859-1, and long ones come whole up to the sheet's bound.
TEST(CliFlac, TagsComeFromTheCueSheet) {
    if (!have_flac_tools())
        GTEST_SKIP() << "flac is not installed (scripts/setup-deps.sh installs it)";
    const std::string thousand(1000, 'a');
    struct Case {
        const char *what;
        std::string disc_lines;
        std::vector<std::string> track_lines;
        std::string track1_tags;
        std::string track2_tags;
    };
    const Case cases[] = {
        {"a titled sheet",
         "REM GENRE Rock\nREM DATE 1999\nPERFORMER \"The Band\"\nTITLE \"The Album\"\nCATALOG 0724384960650\n",
         {"    TITLE \"First\"\n    PERFORMER \"Guest\"\n    ISRC USABC9912345\n", "    TITLE \"Second\"\n"},
         "ALBUM=The Album\nALBUMARTIST=The Band\nTITLE=First\nARTIST=Guest\nGENRE=Rock\nDATE=1999\n"
         "ISRC=USABC9912345\nBARCODE=0724384960650\nTRACKNUMBER=1\nTRACKTOTAL=2\n",
         "ALBUM=The Album\nALBUMARTIST=The Band\nTITLE=Second\nARTIST=The Band\nGENRE=Rock\nDATE=1999\n"
         "BARCODE=0724384960650\nTRACKNUMBER=2\nTRACKTOTAL=2\n"},
        {"a sheet without titles", "", {}, "TRACKNUMBER=1\nTRACKTOTAL=2\n", "TRACKNUMBER=2\nTRACKTOTAL=2\n"},
        {"UTF-8 and ISO 8859-1 titles",
         "TITLE \"\xE6\x97\xA5\xE6\x9C\xAC\"\n",
         {"    TITLE \"Gr\xFC\xDF" "e\"\n"},
         "ALBUM=\xE6\x97\xA5\xE6\x9C\xAC\nTITLE=Gr\xC3\xBC\xC3\x9F" "e\nTRACKNUMBER=1\nTRACKTOTAL=2\n",
         "ALBUM=\xE6\x97\xA5\xE6\x9C\xAC\nTRACKNUMBER=2\nTRACKTOTAL=2\n"},
        {"titles of 1,000 and 2,000 characters", "",
         {"    TITLE \"" + thousand + "\"\n", "    TITLE \"" + thousand + thousand + "\"\n"},
         "TITLE=" + thousand + "\nTRACKNUMBER=1\nTRACKTOTAL=2\n",
         "TITLE=" + thousand + thousand.substr(0, 23) + "\nTRACKNUMBER=2\nTRACKTOTAL=2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        write_album(work, 2, c.disc_lines, c.track_lines);
        const RunResult run =
            run_program({cdunpack_binary(), "--audio-only", "--audio-format=flac", "album.cue", "out"}, work.path);
        EXPECT_EQ(0, run.exit_code) << run.err;
        EXPECT_EQ(c.track1_tags, exported_tags(work.at("out/audio/track01.flac")));
        EXPECT_EQ(c.track2_tags, exported_tags(work.at("out/audio/track02.flac")));
        // The hidden track has the disc's tags alone.
        EXPECT_NE(std::string::npos, exported_tags(work.at("out/audio/track00.flac")).find("TRACKNUMBER=0\n"));
    }
}

// Under `ulimit -f 100` (51,200 bytes) the FLAC file of a track of noise
// fails its write, is named once and removed, and the other tracks are
// written; a run over the output of an earlier one replaces its files,
// never writing through another name of them.
TEST(CliFlac, FailedFilesAreRemovedAndRerunsReplaceFiles) {
    if (!have_flac_tools())
        GTEST_SKIP() << "flac is not installed (scripts/setup-deps.sh installs it)";
    TempDir work;
    write_file(work.at("album.bin"), concat({Bytes(75 * 2352), pattern(75 * 2352, 4), Bytes(75 * 2352)}));
    write_text(work.at("album.cue"), "FILE album.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                     "TRACK 02 AUDIO\nINDEX 01 00:01:00\nTRACK 03 AUDIO\nINDEX 01 00:02:00\n");
    const RunResult limited = run_program({"/bin/sh", "-c", "ulimit -f 100; exec \"$0\" \"$@\"", cdunpack_binary(),
                                           "--audio-only", "--audio-format=flac", "album.cue", "out"},
                                          work.path);
    EXPECT_EQ(2, limited.exit_code);
    EXPECT_EQ("cdimage: album.cue, 3 tracks, 0 files\nout/audio/track02.flac: File too large\n", limited.err);
    EXPECT_EQ("track 01: 0:01\ntrack 03: 0:01\n", limited.out);
    EXPECT_EQ((std::vector<std::string>{"audio/", "audio/track01.flac", "audio/track03.flac"}),
              list_tree(work.at("out")));

    // Another name of the file there keeps its bytes.
    write_file(work.at("kept.flac"), Bytes{'k', 'e', 'p', 't'});
    ASSERT_EQ(0, unlink(work.at("out/audio/track01.flac").c_str()));
    ASSERT_EQ(0, link(work.at("kept.flac").c_str(), work.at("out/audio/track01.flac").c_str()));
    const RunResult again =
        run_program({cdunpack_binary(), "--audio-only", "--audio-format=flac", "album.cue", "out"}, work.path);
    EXPECT_EQ(0, again.exit_code) << again.err;
    EXPECT_EQ("track 01: 0:01\ntrack 02: 0:01\ntrack 03: 0:01\n", again.out);
    EXPECT_EQ((Bytes{'k', 'e', 'p', 't'}), read_file(work.at("kept.flac")));
    EXPECT_TRUE(pattern(75 * 2352, 4) == flac_samples(work, work.at("out/audio/track02.flac")));
    EXPECT_EQ(Bytes(75 * 2352), flac_samples(work, work.at("out/audio/track01.flac")));
}

// Every track of noise fails under the limit, on whichever writer: the
// helper's failures reach the run's ledger too, each named once, exit 2.
TEST(CliFlac, FailuresOfBothWritersAreNamed) {
    if (!have_flac_tools())
        GTEST_SKIP() << "flac is not installed (scripts/setup-deps.sh installs it)";
    TempDir work;
    write_file(work.at("album.bin"), pattern(4 * 75 * 2352, 6));
    std::string sheet = "FILE album.bin BINARY\n";
    for (int t = 1; t <= 4; ++t)
        sheet += "TRACK 0" + std::to_string(t) + " AUDIO\nINDEX 01 00:0" + std::to_string(t - 1) + ":00\n";
    write_text(work.at("album.cue"), sheet);
    const RunResult run = run_program({"/bin/sh", "-c", "ulimit -f 100; exec \"$0\" \"$@\"", cdunpack_binary(),
                                       "--audio-only", "--audio-format=flac", "album.cue", "out"},
                                      work.path);
    EXPECT_EQ(2, run.exit_code);
    EXPECT_EQ("", run.out);
    // The lines of the two writers may come in either order.
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = run.err.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(run.err.substr(at, end - at));
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ((std::vector<std::string>{"cdimage: album.cue, 4 tracks, 0 files",
                                        "out/audio/track01.flac: File too large",
                                        "out/audio/track02.flac: File too large",
                                        "out/audio/track03.flac: File too large",
                                        "out/audio/track04.flac: File too large"}),
              lines);
    EXPECT_EQ(std::vector<std::string>{"audio/"}, list_tree(work.at("out")));
}

// A disc of FLAC track files unpacked into its own folder: the file that
// would be written over a track file of the image is refused, and the
// track file is left whole.
TEST(CliFlac, TheImagesOwnTrackFilesAreNeverReplaced) {
    if (!have_flac_tools())
        GTEST_SKIP() << "flac is not installed (scripts/setup-deps.sh installs it)";
    TempDir work;
    ASSERT_EQ(0, mkdir(work.at("audio").c_str(), 0755));
    write_file(work.at("source.wav"), wave_file(track_tone(1, 75)));
    ASSERT_EQ(0, encode_audio(Codec::FLAC, work.at("source.wav"), work.at("audio/track01.flac")).exit_code);
    const Bytes own = read_file(work.at("audio/track01.flac"));
    write_text(work.at("disc.cue"), "FILE \"audio/track01.flac\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n");
    const RunResult run =
        run_program({cdunpack_binary(), "--audio-only", "--audio-format=flac", "disc.cue", "."}, work.path);
    EXPECT_EQ(2, run.exit_code);
    EXPECT_EQ("cdimage: disc.cue, 1 tracks, 0 files\n"
              "./audio/track01.flac: would replace the image's own ./audio/track01.flac, not written\n",
              run.err);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(own, read_file(work.at("audio/track01.flac")));
}
