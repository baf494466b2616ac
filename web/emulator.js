// The tape on an emulated Plus/4 or C16: VICE's xplus4 as a libretro core
// (the emulator tests' pinned core, served from this site), in a frame of
// its own (emulator.html), so that each load gets a fresh machine and the
// old one goes with its frame. The page acts
// as a person at the machine would: it types LOAD at the READY. prompt and
// presses PLAY when asked, reading the screen from the machine's memory as
// a person reads it; what the machine is doing it tells from the machine's
// state, where the PC is and what the boot's code has left in memory.
'use strict';

const Emulator = (() => {
  const CORE = 'emulator/vice_xplus4_libretro';
  const SCREEN = 0x0c00;
  const COLUMNS = 40;
  const ROWS = 25;
  // In the core's VICE snapshot a module starts with its name (16 bytes),
  // its version (2) and its size (4). The RAM follows the PLUS4MEM module's
  // header and a 4-byte RAM size; in MAINCPU (version 1.2) the registers
  // follow the header and an 8-byte clock: A, X, Y, SP, then the PC.
  const MODULE_HEADER = 22;
  const RAM_OFFSET = MODULE_HEADER + 4;
  const RAM_SIZE = 0x10000;
  const CPU_VERSION = [1, 2];
  const PC_OFFSET = MODULE_HEADER + 8 + 4;

  // What the page reads to tell what the machine is doing: the boot's own
  // code and the ROM's, by where the PC is, and the few bytes they leave.
  // The built-in loader, loaded by the ROM to 0x0140-0x023F.
  const BOOT_LOADER = { from: 0x0140, to: 0x023f };
  // The turbo reader: the loader's stub at 0x0333, then the header's
  // program from 0x0347, up to 0x03F1 (0x03F2 holds the RTS of its hook).
  const TURBO_READER = { from: 0x0333, to: 0x03f1 };
  // The KERNAL's LOAD vector; the loader points it at its stub, so that a
  // program's LOAD"NAME",1,1 reaches the turbo reader. The ROM's own is 0xF04A.
  const LOAD_VECTOR = 0x032e;
  // The ROM's tape header in the cassette buffer: the loader's start and
  // end (0x0333-0x0336, zero until a header has been read), the name.
  const HEADER_ADDRESSES = 0x0333;
  const HEADER_NAME = 0x0337;
  const HEADER_NAME_LENGTH = 16;
  // The keyboard buffer's count; the loader types RUN: and RETURN there.
  const KEYS_WAITING = 0x00ef;
  // BASIC's current line; its high byte is 0xFF in direct mode.
  const CURRENT_LINE_HIGH = 0x003a;
  // The KERNAL's wait for a key at the prompt (the screen editor's input
  // loop): every look at an idle Plus/4 or C16 finds the PC at 0xD90A,
  // 0xD90C or 0xD90F.
  const KEY_WAIT = { from: 0xd90a, to: 0xd910 };
  // The KERNAL's delay loop, where it lets the motor come up to speed
  // after OK and pauses after FOUND until a key or its count runs out: the
  // PC at 0xE2EF-0xE2F2 through the whole pause, on both machines.
  const DELAY_LOOP = { from: 0xe2ef, to: 0xe2f3 };
  const FRAMES_PER_LOOK = 10;
  const KEY_FRAMES = 3;
  // The core's datasette PLAY hotkey, bound to Page Up below.
  const PLAY_KEY = { key: 'PageUp', code: 'PageUp', keyCode: 33 };

  let emu = null;
  let state = null;

  function loadScript(src) {
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = src;
      script.onload = resolve;
      script.onerror = () => reject(new Error(`${src} can't be loaded`));
      document.head.appendChild(script);
    });
  }

  async function sha256(bytes) {
    const digest = await crypto.subtle.digest('SHA-256', bytes);
    return [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join('');
  }

  // The core's files as the build fetched and hash-checked them; where the
  // browser can hash (a secure context), it checks them again.
  async function fetchCore() {
    const [stamp, wasm, js] = await Promise.all([
      fetch('emulator/stamp.json').then((r) => r.json()),
      fetch(`${CORE}.wasm`).then((r) => { if (!r.ok) throw new Error(`${CORE}.wasm: ${r.status}`); return r.arrayBuffer(); }),
      fetch(`${CORE}.js`).then((r) => { if (!r.ok) throw new Error(`${CORE}.js: ${r.status}`); return r.arrayBuffer(); }),
    ]);
    if (globalThis.crypto?.subtle) {
      for (const [name, bytes] of [['vice_xplus4_libretro.wasm', wasm], ['vice_xplus4_libretro.js', js]])
        if ((await sha256(bytes)) !== stamp.files[name]) throw new Error(`${name} doesn't match its hash`);
    }
    return wasm;
  }


  function screenText(ram) {
    const lines = [];
    for (let r = 0; r < ROWS; r++) {
      let line = '';
      for (let c = 0; c < COLUMNS; c++) {
        const code = ram[SCREEN + r * COLUMNS + c] & 0x7f;
        line += code < 0x20 ? String.fromCharCode(code + 0x40) : code < 0x40 ? String.fromCharCode(code) : '.';
      }
      lines.push(line.trimEnd());
    }
    return lines.join('\n');
  }

  function moduleAt(snapshot, name) {
    const key = new Uint8Array(16);
    key.set([...name].map((ch) => ch.charCodeAt(0)));
    outer: for (let i = 0; i + 16 <= snapshot.length; i++) {
      for (let j = 0; j < 16; j++) if (snapshot[i + j] !== key[j]) continue outer;
      return i;
    }
    return -1;
  }

  // The machine's RAM and its CPU's PC, from a snapshot of the running
  // core; the PC is null where the snapshot's CPU module is another version.
  function machine() {
    const [size, ptr] = emu.stateInfo().split('|').map(Number);
    const snapshot = emu.HEAPU8.subarray(ptr, ptr + size);
    const at = moduleAt(snapshot, 'PLUS4MEM');
    if (at < 0) return null;
    const ram = snapshot.slice(at + RAM_OFFSET, at + RAM_OFFSET + RAM_SIZE);
    const cpu = moduleAt(snapshot, 'MAINCPU');
    const known = cpu >= 0 && snapshot[cpu + 16] === CPU_VERSION[0] && snapshot[cpu + 17] === CPU_VERSION[1];
    return { ram, pc: known ? snapshot[cpu + PC_OFFSET] | (snapshot[cpu + PC_OFFSET + 1] << 8) : null };
  }

  function press(canvas, { key, code, keyCode }, keys) {
    for (const type of ['keydown', 'keyup']) keys.push(() =>
      canvas.dispatchEvent(new KeyboardEvent(type, { key, code, keyCode, which: keyCode, bubbles: true })));
  }

  const within = (pc, range) => pc >= range.from && pc <= range.to;
  const word = (ram, at) => ram[at] | (ram[at + 1] << 8);

  // The name the ROM read from the tape's header, PETSCII as the screen shows it.
  function headerName(ram) {
    const bytes = ram.subarray(HEADER_NAME, HEADER_NAME + HEADER_NAME_LENGTH);
    return String.fromCharCode(...bytes.map((b) => (b >= 0x20 && b < 0x60 ? b : 0x20))).trim();
  }

  // What the machine is doing, from its PC and memory, in the order a load
  // goes; `s.found` and `s.booted` stay once the ROM has shown FOUND and
  // once the turbo reader has had the machine, so that a program that puts
  // the ROM's LOAD vector back is still the program.
  function describe(machine, s) {
    const { ram, pc } = machine;
    if (pc == null) return 'The machine is running';
    if (within(pc, TURBO_READER)) { s.booted = true; return 'Loading the turbo blocks'; }
    if (within(pc, BOOT_LOADER)) return 'Starting the turbo reader';
    const atPrompt = within(pc, KEY_WAIT) && ram[CURRENT_LINE_HIGH] === 0xff && ram[KEYS_WAITING] === 0;
    if (s.booted || word(ram, LOAD_VECTOR) === TURBO_READER.from) {
      s.booted = true;
      if (atPrompt) return 'The program has stopped: the machine is at READY.';
      return ram[KEYS_WAITING] > 0 && ram[CURRENT_LINE_HIGH] === 0xff ? 'Typing RUN' : 'Running the program';
    }
    if (s.step === 0) return 'Starting the machine';
    if (word(ram, HEADER_ADDRESSES) === 0) {
      if (s.keys.length || s.frame < s.typedUntil) return 'Typing LOAD';
      return atPrompt ? 'At READY.' : 'Searching for the tape';
    }
    const name = headerName(ram);
    // The ROM's loading runs through the delay loop too, once FOUND is past.
    if (within(pc, DELAY_LOOP) && s.found !== 'past') { s.found = 'shown'; return `Found ${name}`; }
    if (s.found === 'shown') s.found = 'past';
    return s.found ? `Loading ${name} at the machine's own speed` : "Reading the tape's header";
  }

  function onFrame() {
    const s = state;
    if (!s || s.emu !== emu) return;
    const frame = emu._get_current_frame_count();
    if (s.keys.length && frame >= s.nextKey) {
      s.nextKey = frame + KEY_FRAMES;
      s.keys.shift()();
    }
    if (frame < s.nextLook) return;
    s.nextLook = frame + FRAMES_PER_LOOK;
    const seen = machine();
    if (!seen) return;
    s.text = screenText(seen.ram);
    if (s.step === 0 && s.text.includes('READY.')) {
      for (const c of 'LOAD') press(s.canvas, { key: c.toLowerCase(), code: `Key${c}`, keyCode: c.charCodeAt(0) }, s.keys);
      press(s.canvas, { key: 'Enter', code: 'Enter', keyCode: 13 }, s.keys);
      s.step = 1;
      // The ROM takes a few frames after RETURN to leave the prompt.
      s.typedUntil = frame + (s.keys.length + 10) * KEY_FRAMES;
    } else if (s.step === 1 && /PRESS PLAY ON TAPE|SEARCHING/.test(s.text)) {
      press(s.canvas, PLAY_KEY, s.keys);
      s.step = 2;
    }
    const seconds = (frame / 49.86).toFixed(0);
    s.frame = frame;
    s.doing = describe(seen, s);
    s.status(`${s.doing} (${seconds} s of machine time${s.fast ? ', fast' : ''})`);
  }

  function setFast(fast) {
    if (!emu) return;
    if (state) state.fast = fast;
    emu._set_ff_ratio(0);
    emu._toggle_fastforward(fast ? 1 : 0);
  }

  async function start({ canvas, tape, model, fast, status }) {
    status('Fetching the emulator…');
    const wasmBinary = await fetchCore();
    await loadScript(`${CORE}.js`);
    status('Starting the machine');
    const options = {
      vice_plus4_model: model,
      vice_autostart: 'disabled',
      vice_datasette_hotkeys: 'enabled',
      vice_mapper_datasette_start: 'RETROK_PAGEUP',
    };
    let instance = null;
    instance = await globalThis.EJS_Runtime({
      noInitialRun: true, canvas, parent: canvas.parentElement, wasmBinary, print() {}, printErr() {},
      postMainLoop: () => onFrame(),
      callbacks: {
        setupCoreSettingFile(file) {
          instance.FS.mkdirTree(file.replace(/\/[^/]*$/, ''));
          instance.FS.writeFile(file, Object.entries(options).map(([k, v]) => `${k} = "${v}"\n`).join(''));
        },
      },
    });
    for (const dir of ['/home/web_user/retroarch/userdata', '/home/web_user/.config/retroarch']) {
      instance.FS.mkdirTree(dir);
      // No sound, and no messages drawn over the machine's screen.
      instance.FS.writeFile(`${dir}/retroarch.cfg`, 'audio_driver = "null"\nvideo_font_enable = "false"\n');
    }
    instance.FS.writeFile('/image.tap', tape);
    instance.stateInfo = instance.cwrap('save_state_info', 'string', []);
    emu = instance;
    state = { emu, canvas, status, fast, step: 0, keys: [], nextKey: 0, nextLook: FRAMES_PER_LOOK, text: '', frame: 0,
      typedUntil: 0, found: null, booted: false, doing: '' };
    instance.callMain(['/image.tap']);
    instance.resumeMainLoop();
    instance._ejs_set_keyboard_enabled(1);
    setFast(fast);
  }

  // For the tests: what the machine is doing and its screen as text, both
  // read from its memory.
  const look = () => (emu ? { frame: state.frame, status: state.doing, screen: state.text } : null);

  return { start, setFast, look };
})();
window.Emulator = Emulator;
