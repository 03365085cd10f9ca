// Bare images: an ISO 9660 image of 2048-byte sectors, or raw sectors of
// 2352 or 2336 bytes, read as the one data track a cue sheet for it would
// describe.
#include "bare_image.h"

#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "cue_sheet.h"
#include "image_state.h"
#include "iso9660.h"

namespace {

// Compared with the file's first 12 bytes: a raw image's sector 0 opens with them.
constexpr unsigned char SYNC_PATTERN[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Byte of a raw sector that holds its mode, read from sector 16 to tell Mode 1 from Mode 2.
constexpr int RAW_MODE_OFFSET = 15;

// The mode word a cue sheet would give the track.
const char *mode_word_of(BareForm form)
{
    // MODE2_2336, and any value outside the enum, falls through to "MODE2/2336".
    switch (form) {
    case BareForm::ISO_2048:
        return "MODE1/2048";
    case BareForm::RAW_MODE1:
        return "MODE1/2352";
    case BareForm::RAW_MODE2:
        return "MODE2/2352";
    case BareForm::MODE2_2336:
        break;
    }
    return "MODE2/2336";
}

bool read_at(int fd, int64_t position, unsigned char *into, std::size_t size)
{
    // pread leaves the file offset alone. A short read counts as failure, as does an error.
    return pread(fd, into, size, static_cast<off_t>(position)) == static_cast<ssize_t>(size);
}

// The bytes at `position` are a volume descriptor's type and "CD001".
bool holds_descriptor_at(int fd, int64_t position)
{
    // One type byte followed by the standard identifier.
    unsigned char descriptor[1 + VD_STANDARD_ID.size()];
    return read_at(fd, position, descriptor, sizeof descriptor) && holds_standard_id(descriptor);
}

}  // namespace

bool identify_bare_image(int fd, BareForm &form, const char *&why)
{
    struct stat info;
    // Only regular files pass, since st_size is needed below.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    const int64_t descriptor = int64_t{VOLUME_DESCRIPTOR_SECTOR};
    unsigned char sync[sizeof SYNC_PATTERN];
    unsigned char mode = 0;
    // Raw sectors are tried first and need both the sync pattern at byte 0 and a mode byte of 1 or
    // 2 at sector 16: with 2352-byte sectors that byte is at 16 * 2352 + 15 = 37647.
    if (read_at(fd, 0, sync, sizeof sync) && std::memcmp(sync, SYNC_PATTERN, sizeof sync) == 0 &&
        read_at(fd, descriptor * RAW_SECTOR_SIZE + RAW_MODE_OFFSET, &mode, 1) && (mode == 1 || mode == 2)) {
        form = mode == 1 ? BareForm::RAW_MODE1 : BareForm::RAW_MODE2;
        why = mode == 1 ? "raw 2352-byte sectors: a sync pattern, Mode 1 at sector 16"
                        : "raw 2352-byte sectors: a sync pattern, Mode 2 at sector 16";
        return true;
    }
    // 16 * 2048 = 32768, where an ISO 9660 image's first volume descriptor lies.
    if (holds_descriptor_at(fd, descriptor * DATA_SECTOR_SIZE)) {
        form = BareForm::ISO_2048;
        why = "ISO 9660 image: CD001 at sector 16";
        return true;
    }
    // The size must be a whole number of 2336-byte sectors, and the descriptor sits after sector
    // 16's subheader.
    if (info.st_size % MODE2_SECTOR_SIZE == 0 &&
        holds_descriptor_at(fd, descriptor * MODE2_SECTOR_SIZE + MODE2_SUBHEADER_SIZE)) {
        form = BareForm::MODE2_2336;
        why = "2336-byte Mode 2 sectors: CD001 behind sector 16's subheader";
        return true;
    }
    // No form matched, so `form` and `why` are left as they were.
    return false;
}

bool read_bare_image(ImageState &image, const char *path, BareForm form)
{
    // Both counts are zeroed first, so a refusal below leaves nothing counted.
    image.file_count = 0;
    image.track_count = 0;
    TrackFile &file = image.files[0];
    file = TrackFile{};
    const std::size_t length = std::strlen(path);
    // The path must fit with its terminator.
    if (length >= sizeof file.path) {
        std::snprintf(image.open_reason, sizeof image.open_reason, "path longer than %zu bytes", sizeof file.path - 1);
        return false;
    }
    std::memcpy(file.path, path, length + 1);
    const std::string_view whole(path, length);
    const std::size_t slash = whole.rfind('/');
    // A bare file name is looked up in the current directory.
    const std::string_view directory = slash == std::string_view::npos ? std::string_view(".") : whole.substr(0, slash);
    if (!probe_track_file(image, file, directory, "BINARY"))
        return false;
    // The file is counted only once probe_track_file has accepted it.
    image.file_count = 1;

    Track &track = image.tracks[0];
    track = Track{};
    track.number = 1;
    set_track_mode(track, mode_word_of(form));
    image.track_count = 1;

    // The sheet has one track: INDEX 01 at 0:00:00 of file 0 and no INDEX 00, shown by -1.
    CueSheet cue{};
    cue.tracks[0].file_index = 0;
    cue.tracks[0].index1 = 0;
    cue.tracks[0].index0 = -1;
    cue.tracks[0].index0_file = 0;
    return lay_out_tracks(image, cue);
}
