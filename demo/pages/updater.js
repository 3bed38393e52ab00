// The demo's updater section: asks the update endpoint for a newer version, downloads and
// installs it with its progress shown, then restarts the program into it. Each text shown is
// reported to the demo server too.
'use strict';

let offeredUpdate = null;

function updaterShow(element, text) {
  document.getElementById(element).textContent = text;
  report('updater', { element, text });
}

function listenToDownloads() {
  const bar = document.getElementById('updater-progress');
  let received = 0;
  let total = null;
  const done = () => (total === null ? `${received} bytes` : `${received} of ${total} bytes`);
  return shell.listen('updater://download-progress', (e) => {
    const { event, data } = e.payload;
    if (event === 'Started') {
      received = 0;
      total = data.contentLength;
      if (total !== null) bar.max = total;
      bar.value = 0;
      updaterShow('updater-download', `downloading: ${done()}`);
    } else if (event === 'Progress') {
      received += data.chunkLength;
      bar.value = received;
      document.getElementById('updater-download').textContent = `downloading: ${done()}`;
    } else if (event === 'Finished') {
      updaterShow('updater-download', `downloaded ${done()}`);
    }
  });
}

async function checkForUpdate() {
  const install = document.getElementById('updater-install');
  install.disabled = true;
  try {
    offeredUpdate = await shell.invoke('plugin:updater|check', {});
    if (offeredUpdate) {
      updaterShow('updater-status', `version ${offeredUpdate.version} is available (running ${offeredUpdate.currentVersion})`);
      install.disabled = false;
    } else {
      updaterShow('updater-status', 'no update available');
    }
  } catch (error) {
    updaterShow('updater-status', `check failed: ${error}`);
  }
}

async function installUpdate() {
  if (!offeredUpdate) return;
  document.getElementById('updater-install').disabled = true;
  try {
    await shell.invoke('plugin:updater|download_and_install', { rid: offeredUpdate.rid });
    updaterShow('updater-status', `version ${offeredUpdate.version} installed: restarting`);
    await shell.invoke('plugin:process|restart', {});
  } catch (error) {
    updaterShow('updater-status', `update failed: ${error}`);
  }
}

window.addEventListener('load', async () => {
  if (!shell) return;
  document.getElementById('updater-check').addEventListener('click', checkForUpdate);
  document.getElementById('updater-install').addEventListener('click', installUpdate);
  await listenToDownloads();
  try {
    updaterShow('updater-running', await shell.invoke('plugin:app|version', {}));
  } catch (error) {
    updaterShow('updater-running', `unknown (${error})`);
  }
});
