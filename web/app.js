// The page: every tape, WAV, listing and model of a tape comes from the
// programs' own drivers (web/glue.cpp), run on the module's in-memory file
// system with the argument list the command line would take. What the page
// shows about blocks is read off reelsmith-inspect's model (--json); the
// page knows nothing of the files' formats itself.
'use strict';

const $ = (id) => document.getElementById(id);
const page = { tool: null, tape: null, wav: null, checked: null, prgs: [] };
window.reelsmithPage = page;

// Runs PROGRAM ("reelsmith", "inspect" or "wav") with ARGS in DIR on the
// page's own module.
const runProgram = (program, args, dir) => Tool.run(page.tool, program, args, dir);

// The module's answer to one of its questions about BYTES (web_prg_info,
// web_is_recording): the function's return value.
function askAbout(question, bytes) {
  const tool = page.tool;
  const ptr = tool._malloc(Math.max(1, bytes.length));
  tool.HEAPU8.set(bytes, ptr);
  try {
    return tool[`_web_${question}`](ptr, bytes.length);
  } finally {
    tool._free(ptr);
  }
}

// A PRG's load address and length, as the list of PRGs shows them.
function prgInfo(bytes) {
  if (!page.tool) return { text: `${bytes.length} bytes` };
  const at = askAbout('prg_info', bytes);
  const [load, length] = new Int32Array(page.tool.HEAPU8.buffer, at, 2);
  if (load < 0) return { text: `${length} bytes` };
  return { load, length, text: `loads at ${Blocks.hex4(load)}, ${length} bytes` };
}

// What reelsmith would say when it refuses the PRG NAME holding BYTES, and
// why, in the library's own words; null for a PRG it takes.
function prgRefusal(name, bytes) {
  const tool = page.tool;
  if (!tool) return null;
  const text = new TextEncoder().encode(`${name}\0`);
  const namePtr = tool._malloc(text.length);
  const ptr = tool._malloc(Math.max(1, bytes.length));
  tool.HEAPU8.set(text, namePtr);
  tool.HEAPU8.set(bytes, ptr);
  try {
    const answer = tool.UTF8ToString(tool._web_prg_check(namePtr, ptr, bytes.length));
    if (answer === '') return null;
    const end = answer.indexOf('\n');
    return { message: answer.slice(0, end), why: answer.slice(end + 1) };
  } finally {
    tool._free(ptr);
    tool._free(namePtr);
  }
}

// The module tells a recording from a TAP by the file's first bytes, as
// the inspector does.
const isRecording = (bytes) => askAbout('is_recording', bytes.subarray(0, 64)) === 1;

// reelsmith-inspect's model of the tape NAME in DIR (its --json document,
// run with ARGS before the name), or null where it gives none.
function inspectModel(name, dir, args = []) {
  const started = performance.now();
  const result = runProgram('inspect', ['--json', ...args, name], dir);
  page.lastModelMs = performance.now() - started;
  return parseModel(result.output);
}

// The inspector's --json document, or null where it printed none.
function parseModel(output) {
  try {
    const model = JSON.parse(output);
    return model && model.format === 1 && Array.isArray(model.blocks) ? model : null;
  } catch {
    return null;
  }
}

// A fresh, empty folder for one run.
const freshDir = (path) => Tool.freshDir(page.tool.FS, path);

// Every file below DIR, as paths relative to it.
const filesIn = (dir) => Tool.filesIn(page.tool.FS, dir);

const baseName = (path) => path.split('/').pop();

function downloadLink(bytes, name, text, type = 'application/octet-stream') {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(new Blob([bytes], { type }));
  a.download = name;
  a.textContent = text;
  return a;
}

function showOutput(pre, result) {
  pre.textContent = result.shown;
  pre.classList.toggle('failed', result.status !== 0);
}

const readFile = (file) => file.arrayBuffer().then((b) => new Uint8Array(b));

// Drops on a zone go to its file input's handler.
function dropZone(zone, handle) {
  zone.addEventListener('dragover', (e) => { e.preventDefault(); zone.classList.add('over'); });
  zone.addEventListener('dragleave', () => zone.classList.remove('over'));
  zone.addEventListener('drop', (e) => {
    e.preventDefault();
    zone.classList.remove('over');
    handle([...e.dataTransfer.files]);
  });
}

// ---- Long runs, in a worker

// One area's long runs (rendering, checking) in a worker of its own, with
// a progress bar, a line that says how far it is, and Cancel, which ends
// the worker: the next run starts a new one. A new run in the same area
// takes the place of one still running. How far is the share of the WAV
// written, for a render; for a check, the share of the tape its reading
// has come through, each run of the request an equal part of the bar.
class LongRuns {
  constructor(prefix) {
    this.box = $(`${prefix}-work`);
    this.bar = this.box.querySelector('progress');
    this.text = this.box.querySelector('.work-text');
    this.box.querySelector('button').onclick = () => this.cancel('Cancelled.');
    this.worker = null;
    this.pending = null;
    this.next = 1;
  }

  start() {
    if (this.worker) return;
    const worker = this.worker = new Worker('worker.js');
    worker.onmessage = (e) => {
      const m = e.data;
      const p = this.pending;
      if (m.failed) {
        this.broken = `The tool can't start in a worker: ${m.failed}`;
        this.finish(null, this.broken);
      }
      if (!p || m.id !== p.id) return;
      if (m.results) this.finish(m);
      else if (m.written != null) this.wrote(p, m);
      else if (m.share != null) this.read(p, m);
    };
    worker.onerror = (e) => { e.preventDefault(); this.finish(null, `The run stopped: ${e.message}`); };
  }

  // Runs REQUEST's programs (each run's `what` says what it does, where
  // there are several); WHAT says what they do together, TOTAL (optional)
  // how many bytes the last one writes. The answer, or null once cancelled.
  run(request, what, total = null) {
    this.cancel(null);
    this.start();
    return new Promise((resolve) => {
      const p = { id: this.next++, resolve, what, total, steps: request.runs.map((r) => r.what), written: null, read: null,
        since: performance.now() };
      this.pending = p;
      // Each share of the whole the worker reported, for the tests.
      this.reported = [];
      this.box.hidden = false;
      this.show();
      p.timer = setInterval(() => this.show(), 250);
      if (this.broken) this.finish(null, this.broken);
      else this.worker.postMessage({ ...request, id: p.id });
    });
  }

  // What run STEP of the request has written so far; a new run has read
  // none of the tape yet.
  wrote(p, m) {
    p.written = m;
    if (p.read && m.step > p.read.step) p.read = { step: m.step, share: 0 };
  }

  // How far run STEP of the request has read the tape: SHARE, 0 to 1.
  read(p, { step, share }) {
    p.read = { step, share };
    this.reported.push((step + share) / p.steps.length);
  }

  show() {
    const p = this.pending;
    if (!p) return;
    const seconds = ((performance.now() - p.since) / 1000).toFixed(0);
    const step = p.read?.step ?? p.written?.step ?? 0;
    const last = step === p.steps.length - 1;
    const doing = p.steps.length > 1 && p.steps[step] ? `, ${p.steps[step]}` : '';
    if (p.read) {
      this.bar.max = 1;
      this.bar.value = (p.read.step + p.read.share) / p.steps.length;
      this.text.textContent = `${p.what}${doing}: ${Math.floor(p.read.share * 100)} % of the tape`;
    } else if (p.total && p.written && last) {
      const part = Math.min(0.99, p.written.written / p.total);
      this.bar.max = 1;
      this.bar.value = part;
      this.text.textContent = `${p.what}: ${Math.floor(part * 100)} % (${(p.written.written / 1e6).toFixed(1)} of about ${(p.total / 1e6).toFixed(1)} MB), ${seconds} s`;
    } else {
      this.bar.removeAttribute('value');
      this.text.textContent = `${p.what}${doing}…`;
    }
  }

  finish(answer, why = null) {
    const p = this.pending;
    if (!p) return;
    clearInterval(p.timer);
    this.pending = null;
    this.box.hidden = !why;
    if (why) {
      this.bar.max = 1;
      this.bar.value = 0;
      this.text.textContent = why;
      this.worker?.terminate();
      this.worker = null;
    }
    p.resolve(answer);
  }

  // WHY, when given, stays in the box; a run taking the place of another
  // gives none.
  cancel(why) {
    if (!this.pending) return;
    this.finish(null, why ?? 'Cancelled.');
    if (!why) this.box.hidden = true;
  }
}

// ---- 1. Making a tape

async function addPrgs(files) {
  for (const file of files) {
    const bytes = await readFile(file);
    page.prgs.push({ name: file.name, bytes, block: '', refusal: prgRefusal(file.name, bytes) });
  }
  showPrgs();
}

function movePrg(from, to, focus) {
  const [prg] = page.prgs.splice(from, 1);
  if (to >= 0) page.prgs.splice(to, 0, prg);
  showPrgs();
  const row = $('prg-list').children[Math.max(0, Math.min(to >= 0 ? to : from, page.prgs.length - 1))];
  row?.querySelector(`[data-act="${focus}"]`)?.focus();
}

function showPrgs() {
  const list = $('prg-list');
  list.textContent = '';
  page.prgs.forEach((prg, i) => {
    const li = document.createElement('li');
    const info = prgInfo(prg.bytes);
    const id = `prg-name-${i}`;
    li.innerHTML = `<span class="prg-file"></span> <span class="prg-info"></span>
      <label for="${id}">block name</label> <input id="${id}" class="block-name" maxlength="255" placeholder="NOVA">
      <button data-act="up" aria-label="Move up">↑</button><button data-act="down" aria-label="Move down">↓</button><button data-act="remove" aria-label="Remove">✕</button>`;
    li.querySelector('.prg-file').textContent = prg.name;
    li.querySelector('.prg-info').textContent = info.text;
    if (prg.refusal) {
      const fault = document.createElement('span');
      fault.className = 'prg-fault fault';
      fault.textContent = `${prg.refusal.message}${prg.refusal.why ? `: ${prg.refusal.why}` : ''}`;
      li.querySelector('.prg-info').after(' ', fault);
      li.classList.add('refused');
    }
    const input = li.querySelector('input');
    input.value = prg.block;
    input.addEventListener('input', () => { prg.block = input.value; });
    const [up, down, remove] = li.querySelectorAll('button');
    up.setAttribute('aria-label', `Move ${prg.name} up`);
    down.setAttribute('aria-label', `Move ${prg.name} down`);
    remove.setAttribute('aria-label', `Remove ${prg.name}`);
    up.disabled = i === 0;
    down.disabled = i === page.prgs.length - 1;
    up.onclick = () => movePrg(i, i - 1, 'up');
    down.onclick = () => movePrg(i, i + 1, 'down');
    remove.onclick = () => movePrg(i, -1, 'remove');
    list.appendChild(li);
  });
  $('prg-none').hidden = page.prgs.length > 0;
  const refused = page.prgs.some((prg) => prg.refusal);
  $('prg-refused').hidden = !refused;
  $('make-tape').disabled = !page.tool || page.prgs.length === 0 || refused;
}

// The command line for the PRGs and options as the page shows them.
function makeArgs(prgNames) {
  const args = [...prgNames];
  for (const prg of page.prgs) if (prg.block !== '') args.push('-n', prg.block);
  const option = (flag, id) => { const v = $(id).value; if (v !== '') args.push(flag, v); };
  option('-f', 'opt-found');
  option('-j', 'opt-jump');
  option('-t', 'opt-tap');
  if ($('opt-unbootable').checked) args.push('-u');
  if ($('opt-verbose').checked) args.push('-v');
  return args;
}

function makeTape() {
  const FS = page.tool.FS;
  const dir = '/make';
  freshDir(dir);
  // Each PRG under its own name; a second file of the same name goes in a
  // folder of its own.
  const names = page.prgs.map((prg, i) => {
    const taken = page.prgs.slice(0, i).some((p) => p.name === prg.name);
    const name = taken ? `${i + 1}/${prg.name}` : prg.name;
    if (taken) FS.mkdirTree(`${dir}/${i + 1}`);
    FS.writeFile(`${dir}/${name}`, prg.bytes);
    return name;
  });
  const started = performance.now();
  const result = runProgram('reelsmith', makeArgs(names), dir);
  page.lastMakeMs = performance.now() - started;
  showOutput($('make-output'), result);
  const made = filesIn(dir).filter((f) => !names.includes(f));
  const box = $('make-result');
  box.textContent = '';
  box.classList.remove('failed');
  if (result.status !== 0 || made.length !== 1) return;
  const name = baseName(made[0]);
  const tape = { name, bytes: FS.readFile(`${dir}/${made[0]}`) };
  setTape(tape);
  const link = downloadLink(tape.bytes, name, `Download ${name}`);
  const standing = Object.assign(document.createElement('span'), { id: 'made-standing', textContent: 'Checking it as the machine would…' });
  link.setAttribute('aria-describedby', standing.id);
  box.append(link, ` (${tape.bytes.length} bytes). `, standing);
  showMadeBlocks(null);
  tape.modelReady = modelInWorker(tape);
  return tape.modelReady;
}

// The inspector's model of TAPE, read in the make area's worker: the
// reading runs the tape on the inspector's embedded machine, seconds for
// a long program, and the page goes on answering meanwhile. Its blocks
// are shown once it is there, unless another tape has come since.
async function modelInWorker(tape) {
  const started = performance.now();
  const answer = await page.makeRuns.run({ dir: '/make-model', files: { [tape.name]: tape.bytes },
    runs: [{ program: 'inspect', args: ['--json', tape.name] }] }, `Reading the blocks of ${tape.name}`);
  if (!answer) {
    if (page.tape === tape) showMadeStanding(null, 'Not checked: the reading of its blocks stopped.');
    return null;
  }
  page.lastModelMs = performance.now() - started;
  tape.model = parseModel(answer.results[0].output);
  if (page.tape === tape) {
    showMadeStanding(tape.model, 'Not checked: the inspector gave no model of it.');
    showMadeBlocks(tape.model);
  }
  return tape.model;
}

// Beside the tape offered for download, the inspector's verdict on it:
// what is wrong, where it fails; UNREAD where there is no model.
function showMadeStanding(model, unread) {
  const standing = $('made-standing');
  if (!standing) return;
  const failed = model?.verdict?.status === 'failed';
  standing.textContent = model ? Blocks.offerLine(model) : unread;
  standing.className = failed ? 'fault' : model?.verdict?.status === 'ok' ? 'ok' : 'unchecked';
  $('make-result').classList.toggle('failed', failed);
}

// The tape just made as the inspector reads it: its verdict, its own
// faults and notes, how the machine's run ended, and its blocks in their
// order on the tape, which one the boot's loader starts, which a program
// loads by name, and the inspector's faults and notes on them.
function showMadeBlocks(model) {
  const box = $('make-blocks');
  box.textContent = '';
  $('make-parts').hidden = !model;
  if (!model) return;
  const verdict = document.createElement('p');
  verdict.id = 'made-verdict';
  verdict.className = `tape-verdict ${model.verdict?.status === 'ok' ? 'ok' : model.verdict?.status === 'failed' ? 'failed' : 'unchecked'}`;
  verdict.textContent = Blocks.verdictLine(model);
  box.appendChild(verdict);
  const own = Blocks.tapeItself(model);
  if (own) box.appendChild(own);
  if (model.run) box.appendChild(Blocks.runEnd(model.run));
  box.appendChild(Blocks.list(model, { idPrefix: 'made' }));
}

function setTape(tape) {
  page.tape = tape;
  page.wav = null;
  page.wavRun = (page.wavRun ?? 0) + 1;
  resetPlayer();
  $('player').hidden = true;
  $('wav-output').textContent = '';
  $('wav-result').textContent = '';
  $('play-tape').textContent = `Tape: ${tape.name}, ${tape.bytes.length} bytes.`;
  $('wav-render').disabled = false;
  $('check-made').disabled = false;
  setEmulatorTape();
}

// ---- 2. The WAV and the page's player

// How many bytes the WAV of a tape MODEL long takes at RATE and BITS: its
// header and one channel of samples, to show how far the render is.
function wavSizeFor(model, rate, bits) {
  const seconds = Math.max(0, ...(model?.blocks ?? []).map((b) => b.until?.seconds ?? 0));
  return seconds > 0 ? 44 + seconds * rate * (bits / 8) : null;
}

// Renders the tape as a WAV in the worker, offers it, and has the browser
// decode it for the player while the page goes on; the inspector's model
// of the tape says where each block starts and ends.
async function renderWav() {
  const tape = page.tape;
  const run = page.wavRun = (page.wavRun ?? 0) + 1;
  const wavName = tape.name.replace(/\.[^./]*$/, '') + '.wav';
  const rate = Number($('wav-rate').value), bits = Number($('wav-bits').value);
  const args = ['-r', String(rate), '-b', String(bits)];
  if ($('wav-invert').checked) args.push('-i');
  args.push(tape.name, wavName);
  const box = $('wav-result');
  box.textContent = '';
  $('wav-output').textContent = '';
  page.wav = null;
  resetPlayer();
  $('player').hidden = true;
  if (!tape.model && tape.modelReady) await tape.modelReady;
  if (run !== page.wavRun) return;
  if (!tape.model) {
    freshDir('/wav');
    page.tool.FS.writeFile(`/wav/${tape.name}`, tape.bytes);
    tape.model = inspectModel(tape.name, '/wav');
  }
  const model = tape.model;
  const started = performance.now();
  const answer = await page.wavRuns.run({ dir: '/wav', files: { [tape.name]: tape.bytes }, runs: [{ program: 'wav', args }] },
    `Rendering ${wavName}`, wavSizeFor(model, rate, bits));
  if (!answer || run !== page.wavRun) return;
  page.lastWavMs = performance.now() - started;
  const [result] = answer.results;
  showOutput($('wav-output'), result);
  const bytes = answer.files[wavName];
  if (result.status !== 0 || !bytes) return;
  box.append(downloadLink(bytes, wavName, `Download ${wavName}`, 'audio/wav'), ` (${bytes.length} bytes)`);
  $('wav-blocks').textContent = '';
  $('wav-play').disabled = true;
  $('wav-block').textContent = 'Getting the player ready…';
  $('player').hidden = false;
  const context = contextFor(rate);
  let buffer;
  try {
    // The decoder takes the bytes it is given: it gets a copy.
    buffer = await context.decodeAudioData(bytes.slice().buffer);
  } catch (e) {
    if (run !== page.wavRun) return;
    $('player').hidden = true;
    box.append(` This browser can't play the WAV: ${e && e.message ? e.message : e}`);
    return;
  }
  if (run !== page.wavRun) return;
  page.wav = { name: wavName, bytes, buffer, blocks: model?.blocks ?? [], seconds: buffer.duration };
  $('wav-play').disabled = false;
  showPosition(0);
  showWavBlocks();
  $('wav-block').textContent = `${page.wav.blocks.length} block(s); the tape is ${Blocks.clockText(page.wav.seconds)} long.`;
}

// The blocks in the order they play, each with a button to play from it.
function showWavBlocks() {
  const list = $('wav-blocks');
  list.textContent = '';
  for (const block of page.wav.blocks) {
    const li = document.createElement('li');
    const from = block.at?.seconds ?? 0;
    const to = block.until?.seconds;
    li.append(`${Blocks.playerKind(block)}, ${Blocks.clockText(from)}${to != null ? `–${Blocks.clockText(to)}` : ''} `);
    const button = document.createElement('button');
    button.textContent = 'Play from here';
    button.setAttribute('aria-label', `Play from block ${block.number}`);
    button.onclick = () => { halt(); startPlaying(from); };
    li.appendChild(button);
    list.appendChild(li);
  }
}

// The player is a datasette: Play runs the tape on from where it stopped,
// Stop stops it there. With "stop after each block" it also stops at the
// end of each block, as the motor does once the loader has read one, and
// Play goes on when the program asks for its next part.
const player = { context: null, source: null, started: 0, from: 0, until: 0, position: 0, frame: 0 };
page.player = player;

// An audio context at the WAV's own rate, so that the decoder has nothing
// to resample (at another rate that takes it about twice as long); the
// sound card's rate is the browser's to meet as it plays.
function contextFor(rate) {
  if (player.context && player.context.sampleRate === rate) return player.context;
  player.context?.close();
  try {
    player.context = new AudioContext({ sampleRate: rate });
  } catch {
    player.context = new AudioContext();
  }
  return player.context;
}

const playingAt = () => Math.min(player.from + (player.context.currentTime - player.started), player.until);

function showPosition(at) {
  const wav = page.wav;
  $('wav-progress').max = wav.seconds;
  $('wav-progress').value = at;
  $('wav-time').textContent = `${Blocks.clockText(at)} / ${Blocks.clockText(wav.seconds)}`;
  $('wav-rewind').disabled = at === 0 && !player.source;
}

function playWav() {
  if (player.source) stopPlaying();
  else startPlaying(player.position);
}

// Where the player stops when it starts at FROM: the end of the tape, or
// the end of the first block that ends after FROM.
function stopFor(from) {
  const wav = page.wav;
  if (!$('wav-stop-blocks').checked) return wav.seconds;
  const block = wav.blocks.find((b) => b.until?.seconds != null && b.until.seconds > from + 0.001);
  return block ? Math.min(block.until.seconds, wav.seconds) : wav.seconds;
}

function startPlaying(from) {
  const wav = page.wav;
  if (from >= wav.seconds - 0.001) from = 0;
  const context = player.context;
  context.resume();
  const until = stopFor(from);
  const source = context.createBufferSource();
  source.buffer = wav.buffer;
  source.connect(context.destination);
  source.onended = () => { if (player.source === source) reachedStop(); };
  Object.assign(player, { source, from, until, position: from, started: context.currentTime });
  source.start(0, from, until - from);
  $('wav-play').textContent = 'Stop';
  const tick = () => {
    if (player.source !== source) return;
    const elapsed = playingAt();
    showPosition(elapsed);
    const block = [...wav.blocks].reverse().find((b) => (b.at?.seconds ?? 0) <= elapsed);
    const text = block ? `Playing block ${block.number} of ${wav.blocks.length}: ${Blocks.playerKind(block)}` : 'Playing the lead-in';
    if ($('wav-block').textContent !== text) $('wav-block').textContent = text;
    player.frame = requestAnimationFrame(tick);
  };
  tick();
}

// The source stopped where it was meant to: the end of a block, or of the tape.
function reachedStop() {
  const wav = page.wav;
  const at = player.until;
  halt();
  const block = wav.blocks.find((b) => b.until?.seconds === at);
  if (at >= wav.seconds - 0.001 || !block) {
    player.position = 0;
    showPosition(wav.seconds);
    $('wav-block').textContent = `The tape has played to its end (${Blocks.clockText(wav.seconds)}).`;
  } else {
    player.position = at;
    showPosition(at);
    const last = block === wav.blocks[wav.blocks.length - 1];
    $('wav-block').textContent = `Stopped after block ${block.number} of ${wav.blocks.length}: ${Blocks.playerKind(block)}. ` +
      (last ? 'It was the last one.' : 'Press Play when the program asks for its next part.');
  }
}

// Stops the sound; the position is the caller's to set.
function halt() {
  const source = player.source;
  if (source) player.position = playingAt();
  player.source = null;
  cancelAnimationFrame(player.frame);
  if (source) {
    try { source.stop(); } catch {}
    source.disconnect();
  }
  $('wav-play').textContent = 'Play';
}

function stopPlaying() {
  halt();
  if (page.wav) {
    showPosition(player.position);
    $('wav-block').textContent = `Stopped at ${Blocks.clockText(player.position)}.`;
  }
}

function resetPlayer() {
  halt();
  player.position = 0;
  if (page.wav) showPosition(0);
}

function rewind() {
  resetPlayer();
  $('wav-block').textContent = 'Rewound to the start.';
}

// ---- 3. Checking a tape

// Checks the tape or recording NAME in the worker: the inspector's listing
// (the blocks written out, a recording also as a TAP), then its model.
async function checkTape(name, bytes) {
  const run = page.checkRun = (page.checkRun ?? 0) + 1;
  const pre = $('check-output');
  pre.textContent = '';
  $('check-files').textContent = '';
  $('check-model').hidden = true;
  page.lastCheck = { name, bytes };
  const recording = isRecording(bytes);
  const tapName = `${name.replace(/\.[^./]*$/, '')}.tap`;
  // The machine that runs the tape's own code, for both readings.
  const reading = ['--machine', $('check-machine').value];
  let tap = null;
  if (recording) {
    if ($('check-right').checked) reading.push('-c', 'right');
    if ($('check-invert').checked) reading.push('-i');
    tap = tapName === name ? `recorded-${tapName}` : tapName;
  }
  const args = ['-x', 'blocks', ...reading, ...(tap ? ['-t', tap] : []), name];
  const answer = await page.checkRuns.run({
    dir: '/check', files: { [name]: bytes }, folders: ['blocks'],
    runs: [{ program: 'inspect', args, what: 'reading its blocks' },
      { program: 'inspect', args: ['--json', ...reading, name], what: 'reading them again for the pictures' }],
  }, `Checking ${name}`);
  if (!answer || run !== page.checkRun) return;
  const [result, json] = answer.results;
  const lines = result.shown.split('\n');
  for (const [i, line] of lines.entries()) {
    const span = document.createElement('span');
    span.textContent = i < lines.length - 1 ? `${line}\n` : line;
    if (/^\s*FAULT|^FAILED|^warning/i.test(line)) span.className = 'fault';
    pre.appendChild(span);
  }
  // 3: every block the reader knows reads, one it doesn't know is unchecked.
  pre.classList.toggle('failed', result.status !== 0 && result.status !== 3);
  const list = $('check-files');
  const offer = (path, label) => {
    const li = document.createElement('li');
    li.appendChild(downloadLink(answer.files[path], baseName(path), label));
    list.appendChild(li);
  };
  for (const f of Object.keys(answer.files).filter((f) => f.startsWith('blocks/')).sort()) offer(f, `Download ${baseName(f)}`);
  if (tap && answer.files[tap]) {
    offer(tap, `Download the recording as ${tap}`);
    page.checked = { name: tap, bytes: answer.files[tap] };
  } else {
    page.checked = recording ? null : { name, bytes };
  }
  setEmulatorTape();
  showCheckedBlocks(parseModel(json.output));
  page.checksDone = (page.checksDone ?? 0) + 1;
}

// Each block of the tape checked, with the histogram of its pulse lengths.
// A file that isn't a TAP says so, with the reason, in place of its blocks;
// the tape's own faults and notes come before the blocks.
function showCheckedBlocks(model) {
  const box = $('check-blocks');
  box.textContent = '';
  $('check-run').hidden = true;
  $('check-model').hidden = !model;
  if (!model) return;
  const notTap = Blocks.notATap(model);
  $('check-verdict').textContent = notTap ? `This file is not a TAP: ${notTap}.` : Blocks.verdictLine(model);
  $('check-verdict').classList.toggle('failed', !!notTap || model.verdict?.status === 'failed');
  $('check-pulses-note').hidden = !!notTap || !model.blocks.length;
  if (notTap) return;
  const own = Blocks.tapeItself(model);
  if (own) box.appendChild(own);
  box.appendChild(Blocks.list(model, { histograms: true, idPrefix: 'checked' }));
  showRun(model);
}

// How the reader's embedded machine ran the tape, from the model's run;
// nothing for a tape without a boot section.
function showRun(model) {
  const view = Blocks.runView(model);
  $('check-run').replaceChildren(...(view ? [view] : []));
  $('check-run').hidden = !view;
}

// ---- 4. The emulated machine

function setEmulatorTape() {
  const tape = page.checked ?? page.tape;
  $('try-tape').textContent = tape ? `Tape to load: ${tape.name}.` : 'Make or check a tape first.';
  $('emu-start').disabled = !tape;
}

// Each load starts a new frame holding a new machine; the old one goes
// with its frame.
function startEmulator() {
  const tape = page.checked ?? page.tape;
  const status = (text) => { $('emu-status').textContent = text; };
  $('emu-start').disabled = true;
  const frame = document.createElement('iframe');
  frame.src = 'emulator.html';
  frame.title = "The emulated machine's screen; select it to type on the machine";
  frame.addEventListener('load', async () => {
    try {
      await frame.contentWindow.Emulator.start({
        canvas: frame.contentDocument.getElementById('canvas'), tape: tape.bytes, model: $('emu-model').value,
        fast: $('emu-speed').value === 'fast', status,
      });
    } catch (e) {
      status(`The emulator can't start: ${e && e.message ? e.message : e}`);
    }
    $('emu-start').textContent = 'Load the tape again';
    $('emu-start').disabled = false;
  });
  $('emu-screen').replaceChildren(frame);
  page.emulator = frame;
}

// For the tests: the emulated machine's screen, read from its memory.
window.reelsmithEmulator = { look: () => page.emulator?.contentWindow?.Emulator?.look() ?? null };

// ---- Start

function wire() {
  $('prg-files').addEventListener('change', (e) => { addPrgs([...e.target.files]); e.target.value = ''; });
  dropZone($('prg-drop'), addPrgs);
  $('make-tape').onclick = makeTape;
  $('wav-render').onclick = renderWav;
  $('wav-play').onclick = playWav;
  $('wav-rewind').onclick = rewind;
  const check = async (files) => { if (files[0]) checkTape(files[0].name, await readFile(files[0])); };
  $('check-file').addEventListener('change', (e) => { check([...e.target.files]); e.target.value = ''; });
  dropZone($('check-drop'), check);
  $('check-made').onclick = () => checkTape(page.tape.name, page.tape.bytes);
  // Another machine checks the same tape again.
  $('check-machine').onchange = () => { if (page.lastCheck) checkTape(page.lastCheck.name, page.lastCheck.bytes); };
  page.makeRuns = new LongRuns('make');
  page.wavRuns = new LongRuns('wav');
  page.checkRuns = new LongRuns('check');
  $('emu-start').onclick = startEmulator;
  $('emu-speed').onchange = () => page.emulator?.contentWindow?.Emulator?.setFast($('emu-speed').value === 'fast');
}

async function start() {
  wire();
  if ('serviceWorker' in navigator && window.isSecureContext) navigator.serviceWorker.register('sw.js').catch(() => {});
  try {
    page.tool = await createReelsmith();
    $('tool-state').textContent = 'Ready.';
    for (const prg of page.prgs) prg.refusal = prgRefusal(prg.name, prg.bytes);
    page.readyAt = performance.now();
    page.makeRuns.start();
    page.wavRuns.start();
    page.checkRuns.start();
    document.body.dataset.ready = 'true';
    showPrgs();
    setEmulatorTape();
  } catch (e) {
    $('tool-state').textContent = `The tool can't start in this browser: ${e && e.message ? e.message : e}`;
    $('tool-state').classList.add('failed');
  }
}

start();
