import { SearchIcon, XIcon } from "lucide-react";
import { useEffect, useRef, type ReactNode, type Ref } from "react";
import { t } from "../../i18n";
import { cn } from "../../shared/cn";

export interface SearchInputProps {
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  className?: string;
  /** Shown at the right end while the field is empty (a key cap, for example). */
  shortcutHint?: ReactNode;
  ariaLabel?: string;
  autoFocus?: boolean;
  ref?: Ref<HTMLInputElement>;
}

function assignRef<T>(ref: Ref<T> | undefined, value: T | null): void {
  if (typeof ref === "function") ref(value);
  else if (ref && typeof ref === "object") (ref as { current: T | null }).current = value;
}

/**
 * A search field with one clear button, its own. Escape in a field that holds text clears it and goes no further, so an
 * enclosing dialog stays open; Escape in an empty field passes through.
 */
export function SearchInput({
  value,
  onChange,
  placeholder = t("common.search"),
  className,
  shortcutHint,
  ariaLabel,
  autoFocus,
  ref,
}: SearchInputProps) {
  const inputRef = useRef<HTMLInputElement | null>(null);
  const latest = useRef({ value, onChange });
  latest.current = { value, onChange };

  useEffect(() => {
    // Dialogs listen for Escape on the document in the capture phase, before any handler of
    // the field itself: intercept it on the window, which the capture phase reaches first.
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || event.target !== inputRef.current || latest.current.value === "") return;
      event.stopPropagation();
      event.preventDefault();
      latest.current.onChange("");
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  return (
    <div className={cn("relative flex h-8 items-center", className)}>
      <SearchIcon aria-hidden="true" className="pointer-events-none absolute left-2.5 size-3.5 text-muted-foreground" />
      <input
        ref={(node) => {
          inputRef.current = node;
          assignRef(ref, node);
        }}
        // A text field with the search role: a search input would bring the engine's own
        // clear button beside ours.
        type="text"
        role="searchbox"
        enterKeyHint="search"
        value={value}
        placeholder={placeholder}
        aria-label={ariaLabel ?? placeholder}
        autoFocus={autoFocus}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
        className={cn(
          "h-full w-full min-w-0 rounded-md border border-input bg-transparent pr-8 pl-8 text-[13px] shadow-xs outline-none",
          "placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 dark:bg-input/30",
        )}
      />
      <div className="absolute right-1.5 flex items-center">
        {value ? (
          <button
            type="button"
            aria-label={t("common.clear_search")}
            className="flex size-5 items-center justify-center rounded text-muted-foreground hover:bg-accent hover:text-foreground"
            onClick={() => {
              onChange("");
              inputRef.current?.focus();
            }}
          >
            <XIcon aria-hidden="true" className="size-3.5" />
          </button>
        ) : (
          shortcutHint && <span className="pointer-events-none pr-0.5">{shortcutHint}</span>
        )}
      </div>
    </div>
  );
}
