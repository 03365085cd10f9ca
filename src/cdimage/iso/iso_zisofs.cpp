// zisofs files: the recorded bytes of a file that Rock Ridge marks with ZF
// hold a header, a table of block pointers and the blocks, each compressed
// on its own by zlib (an empty block stands for a block of zeros). Every
// pointer is checked against the recorded bytes before a block is read, and
// a block must inflate to exactly its size.
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>
#include <zlib.h>

#include "byte_order.h"
#include "file_io.h"
#include "image_state.h"
#include "iso9660.h"

namespace {

constexpr unsigned char ZISOFS_MAGIC[8] = {0x37, 0xE4, 0x53, 0x96, 0xC9, 0xDB, 0xD6, 0x07};
constexpr std::size_t ZISOFS_HEADER_SIZE = 16;
constexpr int HEADER_SIZE_OFFSET = 8;
constexpr int HEADER_WORDS_OFFSET = 12;
constexpr int HEADER_BLOCK_LOG2_OFFSET = 13;
constexpr std::size_t BYTES_PER_WORD = 4;
constexpr std::size_t POINTER_SIZE = 4;
// Readers take blocks of 32, 64 and 128 KiB; writers use no others.
constexpr uint8_t MIN_BLOCK_LOG2 = 15;
constexpr uint8_t MAX_BLOCK_LOG2 = 17;
// zlib's output for a block that does not compress is a little larger than
// the block; twice its size is far beyond that.
constexpr uint32_t MAX_COMPRESSED_FACTOR = 2;

// Reads `length` of the entry's recorded bytes from `offset` on into
// `into`, through whole sectors of its extents.
bool read_recorded_bytes(ImageState &image, const FsEntry &entry, uint64_t offset, std::size_t length,
                         unsigned char *into, DataFailure &failure)
{
    const FsExtent *extents = entry_extents(image, entry);
    uint64_t extent_start = 0;  // of the extent at hand, in the recorded bytes
    unsigned char sector[DATA_SECTOR_SIZE];
    for (uint32_t i = 0; i < entry.extent_count && length > 0; extent_start += extents[i].size, ++i) {
        const FsExtent &extent = extents[i];
        while (length > 0 && offset < extent_start + extent.size) {
            const uint64_t within = offset - extent_start;
            const int64_t number = static_cast<int64_t>(extent.sector) + static_cast<int64_t>(within / DATA_SECTOR_SIZE);
            if (read_volume_sectors(image, number, 1, sector) != 1) {
                failure.unread_sector = number;
                return false;
            }
            const std::size_t at = within % DATA_SECTOR_SIZE;
            std::size_t piece = DATA_SECTOR_SIZE - at;
            if (piece > length)
                piece = length;
            if (piece > extent_start + extent.size - offset)
                piece = static_cast<std::size_t>(extent_start + extent.size - offset);
            std::memcpy(into, sector + at, piece);
            into += piece;
            offset += piece;
            length -= piece;
        }
    }
    if (length == 0)
        return true;
    failure.damage = "zisofs data past the end of the file";
    return false;
}

// Inflates one block of `compressed_size` bytes into exactly `size` bytes.
bool inflate_block(const unsigned char *compressed, uint32_t compressed_size, unsigned char *out, uint32_t size)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return false;
    stream.next_in = const_cast<unsigned char *>(compressed);
    stream.avail_in = compressed_size;
    stream.next_out = out;
    stream.avail_out = size;
    const int result = inflate(&stream, Z_FINISH);
    const bool whole = result == Z_STREAM_END && stream.total_out == size;
    inflateEnd(&stream);
    return whole;
}

}  // namespace

bool read_zisofs_layout(ImageState &image, const FsEntry &entry, ZisofsLayout &layout, DataFailure &failure)
{
    const uint8_t log2 = entry.zisofs_block_log2;
    if (log2 < MIN_BLOCK_LOG2 || log2 > MAX_BLOCK_LOG2) {
        failure.damage = "zisofs block size 2^" + decimal_text(log2) + " not allowed";
        return false;
    }
    const std::size_t header_bytes = entry.zisofs_header_words * BYTES_PER_WORD;
    unsigned char header[ZISOFS_HEADER_SIZE];
    if (header_bytes < ZISOFS_HEADER_SIZE || entry.size < header_bytes) {
        failure.damage = "zisofs header damaged";
        return false;
    }
    if (!read_recorded_bytes(image, entry, 0, sizeof header, header, failure))
        return false;
    if (std::memcmp(header, ZISOFS_MAGIC, sizeof ZISOFS_MAGIC) != 0 ||
        little_endian_32(header + HEADER_SIZE_OFFSET) != entry.zisofs_size ||
        header[HEADER_WORDS_OFFSET] != entry.zisofs_header_words || header[HEADER_BLOCK_LOG2_OFFSET] != log2) {
        failure.damage = "zisofs header damaged";
        return false;
    }
    layout.block_size = uint32_t{1} << log2;
    layout.blocks = static_cast<uint32_t>((static_cast<uint64_t>(entry.zisofs_size) + layout.block_size - 1) >> log2);
    const uint64_t table_bytes = (static_cast<uint64_t>(layout.blocks) + 1) * POINTER_SIZE;
    const uint64_t data_start = header_bytes + table_bytes;
    if (data_start > entry.size) {
        failure.damage = "zisofs block pointers past the end of the file";
        return false;
    }
    std::vector<unsigned char> table(static_cast<std::size_t>(table_bytes));
    if (!read_recorded_bytes(image, entry, header_bytes, table.size(), table.data(), failure))
        return false;
    layout.pointers.reset(new (std::nothrow) uint32_t[layout.blocks + 1]);
    if (!layout.pointers) {
        failure.write_error = ENOMEM;
        return false;
    }
    for (uint32_t i = 0; i <= layout.blocks; ++i) {
        const uint32_t pointer = little_endian_32(table.data() + static_cast<std::size_t>(i) * POINTER_SIZE);
        const uint32_t previous = i == 0 ? static_cast<uint32_t>(data_start) : layout.pointers[i - 1];
        if (pointer < previous || pointer > entry.size ||
            (i > 0 && pointer - previous > MAX_COMPRESSED_FACTOR * layout.block_size)) {
            failure.damage = "zisofs block pointer " + decimal_text(i) + " damaged";
            return false;
        }
        layout.pointers[i] = pointer;
    }
    return true;
}

bool inflate_zisofs(ImageState &image, const FsEntry &entry, const ZisofsLayout &layout, int out_fd,
                    unsigned char *memory, DataFailure &failure)
{
    std::vector<unsigned char> compressed(MAX_COMPRESSED_FACTOR * layout.block_size);
    std::vector<unsigned char> block(layout.block_size);
    uint64_t remaining = entry.zisofs_size;
    for (uint32_t i = 0; i < layout.blocks; ++i) {
        const uint32_t size = remaining < layout.block_size ? static_cast<uint32_t>(remaining) : layout.block_size;
        const uint32_t compressed_size = layout.pointers[i + 1] - layout.pointers[i];
        // Into memory when loading, else through the block buffer: to the
        // output file, or nowhere when the file is only tested.
        unsigned char *out = memory != nullptr ? memory : block.data();
        if (compressed_size == 0) {
            std::memset(out, 0, size);
        } else {
            if (!read_recorded_bytes(image, entry, layout.pointers[i], compressed_size, compressed.data(), failure))
                return false;
            if (!inflate_block(compressed.data(), compressed_size, out, size)) {
                failure.damage = "zisofs block " + decimal_text(i) + " damaged";
                return false;
            }
        }
        if (memory != nullptr) {
            memory += size;
        } else {
            if (out_fd >= 0 && !write_all(out_fd, out, size)) {
                failure.write_error = errno;
                return false;
            }
            add_progress_bytes(&image.extract_progress, size);
        }
        remaining -= size;
    }
    return true;
}
