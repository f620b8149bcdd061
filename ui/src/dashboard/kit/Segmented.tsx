import { useRef, type KeyboardEvent, type ReactNode } from "react";
import { cn } from "../../shared/cn";

export interface SegmentedOption<V extends string> {
  value: V;
  label: ReactNode;
  icon?: ReactNode;
  disabled?: boolean;
}

export interface SegmentedProps<V extends string> {
  value: V;
  onChange: (value: V) => void;
  options: readonly SegmentedOption<V>[];
  size?: "default" | "sm";
  className?: string;
  ariaLabel?: string;
  disabled?: boolean;
}

/** The index reached by a navigation key over the enabled options, or null for other keys. */
export function segmentTarget(key: string, current: number, enabled: readonly boolean[]): number | null {
  const n = enabled.length;
  const usable = enabled.map((on, i) => (on ? i : -1)).filter((i) => i >= 0);
  if (usable.length === 0) return null;
  const step = (dir: 1 | -1) => {
    for (let k = 1; k <= n; k += 1) {
      const i = (((current + dir * k) % n) + n) % n;
      if (enabled[i]) return i;
    }
    return null;
  };
  switch (key) {
    case "ArrowLeft":
    case "ArrowUp":
      return step(-1);
    case "ArrowRight":
    case "ArrowDown":
      return step(1);
    case "Home":
      return usable[0];
    case "End":
      return usable[usable.length - 1];
    default:
      return null;
  }
}

/** A row of mutually exclusive options with the keyboard behaviour of a radio group. */
export function Segmented<V extends string>({
  value,
  onChange,
  options,
  size = "default",
  className,
  ariaLabel,
  disabled = false,
}: SegmentedProps<V>) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const enabled = options.map((o) => !disabled && !o.disabled);
  const selected = options.findIndex((o) => o.value === value);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const target = segmentTarget(event.key, index, enabled);
    if (target === null) return;
    event.preventDefault();
    onChange(options[target].value);
    buttons.current[target]?.focus();
  };

  return (
    <div
      role="radiogroup"
      aria-label={ariaLabel}
      aria-disabled={disabled || undefined}
      className={cn(
        "inline-flex items-center gap-0.5 rounded-lg bg-muted p-0.5",
        disabled && "opacity-50",
        className,
      )}
    >
      {options.map((option, index) => {
        const checked = index === selected;
        // Only the selected option is a Tab stop; with none selected, the first enabled one.
        const tabStop = selected >= 0 ? checked : index === enabled.indexOf(true);
        return (
          <button
            key={option.value}
            ref={(node) => {
              buttons.current[index] = node;
            }}
            type="button"
            role="radio"
            aria-checked={checked}
            data-state={checked ? "checked" : "unchecked"}
            disabled={!enabled[index]}
            tabIndex={tabStop ? 0 : -1}
            onClick={() => {
              if (enabled[index]) onChange(option.value);
            }}
            onKeyDown={(event) => onKeyDown(event, index)}
            className={cn(
              "inline-flex items-center justify-center gap-1.5 rounded-md font-medium whitespace-nowrap transition-colors outline-none",
              "focus-visible:ring-2 focus-visible:ring-ring/60 disabled:cursor-not-allowed [&_svg]:size-3.5",
              size === "sm" ? "h-5 px-2 text-xs" : "h-6 px-2.5 text-[12.5px]",
              checked
                ? "bg-background text-foreground shadow-xs dark:bg-input/60"
                : "text-muted-foreground hover:text-foreground disabled:hover:text-muted-foreground",
              option.disabled && !disabled && "opacity-50",
            )}
          >
            {option.icon}
            {option.label}
          </button>
        );
      })}
    </div>
  );
}
