import { useEffect, useId, useRef, useState } from "react";
import { toast } from "sonner";
import { db, type Prompt, type PromptScope } from "../../../db";
import { Button } from "../../../shared/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../../shared/ui/dialog";
import { Input, Textarea } from "../../../shared/ui/input";
import { Spinner } from "../../../shared/ui/misc";
import { Segmented, formatCount } from "../../kit";
import { Field } from "../../widgets";
import { KnowledgeFilePicker } from "./KnowledgeFilePicker";
import { errorText } from "./ListenModesSection";
import {
  LISTEN_CONTEXT_OPTIONS,
  PROMPT_NAME_MAX,
  SCOPE_OPTIONS,
  emptyForm,
  estimateTokens,
  formChanged,
  formOf,
  type PromptDraft,
  type PromptForm,
} from "./promptOptions";

export interface PromptEditorDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  /** The prompt to edit; null for a new one. */
  prompt: Prompt | null;
  /** Fills a new prompt. */
  draft?: PromptDraft | null;
  onSaved: (prompt: Prompt) => void;
}

/** Stores the form: the edited prompt, or a new one; gives the stored row. */
export async function savePromptForm(form: PromptForm, prompt: Prompt | null): Promise<Prompt> {
  const existing = new Set((await db.files.getMany(form.fileIds)).map((f) => f.id));
  const fileIds = form.fileIds.filter((id) => existing.has(id));
  const name = form.name.trim();
  const context = form.scope === "ask" ? null : (form.listenContext ?? null);
  if (prompt) {
    await db.prompts.update(prompt.id, { name, content: form.content, scope: form.scope, fileIds, listenContext: context });
    const saved = await db.prompts.get(prompt.id);
    if (!saved) throw new Error(`Prompt not found: ${prompt.id}`);
    return saved;
  }
  const created = await db.prompts.create({ name, content: form.content, scope: form.scope, fileIds });
  if (!context) return created;
  await db.prompts.update(created.id, { listenContext: context });
  return (await db.prompts.get(created.id)) ?? { ...created, listenContext: context };
}

export function PromptEditorDialog({ open, onOpenChange, prompt, draft, onSaved }: PromptEditorDialogProps) {
  const [form, setForm] = useState<PromptForm>(() => (prompt ? formOf(prompt) : emptyForm(draft)));
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const savingRef = useRef(false);
  const nameId = useId();
  const contentId = useId();
  const contextId = useId();

  useEffect(() => {
    if (!open) return;
    setForm(prompt ? formOf(prompt) : emptyForm(draft));
    setError(null);
  }, [open, prompt, draft]);

  const patch = (next: Partial<PromptForm>) => setForm((f) => ({ ...f, ...next }));
  const blank = !form.name.trim() || !form.content.trim();
  const canSave = !blank && formChanged(form, prompt) && !saving;
  const chars = form.content.length;

  const save = async () => {
    if (!canSave || savingRef.current) return;
    savingRef.current = true;
    setSaving(true);
    setError(null);
    try {
      const saved = await savePromptForm(form, prompt);
      toast.success(prompt ? "Prompt saved" : "Prompt created");
      onSaved(saved);
      savingRef.current = false;
      onOpenChange(false);
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  };

  const requestOpenChange = (next: boolean) => {
    if (!next && savingRef.current) return;
    onOpenChange(next);
  };

  return (
    <Dialog open={open} onOpenChange={requestOpenChange}>
      <DialogContent
        showCloseButton={false}
        className="max-h-[calc(100vh-2rem)] overflow-y-auto sm:max-w-2xl!"
        onOpenAutoFocus={(event) => {
          // Only a new prompt starts in the name field.
          if (!prompt) return;
          event.preventDefault();
          (event.currentTarget as HTMLElement | null)?.focus();
        }}
      >
        <DialogHeader>
          <DialogTitle className="text-[15px]">{prompt ? `Edit “${prompt.name}”` : "New prompt"}</DialogTitle>
          <DialogDescription className="text-[13px]">
            {prompt?.builtIn
              ? "Built-in prompt — edit freely; you can restore the original text any time."
              : "Tell the assistant who it is, what to focus on and how to answer."}
          </DialogDescription>
        </DialogHeader>
        <form
          className="grid gap-4"
          onSubmit={(event) => {
            event.preventDefault();
            void save();
          }}
        >
          <div className="grid gap-4 sm:grid-cols-[1fr_auto]">
            <Field label="Name" htmlFor={nameId}>
              <Input
                id={nameId}
                value={form.name}
                maxLength={PROMPT_NAME_MAX}
                placeholder="e.g. Sales discovery coach"
                autoFocus={!prompt}
                onChange={(event) => patch({ name: event.target.value })}
              />
            </Field>
            <Field label="Use in">
              <Segmented<PromptScope>
                ariaLabel="Prompt scope"
                value={form.scope}
                onChange={(scope) => patch({ scope })}
                options={SCOPE_OPTIONS}
                className="h-9 self-start"
              />
            </Field>
          </div>
          <Field
            label="Instructions"
            htmlFor={contentId}
            trailing={
              <span className="text-[11.5px] text-muted-foreground tabular-nums">
                {`${formatCount(chars)} chars · ~${formatCount(estimateTokens(form.content))} tokens`}
              </span>
            }
          >
            <Textarea
              id={contentId}
              value={form.content}
              spellCheck
              placeholder="You are my copilot on sales calls. Listen for objections and suggest a short, confident reply…"
              onChange={(event) => patch({ content: event.target.value })}
              className="max-h-[40vh] min-h-32 text-[13px] leading-relaxed"
            />
          </Field>
          {form.scope !== "ask" && (
            <Field
              label="Listen auto-detection"
              htmlFor={contextId}
              hint="When this prompt is a Listen mode, the auto-detector switches to it for this kind of conversation."
            >
              <select
                id={contextId}
                value={form.listenContext ?? "none"}
                onChange={(event) => {
                  const value = event.target.value;
                  setForm((f) => {
                    const next = { ...f };
                    if (value === "none") delete next.listenContext;
                    else next.listenContext = value;
                    return next;
                  });
                }}
                className="h-9 w-full max-w-xs rounded-md border border-input bg-background px-2.5 text-[13px] shadow-xs outline-none focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 dark:bg-input/30"
              >
                {LISTEN_CONTEXT_OPTIONS.map((o) => (
                  <option key={o.value} value={o.value}>
                    {o.label}
                  </option>
                ))}
              </select>
            </Field>
          )}
          <Field label="Knowledge files">
            <KnowledgeFilePicker value={form.fileIds} onChange={(fileIds) => patch({ fileIds })} disabled={saving} />
          </Field>
          {error && (
            <p role="alert" className="text-[12.5px] text-destructive">
              {error}
            </p>
          )}
          <DialogFooter>
            <Button variant="outline" size="sm" disabled={saving} onClick={() => requestOpenChange(false)}>
              Cancel
            </Button>
            <Button type="submit" size="sm" disabled={!canSave} aria-busy={saving || undefined}>
              {saving && <Spinner aria-hidden="true" />}
              {prompt ? "Save changes" : "Create prompt"}
            </Button>
          </DialogFooter>
        </form>
      </DialogContent>
    </Dialog>
  );
}
