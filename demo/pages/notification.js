// The demo's notification section: desktop notifications through the shell service, and the
// web Notification API of the page itself. Uses app.js's helpers (shell, show, report, listen).
'use strict';

// Clicks and action buttons of the service's notifications reach the page as events.
if (shell) {
  listen('notification://action-performed');
  listen('notification://closed');
}

// The web Notification API: permission is granted to the application's own pages.
async function webNotification(title, body, id) {
  // As pages usually do: ask only when the answer is not known yet.
  const permission = Notification.permission === 'default' ? await Notification.requestPermission()
                                                           : Notification.permission;
  await report('web-notification', { id, permission });
  if (permission !== 'granted') return;
  const note = new Notification(title, { body });
  note.onshow = () => report('web-notification-shown', { id, title });
  note.onclick = () => {
    show('events', `web notification clicked: ${title}`);
    report('web-notification-click', { id, title });
  };
}

actions.webNotification = (a) => webNotification(a.title, a.body, a.id);

window.addEventListener('load', () => {
  document.getElementById('web-notification').addEventListener('click', () =>
    webNotification('Hello from the page', 'The web Notification API'));
});
