// The page's view of a tape, drawn from reelsmith-inspect's model of it
// (its --json document): each block's kind, name and place on the tape, the
// part it plays for the boot's loader, its notes and faults, and the
// histogram of its pulse lengths with the lengths at which the machine's
// loader tells one kind of pulse from the next; and how the embedded
// machine's run of the tape ended, with its screen. Everything here is read
// off the model; nothing is worked out from a file's bytes.
'use strict';

const Blocks = (() => {
  const SVG = 'http://www.w3.org/2000/svg';

  const hex4 = (n) => `0x${n.toString(16).toUpperCase().padStart(4, '0')}`;
  const clockText = (s) => `${Math.floor(s / 60)}:${(s % 60).toFixed(1).padStart(4, '0')}`;

  // The block's kind as the player names it while the block plays.
  function playerKind(block) {
    switch (block.kind) {
      case 'cbm-header': return 'header';
      case 'cbm-program': return 'loader';
      case 'novaload': return `turbo block "${block.name ?? ''}"`;
      case 'no-block': return 'pulses that belong to no block';
      default: return 'a block in an unknown encoding';
    }
  }

  function kindText(block) {
    switch (block.kind) {
      case 'cbm-header': return block.name ? `CBM header "${block.name}"` : 'CBM header';
      case 'cbm-program': return 'CBM program';
      case 'novaload': return `turbo block "${block.name ?? ''}"`;
      case 'no-block': return 'pulses that belong to no block';
      default: return 'unknown encoding';
    }
  }

  function rangeText(block) {
    if (block.load == null) return '';
    return block.end == null ? `, loads at ${hex4(block.load)}` : `, ${hex4(block.load)}–${hex4(block.end)}`;
  }

  // What the boot's loader and a program can do with a turbo block.
  function partText(block) {
    switch (block.part) {
      case 'starts': return 'The boot loads this block first and starts the program.';
      case 'by-name': return `A program loads it with LOAD"${block.name}",1,1.`;
      case 'shadowed': return 'An earlier block of the same name is found first: a LOAD of that name reaches this one only once the tape has passed that one.';
      case 'passed-over': return 'The boot passes over it: only a program on a rewound tape reaches it.';
      default: return null;
    }
  }

  const seconds = (at) => at?.seconds ?? null;

  function placeText(at) {
    const s = seconds(at);
    const parts = [];
    if (s != null) parts.push(clockText(s));
    if (at?.offset != null) parts.push(`offset ${at.offset}`);
    return parts.join(', ');
  }

  // Where AT lies within BLOCK, from 0 (its start) to 1 (its end): by time,
  // or by offset where the model gives no times.
  function within(block, at) {
    const key = seconds(block.at) != null && seconds(block.until) != null && seconds(at) != null ? 'seconds' : 'offset';
    const from = block.at?.[key], to = block.until?.[key], here = at?.[key];
    if (from == null || to == null || here == null || to <= from) return 0;
    return Math.min(1, Math.max(0, (here - from) / (to - from)));
  }

  function element(tag, attrs = {}, text) {
    const e = document.createElementNS(SVG, tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function titled(node, text) {
    node.appendChild(element('title', {}, text));
    return node;
  }

  function html(tag, className, text) {
    const e = document.createElement(tag);
    if (className) e.className = className;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  const round = (x) => Math.round(x * 10) / 10;

  // The words under a histogram: what a person (or a screen reader) reads
  // in place of the picture.
  function histogramSummary(block) {
    const classes = (block.pulse_classes ?? []).map((c) => `${c.count} of class ${c.name} around ${round(c.mean)} units`);
    let text = `Pulse lengths in block ${block.number}: ${block.pulses ?? 0} pulses`;
    if (classes.length) text += `, ${classes.join(', ')}`;
    const t = block.thresholds ?? [];
    const names = (block.pulse_classes ?? []).map((c) => c.name);
    if (t.length) {
      const marks = t.map((x, i) => (names[i] != null && names[i + 1] != null ? `${names[i]} from ${names[i + 1]} at ${round(x)}` : `${round(x)}`));
      text += `; the loader tells ${marks.join(', ')} units`;
    }
    const where = (events) => events.map((e) => `${Math.round(100 * within(block, e.at))} %`).join(', ');
    if (block.faults?.length) text += `. ${block.faults.length} fault(s), at ${where(block.faults)} of the block`;
    if (block.notes?.length) text += `. ${block.notes.length} note(s), at ${where(block.notes)} of the block`;
    return `${text}.`;
  }

  // The histogram of a block's pulse lengths (bars on a log scale, one per
  // unit of 8 cycles), a dashed line at each threshold of the loader, and
  // under it a strip for the block's length with a mark where each fault
  // and note is.
  function histogram(block, captionId) {
    const W = 360, H = 184, x0 = 40, x1 = W - 10, top = 30, base = 118, strip = 152;
    const counts = block.histogram?.counts ?? [];
    let last = 0, most = 0;
    counts.forEach((c, i) => { if (c > 0) last = i; most = Math.max(most, c); });
    const thresholds = block.thresholds ?? [];
    const span = Math.max(last + 1, ...thresholds.map((t) => t + 1), 10);
    const step = span <= 60 ? 10 : span <= 150 ? 25 : 50;
    const units = Math.min(256, Math.ceil((span + 4) / step) * step);
    const X = (u) => x0 + (u / units) * (x1 - x0);
    const Y = (c) => base - (most > 0 ? Math.log10(1 + c) / Math.log10(1 + most) : 0) * (base - top);
    const svg = element('svg', { viewBox: `0 0 ${W} ${H}`, class: 'histogram', role: 'img', 'aria-labelledby': captionId });

    svg.appendChild(element('line', { x1: x0, y1: base, x2: x1, y2: base, class: 'axis' }));
    svg.appendChild(element('line', { x1: x0, y1: top, x2: x0, y2: base, class: 'axis' }));
    for (let u = 0; u <= units; u += step) {
      svg.appendChild(element('line', { x1: X(u), y1: base, x2: X(u), y2: base + 3, class: 'axis' }));
      svg.appendChild(element('text', { x: X(u), y: base + 12, class: 'tick' }, String(u)));
    }
    svg.appendChild(element('text', { x: (x0 + x1) / 2, y: base + 23, class: 'label' }, 'pulse length, units of 8 cycles'));
    svg.appendChild(element('text', { x: x0 - 4, y: top + 4, class: 'tick end' }, String(most)));
    svg.appendChild(element('text', { x: x0 - 4, y: base, class: 'tick end' }, '0'));
    svg.appendChild(element('text', { x: 2, y: (top + base) / 2 - 5, class: 'label start' }, 'pulses'));
    svg.appendChild(element('text', { x: 2, y: (top + base) / 2 + 6, class: 'label start' }, '(log)'));

    const bars = element('g', { class: 'bars' });
    counts.forEach((c, u) => {
      if (c <= 0 || u >= units) return;
      const left = X(u - 0.5 < 0 ? 0 : u - 0.5), right = X(u + 0.5);
      bars.appendChild(titled(element('rect', { x: left, y: Y(c), width: Math.max(1, right - left), height: base - Y(c) }),
        `${c} pulse(s) of ${u} units`));
    });
    svg.appendChild(bars);

    const names = (block.pulse_classes ?? []).map((c) => c.name);
    for (const c of block.pulse_classes ?? []) {
      if (!(c.count > 0)) continue;
      const u = Math.round(c.mean);
      svg.appendChild(element('text', { x: X(c.mean), y: Math.max(top - 3, Y(counts[u] ?? 0) - 3), class: 'class-name' }, c.name));
    }
    thresholds.forEach((t, i) => {
      const g = element('g', { class: 'threshold', 'data-units': t });
      g.appendChild(element('line', { x1: X(t), y1: top - 14, x2: X(t), y2: base }));
      const label = names[i] != null && names[i + 1] != null ? `${names[i]}|${names[i + 1]} ${round(t)}` : `${round(t)}`;
      g.appendChild(element('text', { x: X(t), y: 10 + 9 * (i % 2) }, label));
      svg.appendChild(titled(g, `The loader tells ${names[i] ?? ''} from ${names[i + 1] ?? ''} at ${round(t)} units`));
    });

    // The block's length, start to end, with its faults and notes.
    svg.appendChild(element('rect', { x: x0, y: strip, width: x1 - x0, height: 8, class: 'strip' }));
    svg.appendChild(element('text', { x: x0 - 4, y: strip + 7, class: 'tick end' }, 'block'));
    const s0 = seconds(block.at), s1 = seconds(block.until);
    if (s0 != null) svg.appendChild(element('text', { x: x0, y: strip + 20, class: 'tick start' }, clockText(s0)));
    if (s1 != null) svg.appendChild(element('text', { x: x1, y: strip + 20, class: 'tick end' }, clockText(s1)));
    const mark = (e, kind) => {
      const f = within(block, e.at);
      const x = x0 + f * (x1 - x0);
      svg.appendChild(titled(element('rect', { x: x - 1.5, y: strip - 5, width: 3, height: 18, class: `${kind}-mark`, 'data-within': f.toFixed(4) }),
        `${kind === 'fault' ? 'FAULT' : 'NOTE'} at ${placeText(e.at)}: ${e.what}`));
    };
    for (const n of block.notes ?? []) mark(n, 'note');
    for (const f of block.faults ?? []) mark(f, 'fault');
    return svg;
  }

  // Whether the machine loads BLOCK, as the model has it: a block's own
  // reading first; then, on a tape with a boot section, the machine's run,
  // which decides for every block after the ROM's two. A block that reads
  // clean is loaded only where the run started the program (which may load
  // it by name), whatever it reads like.
  function standing(model, block) {
    if (block.faults?.length) return { kind: 'failed', text: `The machine would not load it: ${block.faults.length} fault(s).` };
    if (block.loads === false) return { kind: 'failed', text: 'The machine would not load it.' };
    if (block.loads !== true) return { kind: 'unchecked', text: 'Not checked: an encoding this reader doesn\'t know.' };
    return afterTheRun(model.run, block) ?? { kind: 'ok', text: 'The machine would load it.' };
  }

  // What a run that didn't start the program means for a clean BLOCK;
  // null where it doesn't touch it.
  function afterTheRun(run, block) {
    if (!run || run.end === 'started') return null;
    // The ROM loads its two blocks before it hands over to the tape's code.
    const rom = run.loaded?.[1] ?? run.loaded?.[0];
    if (rom && block.until && !before(rom.until, block.until)) return null;
    const why = sentence(run.what);
    if (run.end === 'unchecked') return { kind: 'unchecked', text: `It reads clean; whether the machine loads it can't be judged: ${why}` };
    if (run.end !== 'stalled') return { kind: 'failed', text: `It reads clean, but nothing the tape loaded runs to load it: ${why}` };
    if (block.until && before(run.tape, block.until)) return { kind: 'failed', text: `It reads clean, but the machine's run stalls before it is loaded: ${why}` };
    if (block.part === 'starts') return { kind: 'failed', text: `The machine loads it, but the program doesn't start: the run stalls: ${why}` };
    if (block.part === 'passed-over' || block.part === 'shadowed')
      return { kind: 'failed', text: `It reads clean, but the machine doesn't load it: the boot passes over it, and the run stalls: ${why}` };
    return { kind: 'failed', text: `It reads clean, but the machine doesn't load it: the run stalls first: ${why}` };
  }

  // Where `a` comes before `b` on the tape: by offset in a TAP, else by time.
  function before(a, b) {
    if (a?.offset != null && b?.offset != null) return a.offset < b.offset;
    return (a?.seconds ?? 0) < (b?.seconds ?? 0);
  }

  function events(block) {
    const list = html('ul', 'events');
    const item = (e, kind, word) => {
      const li = html('li', kind, `${word} at ${placeText(e.at)}: `);
      li.appendChild(html('span', 'what', e.what));
      list.appendChild(li);
    };
    for (const f of block.faults ?? []) item(f, 'fault', 'FAULT');
    for (const n of block.notes ?? []) item(n, 'note', 'NOTE');
    return list;
  }

  // One list item a block: its title line, what the machine would make of
  // it, its part, faults and notes; with HISTOGRAMS, its picture too.
  function list(model, { histograms = false, idPrefix = 'block' } = {}) {
    const ol = html('ol', 'blocks');
    for (const block of model.blocks ?? []) {
      const li = html('li', 'block');
      li.dataset.number = block.number;
      li.dataset.kind = block.kind;
      const s = seconds(block.at);
      if (s != null) li.dataset.seconds = s;
      const title = html(histograms ? 'h4' : 'p', 'block-title');
      title.append(`Block ${block.number}`);
      if (s != null) title.append(' at ', html('span', 'block-at', clockText(s)));
      title.append(`: ${kindText(block)}${rangeText(block)}`);
      li.appendChild(title);
      const { kind, text } = standing(model, block);
      li.appendChild(html('p', `block-verdict ${kind}`, text));
      const part = partText(block);
      if (part) li.appendChild(html('p', 'block-part', part));
      if (block.faults?.length || block.notes?.length) li.appendChild(events(block));
      if (histograms && block.histogram) {
        const figure = html('figure', 'block-histogram');
        const captionId = `${idPrefix}-${block.number}-caption`;
        figure.appendChild(histogram(block, captionId));
        const caption = html('figcaption', null, histogramSummary(block));
        caption.id = captionId;
        figure.appendChild(caption);
        li.appendChild(figure);
      }
      ol.appendChild(li);
    }
    return ol;
  }

  // Where the first fault lies: in a block, or in the tape itself (its
  // header, its length), which no block holds.
  function firstFaultText(fault) {
    if (fault.block == null) return `, the first the tape's own, in no block: ${fault.what}`;
    return `, the first in block ${fault.block}: ${fault.what}`;
  }

  // The tape's verdict in a line, led by the listing's word for it.
  function verdictLine(model) {
    const v = model.verdict ?? {};
    const count = `${v.blocks ?? (model.blocks ?? []).length} block(s)`;
    if (v.status === 'ok') return `OK: ${count}, every one loads.`;
    if (v.status === 'unchecked' && !v.unchecked && model.run) return sentence(`UNCHECKED: ${count} read clean; the machine's run can't be judged: ${model.run.what}`);
    if (v.status === 'unchecked') return `UNCHECKED: ${count}; ${v.unchecked} in an encoding this reader doesn't know.`;
    return sentence(`FAILED: ${count}; ${v.faults ?? 0} fault(s)${v.first_fault ? firstFaultText(v.first_fault) : ''}`);
  }

  // The verdict beside the tape offered for download: what is wrong with
  // it, shortly, when it fails.
  function offerLine(model) {
    const v = model.verdict ?? {};
    if (v.status === 'ok') return model.run?.end === 'started' ? 'OK: the machine loads it and starts the program.' : 'OK: the machine loads it.';
    if (v.status === 'unchecked') return verdictLine(model);
    const first = v.first_fault ? `: ${v.first_fault.what}` : '';
    return sentence(`FAILED, the machine won't load it as it is${first} (${v.faults ?? 0} fault(s), shown with the blocks)`);
  }

  // The tape's own faults and notes, outside every block, under a title of
  // their own; null where it has none.
  function tapeItself(model) {
    if (!model.faults?.length && !model.notes?.length) return null;
    const own = html('div', 'tape-events');
    own.append(html('p', 'block-title', 'The tape itself'), tapeEvents(model));
    return own;
  }

  // The run's end as a line of its own, marked as the listing would.
  function runEnd(run) {
    return html('p', `run-end block-verdict ${run.end === 'started' ? 'ok' : run.end === 'unchecked' ? 'unchecked' : 'failed'}`, runEndText(run));
  }

  // A file read as a TAP that has no TAP's signature isn't one: the reason
  // is the tape's first fault. Null for a TAP or a recording.
  function notATap(model) {
    if (model.kind !== 'tap' || model.header?.signature) return null;
    return model.faults?.[0]?.what ?? 'no C16-TAPE-RAW signature';
  }

  // The faults and notes of the tape itself, outside every block.
  function tapeEvents(model) {
    return events({ faults: model.faults ?? [], notes: model.notes ?? [] });
  }

  // ---- The machine's run: the reader's embedded C16/Plus/4 running the
  // tape's own code from where the ROM's LOAD hands over.

  const MACHINES = { plus4: 'Plus/4', c16: 'C16 (16 KB)', 'c16-64k': 'C16 with 64 KB' };
  const machineText = (run) => `${run.video} ${MACHINES[run.machine] ?? run.machine}`;
  const sentence = (text) => (/[.!?]$/.test(text) ? text : `${text}.`);

  // How the run ended, in one sentence: where the machine was and where
  // the tape stood.
  function runEndText(run) {
    const where = `${hex4(run.pc)}, the tape at ${placeText(run.tape)}`;
    switch (run.end) {
      case 'started': return sentence(`Started at ${where}: ${run.what}`);
      case 'stalled': return sentence(`Stalled at ${where}: ${run.what}`);
      case 'nothing_runs': return sentence(`Nothing runs: ${run.what}`);
      default: return sentence(`Unchecked at ${where}: ${run.what}`);
    }
  }

  // What the run's memory received, and from where on the tape: the ROM's
  // two blocks first, then what the tape's own code loaded.
  function loadedTable(ranges) {
    const table = html('table', 'run-loaded');
    table.appendChild(html('caption', null, 'Loaded, and from where on the tape'));
    const head = table.createTHead().insertRow();
    for (const title of ['Memory', 'Bytes', 'From', 'Until']) head.appendChild(Object.assign(html('th', null, title), { scope: 'col' }));
    const body = table.createTBody();
    for (const r of ranges) {
      const row = body.insertRow();
      row.dataset.first = r.first;
      row.dataset.last = r.last;
      const cells = [`${hex4(r.first)}–${hex4(r.last)}`, String(Math.max(0, r.last - r.first + 1)), placeText(r.from), placeText(r.until)];
      for (const text of cells) row.insertCell().textContent = text;
    }
    return table;
  }

  // The ROM routines the tape's code called, each with how often.
  function routinesText(routines) {
    const each = routines.map((r) => (r.count > 1 ? `${hex4(r.address)} (${r.count}×)` : hex4(r.address)));
    return `ROM routines it called: ${each.join(', ')}.`;
  }

  // The model's run, or null where the tape has no boot section to run.
  function runView(model) {
    const run = model.run;
    if (!run) return null;
    const box = html('div', `run ${run.end}`);
    box.appendChild(html('h4', 'run-title', "The machine's run"));
    box.appendChild(runEnd(run));
    box.appendChild(html('p', 'run-machine',
      `On a ${machineText(run)}, ${run.seconds.toFixed(1)} s of machine time from the ROM's hand-over: ${sentence(run.handover)}`));
    if (run.routines?.length) box.appendChild(html('p', 'run-routines', routinesText(run.routines)));
    if (run.loaded?.length) box.appendChild(loadedTable(run.loaded));
    if (run.screen?.length) {
      const figure = html('figure', 'run-screen-figure');
      const screen = html('pre', 'run-screen', run.screen.join('\n'));
      screen.tabIndex = 0;
      const caption = html('figcaption', null, `The screen as the run left it, as text (${run.screen.length} lines of 40 columns)`);
      caption.id = 'run-screen-caption';
      screen.setAttribute('aria-labelledby', caption.id);
      figure.append(caption, screen);
      box.appendChild(figure);
    }
    return box;
  }

  return { hex4, clockText, playerKind, kindText, partText, list, verdictLine, offerLine, notATap, tapeEvents, tapeItself, histogramSummary,
    runView, runEnd, runEndText };
})();
