// Fuzz target: the input as a save state, loaded into a console running the
// cartridge the state names (see cartridge_for). An accepted state runs a
// few frames; a refused one must leave the console exactly as it was.
#include "fuzz_console.h"

namespace {

constexpr int FRAMES_BEFORE = 1, FRAMES_AFTER = 3;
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
    const std::string state = write_input("input.sav", data, size);
    const std::string rom = cartridge_for(data, size);
    open_or_die(&nes, rom);
    for (int i = 0; i < FRAMES_BEFORE; i++) nes_run_frame(&nes);
    const Snapshot before = take(&nes);
    if (nes_load_game(&nes, state.c_str()) > 0) {
        for (int i = 0; i < FRAMES_AFTER; i++) nes_run_frame(&nes);
    } else {
        same_or_abort(before, take(&nes), "a refused save state");
    }
    nes_close(&nes);
    remove_battery_file(rom);
    return 0;
}
