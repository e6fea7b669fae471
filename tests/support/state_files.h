// Shared by the save-state and replay tests: temporary folders, cartridge
// copies (so battery RAM files land there), frame hashes and file bytes.
#pragma once

#include "paths.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavik::test {

// A folder of the test's own, removed with everything in it.
class TempDir {
public:
    TempDir()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tavik-test-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (mkdtemp(buf.data())) path_ = buf.data();
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The cartridge copied into dir; its battery RAM file is then written there.
inline std::string copy_rom(const std::string &rom, const TempDir &dir)
{
    std::string to = dir.file(std::filesystem::path(rom).filename().string());
    std::filesystem::copy_file(rom, to, std::filesystem::copy_options::overwrite_existing);
    return to;
}

inline std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

inline int32_t le32(const std::vector<uint8_t> &b, size_t at)
{
    return int32_t(uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24);
}

inline void put_le32(std::vector<uint8_t> &b, size_t at, int32_t v)
{
    for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(uint32_t(v) >> (8 * i));
}

// FNV-1a over the pixels of lines first..last of a 256-pixel-wide frame.
inline uint64_t frame_hash(const std::vector<uint32_t> &px, int first = 0, int last = 239)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = size_t(first) * 256; i < size_t(last + 1) * 256 && i < px.size(); i++) {
        h ^= px[i];
        h *= 1099511628211ull;
    }
    return h;
}

} // namespace tavik::test
