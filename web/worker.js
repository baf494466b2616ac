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
//   progress  { id, step, share }     how much of the tape run STEP has read
//                                     so far, from 0 up to 1 at its end
//   answer    { id, results: [{ status, output, errors, shown }], files: { path: bytes } }
'use strict';

importScripts('tool.js', 'reelsmith.js');

const PROGRESS_EVERY_MS = 100;

let tool = null;
// What is written in the running request's folder, counted as it is
// written: the programs write their output through the file system a
// buffer at a time, and a temporary file beside the named one.
// And how far the reading of a tape has come: the module tells each pass's
// place as it goes, and the passes (the reading, the machine's run of the
// tape) each start from the front, so the share is the furthest of them.
const watch = { id: null, step: 0, dir: null, written: 0, postedAt: 0, share: 0 };

function followReading(module) {
  module.onProgress = (done, total) => {
    if (!watch.dir || !(total > 0)) return;
    const share = Math.min(1, done / total);
    if (share <= watch.share) return;
    watch.share = share;
    const now = performance.now();
    if (now - watch.postedAt >= PROGRESS_EVERY_MS) {
      watch.postedAt = now;
      postMessage({ id: watch.id, step: watch.step, share });
    }
  };
}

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

function serve({ id, dir, files = {}, folders = [], runs }) {
  const FS = tool.FS;
  Tool.freshDir(FS, dir);
  for (const folder of folders) FS.mkdirTree(`${dir}/${folder}`);
  for (const [name, bytes] of Object.entries(files)) FS.writeFile(`${dir}/${name}`, bytes);
  const results = [];
  try {
    for (const [step, { program, args }] of runs.entries()) {
      Object.assign(watch, { id, step, dir, written: 0, postedAt: performance.now(), share: 0 });
      postMessage({ id, step, written: 0 });
      results.push(Tool.run(tool, program, args, dir));
      if (program === 'inspect') postMessage({ id, step, share: 1 });
    }
  } finally {
    watch.dir = null;
  }
  const written = {};
  const transfer = [];
  for (const name of Tool.filesIn(FS, dir)) {
    if (name in files) continue;
    written[name] = FS.readFile(`${dir}/${name}`);
    transfer.push(written[name].buffer);
  }
  Tool.freshDir(FS, dir);
  postMessage({ id, results, files: written }, transfer);
}

const started = createReelsmith().then((module) => {
  tool = module;
  countWrites(tool.FS);
  followReading(tool);
  postMessage({ ready: true });
}, (e) => postMessage({ failed: `${e && e.message ? e.message : e}` }));

onmessage = (event) => { started.then(() => serve(event.data)); };
