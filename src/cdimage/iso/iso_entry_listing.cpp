// Listing of the volume's entries in table order, for callers that do not
// know the names beforehand.
#include "image_state.h"
#include "iso9660.h"

namespace {

// The entry at that table position in the handle's open image; null when
// there is none.
const FsEntry *listed_entry(cdimage_handle *handle, int index)
{
    if (handle == nullptr || !handle->image.is_open || index < 0 || index >= handle->image.entry_count)
        return nullptr;
    return &handle->image.entries[static_cast<std::size_t>(index)];
}

}  // namespace

extern "C" int cdimage_handle_entry_count(cdimage_handle *handle)
{
    if (handle == nullptr)
        return 0;
    ImageState &image = handle->image;
    return image.is_open ? image.entry_count : 0;
}

extern "C" int cdimage_handle_entry_info(cdimage_handle *handle, int index, const char **name, uint64_t *size, int *is_dir)
{
    const FsEntry *entry = listed_entry(handle, index);
    if (entry == nullptr)
        return 0;
    if (name != nullptr) {
        write_entry_name(handle->image, *entry, handle->image.listed_name);
        *name = handle->image.listed_name;
    }
    if (size != nullptr)
        *size = entry->is_zisofs ? entry->zisofs_size : entry->size;
    if (is_dir != nullptr)
        *is_dir = entry->is_dir;
    return 1;
}

extern "C" int cdimage_handle_entry_time(cdimage_handle *handle, int index, int64_t *mtime)
{
    const FsEntry *entry = listed_entry(handle, index);
    if (entry == nullptr || !entry->has_time)
        return 0;
    if (mtime != nullptr)
        *mtime = entry->mtime;
    return 1;
}

namespace {

int entry_kind_of(const FsEntry &entry)
{
    if (entry.is_dir)
        return CDIMAGE_ENTRY_DIRECTORY;
    switch (entry.type) {
    case FileType::LINK:
        return CDIMAGE_ENTRY_LINK;
    case FileType::DEVICE:
        return CDIMAGE_ENTRY_DEVICE;
    case FileType::FIFO:
        return CDIMAGE_ENTRY_FIFO;
    case FileType::SOCKET:
        return CDIMAGE_ENTRY_SOCKET;
    case FileType::REGULAR:
        break;
    }
    return CDIMAGE_ENTRY_FILE;
}

}  // namespace

extern "C" int cdimage_handle_entry_kind(cdimage_handle *handle, int index, int *kind, const char **target, int *mode)
{
    const FsEntry *entry = listed_entry(handle, index);
    if (entry == nullptr)
        return 0;
    ImageState &image = handle->image;
    if (kind != nullptr)
        *kind = entry_kind_of(*entry);
    if (target != nullptr) {
        // Targets lie in the name pool without terminators: the one asked
        // for is copied out, into a buffer that lives as long as the pool.
        image.listed_target.assign(link_target(image, *entry));
        *target = image.listed_target.c_str();
    }
    if (mode != nullptr)
        *mode = entry->has_mode ? entry->mode : -1;
    return 1;
}

extern "C" int cdimage_handle_names(cdimage_handle *handle)
{
    if (handle == nullptr || !handle->image.is_open)
        return -1;
    return static_cast<int>(handle->image.name_kind);
}
