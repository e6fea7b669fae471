// The console's life cycle and the pause handshake with the emulation thread.
#include "nes.h"
#include "paths.h"
#include "waits.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

uint32_t flags_of(nes_context *nes) { return std::atomic_ref<uint32_t>(nes->run_flags).load(); }

using tavik::test::eventually;

// A window that counts the frames presented to it (on the emulation thread).
struct FrameCounter {
    std::atomic<int> frames{0};
    vdev_host host{};
    FrameCounter()
    {
        host.user = this;
        host.present = [](void *u, const uint32_t *, int, const int *, int rendered) {
            if (rendered) static_cast<FrameCounter *>(u)->frames++;
        };
    }
};

struct Console : ::testing::Test {
    FrameCounter window;
    std::unique_ptr<nes_context> nes{new nes_context};
    void SetUp() override
    {
        setenv("TAVIK_AUDIO", "none", 1);
        nes_init(nes.get(), "", &window.host);
    }
    void TearDown() override { nes_free(nes.get()); }
};

TEST_F(Console, NewConsoleIsPausedUntilRun)
{
    EXPECT_EQ(nes_getrun(nes.get()), 0);
    EXPECT_TRUE(eventually([&] { return (flags_of(nes.get()) & NES_PAUSED) != 0; }));
    nes_setrun(nes.get(), 1);
    EXPECT_EQ(nes_getrun(nes.get()), 1);
    EXPECT_EQ(flags_of(nes.get()) & (NES_PAUSE | NES_PAUSED), 0u);
}

TEST_F(Console, PauseWaitsForTheThreadToIdle)
{
    nes_setrun(nes.get(), 1);
    EXPECT_TRUE(eventually([&] { return window.frames > 2; })); // frames are running
    nes_setrun(nes.get(), 0);
    EXPECT_EQ(flags_of(nes.get()) & (NES_PAUSE | NES_PAUSED), NES_PAUSE | NES_PAUSED);
    // Between frames the dot counter sits just past the start of vertical blank.
    EXPECT_GE(nes->ppu.clk, 82182);
    EXPECT_LE(nes->ppu.clk, 82187);
    // Pausing a paused console waits for the next idle pass again.
    nes_setrun(nes.get(), 0);
    EXPECT_TRUE(flags_of(nes.get()) & NES_PAUSED);
}

TEST_F(Console, ResetWaitsWhilePausedAndRunsBeforeTheFirstFrame)
{
    nes_setrun(nes.get(), 0);
    nes_reset(nes.get());
    // A pause with a reset pending returns at once.
    nes_setrun(nes.get(), 0);
    EXPECT_TRUE(flags_of(nes.get()) & NES_RESET);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(flags_of(nes.get()) & NES_RESET); // nothing happens while paused
    EXPECT_EQ(nes->pad.pads[0], PAD_SIGNATURE);
    nes_setrun(nes.get(), 1);
    EXPECT_TRUE(eventually([&] { return !(flags_of(nes.get()) & NES_RESET); }));
    nes_setrun(nes.get(), 0);
    EXPECT_EQ(nes->pad.pads[0], 0u); // the reset released the pads
}

TEST_F(Console, InitialStateOfTheRecord)
{
    nes_setrun(nes.get(), 0);
    EXPECT_EQ(nes->hwnd, &window.host);
    EXPECT_EQ(nes->pad.pads[0], PAD_SIGNATURE);
    EXPECT_EQ(nes->pad.pads[1], PAD_SIGNATURE);
    EXPECT_EQ(nes->pad.turbo_count, 4);
    EXPECT_EQ(nes->ndb.nes, nes.get());
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(nes->ndb.bpoints[i], -1);
        EXPECT_EQ(nes->ndb.watches[i], -1);
    }
    EXPECT_EQ(nes->cpu.sp, 0xFD);
    EXPECT_EQ(nes->cpu.ps, 0x24);
}

TEST(ConsoleLoad, MissingCartridgeLogsAndRunsTheBlankOne)
{
    setenv("TAVIK_AUDIO", "none", 1);
    std::unique_ptr<nes_context> nes(new nes_context);
    testing::internal::CaptureStderr();
    EXPECT_EQ(nes_init(nes.get(), "/nonexistent/game.nes", nullptr), 1);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("failed to load nes rom file !\n"), std::string::npos);
    EXPECT_EQ(nes->cpu.pc, 0xEAEA); // the blank cartridge's NOPs
    nes_free(nes.get());
    EXPECT_EQ(log_mode_now(), 2); // the debugger channel stays on
}

TEST(ConsoleLoad, TwoConsolesRunSideBySide)
{
    setenv("TAVIK_AUDIO", "none", 1);
    std::unique_ptr<nes_context> a(new nes_context), b(new nes_context);
    nes_init(a.get(), "", nullptr);
    nes_init(b.get(), "", nullptr);
    nes_setrun(a.get(), 1);
    nes_setrun(b.get(), 1);
    nes_setrun(a.get(), 0);
    nes_setrun(b.get(), 0);
    nes_free(a.get());
    nes_free(b.get());
}

} // namespace
