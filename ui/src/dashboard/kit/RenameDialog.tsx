import { useEffect, useRef, useState } from "react";
import { t } from "../../i18n";
import { Button } from "../../shared/ui/button";
import { Dialog, DialogContent, DialogFooter, DialogHeader, DialogTitle } from "../../shared/ui/dialog";
import { Input } from "../../shared/ui/input";
import { Spinner } from "../../shared/ui/misc";

export const RENAME_MAX_LENGTH = 200;

export interface RenameDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  title?: string;
  initial: string;
  /** Receives the trimmed name; a rejection keeps the dialog open (the caller reports it). */
  onSave: (name: string) => void | Promise<void>;
  label?: string;
}

export function RenameDialog({
  open,
  onOpenChange,
  title = t("common.rename"),
  initial,
  onSave,
  label = t("common.name"),
}: RenameDialogProps) {
  const [value, setValue] = useState(initial);
  const [busy, setBusy] = useState(false);
  const busyRef = useRef(false);

  useEffect(() => {
    if (open) setValue(initial);
    // Only each opening resets the field, not a new initial while it is open.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [open]);

  const trimmed = value.trim();
  const save = async () => {
    if (!trimmed || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await onSave(trimmed);
      onOpenChange(false);
    } catch {
      // stays open; the caller tells the user
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="sm:max-w-md" aria-describedby={undefined}>
        <DialogHeader>
          <DialogTitle className="text-[15px]">{title}</DialogTitle>
        </DialogHeader>
        <div className="grid gap-2">
          <label htmlFor="lu-rename-field" className="text-[12.5px] font-medium">
            {label}
          </label>
          <Input
            id="lu-rename-field"
            autoFocus
            value={value}
            maxLength={RENAME_MAX_LENGTH}
            onChange={(event) => setValue(event.target.value)}
            onFocus={(event) => event.currentTarget.select()}
            onKeyDown={(event) => {
              if (event.key === "Enter" && !event.nativeEvent.isComposing) {
                event.preventDefault();
                void save();
              }
            }}
          />
        </div>
        <DialogFooter>
          <Button variant="outline" size="sm" onClick={() => onOpenChange(false)}>
            {t("common.cancel")}
          </Button>
          <Button size="sm" disabled={!trimmed || busy} aria-busy={busy || undefined} onClick={() => void save()}>
            {busy && <Spinner />}
            {t("common.save")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
