import * as SwitchPrimitive from "@radix-ui/react-switch";
import { LoaderCircleIcon } from "lucide-react";
import { useRef, type ComponentProps, type KeyboardEvent, type ReactNode } from "react";
import { cn } from "../../shared/cn";
import { Hint, type HintSide } from "./hints";

export interface OverlayIconButtonProps extends ComponentProps<"button"> {
  label: string;
  shortcut?: string;
  hintSide?: HintSide;
  size?: "md" | "sm";
  active?: boolean;
  /** The hint text, when it should say more than the label. */
  hint?: string;
}

/**
 * A square icon button with its hint. It shows itself pressed while active, and while a popover
 * it opened is open (the opener sets aria-expanded).
 */
export function OverlayIconButton({
  label,
  shortcut,
  hintSide = "auto",
  size = "md",
  active = false,
  hint,
  className,
  type,
  children,
  ...props
}: OverlayIconButtonProps) {
  return (
    <Hint label={hint ?? label} shortcut={shortcut} side={hintSide}>
      <button
        type={type ?? "button"}
        aria-label={label}
        aria-pressed={active || undefined}
        data-active={active || undefined}
        className={cn(
          "lu-focus inline-flex shrink-0 items-center justify-center rounded-lg text-muted-foreground transition-colors",
          "hover:bg-glass-hover hover:text-foreground disabled:pointer-events-none disabled:opacity-40",
          "aria-expanded:bg-glass-hover aria-expanded:text-foreground",
          "data-[active]:bg-brand/12 data-[active]:text-brand",
          size === "sm" ? "size-6 [&_svg]:size-3.5" : "size-7 [&_svg]:size-4",
          className,
        )}
        {...props}
      >
        {children}
      </button>
    </Hint>
  );
}

export type PillTone = "default" | "brand" | "live" | "warning";

const PILL_TONES: Record<PillTone, string> = {
  default: "bg-[color-mix(in_oklab,var(--foreground)_6%,transparent)] text-foreground hover:bg-[color-mix(in_oklab,var(--foreground)_10%,transparent)]",
  brand: "bg-brand text-brand-foreground hover:bg-brand/90",
  live: "bg-live/12 text-live hover:bg-live/18",
  warning: "bg-warning/15 text-[color-mix(in_oklab,var(--warning)_75%,var(--foreground))] hover:bg-warning/22",
};

export interface PillButtonProps extends ComponentProps<"button"> {
  tone?: PillTone;
  size?: "md" | "sm";
  icon?: ReactNode;
}

export function PillButton({ tone = "default", size = "md", icon, className, type, children, ...props }: PillButtonProps) {
  return (
    <button
      type={type ?? "button"}
      data-tone={tone}
      className={cn(
        "lu-focus inline-flex shrink-0 items-center justify-center gap-1.5 rounded-full font-medium whitespace-nowrap transition-colors",
        "disabled:pointer-events-none disabled:opacity-50",
        size === "sm" ? "h-6 px-2.5 text-[11.5px] [&_svg]:size-3" : "h-7 px-3 text-xs [&_svg]:size-3.5",
        PILL_TONES[tone],
        className,
      )}
      {...props}
    >
      {icon}
      {children}
    </button>
  );
}

export interface OverlaySegmentOption<V extends string> {
  value: V;
  label: ReactNode;
  ariaLabel?: string;
  hint?: string;
  badge?: ReactNode;
}

export interface OverlaySegmentedProps<V extends string> {
  value: V;
  options: readonly OverlaySegmentOption<V>[];
  onChange: (value: V) => void;
  size?: "xs" | "sm" | "md";
  ariaLabel?: string;
  stretch?: boolean;
  className?: string;
}

const SEGMENT_SIZES = {
  xs: "h-4 px-1.5 text-[10.5px]",
  sm: "h-5 px-2 text-[11.5px]",
  md: "h-6 px-2.5 text-xs",
} as const;

/** A radio group on a tinted track; Left and Right choose the neighbour, wrapping around. */
export function OverlaySegmented<V extends string>({
  value,
  options,
  onChange,
  size = "sm",
  ariaLabel,
  stretch = false,
  className,
}: OverlaySegmentedProps<V>) {
  const buttons = useRef<(HTMLButtonElement | null)[]>([]);
  const selected = options.findIndex((o) => o.value === value);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    event.stopPropagation();
    const n = options.length;
    const next = (index + (event.key === "ArrowRight" ? 1 : -1) + n) % n;
    onChange(options[next].value);
    buttons.current[next]?.focus();
  };

  return (
    <div
      role="radiogroup"
      aria-label={ariaLabel}
      className={cn(
        "inline-flex items-center gap-0.5 rounded-lg p-0.5",
        "bg-[color-mix(in_oklab,var(--foreground)_6%,transparent)]",
        stretch && "flex w-full",
        className,
      )}
    >
      {options.map((option, index) => {
        const checked = index === selected;
        const button = (
          <button
            key={option.value}
            ref={(node) => {
              buttons.current[index] = node;
            }}
            type="button"
            role="radio"
            aria-checked={checked}
            aria-label={option.ariaLabel}
            tabIndex={checked || (selected < 0 && index === 0) ? 0 : -1}
            data-state={checked ? "checked" : "unchecked"}
            onClick={() => onChange(option.value)}
            onKeyDown={(event) => onKeyDown(event, index)}
            className={cn(
              "lu-focus inline-flex items-center justify-center gap-1 rounded-md font-medium whitespace-nowrap transition-colors",
              SEGMENT_SIZES[size],
              stretch && "flex-1",
              checked
                ? "bg-background text-foreground shadow-[0_1px_2px_oklch(0%_0_0/0.12)] dark:bg-[color-mix(in_oklab,var(--foreground)_14%,transparent)]"
                : "text-muted-foreground hover:text-foreground",
            )}
          >
            {option.label}
            {option.badge}
          </button>
        );
        return option.hint ? (
          <Hint key={option.value} label={option.hint}>
            {button}
          </Hint>
        ) : (
          button
        );
      })}
    </div>
  );
}

export interface OverlaySwitchProps {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  ariaLabel?: string;
  id?: string;
  disabled?: boolean;
  /** Marked unavailable (announced and dimmed) while still answering a click. */
  ariaDisabled?: boolean;
  className?: string;
}

export function OverlaySwitch({ checked, onCheckedChange, ariaLabel, id, disabled, ariaDisabled, className }: OverlaySwitchProps) {
  return (
    <SwitchPrimitive.Root
      id={id}
      checked={checked}
      onCheckedChange={onCheckedChange}
      aria-label={ariaLabel}
      disabled={disabled}
      aria-disabled={ariaDisabled || undefined}
      className={cn(
        "lu-focus inline-flex h-[18px] w-[30px] shrink-0 items-center rounded-full p-0.5 transition-colors",
        "data-[state=checked]:bg-brand data-[state=unchecked]:bg-[color-mix(in_oklab,var(--foreground)_18%,transparent)]",
        "disabled:cursor-not-allowed disabled:opacity-50 aria-disabled:opacity-50",
        className,
      )}
    >
      <SwitchPrimitive.Thumb className="block size-3.5 rounded-full bg-white shadow-sm transition-transform data-[state=checked]:translate-x-3" />
    </SwitchPrimitive.Root>
  );
}

export function Spinner({ className }: { className?: string }) {
  return <LoaderCircleIcon aria-hidden="true" className={cn("size-3.5 shrink-0 animate-spin text-muted-foreground", className)} />;
}

export function TypingDots() {
  return (
    <span aria-hidden="true" className="lu-dots inline-flex gap-0.5 text-muted-foreground">
      <span>•</span>
      <span>•</span>
      <span>•</span>
    </span>
  );
}
