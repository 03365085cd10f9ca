// The command line: options in front of the operands, as GNU and POSIX
// tools take them, and the texts that describe it.
#ifndef CDUNPACK_OPTIONS_H
#define CDUNPACK_OPTIONS_H

#include <string>

#include "cdimage.h"

enum class Action {
    UNPACK,          // <image.cue> <out>
    LIST,            // -l <image.cue>
    TEST,            // -t <image.cue>
    HELP,            // -h
    VERSION,         // -V
    WRONG_OPERANDS,  // not the operands that the action takes
    UNKNOWN_OPTION,  // an option that is not one of ours
};

// The form the audio tracks are written in (--audio-format=).
enum class AudioFormat {
    WAV,   // audio/trackNN.wav, RIFF WAVE
    FLAC,  // audio/trackNN.flac, tagged from the cue sheet
};

struct Options {
    Action action = Action::WRONG_OPERANDS;
    bool quiet = false;
    bool list = false;  // -l was given, whatever the operands
    bool test = false;  // -t was given, whatever the operands
    bool no_check = false;  // --no-check: raw sectors come out as read, unchecked
    int names = CDIMAGE_NAMES_ISO;  // --names=KIND: the CDIMAGE_NAMES_* the entries take
    bool audio_only = false;  // --audio-only: the audio tracks alone, an image without a data track too
    bool files_only = false;  // --files-only: the volume's files alone
    AudioFormat audio_format = AudioFormat::WAV;
    std::string unknown_option;  // as written, for UNKNOWN_OPTION
    const char *cue_path = nullptr;
    const char *out_dir = nullptr;  // UNPACK only
};

// Options come first; the first operand, or "--", ends them, so that an
// option written after the operands is taken as an operand. Short options
// may be grouped ("-lq"). Help and version win over everything after them.
// --audio-only and --files-only together are wrong operands: each leaves
// out what the other keeps.
Options parse_options(int argc, char *const *argv);

// The usage line on standard error, in the form of the action the options
// ask for (the listing's, the test's, or the unpack's).
void print_usage(const char *program, const Options &options);
// Usage, options and exit codes on standard output.
void print_help(const char *program);
// "cdunpack <version>" on standard output.
void print_version();

#endif
