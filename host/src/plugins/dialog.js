// Native dialogs in place of the page's own: alert shows a message box, confirm a
// confirmation dialog. The answer comes back later, so confirm returns a Promise of it
// (a plain `if (confirm(...))` therefore always reads as yes: the UI has its own dialog).
(function () {
  const bridge = window.__SORVANTA__;
  if (!bridge) return;
  window.alert = function (message) {
    bridge.invoke("plugin:dialog|message", { message: String(message ?? "") }).catch((error) => console.error(error));
  };
  window.confirm = function (message) {
    return bridge.invoke("plugin:dialog|confirm", { message: String(message ?? "") });
  };
})();
