// FLAC files of audio tracks: the frames of a track, read through a handle
// of the library, encoded by libFLAC with Vorbis comments as its tags.
#ifndef CDUNPACK_FLAC_WRITER_H
#define CDUNPACK_FLAC_WRITER_H

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cdimage.h"

// One Vorbis comment: a field name (ASCII, no '=') and its value, UTF-8 or
// else taken as ISO 8859-1.
struct VorbisComment {
    std::string name;
    std::string value;
};

// How far the FLAC writers have got, for the progress line on another
// thread: the bytes of samples encoded so far, every track's together, and
// the number of the track begun last (-1 before the first).
struct EncodingProgress {
    std::atomic<int> track{-1};
    std::atomic<uint64_t> bytes{0};
};

// What encode_flac_track achieved.
struct FlacResult {
    bool complete;       // the file was written and closed without error
    uint32_t frames;     // the frames encoded
    std::string reason;  // why not, when not complete: an errno text or the encoder's
};

// Encodes up to `frames` frames of track `number`, from its first on, as
// 16-bit stereo FLAC at `sample_rate`, with `comments` as its tags, into the
// file open for writing on `fd`. The descriptor is the encoder's from then
// on: it is closed here, whatever the result. Fewer frames than asked are
// encoded when the track gives fewer. The samples' bytes are counted into
// `progress` as they are encoded.
FlacResult encode_flac_track(cdimage_handle *handle, int number, int fd, uint32_t frames, uint32_t sample_rate,
                             const std::vector<VorbisComment> &comments, EncodingProgress &progress);

#endif
