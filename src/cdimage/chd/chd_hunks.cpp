// Hunks decoded on demand into a small cache, and frames read out of them.
// A hunk that copies another is the other's slot, so a disc of repeated
// hunks decodes each once; a sequential read decodes each hunk once.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "chd.h"

namespace {

bool read_at(int fd, uint64_t offset, unsigned char *buffer, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// The hunk whose bytes hunk `hunk` has: itself, or the one it copies.
uint32_t source_hunk(const ChdImage &chd, uint32_t hunk)
{
    const ChdMapEntry &entry = chd.map[hunk];
    return entry.kind == ChdHunkKind::COPY ? static_cast<uint32_t>(entry.offset) : hunk;
}

// The slot to decode into: a free one, else the one used longest ago.
ChdCacheSlot &slot_to_fill(ChdImage &chd)
{
    ChdCacheSlot *oldest = &chd.cache[0];
    for (ChdCacheSlot &slot : chd.cache) {
        if (slot.state == ChdSlotState::EMPTY)
            return slot;
        if (slot.last_use < oldest->last_use)
            oldest = &slot;
    }
    return *oldest;
}

// Audio frames of the CHD are stored most significant byte first.
void swap_sample_bytes(unsigned char *bytes, std::size_t size)
{
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const unsigned char first = bytes[i];
        bytes[i] = bytes[i + 1];
        bytes[i + 1] = first;
    }
}

// The track whose frames (padding included) hold `frame`, from `from` on:
// frames are asked for in order, so the search seldom moves.
int track_holding(const ChdImage &chd, uint64_t frame, int from)
{
    int track = from < 0 || from >= chd.track_count || chd.tracks[from].first_frame > frame ? 0 : from;
    while (track + 1 < chd.track_count && chd.tracks[track + 1].first_frame <= frame)
        ++track;
    return track;
}

}  // namespace

bool decode_chd_hunk(const ChdImage &chd, ChdDecoder &decoder, uint32_t hunk, unsigned char *out)
{
    if (hunk >= chd.hunk_count)
        return false;
    const ChdMapEntry &entry = chd.map[source_hunk(chd, hunk)];
    switch (entry.kind) {
    case ChdHunkKind::COMPRESSED:
        return read_at(chd.fd, entry.offset, decoder.compressed.data(), entry.length) &&
               decode_with_codec(chd, decoder, entry.codec, decoder.compressed.data(), entry.length, out) &&
               chd_crc16(out, chd.hunk_bytes) == entry.crc;
    case ChdHunkKind::UNCOMPRESSED:
        return read_at(chd.fd, entry.offset, out, chd.hunk_bytes) && chd_crc16(out, chd.hunk_bytes) == entry.crc;
    case ChdHunkKind::PLAIN:
        return read_at(chd.fd, entry.offset, out, chd.hunk_bytes);
    case ChdHunkKind::ZERO:
        std::memset(out, 0, chd.hunk_bytes);
        return true;
    case ChdHunkKind::COPY:  // a copy always names a hunk that is not one
    case ChdHunkKind::DAMAGED:
        break;
    }
    return false;
}

const unsigned char *chd_hunk(ChdImage &chd, uint32_t hunk)
{
    if (hunk >= chd.hunk_count)
        return nullptr;
    const uint32_t source = source_hunk(chd, hunk);
    ++chd.cache_clock;
    for (ChdCacheSlot &slot : chd.cache)
        if (slot.state != ChdSlotState::EMPTY && slot.hunk == source) {
            slot.last_use = chd.cache_clock;
            return slot.state == ChdSlotState::DECODED ? slot.data.data() : nullptr;
        }
    ChdCacheSlot &slot = slot_to_fill(chd);
    slot.hunk = source;
    slot.last_use = chd.cache_clock;
    slot.state = decode_chd_hunk(chd, chd.decoder, source, slot.data.data()) ? ChdSlotState::DECODED
                                                                              : ChdSlotState::FAILED;
    return slot.state == ChdSlotState::DECODED ? slot.data.data() : nullptr;
}

uint32_t read_chd_frames(ChdImage &chd, uint64_t first, uint32_t count, unsigned char *out, int64_t *failed_frame)
{
    *failed_frame = -1;
    const uint32_t frames_per_hunk = chd.hunk_bytes / CHD_FRAME_SIZE;
    int track = 0;
    uint32_t done = 0;
    while (done < count) {
        const uint64_t frame = first + done;
        const unsigned char *hunk = frame < chd.frame_count ? chd_hunk(chd, static_cast<uint32_t>(frame / frames_per_hunk))
                                                            : nullptr;
        if (hunk == nullptr) {
            *failed_frame = static_cast<int64_t>(frame);
            return done;
        }
        // The rest of this hunk's frames that were asked for.
        const uint32_t in_hunk = static_cast<uint32_t>(frame % frames_per_hunk);
        uint32_t take = frames_per_hunk - in_hunk;
        if (take > count - done)
            take = count - done;
        if (take > chd.frame_count - frame)
            take = static_cast<uint32_t>(chd.frame_count - frame);
        for (uint32_t i = 0; i < take; ++i) {
            unsigned char *to = out + std::size_t(done + i) * CHD_SECTOR_BYTES;
            std::memcpy(to, hunk + std::size_t(in_hunk + i) * CHD_FRAME_SIZE, CHD_SECTOR_BYTES);
            track = track_holding(chd, frame + i, track);
            if (chd.tracks[track].is_audio)
                swap_sample_bytes(to, CHD_SECTOR_BYTES);
        }
        done += take;
    }
    return done;
}

ChdDataCheck check_chd_data_sha1(ChdImage &chd, int64_t *failed_frame)
{
    *failed_frame = -1;
    if (std::count(chd.raw_sha1, chd.raw_sha1 + sizeof chd.raw_sha1, 0) == long(sizeof chd.raw_sha1))
        return ChdDataCheck::NOT_RECORDED;
    Sha1State state;
    sha1_begin(state);
    const uint32_t frames_per_hunk = chd.hunk_bytes / CHD_FRAME_SIZE;
    for (uint32_t hunk = 0; hunk < chd.hunk_count; ++hunk) {
        const unsigned char *data = chd_hunk(chd, hunk);
        if (data == nullptr) {
            *failed_frame = static_cast<int64_t>(uint64_t(hunk) * frames_per_hunk);
            return ChdDataCheck::UNREADABLE;
        }
        // The last hunk may run past the data's end.
        const uint64_t left = chd.logical_bytes - uint64_t(hunk) * chd.hunk_bytes;
        sha1_update(state, data, left < chd.hunk_bytes ? static_cast<std::size_t>(left) : chd.hunk_bytes);
    }
    unsigned char digest[20];
    sha1_finish(state, digest);
    return std::memcmp(digest, chd.raw_sha1, sizeof digest) == 0 ? ChdDataCheck::MATCHES : ChdDataCheck::DIFFERS;
}
