// Serial reads of the joypad ports, the strobe, pad words and turbo.
#include "nes.h"

#include <gtest/gtest.h>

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

TEST_F(Pads, SignatureReadsZeroAfterReset)
{
    joypad_reset(&j);
    strobe();
    for (int i = 0; i < 16; i++) read(1);
    EXPECT_EQ(read(1), 0);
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

TEST(PadWords, PressReleaseAndSignatureKey)
{
    static nes_context nes;
    nes.pad.pads[0] = PAD_SIGNATURE | PAD_B;
    nes_joypad(&nes, 0, PAD_A, 1);
    EXPECT_EQ(nes.pad.pads[0], PAD_SIGNATURE | PAD_B | PAD_A);
    nes_joypad(&nes, 0, PAD_A, 0);
    EXPECT_EQ(nes.pad.pads[0], PAD_SIGNATURE | PAD_B);
    nes_joypad(&nes, 0, PAD_SIGNATURE, 1);
    EXPECT_EQ(nes.pad.pads[0], 0x04000000u);
    nes_joypad(&nes, 0, PAD_SIGNATURE, 0);
    EXPECT_EQ(nes.pad.pads[0], 0xFBFFFFFFu);
    nes_joypad(&nes, 7, PAD_A, 1); // no such pad: ignored
}

TEST(PadWords, TurboFlipsEveryFourthFrame)
{
    joypad_state j{};
    joypad_init(&j);
    j.pads[1] = PAD_TURBO_A | PAD_TURBO_B;
    std::vector<int> a;
    for (int frame = 0; frame < 16; frame++) {
        joypad_turbo(&j);
        a.push_back((j.pads[1] & PAD_A) ? 1 : 0);
    }
    EXPECT_EQ(a, (std::vector<int>{0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0}));
    EXPECT_EQ(j.pads[1] & PAD_B, j.pads[1] & PAD_A); // B flips along with A
    j.pads[1] &= ~PAD_TURBO_A;
    uint32_t before = j.pads[1] & PAD_A;
    for (int frame = 0; frame < 8; frame++) joypad_turbo(&j);
    EXPECT_EQ(j.pads[1] & PAD_A, before);
}

} // namespace
