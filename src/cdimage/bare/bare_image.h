// Bare images: a file of sectors with no cue sheet beside it, told by its
// bytes (never its name), as one data track. Nothing here is part of the
// public interface.
#ifndef CDIMAGE_BARE_IMAGE_H
#define CDIMAGE_BARE_IMAGE_H

struct ImageState;

// How a bare image stores its sectors.
enum class BareForm {
    ISO_2048,    // 2048 bytes each, "CD001" at sector 16
    RAW_MODE1,   // 2352 bytes each, a sync pattern, Mode 1 at sector 16
    RAW_MODE2,   // the same, Mode 2
    MODE2_2336,  // 2336 bytes each (subheader and data), "CD001" behind sector 16's subheader
};

// What the regular file `fd` is, by its first sectors: false when it is no
// bare image. `why` says what told it, for the listing's heading.
bool identify_bare_image(int fd, BareForm &form, const char *&why);
// Fills the track table with the image's one data track, as the sheet
// "FILE <path> BINARY / TRACK 01 <mode> / INDEX 01 00:00:00" would.
bool read_bare_image(ImageState &image, const char *path, BareForm form);

#endif
