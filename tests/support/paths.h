// Where the tests find their cartridges.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>

namespace tavik::test {

inline bool file_exists(const std::string &p)
{
    struct stat st;
    return stat(p.c_str(), &st) == 0;
}

// A project fixture cartridge, assembled at build time.
inline std::string fixture(const std::string &name) { return std::string(TAVIK_FIXTURES_DIR) + "/" + name; }

// A third-party test cartridge under the shared roms folder.
inline std::string shared_rom(const std::string &rel) { return std::string(TAVIK_ROMS_DIR) + "/" + rel; }

} // namespace tavik::test

// Skips the current test when a third-party cartridge is absent.
#define TAVIK_REQUIRE_ROM(path)                                                   \
    do {                                                                          \
        if (!tavik::test::file_exists(path))                                      \
            GTEST_SKIP() << "test cartridge not present: " << (path);             \
    } while (0)
