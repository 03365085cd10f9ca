// SHA-1 (FIPS 180-4), for the check of a CHD's data against the digest its
// header records.
#include <cstring>

#include "chd.h"

namespace {

// Callers pass bits of 1, 5 or 30; a shift of 0 would shift right by 32, which is undefined for a
// 32-bit value.
uint32_t rotate_left(uint32_t value, int bits)
{
    return value << bits | value >> (32 - bits);
}

void sha1_block(Sha1State &state, const unsigned char *block)
{
    // The message schedule holds the block's 16 big-endian words, each later word being a rotated
    // XOR of four earlier ones.
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               uint32_t(block[4 * i + 3]);
    for (int i = 16; i < 80; ++i)
        w[i] = rotate_left(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state.h[0], b = state.h[1], c = state.h[2], d = state.h[3], e = state.h[4];
    // The 80 rounds fall into four groups of 20, each with its own mixing function and constant
    // from FIPS 180-4.
    for (int i = 0; i < 80; ++i) {
        uint32_t f;
        uint32_t k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999u;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1u;
        } else if (i < 60) {
            // This is the majority of b, c and d, bit by bit.
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDCu;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6u;
        }
        const uint32_t next = rotate_left(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotate_left(b, 30);
        b = a;
        a = next;
    }
    // Adding the working values back into h chains this block's result into the next block.
    state.h[0] += a;
    state.h[1] += b;
    state.h[2] += c;
    state.h[3] += d;
    state.h[4] += e;
}

}  // namespace

// This must run before any update, since it also empties the buffer and zeroes the byte count.
void sha1_begin(Sha1State &state)
{
    state.h[0] = 0x67452301u;
    state.h[1] = 0xEFCDAB89u;
    state.h[2] = 0x98BADCFEu;
    state.h[3] = 0x10325476u;
    state.h[4] = 0xC3D2E1F0u;
    state.length = 0;
    state.filled = 0;
}

void sha1_update(Sha1State &state, const unsigned char *data, std::size_t size)
{
    state.length += size;
    while (size > 0) {
        // With nothing buffered, whole 64-byte blocks are hashed straight from the caller's data
        // without a copy.
        if (state.filled == 0 && size >= sizeof state.block) {
            sha1_block(state, data);
            data += sizeof state.block;
            size -= sizeof state.block;
            continue;
        }
        std::size_t take = sizeof state.block - state.filled;
        if (take > size)
            take = size;
        std::memcpy(state.block + state.filled, data, take);
        state.filled += take;
        data += take;
        size -= take;
        if (state.filled == sizeof state.block) {
            sha1_block(state, state.block);
            state.filled = 0;
        }
    }
}

void sha1_finish(Sha1State &state, unsigned char digest[20])
{
    // The count is taken before padding, because the padding calls below add to state.length.
    const uint64_t bits = state.length * 8;
    const unsigned char one = 0x80;
    const unsigned char zero = 0;
    sha1_update(state, &one, 1);
    // Zeros pad to 56 of 64 bytes, leaving 8 for the length. For 56 message bytes, the 0x80 makes
    // 57, so zeros fill and hash that block, then 56 more are added in the next one.
    while (state.filled != 56)
        sha1_update(state, &zero, 1);
    unsigned char size[8];
    for (int i = 0; i < 8; ++i)
        size[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    sha1_update(state, size, sizeof size);
    // The digest is h[0] to h[4], each written most significant byte first.
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<unsigned char>(state.h[i] >> (24 - 8 * j));
}
