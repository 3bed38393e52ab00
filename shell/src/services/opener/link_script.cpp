/*
 * Holds JavaScript that sends external links meant for a new tab or window to the shell's open_url
 * command instead of opening them in the web view. A click listener on the window and a
 * replacement for window.open both resolve the address against the document base URL. Both
 * intercept only http, https, mailto and tel addresses. The script does nothing when the page has
 * no bridge object with an invoke function.
 */
#include "shell/services/opener.hpp"

namespace shell {

// Runs in every frame before the page's own scripts. Listening on the window in the bubble
// phase lets every handler of the page's own elements and document speak first.
std::string_view opener_link_script() {
  // invoke, URL and console.error are captured when the script runs, so later replacement of those
  // globals by the page does not affect it. composedPath lets anchors inside shadow roots be
  // found. A click is taken only for the primary button without meta or alt, on an anchor with
  // href that targets _blank or is clicked with ctrl or shift. window.open returns null after
  // intercepting, and open_url failures are only logged.
  return R"js((function () {
  'use strict';
  const bridge = window.__DESKTOP_SHELL__;
  if (!bridge || typeof bridge.invoke !== 'function') return;
  const invoke = bridge.invoke;
  const SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  const URLType = URL;
  const logError = console.error.bind(console);

  function external(address) {
    let url;
    try { url = new URLType(address, document.baseURI); } catch (_) { return null; }
    return SCHEMES.has(url.protocol) ? url.href : null;
  }
  function open(url) {
    invoke('plugin:opener|open_url', { url }).catch((error) => logError('open_url failed:', error));
  }
  function nearestAnchor(event) {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    for (const node of path) {
      if (node && node.nodeType === 1 && node.localName === 'a') return node;
    }
    return null;
  }

  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = nearestAnchor(event);
    if (!anchor || !anchor.hasAttribute('href')) return;
    const address = typeof anchor.href === 'string' ? anchor.href : anchor.getAttribute('href');
    if (!address) return;
    const newTab = anchor.target === '_blank' || event.ctrlKey || event.shiftKey;
    if (!newTab) return;
    const url = external(address);
    if (!url) return;
    event.preventDefault();
    open(url);
  });

  // A page that opens such an address in a new window gets the default handler instead.
  const windowOpen = window.open;
  window.open = function (address, target, features) {
    const sameWindow = target === '_self' || target === '_parent' || target === '_top';
    const url = address === undefined || sameWindow ? null : external(String(address));
    if (!url) return windowOpen.apply(this, arguments);
    open(url);
    return null;
  };
})();
)js";
}

}  // namespace shell
