// Keeps the site's own files, so the page works offline once it has been
// loaded: the cached copy first, the network for anything not yet cached.
const CACHE = 'reelsmith-v3';
const FILES = ['./', 'index.html', 'style.css', 'blocks.js', 'app.js', 'emulator.html', 'emulator.js', 'tool.js', 'worker.js', 'favicon.ico', 'reelsmith.js',
  'reelsmith.wasm', 'emulator/stamp.json', 'emulator/vice_xplus4_libretro.js',
  'emulator/vice_xplus4_libretro.wasm', 'licences/GPL-2.txt', 'licences/README.txt'];

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys().then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k)))));
});

self.addEventListener('fetch', (event) => {
  if (event.request.method !== 'GET' || new URL(event.request.url).origin !== self.location.origin) return;
  event.respondWith(caches.match(event.request).then((hit) => hit || fetch(event.request)));
});
