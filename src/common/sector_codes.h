// The error-detection and error-correction codes of a raw CD-ROM sector
// (ECMA-130 14 and annex A): the 32-bit EDC, a CRC over the sector's
// header and data, and the P and Q parity of the Reed-Solomon product code
// over GF(2^8) that protects header, data and EDC. The byte-at-a-time
// tables are built at compile time; this header is the one place both the
// module and the fixture writers take the codes from.
#ifndef CDUNPACK_SECTOR_CODES_H
#define CDUNPACK_SECTOR_CODES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// Raw sector layout (2352 bytes): sync (12), header (4: minute, second,
// frame, mode), then by mode:
//   Mode 1:        user data 16..2063, EDC 2064 (over 0..2063), 8 zero
//                  bytes, P parity 2076 (172), Q parity 2248 (104);
//   Mode 2 Form 1: subheader 16..23, user data 24..2071, EDC 2072 (over
//                  16..2071), P and Q as in Mode 1, the header counted as
//                  zero;
//   Mode 2 Form 2: subheader, user data 24..2347, EDC 2348 (over
//                  16..2347), or 0 when not recorded.
// The EDC is stored least significant byte first.
constexpr std::size_t CODED_SECTOR_SIZE = 2352;
constexpr std::size_t SECTOR_HEADER_OFFSET = 12;
constexpr std::size_t SECTOR_HEADER_SIZE = 4;
constexpr std::size_t SECTOR_MODE_OFFSET = 15;
constexpr std::size_t SUBHEADER_OFFSET = 16;
constexpr std::size_t SUBHEADER_SUBMODE_OFFSET = SUBHEADER_OFFSET + 2;
constexpr unsigned char SUBMODE_FORM2_BIT = 0x20;
constexpr std::size_t EDC_SIZE = 4;
constexpr std::size_t MODE1_EDC_OFFSET = 2064;
constexpr std::size_t FORM1_EDC_OFFSET = 2072;
constexpr std::size_t FORM2_EDC_OFFSET = 2348;
constexpr std::size_t MODE1_ZERO_OFFSET = 2068;
constexpr std::size_t MODE1_ZERO_SIZE = 8;
constexpr std::size_t P_PARITY_OFFSET = 2076;
constexpr std::size_t Q_PARITY_OFFSET = 2248;
constexpr std::size_t PARITY_SIZE = CODED_SECTOR_SIZE - P_PARITY_OFFSET;

// The product code covers the 2340 bytes from the header on as 1170 16-bit
// words, most significant and least significant bytes forming two planes
// coded alike. P: 86 columns (43 words of each plane), 24 bytes and 2
// parity each, a row 86 bytes apart. Q: 52 diagonals of 43 bytes and 2
// parity, each step one row and one word on (88 bytes), wrapping round the
// 2236 bytes of header, data and P parity.
constexpr std::size_t P_CODEWORDS = 86;
constexpr std::size_t P_DATA_LENGTH = 24;
constexpr std::size_t P_STEP = 86;
constexpr std::size_t Q_CODEWORDS = 52;
constexpr std::size_t Q_DATA_LENGTH = 43;
constexpr std::size_t Q_STEP = 88;
constexpr std::size_t Q_ROW = 86;
constexpr std::size_t Q_COVERED = Q_CODEWORDS * Q_DATA_LENGTH;  // 2236
static_assert(P_PARITY_OFFSET + 2 * P_CODEWORDS == Q_PARITY_OFFSET, "Q parity follows the two rows of P parity");
static_assert(SECTOR_HEADER_OFFSET + Q_COVERED == Q_PARITY_OFFSET, "Q covers everything up to its parity");

// The EDC polynomial x^32 + x^31 + x^16 + x^15 + x^4 + x^3 + x + 1 with its
// bits reversed, as a CRC that takes each byte's least significant bit
// first uses it.
constexpr uint32_t EDC_POLYNOMIAL_REVERSED = 0xD8018001u;

// Slicing tables: table[0] is the byte-at-a-time table; table[k][b] is
// b's remainder carried k bytes further, so that 16 bytes are folded in
// with 16 independent lookups.
constexpr int EDC_SLICES = 16;
struct EdcTables {
    uint32_t table[EDC_SLICES][256];
};

constexpr EdcTables make_edc_tables()
{
    EdcTables tables{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t crc = b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ ((crc & 1u) != 0 ? EDC_POLYNOMIAL_REVERSED : 0u);
        tables.table[0][b] = crc;
    }
    for (int k = 1; k < EDC_SLICES; ++k)
        for (uint32_t b = 0; b < 256; ++b) {
            const uint32_t previous = tables.table[k - 1][b];
            tables.table[k][b] = (previous >> 8) ^ tables.table[0][previous & 0xFFu];
        }
    return tables;
}

inline constexpr EdcTables EDC_TABLES = make_edc_tables();

inline uint32_t load_le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The EDC of `size` bytes continued from `crc` (0 to start), 16 bytes a
// step by table lookups: portable, and the reference for faster ways.
inline uint32_t edc_update_portable(uint32_t crc, const unsigned char *data, std::size_t size)
{
    const auto &t = EDC_TABLES.table;
    while (size >= 16) {
        const uint32_t a = load_le32(data) ^ crc;
        const uint32_t b = load_le32(data + 4);
        const uint32_t c = load_le32(data + 8);
        const uint32_t d = load_le32(data + 12);
        crc = t[15][a & 0xFF] ^ t[14][a >> 8 & 0xFF] ^ t[13][a >> 16 & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][b >> 8 & 0xFF] ^ t[9][b >> 16 & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][c >> 8 & 0xFF] ^ t[5][c >> 16 & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][d >> 8 & 0xFF] ^ t[1][d >> 16 & 0xFF] ^ t[0][d >> 24];
        data += 16;
        size -= 16;
    }
    while (size-- > 0)
        crc = (crc >> 8) ^ t[0][(crc ^ *data++) & 0xFF];
    return crc;
}

// GF(2^8) with the field polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D), the
// primitive element alpha = x: powers and logarithms.
constexpr unsigned GF_POLYNOMIAL = 0x11D;
struct GaloisTables {
    unsigned char power[512];  // alpha^i, twice round so that sums of two logarithms need no reduction
    unsigned char log[256];    // log[0] is unused
};

constexpr GaloisTables make_galois_tables()
{
    GaloisTables tables{};
    unsigned value = 1;
    for (int i = 0; i < 255; ++i) {
        tables.power[i] = static_cast<unsigned char>(value);
        tables.power[i + 255] = static_cast<unsigned char>(value);
        tables.log[value] = static_cast<unsigned char>(i);
        value <<= 1;
        if (value & 0x100u)
            value ^= GF_POLYNOMIAL;
    }
    tables.power[510] = tables.power[0];
    tables.power[511] = tables.power[1];
    return tables;
}

inline constexpr GaloisTables GALOIS = make_galois_tables();

inline unsigned char gf_multiply(unsigned char a, unsigned char b)
{
    return a == 0 || b == 0 ? 0 : GALOIS.power[GALOIS.log[a] + GALOIS.log[b]];
}

// a / b, b nonzero.
inline unsigned char gf_divide(unsigned char a, unsigned char b)
{
    return a == 0 ? 0 : GALOIS.power[GALOIS.log[a] + 255 - GALOIS.log[b]];
}

// Where the bytes of one codeword lie in the 2340 bytes from the header
// on: its `length` data bytes, then its two parity bytes.
struct Codeword {
    std::size_t first;     // of its first data byte
    std::size_t step;
    std::size_t wrap;      // data positions are taken modulo this
    std::size_t length;    // data bytes
    std::size_t parity;    // of its first parity byte; the second is `parity_gap` on
    std::size_t parity_gap;
};

inline Codeword p_codeword(std::size_t k)
{
    return {k, P_STEP, Q_COVERED, P_DATA_LENGTH, P_PARITY_OFFSET - SECTOR_HEADER_OFFSET + k, P_CODEWORDS};
}

inline Codeword q_codeword(std::size_t k)
{
    return {(k / 2) * Q_ROW + (k % 2), Q_STEP, Q_COVERED, Q_DATA_LENGTH,
            Q_PARITY_OFFSET - SECTOR_HEADER_OFFSET + k, Q_CODEWORDS};
}

// The position of byte i of the codeword (data bytes, then the two parity
// bytes) in the 2340 bytes.
inline std::size_t codeword_position(const Codeword &word, std::size_t i)
{
    if (i < word.length)
        return (word.first + i * word.step) % word.wrap;
    return word.parity + (i - word.length) * word.parity_gap;
}

// A codeword c_0 .. c_{n-1} (n = length + 2) is valid when both syndromes
// are zero: S0 = sum c_i and S1 = sum c_i alpha^(n-1-i).
struct Syndromes {
    unsigned char s0;
    unsigned char s1;
};

inline Syndromes codeword_syndromes(const unsigned char *coded, const Codeword &word)
{
    unsigned char s0 = 0;
    unsigned char s1 = 0;
    const std::size_t n = word.length + 2;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = coded[codeword_position(word, i)];
        s0 ^= c;
        // Horner: s1 = s1 * alpha + c.
        s1 = static_cast<unsigned char>(gf_multiply(s1, 2) ^ c);
    }
    return {s0, s1};
}

// Sets the two parity bytes so that both syndromes vanish: with A and B
// the syndromes of the data alone, p0 + p1 = A and p0 alpha + p1 = B.
inline void encode_codeword(unsigned char *coded, const Codeword &word)
{
    coded[codeword_position(word, word.length)] = 0;
    coded[codeword_position(word, word.length + 1)] = 0;
    const Syndromes data = codeword_syndromes(coded, word);
    const unsigned char p0 = gf_divide(data.s0 ^ data.s1, 3);  // alpha + 1 = 3
    coded[codeword_position(word, word.length)] = p0;
    coded[codeword_position(word, word.length + 1)] = static_cast<unsigned char>(p0 ^ data.s0);
}

// Writes the P parity, then the Q parity (which covers P's) of a sector;
// `sector` is the whole raw sector, its header as the code is to count it.
inline void encode_sector_parity(unsigned char *sector)
{
    unsigned char *coded = sector + SECTOR_HEADER_OFFSET;
    for (std::size_t k = 0; k < P_CODEWORDS; ++k)
        encode_codeword(coded, p_codeword(k));
    for (std::size_t k = 0; k < Q_CODEWORDS; ++k)
        encode_codeword(coded, q_codeword(k));
}

inline void store_edc(unsigned char *at, uint32_t edc)
{
    at[0] = static_cast<unsigned char>(edc);
    at[1] = static_cast<unsigned char>(edc >> 8);
    at[2] = static_cast<unsigned char>(edc >> 16);
    at[3] = static_cast<unsigned char>(edc >> 24);
}

// Writes the codes a real disc holds into a raw sector whose sync, header,
// subheader and data are in place, by its mode byte and (Mode 2) the
// subheader's Form bit: Mode 1 and Form 1 get EDC, P and Q; Form 2 an
// EDC. Sectors of other modes are left alone.
inline void encode_sector_codes(unsigned char *sector)
{
    const unsigned char mode = sector[SECTOR_MODE_OFFSET];
    if (mode == 1) {
        std::memset(sector + MODE1_ZERO_OFFSET, 0, MODE1_ZERO_SIZE);
        store_edc(sector + MODE1_EDC_OFFSET, edc_update_portable(0, sector, MODE1_EDC_OFFSET));
        encode_sector_parity(sector);
    } else if (mode == 2 && (sector[SUBHEADER_SUBMODE_OFFSET] & SUBMODE_FORM2_BIT) != 0) {
        store_edc(sector + FORM2_EDC_OFFSET,
                  edc_update_portable(0, sector + SUBHEADER_OFFSET, FORM2_EDC_OFFSET - SUBHEADER_OFFSET));
    } else if (mode == 2) {
        store_edc(sector + FORM1_EDC_OFFSET,
                  edc_update_portable(0, sector + SUBHEADER_OFFSET, FORM1_EDC_OFFSET - SUBHEADER_OFFSET));
        // The header does not count: a Form 1 sector keeps its codes when
        // its address changes, as a 2336-byte copy without it does.
        unsigned char header[SECTOR_HEADER_SIZE];
        std::memcpy(header, sector + SECTOR_HEADER_OFFSET, SECTOR_HEADER_SIZE);
        std::memset(sector + SECTOR_HEADER_OFFSET, 0, SECTOR_HEADER_SIZE);
        encode_sector_parity(sector);
        std::memcpy(sector + SECTOR_HEADER_OFFSET, header, SECTOR_HEADER_SIZE);
    }
}

#endif
