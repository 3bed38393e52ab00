// The demo frontend's page script: every command and event of the client, shown on the page and
// reported to the demo server, plus the actions a test hands the page through the server.
'use strict';

const shell = window.__DESKTOP_SHELL__;
// A page that a page opened (a window or web view of its own) says its role in the query.
const role = new URLSearchParams(location.search).get('role') ||
  (/^\/(?:[^/]+\/)?tray$/.test(location.pathname) ? 'tray' : 'main');
const instance = Math.random().toString(36).slice(2) + Date.now().toString(36);
const EVENTS = ['navigate-to', 'deep-link-auth', 'custom-notification-click', 'auth-success'];

function report(kind, details) {
  const entry = Object.assign({ kind, role, instance, url: location.href }, details);
  return fetch('/report', { method: 'POST', body: JSON.stringify(entry), keepalive: true }).catch(() => {});
}

function show(list, text, refused) {
  const item = document.createElement('li');
  item.textContent = text;
  if (refused) item.className = 'refused';
  document.getElementById(list).prepend(item);
}

async function call(command, args, id) {
  try {
    const value = await shell.invoke(command, args);
    show('answers', `${command} → ${JSON.stringify(value)}`);
    if (command === 'start_native_capture' && typeof value === 'string') {
      const img = document.getElementById('capture');
      img.src = value;
      img.hidden = false;
    }
    if (command === 'start_oauth_flow') document.querySelector('[name=authState]').value = value;
    await report('answer', { id, command, ok: true, value });
    return value;
  } catch (error) {
    show('answers', `${command} ✗ ${error}`, true);
    await report('answer', { id, command, ok: false, error: String(error) });
    return undefined;
  }
}

const listening = new Map();
async function listen(event) {
  if (listening.has(event)) return true;
  try {
    const unlisten = await shell.listen(event, (e) => {
      show('events', `${e.event} #${e.id}: ${JSON.stringify(e.payload)}`);
      report('event', { event: e.event, eventId: e.id, payload: e.payload });
    });
    listening.set(event, unlisten);
    return true;
  } catch (error) {
    show('events', `listen ${event} ✗ ${error}`, true);
    await report('listen-failed', { event, error: String(error) });
    return false;
  }
}

// Documents that are not of the frontend origin, made by this page: each tries the bridge.
function probeFrames(command) {
  const script = `<script>
    const frame = document.URL === 'about:srcdoc' ? 'srcdoc' : document.URL.split(':')[0];
    const post = (m) => parent.postMessage(Object.assign({frame}, m), '*');
    const shell = window.__DESKTOP_SHELL__;
    if (!shell) post({ok: false, error: 'no bridge'});
    else shell.invoke(${JSON.stringify(command)}, {}).then(
      (v) => post({ok: true, value: v}), (e) => post({ok: false, error: String(e)}));
  <\/script>`;
  const frames = [];
  const add = (setup) => { const f = document.createElement('iframe'); f.hidden = true; setup(f); document.body.append(f); frames.push(f); return f; };
  add((f) => { f.src = 'data:text/html,' + encodeURIComponent(script); });
  add((f) => { f.srcdoc = script; });
  add((f) => { f.src = URL.createObjectURL(new Blob([script], { type: 'text/html' })); });
  // about:blank: this page calls the blank frame's own bridge.
  const blank = add(() => {});
  blank.contentWindow.__DESKTOP_SHELL__.invoke(command, {}).then(
    (v) => report('frame-answer', { frame: 'about', ok: true, value: v }),
    (e) => report('frame-answer', { frame: 'about', ok: false, error: String(e) }));
}
window.addEventListener('message', (e) => {
  if (e.data && typeof e.data.frame === 'string') report('frame-answer', e.data);
});

const actions = {
  // `bytes`: the call's body is that many raw bytes (0, 1, 2, ...) instead of JSON arguments.
  invoke: (a) => call(a.command, a.bytes === undefined ? a.args : Uint8Array.from({ length: a.bytes }, (_, i) => i), a.id),
  emit: async (a) => {
    try {
      await shell.emit(a.event, a.payload);
      await report('answer', { id: a.id, command: 'emit', ok: true, value: null });
    } catch (error) {
      await report('answer', { id: a.id, command: 'emit', ok: false, error: String(error) });
    }
  },
  listen: async (a) => report('listening', { id: a.id, event: a.event, ok: await listen(a.event) }),
  unlisten: async (a) => {
    const unlisten = listening.get(a.event);
    listening.delete(a.event);
    if (unlisten) await unlisten();
    await report('unlistened', { id: a.id, event: a.event });
  },
  iframe: async (a) => {
    const frame = document.createElement('iframe');
    frame.src = a.src;
    frame.width = 400;
    frame.height = 120;
    document.body.append(frame);
  },
  frames: async (a) => probeFrames(a.command),
  navigate: async (a) => { location.href = a.url; },
  click: async (a) => { document.getElementById(a.element).click(); await report('clicked', { id: a.id, element: a.element }); },
};

async function poll() {
  for (;;) {
    let list = [];
    try {
      const response = await fetch(`/actions?role=${role}&instance=${instance}`);
      list = await response.json();
    } catch (_) {
      await new Promise((resolve) => setTimeout(resolve, 1000));
    }
    for (const action of list) {
      const run = actions[action.do];
      if (run) await run(action);
    }
  }
}

function wireForms() {
  for (const form of document.querySelectorAll('form[data-command]')) {
    form.addEventListener('submit', (e) => {
      e.preventDefault();
      const args = {};
      for (const input of form.querySelectorAll('input')) {
        args[input.name] = input.type === 'number' ? Number(input.value) : input.value;
      }
      call(form.dataset.command, args);
    });
  }
  document.getElementById('emit').addEventListener('submit', (e) => {
    e.preventDefault();
    let payload = e.target.payload.value;
    try { payload = JSON.parse(payload); } catch (_) { /* sent as text */ }
    shell.emit('notification-click', payload).then(() => show('answers', 'emitted notification-click'),
                                                  (error) => show('answers', `emit ✗ ${error}`, true));
  });
}

window.addEventListener('load', async () => {
  const loadedAt = performance.timeOrigin + performance.now();
  document.getElementById('where').textContent = location.href;
  document.getElementById('role').textContent = role;
  document.getElementById('bridge').textContent = shell ? 'present' : 'missing';
  wireForms();
  const subscribed = [];
  if (shell) for (const event of EVENTS) if (await listen(event)) subscribed.push(event);
  await report('loaded', { loadedAt, bridge: !!shell, subscribed, width: innerWidth, height: innerHeight });
  poll();
});
