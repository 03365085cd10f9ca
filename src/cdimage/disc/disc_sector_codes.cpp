// The check of a raw sector against its own codes: the EDC says whether it
// is as recorded, and a Mode 1 or Form 1 sector whose EDC does not match is
// corrected with its P and Q parity, the correction kept only when the EDC
// then matches. The EDC runs on every sector read, so it is computed 64
// bytes a step by carry-less multiplication where the processor has it.
#include <cstring>

#include "disc.h"
#include "sector_codes.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define CDIMAGE_EDC_CLMUL 1
#include <immintrin.h>
#endif

namespace {

#if CDIMAGE_EDC_CLMUL

// x^n modulo the EDC polynomial, bit-reversed as the CRC holds it (bit i
// the coefficient of x^(31-i)).
constexpr uint32_t edc_power(int n)
{
    uint32_t value = 0x80000000u;  // x^0
    for (int i = 0; i < n; ++i)
        value = (value >> 1) ^ ((value & 1u) != 0 ? EDC_POLYNOMIAL_REVERSED : 0u);
    return value;
}

// Folding a 128-bit block D bits forward: its first 64 bits (the higher
// powers) times x^(D+64) and its last 64 times x^D, each reduced to 32
// bits, land within the block D bits on. A carry-less product of two
// bit-reversed numbers comes out one power high, hence n - 1; the constant
// stands in the upper half of its 64 bits.
constexpr uint64_t fold_constant(int n)
{
    return static_cast<uint64_t>(edc_power(n - 1)) << 32;
}

constexpr int BLOCK_BITS = 128;
constexpr int LANES = 4;
constexpr uint64_t FOLD_4_HIGH = fold_constant(LANES * BLOCK_BITS + 64);
constexpr uint64_t FOLD_4_LOW = fold_constant(LANES * BLOCK_BITS);
constexpr uint64_t FOLD_1_HIGH = fold_constant(BLOCK_BITS + 64);
constexpr uint64_t FOLD_1_LOW = fold_constant(BLOCK_BITS);

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i block, __m128i constants, __m128i next)
{
    const __m128i high = _mm_clmulepi64_si128(block, constants, 0x00);
    const __m128i low = _mm_clmulepi64_si128(block, constants, 0x11);
    return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

inline __m128i load_block(const unsigned char *p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

// The EDC of at least 64 bytes: four lanes of 16 bytes folded 64 bytes on
// at a time, then into one another, then the bytes left by the table. The
// state so far enters as the first four bytes' complement does.
__attribute__((target("pclmul,sse4.1"))) uint32_t edc_update_clmul(uint32_t crc, const unsigned char *data,
                                                                  std::size_t size)
{
    const __m128i fold_4 = _mm_set_epi64x(static_cast<long long>(FOLD_4_LOW), static_cast<long long>(FOLD_4_HIGH));
    const __m128i fold_1 = _mm_set_epi64x(static_cast<long long>(FOLD_1_LOW), static_cast<long long>(FOLD_1_HIGH));
    __m128i lane[LANES];
    for (int k = 0; k < LANES; ++k)
        lane[k] = load_block(data + 16 * k);
    lane[0] = _mm_xor_si128(lane[0], _mm_cvtsi32_si128(static_cast<int>(crc)));
    data += 16 * LANES;
    size -= 16 * LANES;
    while (size >= 16 * LANES) {
        for (int k = 0; k < LANES; ++k)
            lane[k] = fold(lane[k], fold_4, load_block(data + 16 * k));
        data += 16 * LANES;
        size -= 16 * LANES;
    }
    __m128i block = lane[0];
    for (int k = 1; k < LANES; ++k)
        block = fold(block, fold_1, lane[k]);
    while (size >= 16) {
        block = fold(block, fold_1, load_block(data));
        data += 16;
        size -= 16;
    }
    unsigned char last[16];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(last), block);
    return edc_update_portable(edc_update_portable(0, last, sizeof last), data, size);
}

bool processor_has_clmul()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

#endif

// The correction's passes: a P pass and a Q pass each round, while a round
// changes something. A sector needs a few rounds at most; the bound keeps a
// hostile sector from looping.
constexpr int MAX_CORRECTION_ROUNDS = 16;

// Corrects each codeword of one kind whose syndromes point at a single
// byte; gives whether a byte changed.
bool correct_codewords(unsigned char *coded, bool q_pass)
{
    bool changed = false;
    const std::size_t count = q_pass ? Q_CODEWORDS : P_CODEWORDS;
    for (std::size_t k = 0; k < count; ++k) {
        const Codeword word = q_pass ? q_codeword(k) : p_codeword(k);
        const Syndromes s = codeword_syndromes(coded, word);
        if (s.s0 == 0 || s.s1 == 0)
            continue;  // whole, or more damage than one byte: the other pass may mend it
        // One byte of error e at position i: S0 = e, S1 = e alpha^(n-1-i).
        const std::size_t n = word.length + 2;
        const std::size_t power = GALOIS.log[gf_divide(s.s1, s.s0)];
        if (power >= n)
            continue;
        coded[codeword_position(word, n - 1 - power)] ^= s.s0;
        changed = true;
    }
    return changed;
}

// Which bytes a sector's EDC covers and where it is stored, by the mode
// byte and the subheader's Form bit.
struct EdcPlace {
    bool coded;       // the sector's mode carries codes at all
    bool has_parity;  // Mode 1 and Form 1: P and Q too
    std::size_t begin;
    std::size_t end;  // also where the EDC is stored
};

EdcPlace edc_place(unsigned char mode, unsigned char submode)
{
    if (mode == 1)
        return {true, true, 0, MODE1_EDC_OFFSET};
    if (mode == 2 && (submode & SUBMODE_FORM2_BIT) != 0)
        return {true, false, SUBHEADER_OFFSET, FORM2_EDC_OFFSET};
    if (mode == 2)
        return {true, true, SUBHEADER_OFFSET, FORM1_EDC_OFFSET};
    return {false, false, 0, 0};
}

// The byte at raw offset `at` of a sector held in pieces.
unsigned char piece_byte(const SectorPieces &pieces, std::size_t at)
{
    for (int k = 0; k < pieces.count; ++k)
        if (at >= pieces.begin[k] && at < pieces.begin[k] + pieces.size[k])
            return pieces.bytes[k][at - pieces.begin[k]];
    return 0;
}

// The EDC of raw bytes [begin, end) of a sector held in pieces.
uint32_t pieces_edc(const SectorPieces &pieces, std::size_t begin, std::size_t end)
{
    uint32_t crc = 0;
    for (int k = 0; k < pieces.count; ++k) {
        const std::size_t from = begin > pieces.begin[k] ? begin : pieces.begin[k];
        const std::size_t piece_end = pieces.begin[k] + pieces.size[k];
        const std::size_t to = end < piece_end ? end : piece_end;
        if (from < to)
            crc = edc_update(crc, pieces.bytes[k] + (from - pieces.begin[k]), to - from);
    }
    return crc;
}

bool parity_is_zero(const SectorPieces &pieces)
{
    for (std::size_t at = P_PARITY_OFFSET; at < CODED_SECTOR_SIZE; ++at)
        if (piece_byte(pieces, at) != 0)
            return false;
    return true;
}

uint32_t stored_edc(const SectorPieces &pieces, std::size_t at)
{
    uint32_t value = 0;
    for (std::size_t i = 0; i < EDC_SIZE; ++i)
        value |= static_cast<uint32_t>(piece_byte(pieces, at + i)) << (8 * i);
    return value;
}

// Corrects a whole 2352-byte sector in place; gives whether its EDC
// matches afterwards. The header of a Form 1 sector counts as zero and
// stays as read.
bool repair_sector(unsigned char (&sector)[CODED_SECTOR_SIZE], const EdcPlace &place)
{
    unsigned char header[SECTOR_HEADER_SIZE];
    const bool zero_header = place.begin == SUBHEADER_OFFSET;
    std::memcpy(header, sector + SECTOR_HEADER_OFFSET, SECTOR_HEADER_SIZE);
    if (zero_header)
        std::memset(sector + SECTOR_HEADER_OFFSET, 0, SECTOR_HEADER_SIZE);
    unsigned char *coded = sector + SECTOR_HEADER_OFFSET;
    for (int round = 0; round < MAX_CORRECTION_ROUNDS; ++round) {
        const bool p_changed = correct_codewords(coded, false);
        const bool q_changed = correct_codewords(coded, true);
        if (!p_changed && !q_changed)
            break;
    }
    if (zero_header)
        std::memcpy(sector + SECTOR_HEADER_OFFSET, header, SECTOR_HEADER_SIZE);
    return edc_update(0, sector + place.begin, place.end - place.begin) == load_le32(sector + place.end);
}

}  // namespace

uint32_t edc_update(uint32_t crc, const unsigned char *data, std::size_t size)
{
#if CDIMAGE_EDC_CLMUL
    static const bool clmul = processor_has_clmul();
    if (clmul && size >= 64)
        return edc_update_clmul(crc, data, size);
#endif
    return edc_update_portable(crc, data, size);
}

SectorCheck check_sector(SectorPieces &pieces)
{
    const EdcPlace place = edc_place(piece_byte(pieces, SECTOR_MODE_OFFSET), piece_byte(pieces, SUBHEADER_SUBMODE_OFFSET));
    if (!place.coded)
        return SectorCheck::NOT_CODED;
    const uint32_t recorded = stored_edc(pieces, place.end);
    if (pieces_edc(pieces, place.begin, place.end) == recorded)
        return SectorCheck::WHOLE;
    // Sectors written without their codes: nothing to check them by.
    if (recorded == 0 && (!place.has_parity || parity_is_zero(pieces)))
        return SectorCheck::NOT_CODED;
    if (!place.has_parity)
        return SectorCheck::DAMAGED;
    unsigned char sector[CODED_SECTOR_SIZE];
    for (std::size_t at = 0; at < CODED_SECTOR_SIZE; ++at)
        sector[at] = piece_byte(pieces, at);
    if (!repair_sector(sector, place))
        return SectorCheck::DAMAGED;
    for (int k = 0; k < pieces.count; ++k)
        std::memcpy(pieces.bytes[k], sector + pieces.begin[k], pieces.size[k]);
    return SectorCheck::REPAIRED;
}
