import { LoaderCircleIcon, PauseIcon } from "lucide-react";
import { t } from "../../i18n";
import type { OverlayTab, SessionPill } from "../../sessions";
import { cn } from "../../shared/cn";
import { formatElapsed, TypingDots, useLiveElapsed } from "../kit";

/** The pill the header shows: Listen's on its tab, or while it runs behind a ready Ask tab. */
export function headerPill(tab: OverlayTab, ask: SessionPill, listen: SessionPill): SessionPill {
  if (tab === "listen") return listen;
  if (ask.kind === "ready" && (listen.kind === "listening" || listen.kind === "paused" || listen.kind === "finishing")) return listen;
  return ask;
}

type Tone = "idle" | "busy" | "live" | "paused";

const TONE_CLASS: Record<Tone, string> = {
  idle: "border-transparent bg-[color-mix(in_oklab,var(--foreground)_5%,transparent)] text-muted-foreground",
  busy: "border-brand/30 bg-brand/10 text-brand",
  live: "border-live/35 bg-live/12 text-live",
  paused: "border-warning/35 bg-warning/12 text-[color-mix(in_oklab,var(--warning)_75%,var(--foreground))]",
};

const BrandDot = () => <span aria-hidden="true" className="size-1.5 shrink-0 animate-pulse rounded-full bg-brand" />;

function describe(pill: SessionPill, compact: boolean): { label: string; tone: Tone; icon: React.ReactNode } {
  switch (pill.kind) {
    case "ready":
      return { label: t("common.ready"), tone: "idle", icon: <span aria-hidden="true" className="size-1.5 shrink-0 rounded-full bg-success" /> };
    case "capturing":
      return { label: t(compact ? "common.capturing" : "common.capturing_screen"), tone: "busy", icon: <BrandDot /> };
    case "answering":
      return { label: t("common.answering"), tone: "busy", icon: <BrandDot /> };
    case "transcribing":
      return { label: t("common.transcribing"), tone: "busy", icon: <BrandDot /> };
    case "listening":
      return { label: t("common.listening"), tone: "live", icon: <span aria-hidden="true" className="lu-live-dot" /> };
    case "paused":
      return { label: t("common.paused"), tone: "paused", icon: <PauseIcon aria-hidden="true" className="size-3 shrink-0 text-warning" /> };
    case "finishing":
      return { label: t("common.finishing"), tone: "busy", icon: <LoaderCircleIcon aria-hidden="true" className="size-3 shrink-0 animate-spin" /> };
  }
}

export function StatusPill({ pill, compact = false }: { pill: SessionPill; compact?: boolean }) {
  const timed = pill.kind === "listening" || pill.kind === "paused";
  const elapsed = useLiveElapsed(timed ? pill.elapsedMs : 0, pill.kind === "listening");
  const { label, tone, icon } = describe(pill, compact);
  const countdown = pill.kind === "capturing" && pill.countdown !== undefined && pill.countdown > 0 ? pill.countdown : null;
  const detail = timed ? formatElapsed(elapsed) : countdown !== null ? String(countdown) : "";
  return (
    <div
      role="status"
      aria-live="polite"
      aria-label={detail ? `${label} ${detail}` : label}
      data-pill={pill.kind}
      className={cn(
        "inline-flex h-6 min-w-0 shrink items-center gap-1.5 rounded-full border px-2 text-[11.5px] font-medium whitespace-nowrap",
        TONE_CLASS[tone],
      )}
    >
      {icon}
      <span className={cn("truncate", compact && pill.kind === "capturing" && "max-w-[72px]")}>{label}</span>
      {pill.kind === "transcribing" && <TypingDots />}
      {timed && <span className="lu-tabular">{detail}</span>}
      {countdown !== null && (
        <span className="lu-tabular inline-flex size-4 items-center justify-center rounded-full bg-brand text-[10px] text-brand-foreground">
          {countdown}
        </span>
      )}
    </div>
  );
}
