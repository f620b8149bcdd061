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
  // Whether a text holds no lone surrogate (an engine without the check sends every call as an
  // object, which the host reads whole in any case).
  const wellFormed =
    typeof String.prototype.isWellFormed === "function"
      ? Function.prototype.call.bind(String.prototype.isWellFormed)
      : () => false;
  const MapCtor = Map;
  const reportError = (error) => console.error(error);

  const listeners = new MapCtor(); // listener id -> handler
  const channels = new MapCtor(); // channel id -> Channel
  let nextChannel = 1;
  // This document's mark, sent with every call: the host labels batches with it, so units
  // meant for a page that was here before are told apart.
  const DOC = String(Math.random()).slice(2) + String(Date.now());
  // A call goes as one text: the key, this mark, the command name and the arguments' JSON
  // text, separated by line breaks (JSON text holds none, so the arguments follow the last).
  // A name holding a lone surrogate goes in an object: the host's reading of a text would
  // stop there (JSON text never holds one).
  const HEAD = KEY + "\n" + DOC + "\n";
  // Replies and event batches are numbered by the host in the order it produced them. They
  // travel two ways (a reply answers its message, batches are function calls), so one that
  // arrives early waits here for those before it. Units that were waiting behind a reply run
  // in a later task, after the code that awaited the reply has gone on.
  let expected = 1;
  const ready = new MapCtor(); // number -> { fn, reply }
  let held = false;
  // Set while the microtasks of a run that settled a reply are pending: replies that WebKit
  // answered together settle in one run, and deliveries carried by a later one must not
  // overtake the code awaiting an earlier one.
  let replySettled = false;
  const microtask = typeof queueMicrotask === "function" ? queueMicrotask.bind(window) : (fn) => Promise.resolve().then(fn);
  const later = (() => {
    if (typeof MessageChannel !== "function") return (fn) => Promise.resolve().then(fn);
    const channel = new MessageChannel();
    let queued = null;
    channel.port1.onmessage = () => {
      const fn = queued;
      queued = null;
      if (fn) fn();
    };
    return (fn) => {
      queued = fn;
      channel.port2.postMessage(null);
    };
  })();

  function runUnit(fn) {
    try {
      fn();
    } catch (error) {
      reportError(error);
    }
  }

  const settled = () => (replySettled = false);

  // Whether the unit numbered `seq` may run at once, as pump() would run it: one outside this
  // document's order, or the one due next with nothing waiting. Its turn is taken then.
  function takeTurn(seq, reply) {
    if (seq === 0) return true;
    if (seq !== expected || held || ready.size !== 0 || (!reply && replySettled)) return false;
    expected++;
    if (reply && !replySettled) {
      replySettled = true;
      microtask(settled);
    }
    return true;
  }

  function inOrder(seq, fn, reply) {
    if (takeTurn(seq, reply)) return runUnit(fn);
    if (seq < expected) return;
    ready.set(seq, { fn, reply });
    pump();
  }

  function hold() {
    held = true;
    later(() => {
      held = false;
      pump();
    });
  }

  function pump() {
    while (!held) {
      const unit = ready.get(expected);
      if (!unit) return;
      if (replySettled && !unit.reply) return hold();
      ready.delete(expected);
      expected++;
      runUnit(unit.fn);
      if (!unit.reply) continue;
      if (!replySettled) {
        replySettled = true;
        microtask(settled);
      }
      if (ready.has(expected)) hold();
    }
  }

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

  // A call that never settles: one the host refused (it answers no text).
  const pending = () => new Promise(() => {});

  // Sends one call; `before` runs with the value right before the promise settles, and with
  // `quiet` it settles with undefined. The host answers the message itself with the JSON text
  // [number, ok, value], or [number, true, null, base64] for bytes, which resolve as an
  // ArrayBuffer; a call it refuses gets no answer and stays pending. Deliveries the host
  // gathered before the reply may come with it, as a fifth element numbered just before the
  // reply: [number, ok, value, base64 or null, deliveries]. A reply whose turn has come
  // settles the call as the message's answer does, without a promise of its own.
  function call(cmd, args, before, quiet) {
    // Object literals only: assignments could reach setters a page put on Object.prototype.
    let message;
    try {
      if (args instanceof ArrayBuffer) {
        message = { key: KEY, doc: DOC, cmd: String(cmd), bytes: toBase64(new Uint8Array(args)) };
      } else if (isView(args)) {
        const bytes = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
        message = { key: KEY, doc: DOC, cmd: String(cmd), bytes: toBase64(bytes) };
      } else {
        const name = String(cmd);
        const text = stringify(args === undefined || args === null ? {} : args);
        message = wellFormed(name) ? HEAD + name + "\n" + text : { key: KEY, doc: DOC, cmd: name, args: text };
      }
      return send(message, before, quiet);
    } catch (error) {
      return Promise.reject(String(error));
    }
  }

  function send(message, before, quiet) {
    const onAnswer = before ? (text) => answer(text, before, false) : quiet ? answerQuietly : answerWithValue;
    return post(message).then(onAnswer, onFailure);
  }

  // The bridge's own calls of a fixed command with an object of arguments, as call() sends
  // them: `head` is the text before the arguments (HEAD, the name and its line break).
  function callFixed(head, args, before, quiet) {
    try {
      return send(head + stringify(args), before, quiet);
    } catch (error) {
      return Promise.reject(String(error));
    }
  }
  const LISTEN = HEAD + "plugin:event|listen\n";
  const EMIT = HEAD + "plugin:event|emit\n";
  const EMIT_TO = HEAD + "plugin:event|emit_to\n";

  // Settles a call with the host's answer (see call()). Units whose turn has come run here
  // and then, without a function or a promise made for them.
  function answer(text, before, quiet) {
    if (typeof text !== "string") return pending();
    const reply = parse(text);
    const seq = reply[0];
    const gathered = reply[4];
    if (gathered) {
      if (takeTurn(seq - 1, false)) deliverAll(gathered);
      else inOrder(seq - 1, () => deliverAll(gathered));
    }
    if (takeTurn(seq, true)) return settle(reply[1], replyValue(reply), before, quiet);
    return new Promise((resolve, reject) => {
      inOrder(seq, () => {
        const value = replyValue(reply);
        if (!reply[1]) return reject(value);
        if (before) before(value);
        resolve(quiet ? undefined : value);
      }, true);
    });
  }

  function replyValue(reply) {
    return reply[1] && typeof reply[3] === "string" ? fromBase64(reply[3]) : reply[2];
  }

  function settle(ok, value, before, quiet) {
    if (!ok) throw value;
    if (before) {
      try {
        before(value);
      } catch (error) {
        reportError(error);
        return pending();
      }
    }
    return quiet ? undefined : value;
  }

  const answerWithValue = (text) => answer(text, null, false);
  const answerQuietly = (text) => answer(text, null, true);

  function onFailure(error) {
    throw String(error && error.message !== undefined ? error.message : error);
  }

  function deliverOne(item) {
    const kind = item[0];
    const id = item[1];
    if (kind === "e") {
      const listener = listeners.get(id);
      if (listener) listener({ event: item[2], id, payload: item[3] });
    } else if (kind === "c" || kind === "b") {
      const channel = channels.get(id);
      if (channel) channel.onmessage(kind === "b" ? fromBase64(item[2]) : item[2]);
    }
  }

  function deliverAll(items) {
    for (let i = 0; i < items.length; i++) {
      try {
        deliverOne(items[i]);
      } catch (error) {
        reportError(error);
      }
    }
  }

  // The host calls this with the JSON text [number, document mark, deliveries].
  function deliver(batch) {
    const unit = parse(batch);
    if (unit[1] !== DOC) return;
    const items = unit[2];
    inOrder(unit[0], () => deliverAll(items));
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
    return callFixed(LISTEN, { event, target }, (listenerId) => {
      id = listenerId;
      listeners.set(listenerId, handler);
    }).then(() => () => {
      if (id === null || !listeners.has(id)) return;
      listeners.delete(id);
      call("plugin:event|unlisten", { event, eventId: id }).catch(reportError);
    });
  }

  function emit(event, payload) {
    return callFixed(EMIT, { event, payload }, null, true);
  }

  function emitTo(target, event, payload) {
    return callFixed(EMIT_TO, { target, event, payload }, null, true);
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
