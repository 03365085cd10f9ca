// Discs of audio tracks alone and the parts of a disc a run writes, through
// the built binary: --audio-only on the sheets rippers write, the hidden
// track before track 1, --files-only, and FLAC files with the sheet's tags.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

constexpr uint32_t FRAMES_PER_SECTOR = 588;

Bytes swapped(const Bytes &samples) {
    Bytes out = samples;
    for (std::size_t i = 0; i + 1 < out.size(); i += 2)
        std::swap(out[i], out[i + 1]);
    return out;
}

int sample_at(const Bytes &samples, std::size_t i) {
    return static_cast<int16_t>(samples[2 * i] | samples[2 * i + 1] << 8);
}

// The largest difference between two runs of samples of the same length.
int worst_difference(const Bytes &a, const Bytes &b) {
    int worst = 0;
    for (std::size_t i = 0; i < a.size() / 2; ++i)
        worst = std::max(worst, std::abs(sample_at(a, i) - sample_at(b, i)));
    return worst;
}

std::string track_path(int number, const char *extension) {
    char name[32];
    std::snprintf(name, sizeof name, "out/audio/track%02d.%s", number, extension);
    return name;
}

// A disc as a ripper lays it out: its files written in `dir`, its sheet
// disc.cue, and the samples each track must come out as.
struct AudioDisc {
    std::vector<Bytes> tracks;  // track 1 first
    int tolerance = 0;          // per sample: lossy files decode a little differently
};

// A tone of whole sectors, different for each track.
Bytes track_tone(int track, uint32_t sectors) {
    return tone_samples(sectors * FRAMES_PER_SECTOR, 220.0 * track, 330.0 * track);
}

// One file per track, each encoded by a codec's reference encoder; the
// samples are what its reference decoder gives back.
AudioDisc encoded_per_track(const TempDir &dir, Codec codec, const char *extension, const char *type) {
    AudioDisc disc;
    std::string sheet;
    for (int t = 1; t <= 2; ++t) {
        const std::string name = "t" + std::to_string(t) + "." + extension;
        write_file(dir.at("source.wav"), wave_file(track_tone(t, 75 + 20 * t)));
        EXPECT_EQ(0, encode_audio(codec, dir.at("source.wav"), dir.at(name)).exit_code);
        EXPECT_EQ(0, decode_audio(codec, dir.at(name), dir.at("reference.wav")).exit_code);
        disc.tracks.push_back(wave_samples(read_file(dir.at("reference.wav"))));
        sheet += "FILE \"" + name + "\" " + type + "\n  TRACK 0" + std::to_string(t) + " AUDIO\n    INDEX 01 00:00:00\n";
    }
    write_text(dir.at("disc.cue"), sheet);
    disc.tolerance = codec == Codec::FLAC ? 0 : 4;
    return disc;
}

// Two tracks of 2 and 1 seconds in one .bin, raw, in the byte order of the
// type word, under a sheet of `sheet_head` then the tracks' lines.
AudioDisc one_bin(const TempDir &dir, const std::string &type, const std::string &tracks_text) {
    AudioDisc disc{{track_tone(1, 150), track_tone(2, 75)}};
    const Bytes bin = concat({disc.tracks[0], disc.tracks[1]});
    write_file(dir.at("album.bin"), type == "MOTOROLA" ? swapped(bin) : bin);
    write_text(dir.at("disc.cue"), "FILE \"album.bin\" " + type + "\n" + tracks_text);
    return disc;
}

const char *const TWO_TRACKS = "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:02:00\n";

struct SheetCase {
    const char *what;
    std::function<AudioDisc(const TempDir &)> make;
    const char *out;
};

const SheetCase SHEET_CASES[] = {
    {"one .bin of raw samples", [](const TempDir &d) { return one_bin(d, "BINARY", TWO_TRACKS); },
     "track 01: 0:02\ntrack 02: 0:01\n"},
    {"one .bin of big-endian samples", [](const TempDir &d) { return one_bin(d, "MOTOROLA", TWO_TRACKS); },
     "track 01: 0:02\ntrack 02: 0:01\n"},
    // libcdio's cdda.cue: the disc's title, catalog and performer, flags.
    {"a sheet laid out as libcdio's cdda.cue",
     [](const TempDir &d) {
         return one_bin(d, "BINARY",
                        "TITLE \"Join us now we have the software\"\nCATALOG 0000010271955\n"
                        "PERFORMER \"Richard Stallman\"\n  TRACK 01 AUDIO\n    FLAGS DCP\n    INDEX 01 00:00:00\n"
                        "  TRACK 02 AUDIO\n    FLAGS DCP\n    INDEX 01 00:02:00\n");
     },
     "track 01: 0:02\ntrack 02: 0:01\n"},
    // toc2cue: blank lines between the tracks, a PREGAP that is not stored.
    {"a sheet as toc2cue writes it",
     [](const TempDir &d) {
         return one_bin(d, "BINARY",
                        "\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n\n  TRACK 02 AUDIO\n    PREGAP 00:02:00\n"
                        "    INDEX 01 00:02:00\n\n");
     },
     "track 01: 0:02\ntrack 02: 0:01\n"},
    {"a WAVE file per track",
     [](const TempDir &d) {
         AudioDisc disc{{track_tone(1, 100), track_tone(2, 80)}};
         write_file(d.at("01.wav"), wave_file(disc.tracks[0]));
         write_file(d.at("02.wav"), wave_file(disc.tracks[1]));
         write_text(d.at("disc.cue"), "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                      "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
         return disc;
     },
     "track 01: 0:01\ntrack 02: 0:01\n"},
    // EAC's noncompliant sheet: track 2's pregap ends the first file, its
    // INDEX 01 begins the second; the pregap belongs to neither track.
    {"EAC's noncompliant layout",
     [](const TempDir &d) {
         AudioDisc disc{{track_tone(1, 150), track_tone(2, 100)}};
         write_file(d.at("01.wav"), wave_file(concat({disc.tracks[0], track_tone(9, 75)})));
         write_file(d.at("02.wav"), wave_file(disc.tracks[1]));
         write_text(d.at("disc.cue"), "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                      "  TRACK 02 AUDIO\n    INDEX 00 00:02:00\n"
                                      "FILE \"02.wav\" WAVE\n    INDEX 01 00:00:00\n");
         return disc;
     },
     "track 01: 0:02\ntrack 02: 0:01\n"},
    {"a FLAC file per track", [](const TempDir &d) { return encoded_per_track(d, Codec::FLAC, "flac", "WAVE"); },
     "track 01: 0:01\ntrack 02: 0:01\n"},
    {"an MP3 file per track", [](const TempDir &d) { return encoded_per_track(d, Codec::MP3, "mp3", "MP3"); },
     "track 01: 0:01\ntrack 02: 0:01\n"},
    {"an Ogg Vorbis file per track",
     [](const TempDir &d) { return encoded_per_track(d, Codec::VORBIS, "ogg", "WAVE"); },
     "track 01: 0:01\ntrack 02: 0:01\n"},
};

}  // namespace

// Each sheet of audio tracks alone unpacks with --audio-only into WAVE files
// of its tracks' samples, and nothing else; the plain run refuses it with
// its reason, and the listing shows its tracks.
TEST(CliAudioOnly, SheetsOfAudioTracksGiveTheirSamples) {
    for (const SheetCase &c : SHEET_CASES) {
        SCOPED_TRACE(c.what);
        TempDir work;
        const AudioDisc disc = c.make(work);
        ASSERT_FALSE(HasFailure());

        const RunResult run = run_program({cdunpack_binary(), "--audio-only", "disc.cue", "out"}, work.path);
        EXPECT_EQ(0, run.exit_code) << run.err;
        EXPECT_EQ(c.out, run.out);
        EXPECT_EQ("cdimage: disc.cue, 2 tracks, 0 files\n", run.err);
        EXPECT_EQ((std::vector<std::string>{"audio/", "audio/track01.wav", "audio/track02.wav"}),
                  list_tree(work.at("out")));
        for (int t = 1; t <= 2; ++t) {
            const Bytes samples = wave_samples(read_file(work.at(track_path(t, "wav"))));
            const Bytes &expected = disc.tracks[static_cast<std::size_t>(t - 1)];
            ASSERT_EQ(expected.size(), samples.size()) << "track " << t;
            if (disc.tolerance == 0)
                EXPECT_TRUE(expected == samples) << "track " << t;
            else
                EXPECT_LE(worst_difference(expected, samples), disc.tolerance) << "track " << t;
        }

        const RunResult plain = run_program({cdunpack_binary(), "disc.cue", "plain"}, work.path);
        EXPECT_EQ(1, plain.exit_code);
        EXPECT_EQ("cdunpack: disc.cue: no data track; --audio-only writes its audio tracks\n"
                  "disc.cue: cannot open the image\n",
                  plain.err);
        EXPECT_TRUE(list_tree(work.at("plain")).empty());

        const RunResult list = run_program({cdunpack_binary(), "--list", "disc.cue"}, work.path);
        EXPECT_EQ(0, list.exit_code) << list.err;
        for (const char *line : {"\ntrack 01  AUDIO ", "\ntrack 02  AUDIO "})
            EXPECT_NE(std::string::npos, list.out.find(line)) << list.out;
        // The entries' heading ends the listing: no entry follows it.
        const std::string entries_heading = "#kind         size  recorded              name\n";
        EXPECT_EQ(list.out.size() - entries_heading.size(), list.out.find(entries_heading)) << list.out;
    }
}

// --files-only writes the volume's files and no audio/; --audio-only the
// audio tracks and no file of the volume, nor the count line; asked for
// together, they are the usage error, and nothing is created.
TEST(CliAudioOnly, EachPartOfAMixedDiscAlone) {
    TempDir work;
    Bytes bin = wrap_sectors(build_iso_volume({iso_file("README.TXT;1", pattern(3000, 5))}), SectorMode::MODE1_2352);
    const uint32_t audio_start = static_cast<uint32_t>(bin.size() / RAW_SECTOR);
    append(bin, track_tone(2, 75));
    write_file(work.at("disc.bin"), bin);
    write_text(work.at("disc.cue"), "FILE disc.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"
                                    "TRACK 02 AUDIO\nINDEX 01 " + msf_text(audio_start) + "\n");

    const RunResult files = run_program({cdunpack_binary(), "--files-only", "disc.cue", "files"}, work.path);
    EXPECT_EQ(0, files.exit_code) << files.err;
    EXPECT_EQ("1 files\n", files.out);
    EXPECT_EQ(std::vector<std::string>{"README.TXT"}, list_tree(work.at("files")));

    const RunResult audio = run_program({cdunpack_binary(), "--audio-only", "disc.cue", "audio"}, work.path);
    EXPECT_EQ(0, audio.exit_code) << audio.err;
    EXPECT_EQ("track 02: 0:01\n", audio.out);
    EXPECT_EQ((std::vector<std::string>{"audio/", "audio/track02.wav"}), list_tree(work.at("audio")));

    for (const std::vector<std::string> &options :
         {std::vector<std::string>{"--audio-only", "--files-only"}, {"--files-only", "-q", "--audio-only"}}) {
        std::vector<std::string> argv = {cdunpack_binary()};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"disc.cue", "both"});
        const RunResult both = run_program(argv, work.path);
        EXPECT_EQ(1, both.exit_code);
        EXPECT_EQ("usage: " + cdunpack_binary() + " <image.cue> <out>\n", both.err);
        EXPECT_EQ("", both.out);
        EXPECT_FALSE(path_exists(work.at("both")));
    }
}

// The audio stored ahead of track 1's INDEX 01 comes out as track 00 when it
// is not digital silence, with or without an INDEX 00; the pregaps of other
// tracks stay out.
TEST(CliAudioOnly, HiddenTrackBeforeTrackOne) {
    struct Case {
        const char *what;
        Bytes pregap;  // two seconds
        const char *index0;
        const char *out;
    };
    const Case cases[] = {
        {"a tone after INDEX 00", track_tone(7, 150), "    INDEX 00 00:00:00\n",
         "track 00: 0:02\ntrack 01: 0:02\ntrack 02: 0:01\n"},
        {"a tone without INDEX 00", track_tone(7, 150), "", "track 00: 0:02\ntrack 01: 0:02\ntrack 02: 0:01\n"},
        {"a single sample", concat({Bytes(150 * 2352 - 1), Bytes{1}}), "",
         "track 00: 0:02\ntrack 01: 0:02\ntrack 02: 0:01\n"},
        {"digital silence", Bytes(150 * 2352), "    INDEX 00 00:00:00\n", "track 01: 0:02\ntrack 02: 0:01\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        const Bytes one = track_tone(1, 150), two = track_tone(2, 75);
        // Track 2's own pregap, a second of a third tone, is no track's.
        write_file(work.at("album.bin"), concat({c.pregap, one, track_tone(3, 75), two}));
        write_text(work.at("disc.cue"), std::string("FILE album.bin BINARY\n  TRACK 01 AUDIO\n") + c.index0 +
                                            "    INDEX 01 00:02:00\n  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n"
                                            "    INDEX 01 00:05:00\n");
        const RunResult run = run_program({cdunpack_binary(), "--audio-only", "disc.cue", "out"}, work.path);
        EXPECT_EQ(0, run.exit_code) << run.err;
        EXPECT_EQ(c.out, run.out);
        EXPECT_TRUE(one == wave_samples(read_file(work.at("out/audio/track01.wav"))));
        EXPECT_TRUE(two == wave_samples(read_file(work.at("out/audio/track02.wav"))));
        const bool hidden = std::string(c.out).find("track 00") != std::string::npos;
        ASSERT_EQ(hidden, path_exists(work.at("out/audio/track00.wav")));
        if (hidden) {
            EXPECT_TRUE(c.pregap == wave_samples(read_file(work.at("out/audio/track00.wav"))));
        }
    }
}
