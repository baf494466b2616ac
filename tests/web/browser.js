// The site on a local server, and Debian's chromium to look at it: shared
// by page_test.js and the page's benchmark (bench/web_bench.js).
'use strict';

const fs = require('fs');
const path = require('path');
const http = require('http');

const CHROMIUM = '/usr/bin/chromium';
// Chromium on a machine without a network: no background connections,
// no first-run work. Playwright gives it a fresh profile folder.
const CHROMIUM_ARGS = ['--no-sandbox', '--disable-quic', '--no-first-run', '--disable-background-networking',
  '--disable-component-update', '--disable-sync'];
const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
  '.json': 'application/json', '.txt': 'text/plain', '.png': 'image/png', '.ico': 'image/x-icon' };

// A static server for ROOT on a free port of 127.0.0.1; nothing outside
// ROOT is served.
function serve(root) {
  const top = path.resolve(root);
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://localhost');
    let file = path.resolve(top, `.${decodeURIComponent(url.pathname)}`);
    if (file !== top && !file.startsWith(top + path.sep)) { res.writeHead(403); res.end(); return; }
    if (url.pathname.endsWith('/')) file = path.join(file, 'index.html');
    fs.readFile(file, (err, body) => {
      if (err) { res.writeHead(404); res.end(); return; }
      res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () =>
    resolve({ url: `http://127.0.0.1:${server.address().port}/`, close: () => new Promise((r) => server.close(r)) })));
}

function launch() {
  const { chromium } = require('playwright-core');
  return chromium.launch({ executablePath: CHROMIUM, args: CHROMIUM_ARGS, headless: true });
}

module.exports = { serve, launch };
