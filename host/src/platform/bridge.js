// The host bridge of Sorvanta pages: defines `window.__SORVANTA__` (see docs/host-bridge.md).
// Injected at document start into top-frame pages of sorvanta://localhost/ only. The host
// substitutes the per-process key and the window label before injecting it; the key stays
// inside this closure and goes with every message.
(function () {
  "use strict";
  const KEY = "__SORVANTA_KEY__";
  const LABEL = "__SORVANTA_LABEL__";
  if (window.top !== window || location.protocol !== "sorvanta:" || location.host !== "localhost") return;
  if (window.__SORVANTA__) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.sorvanta;
  if (!handler) return;

  // Taken now, before any page script could replace them.
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const isView = ArrayBuffer.isView;
  const btoa_ = window.btoa.bind(window);
  const atob_ = window.atob.bind(window);
  const fromCharCode = String.fromCharCode;
  const MapCtor = Map;
  const reportError = (error) => console.error(error);

  const calls = new MapCtor(); // call id -> { resolve, reject, before }
  const listeners = new MapCtor(); // listener id -> handler
  const channels = new MapCtor(); // channel id -> Channel
  let nextCall = 1;
  let nextChannel = 1;

  function toBase64(bytes) {
    let text = "";
    for (let i = 0; i < bytes.length; i += 0x8000) text += fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa_(text);
  }

  function fromBase64(text) {
    const raw = atob_(text);
    const out = new Uint8Array(raw.length);
    for (let i = 0; i < raw.length; i++) out[i] = raw.charCodeAt(i);
    return out.buffer;
  }

  // Sends one call; `before` runs with the value right before the promise settles.
  function call(cmd, args, before) {
    return new Promise((resolve, reject) => {
      const id = nextCall++;
      // Object literals only: assignments could reach setters a page put on Object.prototype.
      let message;
      try {
        if (args instanceof ArrayBuffer) {
          message = { key: KEY, id, cmd: String(cmd), bytes: toBase64(new Uint8Array(args)) };
        } else if (isView(args)) {
          const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
          message = { key: KEY, id, cmd: String(cmd), bytes: toBase64(bytes) };
        } else {
          message = { key: KEY, id, cmd: String(cmd), args: stringify(args === undefined || args === null ? {} : args) };
        }
      } catch (error) {
        reject(String(error));
        return;
      }
      calls.set(id, { resolve, reject, before });
      try {
        post(message);
      } catch (error) {
        calls.delete(id);
        reject(String(error));
      }
    });
  }

  function deliverOne(item) {
    const kind = item[0];
    const id = item[1];
    if (kind === "r") {
      const entry = calls.get(id);
      if (!entry) return;
      calls.delete(id);
      if (item[2]) {
        if (entry.before) entry.before(item[3]);
        entry.resolve(item[3]);
      } else {
        entry.reject(item[3]);
      }
    } else if (kind === "e") {
      const listener = listeners.get(id);
      if (listener) listener({ event: item[2], id, payload: item[3] });
    } else if (kind === "c" || kind === "b") {
      const channel = channels.get(id);
      if (channel) channel.onmessage(kind === "b" ? fromBase64(item[2]) : item[2]);
    }
  }

  // The host calls this with a JSON array of deliveries, in the order it produced them.
  function deliver(batch) {
    const items = parse(batch);
    for (let i = 0; i < items.length; i++) {
      try {
        deliverOne(items[i]);
      } catch (error) {
        reportError(error);
      }
    }
  }

  // A channel stays registered until its owner closes it; messages for a closed one are dropped.
  class Channel {
    constructor(onmessage) {
      this.id = nextChannel++;
      this.onmessage = typeof onmessage === "function" ? onmessage : () => {};
      channels.set(this.id, this);
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return "__CHANNEL__:" + this.id;
    }
    // How many channels of this page are still registered.
    static count() {
      return channels.size;
    }
  }

  function invoke(cmd, args) {
    return call(cmd, args === undefined ? {} : args);
  }

  function listen(event, handler, options) {
    const target = options && options.target !== undefined ? options.target : { kind: "Any" };
    let id = null;
    return call("plugin:event|listen", { event, target }, (listenerId) => {
      id = listenerId;
      listeners.set(listenerId, handler);
    }).then(() => () => {
      if (id === null || !listeners.has(id)) return;
      listeners.delete(id);
      call("plugin:event|unlisten", { event, eventId: id }).catch(reportError);
    });
  }

  function emit(event, payload) {
    return call("plugin:event|emit", { event, payload }).then(() => undefined);
  }

  function emitTo(target, event, payload) {
    return call("plugin:event|emit_to", { target, event, payload }).then(() => undefined);
  }

  // Window dragging: a primary press on a drag region (not on a control inside it).
  const NO_DRAG = "button, a, input, textarea, select, option, label, [contenteditable], [data-no-drag]";
  window.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || e.defaultPrevented || !(e.target instanceof Element)) return;
    const region = e.target.closest("[data-drag-region]");
    if (!region) return;
    const control = e.target.closest(NO_DRAG);
    if (control && region.contains(control)) return;
    e.preventDefault();
    call("plugin:window|start_dragging", {}).catch(() => {});
  });

  const bridge = Object.freeze({ label: LABEL, invoke, listen, emit, emitTo, Channel });
  Object.defineProperty(window, "__SORVANTA_DELIVER__", { value: deliver });
  Object.defineProperty(window, "__SORVANTA__", { value: bridge, enumerable: true });
})();
