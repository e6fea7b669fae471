// Serial reads of the joypad ports, the strobe, pad words and turbo.
#include "nes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Pads : ::testing::Test {
    joypad_state j{};
    uint8_t regs[32] = {};
    void SetUp() override { joypad_init(&j); }
    void strobe()
    {
        joypad_write(&j, regs, 0x16, 1);
        joypad_write(&j, regs, 0x16, 0);
    }
    uint8_t read(int port) { return joypad_read(&j, &regs[0x16 + port], port); }
};

TEST_F(Pads, ReadsPadThenSecondPadThenSignature)
{
    j.pads[0] = PAD_SIGNATURE | PAD_A | PAD_START | PAD_RIGHT;
    j.pads[2] = PAD_B | PAD_UP;
    strobe();
    const int expected[] = {1, 0, 0, 1, 0, 0, 0, 1, /* pad 2 */ 0, 1, 0, 0, 1, 0, 0, 0, /* signature */ 1, 0, 0};
    for (int i = 0; i < int(sizeof expected / sizeof expected[0]); i++) EXPECT_EQ(read(0), expected[i]) << "read " << i + 1;
    EXPECT_EQ(regs[0x16], 0);
}

// The reset button lets every button go but leaves what is plugged into the
// ports: read 17 of each port gives the signature it gave before the reset.
TEST_F(Pads, ResetReleasesButtonsAndKeepsTheSignature)
{
    const struct {
        const char *name;
        uint32_t pads[4]; // the words before the reset
        int signature;    // read 17 of both ports, before and after
    } cases[] = {
        {"as powered on", {PAD_SIGNATURE, PAD_SIGNATURE, 0, 0}, 1},
        {"every button held",
         {PAD_SIGNATURE | 0xFF | PAD_TURBO_A | PAD_TURBO_B, PAD_SIGNATURE | PAD_START, PAD_A | PAD_TURBO_B, 0xFF}, 1},
        {"signature taken away", {PAD_A | PAD_RIGHT, PAD_B, 0, 0}, 0},
        {"signature on pad 1 only", {PAD_SIGNATURE | PAD_UP, 0, PAD_DOWN, 0}, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        joypad_init(&j);
        for (int p = 0; p < 4; p++) j.pads[p] = c.pads[p];
        joypad_write(&j, regs, 0x16, 1); // a strobe held when the button is pressed
        read(0);
        joypad_reset(&j);
        EXPECT_EQ(j.strobe, 0);
        EXPECT_EQ(j.turbo_count, 4);
        for (int p = 0; p < 4; p++) EXPECT_EQ(j.pads[p], c.pads[p] & PAD_SIGNATURE) << "pad " << p;
        strobe();
        for (int port = 0; port < 2; port++) {
            for (int i = 0; i < 16; i++) EXPECT_EQ(read(port), 0) << "port " << port << " read " << i + 1;
            EXPECT_EQ(read(port), c.signature) << "port " << port << " read 17";
        }
    }
}

TEST_F(Pads, StrobeHeldReadsZeroOnBothPorts)
{
    j.pads[0] = j.pads[1] = 0xFF;
    joypad_write(&j, regs, 0x16, 1);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(read(0), 0);
        EXPECT_EQ(read(1), 0);
    }
    EXPECT_EQ(j.index[0], 0);
}

TEST_F(Pads, IndexStopsAt32)
{
    strobe();
    for (int i = 0; i < 40; i++) read(0);
    EXPECT_EQ(j.index[0], 32);
    EXPECT_EQ(read(0), 0);
}

TEST_F(Pads, WritesStoreTheRegisterByte)
{
    joypad_write(&j, regs, 0x17, 0xC0);
    EXPECT_EQ(regs[0x17], 0xC0);
    EXPECT_EQ(j.strobe, 0);
}

// A key pressed sets its bits of the pad's word and a key released clears
// them; the other bits, the signature's or the buttons', stay as they were.
TEST(PadWords, PressReleaseAndSignatureKey)
{
    static nes_context nes;
    const struct {
        const char *name;
        int pad;
        uint32_t before, key;
        int down;
        uint32_t after;
    } cases[] = {
        {"A pressed", 0, PAD_SIGNATURE | PAD_B, PAD_A, 1, PAD_SIGNATURE | PAD_B | PAD_A},
        {"A released", 0, PAD_SIGNATURE | PAD_B | PAD_A, PAD_A, 0, PAD_SIGNATURE | PAD_B},
        {"signature set, buttons held", 0, PAD_B | PAD_LEFT, PAD_SIGNATURE, 1, PAD_SIGNATURE | PAD_B | PAD_LEFT},
        {"signature set again", 0, PAD_SIGNATURE | PAD_A, PAD_SIGNATURE, 1, PAD_SIGNATURE | PAD_A},
        {"signature cleared, buttons held", 0, PAD_SIGNATURE | PAD_B | PAD_TURBO_A, PAD_SIGNATURE, 0,
         PAD_B | PAD_TURBO_A},
        {"signature cleared, nothing held", 0, PAD_SIGNATURE, PAD_SIGNATURE, 0, 0},
        {"signature cleared when clear", 1, PAD_START, PAD_SIGNATURE, 0, PAD_START},
        {"signature cleared on pad 4", 3, PAD_SIGNATURE | PAD_UP, PAD_SIGNATURE, 0, PAD_UP},
        {"two buttons released", 2, 0xFF | PAD_SIGNATURE, PAD_A | PAD_START, 0, PAD_SIGNATURE | 0xF6},
        {"turbo released", 1, PAD_SIGNATURE | PAD_TURBO_A | PAD_TURBO_B, PAD_TURBO_B, 0, PAD_SIGNATURE | PAD_TURBO_A},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        for (uint32_t &p : nes.pad.pads) p = 0x5A5A5A5Au; // the other pads: untouched
        nes.pad.pads[c.pad] = c.before;
        nes_joypad(&nes, c.pad, c.key, c.down);
        for (int p = 0; p < 4; p++) EXPECT_EQ(nes.pad.pads[p], p == c.pad ? c.after : 0x5A5A5A5Au) << "pad " << p;
    }
    nes.pad.pads[0] = PAD_SIGNATURE;
    nes_joypad(&nes, 7, PAD_A, 1); // no such pad: ignored
    nes_joypad(&nes, -1, PAD_A, 1);
    for (uint32_t p : nes.pad.pads) EXPECT_EQ(p & PAD_A, 0u);
}

// Each turbo button flips its own button every fourth frame, alone or with
// the other; a released turbo button leaves its button as it stands.
TEST(PadWords, TurboFlipsEveryFourthFrame)
{
    const struct {
        const char *name;
        uint32_t turbo;  // the turbo buttons held
        uint32_t button; // the button watched
        uint32_t other;  // the button whose turbo is not held, or none
    } cases[] = {
        {"turbo A", PAD_TURBO_A, PAD_A, PAD_B},
        {"turbo B", PAD_TURBO_B, PAD_B, PAD_A},
        {"both, A", PAD_TURBO_A | PAD_TURBO_B, PAD_A, 0},
        {"both, B", PAD_TURBO_A | PAD_TURBO_B, PAD_B, 0},
    };
    const std::vector<int> flips = {0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        joypad_state j{};
        joypad_init(&j);
        j.pads[1] = c.turbo;
        std::vector<int> seen;
        for (size_t frame = 0; frame < flips.size(); frame++) {
            joypad_turbo(&j);
            seen.push_back((j.pads[1] & c.button) ? 1 : 0);
            EXPECT_EQ(j.pads[1] & c.other, 0u) << "frame " << frame;
        }
        EXPECT_EQ(seen, flips);
        // Released while its button is pressed: the button stays pressed.
        for (int frame = 0; frame < 4; frame++) joypad_turbo(&j);
        EXPECT_TRUE(j.pads[1] & c.button) << "pressed in frames 20-23";
        j.pads[1] &= ~c.turbo;
        for (int frame = 0; frame < 8; frame++) joypad_turbo(&j);
        EXPECT_TRUE(j.pads[1] & c.button);
    }
}

} // namespace
