// A click on a link to another origin with a web, mail or phone address (target "_blank",
// or with Ctrl, Shift or Meta held) opens it with the system's opener. A click an earlier
// script already handled is left alone, and so is one a script made.
(function () {
  const bridge = window.__SORVANTA__;
  if (!bridge) return;
  const SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || !event.isTrusted) return;
    const link = event.target instanceof Element ? event.target.closest("a") : null;
    if (!link || !link.href) return;
    let url;
    try {
      url = new URL(link.href, window.location.href);
    } catch {
      return;
    }
    if (!SCHEMES.has(url.protocol) || url.origin === window.location.origin) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey && !event.metaKey) return;
    event.preventDefault();
    bridge.invoke("plugin:opener|open_url", { url: url.href }).catch((error) => console.error(error));
  });
})();
