import { useEffect, useRef, useState } from "react";
import { cn } from "../../../shared/cn";

export interface ThrottledSliderProps {
  value: number;
  onCommit: (value: number) => void;
  min: number;
  max: number;
  step: number;
  format: (value: number) => string;
  ariaLabel: string;
  className?: string;
  disabled?: boolean;
  /** Least time between two commits while dragging, in ms. */
  throttle?: number;
  onLocalChange?: (value: number) => void;
}

/** A range slider with its value beside it that stores at most one value per throttle time while dragged. */
export function ThrottledSlider({
  value,
  onCommit,
  min,
  max,
  step,
  format,
  ariaLabel,
  className,
  disabled = false,
  throttle = 150,
  onLocalChange,
}: ThrottledSliderProps) {
  const [local, setLocal] = useState(value);
  const dragging = useRef(false);
  const latest = useRef(value);
  const lastCommitAt = useRef(Number.NEGATIVE_INFINITY);
  const lastCommitted = useRef<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const commitRef = useRef(onCommit);
  commitRef.current = onCommit;

  useEffect(() => {
    if (!dragging.current) setLocal(value);
  }, [value]);

  const cancelTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancelTimer, []);

  const commit = (next: number) => {
    lastCommitAt.current = Date.now();
    lastCommitted.current = next;
    commitRef.current(next);
  };

  const change = (next: number) => {
    dragging.current = true;
    latest.current = next;
    setLocal(next);
    onLocalChange?.(next);
    cancelTimer();
    if (Date.now() - lastCommitAt.current >= throttle) {
      commit(next);
    } else {
      timer.current = setTimeout(() => {
        timer.current = null;
        commit(latest.current);
      }, throttle);
    }
  };

  const release = () => {
    if (!dragging.current) return;
    dragging.current = false;
    cancelTimer();
    if (lastCommitted.current !== latest.current) commit(latest.current);
  };

  return (
    <div className={cn("flex items-center gap-3", className)}>
      <input
        type="range"
        min={min}
        max={max}
        step={step}
        value={local}
        disabled={disabled}
        aria-label={ariaLabel}
        aria-valuetext={format(local)}
        onChange={(event) => change(Number(event.target.value))}
        onPointerUp={release}
        onKeyUp={release}
        onBlur={release}
        className="h-1.5 min-w-0 flex-1 cursor-pointer accent-primary disabled:cursor-not-allowed disabled:opacity-50"
      />
      <output className="min-w-16 shrink-0 text-[12.5px] font-medium text-foreground tabular-nums">
        {format(local)}
      </output>
    </div>
  );
}
