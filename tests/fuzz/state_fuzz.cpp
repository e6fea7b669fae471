// Fuzz target: the input as a save state, loaded into a console running the
// cartridge the state names (see cartridge_for). An accepted state runs a
// few frames; a refused one must leave the console exactly as it was.
#include "fuzz_console.h"

namespace {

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
    tavik::fuzz::load_and_run(&nes, data, size, "input.sav", [](nes_context *n, const char *f) { return nes_load_game(n, f) > 0; }, 3, "a refused save state");
    return 0;
}
