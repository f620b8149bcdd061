// Hides the mouse pointer after a still moment while settings `cursor` is "auto"; the stylesheet
// hides it on every element while the document element carries data-cursor-hidden="true".
import { useEffect } from "react";
import { useSettings } from "../../settings/settingsStore";

export const CURSOR_HIDE_MS = 2000;

const ATTRIBUTE = "data-cursor-hidden";

export function useCursorAutoHide(): void {
  const mode = useSettings((s) => s.cursor);

  useEffect(() => {
    const root = document.documentElement;
    const show = () => root.removeAttribute(ATTRIBUTE);
    if (mode !== "auto") {
      show();
      return;
    }
    let timer: ReturnType<typeof setTimeout> | null = null;
    const cancel = () => {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    };
    const restart = () => {
      cancel();
      timer = setTimeout(() => {
        timer = null;
        root.setAttribute(ATTRIBUTE, "true");
      }, CURSOR_HIDE_MS);
    };
    const onActivity = () => {
      show();
      restart();
    };
    const onLeave = () => {
      cancel();
      show();
    };
    // Leaving the window: an out with nothing to go to.
    const onOut = (event: PointerEvent) => {
      if (event.relatedTarget === null) onLeave();
    };
    document.addEventListener("pointermove", onActivity, { passive: true });
    document.addEventListener("pointerdown", onActivity, { passive: true });
    root.addEventListener("pointerleave", onLeave);
    document.addEventListener("pointerout", onOut);
    restart();
    return () => {
      cancel();
      document.removeEventListener("pointermove", onActivity);
      document.removeEventListener("pointerdown", onActivity);
      root.removeEventListener("pointerleave", onLeave);
      document.removeEventListener("pointerout", onOut);
      show();
    };
  }, [mode]);
}
