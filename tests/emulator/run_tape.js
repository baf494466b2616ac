#!/usr/bin/env node
// Boots a TAP image on an emulated Plus/4 or C16 (VICE's xplus4 core, run
// headless in Node) the way a person would, typing LOAD and pressing PLAY,
// and checks what the machine shows and holds.
//
//   node run_tape.js --core DIR --tap FILE [--model "PLUS4 PAL"] --frames N
//                    [--shots PREFIX] [--trace N] [--never] CHECK... [--then CHECK...]...
//
// The checks form stages, separated by --then; a stage is met when all of its
// checks hold at one look at the machine, and the stages must be met in
// order. The machine is looked at every few emulated frames, and the budget
// is counted in emulated frames (49.86 a second on PAL), never in wall time.
// Without --never the run passes when the last stage is met within the
// budget; with --never it passes when every stage but the last is met and
// the last one never is (a tape that must not run).
//
// Checks:
//   --see TEXT          TEXT somewhere on the screen
//   --see-at R,C TEXT   TEXT at row R, column C (0-based, 40 x 25)
//   --not-see TEXT      TEXT nowhere on the screen
//   --ram ADDR=HEX      RAM bytes from ADDR (e.g. 0x3000=A5 or 0x1001=0110)
//   --prg FILE          the PRG's bytes in RAM at its load address
//   --visible R,C,N     the N cells from R,C that aren't spaces have a text
//                       colour that differs from the background
//
// --trace N prints the screen every N frames, to see where a load stops.
//
// A screenshot is written to PREFIX-stageK.png as each stage is met and to
// PREFIX-end.png at the end; the screen is printed as text at the end.
'use strict';

const fs = require('fs');
const path = require('path');
const vm = require('vm');
const crypto = require('crypto');

const SCREEN = 0x0c00;
const COLOUR = 0x0800;
const COLUMNS = 40;
const ROWS = 25;
// TED frames: PAL 312 lines, NTSC 262, of 57 cycles at 886724 / 894886 Hz.
const FRAMES_PER_SECOND = { PAL: 49.86, NTSC: 59.92 };
const FRAMES_PER_LOOK = 5;
// Frames to wait for a screenshot the core writes a frame or two later.
const SCREENSHOT_FRAMES = 50;
// In the core's VICE snapshot, a module starts with its name (16 bytes), its
// version (major, minor) and its size (4 bytes). The RAM follows the
// PLUS4MEM module header (22 bytes) and a 4-byte RAM size; TED's registers
// $FF00-$FF3F lie 117 bytes into the TED module, in the versions below.
const MODULE_HEADER_SIZE = 22;
const RAM_OFFSET = MODULE_HEADER_SIZE + 4;
const RAM_SIZE = 0x10000;
const TED_REGISTERS_OFFSET = 117;
const TED_BACKGROUND = 0x15;
const MODULE_VERSIONS = { PLUS4MEM: [1, 0], TED: [1, 5] };

class UsageError extends Error {}

function parseArgs(argv) {
  const opts = { model: 'PLUS4 PAL', never: false, stages: [[]] };
  const stage = () => opts.stages[opts.stages.length - 1];
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new UsageError(`${a} needs a value`);
      return argv[++i];
    };
    switch (a) {
      case '--core': opts.core = value(); break;
      case '--tap': opts.tap = value(); break;
      case '--model': opts.model = value(); break;
      case '--frames': opts.frames = Number(value()); break;
      case '--shots': opts.shots = value(); break;
      case '--never': opts.never = true; break;
      case '--trace': opts.trace = Number(value()); break;
      case '--then': opts.stages.push([]); break;
      case '--see': stage().push(seeCheck(value())); break;
      case '--not-see': stage().push(notSeeCheck(value())); break;
      case '--see-at': { const at = value(); stage().push(seeAtCheck(at, value())); break; }
      case '--ram': stage().push(ramCheck(value())); break;
      case '--prg': stage().push(prgCheck(value())); break;
      case '--visible': stage().push(visibleCheck(value())); break;
      default: throw new UsageError(`unknown argument ${a}`);
    }
  }
  if (!opts.core || !opts.tap || !(opts.frames > 0)) throw new UsageError('--core, --tap and --frames are required');
  if (opts.stages.some((s) => s.length === 0)) throw new UsageError('every stage needs a check');
  return opts;
}

// The screen codes the ROM's character set gives ASCII upper case, digits
// and punctuation.
function screenCodes(text) {
  return Buffer.from([...text].map((ch) => {
    const c = ch.charCodeAt(0);
    if (c >= 0x20 && c <= 0x3f) return c;
    if (c >= 0x40 && c <= 0x5f) return c & 0x3f;
    throw new UsageError(`no screen code for ${JSON.stringify(ch)} in ${JSON.stringify(text)}`);
  }));
}

function screenText(ram) {
  const lines = [];
  for (let r = 0; r < ROWS; r++) {
    let line = '';
    for (let c = 0; c < COLUMNS; c++) {
      const code = ram[SCREEN + r * COLUMNS + c] & 0x7f;  // reverse video shows alike
      line += code < 0x20 ? String.fromCharCode(code + 0x40) : code < 0x40 ? String.fromCharCode(code) : '.';
    }
    lines.push(line.trimEnd());
  }
  return lines.join('\n');
}

function cell(at) {
  const m = /^(\d+),(\d+)(?:,(\d+))?$/.exec(at);
  if (!m) throw new UsageError(`bad position ${at}`);
  const [r, c, n] = [Number(m[1]), Number(m[2]), m[3] === undefined ? 1 : Number(m[3])];
  if (r >= ROWS || c >= COLUMNS || c + n > COLUMNS) throw new UsageError(`position ${at} is off the screen`);
  return SCREEN + r * COLUMNS + c;
}

const screenOf = (m) => m.ram.subarray(SCREEN, SCREEN + COLUMNS * ROWS);
const unreversed = (b) => Buffer.from(b.map((x) => x & 0x7f));

function seeCheck(text) {
  const codes = screenCodes(text);
  return { what: `see ${JSON.stringify(text)}`, holds: (m) => unreversed(screenOf(m)).indexOf(codes) >= 0 };
}

function notSeeCheck(text) {
  const see = seeCheck(text);
  return { what: `not see ${JSON.stringify(text)}`, holds: (m) => !see.holds(m) };
}

function seeAtCheck(at, text) {
  const codes = screenCodes(text);
  const addr = cell(`${at},${codes.length}`);
  return {
    what: `see ${JSON.stringify(text)} at ${at}`,
    holds: (m) => unreversed(m.ram.subarray(addr, addr + codes.length)).equals(codes),
  };
}

function bytesCheck(what, addr, bytes) {
  if (addr + bytes.length > RAM_SIZE) throw new UsageError(`${what} runs past 0xFFFF`);
  return { what, holds: (m) => m.ram.subarray(addr, addr + bytes.length).equals(bytes) };
}

function ramCheck(check) {
  const m = /^(0x[0-9a-fA-F]+|\d+)=((?:[0-9a-fA-F]{2})+)$/.exec(check);
  if (!m) throw new UsageError(`bad RAM check ${check}`);
  return bytesCheck(`RAM ${check}`, Number(m[1]), Buffer.from(m[2], 'hex'));
}

function prgCheck(file) {
  const prg = fs.readFileSync(file);
  if (prg.length < 3) throw new UsageError(`${file} is no PRG`);
  return bytesCheck(`${file} in RAM`, prg.readUInt16LE(0), prg.subarray(2));
}

// TED colours: low nibble the hue, bits 4-6 the luminance; hue 0 is black
// at every luminance.
const tedColour = (v) => ((v & 0x0f) === 0 ? 0 : v & 0x7f);

function visibleCheck(at) {
  const addr = cell(at);
  const n = Number(at.split(',')[2] ?? 1);
  return {
    what: `visible text at ${at}`,
    holds: (m) => {
      const background = tedColour(m.ted[TED_BACKGROUND]);
      for (let i = 0; i < n; i++) {
        if ((m.ram[addr + i] & 0x7f) === 0x20) continue;
        if (tedColour(m.ram[addr - SCREEN + COLOUR + i]) === background) return false;
      }
      return true;
    },
  };
}

// Stubs for the few browser objects the emscripten build touches; there is
// no drawing context, so the core's null video driver is all it gets. The
// keyboard listeners it registers are kept, to type on the machine.
const listeners = {};
const addEventListener = (type, handler) => (listeners[type] ??= []).push(handler);

function installBrowserStubs() {
  const element = () => ({
    style: {}, width: 640, height: 480, classList: { add() {}, remove() {} },
    getContext: () => null, addEventListener, removeEventListener() {}, appendChild() {},
    setAttribute() {}, getBoundingClientRect: () => ({ left: 0, top: 0, width: 640, height: 480 }),
  });
  Object.assign(globalThis, {
    window: globalThis, addEventListener, removeEventListener() {}, devicePixelRatio: 1, resizeTo() {},
    document: { createElement: element, getElementById: element, querySelector: element, addEventListener,
                removeEventListener() {}, body: element(), documentElement: element() },
    navigator: { userAgent: 'node', platform: 'linux' },
    WebGLRenderingContext: class {},
    ResizeObserver: class { observe() {} unobserve() {} disconnect() {} },
  });
  return element;
}

// What a person at the machine does: types LOAD at the READY. prompt, then
// presses PLAY when asked (VICE's C16 never asks: its tape sense reads
// pressed, so SEARCHING is the cue there). PLAY is the core's datasette
// hotkey, bound to Page Up.
const PLAY_KEY = ['PageUp', 'PageUp', 33];
const KEY_FRAMES = 3;

function operator() {
  const keys = [];
  let step = 0;
  let nextKey = 0;
  const press = (key) => keys.push(['keydown', key], ['keyup', key]);
  const ready = seeCheck('READY.');
  const asked = [seeCheck('PRESS PLAY ON TAPE'), seeCheck('SEARCHING')];
  return {
    look(machine) {
      if (step === 0 && ready.holds(machine)) {
        for (const c of 'LOAD') press([c.toLowerCase(), `Key${c}`, c.charCodeAt(0)]);
        press(['Enter', 'Enter', 13]);
        step = 1;
      } else if (step === 1 && asked.some((c) => c.holds(machine))) {
        press(PLAY_KEY);
        step = 2;
      }
    },
    frame(frame) {
      if (!keys.length || frame < nextKey) return;
      nextKey = frame + KEY_FRAMES;
      const [type, [key, code, keyCode]] = keys.shift();
      const event = {
        type, key, code, keyCode, which: keyCode, charCode: 0, location: 0, repeat: false, isComposing: false,
        ctrlKey: false, shiftKey: false, altKey: false, metaKey: false, getModifierState: () => false,
        preventDefault() {}, stopPropagation() {},
      };
      for (const handler of listeners[type] ?? []) handler(event);
    },
  };
}

function verifiedCore(dir) {
  const stamp = JSON.parse(fs.readFileSync(path.join(dir, 'stamp.json'), 'utf8'));
  const files = {};
  for (const [name, sha256] of Object.entries(stamp.files)) {
    const bytes = fs.readFileSync(path.join(dir, name));
    if (crypto.createHash('sha256').update(bytes).digest('hex') !== sha256)
      throw new Error(`${name} in ${dir} doesn't match its hash; remove ${dir} to fetch it again`);
    files[name] = bytes;
  }
  return files;
}

function snapshotModule(state, name) {
  const key = Buffer.alloc(16);
  key.write(name, 'latin1');
  const at = state.indexOf(key);
  if (at < 0) throw new Error(`no ${name} module in the machine's snapshot`);
  const version = [state[at + 16], state[at + 17]];
  if (version.join('.') !== MODULE_VERSIONS[name].join('.'))
    throw new Error(`snapshot module ${name} is version ${version.join('.')}, not the ${MODULE_VERSIONS[name].join('.')} this reads`);
  if (name === 'PLUS4MEM' && state.readUInt32LE(at + 18) !== RAM_OFFSET + RAM_SIZE)
    throw new Error('the PLUS4MEM snapshot module does not hold 64 KiB of RAM');
  return at;
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const wallStart = Date.now();
  const core = verifiedCore(opts.core);
  const tape = fs.readFileSync(opts.tap);
  const element = installBrowserStubs();
  vm.runInThisContext(core['vice_xplus4_libretro.js'].toString('utf8'), { filename: 'vice_xplus4_libretro.js' });

  const coreOptions = {
    vice_plus4_model: opts.model,
    vice_autostart: 'disabled',  // the operator below types LOAD and presses PLAY
    vice_datasette_hotkeys: 'enabled',
    vice_mapper_datasette_start: 'RETROK_PAGEUP',
  };
  let emu;
  emu = await globalThis.EJS_Runtime({
    noInitialRun: true, canvas: element(), parent: element(), wasmBinary: core['vice_xplus4_libretro.wasm'],
    print() {}, printErr() {},
    callbacks: {
      setupCoreSettingFile(file) {
        emu.FS.mkdirTree(path.posix.dirname(file));
        emu.FS.writeFile(file, Object.entries(coreOptions).map(([k, v]) => `${k} = "${v}"\n`).join(''));
      },
    },
  });
  for (const dir of ['/home/web_user/retroarch/userdata', '/home/web_user/.config/retroarch']) {
    emu.FS.mkdirTree(dir);
    emu.FS.writeFile(`${dir}/retroarch.cfg`, 'video_driver = "null"\naudio_driver = "null"\n');
  }
  emu.FS.writeFile('/image.tap', tape);

  const stateInfo = emu.cwrap('save_state_info', 'string', []);
  const takeScreenshot = emu.cwrap('cmd_take_screenshot', null, []);
  const look = () => {
    const [size, ptr] = stateInfo().split('|').map(Number);
    const state = Buffer.from(emu.HEAPU8.buffer, ptr, size);
    const mem = snapshotModule(state, 'PLUS4MEM') + RAM_OFFSET;
    const ted = snapshotModule(state, 'TED') + TED_REGISTERS_OFFSET;
    return { ram: Buffer.from(state.subarray(mem, mem + RAM_SIZE)), ted: Buffer.from(state.subarray(ted, ted + 0x40)) };
  };

  const framesPerSecond = FRAMES_PER_SECOND[/NTSC/.test(opts.model) ? 'NTSC' : 'PAL'];
  const seconds = (frames) => (frames / framesPerSecond).toFixed(1);
  const wall = () => ((Date.now() - wallStart) / 1000).toFixed(1);
  const report = (line) => process.stdout.write(`${line}\n`);
  report(`tape ${opts.tap} (${tape.length} bytes) on a ${opts.model}, budget ${opts.frames} frames (${seconds(opts.frames)} s)`);

  let stage = 0;
  let nextLook = FRAMES_PER_LOOK;
  let last = null;
  let finish = null;
  const lastStage = opts.stages.length - 1;

  // One screenshot at a time: the core writes /screenshot.png a frame or two
  // after it is asked.
  const pendingShots = [];
  let shotInFlight = null;
  const screenshot = (name) => { if (opts.shots) pendingShots.push(`${opts.shots}-${name}.png`); };
  const serviceScreenshots = (frame) => {
    if (shotInFlight) {
      let png = null;
      try { png = emu.FS.readFile('/screenshot.png'); } catch {}
      if (!png && frame < shotInFlight.deadline) return;
      if (png) fs.writeFileSync(shotInFlight.file, png);
      else report(`no screenshot for ${shotInFlight.file}`);
      shotInFlight = null;
    }
    if (pendingShots.length) {
      try { emu.FS.unlink('/screenshot.png'); } catch {}
      takeScreenshot();
      shotInFlight = { file: pendingShots.shift(), deadline: frame + SCREENSHOT_FRAMES };
    }
  };

  const end = (passed, frame, why) => {
    report(why);
    report(`screen at frame ${frame}:\n${screenText(last.ram)}`);
    report(`${passed ? 'PASSED' : 'FAILED'}: ${frame} frames (${seconds(frame)} s emulated), ${wall()} s wall`);
    finish = { passed };
    screenshot('end');
  };

  let nextTrace = opts.trace;
  const person = operator();
  const lookAtMachine = (frame) => {
    last = look();
    person.look(last);
    if (opts.trace && frame >= nextTrace) {
      nextTrace = frame + opts.trace;
      report(`frame ${frame}:\n${screenText(last.ram).trimEnd()}`);
    }
    while (opts.stages[stage].every((c) => c.holds(last))) {
      const checks = opts.stages[stage].map((c) => c.what).join(', ');
      if (stage === lastStage && opts.never) {
        end(false, frame, `stage ${stage + 1} (${checks}) was met at frame ${frame}, and must never be`);
        return;
      }
      report(`stage ${stage + 1} met at frame ${frame} (${seconds(frame)} s emulated, ${wall()} s wall): ${checks}`);
      screenshot(`stage${stage + 1}`);
      if (stage === lastStage) { end(true, frame, 'every stage met'); return; }
      stage++;
    }
    if (frame < opts.frames) return;
    if (opts.never && stage === lastStage) {
      end(true, frame, `stage ${stage + 1} never met within the budget, as it must not be`);
    } else {
      const failed = opts.stages[stage].filter((c) => !c.holds(last)).map((c) => c.what);
      end(false, frame, `stage ${stage + 1} not met within the budget; failing: ${failed.join(', ')}`);
    }
  };

  const onFrame = () => {
    const frame = emu._get_current_frame_count();
    person.frame(frame);
    serviceScreenshots(frame);
    if (finish) {
      if (!shotInFlight && !pendingShots.length) process.exit(finish.passed ? 0 : 1);
    } else if (frame >= nextLook) {
      nextLook = frame + FRAMES_PER_LOOK;
      lookAtMachine(frame);
    }
  };

  // The main loop asks for the next frame through requestAnimationFrame;
  // answering at once, with fast-forward unthrottled, runs the machine as
  // fast as the host allows.
  globalThis.requestAnimationFrame = (runner) => setImmediate(() => { runner(performance.now()); onFrame(); });
  emu.callMain(['/image.tap']);
  emu.resumeMainLoop();
  emu._ejs_set_keyboard_enabled(1);
  emu._set_ff_ratio(0);
  emu._toggle_fastforward(1);
}

main().catch((e) => {
  process.stderr.write(`run_tape: ${e instanceof UsageError ? e.message : e.stack || e}\n`);
  process.exit(2);
});
