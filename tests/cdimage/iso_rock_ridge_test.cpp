// Rock Ridge names on volumes that genisoimage and xorriso master: names,
// permissions, times, symbolic links, relocated directories and zisofs
// files, compared with the source tree and with bsdtar's extraction of the
// same volume; and the choice of names that auto makes.
#include "fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "cdimage.h"

namespace {

struct SourceFile {
    std::string path;
    Bytes data;
    mode_t mode;
};

struct SourceLink {
    std::string path;
    std::string target;
};

// Names long enough that genisoimage and xorriso carry them on in
// continuation areas, and a link target longer than a directory record.
const std::string LONG_NAME = std::string(200, 'n') + ".txt";
const std::string LONG_TARGET = std::string(120, 't') + "/" + std::string(120, 'u') + "/" + std::string(200, 'v');
const std::string DEEP_DIR = "a/b/c/d/e/f/g/h/i/j/k";  // 11 levels: deeper than ISO 9660's 8

const std::vector<SourceFile> &source_files() {
    static const std::vector<SourceFile> files = {
        {"Readme for the Installer.txt", text_bytes("read me\n"), 0644},
        {"Tr\xC3\xA8s long nom \xC3\xA9\xC3\xA8\xC3\xA0.txt", pattern(3000, 1), 0644},
        {"readme.txt", text_bytes("lower\n"), 0600},
        {"README.TXT", text_bytes("upper\n"), 0644},
        {"bin/run.sh", text_bytes("#!/bin/sh\n"), 0755},
        {"bin/setuid", pattern(100, 2), 04755},
        {"docs/" + LONG_NAME, pattern(5000, 3), 0644},
        {DEEP_DIR + "/deep.txt", text_bytes("deep\n"), 0644},
    };
    return files;
}

enum class Master { GENISOIMAGE, XORRISO };

// genisoimage records a link target that needs a continuation area with an
// SL entry one component longer than its own length says (the last
// component is lost to every reader), so the long target is xorriso's alone.
std::vector<SourceLink> source_links(Master tool) {
    std::vector<SourceLink> links = {
        {"relative", "Readme for the Installer.txt"},
        {"absolute", "/etc/hostname"},
        {"to-dir", "bin"},
        {"dangling", "no/such/file"},
        {"self", "self"},
        {"docs/up", "../bin/run.sh"},
    };
    if (tool == Master::XORRISO)
        links.push_back({"long", LONG_TARGET});
    return links;
}

// The source tree with its modes and a fixed modification time.
void make_source(const TempDir &work, Master tool) {
    for (const SourceFile &file : source_files()) {
        const std::string path = work.at("src/" + file.path);
        ASSERT_EQ(run_program({"mkdir", "-p", path.substr(0, path.rfind('/'))}).exit_code, 0);
        write_file(path, file.data);
        ASSERT_EQ(chmod(path.c_str(), file.mode), 0);
    }
    for (const SourceLink &link : source_links(tool))
        ASSERT_EQ(symlink(link.target.c_str(), work.at("src/" + link.path).c_str()), 0) << link.path;
    ASSERT_EQ(run_program({"touch", "-h", "-d", "2024-05-17 12:00:00 UTC", work.at("src/bin/run.sh"),
                           work.at("src/relative")})
                  .exit_code,
              0);
}

// Masters the source with Rock Ridge and Joliet; gives the cue sheet of a
// MODE1/2048 track of the volume.
std::string master(const TempDir &work, Master tool, const std::vector<std::string> &extra = {}) {
    std::vector<std::string> command;
    if (tool == Master::GENISOIMAGE)
        command = {"genisoimage", "-quiet", "-J", "-R"};
    else
        command = {"xorriso", "-as", "mkisofs", "-quiet", "-J", "-R"};
    command.insert(command.end(), extra.begin(), extra.end());
    command.insert(command.end(), {"-o", work.at("disc.iso"), work.at("src")});
    const RunResult made = run_program(command);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    write_text(work.at("disc.cue"), "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");
    return work.at("disc.cue");
}

std::string link_of(const std::string &path) {
    char target[8192];
    const ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length < 0 ? std::string("(not a link)") : std::string(target, static_cast<std::size_t>(length));
}

struct HandleOwner {
    cdimage_handle *h = cdimage_handle_new();
    ~HandleOwner() { cdimage_handle_free(h); }
};

struct stat lstat_of(const std::string &path) {
    struct stat info {};
    EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
    return info;
}

// Every file and link of the source stands in `out` with its bytes, its
// target, its permission bits (set-id bits dropped) and, where set above,
// its time.
void expect_source_tree(const TempDir &work, const std::string &out, Master tool) {
    EXPECT_EQ(list_tree(out), list_tree(work.at("src")));
    for (const SourceFile &file : source_files()) {
        EXPECT_EQ(read_file(out + "/" + file.path), file.data) << file.path;
        EXPECT_EQ(lstat_of(out + "/" + file.path).st_mode & 07777, file.mode & 0777) << file.path;
    }
    for (const SourceLink &link : source_links(tool))
        EXPECT_EQ(link_of(out + "/" + link.path), link.target) << link.path;
    EXPECT_EQ(lstat_of(out + "/bin/run.sh").st_mtime, lstat_of(work.at("src/bin/run.sh")).st_mtime);
    EXPECT_EQ(lstat_of(out + "/relative").st_mtime, lstat_of(work.at("src/relative")).st_mtime);
}

class MasteredRockRidge : public ::testing::TestWithParam<Master> {
protected:
    void SetUp() override {
        if (!have_program(GetParam() == Master::GENISOIMAGE ? "genisoimage" : "xorriso"))
            GTEST_SKIP() << "the mastering tool is not installed";
    }
};

TEST_P(MasteredRockRidge, UnpacksTheSourceTreeAsBsdtarDoes) {
    TempDir work;
    make_source(work, GetParam());
    const std::string cue = master(work, GetParam());

    const RunResult run = run_program({cdunpack_binary(), "-q", "--names=rockridge", cue, work.at("out")});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.out, std::to_string(source_files().size() + source_links(GetParam()).size()) + " files\n");
    EXPECT_EQ(run.err.find("cdimage: "), run.err.rfind("cdimage: ")) << run.err;  // the open's summary alone
    expect_source_tree(work, work.at("out"), GetParam());

    // auto takes Rock Ridge too, and bsdtar reads the same tree.
    ASSERT_EQ(run_program({cdunpack_binary(), "-q", "--names=auto", cue, work.at("auto")}).exit_code, 0);
    expect_source_tree(work, work.at("auto"), GetParam());
    if (have_program("bsdtar")) {
        ASSERT_EQ(run_program({"mkdir", work.at("bsdtar")}).exit_code, 0);
        const RunResult tar = run_program({"bsdtar", "-x", "-p", "-f", work.at("disc.iso"), "-C", work.at("bsdtar")});
        ASSERT_EQ(tar.exit_code, 0) << tar.err;
        EXPECT_EQ(list_tree(work.at("out")), list_tree(work.at("bsdtar")));
    }

    // The listing shows the links and which names it took.
    const RunResult listed = run_program({cdunpack_binary(), "--list", "--names=auto", cue});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_NE(listed.out.find("\n#names rockridge\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  relative -> Readme for the Installer.txt\n"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  " + DEEP_DIR + "/deep.txt\n"), std::string::npos) << listed.out;

    // A second run finds everything in place and writes it all the same.
    const RunResult again = run_program({cdunpack_binary(), "-q", "--names=rockridge", cue, work.at("out")});
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, run.out);
    expect_source_tree(work, work.at("out"), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Masters, MasteredRockRidge, ::testing::Values(Master::GENISOIMAGE, Master::XORRISO),
                         [](const ::testing::TestParamInfo<Master> &info) {
                             return info.param == Master::GENISOIMAGE ? std::string("genisoimage")
                                                                      : std::string("xorriso");
                         });

// The volume holds each file's compressed form; what comes out, and what
// loads, is the file itself, at each block size zisofs allows.
TEST(RockRidgeZisofs, FilesComeOutInflated) {
    if (!have_program("xorriso"))
        GTEST_SKIP() << "xorriso is not installed";
    const std::vector<std::pair<std::string, Bytes>> files = {
        {"text.txt", concat({text_bytes(std::string(100000, 'a')), pattern(70000, 7)})},  // several blocks
        {"zeros.bin", Bytes(200000, 0)},
        {"dir/small.txt", text_bytes("small\n")},
    };
    for (const std::string block : {"32k", "64k", "128k"}) {
        SCOPED_TRACE(block);
        TempDir work;
        for (const auto &file : files) {
            const std::string path = work.at("src/" + file.first);
            ASSERT_EQ(run_program({"mkdir", "-p", path.substr(0, path.rfind('/'))}).exit_code, 0);
            write_file(path, file.second);
        }
        const RunResult made = run_program({"xorriso", "-report_about", "FAILURE", "-outdev", work.at("disc.iso"),
                                            "-zisofs", "block_size=" + block, "-map", work.at("src"), "/",
                                            "-set_filter_r", "--zisofs", "/", "--", "-commit"});
        ASSERT_EQ(made.exit_code, 0) << made.err;
        const Bytes volume = read_file(work.at("disc.iso"));
        const Bytes plain(4096, 'a');
        ASSERT_EQ(std::search(volume.begin(), volume.end(), plain.begin(), plain.end()), volume.end());
        write_text(work.at("disc.cue"), "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");

        const RunResult run = run_program({cdunpack_binary(), "-q", "--names=rockridge", work.at("disc.cue"), work.at("out")});
        ASSERT_EQ(run.exit_code, 0) << run.err;
        EXPECT_EQ(run.out, "3 files\n");
        for (const auto &file : files)
            EXPECT_EQ(read_file(work.at("out/" + file.first)), file.second) << file.first;

        HandleOwner owner;
        cdimage_handle *h = owner.h;
        cdimage_handle_set_option(h, CDIMAGE_OPTION_MESSAGES, 0);
        cdimage_handle_set_option(h, CDIMAGE_OPTION_NAMES, CDIMAGE_NAMES_ROCKRIDGE);
        ASSERT_EQ(cdimage_handle_open(h, work.at("disc.cue").c_str(), work.at("out2").c_str()), 1);
        uint32_t length = 0;
        void *loaded = cdimage_handle_load_file(h, "text.txt", &length);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(Bytes(static_cast<uint8_t *>(loaded), static_cast<uint8_t *>(loaded) + length), files[0].second);
        std::free(loaded);
        bool listed = false;
        for (int i = 0; i < cdimage_handle_entry_count(h); ++i) {
            const char *name = nullptr;
            uint64_t size = 0;
            if (cdimage_handle_entry_info(h, i, &name, &size, nullptr) && std::string(name) == "zeros.bin") {
                EXPECT_EQ(size, 200000u);
                listed = true;
            }
        }
        EXPECT_TRUE(listed);
    }
}

// genisoimage relocates directories deeper than 8 levels into rr_moved;
// ISO 9660 names show the relocation as recorded, Rock Ridge names put the
// directory back and hide rr_moved.
TEST(RockRidgeRelocation, DeepDirectoriesComeOutInPlace) {
    if (!have_program("genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    TempDir work;
    make_source(work, Master::GENISOIMAGE);
    const std::string cue = master(work, Master::GENISOIMAGE);
    const RunResult iso = run_program({cdunpack_binary(), "-q", cue, work.at("iso")});
    ASSERT_EQ(iso.exit_code, 0) << iso.err;
    EXPECT_TRUE(path_exists(work.at("iso/RR_MOVED")));
    const RunResult rock = run_program({cdunpack_binary(), "-q", "--names=rockridge", cue, work.at("rock")});
    ASSERT_EQ(rock.exit_code, 0) << rock.err;
    EXPECT_FALSE(path_exists(work.at("rock/rr_moved")));
    EXPECT_EQ(read_file(work.at("rock/" + DEEP_DIR + "/deep.txt")), text_bytes("deep\n"));
    struct stat info = lstat_of(work.at("rock/a/b/c/d/e/f/g/h"));
    EXPECT_TRUE(S_ISDIR(info.st_mode));
}

// auto takes what the volume has; asking for Rock Ridge on a volume without
// it refuses the image before anything is written.
TEST(RockRidgeChoice, AutoTakesTheBestNamesAndAMissingKindRefusesTheImage) {
    if (!have_program("genisoimage"))
        GTEST_SKIP() << "genisoimage is not installed";
    struct ChoiceCase {
        std::vector<std::string> flags;
        std::string auto_name;  // the name "Mixed Case.txt" comes out as under auto
        bool has_rock_ridge;
    };
    const ChoiceCase cases[] = {
        {{"-J"}, "Mixed Case.txt", false},
        {{}, "MIXED_CA.TXT", false},
        {{"-R"}, "Mixed Case.txt", true},
    };
    for (const ChoiceCase &c : cases) {
        TempDir work;
        ASSERT_EQ(run_program({"mkdir", work.at("src")}).exit_code, 0);
        write_file(work.at("src/Mixed Case.txt"), text_bytes("mixed\n"));
        std::vector<std::string> command = {"genisoimage", "-quiet"};
        command.insert(command.end(), c.flags.begin(), c.flags.end());
        command.insert(command.end(), {"-o", work.at("disc.iso"), work.at("src")});
        ASSERT_EQ(run_program(command).exit_code, 0);
        write_text(work.at("disc.cue"), "FILE \"disc.iso\" BINARY\n  TRACK 01 MODE1/2048\n    INDEX 01 00:00:00\n");

        const RunResult automatic = run_program({cdunpack_binary(), "-q", "--names=auto", "disc.cue", "auto"}, work.path);
        EXPECT_EQ(automatic.exit_code, 0) << automatic.err;
        EXPECT_EQ(list_tree(work.at("auto")), (std::vector<std::string>{c.auto_name})) << c.auto_name;

        const RunResult rock = run_program({cdunpack_binary(), "-q", "--names=rockridge", "disc.cue", "rock"}, work.path);
        if (c.has_rock_ridge) {
            EXPECT_EQ(rock.exit_code, 0) << rock.err;
            continue;
        }
        EXPECT_EQ(rock.exit_code, 1);
        EXPECT_EQ(rock.err, "cdunpack: disc.cue: the volume has no Rock Ridge names\n");
        EXPECT_EQ(rock.out, "");
        EXPECT_TRUE(list_tree(work.at("rock")).empty());
    }
}

}  // namespace
