// Cartridge: the iNES image loader, the blank cartridge that stands in for an
// image that cannot be used, and the battery-backed RAM file beside the image.
//
// An image is read strictly in sequence: 16-byte header, optional 512-byte
// trainer, PRG ROM (16 KB units), CHR ROM (8 KB units). An image that is not an
// iNES file or is shorter than its header promises is refused: the console then
// runs the blank cartridge instead of reading past the end of a buffer.
#include "nes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

constexpr int HEADER_SIZE = 16;
constexpr int TRAINER_SIZE = 512;
constexpr int SRAM_SIZE = 8192;
constexpr int PRG_BANK_SIZE = 16384;
constexpr int CHR_BANK_SIZE = 8192;

// Header bytes 4-7.
constexpr int H_PRG_BANKS = 4;
constexpr int H_CHR_BANKS = 5;
constexpr int H_FLAGS6 = 6;
// Flags 6 bits.
constexpr uint8_t F6_BATTERY = 0x02; // battery-backed RAM at $6000-$7FFF
constexpr uint8_t F6_TRAINER = 0x04; // 512-byte trainer before the PRG ROM

constexpr uint8_t INES_MAGIC[4] = {'N', 'E', 'S', 0x1A};
constexpr uint8_t OPCODE_NOP = 0xEA; // the blank cartridge runs NOPs from $EAEA

// A buffer the loader cannot do without: a failed allocation leaves no usable
// console, so the process ends (with a failure status) after one log line.
uint8_t *alloc_or_die(size_t size, const char *message)
{
    uint8_t *p = static_cast<uint8_t *>(std::calloc(size, 1));
    if (!p) {
        log_printf("%s", message);
        std::exit(EXIT_FAILURE);
    }
    return p;
}

void release(uint8_t *&p)
{
    std::free(p);
    p = nullptr;
}

void release_all(cartridge *cart)
{
    release(cart->trainer);
    release(cart->sram);
    release(cart->prom);
    release(cart->crom);
    std::free(cart->full_path);
    cart->full_path = nullptr;
}

// The image path whole; the record's cut copy when the whole one could not be
// kept (its allocation failed).
const char *image_path(const cartridge *cart) { return cart->full_path ? cart->full_path : cart->path; }

// Copies with a limit of CART_PATH_MAX bytes and zero-fills behind the text.
// One byte is always kept for the terminator, so a longer path is cut to 259
// characters rather than left unterminated.
void copy_path(char out[CART_PATH_MAX], const char *path)
{
    std::memset(out, 0, CART_PATH_MAX);
    std::strncpy(out, path, CART_PATH_MAX - 1);
}

// Zeroed record (empty path), header "NES" 0x1A with one PRG and one CHR bank,
// mapper 0, horizontal mirroring, no battery; PRG all NOPs, CHR zeros. An
// allocation that fails here leaves its buffer none: the bus then reads 0.
void build_blank(cartridge *cart)
{
    std::memset(static_cast<void *>(cart), 0, sizeof *cart);
    std::memcpy(cart->header, INES_MAGIC, sizeof INES_MAGIC);
    cart->header[H_PRG_BANKS] = 1;
    cart->header[H_CHR_BANKS] = 1;
    cart->prom = static_cast<uint8_t *>(std::malloc(PRG_BANK_SIZE));
    if (cart->prom) std::memset(cart->prom, OPCODE_NOP, PRG_BANK_SIZE);
    cart->crom = static_cast<uint8_t *>(std::calloc(CHR_BANK_SIZE, 1));
}

bool read_exact(FILE *f, uint8_t *buf, size_t size) { return std::fread(buf, 1, size, f) == size; }

// Battery RAM from the ".srm" file beside the image; zeros when there is none
// or it is short.
void load_sram(cartridge *cart)
{
    cart->sram = alloc_or_die(SRAM_SIZE, "failed to allocate cartridge sram buffer !\n");
    const std::string name = cart_srm_name(image_path(cart));
    if (name.empty()) return;
    FILE *f = std::fopen(name.c_str(), "rb");
    if (!f) return;
    size_t got = std::fread(cart->sram, 1, SRAM_SIZE, f);
    (void)got; // a short file leaves the rest zero
    std::fclose(f);
}

// Reads the image after its path was stored; false when it is refused.
bool load_image(cartridge *cart, FILE *f)
{
    if (!read_exact(f, cart->header, HEADER_SIZE)) return false;
    if (std::memcmp(cart->header, INES_MAGIC, sizeof INES_MAGIC) != 0) return false;
    // Every mapper maps at least one PRG bank.
    if (cart->header[H_PRG_BANKS] == 0) return false;

    const uint8_t flags6 = cart->header[H_FLAGS6];
    if (flags6 & F6_TRAINER) {
        // The trainer is kept but not mapped into any address space.
        cart->trainer = alloc_or_die(TRAINER_SIZE, "failed to allocate cartridge trainer buffer !\n");
        if (!read_exact(f, cart->trainer, TRAINER_SIZE)) return false;
    }
    if (flags6 & F6_BATTERY) load_sram(cart);

    const size_t prg_size = size_t(cart->header[H_PRG_BANKS]) * PRG_BANK_SIZE;
    cart->prom = alloc_or_die(prg_size, "failed to allocate cartridge prom buffer !\n");
    if (!read_exact(f, cart->prom, prg_size)) return false;

    // No CHR ROM: the cartridge carries 8 KB of CHR RAM instead.
    if (cart->header[H_CHR_BANKS] == 0) {
        cart->chr_is_ram = 1;
        cart->header[H_CHR_BANKS] = 1;
    }
    const size_t chr_size = size_t(cart->header[H_CHR_BANKS]) * CHR_BANK_SIZE;
    cart->crom = alloc_or_die(chr_size, "failed to allocate cartridge crom buffer !\n");
    if (!cart->chr_is_ram && !read_exact(f, cart->crom, chr_size)) return false;
    return true;
}

} // namespace

int cart_load(cartridge *cart, const char *path)
{
    std::memset(static_cast<void *>(cart), 0, sizeof *cart);
    copy_path(cart->path, path ? path : "");
    FILE *f = (path && path[0]) ? std::fopen(path, "rb") : nullptr;
    if (!f) {
        build_blank(cart);
        return 0;
    }
    // Without memory for the whole path the record's cut copy names the
    // battery file, as for a path that fits.
    cart->full_path = strdup(path);
    bool ok = load_image(cart, f);
    std::fclose(f);
    if (!ok) {
        // Nothing of a refused image is kept, and no battery file is written
        // for it: the blank cartridge has no battery bit.
        release_all(cart);
        build_blank(cart);
        return 0;
    }
    return 1;
}

void cart_free(cartridge *cart)
{
    if ((cart->header[H_FLAGS6] & F6_BATTERY) && cart->sram) {
        const std::string name = cart_srm_name(image_path(cart));
        file_writer w;
        if (!name.empty() && file_begin(&w, name.c_str())) {
            // A failed write is logged and keeps the battery file of the last run.
            file_put(&w, cart->sram, SRAM_SIZE);
            file_commit(&w);
        }
    }
    release_all(cart);
}

// The image name with ".srm" in place of a ".nes" ending (any case), or with
// ".srm" appended to any other name.
std::string cart_srm_name(const char *path)
{
    if (!path) return {};
    size_t n = std::strlen(path);
    if (n > 4 && strcasecmp(path + n - 4, ".nes") == 0) n -= 4;
    return std::string(path, n) + ".srm";
}

// The same name in a CART_PATH_MAX buffer. When the name with its terminator
// does not fit, the result is the empty name rather than a name cut to fit,
// which could be the name of some other file.
void cart_srm_path(const char *path, char out[CART_PATH_MAX])
{
    std::memset(out, 0, CART_PATH_MAX);
    const std::string name = cart_srm_name(path);
    if (name.size() < CART_PATH_MAX) std::memcpy(out, name.c_str(), name.size());
}
