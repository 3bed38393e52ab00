// The demo's own title bar (the main window has no frame): a drag area that moves the window
// and buttons that minimize, maximize and close it; and a section with the window commands.
'use strict';

(function () {
  const shell = window.__DESKTOP_SHELL__;
  const win = (command, args) => shell.invoke('plugin:window|' + command, args || {});

  function note(text, refused) {
    if (typeof show === 'function') show('answers', text, refused);
  }

  function titleBar() {
    document.getElementById('drag-area').addEventListener('mousedown', (e) => {
      if (e.button !== 0) return;
      // A double click maximizes or restores, as on a window manager's title bar.
      if (e.detail === 2) {
        win('internal_toggle_maximize');
        return;
      }
      win('start_dragging').then(
        () => report('dragging', { ok: true }),
        (error) => report('dragging', { ok: false, error: String(error) }));
    });
    const buttons = { 'title-minimize': 'minimize', 'title-maximize': 'toggle_maximize', 'title-close': 'close' };
    for (const [id, command] of Object.entries(buttons)) {
      document.getElementById(id).addEventListener('click', () => {
        win(command).then(() => report('title-button', { command, ok: true }),
                          (error) => report('title-button', { command, ok: false, error: String(error) }));
      });
    }
  }

  const GETTERS = ['inner_position', 'outer_position', 'inner_size', 'outer_size', 'scale_factor', 'is_fullscreen',
    'is_maximized', 'is_minimized', 'is_focused', 'is_decorated', 'is_resizable', 'is_maximizable', 'is_minimizable',
    'is_closable', 'is_visible', 'is_enabled', 'is_always_on_top', 'title', 'theme', 'current_monitor',
    'primary_monitor', 'available_monitors', 'cursor_position', 'get_all_windows', 'activity_name', 'scene_identifier'];

  async function windowInfo() {
    const info = {};
    for (const command of GETTERS) {
      try { info[command] = await win(command); } catch (error) { info[command] = 'error: ' + error; }
    }
    document.getElementById('window-info').textContent = JSON.stringify(info, null, 1);
    return info;
  }

  function section() {
    document.getElementById('window-info-button').addEventListener('click', windowInfo);
    document.getElementById('window-create').addEventListener('click', () => {
      const label = 'demo-' + Date.now().toString(36);
      win('create', { options: { label, url: '/?role=extra', title: 'Second window', width: 640, height: 480 } })
        .then(() => note('created window ' + label), (error) => note('create ✗ ' + error, true));
    });
    document.getElementById('webview-create').addEventListener('click', () => {
      shell.invoke('plugin:webview|create_webview',
        { label: 'child-' + Date.now().toString(36), url: '/?role=child', x: 900, y: 60, width: 480, height: 320 })
        .then(() => note('child web view made'), (error) => note('create_webview ✗ ' + error, true));
    });
    document.getElementById('devtools').addEventListener('click', () => {
      shell.invoke('plugin:webview|internal_toggle_devtools', {})
        .then(() => note('inspector toggled'), (error) => note('devtools ✗ ' + error, true));
    });
    const events = ['window://moved', 'window://resized', 'window://focus', 'window://blur',
      'window://close-requested', 'window://theme-changed', 'window://scale-changed'];
    for (const event of events) {
      shell.listen(event, (e) => {
        document.getElementById('window-event').textContent = `${e.event}: ${JSON.stringify(e.payload)}`;
        if (event !== 'window://moved' && event !== 'window://resized') report('window-event', { event, payload: e.payload });
      }).catch(() => {});
    }
  }

  // For the end-to-end tests: where the title bar's parts are, and every getter's answer.
  const rect = (id) => {
    const r = document.getElementById(id).getBoundingClientRect();
    return { x: r.x, y: r.y, width: r.width, height: r.height };
  };
  actions.titlebar = async (a) => report('titlebar', {
    id: a.id, drag: rect('drag-area'), minimize: rect('title-minimize'),
    maximize: rect('title-maximize'), close: rect('title-close'),
  });
  actions.windowInfo = async (a) => report('window-info', { id: a.id, info: await windowInfo() });

  window.addEventListener('load', () => {
    if (!shell) return;
    titleBar();
    section();
  });
})();
