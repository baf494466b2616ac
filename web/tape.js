// What the page shows about files beside the programs' own output: a PRG's
// load address, where in time each block of a TAP starts, and a WAV's
// samples for the page's player. The checks and the files themselves are
// the programs' work.
'use strict';

const Tape = (() => {
  // PAL and NTSC machine clocks: a TAP counts pulses in these cycles.
  const CLOCK_HZ = { 0: 886724, 1: 894886 };
  const TAP_HEADER_SIZE = 20;
  const TAP_VIDEO_BYTE = 13;
  const CYCLES_PER_UNIT = 8;

  const hex4 = (n) => `0x${n.toString(16).toUpperCase().padStart(4, '0')}`;

  // A PRG starts with its load address, low byte first.
  function prgInfo(bytes) {
    if (bytes.length < 2) return { text: `${bytes.length} bytes` };
    const load = bytes[0] | (bytes[1] << 8);
    const length = bytes.length - 2;
    return { load, length, text: `loads at ${hex4(load)}, ${length} bytes` };
  }

  // Seconds from the start of the tape to each byte offset in `offsets`
  // (ascending): a pulse byte counts 8 cycles a unit, a zero byte is
  // followed by the cycles themselves in three bytes.
  function timesOf(tap, offsets) {
    const clock = CLOCK_HZ[tap[TAP_VIDEO_BYTE]] ?? CLOCK_HZ[0];
    const times = [];
    let cycles = 0;
    let next = 0;
    for (let i = TAP_HEADER_SIZE; next < offsets.length; ) {
      while (next < offsets.length && offsets[next] <= i) times[next++] = cycles / clock;
      if (i >= tap.length) break;
      if (tap[i] !== 0) {
        cycles += tap[i] * CYCLES_PER_UNIT;
        i += 1;
      } else {
        cycles += tap[i + 1] | (tap[i + 2] << 8) | (tap[i + 3] << 16);
        i += 4;
      }
    }
    while (times.length < offsets.length) times.push(cycles / clock);
    return times;
  }

  // The inspector's block lines: "block N at WHERE: KIND ...".
  function blocksOf(listing) {
    const blocks = [];
    for (const line of listing.split('\n')) {
      const m = /^block (\d+) at ([0-9.]+)( s)?: (CBM header|CBM program|Novaload "([^"]*)"|[^,;]*)/.exec(line);
      if (!m) continue;
      const kind = m[4] === 'CBM header' ? 'header'
        : m[4] === 'CBM program' ? 'loader'
        : m[5] !== undefined ? `turbo block "${m[5]}"` : m[4];
      blocks.push({ number: Number(m[1]), at: Number(m[2]), seconds: m[3] !== undefined, kind });
    }
    return blocks;
  }

  // A PCM WAV as the renderer writes it (mono, 8-bit unsigned or 16-bit
  // signed): its rate and its samples as floats for an AudioBuffer.
  function wavSamples(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    let rate = 0, bits = 0, channels = 0, data = null;
    for (let at = 12; at + 8 <= bytes.length; ) {
      const id = String.fromCharCode(...bytes.subarray(at, at + 4));
      const size = view.getUint32(at + 4, true);
      if (id === 'fmt ') {
        channels = view.getUint16(at + 10, true);
        rate = view.getUint32(at + 12, true);
        bits = view.getUint16(at + 22, true);
      } else if (id === 'data') {
        data = { at: at + 8, size: Math.min(size, bytes.length - at - 8) };
      }
      at += 8 + size + (size & 1);
    }
    if (!data || channels !== 1 || (bits !== 8 && bits !== 16)) throw new Error('not a WAV the page can play');
    const count = bits === 8 ? data.size : data.size >> 1;
    const samples = new Float32Array(count);
    if (bits === 8) for (let i = 0; i < count; i++) samples[i] = (bytes[data.at + i] - 128) / 128;
    else for (let i = 0; i < count; i++) samples[i] = view.getInt16(data.at + 2 * i, true) / 32768;
    return { rate, samples };
  }

  const clockText = (s) => `${Math.floor(s / 60)}:${(s % 60).toFixed(1).padStart(4, '0')}`;

  return { prgInfo, timesOf, blocksOf, wavSamples, clockText, hex4 };
})();
