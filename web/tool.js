// The module's three programs and its in-memory file system, as both the
// page and its worker use them (each on a module of its own).
'use strict';

const Tool = (() => {
  const NAMES = { reelsmith: 'reelsmith', inspect: 'reelsmith-inspect', wav: 'reelsmith-wav' };

  // Runs PROGRAM ("reelsmith", "inspect" or "wav") of TOOL with ARGS in
  // DIR; the result is its exit status, what it printed as its output (the
  // listing, the JSON) and on its error stream (failures, warnings, notes),
  // and the two together as a terminal shows them.
  function run(tool, program, args, dir) {
    const bytes = new TextEncoder().encode([NAMES[program], ...args].map((a) => `${a}\0`).join(''));
    tool.FS.chdir(dir);
    const ptr = tool._malloc(bytes.length);
    tool.HEAPU8.set(bytes, ptr);
    try {
      const status = tool[`_web_${program}`](ptr, bytes.length);
      const output = tool.UTF8ToString(tool._web_output());
      const errors = tool.UTF8ToString(tool._web_errors());
      // reelsmith's causes and warnings follow the message or the "Done."
      // they belong to; the other two say what went wrong before any result.
      const shown = program === 'reelsmith' ? output + errors : errors + output;
      return { status, output, errors, shown };
    } catch (e) {
      const stopped = `The tool stopped: ${e && e.message ? e.message : e}`;
      return { status: -1, output: '', errors: stopped, shown: stopped };
    } finally {
      tool._free(ptr);
      tool.FS.chdir('/');
    }
  }

  // PATH made, or emptied, in the file system FS.
  function freshDir(FS, path) {
    const remove = (p) => {
      for (const name of FS.readdir(p)) {
        if (name === '.' || name === '..') continue;
        const full = `${p}/${name}`;
        if (FS.isDir(FS.stat(full).mode)) {
          remove(full);
          FS.rmdir(full);
        } else {
          FS.unlink(full);
        }
      }
    };
    if (FS.analyzePath(path).exists) remove(path);
    else FS.mkdirTree(path);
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

  return { run, freshDir, filesIn };
})();
