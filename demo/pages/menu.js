// The demo's menu section: a right click on the section opens a menu that the page built, the
// menu bar button gives the window a menu bar of its own, and every item chosen is listed.
// It also gives tests the action "menuCycles": many menus made, shown and closed in a row.
'use strict';

async function demoMenu() {
  const picture = await shell.invoke('plugin:image|new', {
    rgba: Array.from({ length: 16 * 16 * 4 }, (_, i) => (i % 4 === 3 ? 255 : (i * 7) % 256)), width: 16, height: 16,
  });
  const menu = await shell.invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
    { kind: 'MenuItem', id: 'demo-hello', text: 'Say hello', accelerator: 'Ctrl+Shift+H' },
    { kind: 'Check', id: 'demo-check', text: 'A check item', checked: true },
    { kind: 'Icon', id: 'demo-icon', text: 'An icon item', icon: picture },
    { kind: 'Predefined', item: 'Separator' },
    { kind: 'Submenu', text: 'Edit', items: [{ kind: 'Predefined', item: 'Copy' }, { kind: 'Predefined', item: 'Paste' }] },
  ] } });
  return menu.rid;
}

actions.menuCycles = async (a) => {
  const started = performance.now();
  let error = null;
  try {
    for (let i = 0; i < a.count; ++i) {
      const image = await shell.invoke('plugin:image|new', { rgba: [i % 256, 0, 0, 255], width: 1, height: 1 });
      const menu = await shell.invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
        { kind: 'MenuItem', text: `Item ${i}` }, { kind: 'Icon', text: 'Icon', icon: image }] } });
      if (a.popup) await shell.invoke('plugin:menu|popup', { rid: menu.rid, at: { x: 40, y: 40 } });
      for (const item of await shell.invoke('plugin:menu|items', { rid: menu.rid })) {
        await shell.invoke('plugin:resources|close', { rid: item.rid });
      }
      await shell.invoke('plugin:resources|close', { rid: menu.rid });
      await shell.invoke('plugin:resources|close', { rid: image });
    }
  } catch (e) {
    error = String(e);
  }
  await report('menu-cycles', { id: a.id, error, ms: performance.now() - started });
};

window.addEventListener('load', async () => {
  if (!shell) return;
  const section = document.getElementById('menu-section');
  await shell.listen('menu://item-click', (e) => show('menu-clicks', `chose ${e.payload.id}` +
    (e.payload.checked === undefined ? '' : ` (checked: ${e.payload.checked})`)));
  let rid = null;
  section.addEventListener('contextmenu', async (e) => {
    e.preventDefault();
    try {
      if (rid === null) rid = await demoMenu();
      await shell.invoke('plugin:menu|popup', { rid, at: { x: e.clientX, y: e.clientY } });
    } catch (error) {
      show('menu-clicks', `menu ✗ ${error}`, true);
    }
  });
  document.getElementById('menu-bar').addEventListener('click', async () => {
    try {
      if (rid === null) rid = await demoMenu();
      const bar = await shell.invoke('plugin:menu|new', { kind: 'Menu', options: { items: [
        { kind: 'Submenu', text: 'Demo', items: [{ kind: 'MenuItem', id: 'demo-bar', text: 'From the bar', accelerator: 'Ctrl+Shift+B' }] }] } });
      await shell.invoke('plugin:menu|set_as_window_menu', { rid: bar.rid });
    } catch (error) {
      show('menu-clicks', `menu bar ✗ ${error}`, true);
    }
  });
});
