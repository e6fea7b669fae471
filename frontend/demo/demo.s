; tavik demo cartridge: a picture, a ball that joypad 1 moves, and a tone.
;
;   picture  a checkered sky, the word TAVIK in big blocks, green ground
;   D-pad    moves the ball sprite two pixels per frame
;   A        holds a 440 Hz square wave on pulse channel 1 while pressed
;
; NROM-128, horizontal mirroring, CHR ROM. Everything after start-up happens
; in the NMI handler, once per vertical blank.
.segment "HEADER"
    .byte "NES", $1A, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0

PPUCTRL   = $2000
PPUMASK   = $2001
PPUSTATUS = $2002
OAMADDR   = $2003
PPUSCROLL = $2005
PPUADDR   = $2006
PPUDATA   = $2007
SQ1_VOL   = $4000
SQ1_SWEEP = $4001
SQ1_LO    = $4002
SQ1_HI    = $4003
OAMDMA    = $4014
SND_CHN   = $4015
JOY1      = $4016

; Joypad bits as read, A first: after eight reads shifted in from the right,
; A ends in bit 7.
BTN_A     = $80
BTN_UP    = $08
BTN_DOWN  = $04
BTN_LEFT  = $02
BTN_RIGHT = $01

; Pulse timer period for 440 Hz: 1789773 / (16 * (253 + 1)) = 440.4 Hz.
TONE_PERIOD = 253

TILE_CHECKER = 4
TILE_GRASS   = 1
TILE_EARTH   = 2
TILE_BALL    = 5

oam      = $0200        ; sprite page copied by OAM DMA every frame
buttons  = $10
previous = $11
ptr      = $12          ; 2 bytes
row      = $14

.segment "CODE"
reset:
    sei
    cld
    ldx #$FF
    txs
    inx                 ; X = 0
    stx PPUCTRL         ; no NMI yet
    stx PPUMASK         ; rendering off while the picture is written
    stx $4010           ; no DMC interrupt
    lda #$40
    sta $4017           ; no frame interrupt
    bit PPUSTATUS
@vblank1:
    bit PPUSTATUS
    bpl @vblank1
    ; Clear RAM; the sprite page gets Y = $FF (off screen).
    lda #0
@clear:
    sta $00,x
    sta $0100,x
    sta $0300,x
    sta $0400,x
    sta $0500,x
    sta $0600,x
    sta $0700,x
    inx
    bne @clear
    lda #$FF
@hide:
    sta oam,x
    inx
    bne @hide
@vblank2:
    bit PPUSTATUS
    bpl @vblank2

    jsr load_palettes
    jsr draw_background

    ; The ball: sprite 0 in the middle of the sky.
    lda #120
    sta oam+0           ; Y
    lda #TILE_BALL
    sta oam+1           ; tile
    lda #0
    sta oam+2           ; attributes: sprite palette 0, in front
    lda #124
    sta oam+3           ; X

    lda #$01
    sta SND_CHN         ; pulse 1 on, silent until A
    lda #%10110000      ; duty 50 %, length halted, constant volume 0
    sta SQ1_VOL
    lda #$08            ; sweep off (negate set so it never mutes the channel)
    sta SQ1_SWEEP

    bit PPUSTATUS
@vblank3:
    bit PPUSTATUS
    bpl @vblank3
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL
    lda #%10000000      ; NMI at vertical blank, both pattern tables at $0000
    sta PPUCTRL
    lda #%00011110      ; background and sprites, left column included
    sta PPUMASK
@forever:
    jmp @forever

load_palettes:
    lda #$3F
    sta PPUADDR
    lda #$00
    sta PPUADDR
    ldx #0
@loop:
    lda palettes,x
    sta PPUDATA
    inx
    cpx #32
    bne @loop
    rts

; Name table $2000: rows 0-5 checkered sky, row 24 grass, rows 25-29 earth,
; the word in rows 9-13; then the attribute table.
draw_background:
    lda #$20
    sta PPUADDR
    lda #$00
    sta PPUADDR
    lda #0
    sta row
@rows:
    lda row
    ldy #TILE_CHECKER
    cmp #6
    bcc @fill
    ldy #0
    cmp #24
    bcc @fill
    ldy #TILE_GRASS
    cmp #25
    bcc @fill
    ldy #TILE_EARTH
@fill:
    tya
    ldx #32
@cols:
    sta PPUDATA
    dex
    bne @cols
    inc row
    lda row
    cmp #30
    bne @rows
    ; Attribute table: 64 bytes, one palette per 16 x 16 pixel quarter.
    ldx #0
@attr:
    lda attributes,x
    sta PPUDATA
    inx
    cpx #64
    bne @attr
    ; The word: five rows of 23 tiles from column 4 of row 9.
    lda #<word
    sta ptr
    lda #>word
    sta ptr+1
    lda #$21            ; $2000 + 9 * 32 + 4 = $2124
    ldx #$24
    ldy #5
@word_rows:
    pha
    sta PPUADDR
    stx PPUADDR
    tya
    pha
    ldy #0
@word_cols:
    lda (ptr),y
    sta PPUDATA
    iny
    cpy #23
    bne @word_cols
    pla
    tay
    clc
    lda ptr
    adc #23
    sta ptr
    bcc :+
    inc ptr+1
:   txa
    clc
    adc #32
    tax
    pla
    adc #0
    dey
    bne @word_rows
    rts

nmi:
    pha
    txa
    pha
    tya
    pha
    lda #0
    sta OAMADDR
    lda #>oam
    sta OAMDMA
    lda #0
    sta PPUSCROLL
    sta PPUSCROLL

    ; Read the eight buttons of pad 1.
    lda buttons
    sta previous
    lda #1
    sta JOY1
    lda #0
    sta JOY1
    ldx #8
@read:
    lda JOY1
    lsr a
    rol buttons
    dex
    bne @read

    ; Move the ball.
    lda buttons
    and #BTN_UP
    beq :+
    dec oam+0
    dec oam+0
:   lda buttons
    and #BTN_DOWN
    beq :+
    inc oam+0
    inc oam+0
:   lda buttons
    and #BTN_LEFT
    beq :+
    dec oam+3
    dec oam+3
:   lda buttons
    and #BTN_RIGHT
    beq :+
    inc oam+3
    inc oam+3
:
    ; The tone: start on the press of A (a write to $4003 restarts the
    ; waveform), silence on the release.
    lda buttons
    eor previous
    and #BTN_A
    beq @done
    lda buttons
    and #BTN_A
    beq @off
    lda #%10111111      ; duty 50 %, length halted, constant volume 15
    sta SQ1_VOL
    lda #<TONE_PERIOD
    sta SQ1_LO
    lda #>TONE_PERIOD
    sta SQ1_HI
    jmp @done
@off:
    lda #%10110000
    sta SQ1_VOL
@done:
    pla
    tay
    pla
    tax
    pla
irq:
    rti

.segment "RODATA"
palettes:
    ; Background: 0 sky, 1 blocks of the word, 2 ground, 3 unused.
    .byte $0F, $11, $21, $31
    .byte $0F, $16, $27, $38
    .byte $0F, $0A, $1A, $17
    .byte $0F, $00, $10, $30
    ; Sprites: 0 the ball.
    .byte $0F, $16, $26, $30
    .byte $0F, $00, $10, $30
    .byte $0F, $00, $10, $30
    .byte $0F, $00, $10, $30

; One byte per 32 x 32 pixel area, eight per row of areas; each 2-bit field
; picks the palette of one 16 x 16 quarter.
attributes:
    .byte $00, $00, $00, $00, $00, $00, $00, $00    ; rows 0-3 sky
    .byte $00, $00, $00, $00, $00, $00, $00, $00    ; rows 4-7
    .byte $55, $55, $55, $55, $55, $55, $55, $55    ; rows 8-11: the word
    .byte $55, $55, $55, $55, $55, $55, $55, $55    ; rows 12-15
    .byte $00, $00, $00, $00, $00, $00, $00, $00    ; rows 16-19
    .byte $00, $00, $00, $00, $00, $00, $00, $00    ; rows 20-23
    .byte $AA, $AA, $AA, $AA, $AA, $AA, $AA, $AA    ; rows 24-27 ground
    .byte $AA, $AA, $AA, $AA, $AA, $AA, $AA, $AA    ; rows 28-29

; TAVIK: letters of 3 x 5 blocks, two columns apart; 3 is the solid block.
word:
    .byte 3, 3, 3, 0, 0, 0, 3, 0, 0, 0, 3, 0, 3, 0, 0, 3, 3, 3, 0, 0, 3, 0, 3
    .byte 0, 3, 0, 0, 0, 3, 0, 3, 0, 0, 3, 0, 3, 0, 0, 0, 3, 0, 0, 0, 3, 3, 0
    .byte 0, 3, 0, 0, 0, 3, 3, 3, 0, 0, 3, 0, 3, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0
    .byte 0, 3, 0, 0, 0, 3, 0, 3, 0, 0, 3, 0, 3, 0, 0, 0, 3, 0, 0, 0, 3, 3, 0
    .byte 0, 3, 0, 0, 0, 3, 0, 3, 0, 0, 0, 3, 0, 0, 0, 3, 3, 3, 0, 0, 3, 0, 3

.segment "VECTORS"
    .word nmi, reset, irq

.segment "CHARS"
    ; Tile 0: blank (the backdrop colour).
    .res 16, $00
    ; Tile 1: solid colour 1.
    .byte $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF
    .byte $00, $00, $00, $00, $00, $00, $00, $00
    ; Tile 2: solid colour 2.
    .byte $00, $00, $00, $00, $00, $00, $00, $00
    .byte $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF
    ; Tile 3: a block of colour 3 with a colour 1 edge on its right and bottom.
    .byte $FF, $FF, $FF, $FF, $FF, $FF, $FF, $FF
    .byte $FE, $FE, $FE, $FE, $FE, $FE, $FE, $00
    ; Tile 4: 4 x 4 pixel checks of colours 1 and 2.
    .byte $F0, $F0, $F0, $F0, $0F, $0F, $0F, $0F
    .byte $0F, $0F, $0F, $0F, $F0, $F0, $F0, $F0
    ; Tile 5: the ball, colour 1 with a colour 3 highlight.
    .byte $3C, $7E, $FF, $FF, $FF, $FF, $7E, $3C
    .byte $00, $30, $70, $60, $00, $00, $00, $00
