// The demo's tray section: a menu-bar icon of the page's own, drawn on a canvas; its events are
// listed as the tray service reports them.
'use strict';

let demoTray = null;

// A filled circle in the given colour, as {rgba, width, height}.
function drawTrayIcon(color) {
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = 32;
  const g = canvas.getContext('2d');
  g.fillStyle = color;
  g.beginPath();
  g.arc(16, 16, 14, 0, 2 * Math.PI);
  g.fill();
  return { width: 32, height: 32, rgba: Array.from(g.getImageData(0, 0, 32, 32).data) };
}

window.addEventListener('load', async () => {
  if (!shell) return;
  await shell.listen('tray://event', (e) => {
    const p = e.payload;
    const item = document.createElement('li');
    item.textContent = `${p.id}: ${p.type} ${p.button || ''} ${p.buttonState || ''} at ${p.position.x},${p.position.y}`;
    document.getElementById('tray-events').prepend(item);
  });
  const form = document.getElementById('tray-form');
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    try {
      const icon = drawTrayIcon(form.color.value);
      if (demoTray === null) {
        demoTray = await shell.invoke('plugin:tray|new', { id: 'demo', icon, tooltip: form.tooltip.value });
      } else {
        await shell.invoke('plugin:tray|set_icon', { rid: demoTray.rid, icon });
        await shell.invoke('plugin:tray|set_tooltip', { rid: demoTray.rid, tooltip: form.tooltip.value });
      }
      show('answers', `tray icon ${demoTray.id} (rid ${demoTray.rid})`);
    } catch (error) {
      show('answers', `tray ✗ ${error}`, true);
    }
  });
  document.getElementById('tray-remove').addEventListener('click', async () => {
    if (demoTray === null) return;
    try {
      await shell.invoke('plugin:tray|remove_by_id', { id: demoTray.id });
      show('answers', 'tray icon removed');
    } catch (error) {
      show('answers', `tray ✗ ${error}`, true);
    }
    demoTray = null;
  });
});

// Tests hand the page this action: `count` icons made and closed one after the other.
if (typeof actions !== 'undefined') {
  actions.trayCycles = async (a) => {
    const icon = drawTrayIcon('#c2410d');
    try {
      for (let n = 0; n < a.count; ++n) {
        const made = await shell.invoke('plugin:tray|new', { id: 'cycle', icon });
        await shell.invoke('plugin:resources|close', { rid: made.rid });
      }
      await report('tray-cycles', { id: a.id, ok: true });
    } catch (error) {
      await report('tray-cycles', { id: a.id, ok: false, error: String(error) });
    }
  };
}
