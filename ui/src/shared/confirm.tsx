import { useCallback, useEffect, useRef, useState, type ReactNode } from "react";
import { t } from "../i18n";
import { Button } from "./ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "./ui/dialog";
import { Input } from "./ui/input";
import { Spinner } from "./ui/misc";

export interface ConfirmOptions {
  title: string;
  description?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  destructive?: boolean;
  /** A word the user must type before confirming (trimmed, case-sensitive). */
  typedConfirmation?: string;
  children?: ReactNode;
}

export interface ConfirmDialogProps extends ConfirmOptions {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  onConfirm?: () => void | Promise<void>;
}

const SPELLED_OUT: Readonly<Record<string, string>> = { Ä: "AE", Ö: "OE", Ü: "UE" };

/** A typed word in one form: trimmed, upper case, umlauts and ß spelled out. */
function wordForm(text: string): string {
  return text
    .trim()
    .replace(/[ßẞ]/g, "SS")
    .toLocaleUpperCase("de-DE")
    .replace(/[ÄÖÜ]/g, (letter) => SPELLED_OUT[letter] ?? letter);
}

/** True when the user typed the word, in any case, with "OE" for "Ö" and the like. */
export function sameWord(typed: string, word: string): boolean {
  return wordForm(typed) === wordForm(word);
}

export function ConfirmDialog({
  open,
  onOpenChange,
  onConfirm,
  title,
  description,
  confirmLabel,
  cancelLabel,
  destructive = false,
  typedConfirmation,
  children,
}: ConfirmDialogProps) {
  const [typed, setTyped] = useState("");
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);
  const inputRef = useRef<HTMLInputElement>(null);
  const confirmRef = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) {
      setTyped("");
      setBusy(false);
      busyRef.current = false;
    }
  }, [open]);

  const needsWord = typedConfirmation !== undefined && typedConfirmation !== "";
  const canConfirm = !needsWord || sameWord(typed, typedConfirmation);

  const confirm = async () => {
    if (!canConfirm || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await onConfirm?.();
      onOpenChange(false);
    } catch (error) {
      console.error("[dashboard] confirm action failed", error);
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  const requestOpenChange = (next: boolean) => {
    if (!next && busyRef.current) return;
    onOpenChange(next);
  };

  return (
    <Dialog open={open} onOpenChange={requestOpenChange}>
      <DialogContent
        showCloseButton={false}
        className="sm:max-w-md"
        {...(description ? {} : { "aria-describedby": undefined })}
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          (needsWord ? inputRef.current : confirmRef.current)?.focus();
        }}
        onEscapeKeyDown={(event) => {
          if (busyRef.current) event.preventDefault();
        }}
        onInteractOutside={(event) => {
          if (busyRef.current) event.preventDefault();
        }}
      >
        <DialogHeader>
          <DialogTitle className="text-[15px]">{title}</DialogTitle>
          {description && <DialogDescription className="text-[13px] leading-relaxed">{description}</DialogDescription>}
        </DialogHeader>
        {children}
        {needsWord && (
          <div className="grid gap-2">
            <label htmlFor="lu-confirm-word" className="text-[13px] text-muted-foreground">
              {t("common.type_confirmation", { word: typedConfirmation })}
            </label>
            <Input
              id="lu-confirm-word"
              ref={inputRef}
              value={typed}
              onChange={(event) => setTyped(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  void confirm();
                }
              }}
            />
          </div>
        )}
        <DialogFooter>
          <Button variant="outline" size="sm" disabled={busy} onClick={() => requestOpenChange(false)}>
            {cancelLabel ?? t("common.cancel")}
          </Button>
          <Button
            ref={confirmRef}
            variant={destructive ? "destructive" : "default"}
            size="sm"
            disabled={!canConfirm || busy}
            aria-busy={busy || undefined}
            onClick={() => void confirm()}
          >
            {busy && <Spinner />}
            {confirmLabel ?? t("common.confirm")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

/**
 * A yes-or-no question: `ask` opens the dialog and resolves true on confirmation, false on any
 * other close. Asking again while a question is open answers the open one with false.
 */
export function useConfirm(): [(options: ConfirmOptions) => Promise<boolean>, ReactNode] {
  const [options, setOptions] = useState<ConfirmOptions | null>(null);
  const [open, setOpen] = useState(false);
  const resolver = useRef<((answer: boolean) => void) | null>(null);

  const settle = useCallback((answer: boolean) => {
    const resolve = resolver.current;
    resolver.current = null;
    resolve?.(answer);
  }, []);

  useEffect(() => () => settle(false), [settle]);

  const ask = useCallback(
    (next: ConfirmOptions) =>
      new Promise<boolean>((resolve) => {
        settle(false);
        resolver.current = resolve;
        setOptions(next);
        setOpen(true);
      }),
    [settle],
  );

  const element = options ? (
    <ConfirmDialog
      {...options}
      open={open}
      onOpenChange={(next) => {
        setOpen(next);
        if (!next) settle(false);
      }}
      onConfirm={() => settle(true)}
    />
  ) : null;

  return [ask, element];
}
