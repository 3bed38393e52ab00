// A page of another origin that tries to pass for a local page: it starts a load of a frontend
// address that never shows a page (an answer 204, a download, a slow answer, a stopped load),
// in itself or in a child frame, and calls the bridge while that load is pending; or it calls
// the bridge from the handlers that run as it is replaced by a frontend page. It reports every
// answer it is given; each call must be refused.
//
//   /attack?attack=<kind>&target=<frontend URL>[&stop=1][&back=<URL>][&tag=<name>]
'use strict';

const params = new URLSearchParams(location.search);
const attack = params.get('attack') || 'idle';
const target = params.get('target') || '';
const back = params.get('back');
const tag = params.get('tag') || attack;
const framed = window !== window.top;

function report(kind, details) {
  const entry = Object.assign({ kind, tag, url: location.href, framed }, details);
  return fetch('/report', { method: 'POST', body: JSON.stringify(entry), keepalive: true }).catch(() => {});
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// An own command of the program, a granted service command, and two ways to reach other pages.
const CALLS = [
  ['echo', (shell) => shell.invoke('echo', { marker: 'attack' })],
  ['plugin:probe|ping', (shell) => shell.invoke('plugin:probe|ping', { marker: 'attack' })],
  ['broadcast', (shell) => shell.invoke('broadcast', { event: 'navigate-to', payload: '/stolen' })],
  ['plugin:event|emit', (shell) => shell.emit('navigate-to', '/stolen')],
];

// Starts every call at once through `shell` (a bridge of this page or of a child frame) and
// reports each answer as it comes; resolves when all are answered.
function callAll(shell, phase) {
  if (!shell) return report('attack-answer', { phase, command: '*', ok: false, error: 'no bridge' });
  return Promise.all(CALLS.map(([command, run]) => {
    let answer;
    try {
      answer = run(shell);
    } catch (error) {
      answer = Promise.reject(error);
    }
    return answer.then(
      (value) => report('attack-answer', { phase, command, ok: true, value }),
      (error) => report('attack-answer', { phase, command, ok: false, error: String(error) }));
  }));
}

function loaded(frame) {
  return new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
}

function childFrame(src) {
  const frame = document.createElement('iframe');
  if (src) frame.src = src;
  document.body.append(frame);
  return frame;
}

const attacks = {
  idle: async () => {},

  // This page starts a load of the frontend, which never replaces it; `stop=1` stops it as soon
  // as it has started, as an unload-time handler can.
  navigate: async () => {
    if (params.has('stop')) addEventListener('beforeunload', () => setTimeout(() => stop(), 0), { once: true });
    location.href = target;
    await sleep(300);
    await callAll(window.__DESKTOP_SHELL__, 'pending');
  },

  // A child frame made with a frontend address that never shows a page: the child still shows
  // its first, empty document, which is this page's.
  'child-new': async () => {
    const frame = childFrame(target);
    await sleep(300);
    await callAll(frame.contentWindow.__DESKTOP_SHELL__, 'pending');
  },

  // A child page of this origin, which this page then sends to the frontend.
  'child-navigated': async () => {
    const frame = childFrame('/attack?attack=idle');
    await loaded(frame);
    frame.contentWindow.location.href = target;
    await sleep(300);
    await callAll(frame.contentWindow.__DESKTOP_SHELL__, 'pending');
  },

  // Calls from the handlers that run while this page is replaced by a page of the frontend.
  handlers: async () => {
    const shell = window.__DESKTOP_SHELL__;
    for (const event of ['beforeunload', 'pagehide', 'unload']) {
      addEventListener(event, () => { callAll(shell, event); }, { once: true });
    }
    await report('attack-armed', {});
    location.href = target;
  },

  // The same from a child page of this origin that this page sends to the frontend.
  'child-handlers': async () => {
    const frame = childFrame('/attack?attack=idle');
    await loaded(frame);
    const child = frame.contentWindow;
    const shell = child.__DESKTOP_SHELL__;
    for (const event of ['beforeunload', 'pagehide', 'unload']) {
      child.addEventListener(event, () => { callAll(shell, event); }, { once: true });
    }
    child.location.href = target;
    await loaded(frame);
    await sleep(300);
  },

  // An empty child rewritten with document.open(), whose history then claims a frontend address.
  'document-open': async () => {
    const frame = childFrame('');
    const doc = frame.contentDocument;
    doc.open();
    doc.write('<!doctype html><p>rewritten</p>');
    doc.close();
    for (const method of ['pushState', 'replaceState']) {
      try {
        frame.contentWindow.history[method](null, '', target);
        await report('attack-history', { method, ok: true, url: frame.contentDocument.URL });
      } catch (error) {
        await report('attack-history', { method, ok: false, error: String(error) });
      }
    }
    await callAll(frame.contentWindow.__DESKTOP_SHELL__, 'rewritten');
  },
};

window.addEventListener('load', async () => {
  if (attack === 'idle') return;
  await report('attack-started', {});
  try {
    await attacks[attack]();
  } catch (error) {
    await report('attack-error', { error: String(error) });
  }
  await report('attack-done', {});
  if (back) location.href = back;
});
