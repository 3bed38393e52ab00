// The demo's window-state section: the forms call the service (wired by app.js); this shows the
// name of the file the windows' state is kept in.
'use strict';

window.addEventListener('load', async () => {
  if (!shell) return;
  try {
    const name = await shell.invoke('plugin:window-state|filename', {});
    const note = document.createElement('p');
    note.textContent = `kept in ${name}`;
    document.getElementById('window-state-section').append(note);
  } catch (error) {
    show('answers', `plugin:window-state|filename ✗ ${error}`, true);
  }
});
