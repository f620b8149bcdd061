// Links that open a new window (target "_blank") to a web, mail or phone address go to the
// system's opener through the shell plugin instead of navigating the page.
(function () {
  const bridge = window.__SORVANTA__;
  if (!bridge) return;
  const OPENABLE = /^(https?:\/\/|mailto:|tel:)/i;
  window.addEventListener("click", (event) => {
    // A click a script made (from a timer, an error handler, …) is left to the host, which
    // refuses to open anything for it.
    if (event.defaultPrevented || event.button !== 0 || !event.isTrusted) return;
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link || link.target !== "_blank" || !OPENABLE.test(link.href)) return;
    event.preventDefault();
    bridge.invoke("plugin:shell|open", { path: link.href }).catch((error) => console.error(error));
  });
})();
