import { SparklesIcon } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { toFriendlyError } from "../../../engine/errors";
import { Button } from "../../../shared/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../../shared/ui/dialog";
import { Textarea } from "../../../shared/ui/input";
import { Spinner } from "../../../shared/ui/misc";
import { ErrorCard } from "../../widgets";
import { PROMPT_IDEAS, type PromptDraft } from "./promptOptions";

export type GeneratePrompt = (description: string, signal: AbortSignal) => Promise<PromptDraft>;

export interface GeneratePromptDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  generate: GeneratePrompt;
  onDraft: (draft: PromptDraft) => void;
}

export function GeneratePromptDialog({ open, onOpenChange, generate, onDraft }: GeneratePromptDialogProps) {
  const [text, setText] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<{ failure: unknown } | null>(null);
  const run = useRef<AbortController | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);

  const stop = () => {
    run.current?.abort();
    run.current = null;
    setBusy(false);
    setError(null);
  };
  useEffect(() => {
    if (!open) stop();
  }, [open]);
  useEffect(() => () => run.current?.abort(), []);

  const start = async () => {
    const description = text.trim();
    if (!description || run.current) return;
    const controller = new AbortController();
    run.current = controller;
    setBusy(true);
    setError(null);
    try {
      const draft = await generate(description, controller.signal);
      if (run.current !== controller) return;
      run.current = null;
      setBusy(false);
      setText("");
      onDraft(draft);
      onOpenChange(false);
    } catch (failure) {
      if (run.current !== controller) return;
      run.current = null;
      setBusy(false);
      if (toFriendlyError(failure).kind !== "aborted") setError({ failure });
    }
  };

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        showCloseButton={false}
        className="sm:max-w-lg"
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          field.current?.focus();
        }}
      >
        <DialogHeader>
          <DialogTitle className="text-[15px]">Generate a prompt</DialogTitle>
          <DialogDescription className="text-[13px] leading-relaxed">
            Describe what the assistant should do in a sentence. You can review and edit the result before saving.
          </DialogDescription>
        </DialogHeader>
        <Textarea
          ref={field}
          aria-label="Describe the assistant"
          rows={3}
          value={text}
          disabled={busy}
          placeholder="e.g. Help me run customer discovery calls for a logistics SaaS"
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
              event.preventDefault();
              void start();
            }
          }}
          className="field-sizing-fixed min-h-0 resize-none text-[13px]"
        />
        <div className="flex flex-wrap gap-1.5">
          {PROMPT_IDEAS.map((idea) => (
            <button
              key={idea}
              type="button"
              disabled={busy}
              onClick={() => {
                setText(idea);
                field.current?.focus();
              }}
              className="rounded-full border bg-muted/40 px-2.5 py-1 text-left text-[12px] text-muted-foreground transition-colors outline-none hover:bg-accent hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring/60 disabled:opacity-50"
            >
              {idea}
            </button>
          ))}
        </div>
        {error && <ErrorCard error={error.failure} />}
        <DialogFooter>
          <Button variant="outline" size="sm" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button size="sm" disabled={busy || !text.trim()} aria-busy={busy || undefined} onClick={() => void start()}>
            {busy ? <Spinner aria-hidden="true" /> : <SparklesIcon aria-hidden="true" />}
            {busy ? "Generating…" : "Generate"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
