// The meeting's own notes, saved by themselves shortly after typing stops, when the field is
// left and when the card goes away. A failed save keeps the text and offers a retry.
import { CheckIcon } from "lucide-react";
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { db } from "../../../db";
import { t } from "../../../i18n";
import { Textarea } from "../../../shared/ui/input";

export const NOTES_SAVE_DELAY_MS = 700;

export type NotesSaveState = "idle" | "dirty" | "saving" | "saved" | "error";

export interface NotesCardProps {
  meetingId: string;
  /** The stored notes. */
  notes: string;
}

export function NotesCard({ meetingId, notes }: NotesCardProps) {
  const fieldId = useId();
  const [text, setText] = useState(notes);
  const [state, setState] = useState<NotesSaveState>("idle");
  const pending = useRef<string | null>(null);
  const inFlight = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stopTimer = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };

  const save = useCallback(async () => {
    stopTimer();
    const saving = pending.current;
    if (saving === null) return;
    pending.current = null;
    inFlight.current += 1;
    setState("saving");
    try {
      await db.meetings.update(meetingId, { notes: saving });
      setState(pending.current === null ? "saved" : "dirty");
    } catch (error) {
      console.error("[dashboard] meeting notes could not be saved", error);
      if (pending.current === null) pending.current = saving;
      setState("error");
    } finally {
      inFlight.current -= 1;
    }
  }, [meetingId]);

  // What waits when the card goes away (tab switch, page left) is still written.
  const saveRef = useRef(save);
  saveRef.current = save;
  useEffect(() => () => void saveRef.current(), []);

  // A reload brings newer stored notes; they show unless the user's own text waits or is saving.
  useEffect(() => {
    if (pending.current === null && inFlight.current === 0) setText(notes);
  }, [notes]);

  const edit = (value: string) => {
    setText(value);
    pending.current = value;
    setState("dirty");
    stopTimer();
    timer.current = setTimeout(() => void saveRef.current(), NOTES_SAVE_DELAY_MS);
  };

  return (
    <section className="rounded-xl border bg-card p-5 shadow-xs">
      <div className="mb-3 flex items-center justify-between gap-3">
        <label htmlFor={fieldId} className="text-[14px] font-semibold">
          {t("common.notes")}
        </label>
        <span aria-live="polite" className="text-[12px] text-muted-foreground" data-notes-state={state}>
          {state === "dirty" || state === "saving" ? (
            t("common.saving")
          ) : state === "saved" ? (
            <span className="inline-flex items-center gap-1">
              <CheckIcon aria-hidden="true" className="size-3.5 text-success" />
              {t("common.saved")}
            </span>
          ) : state === "error" ? (
            <button
              type="button"
              className="font-medium text-destructive underline-offset-4 hover:underline"
              onClick={() => void save()}
            >
              {t("dashboard.couldn_t_save_retry")}
            </button>
          ) : (
            t("dashboard.saved_automatically")
          )}
        </span>
      </div>
      <Textarea
        id={fieldId}
        value={text}
        spellCheck
        placeholder={t("dashboard.jot_down_anything_worth_keeping_it_s_saved_with_the_meeting_and_included_in_reca")}
        className="min-h-36 resize-y text-[13.5px] leading-relaxed [field-sizing:fixed]"
        onChange={(event) => edit(event.target.value)}
        onBlur={() => void save()}
      />
    </section>
  );
}
