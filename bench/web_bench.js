#!/usr/bin/env node
// The browser page's speed, from a local server in Debian's chromium
// (headless): medians of
//   - the time from navigation until the page is interactive (the tool's
//     module compiled and started; the emulator loads only when asked for);
//   - PRG -> TAP for the example, the click: files into the module's file
//     system, the run, the TAP back out; and the inspector's model of it
//     for the list of its blocks, read in a worker after the click;
//   - the WAV of a 16 KB program: the click (the page is back at once: the
//     render runs in a worker) and until the player is ready (the render,
//     the WAV offered, and the browser's decoding of it beside the page);
//   - the emulator: from the click to the machine's first frame;
// and the site's size, each file gzipped (-9).
//
//   node web_bench.js SITE_DIR FIXTURES_JS [REPS]
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');
const { execFileSync } = require('child_process');
const { serve, launch } = require('../tests/web/browser.js');

const [site, fixtures, repsArg] = process.argv.slice(2);
const reps = Number(repsArg ?? 11);
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor((xs.length - 1) / 2)];
const ms = (x) => `${x.toFixed(1)} ms`;

function sizes() {
  const files = [];
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      const f = path.join(dir, e.name);
      if (e.isDirectory()) walk(f);
      else files.push(f);
    }
  };
  walk(site);
  let all = 0, raw = 0, emulator = 0;
  for (const f of files) {
    const body = fs.readFileSync(f);
    const gz = zlib.gzipSync(body, { level: 9 }).length;
    all += gz;
    raw += body.length;
    if (path.relative(site, f).startsWith('emulator')) emulator += gz;
  }
  const kb = (n) => `${(n / 1024).toFixed(0)} KiB`;
  return `site: ${files.length} files, ${kb(raw)}; gzipped ${kb(all)}, of which the emulator core ${kb(emulator)}, the rest ${kb(all - emulator)}`;
}

async function ready(browser, url) {
  const context = await browser.newContext({ serviceWorkers: 'block' });
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForSelector('body[data-ready=true]');
  return { context, page };
}

async function main() {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'web-bench-'));
  execFileSync('node', [fixtures, 'big', path.join(work, 'big.prg')]);
  const hello = fs.readFileSync(path.join(path.dirname(fixtures), '../../examples/hello.prg'));
  const big = fs.readFileSync(path.join(work, 'big.prg'));
  const server = await serve(site);
  const browser = await launch();
  try {
    const interactive = [];
    for (let i = 0; i < reps; i++) {
      const { context, page } = await ready(browser, server.url);
      interactive.push(await page.evaluate(() => window.reelsmithPage.readyAt));
      await context.close();
    }
    const { page } = await ready(browser, server.url);
    // Each run's click (until the action gives the page back) and its end
    // (until what it started has finished), and the inspector's run in it.
    const timed = (prg, action, n) => page.evaluate(async ([action, n]) => {
      const clicks = [], ends = [], models = [];
      for (let i = 0; i < n; i++) {
        window.reelsmithPage.lastModelMs = 0;
        const t0 = performance.now();
        const done = window[action]();
        clicks.push(performance.now() - t0);
        await done;
        ends.push(performance.now() - t0);
        models.push(window.reelsmithPage.lastModelMs);
      }
      return { clicks, ends, models };
    }, [action, n]);
    await page.setInputFiles('#prg-files', { name: 'hello.prg', mimeType: 'application/octet-stream', buffer: hello });
    await page.waitForSelector('#prg-list li');
    const tape = await timed('hello', 'makeTape', Math.max(reps, 21));
    await page.click('#prg-list [data-act=remove]');
    await page.setInputFiles('#prg-files', { name: 'big.prg', mimeType: 'application/octet-stream', buffer: big });
    await page.waitForSelector('#prg-list li');
    await page.evaluate(() => window.makeTape());
    const wav = await timed('big', 'renderWav', Math.min(reps, 7));
    const wavInfo = await page.evaluate(() => [window.reelsmithPage.wav.seconds, window.reelsmithPage.wav.bytes.length]);
    const t0 = Date.now();
    await page.click('#emu-start');
    await page.waitForFunction(() => (window.reelsmithEmulator.look()?.frame ?? 0) > 0, null, { timeout: 60000 });
    const emulator = Date.now() - t0;
    console.log(`interactive (navigation to ready, ${reps} loads): median ${ms(median(interactive))}, max ${ms(Math.max(...interactive))}`);
    console.log(`example PRG -> TAP (the click): median ${ms(median(tape.clicks))}; the inspector's model of it for the list of blocks, in the worker, median ${ms(median(tape.models))}`);
    console.log(`WAV of a 16 KB program (${wavInfo[0].toFixed(1)} s, ${wavInfo[1]} bytes, 44.1 kHz 16 bit): the click median ${ms(median(wav.clicks))}; the player ready (the render in the worker, the browser's decoding) median ${ms(median(wav.ends))}`);
    console.log(`emulator: click to the machine's first frame ${ms(emulator)}`);
    console.log(sizes());
  } finally {
    await browser.close();
    await server.close();
    fs.rmSync(work, { recursive: true, force: true });
  }
}

main().catch((e) => { process.stderr.write(`web_bench: ${e.stack || e}\n`); process.exit(1); });
