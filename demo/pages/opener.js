// The demo's opener section: links the client opens in the default handler, one inside a
// shadow root, and what the tests need to click them like a user (an element's place on screen).
'use strict';

window.addEventListener('DOMContentLoaded', () => {
  const host = document.getElementById('shadow-link-host');
  if (host) {
    const root = host.attachShadow({ mode: 'open' });
    root.innerHTML = '<a id="shadow-link" href="https://example.org/shadow" target="_blank"><span>a _blank link inside a shadow root</span></a>';
  }
  const cancelled = document.getElementById('cancelled-link');
  if (cancelled) cancelled.addEventListener('click', (e) => e.preventDefault());
  const button = document.getElementById('window-open');
  if (button) button.addEventListener('click', () => window.open('https://example.org/window-open'));
});

// Where an element is in the viewport (CSS pixels), after scrolling it into view; `shadow`
// names the host whose shadow root holds it.
actions.rect = async (a) => {
  const scope = a.shadow ? document.getElementById(a.shadow).shadowRoot : document;
  const element = scope.getElementById(a.element);
  element.scrollIntoView({ block: 'center', inline: 'nearest' });
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  const r = element.getBoundingClientRect();
  await report('rect', { id: a.id, element: a.element, x: r.left, y: r.top, width: r.width, height: r.height });
};
