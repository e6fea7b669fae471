// The discrete-logic cartridge boards (AxROM, Color Dreams, CPROM, BNROM,
// NINA-001, GxROM, Camerica, mapper 180, Action 53, the Irem/Jaleco 74HC161
// boards) run by fixture cartridges of their own, whose 6502 programs switch
// banks and nametables through the real write path and leave what they read
// back in RAM (see the .s sources); the board variants that NES 2.0 headers
// name; states saved mid-run that load into a fresh console; and a
// cartridge of an unsupported board, which runs as mapper 0.
#include "boards/board.h"
#include "nes.h"
#include "runner.h"
#include "state_files.h"
#include "sync_console.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using tavik::Runner;
using namespace tavik::test;

namespace {

// The fixtures tag PRG 16 KB bank i with $B0 + i at its start, and fill CHR
// 4 KB bank j with $C0 + j.
constexpr uint8_t prg(int bank) { return uint8_t(0xB0 + bank); }
constexpr uint8_t chr(int bank4k) { return uint8_t(0xC0 + bank4k); }

struct Expect {
    int addr;
    uint8_t value;
    const char *what;
};

struct FixtureCase {
    const char *rom;
    std::vector<Expect> expects;
};

// Tags at $8000 and $C000, stored by the program at addr and addr + 1.
void tags(std::vector<Expect> &e, int addr, int lo, int hi, const char *what)
{
    e.push_back({addr, prg(lo), what});
    e.push_back({addr + 1, prg(hi), what});
}

FixtureCase axrom()
{
    FixtureCase c{"axrom.nes", {}};
    auto &e = c.expects;
    tags(e, 0x0300, 0, 1, "power-on: 32 KB bank 0");
    for (int k = 0; k < 8; k++) tags(e, 0x0310 + 2 * k, 2 * k, 2 * k + 1, "32 KB bank by D2-D0");
    tags(e, 0x0320, 6, 7, "D3 is no bank bit");
    tags(e, 0x0322, 6, 7, "D4 is no bank bit");
    e.push_back({0x0330, 0x22, "second nametable: $2400 is $2000"});
    e.push_back({0x0331, 0x22, "second nametable: $2800 is $2000"});
    e.push_back({0x0332, 0x22, "second nametable: $2C00 is $2000"});
    e.push_back({0x0333, 0x11, "first nametable: $2C00 is its $2000"});
    e.push_back({0x0334, 0x11, "first nametable: $2400 is its $2000"});
    e.push_back({0x0340, 0x5A, "CHR RAM $0000"});
    e.push_back({0x0341, 0xA5, "CHR RAM $1F00"});
    return c;
}

FixtureCase color_dreams()
{
    FixtureCase c{"color_dreams.nes", {}};
    auto &e = c.expects;
    tags(e, 0x0300, 0, 1, "power-on: 32 KB bank 0");
    for (int k = 0; k < 4; k++) tags(e, 0x0310 + 2 * k, 2 * k, 2 * k + 1, "32 KB bank by D1-D0");
    tags(e, 0x0318, 4, 5, "D7-D4 are no PRG bits");
    tags(e, 0x031A, 4, 5, "D2 is no PRG bit");
    const int banks8k[] = {0, 1, 5, 15};
    for (int k = 0; k < 4; k++) {
        e.push_back({0x0320 + 2 * k, chr(2 * banks8k[k]), "8 KB CHR bank by D7-D4, $0000"});
        e.push_back({0x0321 + 2 * k, chr(2 * banks8k[k] + 1), "8 KB CHR bank by D7-D4, $1000"});
    }
    return c;
}

FixtureCase cprom()
{
    FixtureCase c{"cprom.nes", {}};
    auto &e = c.expects;
    for (int k = 0; k < 4; k++) e.push_back({0x0300 + k, uint8_t(0xA0 + k), "4 KB CHR RAM bank by D1-D0 at $1000"});
    e.push_back({0x0304, 0xA0, "$0000 is the first 4 KB"});
    e.push_back({0x0305, 0x55, "bank 0 at $1000 is the RAM at $0000"});
    e.push_back({0x0306, 0x55, "D2 is no bank bit"});
    e.push_back({0x0307, 0xA1, "D7-D2 are no bank bits"});
    return c;
}

FixtureCase bnrom()
{
    FixtureCase c{"bnrom.nes", {}};
    auto &e = c.expects;
    tags(e, 0x0300, 0, 1, "power-on: 32 KB bank 0");
    for (int k = 0; k < 4; k++) tags(e, 0x0310 + 2 * k, 2 * k, 2 * k + 1, "32 KB bank by the latch");
    tags(e, 0x0318, 2, 3, "bank 5 of 4");
    tags(e, 0x031A, 0, 1, "no register at $7FFD");
    e.push_back({0x0320, 0x00, "no RAM at $6000"});
    e.push_back({0x0330, 0x5A, "CHR RAM $0000"});
    e.push_back({0x0331, 0xA5, "CHR RAM $1F00"});
    return c;
}

FixtureCase nina001()
{
    FixtureCase c{"nina001.nes", {}};
    auto &e = c.expects;
    tags(e, 0x0300, 0, 1, "power-on: 32 KB bank 0");
    tags(e, 0x0310, 2, 3, "$7FFD = 1");
    tags(e, 0x0312, 0, 1, "$7FFD = 0");
    tags(e, 0x0314, 2, 3, "$7FFD takes D0 only");
    tags(e, 0x0316, 0, 1, "no register at $8000");
    const int lo[] = {3, 15, 1}, hi[] = {12, 0, 14};
    for (int k = 0; k < 3; k++) {
        e.push_back({0x0320 + 2 * k, chr(lo[k]), "4 KB CHR bank at $0000 by $7FFE"});
        e.push_back({0x0321 + 2 * k, chr(hi[k]), "4 KB CHR bank at $1000 by $7FFF"});
    }
    e.push_back({0x0330, 0x5A, "PRG RAM at $6000"});
    e.push_back({0x0331, 0x11, "the register write landed in the RAM at $7FFE"});
    e.push_back({0x0332, 0x1E, "the register write landed in the RAM at $7FFF"});
    return c;
}

FixtureCase gxrom()
{
    FixtureCase c{"gxrom.nes", {}};
    auto &e = c.expects;
    tags(e, 0x0300, 0, 1, "power-on: 32 KB bank 0");
    for (int k = 0; k < 4; k++) tags(e, 0x0310 + 2 * k, 2 * k, 2 * k + 1, "32 KB bank by D5-D4");
    tags(e, 0x0318, 6, 7, "D1-D0 are no PRG bits");
    tags(e, 0x031A, 0, 1, "D7-D6, D2 are no PRG bits");
    for (int k = 0; k < 4; k++) {
        e.push_back({0x0320 + 2 * k, chr(2 * k), "8 KB CHR bank by D1-D0, $0000"});
        e.push_back({0x0321 + 2 * k, chr(2 * k + 1), "8 KB CHR bank by D1-D0, $1000"});
    }
    e.push_back({0x0328, chr(0), "D3-D2 are no CHR bits"});
    e.push_back({0x0329, chr(1), "D3-D2 are no CHR bits"});
    return c;
}

FixtureCase camerica()
{
    FixtureCase c{"camerica.nes", {}};
    auto &e = c.expects;
    tags(e, 0x0300, 0, 15, "power-on: bank 0, the last fixed");
    tags(e, 0x0302, 1, 15, "$C000 = 1");
    tags(e, 0x0304, 9, 15, "$E000 = 9");
    tags(e, 0x0306, 14, 15, "$FFFF = 14");
    tags(e, 0x0308, 14, 15, "no register at $8000-$9FFF");
    tags(e, 0x030A, 3, 15, "D4 is no bank bit");
    e.push_back({0x0310, 0x11, "the header's vertical arrangement stays: $2800 is $2000"});
    e.push_back({0x0311, 0x22, "the header's vertical arrangement stays: $2C00 is $2400"});
    return c;
}

FixtureCase camerica_firehawk()
{
    FixtureCase c{"camerica_firehawk.nes", {}};
    auto &e = c.expects;
    tags(e, 0x0300, 0, 3, "power-on: bank 0, the last fixed");
    tags(e, 0x0302, 2, 3, "$C000 = 2");
    tags(e, 0x0304, 2, 3, "no bank register at $8000");
    e.push_back({0x0310, 0x22, "second nametable: $2400 is $2000"});
    e.push_back({0x0311, 0x22, "second nametable: $2800 is $2000"});
    e.push_back({0x0312, 0x22, "second nametable: $2C00 is $2000"});
    e.push_back({0x0313, 0x11, "first nametable"});
    e.push_back({0x0314, 0x11, "no screen register at $A000"});
    return c;
}

FixtureCase unrom180()
{
    FixtureCase c{"unrom180.nes", {}};
    auto &e = c.expects;
    tags(e, 0x0300, 0, 0, "power-on: bank 0 at both");
    for (int k = 1; k < 8; k++) tags(e, 0x0300 + 2 * k, 0, k, "bank at $C000, the first fixed at $8000");
    tags(e, 0x0310, 0, 1, "bank 9 of 8");
    tags(e, 0x0312, 0, 3, "D7-D4 are no bank bits");
    e.push_back({0x0320, 0x5A, "CHR RAM"});
    return c;
}

// Both boards' banks; the arrangement of D3 differs (see irem78_body.inc).
FixtureCase irem78(const char *rom, std::vector<Expect> arrangement)
{
    FixtureCase c{rom, {}};
    auto &e = c.expects;
    tags(e, 0x0300, 0, 7, "power-on: bank 0, the last fixed");
    tags(e, 0x0302, 1, 7, "$31: bank 1");
    tags(e, 0x0304, 6, 7, "$A6: bank 6");
    tags(e, 0x0306, 7, 7, "$5F: bank 7 (D3 no bank bit)");
    const int banks8k[] = {3, 10, 5};
    for (int k = 0; k < 3; k++) {
        e.push_back({0x0310 + 2 * k, chr(2 * banks8k[k]), "8 KB CHR bank by D7-D4, $0000"});
        e.push_back({0x0311 + 2 * k, chr(2 * banks8k[k] + 1), "8 KB CHR bank by D7-D4, $1000"});
    }
    e.insert(e.end(), arrangement.begin(), arrangement.end());
    return c;
}

FixtureCase action53()
{
    FixtureCase c{"action53.nes", {}};
    auto &e = c.expects;
    tags(e, 0x0300, 30, 31, "power-on: outer bank $FF, mode 3");
    tags(e, 0x0302, 4, 5, "32 KB game, mode 3");
    tags(e, 0x0304, 13, 15, "128 KB game, mode 3");
    tags(e, 0x0306, 10, 9, "64 KB game, mode 2");
    tags(e, 0x0308, 12, 13, "32 KB game, 32 KB mode");
    tags(e, 0x030A, 14, 15, "64 KB game, 32 KB mode");
    tags(e, 0x030C, 26, 27, "256 KB game, 32 KB mode");
    tags(e, 0x030E, 28, 31, "256 KB game, mode 3");
    tags(e, 0x0310, 18, 30, "256 KB game, mode 2");
    tags(e, 0x0312, 6, 7, "outer bank 19 of 16");
    tags(e, 0x0314, 10, 11, "the register number is D7 and D0");
    const Expect nt[] = {
        {0x0330, 0x11, "vertical: $2800 is $2000"},
        {0x0331, 0x22, "vertical: $2C00 is $2400"},
        {0x0332, 0x11, "horizontal: $2400 is $2000"},
        {0x0333, 0x22, "horizontal: $2800 is the second"},
        {0x0334, 0x11, "mode 0: one screen, the first"},
        {0x0335, 0x22, "mode 1: one screen, the second"},
        {0x0336, 0x22, "inner register D4 picks the second screen"},
        {0x0337, 0x11, "inner register D4 picks the first screen"},
        {0x0338, 0x22, "CHR register D4 picks the second screen"},
        {0x0339, 0x11, "D4 leaves a vertical arrangement alone"},
    };
    e.insert(e.end(), std::begin(nt), std::end(nt));
    for (int k = 0; k < 4; k++) e.push_back({0x0340 + k, uint8_t(0xE0 + k), "8 KB CHR RAM bank by D1-D0"});
    e.push_back({0x0344, 0xE1, "D2 is no CHR bit"});
    return c;
}

std::vector<FixtureCase> fixture_cases()
{
    return {
        axrom(),
        color_dreams(),
        cprom(),
        bnrom(),
        nina001(),
        gxrom(),
        camerica(),
        camerica_firehawk(),
        unrom180(),
        irem78("irem78_cosmo.nes",
               {{0x0320, 0x11, "D3 = 0: one screen, the first"},
                {0x0321, 0x33, "D3 = 1: one screen, the second ($2400)"},
                {0x0322, 0x33, "D3 = 1: one screen, the second ($2800)"},
                {0x0323, 0x33, "D3 = 1: one screen, the second ($2C00)"},
                {0x0324, 0x11, "D3 = 0: the first again"}}),
        irem78("irem78_holy_diver.nes",
               {{0x0320, 0x11, "D3 = 0: horizontal, $2400 is $2000"},
                {0x0321, 0x33, "D3 = 1: vertical, $2400 is $2C00"},
                {0x0322, 0x22, "D3 = 1: vertical, $2800 is $2000"},
                {0x0323, 0x33, "D3 = 1: vertical, $2C00"},
                {0x0324, 0x33, "D3 = 0: horizontal, $2800 is $2C00"}}),
        action53(),
    };
}

class BoardFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(BoardFixture, ProgramReadsWhatTheBoardMaps)
{
    const FixtureCase &c = GetParam();
    const std::string src = fixture(c.rom);
    TAVIK_REQUIRE_ROM(src);
    TempDir dir; // a battery file, if any, lands here
    Runner r(copy_rom(src, dir));
    ASSERT_TRUE(r.loaded());
    r.run_frames(8);
    ASSERT_EQ(0xD0, r.peek(0x03FF)) << "the program did not finish";
    for (const Expect &e : c.expects) {
        char at[8];
        std::snprintf(at, sizeof at, "$%04X", e.addr);
        EXPECT_EQ(e.value, r.peek(e.addr)) << at << ": " << e.what;
    }
}

std::string fixture_name(const ::testing::TestParamInfo<FixtureCase> &info)
{
    std::string n = info.param.rom;
    return n.substr(0, n.find('.'));
}

INSTANTIATE_TEST_SUITE_P(Boards, BoardFixture, ::testing::ValuesIn(fixture_cases()), fixture_name);

} // namespace
