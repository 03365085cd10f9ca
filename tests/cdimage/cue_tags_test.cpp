// The tags a cue sheet gives the disc and its tracks (TITLE, PERFORMER,
// REM GENRE, REM DATE, ISRC, CATALOG), and the hidden track: the audio
// stored ahead of track 1's INDEX 01.
#include <gtest/gtest.h>

#include <string>

#include "fixtures.h"
#include "test_image.h"

namespace {

std::string tag_or_none(int number, int tag) {
    const char *text = cdimage_track_tag(number, tag);
    return text != nullptr ? text : "(none)";
}

// A sheet of two audio tracks in one file of 300 sectors, `disc` lines
// before the first TRACK line and `track1` lines after it.
void open_audio_sheet(const TempDir &dir, const std::string &disc, const std::string &track1) {
    write_sectors(dir.at("a.bin"), 300);
    write_text(dir.at("a.cue"), disc + "FILE a.bin BINARY\nTRACK 01 AUDIO\n" + track1 +
                                    "INDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n");
    cdimage_handle_set_option(cdimage_default_handle(), CDIMAGE_OPTION_WITHOUT_DATA_TRACK, 1);
    ASSERT_EQ(1, open_quietly(dir.at("a.cue")));
}

struct Reset {
    ~Reset() {
        cdimage_close();
        cdimage_handle_set_option(cdimage_default_handle(), CDIMAGE_OPTION_WITHOUT_DATA_TRACK, 0);
    }
};

}  // namespace

// Lines before the first TRACK line describe the disc, lines after one its
// track; quotes and the blanks around go, a later line replaces an earlier
// one, unknown REM lines and other tags are passed over.
TEST(CueTags, DiscAndTrackLinesGiveTheirTexts) {
    TempDir dir;
    Reset reset;
    open_audio_sheet(dir,
                     "REM GENRE \"Hard Rock\"\r\nrem date 1999\nREM COMMENT \"ExactAudioCopy\"\n"
                     "PERFORMER \"Die \xC3\x84rzte\"\nTITLE Unquoted words  \nCATALOG 0724384960650\n"
                     "TITLE \"Best Of\"\n",
                     "  TITLE \"Intro \"\"x\"\n  ISRC USABC9912345\n  PERFORMER \"no closing quote\n"
                     "  SONGWRITER \"Someone\"\n");
    const struct {
        int number;
        int tag;
        const char *text;
    } cases[] = {
        {0, CDIMAGE_TAG_TITLE, "Best Of"},
        {0, CDIMAGE_TAG_PERFORMER, "Die \xC3\x84rzte"},
        {0, CDIMAGE_TAG_GENRE, "Hard Rock"},
        {0, CDIMAGE_TAG_DATE, "1999"},
        {0, CDIMAGE_TAG_CATALOG, "0724384960650"},
        {0, CDIMAGE_TAG_ISRC, "(none)"},
        // The text ends at the first closing quote.
        {1, CDIMAGE_TAG_TITLE, "Intro "},
        {1, CDIMAGE_TAG_ISRC, "USABC9912345"},
        {1, CDIMAGE_TAG_PERFORMER, "no closing quote"},
        {1, CDIMAGE_TAG_GENRE, "(none)"},
        {2, CDIMAGE_TAG_TITLE, "(none)"},
        {3, CDIMAGE_TAG_TITLE, "(none)"},
        {1, -1, "(none)"},
        {1, CDIMAGE_TAG_CATALOG + 1, "(none)"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.text, tag_or_none(c.number, c.tag)) << "track " << c.number << " tag " << c.tag;
    cdimage_close();
    EXPECT_EQ(nullptr, cdimage_track_tag(0, CDIMAGE_TAG_TITLE));
}

// A title of more bytes than a tag keeps is cut before the character that
// would not fit whole; one of 1,000 characters is kept.
TEST(CueTags, LongTextsAreCutBeforeACharacter) {
    const std::string thousand(1000, 't');
    // 'x' then 1,100 two-byte characters: 1023 bytes end inside one.
    std::string long_utf8 = "x";
    for (int i = 0; i < 1100; ++i)
        long_utf8 += "\xC3\xA9";
    TempDir dir;
    Reset reset;
    open_audio_sheet(dir, "TITLE \"" + long_utf8 + "\"\n", "TITLE \"" + thousand + "\"\n");
    EXPECT_EQ(thousand, tag_or_none(1, CDIMAGE_TAG_TITLE));
    EXPECT_EQ(long_utf8.substr(0, 1023), tag_or_none(0, CDIMAGE_TAG_TITLE));
    EXPECT_EQ(1023u, tag_or_none(0, CDIMAGE_TAG_TITLE).size());
}

// Track 0 is what track 1's file stores ahead of its INDEX 01, whether an
// INDEX 00 marks it or not; a sheet whose first track is data, another
// number, or starts at its file's start has none.
TEST(HiddenTrack, IsThePregapStoredAheadOfTrackOne) {
    struct Case {
        const char *what;
        const char *tracks;
        uint32_t frames;  // 0: no track 0
        uint64_t offset;  // of track 0's first frame
    };
    const Case cases[] = {
        {"INDEX 00 at the start", "TRACK 01 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n", 150 * 588, 0},
        {"INDEX 01 alone", "TRACK 01 AUDIO\nINDEX 01 00:00:33\n", 33 * 588, 0},
        {"no pregap", "TRACK 01 AUDIO\nINDEX 01 00:00:00\n", 0, 0},
        {"first track numbered 2", "TRACK 02 AUDIO\nINDEX 01 00:02:00\n", 0, 0},
        {"a data track first", "TRACK 01 MODE1/2352\nINDEX 01 00:02:00\n", 0, 0},
        // A sheet's own TRACK 00 is the track of that number: no pregap is.
        {"a track numbered 0 later", "TRACK 01 AUDIO\nINDEX 01 00:02:00\nTRACK 00 AUDIO\nINDEX 01 00:03:00\n",
         75 * 588, 225 * 2352},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Reset reset;
        write_sectors(dir.at("a.bin"), 300);
        write_text(dir.at("a.cue"), std::string("FILE a.bin BINARY\n") + c.tracks);
        cdimage_handle_set_option(cdimage_default_handle(), CDIMAGE_OPTION_WITHOUT_DATA_TRACK, 1);
        ASSERT_EQ(1, open_quietly(dir.at("a.cue")));
        uint32_t frames = 0, rate = 0;
        const char *path = nullptr;
        uint64_t offset = 1;
        int big_endian = 0;
        if (c.frames == 0) {
            EXPECT_EQ(0, cdimage_audio_extent(CDIMAGE_HIDDEN_TRACK, &path, &offset, &frames, &big_endian));
            continue;
        }
        ASSERT_EQ(1, cdimage_audio_frames(CDIMAGE_HIDDEN_TRACK, &frames, &rate));
        EXPECT_EQ(c.frames, frames);
        ASSERT_EQ(1, cdimage_audio_extent(CDIMAGE_HIDDEN_TRACK, &path, &offset, &frames, &big_endian));
        EXPECT_EQ(c.offset, offset);
    }
}
