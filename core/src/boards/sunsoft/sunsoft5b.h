// The Sunsoft 5B's sound: the FME-7 with a Yamaha YM2149F inside (the NESdev
// wiki's "Sunsoft 5B audio"), which Gimmick! plays its music on. $C000-$DFFF
// selects one of sixteen internal registers, $E000-$FFFF writes it:
//   $00-$05  tone periods of channels A, B, C (12 bits: low byte, high nibble)
//   $06      noise period (5 bits)
//   $07      mixer: bits 0-2 tone off on A/B/C, bits 3-5 noise off on A/B/C
//   $08-$0A  volumes of A, B, C: bits 3-0 the level, bit 4 the envelope's instead
//   $0B-$0C  envelope period (16 bits)
//   $0D      envelope shape (continue, attack, alternate, hold); a write
//            starts the envelope over
//   $0E-$0F  the I/O ports, which lead nowhere on the cartridge
//
// Timing: the chip runs from the CPU clock with the YM2149F's divider by two
// in force (its SEL pin low), so a tone toggles every 16 x period CPU clocks
// (frequency = clock / (32 x period)), the noise takes a new bit every
// 32 x period clocks, and the envelope, which has 32 steps per ramp in this
// mode, steps every 16 x period clocks (a ramp: clock / (512 x period)). A
// period of 0 acts as 1. Here all of them count in the chip's own step of
// 16 CPU clocks.
//
// Level: logarithmic, 1.5 dB per step of the envelope's 32 levels, so 3 dB
// per step of a channel's 16 fixed volumes (fixed volume v is the envelope's
// level 2v + 1; volume 0 is silent). The three channels add.
//
// The chip has no reset input on the cartridge: the console's reset button
// leaves it playing; the state block's zeros (a cartridge just loaded) are
// its power-on state, every register 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct sunsoft5b {
    uint8_t regs[16];     // the internal registers as written (see S5B_*)
    uint8_t select;       // the last byte written to $C000-$DFFF
    uint8_t prescale;     // CPU clocks into the present chip step (0-15)
    uint8_t tone_high;    // bit n: channel n's square is high
    uint8_t env_step;     // position in the envelope's ramp (0-31)
    uint8_t env_attack;   // 1 while the ramp rises
    uint8_t env_holding;  // 1 once the envelope has stopped (at env_level)
    uint8_t env_level;    // the level it holds at
    uint16_t tone_count[3]; // chip steps since each channel's last toggle
    uint16_t noise_count; // chip steps since the noise's last shift
    uint16_t env_count;   // chip steps since the envelope's last step
    uint16_t reserved;    // 0 (no padding: the state compares byte by byte)
    // The noise's 17-bit shift register, kept XORed with its power-on value 1
    // so that the zeroed block is the chip at power-on (the register itself
    // is never 0).
    uint32_t noise_shift;
};

enum : int {
    S5B_TONE_A_LO = 0x0,
    S5B_TONE_C_HI = 0x5,
    S5B_NOISE_PERIOD = 0x6,
    S5B_MIXER = 0x7,
    S5B_VOLUME_A = 0x8,
    S5B_ENV_LO = 0xB,
    S5B_ENV_HI = 0xC,
    S5B_ENV_SHAPE = 0xD,
};
// Register $07: a set bit takes the tone (bits 0-2) or the noise (bits 3-5)
// off a channel; a channel with both off holds its level.
constexpr uint8_t S5B_TONE_OFF = 0x01, S5B_NOISE_OFF = 0x08;
// Registers $08-$0A.
constexpr uint8_t S5B_USE_ENVELOPE = 0x10, S5B_VOLUME = 0x0F;
// Register $0D.
constexpr uint8_t S5B_HOLD = 0x1, S5B_ALTERNATE = 0x2, S5B_ATTACK = 0x4, S5B_CONTINUE = 0x8;
// $C000: a select byte whose high nibble is not 0 shuts the data port, as the
// AY-3-8910's chip-select address bits do.
constexpr uint8_t S5B_SELECT_REGISTER = 0x0F, S5B_SELECT_CHIP = 0xF0;

constexpr int S5B_CLOCKS_PER_STEP = 16; // CPU clocks per chip step
constexpr int S5B_ENV_LEVELS = 32;
constexpr int32_t S5B_NOISE_CYCLE = 131071; // the shift register's sequence, 2^17 - 1

// The DAC's output for each 5-bit level, in the 2A03 mixer's sample units:
// 1.5 dB per level down from the top, level 0 silent. The top, where the
// chip's output meets the 2A03's, is taken as a 2A03 pulse at volume 15
// (3705): one 5B channel at full volume as loud as one 2A03 pulse at full
// volume.
constexpr int32_t S5B_FULL_LEVEL = 3705;
constexpr std::array<int32_t, S5B_ENV_LEVELS> s5b_dac_table()
{
    constexpr double LEVEL_RATIO = 0.8413951416451951; // 10^(-1.5 / 20): 1.5 dB down
    std::array<int32_t, S5B_ENV_LEVELS> t{};
    double v = S5B_FULL_LEVEL;
    for (int level = S5B_ENV_LEVELS - 1; level > 0; level--) {
        t[std::size_t(level)] = int32_t(v + 0.5);
        v *= LEVEL_RATIO;
    }
    return t;
}
constexpr std::array<int32_t, S5B_ENV_LEVELS> S5B_DAC = s5b_dac_table();

// $C000-$DFFF (addr_is_data false) or $E000-$FFFF.
void s5b_write(sunsoft5b *c, bool addr_is_data, uint8_t v);
// n CPU clocks, leaving exactly what n single clocks leave.
void s5b_clock(sunsoft5b *c, int64_t n);
// The three channels' sum (0 for silence, up to 3 x S5B_DAC[31]).
int32_t s5b_output(const sunsoft5b *c);
// CPU clocks (at least 1) over which the output surely holds: it may change
// at the last of them at the earliest. Large when nothing audible moves.
int32_t s5b_steady(const sunsoft5b *c);
// The envelope's level now (0-31), and a channel's 5-bit level.
int s5b_envelope_level(const sunsoft5b *c);
int s5b_channel_level(const sunsoft5b *c, int ch);
// The noise shift register's present value (bit 0 the noise's output).
inline uint32_t s5b_noise_register(const sunsoft5b *c) { return c->noise_shift ^ 1u; }
