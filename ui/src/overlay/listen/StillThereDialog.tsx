import { useEffect, useRef } from "react";
import { t } from "../../i18n";
import { listenStore, useListen } from "../../sessions";
import { registerMinHeight, useNow } from "../kit";
import { fireListen } from "./ListenToolbar";
import { STILL_THERE_MS } from "./listenLayout";

const RING_RADIUS = 15;
const RING_LENGTH = 2 * Math.PI * RING_RADIUS;

/** Seconds shown (rounded up) and the ring's fraction for the time left before `deadline`. */
export function stillThereCountdown(deadline: number, now: number): { seconds: number; fraction: number } {
  const remaining = Math.max(0, deadline - now);
  return { seconds: Math.ceil(remaining / 1000), fraction: Math.min(1, Math.max(0, remaining / STILL_THERE_MS)) };
}

function Dialog({ deadline }: { deadline: number }) {
  const now = useNow(200);
  const button = useRef<HTMLButtonElement>(null);
  const { seconds, fraction } = stillThereCountdown(deadline, now);

  useEffect(() => registerMinHeight(300), []);
  useEffect(() => {
    const frame = requestAnimationFrame(() => button.current?.focus());
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      event.stopImmediatePropagation();
      listenStore.getState().confirmStillThere();
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("keydown", onKey, true);
    };
  }, []);

  return (
    <div className="absolute inset-0 z-40 flex items-center justify-center bg-background/40 p-4 backdrop-blur-sm" data-still-there="">
      <div
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="lu-still-there-title"
        aria-describedby="lu-still-there-text"
        className="lu-panel flex w-full max-w-[320px] flex-col items-center gap-3 rounded-2xl p-4 text-center"
      >
        <span className="relative inline-flex size-14 items-center justify-center">
          <svg viewBox="0 0 36 36" className="absolute inset-0 size-full -rotate-90" aria-hidden="true">
            <circle cx="18" cy="18" r={RING_RADIUS} fill="none" strokeWidth="3" className="stroke-[color-mix(in_oklab,var(--foreground)_12%,transparent)]" />
            <circle
              cx="18"
              cy="18"
              r={RING_RADIUS}
              fill="none"
              strokeWidth="3"
              strokeLinecap="round"
              className="stroke-brand"
              data-ring={fraction.toFixed(2)}
              strokeDasharray={RING_LENGTH}
              strokeDashoffset={RING_LENGTH * (1 - fraction)}
              style={{ transition: "stroke-dashoffset 200ms linear" }}
            />
          </svg>
          <span className="lu-tabular text-[15px] font-semibold" data-seconds="">
            {seconds}
          </span>
        </span>
        <h2 id="lu-still-there-title" className="text-[14px] font-semibold">
          {t("overlay.still_transcribing")}
        </h2>
        <p id="lu-still-there-text" className="text-[12.5px] text-muted-foreground">
          {t("overlay.listening_stops_in")} <span className="lu-tabular">{seconds}</span> s {t("overlay.unless_you_continue")}
        </p>
        <div className="flex w-full gap-2">
          <button
            type="button"
            onClick={() => fireListen(() => listenStore.getState().stop())}
            className="lu-focus h-8 flex-1 rounded-lg bg-[color-mix(in_oklab,var(--foreground)_6%,transparent)] text-xs font-medium hover:bg-[color-mix(in_oklab,var(--foreground)_10%,transparent)]"
          >
            {t("overlay.stop_now")}
          </button>
          <button
            ref={button}
            type="button"
            onClick={() => listenStore.getState().confirmStillThere()}
            className="lu-focus h-8 flex-1 rounded-lg bg-brand text-xs font-medium text-brand-foreground hover:bg-brand/90"
          >
            {t("common.continue")}
          </button>
        </div>
      </div>
    </div>
  );
}

export function StillThereDialog() {
  const stillThere = useListen((s) => s.stillThere);
  if (!stillThere) return null;
  return <Dialog deadline={stillThere.deadline} />;
}
