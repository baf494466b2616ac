#!/usr/bin/env node
// Test programs and tape damage for the emulator cases:
//
//   node fixtures.js jump OUT.prg     machine code at 0x2000, for -j 0x2000
//   node fixtures.js decoy OUT.prg    a BASIC program that prints DECOY
//   node fixtures.js big OUT.prg      a 16 KB BASIC program
//   node fixtures.js plain OUT.prg    BASIC: one PRINT, leaving the colours as the loader set them
//   node fixtures.js data OUT.prg ADDR HEX    a PRG of the bytes HEX at ADDR
//   node fixtures.js chain OUT.prg    BASIC: loads PART2 (,1,1) and PART3 (,1)
//   node fixtures.js prompt OUT.prg   BASIC: leaves LOAD"PART2",1,1 to run at the prompt
//   node fixtures.js probe OUT.prg    machine code at 0x2000: LEVEL, "", BAD by name
//   node fixtures.js clobber OUT.prg  machine code at 0x2000: one reader byte changed, LOAD
//   node fixtures.js restor OUT.prg   machine code at 0x2000: the KERNAL's RESTOR, LOAD
//   node fixtures.js reset OUT.prg    machine code at 0x2000: the KERNAL's reset routine
//   node fixtures.js hold OUT.prg     machine code at 0x2000: loads PART2, then waits
//   node fixtures.js wait OUT.prg SECONDS  machine code at 0x2000: loads PART1, waits, loads PART2
//   node fixtures.js flip TAP OFFSET  swaps a Novaload 0 pulse and 1 pulse
'use strict';

const fs = require('fs');

const NOVALOAD_PULSE_ZERO = 0x25;
const NOVALOAD_PULSE_ONE = 0x43;
const BASIC_START = 0x1001;

// Just the BASIC 3.5 keywords these programs use.
const TOKENS = {
  PRINT: 0x99, COLOR: 0xe7, SCNCLR: 0xe8, IF: 0x8b, THEN: 0xa7, LOAD: 0x93, POKE: 0x97,
  'PEEK(': [0xc2, 0x28], 'CHR$(': [0xc7, 0x28], '=': 0xb2, '+': 0xaa,
};

function tokenise(text) {
  const out = [];
  let quoted = false;
  for (let i = 0; i < text.length;) {
    if (text[i] === '"') quoted = !quoted;
    const keyword = quoted ? undefined : Object.keys(TOKENS).find((k) => text.startsWith(k, i));
    if (keyword) {
      out.push(...[TOKENS[keyword]].flat());
      i += keyword.length;
    } else {
      out.push(text.charCodeAt(i++));
    }
  }
  return out;
}

// A PRG of numbered BASIC lines at 0x1001, each linked to the next.
function basicPrg(lines) {
  const bytes = [BASIC_START & 0xff, BASIC_START >> 8];
  let address = BASIC_START;
  lines.forEach((line, n) => {
    const body = tokenise(line);
    address += 4 + body.length + 1;
    bytes.push(address & 0xff, address >> 8, (n + 1) * 10, 0, ...body, 0);
  });
  bytes.push(0, 0);
  return Buffer.from(bytes);
}

// White text on black, so what the program prints shows after the loader.
const OWN_COLOURS = 'COLOR 0,1:COLOR 4,1:COLOR 1,2,7:SCNCLR';

function jumpPrg() {
  const text = Buffer.from('JUMPED TO 2000').map((c) => (c >= 0x40 ? c & 0x3f : c));
  const code = [
    0xa9, 0x00, 0x8d, 0x15, 0xff,  // lda #0, sta $ff15: black background
    0x8d, 0x19, 0xff,              // sta $ff19: black border
    0xa2, text.length - 1,         // ldx #len-1
    0xbd, 0x20, 0x20,              // lda $2020,x: the text after the code
    0x9d, 0xed, 0x0d,              // sta $0ded,x: row 12, column 13
    0xa9, 0x71,                    // lda #$71: white
    0x9d, 0xed, 0x09,              // sta $09ed,x: its colour
    0xca, 0x10, 0xf2,              // dex, bpl
    0xa9, 0xa5, 0x8d, 0x00, 0x30,  // lda #$a5, sta $3000: the marker
    0x4c, 0x1d, 0x20,              // $201d: jmp $201d
  ];
  if (code.length !== 0x20) throw new Error('the text must start at 0x2020');
  return Buffer.from([0x00, 0x20, ...code, ...text]);
}

// Fills the program out to 16 KB with bytes from a fixed generator, so that
// every page differs and any byte loaded wrong shows.
function bigPrg() {
  const program = basicPrg([OWN_COLOURS, 'PRINT "BIG PROGRAM LOADED"']);
  const out = Buffer.alloc(2 + 16384);
  program.copy(out);
  let x = 0x2545f491;
  for (let i = program.length; i < out.length; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    out[i] = x & 0xff;
  }
  return out;
}

// A small 6502 assembler for the probes: one instruction or `label:` a line,
// operands as #$nn, $nn, $nnnn, $nnnn,x, ($nnnn) or a label (branch or
// absolute). Two passes; every instruction's length is known from its text.
const OPCODES = {
  lda: { imm: 0xa9, zp: 0xa5, abs: 0xad, absx: 0xbd }, ldx: { imm: 0xa2 }, ldy: { imm: 0xa0 },
  sta: { zp: 0x85, abs: 0x8d, absx: 0x9d }, stx: { abs: 0x8e }, sty: { abs: 0x8c },
  jsr: { abs: 0x20 }, jmp: { abs: 0x4c, ind: 0x6c }, inx: { imp: 0xe8 }, rts: { imp: 0x60 },
  php: { imp: 0x08 }, pla: { imp: 0x68 }, sei: { imp: 0x78 }, cli: { imp: 0x58 },
  bne: { rel: 0xd0 }, beq: { rel: 0xf0 }, and: { imm: 0x29 }, dex: { imp: 0xca }, dey: { imp: 0x88 },
};

function assemble(org, source) {
  const lines = source.split('\n').map((l) => l.replace(/;.*/, '').trim()).filter(Boolean);
  const labels = {};
  const value = (text) => {
    if (text.startsWith('<')) return value(text.slice(1)) & 0xff;
    if (text.startsWith('>')) return value(text.slice(1)) >> 8;
    if (text in labels) return labels[text];
    return /^\$[0-9a-f]+$/i.test(text) ? parseInt(text.slice(1), 16) : NaN;
  };
  let out = [];
  for (const pass of [1, 2]) {
    out = [];
    for (const line of lines) {
      if (line.endsWith(':')) { labels[line.slice(0, -1)] = org + out.length; continue; }
      if (line.startsWith('.text ')) { out.push(...Buffer.from(JSON.parse(line.slice(6)), 'latin1')); continue; }
      const [name, operand = ''] = line.split(/\s+/);
      const modes = OPCODES[name];
      if (!modes) throw new Error(`no instruction ${line}`);
      let m;
      if (!operand) out.push(modes.imp);
      else if ((m = /^#(.+)$/.exec(operand))) out.push(modes.imm, (value(m[1]) || 0) & 0xff);
      else if ((m = /^\((.+)\)$/.exec(operand))) out.push(modes.ind, ...word(value(m[1])));
      else if (modes.rel !== undefined) {
        const offset = (value(operand) || 0) - (org + out.length + 2);
        if (pass === 2 && (offset < -128 || offset > 127)) throw new Error(`branch too far: ${line}`);
        out.push(modes.rel, offset & 0xff);
      } else if ((m = /^(.+),x$/.exec(operand))) out.push(modes.absx, ...word(value(m[1]) || 0));
      else if (/^\$[0-9a-f]{2}$/i.test(operand) && modes.zp !== undefined) out.push(modes.zp, value(operand));
      else out.push(modes.abs, ...word(value(operand) || 0));
      if (out.some((b) => b === undefined)) throw new Error(`no such mode: ${line}`);
    }
  }
  return Buffer.from([...word(org), ...out]);
}
const word = (v) => [v & 0xff, v >> 8];

function dataPrg(address, hex) {
  return Buffer.from([...word(Number(address)), ...Buffer.from(hex, 'hex')]);
}

// The machine-code probes ask for blocks through the KERNAL: SETNAM,
// SETLFS with device 1, LOAD. Each load's results go to 0x3F00 on (below
// 16 KB, for the C16 too), four bytes a load: the status byte 0x90, X, Y and
// the processor flags LOAD returned with.
function kernalLoad(label, length, results) {
  const at = (n) => `$${(results + n).toString(16)}`;
  return `
    lda #$${length.toString(16)}
    ldx #<${label}
    ldy #>${label}
    jsr $ffbd      ; SETNAM
    lda #$01
    ldx #$01       ; device 1
    ldy #$00       ; secondary address 0: a ROM load would go to X/Y
    jsr $ffba      ; SETLFS
    lda #$00       ; load, not verify
    ldx #$00
    ldy #$50       ; 0x5000, where no block must go
    jsr $ffd5      ; LOAD
    php
    stx ${at(1)}
    sty ${at(2)}
    pla
    sta ${at(3)}
    lda $90
    sta ${at(0)}`;
}

// LEVEL (past blocks named LEVE, LEVELS and LEVEX), then "" (past XYZ),
// then BAD; 0xA5 at 0x3F0F when every LOAD has returned.
function probePrg() {
  return assemble(0x2000, `
    ${kernalLoad('level', 5, 0x3f00)}
    ${kernalLoad('level', 0, 0x3f04)}
    ${kernalLoad('bad', 3, 0x3f08)}
    lda #$a5
    sta $3f0f
  done:
    jmp done
  level:
    .text "LEVEL"
  bad:
    .text "BAD"`);
}

// Does what BEFORE says, then asks for PART2; 0xA5 at 0x3F0F when LOAD has
// returned, and waits there.
function partTwoPrg(before) {
  return assemble(0x2000, `
    ${before}
    ${kernalLoad('part2', 5, 0x3f00)}
    lda #$a5
    sta $3f0f
  done:
    jmp done
  part2:
    .text "PART2"`);
}

// Changes one byte of the turbo reader in the tape buffer (the RTS at its
// end, 0x03BD), then asks for PART2.
const clobberPrg = () => partTwoPrg(`
    lda #$ea
    sta $03bd`);

// Has the KERNAL restore its vectors (RESTOR), then asks for PART2.
const restorPrg = () => partTwoPrg('jsr $ff8a      ; RESTOR');

// Loads PART2 and waits, for what is done to the machine from outside.
const holdPrg = () => partTwoPrg('');

// Runs the KERNAL's reset routine, as the reset button does.
function resetPrg() {
  return assemble(0x2000, `
    jmp ($fffc)`);
}

// Loads PART1 as soon as it runs; when that LOAD has returned, waits SECONDS
// (50 TED frames a second, counted on the raster line's ninth bit: set in
// lines 256-311 of a PAL frame) and asks for PART2. The loads' results go to
// 0x3F00 and 0x3F04; 0xA5 at 0x3F0F when both LOAD calls have returned.
function waitPrg(seconds) {
  if (!(seconds >= 1 && seconds <= 255)) throw new Error(`wait: ${seconds} is no number of seconds from 1 to 255`);
  return assemble(0x2000, `
    ${kernalLoad('part1', 5, 0x3f00)}
    ldx #$${Number(seconds).toString(16)}
  second:
    ldy #$32       ; 50 frames
  frame:
  high:
    lda $ff1c
    and #$01
    beq high       ; till line 256
  low:
    lda $ff1c
    and #$01
    bne low        ; till line 0: a new frame
    dey
    bne frame
    dex
    bne second
    ${kernalLoad('part2', 5, 0x3f04)}
    lda #$a5
    sta $3f0f
  done:
    jmp done
  part1:
    .text "PART1"
  part2:
    .text "PART2"`);
}

// BASIC that loads PART2 with LOAD"PART2",1,1 and PART3 with LOAD"PART3",1
// in program mode. Line 20 counts its runs in N and notes the pointer at
// 0x2D/0x2E (the end of the program, where the variables begin) on each run:
// 0x3F01 + N low byte, 0x3F05 + N high byte; line 40 notes N and A.
function chainPrg() {
  return basicPrg([
    OWN_COLOURS,
    'N=N+1:POKE 16128+N,PEEK(45):POKE 16132+N,PEEK(46)',
    'IF A=0 THEN A=1:LOAD"PART2",1,1',
    'IF A=1 THEN A=2:LOAD"PART3",1',
    'POKE 16137,N:POKE 16138,A:PRINT "CHAINED"',
  ]);
}

// BASIC that leaves LOAD"PART2",1,1 on the screen's third row and, in the
// keyboard buffer (0x0527, its count at 0xEF), three cursor-ups and a return:
// READY. comes two rows below that line, and at the prompt the line runs as
// if typed there.
function promptPrg() {
  return basicPrg([
    OWN_COLOURS,
    'PRINT:PRINT:PRINT "LOAD"CHR$(34)"PART2"CHR$(34)",1,1"',
    'POKE 1319,145:POKE 1320,145:POKE 1321,145:POKE 1322,13:POKE 239,4',
  ]);
}

function flip(tap, offset) {
  const bytes = fs.readFileSync(tap);
  const pulse = bytes[offset];
  if (pulse !== NOVALOAD_PULSE_ZERO && pulse !== NOVALOAD_PULSE_ONE)
    throw new Error(`byte ${offset} of ${tap} is 0x${pulse?.toString(16)}, no Novaload bit`);
  bytes[offset] = pulse === NOVALOAD_PULSE_ZERO ? NOVALOAD_PULSE_ONE : NOVALOAD_PULSE_ZERO;
  fs.writeFileSync(tap, bytes);
}

const [kind, file, offset] = process.argv.slice(2);
const makers = {
  jump: jumpPrg,
  decoy: () => basicPrg([OWN_COLOURS, 'PRINT "DECOY"']),
  big: bigPrg,
  plain: () => basicPrg(['PRINT"HELLO WITHOUT COLOR"']),
  chain: chainPrg,
  prompt: promptPrg,
  probe: probePrg,
  clobber: clobberPrg,
  restor: restorPrg,
  reset: resetPrg,
  hold: holdPrg,
};
if (kind === 'flip' && file && offset) flip(file, Number(offset));
else if (kind === 'wait' && file && offset) fs.writeFileSync(file, waitPrg(Number(offset)));
else if (kind === 'data' && file && offset && process.argv[5]) fs.writeFileSync(file, dataPrg(offset, process.argv[5]));
else if (makers[kind] && file) fs.writeFileSync(file, makers[kind]());
else {
  process.stderr.write(`usage: fixtures.js ${Object.keys(makers).join('|')} OUT.prg | data OUT.prg ADDR HEX | wait OUT.prg SECONDS | flip TAP OFFSET\n`);
  process.exit(2);
}
