// The audio phase: each audio track as a RIFF WAVE file of 16-bit stereo PCM
// at the track file's own sample rate, or as a FLAC file of the same samples
// tagged from the cue sheet. For WAVE the tool writes the 44-byte header and
// the library the samples, copied, swapped or decoded as the track file
// holds them; FLAC files are encoded from the samples the library reads,
// two tracks at a time, each writer with a handle of its own.
#include "audio_export.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "byte_order.h"
#include "cdimage.h"
#include "file_io.h"
#include "flac_writer.h"
#include "output_tree.h"
#include "printable_text.h"

namespace {

// Tracks written at one time: FLAC encoding keeps a core busy per track.
constexpr int WRITERS = 2;
// The file each writer is writing, for discard_partial_wave.
PartialFile g_partial_files[WRITERS];
// What the FLAC writers have encoded, for the progress line.
EncodingProgress g_encoding;

constexpr std::size_t PATH_TEXT_SIZE = 1024;
// A frame of CD audio: two 16-bit samples.
constexpr uint32_t BYTES_PER_FRAME = 4;
constexpr uint64_t SECONDS_PER_MINUTE = 60;

// The 44-byte header of a PCM WAVE file: the RIFF form header, a 16-byte
// "fmt " chunk, and the "data" chunk's header.
constexpr std::size_t WAVE_HEADER_SIZE = 44;
constexpr int RIFF_ID_OFFSET = 0;
constexpr int RIFF_SIZE_OFFSET = 4;
constexpr int RIFF_FORM_OFFSET = 8;
constexpr int FMT_ID_OFFSET = 12;
constexpr int FMT_SIZE_OFFSET = 16;
constexpr int FMT_FORMAT_TAG_OFFSET = 20;
constexpr int FMT_CHANNELS_OFFSET = 22;
constexpr int FMT_RATE_OFFSET = 24;
constexpr int FMT_BYTE_RATE_OFFSET = 28;
constexpr int FMT_BLOCK_ALIGN_OFFSET = 32;
constexpr int FMT_BITS_OFFSET = 34;
constexpr int DATA_ID_OFFSET = 36;
constexpr int DATA_SIZE_OFFSET = 40;
constexpr uint32_t FMT_BODY_SIZE = 16;
constexpr uint16_t WAVE_FORMAT_PCM = 1;
constexpr uint16_t OUT_CHANNELS = 2;
constexpr uint16_t BITS_PER_SAMPLE = 16;
// The header bytes that the RIFF size counts besides the samples: from
// "WAVE" to the data chunk's size field.
constexpr uint32_t RIFF_SIZE_BEYOND_DATA = WAVE_HEADER_SIZE - RIFF_FORM_OFFSET;
// Data bytes + 36 must fit the 32-bit RIFF size: fewer frames than this.
constexpr uint64_t FRAME_LIMIT = (UINT64_C(0x100000000) - RIFF_SIZE_BEYOND_DATA) / BYTES_PER_FRAME;

void fill_wave_header(unsigned char (&header)[WAVE_HEADER_SIZE], uint32_t frames, uint32_t sample_rate)
{
    const uint32_t data_bytes = frames * BYTES_PER_FRAME;
    std::memcpy(header + RIFF_ID_OFFSET, "RIFF", 4);
    put_le32(header + RIFF_SIZE_OFFSET, data_bytes + RIFF_SIZE_BEYOND_DATA);
    std::memcpy(header + RIFF_FORM_OFFSET, "WAVE", 4);
    std::memcpy(header + FMT_ID_OFFSET, "fmt ", 4);
    put_le32(header + FMT_SIZE_OFFSET, FMT_BODY_SIZE);
    put_le16(header + FMT_FORMAT_TAG_OFFSET, WAVE_FORMAT_PCM);
    put_le16(header + FMT_CHANNELS_OFFSET, OUT_CHANNELS);
    put_le32(header + FMT_RATE_OFFSET, sample_rate);
    put_le32(header + FMT_BYTE_RATE_OFFSET, sample_rate * BYTES_PER_FRAME);
    put_le16(header + FMT_BLOCK_ALIGN_OFFSET, BYTES_PER_FRAME);
    put_le16(header + FMT_BITS_OFFSET, BITS_PER_SAMPLE);
    std::memcpy(header + DATA_ID_OFFSET, "data", 4);
    put_le32(header + DATA_SIZE_OFFSET, data_bytes);
}

bool write_size_field(int fd, int offset, uint32_t value)
{
    unsigned char field[4];
    put_le32(field, value);
    return pwrite(fd, field, sizeof field, offset) == static_cast<ssize_t>(sizeof field);
}

// Rewrites both size fields once the frames really written are known.
bool patch_wave_sizes(int fd, uint32_t frames)
{
    const uint32_t data_bytes = frames * BYTES_PER_FRAME;
    return write_size_field(fd, RIFF_SIZE_OFFSET, data_bytes + RIFF_SIZE_BEYOND_DATA) &&
           write_size_field(fd, DATA_SIZE_OFFSET, data_bytes);
}

using OwnImageFiles = std::vector<ImageFile>;

// The cue sheet and the track files of the open image that are there.
OwnImageFiles find_own_image_files(const char *cue_path)
{
    OwnImageFiles files;
    add_image_file(files, cue_path);
    for (int index = 0; index < cdimage_track_count(); ++index) {
        const char *file = nullptr;
        if (cdimage_track_info(index, nullptr, nullptr, nullptr, nullptr, &file))
            add_image_file(files, file);
    }
    return files;
}

// One writer of tracks: the handle it reads through (and names its
// failures in), its own descriptors of the output tree, and the record of
// the file it is writing, for an interruption.
struct TrackWriter {
    cdimage_handle *handle;
    OutputTree tree;
    PartialFile *partial;
};

// Names a track's file or the track itself, when it could not be written
// whole, as perror would, in the writer's ledger.
void record_track_failure(TrackWriter &writer, const char *name, const std::string &reason)
{
    cdimage_handle_record_loss(writer.handle, CDIMAGE_LINE_TRACK_LOST, name, reason.c_str());
}

// Creates the track's file below the output directory's descriptor,
// refusing links and never replacing the image's own files: its descriptor,
// or -1 with the failure named.
int create_track_file(TrackWriter &writer, const char *out_dir, const OwnImageFiles &own_files,
                      const char *relative, const char *file_name, OutputSpot &spot)
{
    OutputFailure refused;
    int out_fd = -1;
    if (writer.tree.root_fd < 0)
        refused.error = open_output_root(writer.tree, out_dir);
    if (refused.error == 0 && find_output_spot(writer.tree, relative, spot, refused)) {
        struct stat existing;
        const bool present = stat_output_spot(spot, existing);
        if (present) {
            if (const ImageFile *own = image_file_of(own_files, existing)) {
                record_track_failure(writer, file_name,
                                     "would replace the image's own " + printable_text(own->path) + ", not written");
                return -1;
            }
        }
        // Recorded before it exists: an interruption right after the
        // creation must find it.
        begin_partial_file(*writer.partial, spot);
        out_fd = create_output_file(spot, relative, present ? &existing : nullptr, refused);
    }
    if (out_fd < 0) {
        end_partial_file(*writer.partial);
        record_track_failure(writer, file_name, describe_output_failure(refused, relative));
    }
    return out_fd;
}

// A written track's duration line, "track NN: m:ss".
std::string duration_line(int number, uint32_t frames, uint32_t sample_rate)
{
    char line[64];
    std::snprintf(line, sizeof line, "track %02d: %u:%02u\n", number,
                  static_cast<unsigned>(frames / (sample_rate * SECONDS_PER_MINUTE)),
                  static_cast<unsigned>(frames / sample_rate % SECONDS_PER_MINUTE));
    return line;
}

// What writing one track's file came to.
struct TrackOutcome {
    bool whole = false;  // written, every frame the track gives
    std::string line;    // the duration line of a file written, else empty
};

// Writes the WAVE file of a track of `frames` frames; the file is removed
// when it could not be written whole. The header is written for the frames
// measured; a track that turns out shorter (a file cut while it is read)
// gets its sizes patched.
TrackOutcome write_wave_track(TrackWriter &writer, const char *out_dir, const OwnImageFiles &own_files, int number,
                              uint32_t frames, uint32_t sample_rate, const char *relative, const char *file_name)
{
    TrackOutcome result;
    OutputSpot spot;
    const int out_fd = create_track_file(writer, out_dir, own_files, relative, file_name, spot);
    if (out_fd < 0)
        return result;
    unsigned char header[WAVE_HEADER_SIZE];
    fill_wave_header(header, frames, sample_rate);
    bool complete = write_all(out_fd, header, sizeof header);
    int error = errno;
    uint32_t written = 0;
    int outcome = CDIMAGE_AUDIO_NOT_WRITTEN;
    if (complete) {
        // The library names its own failures.
        outcome = cdimage_handle_write_audio(writer.handle, number, out_fd, file_name, frames, &written);
        complete = outcome != CDIMAGE_AUDIO_NOT_WRITTEN;
        if (complete && written != frames) {
            complete = patch_wave_sizes(out_fd, written);
            error = errno;
        }
        if (!complete && outcome != CDIMAGE_AUDIO_NOT_WRITTEN)
            record_track_failure(writer, file_name, std::strerror(error));
    } else {
        record_track_failure(writer, file_name, std::strerror(error));
    }
    if (close(out_fd) != 0 && complete) {
        complete = false;
        record_track_failure(writer, file_name, std::strerror(errno));
    }
    // A WAVE file that is not whole would claim more than it holds.
    if (!complete)
        unlinkat(spot.dir_fd, spot.leaf, 0);
    end_partial_file(*writer.partial);
    if (!complete)
        return result;
    result.line = duration_line(number, written, sample_rate);
    result.whole = outcome == CDIMAGE_AUDIO_WHOLE;
    return result;
}

// The tags of a track's FLAC file, from the cue sheet: the disc's title and
// performer as the album's, the track's own as its title and artist (the
// disc's performer for a track without one), its number among the disc's,
// the disc's genre, date and catalog number, the track's ISRC.
std::vector<VorbisComment> track_comments(cdimage_handle *handle, int number)
{
    struct TagField {
        const char *name;
        bool of_track;  // the track's own tag, else the disc's
        int tag;
    };
    constexpr TagField FIELDS[] = {
        {"ALBUM", false, CDIMAGE_TAG_TITLE}, {"ALBUMARTIST", false, CDIMAGE_TAG_PERFORMER},
        {"TITLE", true, CDIMAGE_TAG_TITLE},  {"ARTIST", true, CDIMAGE_TAG_PERFORMER},
        {"GENRE", false, CDIMAGE_TAG_GENRE}, {"DATE", false, CDIMAGE_TAG_DATE},
        {"ISRC", true, CDIMAGE_TAG_ISRC},    {"BARCODE", false, CDIMAGE_TAG_CATALOG},
    };
    std::vector<VorbisComment> comments;
    for (const TagField &field : FIELDS) {
        // The hidden track has no tags of its own; number 0 asks for the disc's.
        if (field.of_track && number == CDIMAGE_HIDDEN_TRACK)
            continue;
        const char *text = cdimage_handle_track_tag(handle, field.of_track ? number : 0, field.tag);
        if (text == nullptr && field.of_track && field.tag == CDIMAGE_TAG_PERFORMER)
            text = cdimage_handle_track_tag(handle, 0, CDIMAGE_TAG_PERFORMER);
        if (text != nullptr)
            comments.push_back({field.name, text});
    }
    comments.push_back({"TRACKNUMBER", std::to_string(number)});
    comments.push_back({"TRACKTOTAL", std::to_string(cdimage_handle_track_count(handle))});
    return comments;
}

// Writes the FLAC file of a track of `frames` frames; the file is removed
// when it could not be written. A decoder that stops short of the frames
// its file states leaves the frames before in the file, and is named, as
// the library names it for a WAVE file.
TrackOutcome write_flac_track(TrackWriter &writer, const char *out_dir, const OwnImageFiles &own_files, int number,
                              uint32_t frames, uint32_t sample_rate, const char *relative, const char *file_name)
{
    TrackOutcome result;
    OutputSpot spot;
    const int out_fd = create_track_file(writer, out_dir, own_files, relative, file_name, spot);
    if (out_fd < 0)
        return result;
    const FlacResult encoded =
        encode_flac_track(writer.handle, number, out_fd, frames, sample_rate, track_comments(writer.handle, number),
                          g_encoding);
    if (!encoded.complete) {
        record_track_failure(writer, file_name, encoded.reason);
        unlinkat(spot.dir_fd, spot.leaf, 0);
    }
    end_partial_file(*writer.partial);
    if (!encoded.complete)
        return result;
    result.line = duration_line(number, encoded.frames, sample_rate);
    int samples = CDIMAGE_SAMPLES_STORED;
    uint32_t rate = 0;
    const bool decoded = cdimage_handle_audio_format(writer.handle, number, &samples, &rate) &&
                         samples == CDIMAGE_SAMPLES_DECODED;
    result.whole = !decoded || encoded.frames == frames;
    if (!result.whole) {
        char track_name[16], reason[64];
        std::snprintf(track_name, sizeof track_name, "track %02d", number);
        std::snprintf(reason, sizeof reason, "does not decode past %u:%02u",
                      static_cast<unsigned>(encoded.frames / (sample_rate * SECONDS_PER_MINUTE)),
                      static_cast<unsigned>(encoded.frames / sample_rate % SECONDS_PER_MINUTE));
        record_track_failure(writer, track_name, reason);
    }
    return result;
}

// Frames of the hidden track read at one time while it is looked at.
constexpr uint32_t SCAN_FRAMES = 64 * 1024;

// Whether the hidden track holds anything but digital silence: a pregap of
// zeros is no track.
bool hidden_track_has_sound(cdimage_handle *handle, uint32_t frames)
{
    std::vector<unsigned char> buffer(static_cast<std::size_t>(SCAN_FRAMES) * BYTES_PER_FRAME);
    for (uint32_t first = 0; first < frames;) {
        const uint32_t wanted = frames - first < SCAN_FRAMES ? frames - first : SCAN_FRAMES;
        const uint32_t got = cdimage_handle_read_audio(handle, CDIMAGE_HIDDEN_TRACK, first, buffer.data(), wanted);
        for (std::size_t i = 0; i < static_cast<std::size_t>(got) * BYTES_PER_FRAME; ++i)
            if (buffer[i] != 0)
                return true;
        if (got < wanted)
            return false;
        first += got;
    }
    return false;
}

// Writes one track's file in the format asked for. Nothing is written for
// a hidden track of digital silence, or one that cannot be read (track 1
// names its file's failures).
TrackOutcome write_track(TrackWriter &writer, const char *out_dir, const OwnImageFiles &own_files, int number,
                         AudioFormat format)
{
    uint32_t frames = 0;
    uint32_t sample_rate = 0;
    const bool hidden = number == CDIMAGE_HIDDEN_TRACK;
    // The library names a track it cannot read.
    if (!cdimage_handle_audio_frames(writer.handle, number, &frames, &sample_rate))
        return {hidden, ""};
    if (hidden && !hidden_track_has_sound(writer.handle, frames))
        return {true, ""};
    char track_name[16];
    std::snprintf(track_name, sizeof track_name, "track %02d", number);
    // The frames must fit the header's 32-bit sizes.
    if (frames >= FRAME_LIMIT) {
        record_track_failure(writer, track_name, "read failed");
        return {};
    }
    const char *extension = format == AudioFormat::FLAC ? "flac" : "wav";
    char relative[64];
    std::snprintf(relative, sizeof relative, "audio/track%02d.%s", number, extension);
    char file_name[PATH_TEXT_SIZE];
    int written = std::snprintf(file_name, sizeof file_name, "%s/%s", out_dir, relative);
    if (written < 0 || static_cast<std::size_t>(written) >= sizeof file_name) {
        // The cut name could lie anywhere: create nothing there.
        record_track_failure(writer, file_name, std::strerror(ENAMETOOLONG));
        return {};
    }
    if (format == AudioFormat::FLAC)
        return write_flac_track(writer, out_dir, own_files, number, frames, sample_rate, relative, file_name);
    return write_wave_track(writer, out_dir, own_files, number, frames, sample_rate, relative, file_name);
}

// The numbers of the tracks to write, in order: the hidden track, then
// every audio track of the table.
std::vector<int> tracks_to_write()
{
    std::vector<int> numbers{CDIMAGE_HIDDEN_TRACK};
    for (int index = 0; index < cdimage_track_count(); ++index) {
        const int number = cdimage_track_number(index);
        if (cdimage_track_is_audio(number))
            numbers.push_back(number);
    }
    return numbers;
}

// A ledger line that a helper writer's handle recorded, to be recorded again
// in the default handle's ledger, which the run's exit code counts.
struct LossLine {
    int kind;
    std::string name;
    std::string reason;
};

// One track of a run of two writers, and what became of it.
struct TrackJob {
    int number;
    bool done = false;
    TrackOutcome outcome;
    std::vector<LossLine> losses;  // recorded by a helper writer
};

// The run of two writers: the main thread's, on the default handle, and a
// helper thread's, on a handle of its own. `lock` guards the jobs; only the
// main thread touches the default handle and prints, each track's lines in
// the tracks' order.
struct WriterRun {
    const char *out_dir;
    const OwnImageFiles *own_files;
    AudioFormat format;
    std::vector<TrackJob> jobs;
    std::mutex lock;
    std::size_t next_job = 0;
    std::size_t next_shown = 0;
};

// The helper's losses since ledger line `from`, as the job keeps them.
std::vector<LossLine> losses_since(cdimage_handle *handle, int from)
{
    std::vector<LossLine> losses;
    for (int i = from; i < cdimage_handle_ledger_count(handle); ++i) {
        int kind = CDIMAGE_LINE_NOTE;
        const char *name = nullptr, *reason = nullptr;
        if (cdimage_handle_ledger_line(handle, i, &kind, &name, &reason, nullptr) &&
            (kind == CDIMAGE_LINE_FILE_LOST || kind == CDIMAGE_LINE_TRACK_LOST))
            losses.push_back({kind, name, reason});
    }
    return losses;
}

// Takes the next track of the run: its position, or none left.
bool take_job(WriterRun &run, std::size_t &job)
{
    std::lock_guard<std::mutex> guard(run.lock);
    if (run.next_job == run.jobs.size())
        return false;
    job = run.next_job++;
    return true;
}

// The helper thread: writes tracks until none is left, keeping what its
// handle recorded for the main thread to pass on.
void run_helper_writer(WriterRun &run, TrackWriter &writer)
{
    std::size_t job = 0;
    while (take_job(run, job)) {
        const int from = cdimage_handle_ledger_count(writer.handle);
        TrackOutcome outcome = write_track(writer, run.out_dir, *run.own_files, run.jobs[job].number, run.format);
        std::vector<LossLine> losses = losses_since(writer.handle, from);
        std::lock_guard<std::mutex> guard(run.lock);
        run.jobs[job].outcome = std::move(outcome);
        run.jobs[job].losses = std::move(losses);
        run.jobs[job].done = true;
    }
}

// Passes on the lines of the tracks done, in the tracks' order, up to the
// first still being written: a helper's losses into the default handle's
// ledger, then the duration line. Gives the failures among them.
int show_done_tracks(WriterRun &run)
{
    int failures = 0;
    std::lock_guard<std::mutex> guard(run.lock);
    for (; run.next_shown < run.jobs.size() && run.jobs[run.next_shown].done; ++run.next_shown) {
        const TrackJob &job = run.jobs[run.next_shown];
        for (const LossLine &loss : job.losses)
            cdimage_handle_record_loss(cdimage_default_handle(), loss.kind, loss.name.c_str(), loss.reason.c_str());
        std::fputs(job.outcome.line.c_str(), stdout);
        failures += job.outcome.whole ? 0 : 1;
    }
    return failures;
}

// A second handle on the image, for the helper writer: it opens the sheet
// as the default handle did, quietly (its losses are passed on). Null when
// it does not open.
cdimage_handle *open_helper_handle(const char *cue_path, const char *out_dir)
{
    cdimage_handle *handle = cdimage_handle_new();
    if (handle == nullptr)
        return nullptr;
    cdimage_handle_set_option(handle, CDIMAGE_OPTION_MESSAGES, 0);
    cdimage_handle_set_option(handle, CDIMAGE_OPTION_WITHOUT_DATA_TRACK, 1);
    if (!cdimage_handle_open(handle, cue_path, out_dir)) {
        cdimage_handle_free(handle);
        return nullptr;
    }
    return handle;
}

// Writes the tracks with two writers, when a second handle opens and a
// thread starts; false, nothing written, when either fails.
bool write_tracks_two_at_a_time(WriterRun &run, const char *cue_path, int &failures)
{
    cdimage_handle *helper_handle = open_helper_handle(cue_path, run.out_dir);
    if (helper_handle == nullptr)
        return false;
    TrackWriter main_writer{cdimage_default_handle(), {}, &g_partial_files[0]};
    TrackWriter helper{helper_handle, {}, &g_partial_files[1]};
    // Signals are for the main thread, which handles them.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    std::thread helper_thread;
    try {
        helper_thread = std::thread(run_helper_writer, std::ref(run), std::ref(helper));
    } catch (const std::system_error &) {
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!helper_thread.joinable()) {
        cdimage_handle_free(helper_handle);
        return false;
    }
    std::size_t job = 0;
    while (take_job(run, job)) {
        TrackOutcome outcome = write_track(main_writer, run.out_dir, *run.own_files, run.jobs[job].number, run.format);
        {
            std::lock_guard<std::mutex> guard(run.lock);
            run.jobs[job].outcome = std::move(outcome);
            run.jobs[job].done = true;
        }
        failures += show_done_tracks(run);
    }
    helper_thread.join();
    failures += show_done_tracks(run);
    cdimage_handle_free(helper_handle);
    return true;
}

}  // namespace

int export_audio_tracks(const char *out_dir, const char *cue_path, AudioFormat format)
{
    const OwnImageFiles own_files = find_own_image_files(cue_path);
    const std::vector<int> numbers = tracks_to_write();
    int failures = 0;
    // Two tracks at a time pay for the second handle when there is
    // encoding to share out.
    if (format == AudioFormat::FLAC && numbers.size() > 2) {
        WriterRun run{out_dir, &own_files, format, {}, {}, 0, 0};
        for (int number : numbers)
            run.jobs.push_back(TrackJob{number, false, {}, {}});
        if (write_tracks_two_at_a_time(run, cue_path, failures))
            return failures;
    }
    TrackWriter writer{cdimage_default_handle(), {}, &g_partial_files[0]};
    for (int number : numbers) {
        const TrackOutcome outcome = write_track(writer, out_dir, own_files, number, format);
        std::fputs(outcome.line.c_str(), stdout);
        failures += outcome.whole ? 0 : 1;
    }
    return failures;
}

int encoding_progress(int *track, uint64_t *bytes)
{
    const int current = g_encoding.track.load(std::memory_order_relaxed);
    if (current < 0)
        return 0;
    *track = current;
    *bytes = g_encoding.bytes.load(std::memory_order_relaxed);
    return 1;
}

int test_audio_tracks()
{
    TrackWriter writer{cdimage_default_handle(), {}, &g_partial_files[0]};
    int failures = 0;
    for (int number : tracks_to_write()) {
        uint32_t frames = 0;
        uint32_t sample_rate = 0;
        const bool hidden = number == CDIMAGE_HIDDEN_TRACK;
        // The library names a track it cannot read; a hidden track of
        // digital silence is no track.
        if (!cdimage_audio_frames(number, &frames, &sample_rate)) {
            failures += hidden ? 0 : 1;
            continue;
        }
        if (hidden && !hidden_track_has_sound(writer.handle, frames))
            continue;
        char track_name[16];
        std::snprintf(track_name, sizeof track_name, "track %02d", number);
        if (frames >= FRAME_LIMIT) {
            record_track_failure(writer, track_name, "read failed");
            ++failures;
            continue;
        }
        uint32_t read = 0;
        // The library names what it cannot read or decode.
        const int outcome = cdimage_write_audio(number, -1, track_name, frames, &read);
        if (outcome != CDIMAGE_AUDIO_NOT_WRITTEN)
            std::fputs(duration_line(number, read, sample_rate).c_str(), stdout);
        failures += outcome != CDIMAGE_AUDIO_WHOLE;
    }
    return failures;
}

void discard_partial_wave()
{
    for (PartialFile &partial : g_partial_files)
        discard_partial_file(partial);
}
