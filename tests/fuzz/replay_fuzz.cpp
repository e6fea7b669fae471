// Fuzz target: the input as a replay, played on a console running the
// cartridge its state names (see cartridge_for) until its input is used up or
// a bound of frames has run; a refused one must leave the console exactly as
// it was.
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
    tavik::fuzz::load_and_run(&nes, data, size, "input.rpl", [](nes_context *n, const char *f) { return nes_load_replay(n, f) >= 0; }, 10, "a refused replay");
    return 0;
}
