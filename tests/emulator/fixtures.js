#!/usr/bin/env node
// Test programs and tape damage for the emulator cases:
//
//   node fixtures.js jump OUT.prg     machine code at 0x2000, for -j 0x2000
//   node fixtures.js decoy OUT.prg    a BASIC program that prints DECOY
//   node fixtures.js big OUT.prg      a 16 KB BASIC program
//   node fixtures.js flip TAP OFFSET  swaps a Novaload 0 pulse and 1 pulse
'use strict';

const fs = require('fs');

const NOVALOAD_PULSE_ZERO = 0x25;
const NOVALOAD_PULSE_ONE = 0x43;
const BASIC_START = 0x1001;

// Just the BASIC 3.5 keywords these programs use.
const TOKENS = { PRINT: 0x99, COLOR: 0xe7, SCNCLR: 0xe8 };

function tokenise(text) {
  const out = [];
  let quoted = false;
  for (let i = 0; i < text.length;) {
    if (text[i] === '"') quoted = !quoted;
    const keyword = quoted ? undefined : Object.keys(TOKENS).find((k) => text.startsWith(k, i));
    if (keyword) {
      out.push(TOKENS[keyword]);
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
};
if (kind === 'flip' && file && offset) flip(file, Number(offset));
else if (makers[kind] && file) fs.writeFileSync(file, makers[kind]());
else {
  process.stderr.write('usage: fixtures.js jump|decoy|big OUT.prg | flip TAP OFFSET\n');
  process.exit(2);
}
