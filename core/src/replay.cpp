// Replay record: one byte per joypad port read, appended while recording and
// fed back to the CPU while a replay plays. The running record file comes with
// save states; until then the stream is kept only as a position.
#include "nes.h"

#include <cstdio>

void replay_init(replay_state *r)
{
    r->mode = REPLAY_RECORD;
    replay_restart(r);
}

void replay_restart(replay_state *r) { r->pos = 0; }

void replay_close(replay_state *r)
{
    if (r->file) std::fclose(r->file);
    r->file = nullptr;
}

uint8_t replay_byte(replay_state *r, uint8_t v)
{
    if (r->mode == REPLAY_RECORD) {
        if (r->file) std::fputc(v, r->file);
    } else {
        int c = r->file ? std::fgetc(r->file) : EOF;
        v = (c == EOF) ? 0 : uint8_t(c);
    }
    r->pos += 1;
    return v;
}
