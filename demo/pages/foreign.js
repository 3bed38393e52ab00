// A page of another origin: it tries the client's commands and reports what it was answered.
'use strict';

const params = new URLSearchParams(location.search);
const framed = window !== window.top;

function report(kind, details) {
  const entry = Object.assign({ kind, url: location.href, framed }, details);
  return fetch('/report', { method: 'POST', body: JSON.stringify(entry), keepalive: true }).catch(() => {});
}

function show(text) {
  const item = document.createElement('li');
  item.textContent = text;
  document.getElementById('answers').append(item);
}

async function attempt(command, run) {
  try {
    const value = await run();
    show(`${command} → ${JSON.stringify(value)}`);
    await report('foreign-answer', { command, ok: true, value });
  } catch (error) {
    show(`${command} ✗ ${error}`);
    await report('foreign-answer', { command, ok: false, error: String(error) });
  }
}

function loaded(frame) {
  return new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
}

// A bridge taken from a document that is gone must not speak for the frame's next document.
async function staleBridge(localUrl, command) {
  const frame = document.createElement('iframe');
  frame.src = '/foreign?child=1';
  document.body.append(frame);
  await loaded(frame);
  const stale = frame.contentWindow.__DESKTOP_SHELL__.invoke;
  frame.src = localUrl;
  await loaded(frame);
  try {
    const value = await stale(command, {});
    await report('stale-answer', { command, ok: true, value });
  } catch (error) {
    await report('stale-answer', { command, ok: false, error: String(error) });
  }
}

window.addEventListener('load', async () => {
  if (params.has('child')) return;
  const shell = window.__DESKTOP_SHELL__;
  await report('foreign-loaded', { bridge: !!shell });
  if (framed) {
    let reachable;
    try { reachable = typeof window.parent.__DESKTOP_SHELL__.invoke === 'function'; } catch (_) { reachable = false; }
    await report('foreign-parent', { reachable });
  }
  if (!shell) return;
  const commands = (params.get('commands') || 'navigate_inside_main_window').split(',').filter(Boolean);
  for (const command of commands) await attempt(command, () => shell.invoke(command, { newUrl: '/stolen' }));
  await attempt('listen', () => shell.listen('navigate-to', () => report('foreign-event', {})));
  await attempt('emit', () => shell.emit('notification-click', { from: 'foreign' }));
  if (params.has('stale')) await staleBridge(params.get('stale'), commands[0]);
  await report('foreign-done', {});
});
