/*
 * Turns the program's arguments into an Options value, and prints the usage, help and version
 * texts. parse_options walks argv from index 1 and tries each option three ways: first as one of
 * the long-only forms, where take_long_only_option passes --names= and --audio-format= values to
 * table lookups; then as a long name mapped through OPTION_NAMES to its short letter; then as a
 * group of short letters. Every letter, from either spelling, goes through one lambda that sets
 * the flags. Scanning stops at the first operand, at "--", at an unknown option, or after help or
 * version. The flags and the count of remaining arguments then pick the Action, and the operands
 * become the cue path and the output directory.
 */
#include "options.h"

#include <cstdio>
#include <string_view>

namespace {

// Pairs a short letter with its long spelling, so a long option is turned into its letter and both
// forms share one path through take.
struct OptionName {
    char short_name;
    std::string_view long_name;
};

// The options that have both forms. short_name_of reads this table by long name and is_short_name
// reads it by letter, but take must still set a flag for each letter listed here.
constexpr OptionName OPTION_NAMES[] = {
    {'h', "--help"}, {'V', "--version"}, {'l', "--list"}, {'q', "--quiet"}, {'t', "--test"},
};

// Long only: raw sectors come out as read.
constexpr std::string_view NO_CHECK_OPTION = "--no-check";

// The short name of a long option, or 0 when it is none of ours.
char short_name_of(std::string_view long_name)
{
    for (const OptionName &option : OPTION_NAMES)
        if (option.long_name == long_name)
            return option.short_name;
    // 0 is not a letter of the table, so callers take it as not found.
    return 0;
}

// "--names=KIND": which names the volume's entries take.
constexpr std::string_view NAMES_OPTION = "--names=";

struct NameKindWord {
    std::string_view word;
    int kind;  // a CDIMAGE_NAMES_* value
};

// Maps each word that --names= accepts to the CDIMAGE_NAMES_* value stored in Options::names.
constexpr NameKindWord NAME_KIND_WORDS[] = {
    {"iso", CDIMAGE_NAMES_ISO},
    {"joliet", CDIMAGE_NAMES_JOLIET},
    {"rockridge", CDIMAGE_NAMES_ROCKRIDGE},
    {"auto", CDIMAGE_NAMES_AUTO},
};

// Takes a "--names=KIND" option; false when the kind is none of ours.
bool take_names(std::string_view argument, Options &options)
{
    // The caller has already matched the prefix, so the rest is the kind: for "--names=joliet"
    // this is "joliet". An empty or unlisted kind leaves options.names unchanged and returns
    // false.
    const std::string_view kind = argument.substr(NAMES_OPTION.size());
    for (const NameKindWord &known : NAME_KIND_WORDS)
        if (known.word == kind) {
            options.names = known.kind;
            return true;
        }
    return false;
}

// "--audio-format=FORMAT": the form of the audio tracks' files.
constexpr std::string_view AUDIO_FORMAT_OPTION = "--audio-format=";

struct AudioFormatWord {
    std::string_view word;
    AudioFormat format;
};

// Matched exactly, so case matters: "--audio-format=FLAC" ends as an unknown option.
constexpr AudioFormatWord AUDIO_FORMAT_WORDS[] = {
    {"wav", AudioFormat::WAV},
    {"flac", AudioFormat::FLAC},
};

// Takes an "--audio-format=FORMAT" option; false when the format is none of ours.
bool take_audio_format(std::string_view argument, Options &options)
{
    const std::string_view format = argument.substr(AUDIO_FORMAT_OPTION.size());
    for (const AudioFormatWord &known : AUDIO_FORMAT_WORDS)
        if (known.word == format) {
            options.audio_format = known.format;
            return true;
        }
    return false;
}

// Takes a long option that has no short name; false when it is none of these.
bool take_long_only_option(std::string_view argument, Options &options)
{
    // Flag options are matched exactly and the two options with values by prefix. A false from
    // take_names or take_audio_format sends the argument on to the long-name lookup, which does
    // not know it either, so "--names=udf" is reported as an unknown option, written in full.
    if (argument == "--audio-only")
        options.audio_only = true;
    else if (argument == "--files-only")
        options.files_only = true;
    else if (argument == NO_CHECK_OPTION)
        options.no_check = true;
    else if (argument.substr(0, NAMES_OPTION.size()) == NAMES_OPTION)
        return take_names(argument, options);
    else if (argument.substr(0, AUDIO_FORMAT_OPTION.size()) == AUDIO_FORMAT_OPTION)
        return take_audio_format(argument, options);
    else
        return false;
    return true;
}

// Only these letters may appear in a group such as "-lq".
bool is_short_name(char c)
{
    for (const OptionName &option : OPTION_NAMES)
        if (option.short_name == c)
            return true;
    return false;
}

}  // namespace

Options parse_options(int argc, char *const *argv)
{
    Options options;
    // help and version are not kept in Options; they only pick the action and stop the scan.
    bool help = false, version = false;
    bool &list = options.list;
    // Applies one letter from either spelling; |= makes a repeated option count the same as a
    // single one.
    auto take = [&](char name) {
        help |= name == 'h';
        version |= name == 'V';
        list |= name == 'l';
        options.test |= name == 't';
        options.quiet |= name == 'q';
    };

    // After the loop, next indexes the first operand, or equals argc when there is none.
    int next = 1;
    for (; next < argc; ++next) {
        std::string_view argument(argv[next]);
        // A lone "-" is an operand, as it is to every POSIX tool.
        if (argument.size() < 2 || argument[0] != '-')
            break;
        // The "--" itself is skipped, so everything after it is an operand, even if it starts with
        // '-'.
        if (argument == "--") {
            ++next;
            break;
        }
        // Tried before the '-' test below, because these long options have no letter in
        // OPTION_NAMES.
        if (take_long_only_option(argument, options))
            continue;
        if (argument[1] == '-') {
            char name = short_name_of(argument);
            if (name == 0) {
                options.action = Action::UNKNOWN_OPTION;
                options.unknown_option = std::string(argument);
                return options;
            }
            take(name);
        } else {
            // Letters before an unknown one are already set when the error returns, and the
            // message names only that one letter, as "-x".
            for (char name : argument.substr(1)) {
                if (!is_short_name(name)) {
                    options.action = Action::UNKNOWN_OPTION;
                    options.unknown_option = std::string{'-', name};
                    return options;
                }
                take(name);
            }
        }
        // Stops at once, so later arguments, even unknown options, cannot change a help or version
        // request.
        if (help || version)
            break;
    }

    // Example: "prog -t a.cue" has argc 3 and next 2, so one operand and TEST; "prog a.cue out"
    // leaves two operands and gives UNPACK.
    const int operands = argc - next;
    // Checked before the operand counts, so the two flags together give WRONG_OPERANDS whatever
    // follows. -l with -t, or a count that fits no action, also keeps the default WRONG_OPERANDS.
    const bool exclusive_parts = options.audio_only && options.files_only;
    if (help)
        options.action = Action::HELP;
    else if (version)
        options.action = Action::VERSION;
    else if (exclusive_parts)
        options.action = Action::WRONG_OPERANDS;
    else if (list && !options.test && operands == 1)
        options.action = Action::LIST;
    else if (options.test && !list && operands == 1)
        options.action = Action::TEST;
    else if (!list && !options.test && operands == 2)
        options.action = Action::UNPACK;
    // Each of these actions was chosen only after its operand count was checked, so argv[next]
    // exists, and argv[next + 1] exists for UNPACK. The fields point into argv itself.
    if (options.action == Action::LIST || options.action == Action::TEST || options.action == Action::UNPACK) {
        options.cue_path = argv[next];
        options.out_dir = options.action == Action::UNPACK ? argv[next + 1] : nullptr;
    }
    return options;
}

// Chooses the form from the flags rather than the action, so -l with wrong operands still shows
// the listing's line; with both -l and -t, -l's line is shown.
void print_usage(const char *program, const Options &options)
{
    if (options.list)
        std::fprintf(stderr, "usage: %s --list <image.cue>\n", program);
    else if (options.test)
        std::fprintf(stderr, "usage: %s --test <image.cue>\n", program);
    else
        std::fprintf(stderr, "usage: %s <image.cue> <out>\n", program);
}

// The program name fills the three %s of the usage lines, hence it is passed three times.
void print_help(const char *program)
{
    std::printf("usage: %s [-q] <image.cue> <out>\n"
                "       %s -l <image.cue>\n"
                "       %s -t <image.cue>\n"
                "Unpacks a CD image described by a cue sheet: every file of the ISO 9660\n"
                "volume on its data track into <out>, every audio track as a WAVE file\n"
                "<out>/audio/trackNN.wav (or a FLAC file, trackNN.flac).\n"
                "\n"
                "  -l, --list     list the tracks and the volume's files; write nothing\n"
                "  -t, --test     read and check everything an unpack would write (every\n"
                "                 file, every audio track, decoded to its end); write\n"
                "                 nothing\n"
                "  --no-check     take raw sectors as read: no check against their\n"
                "                 error-detection codes, no correction\n"
                "  -q, --quiet    show no progress line (shown only on a terminal)\n"
                "  --audio-only   write the audio tracks alone, also of an image without\n"
                "                 a data track (a hidden track before track 1 as\n"
                "                 audio/track00)\n"
                "  --files-only   write the volume's files alone, no audio/\n"
                "  --audio-format=FORMAT\n"
                "                 wav (the default) or flac: audio/trackNN.flac, tagged\n"
                "                 with the cue sheet's titles and performers\n"
                "  --names=KIND   the names the volume's files take: iso (the default,\n"
                "                 ISO 9660 names, upper case), joliet (Joliet names,\n"
                "                 case and long names kept), rockridge (Rock Ridge\n"
                "                 names, permissions, times and symbolic links) or\n"
                "                 auto (Rock Ridge, else Joliet, else iso); a volume\n"
                "                 without the names asked for does not open\n"
                "  -h, --help     show this help and exit\n"
                "  -V, --version  show the version and exit\n"
                "  --             end of the options\n"
                "\n"
                "Exit status: 0 when everything was written (or listed), 1 for wrong\n"
                "arguments, an output directory that cannot be one or an image that does\n"
                "not open, 2 when the image opened but something of it could not be read\n"
                "or written.\n",
                program, program, program);
}

// CDUNPACK_VERSION must expand to a C string to match the %s.
void print_version()
{
    std::printf("cdunpack %s\n", CDUNPACK_VERSION);
}
