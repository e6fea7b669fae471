// Fuzz target: the input as a replay, played on a console running the
// cartridge its state names (see cartridge_for) until its input is used up or
// a bound of frames has run; a refused one must leave the console exactly as
// it was.
#include "fuzz_console.h"

namespace {

constexpr int FRAMES_BEFORE = 1, MAX_FRAMES = 10;
nes_context nes;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tavik::fuzz::init();
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t *data, size_t size, size_t max_size, unsigned seed)
{
    return tavik::fuzz::mutate_state(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavik::fuzz;
    const std::string replay = write_input("input.rpl", data, size);
    const std::string rom = cartridge_for(data, size);
    open_or_die(&nes, rom);
    for (int i = 0; i < FRAMES_BEFORE; i++) nes_run_frame(&nes);
    const Snapshot before = take(&nes);
    if (nes_load_replay(&nes, replay.c_str()) >= 0) {
        for (int i = 0; i < MAX_FRAMES && nes_run_frame(&nes); i++) {
        }
    } else {
        same_or_abort(before, take(&nes), "a refused replay");
    }
    nes_close(&nes);
    remove_battery_file(rom);
    return 0;
}
