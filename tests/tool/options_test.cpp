// The command line's options: which action an argument list asks for, and
// with which operands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options.h"

namespace {

// One expected outcome of parsing an argument list; the loop below checks every field against the
// parsed Options, and the unknown_option field is empty when every option was recognised.
struct Case {
    std::vector<std::string> arguments;  // after the program name
    Action action;
    bool quiet;
    std::string cue_path;  // "" when none
    std::string out_dir;
    std::string unknown_option;
};

// Builds an argv the way main receives it, with the program name first and a null pointer after
// the last argument. The strings are static so they outlive the call, in case the returned Options
// points into them; each call overwrites them, so check one result before the next parse.
Options parse(const std::vector<std::string> &arguments) {
    static std::vector<std::string> storage;
    storage = arguments;
    // Putting the program name at index 0 makes the first real argument index 1, as in a real
    // command line.
    storage.insert(storage.begin(), "cdunpack");
    std::vector<char *> argv;
    // Pointers are taken only after the insert, because inserting can move the strings and leave
    // earlier pointers dangling.
    for (std::string &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The count is the program name plus the arguments and leaves out the terminating null: for
    // {"a.cue", "out"} that is 3.
    return parse_options(static_cast<int>(storage.size()), argv.data());
}

// cue_path and out_dir are null when no operand was kept, so this maps null to "" and the checks
// compare text, not pointers.
std::string text_or_empty(const char *text) { return text != nullptr ? text : ""; }

}  // namespace

TEST(Options, ArgumentListsGiveTheirActionAndOperands) {
    // A bundled "-qx" is read letter by letter: -q sets quiet before -x is found unknown, so quiet
    // stays true and the unknown option is reported alone as "-x".
    const std::vector<Case> cases = {
        {{"a.cue", "out"}, Action::UNPACK, false, "a.cue", "out", ""},
        {{"-q", "a.cue", "out"}, Action::UNPACK, true, "a.cue", "out", ""},
        {{"--quiet", "a.cue", "out"}, Action::UNPACK, true, "a.cue", "out", ""},
        // An option after the operands is an operand, as it always was.
        {{"a.cue", "out", "-q"}, Action::WRONG_OPERANDS, false, "", "", ""},
        {{"a.cue", "-q"}, Action::UNPACK, false, "a.cue", "-q", ""},
        // "--" ends the options; a lone "-" is an operand.
        {{"--", "-a.cue", "--help"}, Action::UNPACK, false, "-a.cue", "--help", ""},
        {{"-q", "--", "-", "out"}, Action::UNPACK, true, "-", "out", ""},
        {{"-l", "a.cue"}, Action::LIST, false, "a.cue", "", ""},
        {{"--list", "a.cue"}, Action::LIST, false, "a.cue", "", ""},
        {{"-lq", "a.cue"}, Action::LIST, true, "a.cue", "", ""},
        {{"-l"}, Action::WRONG_OPERANDS, false, "", "", ""},
        {{"-l", "a.cue", "out"}, Action::WRONG_OPERANDS, false, "", "", ""},
        {{}, Action::WRONG_OPERANDS, false, "", "", ""},
        {{"a.cue"}, Action::WRONG_OPERANDS, false, "", "", ""},
        // Help and version win over the operands, and over what follows them.
        {{"--help", "out"}, Action::HELP, false, "", "", ""},
        {{"-h", "--bogus"}, Action::HELP, false, "", "", ""},
        {{"-qh"}, Action::HELP, true, "", "", ""},
        {{"-V"}, Action::VERSION, false, "", "", ""},
        {{"--version", "a.cue", "out"}, Action::VERSION, false, "", "", ""},
        {{"-x", "a.cue", "out"}, Action::UNKNOWN_OPTION, false, "", "", "-x"},
        {{"-qx", "a.cue", "out"}, Action::UNKNOWN_OPTION, true, "", "", "-x"},
        {{"--lis", "a.cue"}, Action::UNKNOWN_OPTION, false, "", "", "--lis"},
        {{"--list=a.cue"}, Action::UNKNOWN_OPTION, false, "", "", "--list=a.cue"},
        {{"-x", "--help"}, Action::UNKNOWN_OPTION, false, "", "", "-x"},
    };
    for (const Case &c : cases) {
        // Quotes each argument so a failure names its case, for example " 'a.cue' 'out'"; an empty
        // list shows nothing.
        std::string shown;
        for (const std::string &argument : c.arguments)
            shown += " '" + argument + "'";
        Options options = parse(c.arguments);
        // The enum values are compared as ints so that a failure prints readable numbers.
        EXPECT_EQ(static_cast<int>(c.action), static_cast<int>(options.action)) << shown;
        EXPECT_EQ(c.quiet, options.quiet) << shown;
        EXPECT_EQ(c.cue_path, text_or_empty(options.cue_path)) << shown;
        EXPECT_EQ(c.out_dir, text_or_empty(options.out_dir)) << shown;
        EXPECT_EQ(c.unknown_option, options.unknown_option) << shown;
    }
}

// Without the option the names stay ISO. Only exact lowercase values are accepted, joined to the
// option by "=", and a later --names replaces an earlier one.
TEST(Options, NamesTakeIsoOrJolietTheLastGivenWinning) {
    struct NamesCase {
        std::vector<std::string> arguments;
        Action action;
        int names;
        std::string unknown_option;
    };
    // For "--names", "joliet" the bare "--names" is the unknown option, and names keeps its ISO
    // default. A rejected value also leaves the default in place.
    const std::vector<NamesCase> cases = {
        {{"a.cue", "out"}, Action::UNPACK, CDIMAGE_NAMES_ISO, ""},
        {{"--names=joliet", "a.cue", "out"}, Action::UNPACK, CDIMAGE_NAMES_JOLIET, ""},
        {{"--names=rockridge", "a.cue", "out"}, Action::UNPACK, CDIMAGE_NAMES_ROCKRIDGE, ""},
        {{"--names=auto", "a.cue", "out"}, Action::UNPACK, CDIMAGE_NAMES_AUTO, ""},
        {{"--names=iso", "a.cue", "out"}, Action::UNPACK, CDIMAGE_NAMES_ISO, ""},
        {{"--names=joliet", "--names=iso", "a.cue", "out"}, Action::UNPACK, CDIMAGE_NAMES_ISO, ""},
        {{"-l", "--names=joliet", "a.cue"}, Action::LIST, CDIMAGE_NAMES_JOLIET, ""},
        {{"--names=Joliet", "a.cue", "out"}, Action::UNKNOWN_OPTION, CDIMAGE_NAMES_ISO, "--names=Joliet"},
        {{"--names=rock", "a.cue", "out"}, Action::UNKNOWN_OPTION, CDIMAGE_NAMES_ISO, "--names=rock"},
        {{"--names=", "a.cue", "out"}, Action::UNKNOWN_OPTION, CDIMAGE_NAMES_ISO, "--names="},
        {{"--names", "joliet", "a.cue", "out"}, Action::UNKNOWN_OPTION, CDIMAGE_NAMES_ISO, "--names"},
        // After the operands it is an operand, as every option is.
        {{"a.cue", "--names=joliet"}, Action::UNPACK, CDIMAGE_NAMES_ISO, ""},
    };
    for (const NamesCase &c : cases) {
        std::string shown;
        for (const std::string &argument : c.arguments)
            shown += " '" + argument + "'";
        Options options = parse(c.arguments);
        EXPECT_EQ(static_cast<int>(c.action), static_cast<int>(options.action)) << shown;
        EXPECT_EQ(c.names, options.names) << shown;
        EXPECT_EQ(c.unknown_option, options.unknown_option) << shown;
    }
}

// Which parts of the disc a run writes, and the form of its audio files.
TEST(Options, PartsAndAudioFormat) {
    // Records the part flags and the audio format next to the action, so that a case can show the
    // flags set even when the action is an error.
    struct PartsCase {
        std::vector<std::string> arguments;
        Action action;
        bool audio_only;
        bool files_only;
        AudioFormat format;
        std::string unknown_option;
    };
    // "--audio-only" with "--files-only" gives WRONG_OPERANDS while both flags stay true, in
    // either order and with -l. A bad or missing --audio-format value leaves WAV in place.
    const std::vector<PartsCase> cases = {
        {{"a.cue", "out"}, Action::UNPACK, false, false, AudioFormat::WAV, ""},
        {{"--audio-only", "a.cue", "out"}, Action::UNPACK, true, false, AudioFormat::WAV, ""},
        {{"--files-only", "-q", "a.cue", "out"}, Action::UNPACK, false, true, AudioFormat::WAV, ""},
        {{"--audio-format=flac", "a.cue", "out"}, Action::UNPACK, false, false, AudioFormat::FLAC, ""},
        {{"--audio-format=flac", "--audio-format=wav", "a.cue", "out"}, Action::UNPACK, false, false,
         AudioFormat::WAV, ""},
        {{"-l", "--audio-only", "a.cue"}, Action::LIST, true, false, AudioFormat::WAV, ""},
        // Each leaves out what the other keeps.
        {{"--audio-only", "--files-only", "a.cue", "out"}, Action::WRONG_OPERANDS, true, true, AudioFormat::WAV, ""},
        {{"-l", "--files-only", "--audio-only", "a.cue"}, Action::WRONG_OPERANDS, true, true, AudioFormat::WAV, ""},
        {{"--audio-format=mp3", "a.cue", "out"}, Action::UNKNOWN_OPTION, false, false, AudioFormat::WAV,
         "--audio-format=mp3"},
        {{"--audio-format", "a.cue", "out"}, Action::UNKNOWN_OPTION, false, false, AudioFormat::WAV, "--audio-format"},
        {{"--audio-only=1", "a.cue", "out"}, Action::UNKNOWN_OPTION, false, false, AudioFormat::WAV, "--audio-only=1"},
        // After the operands' first, an option is an operand.
        {{"a.cue", "--audio-only"}, Action::UNPACK, false, false, AudioFormat::WAV, ""},
    };
    for (const PartsCase &c : cases) {
        std::string shown;
        for (const std::string &argument : c.arguments)
            shown += " '" + argument + "'";
        const Options options = parse(c.arguments);
        EXPECT_EQ(static_cast<int>(c.action), static_cast<int>(options.action)) << shown;
        EXPECT_EQ(c.audio_only, options.audio_only) << shown;
        EXPECT_EQ(c.files_only, options.files_only) << shown;
        // The parsed field is audio_format, while the expected one is named format.
        EXPECT_EQ(static_cast<int>(c.format), static_cast<int>(options.audio_format)) << shown;
        EXPECT_EQ(c.unknown_option, options.unknown_option) << shown;
    }
}
