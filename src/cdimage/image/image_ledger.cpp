// The ledger of an image: one line for everything the open and the calls
// after it met, a loss or a note, kept for the caller and printed once.
#include <climits>
#include <cstdio>
#include <new>

#include "image_state.h"
#include "printable_text.h"

namespace {

// Only the three lost kinds add to the failure count; the return after the switch covers a value
// outside the enumerators.
bool is_loss(LedgerKind kind)
{
    switch (kind) {
    case LedgerKind::NOTE:
    case LedgerKind::OPEN_REFUSED:
        return false;
    case LedgerKind::ENTRY_LOST:
    case LedgerKind::FILE_LOST:
    case LedgerKind::TRACK_LOST:
        return true;
    }
    return false;
}

}  // namespace

void record_line(ImageState &image, LedgerKind kind, std::string_view name, std::string_view reason,
                 std::string text, bool printed, int losses)
{
    // Printing comes before the full check, so lines past the ledger's limit still reach standard
    // error.
    if (printed && image.options.messages)
        std::fprintf(stderr, "%s\n", text.c_str());
    if (is_loss(kind)) {
        // File losses count against the current call, which begin_call_lines resets; the others
        // count for the whole image. The add saturates: a count of INT_MAX - 1 plus 5 losses stays
        // INT_MAX.
        int &count = kind == LedgerKind::FILE_LOST ? image.last_call_losses : image.image_losses;
        count = losses > INT_MAX - count ? INT_MAX : count + losses;
    }
    if (image.ledger_full)
        return;
    // Room stays for the line that says the ledger is full.
    constexpr std::size_t FULL_NOTE_ROOM = sizeof(LedgerLine) + 256;
    std::size_t bytes = sizeof(LedgerLine) + name.size() + reason.size() + text.size();
    // Written as a subtraction so the sum cannot wrap. ledger_bytes stays at most LEDGER_LIMIT -
    // FULL_NOTE_ROOM until this branch, so the right side never goes below zero.
    if (bytes > LEDGER_LIMIT - FULL_NOTE_ROOM - image.ledger_bytes) {
        image.ledger_full = true;
        kind = LedgerKind::NOTE;
        name = {};
        reason = "more lines than the ledger keeps";
        text = "cdimage: more lines than the ledger keeps: the rest printed, not kept";
        bytes = sizeof(LedgerLine) + reason.size() + text.size();
    }
    // A ledger that cannot grow loses the line, never the run.
    try {
        image.ledger.push_back(LedgerLine{kind, std::string(name), std::string(reason), std::move(text)});
        // The bytes are counted only when push_back succeeded.
        image.ledger_bytes += bytes;
    } catch (const std::bad_alloc &) {
    }
}

void record_named(ImageState &image, LedgerKind kind, std::string_view name, std::string_view reason)
{
    record_line(image, kind, name, reason, "cdimage: " + printable_text(name) + ": " + printable_text(reason));
}

void report_sector_findings(ImageState &image, std::string_view name, LedgerKind loss, bool &damaged)
{
    // The findings are those of the last read call only, in the order its sectors were read.
    for (uint32_t k = 0; k < image.finding_count; ++k) {
        const SectorFinding &finding = image.findings[k];
        const std::string sector = "sector " + decimal_text(finding.sector);
        if (finding.result == SectorCheck::REPAIRED) {
            record_named(image, LedgerKind::NOTE, name, sector + " repaired from its error-correction codes");
            continue;
        }
        const std::string reason = sector + " damaged, written as read";
        // Only the first damaged sector adds a loss: three damaged sectors with `damaged` false
        // give three lines with losses 1, 0, 0, one failure in all.
        record_line(image, loss, name, reason, "cdimage: " + printable_text(name) + ": " + reason, true, damaged ? 0 : 1);
        damaged = true;
    }
    // The findings are emptied so the next read call starts with none.
    image.finding_count = 0;
}

void begin_call_lines(ImageState &image)
{
    image.last_call_losses = 0;
}

void clear_ledger(ImageState &image)
{
    // Swapping with an empty vector frees the capacity, which clear() would keep.
    std::vector<LedgerLine>().swap(image.ledger);
    image.ledger_bytes = 0;
    image.ledger_full = false;
    image.image_losses = 0;
    image.last_call_losses = 0;
}

int count_failures(ImageState &image)
{
    return image.image_losses > INT_MAX - image.last_call_losses ? INT_MAX
                                                                 : image.image_losses + image.last_call_losses;
}

extern "C" int cdimage_handle_failure_count(cdimage_handle *handle)
{
    // A closed handle counts 0 even though its ledger lines are still there.
    return handle != nullptr && handle->image.is_open ? count_failures(handle->image) : 0;
}

extern "C" int cdimage_handle_ledger_count(cdimage_handle *handle)
{
    // This works on a closed handle too, since the close leaves the ledger alone.
    return handle != nullptr ? static_cast<int>(handle->image.ledger.size()) : 0;
}

extern "C" int cdimage_handle_ledger_line(cdimage_handle *handle, int index, int *kind, const char **name,
                                          const char **reason, const char **text)
{
    if (handle == nullptr || index < 0 || static_cast<std::size_t>(index) >= handle->image.ledger.size())
        return 0;
    // The pointers handed back live in the line's strings, so they hold only until the ledger next
    // grows or is cleared.
    const LedgerLine &line = handle->image.ledger[static_cast<std::size_t>(index)];
    if (kind != nullptr)
        *kind = static_cast<int>(line.kind);
    if (name != nullptr)
        *name = line.name.c_str();
    if (reason != nullptr)
        *reason = line.reason.c_str();
    if (text != nullptr)
        *text = line.text.c_str();
    return 1;
}

extern "C" int cdimage_handle_record_loss(cdimage_handle *handle, int kind, const char *name, const char *reason)
{
    // Callers may add only file and track losses, and only while an image is open.
    if (handle == nullptr || !handle->image.is_open || name == nullptr || reason == nullptr ||
        (kind != CDIMAGE_LINE_FILE_LOST && kind != CDIMAGE_LINE_TRACK_LOST))
        return 0;
    // Unlike record_named, this text carries no "cdimage: " prefix; it is printed and adds one
    // loss.
    record_line(handle->image, static_cast<LedgerKind>(kind), name, reason,
                printable_text(std::string(name)) + ": " + printable_text(std::string(reason)));
    return 1;
}
