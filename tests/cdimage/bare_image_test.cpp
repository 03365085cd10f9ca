// Bare images: a file of sectors given without a cue sheet opens as the one
// data track its bytes tell, and unpacks and lists as the cue sheet for it
// does.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdimage.h"

namespace {

// One bare sector layout: the image kind the library should report for it, and the first line a
// listing of it prints, which is the `#image ` prefix plus the reason `cdimage_handle_image_kind`
// gives.
struct BareCase {
    SectorMode mode;
    int kind;
    std::string heading;
};

// The entry lines of a listing: everything from the entries' heading on.
std::string entry_lines(const std::string &listing) {
    // Both listings are cut at the entries' heading so that only the entries are compared. A
    // listing without the heading yields an empty string.
    const std::size_t heading = listing.find("#kind         size");
    return heading == std::string::npos ? std::string() : listing.substr(heading);
}

// Nested entries and sizes that end mid-sector, e.g. 300000 bytes being 146 whole 2048-byte
// sectors plus 1024 bytes, so the bare unpack must match the sheet's unpack on more than whole
// sectors.
std::vector<IsoNode> volume_tree() {
    return {iso_file("README.TXT;1", text_bytes("read me\n")),
            iso_dir("DOCS", {iso_file("GUIDE.TXT;1", pattern(5000, 1)), iso_file("EMPTY.TXT;1", {})}),
            iso_file("BIG.DAT;1", pattern(300000, 2))};
}

TEST(BareImage, EachFormUnpacksAndListsAsItsCueSheetDoes) {
    const BareCase cases[] = {
        {SectorMode::MODE1_2048, CDIMAGE_IMAGE_ISO, "#image ISO 9660 image: CD001 at sector 16\n"},
        {SectorMode::MODE1_2352, CDIMAGE_IMAGE_RAW,
         "#image raw 2352-byte sectors: a sync pattern, Mode 1 at sector 16\n"},
        {SectorMode::MODE2_2352, CDIMAGE_IMAGE_RAW,
         "#image raw 2352-byte sectors: a sync pattern, Mode 2 at sector 16\n"},
        {SectorMode::MODE2_2336, CDIMAGE_IMAGE_RAW,
         "#image 2336-byte Mode 2 sectors: CD001 behind sector 16's subheader\n"},
    };
    for (const BareCase &c : cases) {
        SCOPED_TRACE(mode_word(c.mode));
        TempDir work;
        // The unpack of the cue sheet is the reference. `write_data_image` leaves its sectors in
        // disc.bin, which the rename below relies on.
        const std::string cue = write_data_image(work.path, build_iso_volume(volume_tree()), c.mode);
        const RunResult sheet = run_program({cdunpack_binary(), "-q", cue, work.at("sheet")});
        ASSERT_EQ(sheet.exit_code, 0) << sheet.err;

        // The name says nothing: the same bytes as "disc.img".
        ASSERT_EQ(run_program({"mv", work.at("disc.bin"), work.at("disc.img")}).exit_code, 0);
        // Running in the work directory with a relative name lets the summary message name the
        // image exactly as "disc.img".
        const RunResult bare = run_program({cdunpack_binary(), "-q", "disc.img", "bare"}, work.path);
        ASSERT_EQ(bare.exit_code, 0) << bare.err;
        EXPECT_EQ(bare.out, sheet.out);
        EXPECT_EQ(bare.err, "cdimage: disc.img, 1 tracks, 5 files\n");
        EXPECT_EQ(list_tree(work.at("bare")), list_tree(work.at("sheet")));
        for (const std::string &path : list_tree(work.at("sheet"))) {
            // Directories appear in the listing with a trailing slash and have no bytes to
            // compare.
            if (path.back() == '/')
                continue;
            EXPECT_EQ(read_file(work.at("bare/" + path)), read_file(work.at("sheet/" + path))) << path;
        }

        const RunResult listed = run_program({cdunpack_binary(), "--list", "disc.img"}, work.path);
        ASSERT_EQ(listed.exit_code, 0) << listed.err;
        // A bare image's listing opens with the heading that says how its layout was recognised.
        EXPECT_EQ(listed.out.substr(0, c.heading.size()), c.heading);
        EXPECT_NE(listed.out.find(std::string("track 01  ") + mode_word(c.mode)), std::string::npos) << listed.out;

        // The name goes back to disc.bin so the cue sheet's FILE line finds its data again. The
        // sheet's listing must match the entries but carry no `#image` line.
        ASSERT_EQ(run_program({"mv", work.at("disc.img"), work.at("disc.bin")}).exit_code, 0);
        const RunResult sheet_listed = run_program({cdunpack_binary(), "--list", cue});
        EXPECT_EQ(entry_lines(listed.out), entry_lines(sheet_listed.out));
        EXPECT_EQ(sheet_listed.out.find("#image"), std::string::npos);

        // The same checks through the library: with messages off, the image kind and its reason
        // must match the case's heading. Afterwards the handle is closed and reopened on the cue
        // sheet, which must report the cue-sheet kind.
        cdimage_handle *h = cdimage_handle_new();
        cdimage_handle_set_option(h, CDIMAGE_OPTION_MESSAGES, 0);
        ASSERT_EQ(cdimage_handle_open(h, work.at("disc.bin").c_str(), work.at("lib").c_str()), 1);
        const char *why = nullptr;
        EXPECT_EQ(cdimage_handle_image_kind(h, &why), c.kind);
        EXPECT_EQ(std::string("#image ") + why + "\n", c.heading);
        cdimage_handle_close(h);
        ASSERT_EQ(cdimage_handle_open(h, cue.c_str(), work.at("lib").c_str()), 1);
        EXPECT_EQ(cdimage_handle_image_kind(h, &why), CDIMAGE_IMAGE_CUE_SHEET);
        cdimage_handle_free(h);
    }
}

// genisoimage's own output, given as it is, equals its unpack through a
// cue sheet.
TEST(BareImage, AMasteredIsoOpensAsItIs) {
    if (!have_program("genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    TempDir work;
    ASSERT_EQ(run_program({"mkdir", "-p", work.at("src/sub")}).exit_code, 0);
    write_file(work.at("src/sub/file.txt"), pattern(7000, 3));
    write_file(work.at("src/top.txt"), text_bytes("top\n"));
    // The names are expected in upper case below because the image is made with no options beyond
    // quiet and output.
    ASSERT_EQ(run_program({"genisoimage", "-quiet", "-o", work.at("game.iso"), work.at("src")}).exit_code, 0);
    const RunResult run = run_program({cdunpack_binary(), "-q", "game.iso", "out"}, work.path);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, "2 files\n");
    EXPECT_EQ(read_file(work.at("out/SUB/FILE.TXT")), pattern(7000, 3));
    EXPECT_EQ(read_file(work.at("out/TOP.TXT")), text_bytes("top\n"));
}

}  // namespace
