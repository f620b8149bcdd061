// The reference of the long-answer benchmarks: the answer's bytes shown as plain text in the
// overlay's panel, in the slices and at the rate an answer arrives.

/**
 * Runs in the page: a plain text box (#bench-plain, marked `data-streaming` until the whole text
 * stands in it) that gets `slice` more characters every task and shows what arrived at most every
 * `update` ms, as a paragraph of its own.
 */
export function showPlainText({ text, slice, update }) {
  const box = document.createElement("div");
  box.id = "bench-plain";
  box.dataset.streaming = "";
  box.style.cssText = "white-space: pre-wrap; overflow-y: auto; height: 400px; font-size: 13px";
  document.querySelector(".lu-panel").append(box);
  let shown = 0;
  let at = 0;
  let timer = null;
  const show = () => {
    timer = null;
    const part = document.createElement("div");
    part.textContent = text.slice(shown, at);
    shown = at;
    box.append(part);
    box.scrollTop = box.scrollHeight;
  };
  const tick = () => {
    at = Math.min(text.length, at + slice);
    if (at < text.length) {
      timer ??= setTimeout(show, update);
      setTimeout(tick, 0);
      return;
    }
    if (timer !== null) clearTimeout(timer);
    show();
    box.dataset.chars = String(text.length);
    delete box.dataset.streaming;
  };
  setTimeout(tick, 0);
}
