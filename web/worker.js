// The page's long runs (a WAV rendered, a tape or a recording checked) in a
// worker of their own, so that the page goes on answering while they run
// and a run can be cancelled by ending the worker. A request runs one or
// more programs' drivers, in turn, on this worker's own module, in a fresh
// folder holding the files and folders it is given, and answers with each
// run's status and what it printed, and every file the runs wrote there.
//
//   request   { id, dir, files: { name: bytes }, folders: [name],
//               runs: [{ program, args, what }] }
//   progress  { id, step, written }   bytes written in DIR so far by run STEP
//   answer    { id, results: [{ status, output }], files: { path: bytes } }
'use strict';

importScripts('reelsmith.js');

const PROGRESS_EVERY_MS = 100;
const NAMES = { reelsmith: 'reelsmith', inspect: 'reelsmith-inspect', wav: 'reelsmith-wav' };

let tool = null;
// What is written in the running request's folder, counted as it is
// written: the programs write their output through the file system a
// buffer at a time, and a temporary file beside the named one.
const watch = { id: null, step: 0, dir: null, written: 0, postedAt: 0 };

function countWrites(FS) {
  const write = FS.write;
  FS.write = (stream, ...rest) => {
    const n = write.call(FS, stream, ...rest);
    if (watch.dir && stream.path?.startsWith(`${watch.dir}/`)) {
      watch.written += n;
      const now = performance.now();
      if (now - watch.postedAt >= PROGRESS_EVERY_MS) {
        watch.postedAt = now;
        postMessage({ id: watch.id, step: watch.step, written: watch.written });
      }
    }
    return n;
  };
}

function freshDir(FS, dir) {
  if (FS.analyzePath(dir).exists) {
    const remove = (p) => {
      for (const name of FS.readdir(p)) {
        if (name === '.' || name === '..') continue;
        const full = `${p}/${name}`;
        if (FS.isDir(FS.stat(full).mode)) { remove(full); FS.rmdir(full); } else FS.unlink(full);
      }
    };
    remove(dir);
  } else {
    FS.mkdirTree(dir);
  }
}

// One program's driver with ARGS, as its main() runs it.
function runProgram(program, args) {
  const text = new TextEncoder().encode([NAMES[program], ...args].map((a) => `${a}\0`).join(''));
  const ptr = tool._malloc(text.length);
  tool.HEAPU8.set(text, ptr);
  try {
    const status = tool[`_web_${program}`](ptr, text.length);
    return { status, output: tool.UTF8ToString(tool._web_output()) };
  } catch (e) {
    return { status: -1, output: `The tool stopped: ${e && e.message ? e.message : e}` };
  } finally {
    tool._free(ptr);
  }
}

// Every file below DIR, as paths relative to it.
function filesIn(FS, dir, prefix = '') {
  const out = [];
  for (const name of FS.readdir(dir)) {
    if (name === '.' || name === '..') continue;
    const full = `${dir}/${name}`;
    if (FS.isDir(FS.stat(full).mode)) out.push(...filesIn(FS, full, `${prefix}${name}/`));
    else out.push(`${prefix}${name}`);
  }
  return out;
}

function serve({ id, dir, files = {}, folders = [], runs }) {
  const FS = tool.FS;
  freshDir(FS, dir);
  for (const folder of folders) FS.mkdirTree(`${dir}/${folder}`);
  for (const [name, bytes] of Object.entries(files)) FS.writeFile(`${dir}/${name}`, bytes);
  const results = [];
  FS.chdir(dir);
  try {
    for (const [step, { program, args }] of runs.entries()) {
      Object.assign(watch, { id, step, dir, written: 0, postedAt: performance.now() });
      postMessage({ id, step, written: 0 });
      results.push(runProgram(program, args));
    }
  } finally {
    watch.dir = null;
    FS.chdir('/');
  }
  const written = {};
  const transfer = [];
  for (const name of filesIn(FS, dir)) {
    if (name in files) continue;
    written[name] = FS.readFile(`${dir}/${name}`);
    transfer.push(written[name].buffer);
  }
  freshDir(FS, dir);
  postMessage({ id, results, files: written }, transfer);
}

const started = createReelsmith().then((module) => {
  tool = module;
  countWrites(tool.FS);
  postMessage({ ready: true });
}, (e) => postMessage({ failed: `${e && e.message ? e.message : e}` }));

onmessage = (event) => { started.then(() => serve(event.data)); };
