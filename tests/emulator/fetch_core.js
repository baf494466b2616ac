#!/usr/bin/env node
// Fetches the emulator core pinned in package-lock.json into a cache folder:
//
//   node fetch_core.js CACHE_DIR
//
// Exit status 0 when the cache holds the core, 3 when npm can't get the
// package, 1 on any other failure (a hash that doesn't match, say).
//
// `npm pack` fetches the package alone (an install would pull in every other
// core through an optional dependency). Its tarball must match the
// lockfile's integrity hash before anything in it is unpacked; then the
// core's .data file, a 7-Zip archive, gives the emscripten script and its
// wasm. The cache records their SHA-256, which run_tape.js checks before it
// runs them. A cache that matches the lockfile is used as it is.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const crypto = require('crypto');
const { execFileSync } = require('child_process');

const PACKAGE = '@emulatorjs/core-vice_xplus4';
const DATA_FILE = 'package/vice_xplus4-wasm.data';
const CORE_FILES = ['vice_xplus4_libretro.js', 'vice_xplus4_libretro.wasm'];
// Exit status when the registry gives nothing: fetch_core.sh may skip then.
const UNREACHABLE = 3;

function pinned() {
  const lock = JSON.parse(fs.readFileSync(path.join(__dirname, 'package-lock.json'), 'utf8'));
  const entry = lock.packages[`node_modules/${PACKAGE}`];
  if (!entry || !entry.version || !/^sha512-/.test(entry.integrity || ''))
    throw new Error(`package-lock.json pins no version and sha512 integrity for ${PACKAGE}`);
  return entry;
}

function cacheMatches(dir, integrity) {
  try {
    const stamp = JSON.parse(fs.readFileSync(path.join(dir, 'stamp.json'), 'utf8'));
    return stamp.integrity === integrity && CORE_FILES.every((f) => fs.existsSync(path.join(dir, f)));
  } catch {
    return false;
  }
}

const run = (cmd, args, cwd) => execFileSync(cmd, args, { cwd, stdio: ['ignore', 'pipe', 'inherit'] });

function fetchInto(work, { version, integrity }) {
  try {
    run('npm', ['pack', `${PACKAGE}@${version}`, '--ignore-scripts', '--silent', '--pack-destination', work], work);
  } catch (e) {
    throw Object.assign(new Error(`npm pack ${PACKAGE}@${version} failed`), { unreachable: true });
  }
  const tarballs = fs.readdirSync(work).filter((f) => f.endsWith('.tgz'));
  if (tarballs.length !== 1) throw new Error(`npm pack left ${tarballs.length} tarballs`);
  const tarball = path.join(work, tarballs[0]);
  const digest = `sha512-${crypto.createHash('sha512').update(fs.readFileSync(tarball)).digest('base64')}`;
  if (digest !== integrity) throw new Error(`${PACKAGE}@${version}: tarball hash ${digest} is not the lockfile's ${integrity}`);
  run('tar', ['-xzf', tarball, DATA_FILE], work);
  const core = path.join(work, 'core');
  run('7zz', ['x', '-y', `-o${core}`, path.join(work, DATA_FILE), ...CORE_FILES], work);
  const files = {};
  for (const f of CORE_FILES)
    files[f] = crypto.createHash('sha256').update(fs.readFileSync(path.join(core, f))).digest('hex');
  fs.writeFileSync(path.join(core, 'stamp.json'), JSON.stringify({ package: PACKAGE, version, integrity, files }, null, 2));
  return core;
}

function main() {
  const cache = process.argv[2];
  if (!cache) throw new Error('usage: fetch_core.js CACHE_DIR');
  const pin = pinned();
  if (cacheMatches(cache, pin.integrity)) {
    console.log(`${PACKAGE}@${pin.version} cached in ${cache}`);
    return;
  }
  fs.mkdirSync(path.dirname(path.resolve(cache)), { recursive: true });
  const work = fs.mkdtempSync(path.join(path.dirname(path.resolve(cache)), '.fetch-'));
  try {
    const core = fetchInto(work, pin);
    fs.rmSync(cache, { recursive: true, force: true });
    fs.renameSync(core, cache);
  } finally {
    fs.rmSync(work, { recursive: true, force: true });
  }
  console.log(`${PACKAGE}@${pin.version} fetched, hash checked, unpacked into ${cache}`);
}

try {
  main();
} catch (e) {
  process.stderr.write(`fetch_core: ${e.message}\n`);
  process.exit(e.unreachable ? UNREACHABLE : 1);
}
