// A CHD as a kind of image: its tracks laid out as the cue sheet that
// `chdman extractcd` writes for it describes them, one .bin file whose bytes
// come from the CHD's frames, so that every reader of the track table
// works on a CHD as on that cue sheet.
#include <cstring>
#include <new>

#include "chd.h"
#include "cue_sheet.h"
#include "image_state.h"

namespace {

// The track that holds byte `offset` of the .bin, or null past its end.
const ChdTrack *track_at(const ChdImage &chd, uint64_t offset)
{
    for (int i = 0; i < chd.track_count; ++i) {
        const ChdTrack &track = chd.tracks[i];
        if (offset >= track.bin_offset &&
            offset - track.bin_offset < static_cast<uint64_t>(track.frames) * track.bin_sector_size)
            return &track;
    }
    return nullptr;
}

bool refuse(ImageState &image, const std::string &reason)
{
    std::snprintf(image.open_reason, sizeof image.open_reason, "%s", reason.c_str());
    image.open_reason_line = 0;
    return false;
}

}  // namespace

bool read_chd_image(ImageState &image, const char *path)
{
    image.file_count = 0;
    image.track_count = 0;
    std::unique_ptr<ChdImage> chd(new (std::nothrow) ChdImage);
    if (!chd)
        return refuse(image, std::strerror(ENOMEM));
    std::string reason;
    if (!open_chd(path, *chd, reason))
        return refuse(image, reason);
    TrackFile &file = image.files[0];
    file = TrackFile{};
    if (std::strlen(path) >= sizeof file.path)
        return refuse(image, "path longer than " + decimal_text(sizeof file.path - 1) + " bytes");
    std::snprintf(file.path, sizeof file.path, "%s", path);
    file.format = TrackFormat::STORED;
    file.sample_rate = CD_SAMPLE_RATE;
    file.in_chd = true;

    // INDEX times count the .bin's sectors, whatever each track's size.
    CueSheet cue{};
    uint64_t bin_bytes = 0;
    int64_t sector = 0;
    for (int i = 0; i < chd->track_count; ++i) {
        ChdTrack &stored = chd->tracks[i];
        const char *mode = chd_track_mode_word(stored.type);
        const uint32_t sector_size = chd_track_sector_size(stored.type);
        Track &track = image.tracks[i];
        track = Track{};
        track.number = stored.number;
        if (mode != nullptr)
            set_track_mode(track, mode);
        if (mode == nullptr || static_cast<uint32_t>(track.source.sector_size) != sector_size)
            return refuse(image, "CHD track " + decimal_text(stored.number) + " of type " + stored.type +
                                     " not supported: convert it with chdman extractcd");
        stored.bin_offset = bin_bytes;
        stored.bin_sector_size = sector_size;
        CueTrack &place = cue.tracks[i];
        place.file_index = 0;
        place.index0_file = 0;
        place.index0 = -1;
        place.index1 = sector;
        if (chd_pregap_is_stored(stored) && stored.pregap > 0 && stored.pregap < stored.frames) {
            place.index0 = sector;
            place.index1 = sector + stored.pregap;
        }
        bin_bytes += static_cast<uint64_t>(stored.frames) * sector_size;
        sector += stored.frames;
    }
    file.data_size = static_cast<int64_t>(bin_bytes);
    image.file_count = 1;
    image.track_count = chd->track_count;
    image.chd = std::move(chd);
    return lay_out_tracks(image, cue);
}

std::size_t read_chd_bin(ChdImage &chd, uint64_t offset, unsigned char *into, std::size_t size)
{
    unsigned char frame[CHD_SECTOR_BYTES];
    std::size_t done = 0;
    while (done < size) {
        const ChdTrack *track = track_at(chd, offset);
        if (track == nullptr)
            break;
        const uint64_t within = offset - track->bin_offset;
        const uint64_t index = within / track->bin_sector_size;
        const std::size_t at = static_cast<std::size_t>(within % track->bin_sector_size);
        int64_t failed = -1;
        if (read_chd_frames(chd, track->first_frame + index, 1, frame, &failed) != 1)
            break;
        std::size_t piece = track->bin_sector_size - at;
        if (piece > size - done)
            piece = size - done;
        std::memcpy(into + done, frame + at, piece);
        done += piece;
        offset += piece;
    }
    return done;
}
