// The queries on an image's track table, whatever kind of image filled it.
#include "image_state.h"

namespace {

// Scans the table in order and gives the first track with that number, so a duplicated number
// always resolves to its earliest entry; it does not look at is_open.
const Track *first_track_numbered(ImageState &image, int number)
{
    for (int i = 0; i < image.track_count; ++i)
        if (image.tracks[i].number == number)
            return &image.tracks[i];
    return nullptr;
}


// The first track of that number in the handle's open image; null when
// there is none.
const Track *open_track_numbered(cdimage_handle *handle, int number)
{
    if (handle == nullptr || !handle->image.is_open)
        return nullptr;
    return first_track_numbered(handle->image, number);
}


}  // namespace

// Gives 0 both for a null handle and for an image that is not open.
extern "C" int cdimage_handle_track_count(cdimage_handle *handle)
{
    if (handle == nullptr)
        return 0;
    ImageState &image = handle->image;
    return image.is_open ? image.track_count : 0;
}

// The index is a table position from 0 to track_count - 1, not a track number; an index outside
// that range gives 0.
extern "C" int cdimage_handle_track_number(cdimage_handle *handle, int index)
{
    if (handle == nullptr)
        return 0;
    ImageState &image = handle->image;
    if (index < 0 || index >= image.track_count)
        return 0;
    return image.tracks[index].number;
}

extern "C" int cdimage_handle_track_is_audio(cdimage_handle *handle, int number)
{
    const Track *track = open_track_numbered(handle, number);
    // A number with no track reads as not audio.
    return track != nullptr && track->is_audio;
}

extern "C" int cdimage_handle_track_lba(cdimage_handle *handle, int number)
{
    const Track *track = open_track_numbered(handle, number);
    if (track == nullptr)
        return 0;
    // Keeps the low 32 bits of the disc address before turning it into int.
    return static_cast<int>(static_cast<uint32_t>(track->disc_address));
}

// Every out pointer is optional and a null one is skipped; on a 0 result none of them is written.
extern "C" int cdimage_handle_track_info(cdimage_handle *handle, int index, int *number, const char **mode, int64_t *start, int64_t *sectors,
                                  const char **file)
{
    if (handle == nullptr)
        return 0;
    ImageState &image = handle->image;
    if (!image.is_open || index < 0 || index >= image.track_count)
        return 0;
    const Track &track = image.tracks[index];
    if (number != nullptr)
        *number = track.number;
    if (mode != nullptr)
        *mode = track.mode;
    if (start != nullptr)
        *start = track.disc_address;
    if (sectors != nullptr)
        *sectors = track.length;
    if (file != nullptr)
        *file = image.files[track.source.file].path;
    return 1;
}

// Ties the range check on `tag` below to the tag kinds, so every kind up to the catalog has a slot
// in TrackTags::text.
static_assert(TAG_KINDS == CDIMAGE_TAG_CATALOG + 1, "a text for every tag kind");

extern "C" const char *cdimage_handle_track_tag(cdimage_handle *handle, int number, int tag)
{
    if (handle == nullptr || !handle->image.is_open || tag < 0 || tag >= TAG_KINDS)
        return nullptr;
    ImageState &image = handle->image;
    const TrackTags *tags = &image.disc_tags;
    // Number 0 selects the disc-wide tags. Any other number takes the tags at the matching track's
    // table position, since track_tags runs parallel to tracks.
    if (number != 0) {
        const Track *track = first_track_numbered(image, number);
        if (track == nullptr)
            return nullptr;
        tags = &image.track_tags[track - image.tracks];
    }
    const std::string &text = tags->text[tag];
    // An empty text comes out as null. The pointer stays valid only while that string is left
    // unchanged.
    return text.empty() ? nullptr : text.c_str();
}

extern "C" int cdimage_handle_disc_sectors(cdimage_handle *handle)
{
    if (handle == nullptr)
        return 0;
    ImageState &image = handle->image;
    if (!image.is_open)
        return 0;
    return static_cast<int>(static_cast<uint32_t>(image.disc_sectors));
}
