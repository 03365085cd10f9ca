// The codes of raw sectors: the encoder the fixtures write with, checked
// against the sectors vcdimager writes and the sample disc's; the fast EDC
// against the table one; and the check of one sector, damage by damage.
#include "module_view.h"
#include "fixtures.h"
#include "sector_codes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

Bytes mode1_sector(uint8_t seed) {
    Bytes user = pattern(ISO_SECTOR, seed);
    Bytes sector = wrap_sectors(user, SectorMode::MODE1_2352);
    return sector;
}

Bytes form1_sector(uint8_t seed) {
    Mode2Sector sector;
    sector.data = pattern(ISO_SECTOR, seed);
    return raw_mode2_sector(sector, 1000);
}

Bytes form2_sector(uint8_t seed) {
    Mode2Sector sector = ::form2_sector(0);
    sector.data = pattern(FORM2_DATA_SIZE, seed);
    return raw_mode2_sector(sector, 1000);
}

SectorCheck check(Bytes &sector) {
    SectorPieces pieces{};
    pieces.bytes[0] = sector.data();
    pieces.size[0] = sector.size();
    pieces.count = 1;
    return check_sector(pieces);
}

const Bytes SYNC = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};

// Each whole raw sector of a file, re-encoded: whether the codes it holds
// are the encoder's. Counts the Form 1, Form 2 and Mode 1 sectors seen.
struct Reencoded {
    int mode1 = 0, form1 = 0, form2 = 0, differing = 0;
};

Reencoded reencode_all(const Bytes &bin) {
    Reencoded seen;
    for (size_t at = 0; at + RAW_SECTOR <= bin.size(); at += RAW_SECTOR) {
        Bytes sector(bin.begin() + static_cast<long>(at), bin.begin() + static_cast<long>(at + RAW_SECTOR));
        const Bytes as_read = sector;
        const uint8_t mode = sector[15];
        if (!std::equal(SYNC.begin(), SYNC.end(), sector.begin()))
            continue;  // audio
        if (mode == 1)
            ++seen.mode1;
        else if (mode == 2 && (sector[18] & SUBMODE_FORM2))
            ++seen.form2;
        else if (mode == 2)
            ++seen.form1;
        else
            continue;
        encode_sector_codes(sector.data());
        seen.differing += sector != as_read;
        EXPECT_EQ(check(sector), SectorCheck::WHOLE) << "sector " << at / RAW_SECTOR;
    }
    return seen;
}

TEST(SectorCodes, TheEncoderWritesTheCodesOfVcdimagersSectors) {
    if (!have_program("vcdimager") || !have_program("ffmpeg"))
        GTEST_SKIP() << "vcdimager or ffmpeg is not installed (scripts/setup-deps.sh installs them)";
    TempDir tmp;
    RunResult movie = run_program({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                   "testsrc=size=352x240:rate=29.97", "-t", "1", "-target", "ntsc-vcd", "-y",
                                   "movie.mpg"},
                                  tmp.path);
    ASSERT_EQ(movie.exit_code, 0) << movie.err;
    RunResult made = run_program({"vcdimager", "-t", "vcd2", "movie.mpg"}, tmp.path);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const Reencoded seen = reencode_all(read_file(tmp.at("videocd.bin")));
    EXPECT_GT(seen.form1, 100);
    EXPECT_GT(seen.form2, 100);
    EXPECT_EQ(seen.differing, 0);
}

TEST(SectorCodes, TheSampleDiscsDataSectorsCheckOut) {
    TempDir tmp;
    RunResult made = run_program({MAKE_SAMPLE_DISC_BINARY, tmp.at("disc")});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const Reencoded seen = reencode_all(read_file(tmp.at("disc/sample.bin")));
    EXPECT_GT(seen.mode1, 16);
    EXPECT_EQ(seen.differing, 0);
}

TEST(SectorCodes, TheFastEdcIsTheTablesAtEveryLengthAndAlignment) {
    std::mt19937 random(21);
    Bytes data(4096 + 64);
    for (uint8_t &byte : data)
        byte = static_cast<uint8_t>(random());
    for (size_t size : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 127u, 128u, 200u, 2048u, 2064u, 2332u, 4096u})
        for (size_t offset : {0u, 1u, 7u, 16u, 33u}) {
            const uint32_t start = static_cast<uint32_t>(random());
            EXPECT_EQ(edc_update(start, data.data() + offset, size), edc_update_portable(start, data.data() + offset, size))
                << size << " bytes at " << offset;
        }
    // Split anywhere, the EDC carries on.
    const uint32_t whole = edc_update(0, data.data(), 2064);
    EXPECT_EQ(edc_update(edc_update(0, data.data(), 16), data.data() + 16, 2048), whole);
}

// Damage done to a sector with real codes, and what its check makes of it.
struct Damage {
    const char *what;
    std::vector<size_t> positions;  // bytes flipped (xor 0x5A)
    SectorCheck expected;
};

void expect_damage_cases(const Bytes &original, const std::vector<Damage> &cases) {
    for (const Damage &damage : cases) {
        SCOPED_TRACE(damage.what);
        Bytes sector = original;
        for (size_t at : damage.positions)
            sector[at] ^= 0x5A;
        const Bytes damaged = sector;
        EXPECT_EQ(check(sector), damage.expected);
        // A repair gives back the sector as recorded; anything else leaves
        // the bytes as read.
        EXPECT_EQ(sector, damage.expected == SectorCheck::REPAIRED ? original : damaged);
    }
}

std::vector<size_t> run_of(size_t from, size_t length) {
    std::vector<size_t> positions;
    for (size_t i = 0; i < length; ++i)
        positions.push_back(from + i);
    return positions;
}

TEST(SectorCheck, Mode1DamageIsRepairedWhereTheParityReaches) {
    expect_damage_cases(mode1_sector(3), {
        {"nothing", {}, SectorCheck::WHOLE},
        {"a byte of the user data", {100}, SectorCheck::REPAIRED},
        {"the last user byte", {2063}, SectorCheck::REPAIRED},
        {"the EDC field", {2065}, SectorCheck::REPAIRED},
        {"the header's address", {13}, SectorCheck::REPAIRED},
        // Two bytes of one P column (86 apart): P cannot, Q can.
        {"two bytes of one P codeword", {16 + 4, 16 + 4 + 86}, SectorCheck::REPAIRED},
        {"a byte in every row of one P column", {500, 586, 672}, SectorCheck::REPAIRED},
        {"a run of 300 bytes", run_of(400, 300), SectorCheck::DAMAGED},
        // The data is as recorded: nothing to mend.
        {"a byte of P parity", {P_PARITY_OFFSET + 5}, SectorCheck::WHOLE},
        {"a byte of Q parity", {Q_PARITY_OFFSET + 50}, SectorCheck::WHOLE},
    });
}

TEST(SectorCheck, Form1DamageIsRepairedAndItsHeaderIsNotCovered) {
    expect_damage_cases(form1_sector(4), {
        {"a byte of the user data", {24 + 1000}, SectorCheck::REPAIRED},
        {"the subheader", {17}, SectorCheck::REPAIRED},
        {"the EDC field", {FORM1_EDC_OFFSET}, SectorCheck::REPAIRED},
        {"two bytes of one P codeword", {24 + 10, 24 + 10 + 86}, SectorCheck::REPAIRED},
        {"a run of 300 bytes", run_of(1000, 300), SectorCheck::DAMAGED},
        {"the header's address", {13}, SectorCheck::WHOLE},
    });
}

TEST(SectorCheck, Form2HasAnEdcAlone) {
    const Bytes sector = form2_sector(5);
    expect_damage_cases(sector, {
        {"a byte of the data", {24 + 2000}, SectorCheck::DAMAGED},
        {"the EDC field", {FORM2_EDC_OFFSET + 3}, SectorCheck::DAMAGED},
    });
    // An EDC of 0 says that none was recorded.
    Bytes unrecorded = sector;
    std::memset(unrecorded.data() + FORM2_EDC_OFFSET, 0, EDC_SIZE);
    unrecorded[100] ^= 1;
    EXPECT_EQ(check(unrecorded), SectorCheck::NOT_CODED);
}

TEST(SectorCheck, SectorsWrittenWithoutCodesAreNotChecked) {
    for (Bytes sector : {mode1_sector(6), form1_sector(7)}) {
        std::memset(sector.data() + 2064, 0, RAW_SECTOR - 2064);
        if (sector[15] == 2)
            std::memset(sector.data() + FORM1_EDC_OFFSET, 0, EDC_SIZE);
        sector[300] ^= 1;
        const Bytes as_read = sector;
        EXPECT_EQ(check(sector), SectorCheck::NOT_CODED);
        EXPECT_EQ(sector, as_read);
        // An EDC of 0 over parity that is not zero is a damaged EDC.
        sector[P_PARITY_OFFSET] = 1;
        EXPECT_EQ(check(sector), SectorCheck::DAMAGED);
    }
    // Mode 0 and audio-like bytes carry no codes at all.
    Bytes mode0(RAW_SECTOR, 0x33);
    mode0[15] = 0;
    EXPECT_EQ(check(mode0), SectorCheck::NOT_CODED);
}

}  // namespace
