#!/usr/bin/env node
// The browser page (web/), driven in Debian's chromium, headless, from a
// local server this script starts and stops, against the native programs:
//
//   node page_test.js AREA --site DIR --work DIR --source DIR
//                         --reelsmith BIN --inspect BIN --wav BIN [--url URL]
//
// AREA is one of: make (a table of option sets, each TAP and message the
// native reelsmith's, the tape's verdict beside its download and the
// blocks of the tape made in their order, as the model has them), audio
// (the WAV the native reelsmith-wav's, the page's player running and
// stopping after a block), check (TAPs and a recording listed as the native
// reelsmith-inspect lists them, the blocks and their histograms drawn from
// the inspector's model, how its embedded machine's run ended and its
// screen, a long check's progress), emulator (the example's tape loads and
// runs on the page's emulated Plus/4, read from its screen memory; the
// screenshot of the machine stays in WORK, the page's picture, which the
// docs show, goes to page.png beside WORK).
//
// The page's view of blocks comes from `reelsmith-inspect --json`, which its
// own module runs; the tests compare what it shows with the native
// inspector's --json.
'use strict';

const fs = require('fs');
const path = require('path');
const assert = require('assert/strict');
const { execFileSync, spawnSync } = require('child_process');
const { serve, launch } = require('./browser.js');

function parseArgs(argv) {
  const opts = { area: argv[0] };
  for (let i = 1; i < argv.length; i += 2) opts[argv[i].replace(/^--/, '')] = argv[i + 1];
  for (const k of ['site', 'work', 'source', 'reelsmith', 'inspect', 'wav'])
    if (!opts[k]) throw new Error(`--${k} is required`);
  return opts;
}

// The native program in a fresh folder holding FILES (name -> bytes): its
// exit status, its output, reelsmith's output with its causes and warnings
// after it as a terminal shows them, and the folder.
function native(bin, args, files, dir) {
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, name)), { recursive: true });
    fs.writeFileSync(path.join(dir, name), bytes);
  }
  const run = spawnSync(bin, args, { cwd: dir, encoding: 'utf8' });
  return { status: run.status, output: run.stdout, shown: run.stdout + run.stderr, dir };
}

async function download(page, selector, dir) {
  const [dl] = await Promise.all([page.waitForEvent('download'), page.click(selector)]);
  const file = path.join(dir, dl.suggestedFilename());
  await dl.saveAs(file);
  return { name: dl.suggestedFilename(), bytes: fs.readFileSync(file) };
}

const text = (page, selector) => page.locator(selector).innerText();

// ---- The inspector's model of a tape

const STATUS = { ok: 0, failed: 1, unchecked: 3 };

function parseModel(output) {
  try {
    const model = JSON.parse(output);
    return model && model.format === 1 ? model : null;
  } catch {
    return null;
  }
}

// The native inspector's model of the tape NAME holding BYTES, read with
// ARGS (-c, -i) as the page reads it.
function modelOf(opts, name, bytes, args = []) {
  const run = native(opts.inspect, ['--json', ...args, name], { [name]: bytes }, path.join(opts.work, `json-${name}`));
  const model = parseModel(run.output);
  assert.ok(model, `${name}: the native inspector's --json parses`);
  assert.equal(run.status, STATUS[model.verdict.status], `${name}: --json's verdict and its exit status agree`);
  return model;
}

// Seconds from the start of a version-1 TAP to each offset in OFFSETS
// (ascending), by the clock its video byte (14) names: what the page's
// times are checked against.
function tapSeconds(tap, offsets) {
  const clock = tap[14] === 1 ? 894886 : 886724;
  const times = [];
  let cycles = 0;
  for (let i = 20, k = 0; k < offsets.length;) {
    if (i >= offsets[k] || i >= tap.length) { times.push(cycles / clock); k++; continue; }
    if (tap[i] !== 0) { cycles += tap[i] * 8; i += 1; } else { cycles += tap[i + 1] | (tap[i + 2] << 8) | (tap[i + 3] << 16); i += 4; }
  }
  return times;
}

const clockText = (s) => `${Math.floor(s / 60)}:${(s % 60).toFixed(1).padStart(4, '0')}`;

// The blocks as the page lists them under SELECTOR: one record per item.
function shownBlocks(page, selector) {
  return page.$$eval(`${selector} li.block`, (items) => items.map((li) => ({
    number: Number(li.dataset.number),
    kind: li.dataset.kind,
    seconds: li.dataset.seconds === undefined ? null : Number(li.dataset.seconds),
    title: li.querySelector('.block-title').textContent,
    at: li.querySelector('.block-at')?.textContent ?? null,
    part: li.querySelector('.block-part')?.textContent ?? null,
    faults: [...li.querySelectorAll('.events .fault .what')].map((e) => e.textContent),
    notes: [...li.querySelectorAll('.events .note .what')].map((e) => e.textContent),
  })));
}

// The page lists the model's blocks, in its order, each at the model's time
// and with its notes and faults.
function sameBlocks(shown, model, what) {
  assert.deepEqual(shown.map((b) => [b.number, b.kind]), model.blocks.map((b) => [b.number, b.kind]), `${what}: the blocks in order`);
  for (const [i, b] of model.blocks.entries()) {
    assert.equal(shown[i].at, clockText(b.at.seconds), `${what}: block ${b.number}'s time`);
    if (b.name) assert.ok(shown[i].title.includes(`"${b.name}"`), `${what}: block ${b.number}'s name in "${shown[i].title}"`);
    assert.deepEqual(shown[i].faults, b.faults.map((f) => f.what), `${what}: block ${b.number}'s faults`);
    assert.deepEqual(shown[i].notes, b.notes.map((f) => f.what), `${what}: block ${b.number}'s notes`);
  }
}
const textContent = (page, selector) => page.$eval(selector, (e) => e.textContent);

function fixtures(opts) {
  const work = path.join(opts.work, 'fixtures');
  fs.mkdirSync(work, { recursive: true });
  const maker = path.join(opts.source, 'tests/emulator/fixtures.js');
  for (const kind of ['decoy', 'big', 'plain']) execFileSync('node', [maker, kind, path.join(work, `${kind}.prg`)]);
  return {
    hello: fs.readFileSync(path.join(opts.source, 'examples/hello.prg')),
    decoy: fs.readFileSync(path.join(work, 'decoy.prg')),
    big: fs.readFileSync(path.join(work, 'big.prg')),
    plain: fs.readFileSync(path.join(work, 'plain.prg')),
    plainText: '10 PRINT"HELLO WITHOUT COLOR"',
    maker,
  };
}

async function choosePrgs(page, prgs) {
  await page.setInputFiles('#prg-files', prgs.map(([name, bytes]) => ({ name, mimeType: 'application/octet-stream', buffer: bytes })));
  await page.waitForFunction((n) => document.querySelectorAll('#prg-list li').length === n, prgs.length);
}

// Sets the page's fields for one option set; the native command line is the
// same PRGs (in their final order) and the options as reelsmith takes them.
async function setOptions(page, o) {
  await page.fill('#opt-found', o.found ?? '');
  await page.fill('#opt-jump', o.jump ?? '');
  await page.fill('#opt-tap', o.tap ?? '');
  await page.setChecked('#opt-unbootable', !!o.unbootable);
  await page.setChecked('#opt-verbose', o.verbose !== false);
  const names = o.names ?? [];
  for (let i = 0; i < names.length; i++) await page.fill(`#prg-name-${i}`, names[i]);
}

function nativeArgs(prgNames, o) {
  const args = [...prgNames];
  for (const n of o.names ?? []) if (n !== '') args.push('-n', n);
  if (o.found) args.push('-f', o.found);
  if (o.jump) args.push('-j', o.jump);
  if (o.tap) args.push('-t', o.tap);
  if (o.unbootable) args.push('-u');
  if (o.verbose !== false) args.push('-v');
  return args;
}

async function makeTapes(page, opts, fx) {
  // Each row: the PRGs as chosen, moves of the order (index to move up),
  // the options, and the status reelsmith must end with.
  const table = [
    { what: 'the example, with the summary', prgs: [['hello.prg', fx.hello]], o: {}, status: 0 },
    { what: 'two PRGs reordered, named, with a found string',
      prgs: [['hello.prg', fx.hello], ['decoy.prg', fx.decoy]], moveUp: [1],
      o: { names: ['decoy', 'nova'], found: 'Space Race' }, status: 0, parts: true },
    { what: 'a jump address and a TAP name, no summary', prgs: [['hello.prg', fx.hello]],
      o: { jump: '0x100D', tap: 'game.tap', verbose: false }, status: 0 },
    { what: 'unbootable, three PRGs', prgs: [['big.prg', fx.big], ['hello.prg', fx.hello], ['decoy.prg', fx.decoy]],
      o: { unbootable: true }, status: 0 },
    { what: 'one PRG named GAME, which the boot never finds', prgs: [['hello.prg', fx.hello]], o: { names: ['game'] }, status: 0,
      failed: "the boot's loader asks the turbo reader for a block named NOVA and finds none" },
    { what: 'unbootable with a found string: refused', prgs: [['hello.prg', fx.hello]],
      o: { unbootable: true, found: 'HELLO' }, status: 1,
      message: 'Unbootable mode selected; please remove CBM specific parameters' },
    { what: 'a name for one PRG of two: refused', prgs: [['hello.prg', fx.hello], ['decoy.prg', fx.decoy]],
      o: { names: ['first', ''] }, status: 1, message: 'Either specify one name for each block, or none' },
  ];
  for (const [i, row] of table.entries()) {
    await page.reload();
    await page.waitForSelector('body[data-ready=true]');
    await choosePrgs(page, row.prgs);
    const order = row.prgs.slice();
    for (const at of row.moveUp ?? []) {
      await page.click(`#prg-list li:nth-child(${at + 1}) [data-act=up]`);
      order.splice(at - 1, 0, order.splice(at, 1)[0]);
    }
    const shown = await page.$$eval('#prg-list .prg-file', (els) => els.map((e) => e.textContent));
    assert.deepEqual(shown, order.map(([n]) => n), `${row.what}: the order shown`);
    const info = await page.$$eval('#prg-list .prg-info', (els) => els.map((e) => e.textContent));
    order.forEach(([, bytes], k) => assert.equal(info[k],
      `loads at 0x${(bytes[0] | (bytes[1] << 8)).toString(16).toUpperCase().padStart(4, '0')}, ${bytes.length - 2} bytes`));
    await setOptions(page, row.o);
    await page.click('#make-tape');
    const pageOutput = await textContent(page, '#make-output');
    const names = order.map(([n]) => n);
    const ref = native(opts.reelsmith, nativeArgs(names, row.o), Object.fromEntries(order), path.join(opts.work, `make-${i}`));
    assert.equal(ref.status, row.status, `${row.what}: native status`);
    assert.equal(pageOutput, ref.shown, `${row.what}: the page shows what reelsmith prints`);
    if (row.status !== 0) {
      assert.ok(pageOutput.includes(row.message), `${row.what}: the message`);
      assert.equal(await page.$('#make-result a'), null, `${row.what}: nothing to download`);
      console.log(`ok: ${row.what}: ${row.message}`);
      continue;
    }
    const tap = await download(page, '#make-result a', path.join(opts.work, `make-${i}-page`));
    const refName = row.o.tap ?? names[0].replace(/\.prg$/, '.tap');
    assert.equal(tap.name, refName, `${row.what}: the TAP's name`);
    assert.ok(tap.bytes.equals(fs.readFileSync(path.join(ref.dir, refName))), `${row.what}: the TAP is byte for byte the native one`);
    console.log(`ok: ${row.what}: ${tap.bytes.length} bytes, identical`);
    await madeVerdict(page, opts, row, tap);
    if (row.parts) await madeParts(page, opts, row, tap);
  }
  await refusedPrgs(page, opts, fx);
  await hintsFit(page);
}

// A PRG reelsmith refuses is marked as soon as it is chosen, with the
// message the native reelsmith prints for it and why; the tape can't be
// made until it is removed.
async function refusedPrgs(page, opts, fx) {
  const top = Buffer.alloc(2 + 61440, 0xea);
  top[0] = 0x01;
  top[1] = 0x10;
  const table = [
    { name: 'empty.prg', bytes: Buffer.alloc(0), why: 'the file is empty' },
    { name: 'top.prg', bytes: top, why: 'its 61440 bytes from 0x1001 would end at 0x10000, past 0xFFFF' },
  ];
  await page.reload();
  await page.waitForSelector('body[data-ready=true]');
  await choosePrgs(page, [['hello.prg', fx.hello], ...table.map((r) => [r.name, r.bytes])]);
  const marks = await page.$$eval('#prg-list li', (items) => items.map((li) => li.querySelector('.prg-fault')?.textContent ?? null));
  assert.equal(marks[0], null, 'the example is not marked');
  for (const [i, row] of table.entries()) {
    const ref = native(opts.reelsmith, [row.name], { [row.name]: row.bytes }, path.join(opts.work, `refused-${i}`));
    assert.equal(ref.status, 1, `${row.name}: reelsmith refuses it`);
    const message = ref.output.trim().split('\n').pop();
    assert.equal(marks[i + 1], `${message}: ${row.why}`, `${row.name}: marked with reelsmith's message and why`);
  }
  assert.ok(await page.isDisabled('#make-tape'), 'no tape while a PRG is refused');
  assert.ok(await page.isVisible('#prg-refused'));
  for (let k = table.length; k > 0; k--) await page.click(`#prg-list li:nth-child(${k + 1}) [data-act=remove]`);
  assert.ok(await page.isEnabled('#make-tape'), 'the tape can be made once they are removed');
  console.log(`ok: refused PRGs marked as chosen: ${marks.slice(1).join(' / ')}`);
}

// Each option's hint fits its field, in the page's own font.
async function hintsFit(page) {
  const fields = await page.$$eval('#make input[placeholder]', (inputs) => inputs.map((input) => {
    const style = getComputedStyle(input);
    const context = document.createElement('canvas').getContext('2d');
    context.font = `${style.fontStyle} ${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
    const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    return { id: input.id, text: input.placeholder, width: context.measureText(input.placeholder).width, room };
  }));
  for (const f of fields) assert.ok(f.width <= f.room, `the hint "${f.text}" of #${f.id} fits: ${f.width.toFixed(0)} of ${f.room.toFixed(0)} px`);
  console.log(`ok: ${fields.length} hints fit their fields`);
}

const WORD = { ok: 'OK', failed: 'FAILED', unchecked: 'UNCHECKED' };

// The tape just made, beside its download and its blocks, is what the
// native inspector's model says of it: its verdict, the tape's own faults,
// and no block marked as loading where the machine's run never loads it.
async function madeVerdict(page, opts, row, tap) {
  const model = modelOf(opts, tap.name, tap.bytes);
  await page.waitForSelector('#made-verdict', { timeout: 60000 });
  const shown = await page.evaluate(() => ({
    verdict: document.getElementById('made-verdict').textContent,
    standing: document.getElementById('made-standing').textContent,
    standingFault: document.getElementById('made-standing').classList.contains('fault'),
    own: [...document.querySelectorAll('#make-blocks .tape-events .what')].map((e) => e.textContent),
    green: [...document.querySelectorAll('#make-blocks li.block')].map((li) => li.querySelector('.block-verdict').classList.contains('ok')),
  }));
  const status = model.verdict.status;
  assert.equal(status, row.failed ? 'failed' : 'ok', `${row.what}: the native verdict`);
  assert.ok(shown.verdict.startsWith(`${WORD[status]}: `), `${row.what}: "${shown.verdict}"`);
  assert.ok(shown.standing.startsWith(WORD[status]), `${row.what}: beside the download: "${shown.standing}"`);
  assert.equal(shown.standingFault, status === 'failed', `${row.what}: the download's verdict marked as a fault`);
  assert.deepEqual(shown.own, [...model.faults, ...model.notes].map((f) => f.what), `${row.what}: the tape's own faults and notes`);
  if (row.failed) {
    assert.ok(model.verdict.first_fault.what.includes(row.failed), `${row.what}: the native first fault`);
    assert.ok(shown.standing.includes(model.verdict.first_fault.what), `${row.what}: the fault beside the download: "${shown.standing}"`);
    assert.ok(shown.verdict.includes(model.verdict.first_fault.what), `${row.what}: the fault in the verdict: "${shown.verdict}"`);
    // The ROM loads the boot's two blocks; the turbo block, which the boot
    // passes over, the machine never loads.
    assert.deepEqual(shown.green, model.blocks.map((b) => b.kind !== 'novaload'), `${row.what}: the blocks marked as loading`);
  } else {
    assert.ok(shown.green.every((g) => g), `${row.what}: every block loads`);
  }
  console.log(`ok: ${row.what}: ${shown.verdict} / beside the download: ${shown.standing}`);
}

// The blocks of the tape just made, in the model's order: the boot starts
// the first one named NOVA, and the page says which.
async function madeParts(page, opts, row, tap) {
  const model = modelOf(opts, tap.name, tap.bytes);
  // The model is read in the make area's worker, after the tape is offered.
  await page.waitForSelector('#make-blocks li.block');
  const shown = await shownBlocks(page, '#make-blocks');
  sameBlocks(shown, model, `${row.what}: the blocks made`);
  const names = model.blocks.filter((b) => b.kind === 'novaload').map((b) => b.name);
  assert.deepEqual(names, (row.o.names ?? []).map((n) => n.toUpperCase()), `${row.what}: the turbo blocks in the PRGs' order`);
  const first = model.blocks.find((b) => b.kind === 'novaload' && b.name === 'NOVA');
  const starts = shown.filter((b) => /starts the program/.test(b.part ?? ''));
  assert.deepEqual(starts.map((b) => b.number), [first.number], `${row.what}: the block the boot starts is the first named NOVA`);
  console.log(`ok: ${row.what}: blocks ${shown.map((b) => `${b.number} ${b.kind}`).join(', ')}; the boot starts block ${first.number}`);
}

async function makeHello(page, fx) {
  await choosePrgs(page, [['hello.prg', fx.hello]]);
  await page.click('#make-tape');
  await page.waitForSelector('#make-result a');
}

async function audio(page, opts, fx) {
  await makeHello(page, fx);
  const tap = native(opts.reelsmith, ['hello.prg'], { 'hello.prg': fx.hello }, path.join(opts.work, 'audio-tap'));
  const helloTap = fs.readFileSync(path.join(tap.dir, 'hello.tap'));
  const table = [
    { rate: '44100', bits: '16', invert: false },
    { rate: '22050', bits: '8', invert: true },
  ];
  for (const [i, row] of table.entries()) {
    await page.selectOption('#wav-rate', row.rate);
    await page.selectOption('#wav-bits', row.bits);
    await page.setChecked('#wav-invert', row.invert);
    await page.click('#wav-render');
    await page.waitForFunction(() => window.reelsmithPage.wav && !document.getElementById('wav-play').disabled, null, { timeout: 20000 });
    const args = ['-r', row.rate, '-b', row.bits, ...(row.invert ? ['-i'] : []), 'hello.tap', 'hello.wav'];
    const ref = native(opts.wav, args, { 'hello.tap': helloTap }, path.join(opts.work, `audio-${i}`));
    assert.equal(ref.status, 0);
    assert.equal(await textContent(page, '#wav-output'), ref.output, `${args.join(' ')}: the page shows what reelsmith-wav prints`);
    const wav = await download(page, '#wav-result a', path.join(opts.work, `audio-${i}-page`));
    assert.equal(wav.name, 'hello.wav');
    assert.ok(wav.bytes.equals(fs.readFileSync(path.join(ref.dir, 'hello.wav'))), `${args.join(' ')}: the WAV is byte for byte the native one`);
    // The tape's length as reelsmith-wav gives it, to the tenth of a second.
    const seconds = Number(/, ([0-9.]+) s \(/.exec(ref.output)[1]);
    const total = `${Math.floor(seconds / 60)}:${(seconds % 60).toFixed(1).padStart(4, '0')}`;
    assert.ok((await textContent(page, '#wav-time')).endsWith(`/ ${total}`), `the page shows the length ${total}`);
    console.log(`ok: ${args.join(' ')}: ${wav.bytes.length} bytes, identical; ${total} long`);
  }
  await page.click('#wav-play');
  const clock = () => page.evaluate(() => {
    const c = window.reelsmithPage.player.context;
    return { state: c.state, time: c.currentTime };
  });
  await page.waitForFunction(() => window.reelsmithPage.player.context?.state === 'running', null, { timeout: 10000 });
  const first = await clock();
  await page.waitForTimeout(700);
  const second = await clock();
  assert.equal(second.state, 'running');
  assert.ok(second.time > first.time + 0.2, `the audio clock advances: ${first.time} -> ${second.time}`);
  assert.equal(await textContent(page, '#wav-play'), 'Stop');
  assert.match(await textContent(page, '#wav-block'), /^Playing (block \d of 3: |the lead-in)/);
  assert.ok(Number(await page.$eval('#wav-progress', (e) => e.value)) > 0, 'the progress bar moves');
  await page.click('#wav-play');
  assert.equal(await textContent(page, '#wav-play'), 'Play');
  console.log(`ok: playing: the AudioContext runs, its clock went ${first.time.toFixed(2)} -> ${second.time.toFixed(2)} s`);

  // The player's list of blocks is the model's, each with its times.
  const model = modelOf(opts, 'hello.tap', helloTap);
  const items = await page.$$eval('#wav-blocks li', (els) => els.map((e) => e.textContent));
  assert.equal(items.length, model.blocks.length, 'the player lists every block');
  model.blocks.forEach((b, i) => assert.ok(items[i].includes(`${clockText(b.at.seconds)}–${clockText(b.until.seconds)}`),
    `block ${b.number} plays ${clockText(b.at.seconds)}–${clockText(b.until.seconds)}: "${items[i]}"`));
  await stopsAfterBlocks(page, model.blocks[model.blocks.length - 1]);
  await longRender(page, opts);
}

// A 16-minute tape (five PRGs of 60 KB) rendered at 48 kHz, 94 MB: the page goes
// on answering while the worker renders, the bar shows how far it is,
// Cancel stops it with nothing offered, and a second render ends with the
// native program's WAV.
async function longRender(page, opts) {
  const prgs = [1, 2, 3, 4, 5].map((k) => {
    const bytes = Buffer.alloc(2 + 60000, k);
    bytes[0] = 0x01;
    bytes[1] = 0x10;
    return [`part${k}.prg`, bytes];
  });
  await page.reload();
  await page.waitForSelector('body[data-ready=true]');
  await choosePrgs(page, prgs);
  await page.click('#make-tape');
  await page.waitForSelector('#make-result a');
  await page.selectOption('#wav-rate', '48000');
  const progress = () => page.evaluate(() => {
    const box = document.getElementById('wav-work');
    return { hidden: box.hidden, value: box.querySelector('progress').value, text: box.querySelector('.work-text').textContent };
  });
  await page.click('#wav-render');
  await page.waitForFunction(() => document.querySelector('#wav-work progress').value > 0.05, null, { timeout: 60000 });
  // The page answers while the worker renders.
  const answers = [];
  for (let i = 0; i < 5; i++) {
    const t0 = Date.now();
    await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
    answers.push(Date.now() - t0);
  }
  const during = await progress();
  assert.ok(!during.hidden && during.value > 0.05 && during.value < 1, `the bar shows the render going: ${JSON.stringify(during)}`);
  assert.match(during.text, /^Rendering part1\.wav: \d+ % \([0-9.]+ of about [0-9.]+ MB\), \d+ s$/);
  assert.ok(Math.max(...answers) < 500, `the page answers while it renders: ${answers.join(', ')} ms`);
  await page.click('#wav-work button');
  const cancelled = await progress();
  assert.equal(cancelled.text, 'Cancelled.');
  await page.waitForTimeout(500);
  assert.equal(await page.$('#wav-result a'), null, 'nothing offered once cancelled');
  assert.equal(await page.evaluate(() => window.reelsmithPage.wav), null);
  console.log(`ok: a 16-minute tape at 48 kHz: ${during.text}; the page answered in ${Math.max(...answers)} ms at most; cancelled`);

  const t0 = Date.now();
  await page.click('#wav-render');
  await page.waitForSelector('#wav-result a', { timeout: 120000 });
  const seconds = ((Date.now() - t0) / 1000).toFixed(1);
  const tap = Buffer.from(await page.evaluate(() => [...window.reelsmithPage.tape.bytes]));
  const ref = native(opts.wav, ['-r', '48000', 'part1.tap'], { 'part1.tap': tap }, path.join(opts.work, 'long'));
  assert.equal(ref.status, 0);
  assert.equal(await textContent(page, '#wav-output'), ref.output, 'the page shows what reelsmith-wav prints');
  const size = fs.statSync(path.join(ref.dir, 'part1.wav')).size;
  assert.match(await textContent(page, '#wav-result'), new RegExp(`\\(${size} bytes\\)`));
  assert.ok(await page.isHidden('#wav-work'), 'the bar goes once the WAV is there');
  console.log(`ok: rendered again to the end in ${seconds} s: ${size} bytes, as the native program's`);
}

// Played from BLOCK's start, the tape runs past the block's end, unless
// "stop after each block" is ticked: then the sound stops at the block's
// end by itself, and Play goes on from there.
async function stopsAfterBlocks(page, block) {
  const length = block.until.seconds - block.at.seconds;
  const audioTime = () => page.evaluate(() => window.reelsmithPage.player.context.currentTime);
  const playFrom = `[aria-label="Play from block ${block.number}"]`;

  await page.setChecked('#wav-stop-blocks', false);
  await page.click(playFrom);
  const t0 = await audioTime();
  await page.waitForFunction((t) => window.reelsmithPage.player.context.currentTime > t, t0 + length + 0.4, { timeout: 20000 });
  assert.equal(await textContent(page, '#wav-play'), 'Stop', 'without the option, the tape plays on past the block');
  await page.click('#wav-play');

  await page.setChecked('#wav-stop-blocks', true);
  await page.click(playFrom);
  const start = await audioTime();
  await page.waitForFunction(() => document.getElementById('wav-play').textContent === 'Play', null, { timeout: 20000 });
  const played = (await audioTime()) - start;
  // The clock is read a round trip after the click, later still on a busy
  // machine: the position below is the exact check of where it stopped.
  assert.ok(played > length - 0.3 && played < length + 0.5, `it played ${played.toFixed(2)} s of a ${length.toFixed(2)} s block`);
  assert.match(await textContent(page, '#wav-block'), new RegExp(`^Stopped after block ${block.number} of \\d+: `));
  const stoppedAt = Number(await page.$eval('#wav-progress', (e) => e.value));
  assert.ok(Math.abs(stoppedAt - block.until.seconds) < 1e-6, `the position is the block's end: ${stoppedAt}`);
  await page.click('#wav-play');
  await page.waitForFunction((t) => Number(document.getElementById('wav-progress').value) > t + 0.2, block.until.seconds, { timeout: 20000 });
  assert.equal(await textContent(page, '#wav-play'), 'Stop', 'Play goes on after the block');
  await page.click('#wav-play');
  console.log(`ok: stop after each block: block ${block.number} (${length.toFixed(2)} s) played ${played.toFixed(2)} s and stopped at ${clockText(stoppedAt)}; Play went on`);
}

// Drops NAME on the check and waits until the page has shown what the
// worker's runs said.
async function checkFile(page, name, bytes) {
  const done = await page.evaluate(() => window.reelsmithPage.checksDone ?? 0);
  await page.setInputFiles('#check-file', { name, mimeType: 'application/octet-stream', buffer: bytes });
  await page.waitForFunction((n) => (window.reelsmithPage.checksDone ?? 0) > n, done, { timeout: 60000 });
}

async function check(page, opts, fx) {
  const made = native(opts.reelsmith, ['hello.prg'], { 'hello.prg': fx.hello }, path.join(opts.work, 'check-tap'));
  const clean = fs.readFileSync(path.join(made.dir, 'hello.tap'));
  // One pulse of the example's data page flipped, as in the emulator case.
  const listing = execFileSync(opts.inspect, [path.join(made.dir, 'hello.tap')], { encoding: 'utf8' });
  const block = Number(/^block 3 at (\d+) \([0-9.]+ s\) for [0-9.]+ s: Novaload "NOVA"/m.exec(listing)[1]);
  fs.copyFileSync(path.join(made.dir, 'hello.tap'), path.join(made.dir, 'damaged.tap'));
  execFileSync('node', [fx.maker, 'flip', path.join(made.dir, 'damaged.tap'), String(block + 2073 + 96 + 8 * 10 + 2)]);
  const damaged = fs.readFileSync(path.join(made.dir, 'damaged.tap'));
  // The same tape for an NTSC machine: only its video byte differs, and
  // every time on it runs by the NTSC clock.
  const ntsc = Buffer.from(clean);
  ntsc[14] = 1;
  const wavRun = native(opts.wav, ['hello.tap'], { 'hello.tap': clean }, path.join(opts.work, 'check-wav'));
  const recording = fs.readFileSync(path.join(wavRun.dir, 'hello.wav'));
  // The boot asks for a block named NOVA and the tape holds none: the
  // machine's run waits for a block that never comes.
  const tapeOf = (prg, args, tap) => {
    const run = native(opts.reelsmith, [prg.name, ...args, '-t', tap], { [prg.name]: prg.bytes }, path.join(opts.work, `check-${tap}`));
    return fs.readFileSync(path.join(run.dir, tap));
  };
  const other = tapeOf({ name: 'hello.prg', bytes: fx.hello }, ['-n', 'other'], 'other.tap');
  const unbootable = tapeOf({ name: 'hello.prg', bytes: fx.hello }, ['-u'], 'unbootable.tap');
  // 16 KB from 0x1001 loads on a Plus/4, and wraps over the reader on a
  // C16 of 16 KB, where 0x4000 is 0x0000 again.
  const big = tapeOf({ name: 'big.prg', bytes: fx.big }, [], 'big.tap');
  assert.equal(native(opts.inspect, ['big.tap'], { 'big.tap': big }, path.join(opts.work, 'check-big-plus4')).status, 0,
    'big.tap loads on a Plus/4');

  // RUN: how the machine's run ends, where the model has one.
  const table = [
    { name: 'hello.tap', bytes: clean, args: ['-x', 'blocks', 'hello.tap'], status: 0, run: 'started', screen: /^ +HELLO +$/m },
    { name: 'damaged.tap', bytes: damaged, args: ['-x', 'blocks', 'damaged.tap'], status: 1,
      see: 'Novaload page 1 checksum wrong' },
    { name: 'hello.wav', bytes: recording, args: ['-x', 'blocks', '-t', 'hello.tap', 'hello.wav'], status: 0,
      tap: 'hello.tap', run: 'started' },
    { name: 'ntsc.tap', bytes: ntsc, args: ['-x', 'blocks', 'ntsc.tap'], status: 0, timed: true, run: 'started' },
    { name: 'other.tap', bytes: other, args: ['-x', 'blocks', 'other.tap'], status: 1, run: 'stalled',
      see: "the machine's run stalls" },
    { name: 'unbootable.tap', bytes: unbootable, args: ['-x', 'blocks', 'unbootable.tap'], status: 0, run: null },
    { name: 'big.tap', bytes: big, machine: 'c16', args: ['-x', 'blocks', '--machine', 'c16', 'big.tap'], status: 1, run: 'stalled' },
  ];
  for (const [i, row] of table.entries()) {
    await page.selectOption('#check-machine', row.machine ?? 'plus4');
    // The select checks the last tape again; the row's own check comes after.
    await page.waitForFunction(() => !window.reelsmithPage.checkRuns.pending, null, { timeout: 60000 });
    await checkFile(page, row.name, row.bytes);
    const dir = path.join(opts.work, `check-${i}`);
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(path.join(dir, 'blocks'), { recursive: true });
    fs.writeFileSync(path.join(dir, row.name), row.bytes);
    const ref = spawnSync(opts.inspect, row.args, { cwd: dir, encoding: 'utf8' });
    assert.equal(ref.status, row.status, `${row.name}: native status`);
    const shown = await textContent(page, '#check-output');
    assert.equal(shown, ref.stdout, `${row.name}: listed as reelsmith-inspect lists it`);
    if (row.see) {
      const faults = await page.$$eval('#check-output .fault', (els) => els.map((e) => e.textContent));
      assert.ok(faults.some((f) => f.includes(row.see)), `${row.name}: the fault is marked`);
    }
    // Every block the native run wrote is offered, byte for byte.
    const written = fs.readdirSync(path.join(dir, 'blocks')).sort();
    const links = await page.$$eval('#check-files a', (els) => els.map((e) => e.download));
    assert.deepEqual(links.slice(0, written.length), written, `${row.name}: the blocks offered`);
    for (const [k, f] of written.entries()) {
      const got = await download(page, `#check-files li:nth-child(${k + 1}) a`, path.join(dir, 'page'));
      assert.ok(got.bytes.equals(fs.readFileSync(path.join(dir, 'blocks', f))), `${row.name}: ${f}`);
    }
    if (row.tap) {
      const got = await download(page, `#check-files li:nth-child(${written.length + 1}) a`, path.join(dir, 'page'));
      assert.equal(got.name, row.tap);
      assert.ok(got.bytes.equals(fs.readFileSync(path.join(dir, row.tap))), `${row.name}: the recording as a TAP`);
    }
    console.log(`ok: ${row.name}: listed as the native inspector lists it, ${written.length} block(s) offered`);
    const model = modelOf(opts, row.name, row.bytes, row.machine ? ['--machine', row.machine] : []);
    const blocks = await shownBlocks(page, '#check-blocks');
    sameBlocks(blocks, model, row.name);
    await machineRun(page, model, row);
    if (row.timed) {
      // Each block's start as the tape's own clock times it, which the
      // PAL clock would put a tenth of a second and more off by block 3.
      const offsets = model.blocks.map((b) => b.at.offset);
      const times = tapSeconds(row.bytes, offsets);
      const pal = tapSeconds(Buffer.concat([row.bytes.subarray(0, 14), Buffer.from([0]), row.bytes.subarray(15)]), offsets);
      times.forEach((t, k) => {
        assert.ok(Math.abs(blocks[k].seconds - t) < 0.002, `${row.name}: block ${k + 1} starts at ${t.toFixed(3)} s, shown ${blocks[k].seconds}`);
        assert.equal(blocks[k].at, clockText(t));
      });
      assert.ok(pal[2] - times[2] > 0.1, `${row.name}: the NTSC times differ from the PAL ones (${times[2]} / ${pal[2]})`);
      console.log(`ok: ${row.name}: blocks start at ${blocks.map((b) => b.at).join(', ')} (by the PAL clock: ${pal.map(clockText).join(', ')})`);
    }
    await histograms(page, model, row.name);
  }
  assert.ok(fx.hello.equals(fs.readFileSync(path.join(opts.work, 'check-0', 'blocks', '03-NOVA.prg'))));
  await otherMachine(page);
  await notTapes(page, opts, clean);
  await longCheck(page, opts);
}

// The machine's run as the check shows it: nothing for a tape without a
// boot section; else how it ended in a sentence, with the PC and the
// tape's place, the machine, the ranges loaded, and the final screen as 25
// lines of 40 columns, all the model's.
async function machineRun(page, model, row) {
  const shown = await page.evaluate(() => {
    const box = document.getElementById('check-run');
    if (box.hidden) return null;
    const screen = box.querySelector('.run-screen');
    return {
      end: box.querySelector('.run-end').textContent,
      failed: box.querySelector('.run-end').classList.contains('failed'),
      machine: box.querySelector('.run-machine').textContent,
      ranges: [...box.querySelectorAll('.run-loaded tbody tr')].map((tr) => ({
        first: Number(tr.dataset.first), last: Number(tr.dataset.last), cells: [...tr.cells].map((c) => c.textContent) })),
      screen: screen.textContent,
      font: getComputedStyle(screen).fontFamily,
      fits: screen.scrollWidth <= screen.clientWidth,
    };
  });
  if ('run' in row) assert.equal(model.run?.end ?? null, row.run, `${row.name}: the model's run ends ${row.run}`);
  if (!model.run) {
    assert.equal(shown, null, `${row.name}: no run shown`);
    console.log(`ok: ${row.name}: no boot section, no run shown`);
    return;
  }
  const run = model.run;
  const hex = (n) => `0x${n.toString(16).toUpperCase().padStart(4, '0')}`;
  const place = (at) => [clockText(at.seconds), ...(at.offset != null ? [`offset ${at.offset}`] : [])].join(', ');
  const word = { started: 'Started', stalled: 'Stalled', unchecked: 'Unchecked' }[run.end];
  if (word) assert.ok(shown.end.startsWith(`${word} at ${hex(run.pc)}, the tape at ${place(run.tape)}: ${run.what}`), `${row.name}: "${shown.end}"`);
  assert.equal(shown.failed, run.end === 'stalled' || run.end === 'nothing_runs', `${row.name}: a run that starts nothing is marked as failed`);
  const machine = { plus4: 'Plus/4', c16: 'C16 (16 KB)' }[run.machine];
  assert.equal(run.machine, row.machine ?? 'plus4', `${row.name}: the machine chosen`);
  assert.ok(shown.machine.startsWith(`On a ${run.video} ${machine}, ${run.seconds.toFixed(1)} s of machine time`), `${row.name}: "${shown.machine}"`);
  assert.deepEqual(shown.ranges.map((r) => [r.first, r.last]), run.loaded.map((r) => [r.first, r.last]), `${row.name}: the ranges loaded`);
  run.loaded.forEach((r, k) => assert.deepEqual(shown.ranges[k].cells,
    [`${hex(r.first)}–${hex(r.last)}`, String(r.last - r.first + 1), place(r.from), place(r.until)], `${row.name}: range ${k + 1}`));
  assert.equal(shown.screen, run.screen.join('\n'), `${row.name}: the screen's text`);
  assert.equal(run.screen.length, 25);
  assert.ok(run.screen.every((line) => line.length === 40), `${row.name}: 40 columns`);
  assert.match(shown.font, /mono/i, `${row.name}: the screen in a monospaced font`);
  assert.ok(shown.fits, `${row.name}: the screen's 40 columns fit`);
  if (row.screen) assert.match(shown.screen, row.screen, `${row.name}: the screen`);
  console.log(`ok: ${row.name}: ${shown.end} ${shown.ranges.length} range(s) loaded`);
}

// Another machine chosen checks the last tape again: the 16 KB program
// that stalled a C16 starts on a Plus/4.
async function otherMachine(page) {
  const done = await page.evaluate(() => window.reelsmithPage.checksDone);
  await page.selectOption('#check-machine', 'plus4');
  await page.waitForFunction((n) => window.reelsmithPage.checksDone > n, done, { timeout: 60000 });
  const end = await textContent(page, '#check-run .run-end');
  assert.match(end, /^Started at 0x1001, /, 'big.tap checked again on a Plus/4');
  assert.match(await textContent(page, '#check-run .run-machine'), /^On a PAL Plus\/4, /);
  assert.match(await textContent(page, '#check-output'), /^run: plus4 PAL, started at 0x1001: /m);
  console.log(`ok: big.tap checked again on a Plus/4: ${end}`);
}

// A long tape is checked in the worker: the bar and the line under it say
// how much of the tape each of the two readings has come through, each a
// half of the bar, and what the worker reported rises to 1; a long
// recording's check says the same, and Cancel stops it with nothing shown.
async function longCheck(page, opts) {
  const dir = path.join(opts.work, 'check-long');
  fs.mkdirSync(dir, { recursive: true });
  const prgs = [1, 2, 3].map((k) => {
    const name = path.join(dir, `part${k}.prg`);
    const bytes = Buffer.alloc(2 + 60000, k);
    bytes[0] = 0x01;
    bytes[1] = 0x10;
    fs.writeFileSync(name, bytes);
    return name;
  });
  execFileSync(opts.reelsmith, [...prgs, '-t', path.join(dir, 'long.tap')]);
  execFileSync(opts.wav, [path.join(dir, 'long.tap'), path.join(dir, 'long.wav')]);

  const seen = [];
  const done = await page.evaluate(() => window.reelsmithPage.checksDone ?? 0);
  await page.setInputFiles('#check-file', path.join(dir, 'long.tap'));
  for (;;) {
    const look = await page.evaluate(() => ({ done: window.reelsmithPage.checksDone ?? 0,
      bar: document.querySelector('#check-work progress').value, text: document.querySelector('#check-work .work-text').textContent }));
    if (look.done > done) break;
    if (seen[seen.length - 1]?.text !== look.text) seen.push(look);
    await page.waitForTimeout(20);
  }
  const reported = await page.evaluate(() => window.reelsmithPage.checkRuns.reported);
  assert.ok(reported.every((r) => r >= 0 && r <= 1), `long.tap: fractions of the whole: ${reported}`);
  assert.ok(reported.every((r, i) => i === 0 || r >= reported[i - 1]), `long.tap: each at least the one before: ${reported}`);
  assert.equal(reported[reported.length - 1], 1, 'long.tap: the last is the whole');
  assert.ok(reported.some((r) => r > 0.05 && r < 0.45), `long.tap: the first reading on its way, not only its end: ${reported}`);
  const lines = seen.map((l) => l.text).filter((t) => t !== '');
  for (const step of ['reading its blocks', 'reading them again for the pictures'])
    assert.ok(lines.some((t) => t.startsWith(`Checking long.tap, ${step}: `) && /: \d+ % of the tape$/.test(t)), `long.tap: the line says how far ${step} is: ${lines}`);
  assert.ok(lines.every((t) => !/ \d+ s$/.test(t)), `long.tap: no seconds in place of the share: ${lines}`);
  console.log(`ok: long.tap: reported ${reported.map((r) => r.toFixed(2)).join(' ')}; the page said ${[...new Set(lines)].slice(0, 3).join(' / ')}…`);

  await page.setInputFiles('#check-file', path.join(dir, 'long.wav'));
  await page.waitForFunction(() => /^Checking long\.wav, reading its blocks: \d+ % of the tape$/.test(document.querySelector('#check-work .work-text').textContent)
    && document.querySelector('#check-work progress').value > 0, null, { timeout: 30000 });
  await page.click('#check-work button');
  assert.equal(await textContent(page, '#check-work .work-text'), 'Cancelled.');
  await page.waitForTimeout(300);
  assert.equal(await textContent(page, '#check-output'), '', 'nothing listed once cancelled');
  assert.ok(await page.isHidden('#check-model'));
  console.log('ok: long.wav: checked in the worker, cancelled');
}

// A text file is no TAP, and the page says so with the reader's reason in
// place of an empty list of blocks; a TAP cut short has faults of the tape
// itself, which the verdict calls the tape's own.
async function notTapes(page, opts, clean) {
  await checkFile(page, 'notes.txt', Buffer.from('Side A: the game. Side B: the high scores, one a line.\n'));
  assert.equal(await textContent(page, '#check-verdict'), 'This file is not a TAP: no C16-TAPE-RAW signature.');
  assert.equal(await page.$$eval('#check-blocks li.block', (els) => els.length), 0);
  assert.ok(!(await page.isVisible('#check-pulses-note')), 'no words about histograms there are none of');
  console.log('ok: notes.txt: This file is not a TAP: no C16-TAPE-RAW signature.');

  const cut = clean.subarray(0, 30000);
  const model = modelOf(opts, 'cut.tap', cut);
  assert.equal(model.verdict.first_fault.block, null, 'the cut tape\'s first fault is in no block');
  await checkFile(page, 'cut.tap', cut);
  const verdict = await textContent(page, '#check-verdict');
  assert.ok(!verdict.includes('(none)'), verdict);
  assert.ok(verdict.includes(`the first the tape's own, in no block: ${model.verdict.first_fault.what}`), verdict);
  const own = await page.$$eval('.tape-events .events .what', (els) => els.map((e) => e.textContent));
  assert.deepEqual(own, [...model.faults, ...model.notes].map((f) => f.what), 'the tape\'s own faults and notes are listed');
  console.log(`ok: cut.tap: ${verdict}`);
}

// Each block's histogram: a bar for each pulse length the model counts, a
// dashed line at each of the loader's thresholds, lying between the two
// classes it parts, a mark on the block's strip for each fault, where the
// fault is; and words in place of the picture.
async function histograms(page, model, what) {
  const figures = await page.$$eval('#check-blocks li.block', (items) => items.map((li) => {
    const svg = li.querySelector('svg.histogram');
    if (!svg) return null;
    const caption = document.getElementById(svg.getAttribute('aria-labelledby'));
    return {
      bars: svg.querySelectorAll('.bars rect').length,
      thresholds: [...svg.querySelectorAll('.threshold')].map((g) => ({
        units: Number(g.dataset.units), x: Number(g.querySelector('line').getAttribute('x1')) })),
      classes: [...svg.querySelectorAll('.class-name')].map((t) => ({ name: t.textContent, x: Number(t.getAttribute('x')) })),
      faults: [...svg.querySelectorAll('.fault-mark')].map((m) => ({ within: Number(m.dataset.within), title: m.querySelector('title').textContent })),
      role: svg.getAttribute('role'),
      caption: caption?.textContent ?? '',
      width: svg.getBoundingClientRect().width,
    };
  }));
  for (const [i, b] of model.blocks.entries()) {
    const f = figures[i];
    assert.ok(f, `${what}: block ${b.number} has a histogram`);
    assert.equal(f.role, 'img');
    assert.ok(f.caption.startsWith(`Pulse lengths in block ${b.number}: ${b.pulses} pulses`), `${what}: block ${b.number}'s caption: ${f.caption}`);
    assert.equal(f.bars, b.histogram.counts.filter((c) => c > 0).length, `${what}: block ${b.number}: a bar per length counted`);
    assert.deepEqual(f.thresholds.map((t) => t.units), b.thresholds, `${what}: block ${b.number}'s thresholds`);
    if (b.kind !== 'unknown') assert.equal(b.thresholds.length, b.pulse_classes.length - 1, `${what}: block ${b.number}: a threshold between each two classes`);
    f.thresholds.forEach((t, k) => {
      const below = f.classes.find((c) => c.name === b.pulse_classes[k].name);
      const above = f.classes.find((c) => c.name === b.pulse_classes[k + 1].name);
      assert.ok(below.x < t.x && t.x < above.x, `${what}: block ${b.number}: the line at ${t.units} lies between ${below.name} and ${above.name}`);
    });
    assert.equal(f.faults.length, b.faults.length, `${what}: block ${b.number}: a mark per fault`);
    b.faults.forEach((fault, k) => {
      const within = (fault.at.seconds - b.at.seconds) / (b.until.seconds - b.at.seconds);
      assert.ok(Math.abs(f.faults[k].within - within) < 0.001, `${what}: block ${b.number}: the fault's mark at ${within}`);
      assert.ok(f.faults[k].title.endsWith(fault.what));
    });
    if (b.faults.length) assert.match(f.caption, new RegExp(`${b.faults.length} fault\\(s\\), at \\d+ % of the block`));
  }
  const marks = figures.reduce((n, f) => n + f.faults.length, 0);
  console.log(`ok: ${what}: ${figures.length} histogram(s) with their thresholds, ${marks} fault mark(s)`);
}

const STOPPED = 'The program has stopped: the machine is at READY.';

// Loads the tape made from PRG on the page's emulated Plus/4, fast, until
// the status line says the program has stopped; the statuses it went
// through, in order, and the last look at the machine.
async function loadUntilStopped(page, prg, what) {
  await page.reload();
  await page.waitForSelector('body[data-ready=true]');
  await choosePrgs(page, [[prg.name, prg.bytes]]);
  await page.click('#make-tape');
  await page.waitForSelector('#make-result a');
  await page.selectOption('#emu-speed', 'fast');
  await page.click('#emu-start');
  const seen = [];
  const deadline = Date.now() + 240000;
  let look = null;
  for (;;) {
    look = await page.evaluate(() => window.reelsmithEmulator.look());
    const status = (await textContent(page, '#emu-status')).replace(/ \(.*\)$/, '');
    if (seen[seen.length - 1] !== status) seen.push(status);
    if (look?.status === STOPPED && status === STOPPED) break;
    if (Date.now() > deadline) throw new Error(`${what} never stopped; statuses ${seen.join(' / ')}; screen:\n${look?.screen}`);
    await page.waitForTimeout(250);
  }
  return { seen, look };
}

// The width and height of the PNG image in FILE, off its header.
function pngSize(file) {
  const bytes = fs.readFileSync(file);
  return `${bytes.readUInt32BE(16)}x${bytes.readUInt32BE(20)}`;
}

// The page as it is after the example's tape has been made and has run on
// the emulated machine, the picture the docs show: written to page.png in
// the build's web folder, from where it is copied to docs/page.png by hand
// (see docs/development.md). It isn't compared: the machine's frame, its
// seconds and the cursor's blink differ from run to run, and the page's
// height with the fonts the browser finds.
async function pagePicture(page, opts) {
  const shot = path.join(path.dirname(opts.work), 'page.png');
  await page.screenshot({ path: shot, fullPage: true });
  const docs = path.join(opts.source, 'docs/page.png');
  const sizes = [pngSize(shot), fs.existsSync(docs) ? pngSize(docs) : 'none'];
  console.log(`page picture: ${shot}, ${sizes[0]}; docs/page.png ${sizes[1]}${sizes[0] === sizes[1] ? '' : ' (copy the new one there if the page has changed)'}`);
  return shot;
}

async function emulator(page, opts, fx) {
  const { seen, look } = await loadUntilStopped(page, { name: 'hello.prg', bytes: fx.hello }, 'the example');
  await page.waitForSelector('#made-verdict', { timeout: 60000 });
  const shot = await pagePicture(page, opts);
  await page.locator('#emu-screen').screenshot({ path: path.join(opts.work, 'emulator-screen.png') });
  const lines = look.screen.split('\n');
  assert.equal(lines[0], 'HELLO FROM THE TAPE!');
  assert.equal(lines[5], 'REELSMITH 5');
  const stages = ['Searching for the tape', 'Found HELLO', 'Loading the turbo blocks', STOPPED];
  assert.deepEqual(seen.filter((s) => stages.includes(s)), stages, `the status line went through the load in order (it said: ${seen.join(' / ')})`);
  console.log(`ok: the example ran by frame ${look.frame}; the status line went ${seen.join(' / ')}; screenshot ${shot}`);

  // The machine takes the keyboard once its screen is selected; at real
  // speed, each key held as long as a person would.
  await page.selectOption('#emu-speed', 'real');
  const screen = page.frameLocator('#emu-screen iframe').locator('canvas');
  await screen.click();
  for (const key of ['P', 'R', 'I', 'N', 'T', 'Space', '4', '2', 'Enter']) {
    await screen.press(key, { delay: 60 });
    await page.waitForTimeout(60);
  }
  await page.waitForFunction(() => /^ 42$/m.test(window.reelsmithEmulator.look()?.screen ?? ''), null, { timeout: 20000 })
    .catch(async () => { throw new Error(`PRINT 42 typed on the machine printed no 42:\n${(await page.evaluate(() => window.reelsmithEmulator.look())).screen}`); });
  console.log('ok: PRINT 42 typed on the selected screen prints 42');

  // A program that sets no colours of its own: its text is in the
  // background's colour, the screen looks hung, and the loader's NOVALOAD
  // line stays on it; the status line still says what the machine did.
  const plain = await loadUntilStopped(page, { name: 'plain.prg', bytes: fx.plain }, 'the program without colours');
  assert.match(plain.look.screen, /^RUN:\nHELLO WITHOUT COLOR\n\n?READY\.$/m, `the program ran:\n${plain.look.screen}`);
  assert.match(plain.look.screen, /NOVALOAD/, 'the loader\'s line is still on the screen');
  const after = plain.seen.slice(plain.seen.indexOf(STOPPED));
  assert.deepEqual(after, [STOPPED], `nothing after the stop (it said: ${plain.seen.join(' / ')})`);
  assert.ok(await page.isVisible('#emu-colours'), 'the page says the loader leaves the text in the background\'s colour');
  console.log(`ok: ${fx.plainText}: the status line went ${plain.seen.join(' / ')}`);
}

async function main() {
  const opts = parseArgs(process.argv.slice(2));
  const areas = { make: makeTapes, audio, check, emulator };
  if (!areas[opts.area]) throw new Error(`no area ${opts.area}`);
  fs.rmSync(opts.work, { recursive: true, force: true });
  fs.mkdirSync(opts.work, { recursive: true });
  const fx = fixtures(opts);
  // --url: the page as another server serves it (the release's folder under
  // python3 -m http.server, say); else this script serves --site itself.
  const server = opts.url ? { url: opts.url, close: async () => {} } : await serve(opts.site);
  const browser = await launch();
  try {
    const context = await browser.newContext({ acceptDownloads: true, serviceWorkers: 'block' });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    // Every file the page asks its server for is there, its icon too.
    page.on('response', (r) => { if (r.status() >= 400) errors.push(`${r.status()} for ${r.url()}`); });
    await page.goto(server.url);
    await page.waitForSelector('body[data-ready=true]', { timeout: 20000 });
    const icon = await page.evaluate(async () => { const r = await fetch('favicon.ico'); return [r.status, (await r.arrayBuffer()).byteLength]; });
    assert.ok(icon[0] === 200 && icon[1] > 0, `favicon.ico: ${icon}`);
    await areas[opts.area](page, opts, fx);
    assert.deepEqual(errors, [], 'no errors in the page');
  } finally {
    await browser.close();
    await server.close();
  }
}

main().then(() => process.exit(0), (e) => {
  process.stderr.write(`page_test: ${e.stack || e}\n`);
  process.exit(1);
});
