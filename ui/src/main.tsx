import "./styles/index.css";
import { firstShown } from "./shell/firstShown";

// The entry stays small and the start-up comes as its own chunk, so the page finishes loading
// before that code is evaluated. When the page shows the overlay's saved first screen (see
// shell/firstScreen.ts), the start-up waits until the page has loaded and painted it: the
// stylesheets the start-up's chunks bring would otherwise hold the first paint back.
const start = () => void import("./startup").then(({ startWindowApp }) => startWindowApp());

// A hidden window gets no frames: there the start-up goes on after a short wait instead.
const HIDDEN_WAIT_MS = 100;

function afterFirstPaint(run: () => void): void {
  let started = false;
  const once = () => {
    if (started) return;
    started = true;
    run();
  };
  const painted = () => {
    requestAnimationFrame(() => setTimeout(once, 0));
    setTimeout(once, HIDDEN_WAIT_MS);
  };
  if (document.readyState === "complete") painted();
  else window.addEventListener("load", painted, { once: true });
}

// The dashboard's window is created hidden at start. Until it is first shown its page only
// keeps the pages the host asks for (dashboard/heldRoute.ts); the start-up and its framework
// load then, so the hidden window costs next to no memory.
const bridge = (window as { __SORVANTA__?: { label?: unknown } }).__SORVANTA__;
if (bridge?.label === "dashboard" && document.visibilityState === "hidden") {
  void import("./dashboard/heldRoute").then(({ holdNavigateRequests }) => {
    holdNavigateRequests();
    void firstShown().then(start);
  });
} else if (document.querySelector("#root > [data-first-screen]")) afterFirstPaint(start);
else start();
