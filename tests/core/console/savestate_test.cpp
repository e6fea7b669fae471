// Save states: file sizes and header, continuing identically in a fresh
// console, run state and texts, files that are refused without touching the
// console, the load's range checks leaving a saved state as it is, and crafted
// images that must not make the console misbehave.
#include "runner.h"
#include "state_files.h"
#include "sync_console.h"

#include "boards/board.h"
#include "boards/boards.h"
#include "console/context_image.h"
#include "cpu/opcodes.h"
#include "host/devices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <chrono>
#include <cstring>
#include <thread>

using tavik::Runner;
using namespace tavik::test;

namespace {

constexpr size_t HEADER = 28, IMAGE = 8752;
constexpr size_t IMG_CART_HEADER = 3092;

// The fixture with battery RAM and CHR RAM that changes both every frame and
// follows joypad 1.
std::string state_fixture() { return fixture("savestate.nes"); }

std::vector<uint64_t> hash_frames(SyncConsole &c, int n)
{
    std::vector<uint64_t> out;
    for (int i = 0; i < n && c.run_frame(); i++) out.push_back(frame_hash(c.frame()));
    return out;
}

struct SizeCase {
    const char *rom;
    int32_t sram, chrram, total;
};

TEST(SaveState, FileSizeAndHeaderFollowTheCartridge)
{
    const SizeCase cases[] = {
        {"joypad.nes", 0, 0, 8780},         // neither
        {"mapper1.nes", 8192, 0, 16972},    // battery RAM
        {"savestate.nes", 8192, 8192, 25164}, // battery RAM and CHR RAM
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.rom);
        TempDir dir;
        Runner r(copy_rom(fixture(c.rom), dir));
        r.run_frames(5);
        std::string path = dir.file("s.sav");
        ASSERT_EQ(nes_save_game(r.ctx(), path.c_str()), c.total);
        std::vector<uint8_t> b = read_bytes(path);
        ASSERT_EQ(b.size(), size_t(c.total));
        EXPECT_EQ(std::string(b.begin(), b.begin() + 8), "taviksav");
        EXPECT_EQ(le32(b, 8), 1);
        EXPECT_EQ(le32(b, 12), 28);
        EXPECT_EQ(le32(b, 16), 8752);
        EXPECT_EQ(le32(b, 20), c.sram);
        EXPECT_EQ(le32(b, 24), c.chrram);
        const cartridge &cart = r.ctx()->cart;
        EXPECT_EQ(0, std::memcmp(&b[HEADER + IMG_CART_HEADER], cart.header, 16));
        if (c.sram) {
            EXPECT_EQ(0, std::memcmp(&b[HEADER + IMAGE], cart.sram, size_t(c.sram)));
        }
        if (c.chrram) {
            EXPECT_EQ(0, std::memcmp(&b[HEADER + IMAGE + size_t(c.sram)], cart.crom, size_t(c.chrram)));
        }
        EXPECT_EQ(nes_getrun(r.ctx()), 0); // a paused console stays paused
    }
    // A file that cannot be created.
    Runner r(fixture("joypad.nes"));
    EXPECT_EQ(nes_save_game(r.ctx(), "/nonexistent-folder/s.sav"), 0);
    EXPECT_EQ(nes_load_game(r.ctx(), "/nonexistent-folder/s.sav"), 0);
}

struct ContinueCase {
    std::string rom;
    const char *input; // joypad 1 script, held constant from the save on
};

// Save at frame N; the saving console and a fresh console that loads the
// state then make the same M frames, and end with the same memories.
TEST(SaveState, FreshConsoleContinuesIdentically)
{
    const ContinueCase cases[] = {
        {shared_rom("demos/sayoonara.nes"), ""},
        {shared_rom("demos/pcm_demo.nes"), ""},
        {state_fixture(), "0 RIGHT\n8 DOWN A\n16 LEFT UP B\n"},
    };
    constexpr int N = 40, M = 45;
    for (const ContinueCase &c : cases) {
        SCOPED_TRACE(c.rom);
        if (!cartridge_present(c.rom)) continue;
        TempDir dir;
        std::string rom = copy_rom(c.rom, dir);
        std::string state = dir.file("n.sav");

        SyncConsole a(rom);
        a.set_input(c.input);
        ASSERT_TRUE(a.run(N));
        int size = nes_save_game(a.ctx(), state.c_str());
        ASSERT_GT(size, 0);
        std::vector<uint64_t> expect = hash_frames(a, M);
        ASSERT_EQ(expect.size(), size_t(M));

        SyncConsole b(rom);
        ASSERT_TRUE(b.run(3)); // a console that has already run, not only a new one
        ASSERT_EQ(nes_load_game(b.ctx(), state.c_str()), size);
        std::vector<uint64_t> got = hash_frames(b, M);
        EXPECT_EQ(got, expect);
        EXPECT_EQ(0, std::memcmp(a.ctx()->cpu.cram, b.ctx()->cpu.cram, sizeof a.ctx()->cpu.cram));
        EXPECT_EQ(0, std::memcmp(a.ctx()->vram, b.ctx()->vram, sizeof a.ctx()->vram));
        const cartridge &ca = a.ctx()->cart, &cb = b.ctx()->cart;
        if (ca.sram) {
            EXPECT_EQ(0, std::memcmp(ca.sram, cb.sram, 8192));
        }
        if (ca.chr_is_ram) {
            EXPECT_EQ(0, std::memcmp(ca.crom, cb.crom, 8192));
        }
    }
}

// A console on its own thread, running freely, with a video host that only
// counts the frames it is shown.
struct FreeConsole {
    nes_context nes{};
    vdev_host host{};
    std::atomic<int> frames{0};
    explicit FreeConsole(const std::string &rom)
    {
        setenv("TAVIK_AUDIO", "none", 1);
        host.user = this;
        host.present = [](void *u, const uint32_t *, int, const int *, int rendered) {
            if (rendered) static_cast<FreeConsole *>(u)->frames++;
        };
        host.client_size = [](void *, int *w, int *h) { *w = 256, *h = 240; };
        nes_init(&nes, rom.c_str(), &host);
    }
    ~FreeConsole() { nes_free(&nes); }
    void wait_frames(int n)
    {
        int until = frames.load() + n;
        while (frames.load() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::string text()
    {
        int dst[4], prio;
        char t[256] = {};
        vdev_debug_state(nes.ppu.vdev, dst, t, &prio);
        return t;
    }
};

TEST(SaveState, RunningConsoleKeepsRunningAndShowsRunning)
{
    TempDir dir;
    FreeConsole c(fixture("joypad.nes"));
    std::string path = dir.file("r.sav");
    nes_setrun(&c.nes, 1);
    c.wait_frames(3);
    ASSERT_EQ(nes_save_game(&c.nes, path.c_str()), 8780);
    EXPECT_EQ(nes_getrun(&c.nes), 1);
    EXPECT_EQ(c.text(), "running");
    c.wait_frames(3); // it goes on making frames
    ASSERT_EQ(nes_load_game(&c.nes, path.c_str()), 8780);
    EXPECT_EQ(nes_getrun(&c.nes), 1);
    EXPECT_EQ(c.text(), "running");
    c.wait_frames(3);
    // A paused console stays paused across both.
    nes_setrun(&c.nes, 0);
    ASSERT_EQ(nes_load_game(&c.nes, path.c_str()), 8780);
    EXPECT_EQ(nes_getrun(&c.nes), 0);
    EXPECT_EQ(c.text(), "paused");
}

// Everything that a refused load must leave as it was: the record (apart
// from the thread's idle acknowledgement), the cartridge memories and the
// running record file.
struct Snapshot {
    std::vector<uint8_t> ctx, sram, chr, record;
    explicit Snapshot(nes_context *nes)
    {
        // run_flags is taken apart: the paused thread keeps acknowledging.
        const uint8_t *p = reinterpret_cast<const uint8_t *>(nes);
        const size_t at = offsetof(nes_context, run_flags);
        ctx.assign(p, p + at);
        uint32_t flags = std::atomic_ref<uint32_t>(nes->run_flags).load() & ~NES_PAUSED;
        const uint8_t *f = reinterpret_cast<const uint8_t *>(&flags);
        ctx.insert(ctx.end(), f, f + sizeof flags);
        ctx.insert(ctx.end(), p + at + sizeof flags, p + sizeof *nes);
        sram.assign(nes->cart.sram, nes->cart.sram + 8192);
        chr.assign(nes->cart.crom, nes->cart.crom + 8192);
        std::fflush(nes->replay.file);
        record = read_bytes(nes->replay.path);
    }
    bool operator==(const Snapshot &o) const
    {
        return ctx == o.ctx && sram == o.sram && chr == o.chr && record == o.record;
    }
};

struct BadCase {
    const char *name;
    size_t at;    // byte to change, or the length to cut to
    int32_t word; // the 32-bit word written there; cut when INT32_MIN
};

// Files this system did not write for the loaded cartridge: the call fails,
// logs one line, and neither the console nor its running record changes.
TEST(SaveState, RefusesForeignShortAndOtherCartridgeFiles)
{
    constexpr int32_t CUT = INT32_MIN;
    const BadCase cases[] = {
        {"magic", 0, 0x6B697661},
        {"version", 8, 2},
        {"header size", 12, 32},
        {"context size", 16, 8756},
        {"no battery ram", 20, 0},
        {"chr ram of another size", 24, 16384},
        {"header only", 20, CUT},
        {"image cut short", HEADER + 4000, CUT},
        {"chr ram cut short", 25164 - 1, CUT},
        {"another cartridge's prg count", HEADER + IMG_CART_HEADER + 4, 0x00000202},
        {"empty file", 0, CUT},
    };
    TempDir dir;
    Runner r(copy_rom(state_fixture(), dir));
    r.run_frames(10);
    std::string good = dir.file("good.sav");
    ASSERT_EQ(nes_save_game(r.ctx(), good.c_str()), 25164);
    r.run_frames(10); // the console moves on from the saved state
    const std::vector<uint8_t> valid = read_bytes(good);

    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> b = valid;
        if (c.word == CUT) b.resize(c.at);
        else put_le32(b, c.at, c.word);
        std::string path = dir.file("bad.sav");
        write_bytes(path, b);

        Snapshot before(r.ctx());
        testing::internal::CaptureStderr();
        EXPECT_EQ(nes_load_game(r.ctx(), path.c_str()), 0);
        EXPECT_EQ(nes_load_replay(r.ctx(), path.c_str()), -1);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(Snapshot(r.ctx()) == before);
        EXPECT_EQ(r.ctx()->replay.mode, REPLAY_RECORD);
        // One line per call, lower case.
        ASSERT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
        EXPECT_EQ(log.back(), '\n');
        for (size_t at; (at = log.find(path)) != std::string::npos;) log.erase(at, path.size());
        EXPECT_EQ(log.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << log;
    }
    // The untouched console still takes the good file.
    EXPECT_EQ(nes_load_game(r.ctx(), good.c_str()), 25164);
}

// The extremes of a field element of `width` bytes: the lowest and highest
// signed numbers, zero and all ones.
enum class extreme { lowest, highest, zero, ones };
constexpr extreme extremes[] = {extreme::lowest, extreme::highest, extreme::zero, extreme::ones};
const char *extreme_name(extreme e)
{
    switch (e) {
    case extreme::lowest: return "lowest";
    case extreme::highest: return "highest";
    case extreme::zero: return "zero";
    default: return "all ones";
    }
}
uint64_t extreme_value(extreme e, int width)
{
    const uint64_t sign = uint64_t(1) << (8 * width - 1);
    switch (e) {
    case extreme::lowest: return sign;
    case extreme::highest: return sign - 1;
    case extreme::zero: return 0;
    default: return sign | (sign - 1);
    }
}

// Every element of field f set to v in the state file bytes b.
void put_field(std::vector<uint8_t> &b, const image_field &f, uint64_t v)
{
    for (int k = 0; k < f.count; k++)
        for (int i = 0; i < f.width; i++) b[HEADER + f.offset + size_t(k) * f.width + size_t(i)] = uint8_t(v >> (8 * i));
}

// The value fields a load writes back into the console.
std::vector<const image_field *> loaded_value_fields()
{
    std::vector<const image_field *> out;
    for (size_t i = 0; i < image_layout_count; i++) {
        const image_field &f = image_layout[i];
        if (f.kind != field_kind::value) continue;
        const int end = f.offset + f.width * f.count;
        bool skipped = false;
        for (size_t s = 0; s < load_skip_count; s++)
            skipped |= f.offset < load_skip_table[s].offset + load_skip_table[s].length && load_skip_table[s].offset < end;
        if (!skipped) out.push_back(&f);
    }
    return out;
}

// The checks a load makes on the counters and bank numbers leave a state this
// system saved as it is: loaded into a new console and saved again, it gives
// every loaded field back unchanged. Taken at power-on and after running, on
// cartridges that keep every unit busy (the sound demo plays samples).
TEST(SaveState, LoadChecksLeaveASavedStateAsItIs)
{
    const struct {
        std::string rom;
        int frames;
    } cases[] = {
        {fixture("savestate.nes"), 0},         {fixture("savestate.nes"), 37},
        {fixture("mapper1.nes"), 0},           {fixture("mapper1.nes"), 9},
        {shared_rom("demos/pcm_demo.nes"), 0}, {shared_rom("demos/pcm_demo.nes"), 121},
        {shared_rom("demos/sayoonara.nes"), 203},
    };
    const std::vector<const image_field *> fields = loaded_value_fields();
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rom << " after " << c.frames << " frames");
        if (!cartridge_present(c.rom)) continue;
        TempDir dir;
        const std::string rom = copy_rom(c.rom, dir);
        const std::string first = dir.file("a.sav"), second = dir.file("b.sav");
        SyncConsole a(rom);
        ASSERT_TRUE(a.run(c.frames));
        ASSERT_GT(nes_save_game(a.ctx(), first.c_str()), 0);
        SyncConsole b(rom);
        ASSERT_GT(nes_load_game(b.ctx(), first.c_str()), 0);
        ASSERT_GT(nes_save_game(b.ctx(), second.c_str()), 0);
        const std::vector<uint8_t> x = read_bytes(first), y = read_bytes(second);
        ASSERT_EQ(x.size(), y.size());
        for (const image_field *f : fields) {
            const size_t at = HEADER + f->offset, n = size_t(f->width) * f->count;
            EXPECT_TRUE(std::equal(x.begin() + at, x.begin() + at + n, y.begin() + at)) << f->name;
        }
    }
}

// A state saved on any opcode, the eight-cycle read-modify-write ones through
// (zp,X) and (zp),Y included, loads with the instruction's count as it was.
TEST(SaveState, LoadKeepsTheCycleCountOfEveryOpcode)
{
    TempDir dir;
    const std::string rom = copy_rom(fixture("joypad.nes"), dir), path = dir.file("s.sav");
    SyncConsole a(rom), b(rom);
    ASSERT_TRUE(a.run(3));
    for (int op = 0; op < 256; op++) {
        const int32_t count = cpu_cycle_table[op];
        if (count < 2) continue; // the jams, which never execute
        SCOPED_TRACE(testing::Message() << "opcode $" << std::hex << op);
        cpu_state &c = a.ctx()->cpu;
        c.cram[0x700] = uint8_t(op);
        c.pc = 0x0700;
        c.cycle_target = count;
        c.cycle_counter = count - 1; // one clock before it executes
        ASSERT_GT(nes_save_game(a.ctx(), path.c_str()), 0);
        ASSERT_GT(nes_load_game(b.ctx(), path.c_str()), 0);
        EXPECT_EQ(b.ctx()->cpu.cycle_target, count);
        EXPECT_EQ(b.ctx()->cpu.cycle_counter, count - 1);
    }
}

// What a load must have brought into range, whatever the image held: the
// positions the units index with, and countdowns that end within their
// longest period, so no unit waits for ever.
void expect_console_in_range(const nes_context *n, int32_t mapper)
{
    EXPECT_TRUE(n->ppu.clk >= 0 && n->ppu.clk <= 89341) << n->ppu.clk;
    EXPECT_TRUE(n->pad.index[0] >= 0 && n->pad.index[0] <= 32) << n->pad.index[0];
    EXPECT_TRUE(n->apu.sample_tick >= 0 && n->apu.sample_tick < 14914) << n->apu.sample_tick;
    EXPECT_EQ(n->mapper.number, mapper);
    const apu_state &a = n->apu;
    const struct {
        const char *name;
        int32_t value, longest;
    } countdowns[] = {
        {"frame sequencer", a.fs_countdown, 3728}, {"sample", a.sample_countdown, 20},
        {"pulse 1 timer", a.pulse1.timer, 2048},   {"pulse 2 envelope", a.pulse2.env_divider, 16},
        {"pulse 2 sweep", a.pulse2.sweep_divider, 8}, {"triangle timer", a.triangle.timer, 1024},
        {"noise timer", a.noise.timer, 2034},      {"dmc timer", a.dmc.timer, 214},
        {"dmc bits", a.dmc.bits_left, 8},          {"turbo", n->pad.turbo_count, 4},
    };
    for (const auto &c : countdowns) EXPECT_TRUE(c.value >= 0 && c.value <= c.longest) << c.name << " " << c.value;
}

// A field of the image by name.
const image_field &field_named(const char *name)
{
    for (size_t i = 0; i < image_layout_count; i++)
        if (std::strcmp(image_layout[i].name, name) == 0) return image_layout[i];
    ADD_FAILURE() << "no field " << name;
    return image_layout[0];
}

struct FieldValue {
    const char *field;
    int32_t value;
};

struct ExtremesCase {
    const char *rom;
    const char *moment;
    std::vector<FieldValue> set; // changes to the saved state: another moment it could have been saved at
};

// States with this cartridge's header whose image holds extreme numbers,
// one field at a time and all fields at once: each loads, and the console
// goes on making frames, without leaving its arrays, overflowing a counter
// or stalling a unit. A state is saved between frames; the debugger can stop
// a console within a line, and a counter like the pixel within the tile only
// matters there; the 32 KB PRG mode is the one whose bank number is doubled.
TEST(SaveState, FieldsAtTheirExtremesLoadAndRun)
{
    const ExtremesCase cases[] = {
        {"savestate.nes", "between frames", {}},
        {"savestate.nes", "within line 100, rendering on", {{"ppu.clk", 100 * 341 + 50}, {"ppu.rx", 50}, {"ppu.ry", 100}}},
        {"mapper1.nes", "between frames", {}},
        {"mapper1.nes", "32 KB PRG mode", {{"mapper.banksize", 32768}, {"mapper.bank0", 3}, {"mapper.bank1", 3}}},
    };
    const std::vector<const image_field *> fields = loaded_value_fields();
    for (const ExtremesCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.rom << ", " << c.moment);
        TempDir dir;
        SyncConsole nes(copy_rom(fixture(c.rom), dir));
        ASSERT_TRUE(nes.loaded());
        ASSERT_TRUE(nes.run(5));
        const int32_t mapper = nes.ctx()->mapper.number;
        const std::string path = dir.file("x.sav");
        const int size = nes_save_game(nes.ctx(), path.c_str());
        ASSERT_GT(size, 0);
        std::vector<uint8_t> saved = read_bytes(path);
        for (const FieldValue &v : c.set) put_field(saved, field_named(v.field), uint64_t(uint32_t(v.value)));

        auto load_and_run = [&](const std::vector<uint8_t> &b) {
            write_bytes(path, b);
            ASSERT_EQ(nes_load_game(nes.ctx(), path.c_str()), size);
            expect_console_in_range(nes.ctx(), mapper);
            EXPECT_TRUE(nes.run(2)) << "the console made no frames";
        };
        load_and_run(saved);
        for (extreme e : extremes) {
            SCOPED_TRACE(extreme_name(e));
            for (const image_field *f : fields) {
                SCOPED_TRACE(f->name);
                std::vector<uint8_t> b = saved;
                put_field(b, *f, extreme_value(e, f->width));
                load_and_run(b);
                if (HasFatalFailure()) return;
            }
            SCOPED_TRACE("every field at once");
            std::vector<uint8_t> b = saved;
            for (const image_field *f : fields) put_field(b, *f, extreme_value(e, f->width));
            load_and_run(b);
            if (HasFatalFailure()) return;
        }
    }
}

} // namespace

// A board with a state block beyond its registers (the FME-7's sound chip)
// saves it after the cartridge's memories: a load puts the chip back as it
// was. A state saved before the board had its block (the header's CHR RAM
// count that much shorter, the block's bytes missing) still loads, as a
// replay's head too, with the chip as at power-on.
TEST(SaveState, BoardStateBlockGoesWithTheStateAndOlderStatesLoadWithoutIt)
{
    const std::string rom = fixture("sunsoft5b_tone.nes");
    TAVIK_REQUIRE_FIXTURE(rom);
    SyncConsole c(rom);
    ASSERT_TRUE(c.loaded());
    ASSERT_TRUE(c.run(30)); // the chip plays its tone: its counters move
    nes_context *nes = c.ctx();
    const int32_t block = board_state_block_size(&nes->mapper);
    ASSERT_GT(block, 0);
    const uint8_t *chip = board_state_block(&nes->mapper);
    ASSERT_NE(chip, nullptr);

    const int size = nes_state_size(nes);
    std::vector<uint8_t> state(static_cast<size_t>(size), 0);
    ASSERT_EQ(nes_save_state_mem(nes, state.data(), state.size()), size);
    const std::vector<uint8_t> saved_chip(chip, chip + block);
    EXPECT_TRUE(std::equal(saved_chip.begin(), saved_chip.end(), state.end() - block)) << "the block ends the state";
    ASSERT_TRUE(c.run(7));
    ASSERT_FALSE(std::equal(saved_chip.begin(), saved_chip.end(), chip)) << "the chip moved on";
    ASSERT_EQ(nes_load_state_mem(nes, state.data(), state.size()), size);
    EXPECT_TRUE(std::equal(saved_chip.begin(), saved_chip.end(), chip)) << "the chip as saved";

    // The same state as an older program wrote it.
    std::vector<uint8_t> older(state.begin(), state.end() - block);
    uint32_t chr = 0;
    std::memcpy(&chr, older.data() + 24, 4);
    chr -= uint32_t(block);
    std::memcpy(older.data() + 24, &chr, 4);
    ASSERT_TRUE(c.run(3));
    ASSERT_EQ(nes_load_state_mem(nes, older.data(), older.size()), int(older.size()));
    EXPECT_TRUE(std::all_of(chip, chip + block, [](uint8_t b) { return b == 0; })) << "the chip as at power-on";
    // Shorter still is refused.
    older.pop_back();
    EXPECT_EQ(nes_load_state_mem(nes, older.data(), older.size()), 0);
}
