import { SparklesIcon, ZapIcon } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type MouseEvent } from "react";
import { t, translateSource } from "../../i18n";
import { useSettings } from "../../settings/settingsStore";
import { cn } from "../../shared/cn";
import { Hint, KeyCaps, modShortcut, useModifierHeld } from "../kit";
import { buildChips, type Chip } from "./chips";

export interface ChipRowProps {
  mode: "ask" | "listen";
  followUps: readonly string[];
  loading?: boolean;
  disabled?: boolean;
  onChip: (chip: Chip) => void;
  onEdit: (chip: Chip) => void;
  hideAi?: boolean;
}

const PLACEHOLDER_WIDTHS = [112, 144, 96];

export function ChipRow({ mode, followUps, loading = false, disabled = false, onChip, onEdit, hideAi = false }: ChipRowProps) {
  const quick = useSettings((s) => s.quickActions?.[mode]);
  const chips = buildChips(quick, hideAi ? [] : followUps);
  const row = useRef<HTMLDivElement>(null);
  const [hover, setHover] = useState(false);
  const [fade, setFade] = useState({ left: false, right: false });
  const held = useModifierHeld();
  const showKeys = hover || held;

  const updateFade = useCallback(() => {
    const el = row.current;
    if (!el) return;
    const left = el.scrollLeft > 2;
    const right = el.scrollWidth - el.clientWidth - el.scrollLeft > 2;
    setFade((f) => (f.left === left && f.right === right ? f : { left, right }));
  }, []);

  useEffect(() => {
    const el = row.current;
    if (!el) return;
    updateFade();
    const onWheel = (event: WheelEvent) => {
      if (el.scrollWidth <= el.clientWidth || Math.abs(event.deltaY) <= Math.abs(event.deltaX)) return;
      event.preventDefault();
      el.scrollLeft += event.deltaY;
    };
    el.addEventListener("wheel", onWheel, { passive: false });
    const resize = typeof ResizeObserver !== "undefined" ? new ResizeObserver(updateFade) : null;
    resize?.observe(el);
    return () => {
      el.removeEventListener("wheel", onWheel);
      resize?.disconnect();
    };
  }, [updateFade]);

  const click = (event: MouseEvent, chip: Chip) => {
    if (disabled) return;
    if (event.altKey) onEdit(chip);
    else onChip(chip);
  };

  return (
    <div
      ref={row}
      role="group"
      aria-label={t("overlay.follow_ups_and_quick_actions")}
      data-fade-left={fade.left}
      data-fade-right={fade.right}
      onScroll={updateFade}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      className="lu-no-scrollbar lu-fade-x flex shrink-0 items-center gap-1.5 overflow-x-auto px-3 py-2"
    >
      {chips.map((chip) => {
        const keys = chip.shortcut ? modShortcut(String(chip.shortcut)) : undefined;
        return (
          <Hint key={`${chip.kind}:${chip.text}`} label={t(chip.kind === "ai" ? "overlay.ask_this_follow_up" : "overlay.run_quick_action")} shortcut={keys}>
            <button
              type="button"
              data-chip={chip.kind}
              aria-disabled={disabled || undefined}
              onClick={(event) => click(event, chip)}
              className={cn(
                "lu-focus inline-flex h-7 max-w-[280px] shrink-0 items-center gap-1.5 rounded-full border px-2.5 text-xs font-medium transition-colors",
                chip.kind === "ai"
                  ? "border-brand/25 bg-brand/8 text-foreground hover:bg-brand/14"
                  : "border-transparent bg-[color-mix(in_oklab,var(--foreground)_6%,transparent)] text-foreground hover:bg-[color-mix(in_oklab,var(--foreground)_10%,transparent)]",
                disabled && "cursor-default opacity-50",
              )}
            >
              {showKeys && keys ? (
                <KeyCaps keys={keys} size="xs" muted />
              ) : chip.kind === "ai" ? (
                <SparklesIcon aria-hidden="true" className="size-3 shrink-0 text-brand" />
              ) : (
                <ZapIcon aria-hidden="true" className="size-3 shrink-0 text-muted-foreground" />
              )}
              <span className="truncate">{translateSource(chip.text)}</span>
            </button>
          </Hint>
        );
      })}
      {loading && !hideAi && (
        <>
          {PLACEHOLDER_WIDTHS.map((width) => (
            <span key={width} aria-hidden="true" style={{ width }} className="lu-skeleton h-7 shrink-0 rounded-full" />
          ))}
          <span className="sr-only">{t("overlay.loading_suggestions")}</span>
        </>
      )}
    </div>
  );
}
