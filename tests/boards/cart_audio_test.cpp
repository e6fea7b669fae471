// The cartridge sound interface: a board's sound chip clocked lazily and
// mixed into the samples. Every board with sound must clock in pieces
// exactly as clock by clock, register writes included; the test board's
// channel (mapper 4095, fixture test_tone.nes) is heard in the mix at its
// weight, also after a reset, and a state saved mid-tone continues with the
// same samples in a console that loads it.
#include "apu/cart_audio.h"
#include "boards/board.h"
#include "boards/boards.h"
#include "boards/sunsoft/sunsoft5b.h"
#include "bus/bus.h"
#include "cart/cart.h"
#include "paths.h"
#include "sync_console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace tavik::test;

namespace {

// A console record with a cartridge built in memory (32 KB PRG, 8 KB CHR)
// and no CPU running: the test sets the CPU's cycle count itself.
class Board {
public:
    explicit Board(int mapper) : nes_(new nes_context())
    {
        cartridge &c = nes_->cart;
        c.mapper = mapper;
        c.prg_size = 32768;
        c.prom = static_cast<uint8_t *>(std::calloc(size_t(c.prg_size), 1));
        c.chr_size = 8192;
        c.crom = static_cast<uint8_t *>(std::calloc(size_t(c.chr_size), 1));
        bus_build(nes_.get());
        mapper_init(&nes_->mapper, &c);
        cart_audio_sync(m());
    }
    ~Board() { cart_free(&nes_->cart); }

    mapper_state *m() { return &nes_->mapper; }
    // A CPU write in cycle `cycle`.
    void write_at(uint64_t cycle, int addr, uint8_t v)
    {
        nes_->cpu.cycles = cycle;
        cbus_writeb(addr, nes_->cbus, v);
    }
    int32_t output_at(uint64_t cycle)
    {
        cart_audio_catch_up(m(), cycle);
        return m()->ops->audio_output(m());
    }

private:
    std::unique_ptr<nes_context> nes_;
};

// Every board with sound: two consoles get the same register writes in the
// same cycles; one is clocked at every cycle, the other only at the writes
// and where its output is read, in runs of random lengths. Their outputs and
// registers must agree everywhere. A write in cycle W finds the first
// clocked through W - 1 (the clock of a write is the write's to run); a
// read-modify-write writes in W - 1 and W.
TEST(CartAudio, EveryBoardClocksInPiecesAsClockByClock)
{
    int boards = 0;
    for (int number = 0; number < 4096; number++) {
        const mapper_ops *ops = mapper_lookup(number);
        if (!ops || !ops->audio_clock) continue;
        SCOPED_TRACE(testing::Message() << "mapper " << number << " (" << ops->name << ")");
        ASSERT_NE(ops->audio_output, nullptr);
        ASSERT_NE(ops->audio_weight, 0);
        boards++;
        Board each(number), pieces(number);
        std::mt19937 rng{uint32_t(number)};
        uint64_t cycle = 0;
        for (int w = 0; w < 400; w++) {
            // Writes a few to a few thousand cycles apart, anywhere in
            // $4020-$FFFF; short periods mostly, so the runs hold many flips.
            const uint64_t next = cycle + 2 + rng() % (w % 4 == 0 ? 3000 : 60);
            const int addr = 0x4020 + int(rng() % (0x10000 - 0x4020));
            const uint8_t v = uint8_t(rng() % 4 == 0 ? rng() : rng() & 0x8F);
            const bool modify = rng() % 3 == 0;
            const uint8_t first = uint8_t(rng() & 0x8F);
            for (uint64_t c = cycle + 1; c < next; c++) {
                const int32_t expected = each.output_at(c);
                if (rng() % 97 == 0) {
                    ASSERT_EQ(pieces.output_at(c), expected) << "cycle " << c;
                }
            }
            for (Board *b : {&each, &pieces}) {
                if (modify) b->write_at(next - 1, addr, first);
                b->write_at(next, addr, v);
            }
            ASSERT_EQ(pieces.output_at(next), each.output_at(next)) << "after the write in cycle " << next;
            cycle = next;
        }
        EXPECT_EQ(0, std::memcmp(each.m()->board_regs, pieces.m()->board_regs, sizeof each.m()->board_regs))
            << "registers after cycle " << cycle;
    }
    EXPECT_GE(boards, 1) << "the test board has sound";
}

constexpr int PULSE_WEIGHT = 247;               // the mixer's units per 2A03 pulse volume step
constexpr int FIXTURE_PULSE = 6, TONE_MAX = 15; // the fixture's pulse 1 volume and the tone's first

// The samples' lowest and highest, and whether every one is a whole number
// of pulse volume steps (the fixture's pulse and tone, nothing else).
struct span {
    int lo = 0, hi = 0;
    bool in_steps = true;
};

span span_of(const std::vector<int16_t> &s, size_t from, size_t to)
{
    span r;
    for (size_t i = from; i < to && i < s.size(); i++) {
        r.lo = std::min(r.lo, int(s[i]));
        r.hi = std::max(r.hi, int(s[i]));
        r.in_steps = r.in_steps && s[i] % PULSE_WEIGHT == 0;
    }
    return r;
}

// The fixture's tone is mixed at a pulse step's weight per volume step: the
// samples swing to (6 + 15) steps of either sign, beyond what pulse 1 alone
// gives, before and after a reset (the board's reset silences it, the
// program starts it again).
TEST(CartAudio, TestBoardToneIsHeardInTheMix)
{
    const std::string rom = fixture("test_tone.nes");
    TAVIK_REQUIRE_FIXTURE(rom);
    SyncConsole nes(rom);
    ASSERT_TRUE(nes.loaded());
    ASSERT_TRUE(nes.run(40));
    const size_t before_reset = nes.samples().size();
    nes_reset(nes.ctx());
    ASSERT_TRUE(nes.run(40));
    const span phases[] = {span_of(nes.samples(), 0, before_reset),
                           span_of(nes.samples(), before_reset + 745, nes.samples().size())};
    for (const span &s : phases) {
        SCOPED_TRACE(&s == &phases[0] ? "before the reset" : "after the reset");
        EXPECT_TRUE(s.in_steps);
        EXPECT_EQ(s.hi, (FIXTURE_PULSE + TONE_MAX) * PULSE_WEIGHT);
        EXPECT_EQ(s.lo, -(FIXTURE_PULSE + TONE_MAX) * PULSE_WEIGHT);
    }
}

// A state saved while the tone plays, loaded into another console, gives the
// samples the saving console went on to give (from the saved sample position
// on; the loading console's first buffer holds nothing before it). The
// loading consoles are fresh or have run frames of their own, so their own
// tone stands elsewhere in its wave.
TEST(CartAudio, StateSavedMidToneContinuesIdentically)
{
    const std::string rom = fixture("test_tone.nes");
    TAVIK_REQUIRE_FIXTURE(rom);
    SyncConsole saver(rom);
    ASSERT_TRUE(saver.loaded());
    ASSERT_TRUE(saver.run(45)); // period bit 8 set, volume 4, the channel on
    std::vector<uint8_t> state(size_t(nes_state_size(saver.ctx())));
    ASSERT_GT(nes_save_state_mem(saver.ctx(), state.data(), state.size()), 0);
    const size_t saved_at = saver.samples().size() + size_t(saver.ctx()->apu.sample_index);
    ASSERT_TRUE(saver.run(30));
    const std::vector<int16_t> a(saver.samples().begin() + ptrdiff_t(saved_at), saver.samples().end());
    ASSERT_GT(a.size(), 20000u);
    EXPECT_GT(span_of(a, 0, a.size()).hi, FIXTURE_PULSE * PULSE_WEIGHT) << "the tone plays after the save";

    for (int frames_before : {0, 5, 6}) {
        SCOPED_TRACE(testing::Message() << "loaded after " << frames_before << " frames");
        SyncConsole loader(rom);
        ASSERT_TRUE(loader.loaded());
        ASSERT_TRUE(loader.run(frames_before));
        ASSERT_GT(nes_load_state_mem(loader.ctx(), state.data(), state.size()), 0);
        const size_t loaded_at = loader.samples().size() + size_t(loader.ctx()->apu.sample_index);
        ASSERT_TRUE(loader.run(30));
        const std::vector<int16_t> b(loader.samples().begin() + ptrdiff_t(loaded_at), loader.samples().end());
        ASSERT_EQ(a.size(), b.size());
        EXPECT_TRUE(a == b) << "first differing sample "
                            << std::distance(a.begin(), std::mismatch(a.begin(), a.end(), b.begin()).first);
    }
}

// The FME-7's sound (mapper 69, the 5B's chip): the select port anywhere
// in $C000-$DFFF and the data port anywhere in $E000-$FFFF reach the chip,
// the bank registers at $8000-$BFFF do not; the chip is heard at its own
// levels (weight 1); the console's reset leaves it playing on.
TEST(CartAudio, Fme7SoundPortsAndReset)
{
    Board b(69);
    ASSERT_EQ(b.m()->ops->audio_weight, 1);
    ASSERT_GE(b.m()->ops->state_size, int32_t(sizeof(sunsoft5b)));
    const sunsoft5b *chip = board_state<sunsoft5b>(b.m());
    EXPECT_EQ(b.output_at(100), 0) << "silent before the program writes it";
    b.write_at(101, 0xDFFF, S5B_VOLUME_A);
    b.write_at(102, 0xE123, 15);
    b.write_at(103, 0xC000, S5B_MIXER);
    b.write_at(104, 0xFFFF, 0x3E); // the square on A alone, period 0 (as 1)
    EXPECT_EQ(chip->regs[S5B_VOLUME_A], 15);
    EXPECT_EQ(chip->regs[S5B_MIXER], 0x3E);
    const sunsoft5b before = *chip;
    for (int addr : {0x8000, 0x9FFF, 0xA000, 0xBFFF}) b.write_at(105, addr, S5B_VOLUME_A + 1);
    EXPECT_EQ(0, std::memcmp(&before, chip, sizeof before)) << "a bank register write reached the chip";

    // The square toggles every 16 CPU clocks between silence and the top level.
    auto toggles = [&b](uint64_t from) {
        int n = 0;
        int32_t last = b.output_at(from);
        for (uint64_t c = from + 1; c <= from + 160; c++) {
            const int32_t now = b.output_at(c);
            EXPECT_TRUE(now == 0 || now == S5B_DAC[31]) << "cycle " << c << ": " << now;
            n += now != last;
            last = now;
        }
        return n;
    };
    EXPECT_EQ(toggles(200), 10);
    mapper_reset(b.m());
    EXPECT_EQ(chip->regs[S5B_VOLUME_A], 15) << "the reset reached the chip";
    EXPECT_EQ(toggles(400), 10);
}

} // namespace
