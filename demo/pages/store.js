// The demo's store section: one store, "demo.json", shared by the main and the tray page; every
// change, from either page, is listed as the service reports it.
'use strict';

let demoStore = null;

async function openDemoStore() {
  if (demoStore === null) demoStore = await shell.invoke('plugin:store|load', { path: 'demo.json' });
  return demoStore;
}

window.addEventListener('load', async () => {
  if (!shell) return;
  await shell.listen('store://change', (e) => {
    const item = document.createElement('li');
    item.textContent = `${e.payload.path}: ${e.payload.key} = ${JSON.stringify(e.payload.value)}`;
    document.getElementById('store-changes').prepend(item);
  });
  document.getElementById('store-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    let value = e.target.value.value;
    try { value = JSON.parse(value); } catch (_) { /* kept as text */ }
    try {
      const rid = await openDemoStore();
      await shell.invoke('plugin:store|set', { rid, key: e.target.key.value, value });
      show('answers', `store set ${e.target.key.value}`);
    } catch (error) {
      show('answers', `store ✗ ${error}`, true);
    }
  });
});
