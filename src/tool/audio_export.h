// The tool's audio phase: every audio track of the open image (the library's
// default handle) as a RIFF WAVE file under "<out>/audio".
#ifndef CDUNPACK_AUDIO_EXPORT_H
#define CDUNPACK_AUDIO_EXPORT_H

#include <cstdint>

#include "options.h"

// Exports every audio track of the open image below out_dir, printing a
// duration line for each file written. Each failure is named in the image's
// ledger (and so on standard error while its messages are on). No WAVE file
// replaces the image's own cue sheet (cue_path, as it was opened) or one of
// its track files. Gives the number of tracks that failed.
int export_audio_tracks(const char *out_dir, const char *cue_path, AudioFormat format = AudioFormat::WAV);
// Reads every audio track of the open image as the export would, decoding
// compressed ones to their end, writing nothing: the same duration lines and
// failures. Gives the number of tracks that failed.
int test_audio_tracks();
// While FLAC files are being encoded: the number of the track begun last and
// the bytes of samples encoded so far, every track's together, 1; else 0.
// May be asked from another thread.
int encoding_progress(int *track, uint64_t *bytes);
// Removes the WAVE file being written, if any. Async-signal-safe, for a
// signal handler that then ends the process.
void discard_partial_wave();

#endif
