/* tavikcore: the NES console core.
 *
 * One console is one nes_context record, owned by the caller and passed by
 * address to every call. Sub-records carry the fields of the saved record image
 * in the same order; the image itself (8752 bytes, 4-byte reference slots) is
 * written and read field by field, so pointers here are native.
 *
 * Exports have C linkage: the console family nes_*, the memory bus bus_*, and
 * the debugger ndb_*.
 */
#ifndef TAVIK_TAVIKCORE_H
#define TAVIK_TAVIKCORE_H

#include <stdint.h>
#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The exported calls: on Windows exported while the library itself is built
   (TAVIK_BUILDING_CORE) and imported by its users; elsewhere given default
   visibility in a library whose other symbols are hidden. */
#if defined(_WIN32)
#if defined(TAVIK_BUILDING_CORE)
#define TAVIK_API __declspec(dllexport)
#else
#define TAVIK_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define TAVIK_API __attribute__((visibility("default")))
#else
#define TAVIK_API
#endif

/* ---- run_flags bits -------------------------------------------------- */
#define NES_EXIT    0x00001u /* the thread leaves its loop and ends */
#define NES_RESET   0x00002u /* run the reset sequence before the next frame */
#define NES_PAUSE   0x00004u /* no frames are run */
#define NES_PAUSED  0x40000u /* the thread made an idle pass since the flag was cleared */

/* ---- pad word bits (set = pressed); bits 0-7 shift out A first -------- */
#define PAD_A         0x00000001u
#define PAD_B         0x00000002u
#define PAD_SELECT    0x00000004u
#define PAD_START     0x00000008u
#define PAD_UP        0x00000010u
#define PAD_DOWN      0x00000020u
#define PAD_LEFT      0x00000040u
#define PAD_RIGHT     0x00000080u
#define PAD_TURBO_A   0x01000000u
#define PAD_TURBO_B   0x02000000u
#define PAD_SIGNATURE 0x04000000u

#define REPLAY_RECORD 0
#define REPLAY_PLAY   1

/* The record image saved in state files and replays. */
#define NES_IMAGE_SIZE 8752

/* ---- memory bus ------------------------------------------------------ */
struct mem_block;
typedef uint8_t (*mem_read_fn)(struct mem_block *block, int offset);
typedef void (*mem_write_fn)(struct mem_block *block, int offset, uint8_t value);

#define MEM_ROM  0 /* read-only memory */
#define MEM_RAM  1 /* read-write memory */
#define MEM_PORT 2 /* register port: data is the owning unit's record */

typedef struct mem_block {
    int32_t      type;  /* MEM_ROM, MEM_RAM or MEM_PORT; stores need type != 0 */
    int32_t      size;  /* every offset is taken modulo size */
    uint8_t     *data;  /* the bytes, the unit record of a port, or none */
    mem_read_fn  read;  /* read callback or none */
    mem_write_fn write; /* write callback or none */
    /* Not in the record image: a cartridge block whose banks are finer than
       the block (8 KB of a 16 KB PRG block, 1 KB of a 4 KB pattern table) and
       not consecutive in the image has no data; its bytes are then in pages
       of 1 << page_shift bytes (page_shift 0: not paged). */
    uint8_t     *page[4];
    int32_t      page_shift;
} mem_block;

#define BUS_MEMORY 0
#define BUS_MIRROR 1

typedef struct bus_region {
    int32_t kind;  /* BUS_MEMORY or BUS_MIRROR; other values are passed over */
    int32_t start; /* first address */
    int32_t end;   /* last address, for reference only */
    union {
        mem_block *block; /* BUS_MEMORY: the block; a zero slot ends a table */
        uintptr_t  mask;  /* BUS_MIRROR: address AND mask (16 bits) */
    };
} bus_region;

#define CBUS_REGIONS 8
#define CBUS_BLOCKS  6
#define PBUS_REGIONS 8
#define PBUS_BLOCKS  7

/* CPU bus blocks, in table order of cbus_blocks */
enum { CBLK_RAM, CBLK_PPU, CBLK_APU, CBLK_SRAM, CBLK_PRG_LO, CBLK_PRG_HI };
/* PPU bus blocks, in table order of pbus_blocks */
enum { PBLK_PAT0, PBLK_PAT1, PBLK_NT0, PBLK_NT1, PBLK_NT2, PBLK_NT3, PBLK_PAL };

/* ---- CPU ------------------------------------------------------------- */
/* Status bits of ps */
#define PS_C 0x01u
#define PS_Z 0x02u
#define PS_I 0x04u
#define PS_D 0x08u
#define PS_B 0x10u
#define PS_R 0x20u /* no function; set at power-on and by every pull */
#define PS_V 0x40u
#define PS_N 0x80u

typedef struct cpu_state {
    uint16_t    pc;
    uint8_t     sp;
    uint8_t     ax;
    uint8_t     xi;
    uint8_t     yi;
    uint8_t     ps;
    bus_region *cbus;           /* reference: the CPU bus table */
    uint8_t     cram[2048];     /* work RAM; zero page and stack index it directly */
    int32_t     nmi_last;       /* nmi_line at the last boundary that sampled it */
    int32_t     nmi_line;       /* 0 asserted, 1 released */
    int32_t     irq_line;       /* 0 asserted, 1 released */
    int32_t     cycle_counter;  /* cycles since the last instruction; below 0 charges extras */
    int32_t     cycle_target;   /* base cycles of the opcode at pc */
    int32_t     stall_cycles;   /* cycles held by DMA, counting nothing */
    /* Not in the record image: CPU clock cycles since power-on (the reset
       sequence counts 7), for traces and the boards that time writes; during
       an access, the cycle that makes it. */
    uint64_t    cycles;
} cpu_state;

/* ---- PPU ------------------------------------------------------------- */
struct vdev_ops_t;

typedef struct ppu_state {
    uint8_t   regs[8];        /* last byte written to $2000+n; regs[2] status, regs[3] OAMADDR */
    uint8_t   oam[256];
    uint8_t   palette[32];    /* 6-bit colour indexes */
    const struct vdev_ops_t *vdev_ops; /* reference */
    void     *vdev;                    /* reference: the device handle */
    int32_t   toggle;         /* w: first or second PPUSCROLL/PPUADDR write */
    int32_t   fetch_phase;    /* pixel 0-7 within the current background tile */
    uint16_t  vaddr;          /* v */
    uint16_t  temp0;          /* t */
    uint16_t  temp1;          /* fine X */
    uint8_t   read_buffer;    /* PPUDATA read buffer */
    uint8_t  *bg_pattern;     /* reference: background pattern table */
    uint8_t  *spr_pattern;    /* reference: 8x8 sprite pattern table */
    uint8_t   bus_latch;      /* open-bus latch of the register port */
    uint8_t   bus_decay[8];   /* frames left before each latch bit fades */
    int32_t   clk;            /* dot counter of the frame: 341 * line + dot */
    int32_t   rx;             /* dot within the line, 0-340 */
    int32_t   odd_frame;
    int32_t   ry;             /* line */
    uint8_t   old_vblank;     /* status bit 7 before its last change */
    uint32_t *pixel;          /* reference: next pixel of the locked surface */
    int32_t   pitch;          /* surface line pitch in pixels */
    uint32_t  bg_shift_lo;
    uint32_t  bg_shift_hi;
    uint32_t  attr_shift;
    uint8_t   sprite_buf[16][4]; /* plane 0, plane 1, flags, next dot */
    uint8_t   sprite_count;
    uint8_t  *sprite0_entry;  /* reference: the sprite_buf entry of sprite 0, or none */
    uint32_t  colors[64];     /* 0x00RRGGBB for each colour index */
} ppu_state;

/* ---- APU ------------------------------------------------------------- */
struct adev_ops_t;

typedef struct apu_pulse {
    int32_t length, volume, env_start, env_divider, env_decay;
    int32_t sweep_divider, reserved, sweep_reload, sweep_mute;
    int32_t timer, step, output;
} apu_pulse;

typedef struct apu_triangle {
    int32_t length, reload, linear, timer, step, output;
} apu_triangle;

typedef struct apu_noise {
    int32_t length, volume, env_start, env_divider, env_decay, timer, shift, output;
} apu_noise;

typedef struct apu_dmc {
    int32_t bytes_left, bits_left, sample_buffer, buffer_empty, shift, address, silence, timer, level;
} apu_dmc;

/* What a debugger's scope shows of one frame: at each sample the APU put
   (every 20 APU steps, about 745 a frame), every channel's output level as
   the mixer took it and the mixed sample itself. Levels are the channels' DAC
   inputs: pulse and noise 0-15 (0 while low or silent), triangle 0-15 (its
   step's value), DMC 0-127 (a $4011 load of 128 or more gives more). */
#define APU_SCOPE_SAMPLES 800
enum { APU_SCOPE_PULSE1, APU_SCOPE_PULSE2, APU_SCOPE_TRIANGLE, APU_SCOPE_NOISE, APU_SCOPE_DMC, APU_SCOPE_CHANNELS };

typedef struct apu_scope {
    uint64_t frame;  /* the console's frames count once this frame had run */
    int32_t  count;  /* samples in the arrays, 0-APU_SCOPE_SAMPLES */
    uint8_t  level[APU_SCOPE_CHANNELS][APU_SCOPE_SAMPLES];
    int16_t  mixed[APU_SCOPE_SAMPLES];
} apu_scope;

struct apu_scope_ring;

typedef struct apu_state {
    uint8_t      regs[32];       /* last byte written to $4000+n; regs[21] the status image */
    int32_t      sample_tick;    /* steps since the buffer was taken, 0-14913 */
    int32_t      fs_countdown;
    int32_t      fs_step;
    int32_t      sample_countdown;
    int32_t      sample_index;
    apu_pulse    pulse1;
    apu_pulse    pulse2;
    apu_triangle triangle;
    apu_noise    noise;
    apu_dmc      dmc;
    const struct adev_ops_t *adev_ops; /* reference */
    void        *adev;                 /* reference: the device handle */
    int16_t     *buffer;               /* reference: the buffer being filled */
    /* The value last written to $4017, which the frame sequencer reads for
       its mode and interrupt inhibit: a read of port 2 overwrites regs[23]
       with the pad bit, and must not change the sequencer. The record image
       keeps it in the word of pulse1 that is otherwise reserved. */
    int32_t      frame_ctrl;
    /* Not in the record image: the capture a debugger's scope reads
       (ndb_apu_scope). scope is none unless one watches, so a sample costs
       one test; scope_ring keeps the capture's frames from the first watch
       until the console closes. */
    struct apu_scope_ring *scope;
    struct apu_scope_ring *scope_ring;
} apu_state;

/* ---- cartridge ------------------------------------------------------- */
#define CART_PATH_MAX 260

typedef struct cartridge {
    uint8_t  header[16];
    uint8_t *trainer;            /* reference: 512 bytes or none */
    uint8_t *sram;               /* reference: PRG RAM, sram_size bytes, or none */
    uint8_t *prom;               /* reference: PRG ROM */
    uint8_t *crom;               /* reference: CHR ROM or RAM */
    char     path[CART_PATH_MAX];
    int32_t  chr_is_ram;
    /* Not in the record image: sizes from the header (NES 2.0 fields, or
       the board's usual sizes under iNES 1). */
    int32_t  prg_size;           /* bytes of PRG ROM */
    int32_t  chr_size;           /* bytes of CHR ROM or RAM at crom */
    int32_t  sram_size;          /* bytes of PRG RAM at sram ($6000-$7FFF), battery-backed or not */
    int32_t  mapper;             /* the mapper number, 0-4095 */
    int32_t  submapper;          /* NES 2.0 submapper, else 0 */
    int32_t  nes2;               /* 1 for an NES 2.0 header */
    /* Not in the record image: the image path whole (path above keeps what
       fits), so the battery file beside the image is found for a path of any
       length; none for the blank cartridge. */
    char    *full_path;
} cartridge;

/* ---- mapper ---------------------------------------------------------- */
typedef struct mapper_state {
    cartridge  *cart;  /* reference */
    bus_region *cbus;  /* reference */
    bus_region *pbus;  /* reference */
    int32_t     number;
    union {
        struct {
            uint8_t     mapper_regs[6];
            uint8_t     shift;
            uint8_t     shift_count;
            int32_t     banksize;
            int32_t     bank0;
            int32_t     bank1;
            int32_t     chr_banksize;
            int32_t     chr_bank0;
            int32_t     chr_bank1;
        };
        /* Boards other than mappers 0-3 keep their registers (bank numbers,
           latches, IRQ counter, reload, enable) in these same 32 bytes, in a
           layout of their own, and re-derive everything else from them. */
        uint8_t board_regs[32];
    };
    /* Not in the record image: derived from the cartridge and the registers. */
    const struct mapper_ops *ops; /* the board's operations, or none */
    int32_t     submapper;        /* NES 2.0 submapper, else 0 */
    int32_t     irq;              /* 1 while the board asserts the CPU's IRQ input */
    int64_t     last_write_cycle; /* CPU cycle of the last write to the board's registers (MMC1) */
    uint64_t    audio_cycle;      /* the CPU cycle the board's sound is clocked up to (boards with sound) */
} mapper_state;

/* ---- joypads --------------------------------------------------------- */
typedef struct joypad_state {
    int32_t  strobe;
    int32_t  index[2];
    uint32_t pads[4];
    int32_t  turbo_count;
} joypad_state;

/* ---- replay ---------------------------------------------------------- */
typedef struct replay_state {
    int32_t mode;     /* REPLAY_RECORD or REPLAY_PLAY */
    FILE   *file;     /* reference: the running record */
    int32_t total;
    int32_t pos;
    char    path[260];
} replay_state;

/* ---- debugger -------------------------------------------------------- */
struct nes_context;

typedef struct ndb_state {
    struct nes_context *nes;  /* reference */
    int32_t  enabled;
    int32_t  bank_switched;
    int32_t  stop;
    int32_t  run_mode;
    uint16_t cur_pc;
    uint8_t  cur_opcode;
    int32_t  steps_left;
    int32_t  bpoints[16];
    int32_t  watches[16];
    uint16_t call_stack[128];
    int32_t  call_depth;
    int32_t  stepout_pc;
    int32_t  stepover_pc;
    int32_t  saved_enabled;
    /* Not in the record image: with the hook enabled, called before each
       instruction (instruction traces of the headless runner). */
    void   (*trace)(void *user, struct nes_context *nes);
    void    *trace_user;
    /* Not in the record image: 1 from a reset or replay request's suspend
       until the reset sequence resumes; a second request meanwhile keeps
       saved_enabled as the first one found it. */
    int32_t  reset_suspended;
} ndb_state;

/* ---- the console record ---------------------------------------------- */
#define NES_INTERNAL_SIZE 1024

typedef union nes_internal_space {
    uint8_t  bytes[NES_INTERNAL_SIZE];
    uint64_t align_u64; /* aligned for any member the core keeps there */
    void    *align_ptr;
} nes_internal_space;

typedef struct nes_context {
    cpu_state    cpu;
    ppu_state    ppu;
    apu_state    apu;
    mapper_state mapper;
    cartridge    cart;
    joypad_state pad;
    void        *hwnd;          /* reference: the video host (see vdev_host), or none */
    bus_region   cbus[CBUS_REGIONS];
    mem_block    cbus_blocks[CBUS_BLOCKS];
    bus_region   pbus[PBUS_REGIONS];
    mem_block    pbus_blocks[PBUS_BLOCKS];
    uint32_t     run_flags;
    replay_state replay;
    ndb_state    ndb;
    uint8_t      vram[4096];    /* four 1 KB nametables */
    /* Not in the record image: frames run since the console was opened (a
       reset or a loaded state keeps counting), for a front end's speed and
       frame readouts; written by the thread that runs the frames. */
    uint64_t     frames;
    /* Not in the record image, and not for the caller: the core's own state
       of the running console (the emulation thread, what the core derives
       from the fields above to run faster, switches its tests use), laid out
       as the core likes within this fixed space, so that changing it leaves
       this record's layout as it is. All zero is how nes_init and nes_open
       start it; a caller never reads or writes it. */
    nes_internal_space internal;
} nes_context;

/* ---- video host -------------------------------------------------------
 * The window argument of nes_init points to one of these (or is null for a
 * headless console, which renders frames and shows nothing). Callbacks are
 * made on the emulation thread, except where noted.
 */
typedef struct vdev_host {
    void *user;
    /* Show the 256x240 XRGB surface (pitch in pixels) scaled into dst
       (left, top, right, bottom of the client area). rendered is 1 for a new
       frame and 0 when a paused console shows the last one again. */
    void (*present)(void *user, const uint32_t *pixels, int pitch, const int dst[4], int rendered);
    /* The client area's size in pixels. */
    void (*client_size)(void *user, int *width, int *height);
    /* Repaint a border band with the window's background. */
    void (*invalidate)(void *user, int left, int top, int right, int bottom);
    /* Switch the window to full screen (1) or back (0). */
    void (*set_fullscreen)(void *user, int full);
    /* Draw one line of white text with a transparent background at (x, y). */
    void (*draw_text)(void *user, uint32_t *pixels, int pitch, int width, int height,
                      int x, int y, const char *text);
} vdev_host;

/* ---- console interface ----------------------------------------------- */
TAVIK_API int  nes_init(nes_context *nes, const char *path, void *hwnd);
TAVIK_API void nes_free(nes_context *nes);
/* A console without an emulation thread, for a front end that owns its frame
   loop (a libretro core, a fuzzer, a test): its frames run on whichever thread
   calls nes_run_frame, one per call, with the window argument's present
   callback made once per frame from inside the call.
   nes_open fills the record as nes_init does, with the sound output nes_init
   would open; it returns 1 when the cartridge loaded, 0 when the blank
   cartridge runs instead (the record must still be closed).
   nes_run_frame serves a pending reset and runs one frame, whatever the
   pause flags say; it returns 1, or 0 without running when a played replay
   is used up.
   nes_close releases what nes_open took (never nes_free on such a record).
   The other nes_* calls work on it as on a threaded console, from the thread
   that runs its frames, between two frames. */
TAVIK_API int  nes_open(nes_context *nes, const char *path, void *hwnd);
TAVIK_API int  nes_run_frame(nes_context *nes);
TAVIK_API void nes_close(nes_context *nes);
TAVIK_API void nes_reset(nes_context *nes);
TAVIK_API void nes_setrun(nes_context *nes, int run);
TAVIK_API int  nes_getrun(nes_context *nes);
TAVIK_API void nes_joypad(nes_context *nes, int pad, uint32_t key, int down);
TAVIK_API void nes_textout(nes_context *nes, int x, int y, const char *text, int timeout, int priority);
TAVIK_API int  nes_getfullscreen(nes_context *nes);
TAVIK_API int  nes_setfullscreen(nes_context *nes, int full);

/* Save states: a state_header, the 8752-byte record image, the cartridge's
   PRG RAM (battery-backed or not) and its CHR RAM. Each call returns the bytes
   the state occupies, or 0 when the file cannot be opened or is refused
   (foreign, short, or another cartridge's), or when the debugger holds the
   CPU mid-frame so the console cannot be stilled (one log line). A save that
   cannot be written whole logs one line, returns 0 and leaves the file that
   was at the path as it was. */
typedef struct state_header {
    char    magic[8];     /* "taviksav", no terminator */
    int32_t version;      /* 1 */
    int32_t header_size;  /* 28 */
    int32_t context_size; /* 8752 */
    int32_t sram_size;    /* bytes of PRG RAM that follow the image (cart.sram_size), else 0 */
    int32_t chrram_size;  /* bytes of CHR RAM that follow it (cart.chr_size, or the
                             8192 of TQROM beside its CHR ROM), else 0 */
} state_header;

/* The cartridge board for the mapper number of a 16-byte iNES or NES 2.0
   header: its name, or none when tavik has no board for that number (the
   console then runs the cartridge as mapper 0). *mapper, when given, gets
   the number. */
TAVIK_API const char *nes_header_board(const uint8_t *header, int *mapper);
TAVIK_API int  nes_save_game(nes_context *nes, const char *path);
TAVIK_API int  nes_load_game(nes_context *nes, const char *path);
/* The same states in memory, byte for byte what nes_save_game writes. A
   front end that keeps states itself (rewind, its own files) sizes its
   buffer with nes_state_size, which is fixed for a loaded cartridge.
   nes_save_state_mem returns the bytes written, or 0 (one log line) when the
   buffer is smaller than the state or the debugger holds the CPU.
   nes_load_state_mem returns the bytes the
   state occupies (bytes after it are not looked at), or 0 when the buffer is
   refused as a file is (foreign, short, or another cartridge's: one log line,
   and the console is left exactly as it was) or the debugger holds the CPU. */
TAVIK_API int  nes_state_size(const nes_context *nes);
TAVIK_API int  nes_save_state_mem(nes_context *nes, void *buffer, size_t size);
TAVIK_API int  nes_load_state_mem(nes_context *nes, const void *buffer, size_t size);
/* Replays: a save state followed by one byte per joypad port read. Both return
   the bytes copied, or -1 (file not opened or not written whole, not a record
   of this cartridge, no running record, or the running record itself); a
   failed save leaves the file that was at the path as it was. */
TAVIK_API int  nes_save_replay(nes_context *nes, const char *path);
TAVIK_API int  nes_load_replay(nes_context *nes, const char *path);

/* Sound output through the sound card. The settings are the process's: sound
   outputs that nes_init opens later take them, and the console given (or none)
   has them applied at once while it runs: volume, mute, latency at once,
   another device or rate by reopening the output, the mixer, filters and
   channel volumes from the next frame's end. Consoles paced by the clock or
   unpaced (TAVIK_AUDIO) play nothing and only keep them. Values out of range
   are kept clamped into it (nes_get_sound shows them as kept). */
enum { NES_MIXER_CONSOLE = 0, NES_MIXER_LINEAR = 1 };
enum {
    NES_CHANNEL_PULSE1, NES_CHANNEL_PULSE2, NES_CHANNEL_TRIANGLE, NES_CHANNEL_NOISE, NES_CHANNEL_DMC,
    NES_CHANNEL_CARTRIDGE, NES_SOUND_CHANNELS
};
typedef struct nes_sound {
    int32_t volume;      /* 0-100; 100 plays the APU's samples as they are */
    int32_t mute;        /* 1: silence, the console keeps its pace */
    int32_t buffers;     /* unused: the sound card plays the band-limited output, whose
                            latency is latency_ms (kept for the record's layout) */
    char    device[256]; /* an output's name from nes_sound_output_name; "" the default */
    /* The band-limited output (every output but the exact samples' tests). */
    int32_t rate;        /* output rate in Hz (8000-192000); 0 the card's own */
    int32_t latency_ms;  /* delay from the console to the speaker, 20-200; 0 the default (40) */
    int32_t mixer;       /* NES_MIXER_CONSOLE (the 2A03's non-linear DACs) or NES_MIXER_LINEAR */
    int32_t filters;     /* 1 the console's output filters (90 Hz and 440 Hz high-pass, 14 kHz
                            low-pass); 0 none (only the DC offset is taken out) */
    int32_t channel_volume[NES_SOUND_CHANNELS]; /* 0-100 per channel (NES_CHANNEL_*); all six 0
                            (a zero-filled record) plays every channel whole: silence is `mute` */
} nes_sound;
/* nes_get_sound fills every field: change the ones wanted from there. */

/* 1 when the console plays with the settings, -1 when the named output could
   not be opened and the default one plays instead, 0 when the console plays
   through no sound card (the settings are kept for later outputs). */
TAVIK_API int  nes_set_sound(nes_context *nes, const nes_sound *sound);
TAVIK_API void nes_get_sound(nes_sound *sound);
/* The name of sound output `index` (0 on) copied into name; 1 when there is
   one, 0 past the last. */
TAVIK_API int  nes_sound_output_name(int index, char *name, int size);

/* ---- palettes ----------------------------------------------------------
   The colours a console draws in: 512 red, green, blue byte triples, 64
   colour indexes for each of the 8 combinations of PPUMASK's emphasis bits
   (combination = bits 7-5 as a number: 1 red, 2 green, 4 blue; entry
   64 * combination + index), or 64 triples, to which the emphasis is then
   applied as on the default table. A console starts with its default table,
   the one tavik has always drawn with. Greyscale (PPUMASK bit 0) shows, with
   a 64-colour table (the default too), the luma of each colour with the
   emphasis applied after it; with a 512-colour table, colour $x0 of the same
   brightness under the same emphasis, as the PPU does.
   The table lives beside the console, outside its saved record: states and
   replays do not carry it, and a loaded state is shown in the loading
   console's colours. */

/* Gives the console a table of `entries` (64 or 512) triples, copied; rgb
   null gives back the default table (entries not looked at). Returns 1, or 0
   when refused (entries neither 64 nor 512, or no memory): the console keeps
   its colours. The table takes effect at the start of the console's next
   frame, on the thread that runs its frames; it may be given from any thread,
   also while a threaded console (nes_init) runs: the hand-over is one atomic
   exchange, and a table given twice before a frame takes it is replaced by
   the later one. A paused console shows it from the first frame it runs
   again. */
TAVIK_API int  nes_set_palette(nes_context *nes, const uint8_t *rgb, int entries);
/* Reads a .pal file of 64 or 512 triples (192 or 1536 bytes, nothing else)
   into rgb as 512 triples, the 64-colour form with the default emphasis
   applied (its first 64 triples are then the file's own, the form
   nes_set_palette(nes, rgb, 64) takes with greyscale as on the default).
   Returns the file's entry count (64 or 512), or 0 with a one-line reason in
   why (the path, then what is wrong: missing, a folder, empty, a size of
   neither form, unreadable); rgb is then left as it was. why may be null. */
TAVIK_API int  nes_palette_read(const char *path, uint8_t rgb[512 * 3], char *why, int why_size);
/* The picture controls of nes_palette_composite. Neutral: hue 0, saturation
   1, contrast 1, brightness 0, gamma 2.2. hue_deg turns every hue by that
   many degrees, as a television's tint control (positive: $x6 red towards
   $x8 yellow); saturation and contrast scale the colour and the whole
   signal; brightness is added to each channel (1.0: black to white); gamma
   is the display gamma the picture is meant for, 2.2 (or 0 and below)
   leaving the decoded values as they are, a higher one darkening the
   mid-tones. Values beyond a channel's range are clipped. */
typedef struct nes_palette_signal {
    double hue_deg;
    double saturation;
    double contrast;
    double brightness;
    double gamma;
} nes_palette_signal;
/* The 512 colours of the NTSC PPU worked out from its composite signal (the
   measured levels of its video output, the twelve hue phases of the colour
   subcarrier, the emphasis attenuator) as a television decodes it, with the
   given controls (null: neutral). */
TAVIK_API void nes_palette_composite(const nes_palette_signal *signal, uint8_t rgb[512 * 3]);

/* ---- memory bus interface -------------------------------------------- */
TAVIK_API uint8_t  bus_readb(bus_region *bus, int addr);
TAVIK_API uint16_t bus_readw(bus_region *bus, int addr);
TAVIK_API void     bus_writeb(bus_region *bus, int addr, uint8_t value);
TAVIK_API void     bus_writew(bus_region *bus, int addr, uint16_t value);
/* The byte at addr without the side effects of a read: a register port gives
   the last byte written to (or latched by) its register, so a debugger can
   look at $2002 or $4016 without clearing the vertical blank flag or moving
   the joypad's read index; a read callback is not called. */
TAVIK_API uint8_t  bus_peekb(bus_region *bus, int addr);

/* ---- debugger interface ---------------------------------------------
 * Every ndb_* call takes the address of the console's ndb_state (&nes->ndb).
 */
/* ndb_set_debug types */
#define NDB_SUSPEND 0 /* enabled saved and cleared, a parked CPU released */
#define NDB_ENABLE  1
#define NDB_RESUME  2 /* call stack emptied, enabled restored */
/* ndb_cpu_runto modes (run_mode) */
#define NDB_RUN       0 /* until a breakpoint */
#define NDB_RUN_STEPS 1 /* n instructions */
#define NDB_STEP_IN   2
#define NDB_STEP_OUT  3
#define NDB_STEP_OVER 4
/* flow kinds given back by ndb_dasm_one_inst */
#define DASM_FLOW_NONE   0
#define DASM_FLOW_JUMP   1 /* JMP abs; JMP (ind) through a pointer at $8000 or above */
#define DASM_FLOW_BRANCH 2
#define DASM_FLOW_CALL   3 /* JSR */
#define DASM_FLOW_END    4 /* BRK, RTI, RTS */

#define NDB_DASM_LINES 32768 /* one possible line per byte of $8000-$FFFF */

/* One disassembled instruction (54 bytes). */
typedef struct dasm_entry {
    uint16_t pc;
    uint8_t  len;          /* 1-3 */
    uint8_t  opcode[3];    /* the bytes at pc, pc + 1, pc + 2, whatever len */
    char     asm_text[16]; /* the instruction's text ("asm" is a C++ keyword) */
    char     comments[32]; /* the caller's; the core never writes it */
} dasm_entry;

/* The whole-ROM disassembly, owned by the caller (1,835,012 bytes). */
typedef struct ndb_dasm_buffer {
    uint16_t   pc2instn[NDB_DASM_LINES]; /* by address - $8000: a mark while walking, the line after done */
    int32_t    count;                    /* lines in entries */
    dasm_entry entries[NDB_DASM_LINES];
} ndb_dasm_buffer;

TAVIK_API void ndb_set_debug(ndb_state *ndb, int type);
TAVIK_API void ndb_cpu_runto(ndb_state *ndb, int type, int n);
TAVIK_API int  ndb_add_bpoint(ndb_state *ndb, int address);
TAVIK_API void ndb_del_bpoint(ndb_state *ndb, int address);
TAVIK_API void ndb_add_watch(ndb_state *ndb, int address);
TAVIK_API void ndb_del_watch(ndb_state *ndb, int address);
TAVIK_API int  ndb_dasm_one_inst(ndb_state *ndb, int address, uint8_t *opcode, char *asm_text, char *comments,
                                 int *kind, uint16_t *target);
TAVIK_API void ndb_dasm_nes_rom_begin(ndb_state *ndb, ndb_dasm_buffer *buffer);
TAVIK_API void ndb_dasm_nes_rom_entry(ndb_state *ndb, ndb_dasm_buffer *buffer, int entry);
TAVIK_API int  ndb_dasm_nes_rom_done(ndb_state *ndb, ndb_dasm_buffer *buffer);
TAVIK_API int  ndb_dasm_pc2instn(ndb_state *ndb, ndb_dasm_buffer *buffer, int address);
/* Code patches. ndb_prg_offset gives the offset in cart.prom of the PRG ROM
   byte the CPU reads at address (in the bank the board maps there now), or -1
   where the address shows no PRG ROM (RAM, a register, an unmapped page); it
   has no side effect. ndb_patch_prg writes count bytes into PRG ROM at the
   bytes the CPU reads at address, address + 1 ...: never through the bus, so
   a board's registers see nothing and the banks stay as they were. The
   console is paused for the write (and run again after it when it was
   running); a CPU the debugger holds stays held. It returns the bytes written,
   fewer than count when it reaches an address without PRG ROM. */
TAVIK_API int  ndb_prg_offset(ndb_state *ndb, int address);
TAVIK_API int  ndb_patch_prg(ndb_state *ndb, int address, const uint8_t *bytes, int count);
TAVIK_API void ndb_dump_info(ndb_state *ndb, int type, char *text);
TAVIK_API void ndb_dump_ppu(ndb_state *ndb, uint32_t *pixels, int width, int height, int stride);
/* The APU's scope capture. ndb_apu_scope(ndb, 1) starts recording every
   sample's channel levels (nothing is recorded until then, and nothing the
   console computes changes); at each frame's end the frame is handed over.
   ndb_apu_scope_read copies the last frame handed over since the capture
   started into out: 1, or 0 when there is none yet (or no capture runs).
   Both are made from one thread (a front end's), while the console runs or
   not; the emulation thread never waits on them. */
TAVIK_API void ndb_apu_scope(ndb_state *ndb, int on);
TAVIK_API int  ndb_apu_scope_read(ndb_state *ndb, apu_scope *out);

/* ---- symbols ----------------------------------------------------------
 * Names and comments for addresses, read from the files beside a cartridge:
 * "<rom without extension>.dbg" (ld65 --dbgfile) and the label files
 * "<rom>.N.nl" (16 KB PRG bank N) and "<rom>.ram.nl", lines
 * "$ADDR#name#comment#". A name of code or data in PRG ROM is given only
 * while the board maps its bank at the address. A damaged file is ignored
 * with one log line (ndb_symbols_error says which); none stops a cartridge.
 */
typedef struct ndb_symbols ndb_symbols;
/* The table of whatever files exist (possibly empty); null only when out of
   memory. Free with ndb_symbols_free. */
TAVIK_API ndb_symbols *ndb_symbols_load(const char *rom_path);
TAVIK_API void        ndb_symbols_free(ndb_symbols *symbols);
TAVIK_API int         ndb_symbols_count(const ndb_symbols *symbols); /* named addresses */
/* "" or the message about the first damaged file (owned by the table). */
TAVIK_API const char *ndb_symbols_error(const ndb_symbols *symbols);
/* The name or source comment at a CPU address, or null (owned by the table).
   ndb may be null: then $8000-$FFFF names of banked code are not found. */
TAVIK_API const char *ndb_symbol_name(const ndb_symbols *symbols, ndb_state *ndb, int address);
TAVIK_API const char *ndb_symbol_comment(const ndb_symbols *symbols, ndb_state *ndb, int address);
/* The instruction at pc (its three bytes in opcode) with the name of its
   operand's address in place of the number: 1 when text was written, 0 when
   the operand has no name (text untouched). */
TAVIK_API int ndb_symbols_asm(const ndb_symbols *symbols, ndb_state *ndb, int pc, const uint8_t *opcode, char *text,
                              size_t size);

#ifdef __cplusplus
}
#endif

#endif
