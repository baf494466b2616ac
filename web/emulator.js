// The tape on an emulated Plus/4 or C16: VICE's xplus4 as a libretro core
// (the emulator tests' pinned core, served from this site), in a frame of
// its own (emulator.html), so that each load gets a fresh machine and the
// old one goes with its frame. The page acts
// as a person at the machine would: it types LOAD at the READY. prompt and
// presses PLAY when asked, and reads the screen from the machine's memory
// to say what the machine is doing.
'use strict';

const Emulator = (() => {
  const CORE = 'emulator/vice_xplus4_libretro';
  const SCREEN = 0x0c00;
  const COLUMNS = 40;
  const ROWS = 25;
  // In the core's VICE snapshot the RAM follows the PLUS4MEM module's
  // header (16-byte name, version, size: 22 bytes) and a 4-byte RAM size.
  const RAM_OFFSET = 22 + 4;
  const RAM_SIZE = 0x10000;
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

  const screenCodes = (text) => [...text].map((ch) => ch.charCodeAt(0) & (ch >= '@' ? 0x3f : 0xff));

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

  // The machine's RAM, from a snapshot of the running core.
  function ram() {
    const [size, ptr] = emu.stateInfo().split('|').map(Number);
    const snapshot = emu.HEAPU8.subarray(ptr, ptr + size);
    const at = moduleAt(snapshot, 'PLUS4MEM');
    if (at < 0) return null;
    return snapshot.slice(at + RAM_OFFSET, at + RAM_OFFSET + RAM_SIZE);
  }

  function press(canvas, { key, code, keyCode }, keys) {
    for (const type of ['keydown', 'keyup']) keys.push(() =>
      canvas.dispatchEvent(new KeyboardEvent(type, { key, code, keyCode, which: keyCode, bubbles: true })));
  }

  // What the screen says, in the order a load goes.
  function describe(text, s) {
    const found = /FOUND ([^\n]*)/.exec(text);
    if (/NOVALOAD/.test(text)) { s.turbo = true; return 'Loading the turbo blocks'; }
    if (s.turbo) return 'Running the program';
    if (/LOADING/.test(text)) return `Loading${found ? ` ${found[1].trim()}` : ''} at the machine's own speed`;
    if (found) return `Found ${found[1].trim()}`;
    if (/SEARCHING/.test(text)) return 'Searching for the tape';
    if (/PRESS PLAY ON TAPE/.test(text)) return 'Pressing PLAY';
    if (s.step > 0) return 'Typing LOAD';
    return 'Starting the machine';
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
    const memory = ram();
    if (!memory) return;
    s.text = screenText(memory);
    if (s.step === 0 && s.text.includes('READY.')) {
      for (const c of 'LOAD') press(s.canvas, { key: c.toLowerCase(), code: `Key${c}`, keyCode: c.charCodeAt(0) }, s.keys);
      press(s.canvas, { key: 'Enter', code: 'Enter', keyCode: 13 }, s.keys);
      s.step = 1;
    } else if (s.step === 1 && /PRESS PLAY ON TAPE|SEARCHING/.test(s.text)) {
      press(s.canvas, PLAY_KEY, s.keys);
      s.step = 2;
    }
    const seconds = (frame / 49.86).toFixed(0);
    s.status(`${describe(s.text, s)} (${seconds} s of machine time${s.fast ? ', fast' : ''})`);
    s.frame = frame;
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
    state = { emu, canvas, status, fast, step: 0, keys: [], nextKey: 0, nextLook: FRAMES_PER_LOOK, text: '', frame: 0 };
    instance.callMain(['/image.tap']);
    instance.resumeMainLoop();
    instance._ejs_set_keyboard_enabled(1);
    setFast(fast);
  }

  // For the tests: the screen as text, read from the machine's memory.
  const look = () => (emu ? { frame: state.frame, status: state.text && describe(state.text, { ...state }), screen: state.text } : null);

  return { start, setFast, look };
})();
window.Emulator = Emulator;
