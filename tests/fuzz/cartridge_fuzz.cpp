// Fuzz target: the input as a cartridge file. A cartridge that loads runs a
// few frames and must take its own save state back unchanged; a refused one
// must leave exactly the blank cartridge in the console.
#include "fuzz_console.h"

#include <cstdlib>
#include <sanitizer/common_interface_defs.h>
#include <vector>

namespace {

constexpr int FRAMES = 4;
nes_context nes;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tavik::fuzz::init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace tavik::fuzz;
    const std::string rom = write_input("input.nes", data, size);
    remove_battery_file(rom);
    const bool loaded = nes_open(&nes, rom.c_str(), nullptr) != 0;
    if (!loaded) blank_or_abort(&nes);
    for (int i = 0; i < FRAMES; i++) nes_run_frame(&nes);
    if (loaded) {
        const std::string state = write_input("input.sav", nullptr, 0);
        const int saved = nes_save_game(&nes, state.c_str());
        const std::vector<uint8_t> before = take(&nes).image;
        if (saved <= 0 || nes_load_game(&nes, state.c_str()) != saved) {
            __sanitizer_report_error_summary("tavik fuzz: the console's own state was not saved and loaded back");
            std::abort();
        }
        restored_fields_same_or_abort(before, take(&nes).image);
        nes_run_frame(&nes);
    }
    nes_close(&nes);
    remove_battery_file(rom);
    return 0;
}
