// Form pieces both set-up tabs share: key field, chip input, curl editor, variables form,
// key-check status line, test result and the switch.
import * as SwitchPrimitive from "@radix-ui/react-switch";
import { ArrowLeftIcon, CircleCheckIcon, EyeIcon, EyeOffIcon, TriangleAlertIcon, XIcon } from "lucide-react";
import { useEffect, useId, useRef, useState, type ClipboardEvent, type KeyboardEvent, type ReactNode } from "react";
import type { FriendlyError } from "../../../engine/errors";
import { EngineError } from "../../../engine/errors";
import { takeTemplateCredentials, takenCredentialsNotice, type TakenCredentials } from "../../../engine/templateCredentials";
import { t } from "../../../i18n";
import { cn } from "../../../shared/cn";
import { Button } from "../../../shared/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "../../../shared/ui/dialog";
import { Input, Textarea } from "../../../shared/ui/input";
import { Spinner } from "../../../shared/ui/misc";
import { Segmented } from "../../kit";
import { ErrorCard, Field } from "../../widgets";
import { isSecretVariable, loadEngine } from "./setupHelpers";

// ---------------------------------------------------------------------------------------------
// Key field

export interface KeyFieldProps {
  id?: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  onEnter?: () => void;
  ariaLabel?: string;
  disabled?: boolean;
}

export function KeyField({ id, value, onChange, placeholder, onEnter, ariaLabel, disabled }: KeyFieldProps) {
  const [shown, setShown] = useState(false);
  return (
    <div className="relative">
      <Input
        id={id}
        type={shown ? "text" : "password"}
        autoComplete="off"
        data-1p-ignore=""
        data-lpignore="true"
        data-bwignore=""
        aria-label={ariaLabel}
        value={value}
        disabled={disabled}
        placeholder={placeholder}
        className="pr-10 font-mono"
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && onEnter) {
            event.preventDefault();
            onEnter();
          }
        }}
      />
      <button
        type="button"
        aria-label={shown ? t("common.hide_key") : t("common.show_key")}
        className="absolute inset-y-0 right-0 flex w-9 items-center justify-center text-muted-foreground hover:text-foreground"
        onClick={() => setShown((value) => !value)}
      >
        {shown ? <EyeOffIcon className="size-4" aria-hidden="true" /> : <EyeIcon className="size-4" aria-hidden="true" />}
      </button>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Chip input

const SUGGESTION_LIMIT = 24;

export interface ChipInputProps {
  id?: string;
  value: string[];
  onChange: (value: string[]) => void;
  suggestions?: readonly string[];
  placeholder?: string;
}

const splitEntries = (text: string): string[] =>
  text
    .split(/[,\n\r]+/)
    .map((part) => part.trim())
    .filter(Boolean);

export function ChipInput({ id, value, onChange, suggestions = [], placeholder = t("common.add_enter") }: ChipInputProps) {
  const [draft, setDraft] = useState("");
  const add = (entries: string[]) => {
    const next = [...value];
    for (const entry of entries) if (!next.includes(entry)) next.push(entry);
    if (next.length !== value.length) onChange(next);
    setDraft("");
  };
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === "Enter" || event.key === ",") {
      event.preventDefault();
      add(splitEntries(draft));
    } else if (event.key === "Backspace" && draft === "" && value.length > 0) {
      onChange(value.slice(0, -1));
    }
  };
  const onPaste = (event: ClipboardEvent<HTMLInputElement>) => {
    const text = event.clipboardData.getData("text");
    if (!/[,\n\r]/.test(text)) return;
    event.preventDefault();
    add(splitEntries(draft + text));
  };
  const offered = suggestions.filter((s) => !value.includes(s)).slice(0, SUGGESTION_LIMIT);
  return (
    <div className="grid gap-2">
      <div className="flex min-h-9 flex-wrap items-center gap-1.5 rounded-md border border-input px-2 py-1.5 focus-within:border-ring focus-within:ring-[3px] focus-within:ring-ring/50">
        {value.map((chip) => (
          <span key={chip} className="inline-flex h-6 items-center gap-1 rounded-md bg-muted pr-1 pl-2 font-mono text-xs">
            {chip}
            <button
              type="button"
              aria-label={t("common.remove_name", { name: chip })}
              className="rounded p-0.5 text-muted-foreground hover:text-foreground"
              onClick={() => onChange(value.filter((item) => item !== chip))}
            >
              <XIcon className="size-3" aria-hidden="true" />
            </button>
          </span>
        ))}
        <input
          id={id}
          value={draft}
          placeholder={placeholder}
          autoComplete="off"
          spellCheck={false}
          className="h-6 min-w-40 flex-1 bg-transparent text-sm outline-none placeholder:text-muted-foreground"
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={onKeyDown}
          onPaste={onPaste}
          onBlur={() => {
            if (draft.trim()) add(splitEntries(draft));
          }}
        />
      </div>
      {offered.length > 0 && (
        <div className="flex flex-wrap items-center gap-1.5 text-xs">
          <span className="text-muted-foreground">{t("common.suggestions")}</span>
          {offered.map((item) => (
            <button
              key={item}
              type="button"
              className="rounded-md border px-1.5 py-0.5 font-mono text-[11.5px] hover:bg-accent"
              onClick={() => add([item])}
            >
              {item}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Curl editor

export type CurlKind = "ai" | "stt";

export interface CurlCheckState {
  ok: boolean;
  variables: string[];
  error?: string;
}

const CURL_HINTS: Record<CurlKind, string> = {
  ai: "Placeholders: {{TEXT}}, {{SYSTEM_PROMPT}}, {{IMAGE}}, {{MODEL}}, {{API_KEY}} and any {{YOUR_VARIABLE}}.",
  stt: "Placeholders: {{AUDIO}}, {{API_KEY}}, {{MODEL}}, {{LANGUAGE}} and any {{YOUR_VARIABLE}}.",
};

const CURL_EXAMPLES: Record<CurlKind, string> = {
  ai: `curl https://api.example.com/v1/chat/completions \\
  -H "Authorization: Bearer {{API_KEY}}" \\
  -H "Content-Type: application/json" \\
  -d '{"model": "{{MODEL}}", "messages": [{"role": "system", "content": "{{SYSTEM_PROMPT}}"}, {"role": "user", "content": "{{TEXT}}"}]}'`,
  stt: `curl https://api.example.com/v1/audio/transcriptions \\
  -H "Authorization: Bearer {{API_KEY}}" \\
  -F "file=@{{AUDIO}}" \\
  -F "model={{MODEL}}" \\
  -F "language={{LANGUAGE}}"`,
};

export const CURL_CHECK_DELAY_MS = 250;

/** The template check, run a moment after the last change; null while the text is empty. */
export function useCurlCheck(text: string, kind: CurlKind): CurlCheckState | null {
  const [check, setCheck] = useState<CurlCheckState | null>(null);
  useEffect(() => {
    if (text.trim() === "") {
      setCheck(null);
      return;
    }
    let live = true;
    const timer = setTimeout(() => {
      loadEngine().then(
        ({ engine }) => {
          if (live) setCheck(engine.validateCurl(text, kind));
        },
        (error: unknown) => console.warn("[dashboard] template check failed", error),
      );
    }, CURL_CHECK_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [text, kind]);
  return check;
}

export interface CurlEditorProps {
  id?: string;
  kind: CurlKind;
  value: string;
  /** `pasted` is true when the change is a paste. */
  onChange: (value: string, pasted: boolean) => void;
  check: CurlCheckState | null;
  /** One line about what happened to the text, e.g. a key moved out of it. */
  notice?: string | null;
}

export function CurlEditor({ id, kind, value, onChange, check, notice }: CurlEditorProps) {
  const pasting = useRef(false);
  return (
    <div className="grid gap-1.5">
      <Textarea
        id={id}
        value={value}
        rows={7}
        placeholder={CURL_EXAMPLES[kind]}
        className="min-h-36 font-mono text-xs leading-relaxed md:text-xs"
        onPaste={() => {
          pasting.current = true;
        }}
        onChange={(event) => {
          const pasted = pasting.current;
          pasting.current = false;
          onChange(event.target.value, pasted);
        }}
      />
      <p className="text-xs text-muted-foreground">{CURL_HINTS[kind]}</p>
      {notice && (
        <p className="text-xs text-foreground" role="status" data-curl-notice="">
          {notice}
        </p>
      )}
      {check &&
        (check.ok ? (
          <p className="flex items-center gap-1.5 text-xs text-success" data-curl-check="ok">
            <CircleCheckIcon className="size-3.5" aria-hidden="true" />
            {"Looks good" + (check.variables.length > 0 ? ` — variables: ${check.variables.join(", ")}` : "") + "."}
          </p>
        ) : (
          <p className="flex items-center gap-1.5 text-xs text-destructive" role="alert" data-curl-check="error">
            <TriangleAlertIcon className="size-3.5" aria-hidden="true" />
            {check.error || "This curl command isn't valid."}
          </p>
        ))}
    </div>
  );
}

export interface TemplateField {
  curl: string;
  notice: string | null;
  /** The editor's change: a pasted template gives up its literal keys at once. */
  change: (text: string, pasted: boolean) => void;
  /**
   * The template to save, with keys typed into it taken out as well; null (and the template
   * changed, with its notice) when a placeholder still needs its value from the form.
   */
  forSave: () => TakenCredentials | null;
}

/**
 * A custom form's request template. Credentials written literally into its authorisation (as
 * a provider's docs show them, key filled in) go to the form's secret values through `onSecrets`
 * and the template keeps the placeholder, so the key is saved to the key store, never in the
 * settings.
 */
export function useTemplateField(initial: string, onSecrets: (secrets: Record<string, string>) => void): TemplateField {
  const [curl, setCurl] = useState(initial);
  const [notice, setNotice] = useState<string | null>(null);
  const apply = (taken: TakenCredentials): string | null => {
    const line = takenCredentialsNotice(taken);
    if (line === null) return null;
    if (Object.keys(taken.secrets).length > 0) onSecrets(taken.secrets);
    setCurl(taken.curl);
    setNotice(line);
    return line;
  };
  return {
    curl,
    notice,
    change: (text, pasted) => {
      if (!pasted || apply(takeTemplateCredentials(text)) === null) setCurl(text);
    },
    forSave: () => {
      const taken = takeTemplateCredentials(curl.trim());
      apply(taken);
      return taken.placeholders.length > 0 ? null : taken;
    },
  };
}

// ---------------------------------------------------------------------------------------------
// Variables form

/** The last four characters of each stored secret variable of a provider, by name. */
export function useStoredHints(providerId: string | null, names: readonly string[]): Record<string, string> {
  const [hints, setHints] = useState<Record<string, string>>({});
  const key = names.filter(isSecretVariable).join(",");
  useEffect(() => {
    if (!providerId || key === "") {
      setHints({});
      return;
    }
    let live = true;
    void (async () => {
      const found: Record<string, string> = {};
      try {
        const { engine } = await loadEngine();
        for (const name of key.split(",")) {
          const stored = await engine.getSecret(`provider:${providerId}:${name}`);
          if (stored) found[name] = stored.slice(-4);
        }
      } catch (error) {
        console.warn("[dashboard] key read failed", error);
      }
      if (live) setHints(found);
    })();
    return () => {
      live = false;
    };
  }, [providerId, key]);
  return hints;
}

export interface VariablesFormProps {
  names: readonly string[];
  values: Record<string, string>;
  onChange: (name: string, value: string) => void;
  /** Last four characters of the stored secrets. */
  stored: Record<string, string>;
}

export function VariablesForm({ names, values, onChange, stored }: VariablesFormProps) {
  const base = useId();
  if (names.length === 0) return null;
  return (
    <div className="grid gap-3">
      {names.map((name) => {
        const id = `${base}-${name}`;
        if (!isSecretVariable(name)) {
          return (
            <Field key={name} label={name} htmlFor={id}>
              <Input id={id} className="font-mono" value={values[name] ?? ""} onChange={(e) => onChange(name, e.target.value)} />
            </Field>
          );
        }
        const last = stored[name];
        return (
          <Field
            key={name}
            label={name}
            htmlFor={id}
            hint={last ? `Saved key ends in ${last}. Leave empty to keep it.` : "Stored in the secure key store, never in settings."}
          >
            <KeyField
              id={id}
              value={values[name] ?? ""}
              onChange={(value) => onChange(name, value)}
              placeholder={last ? `•••• ${last}` : "Paste the value"}
            />
          </Field>
        );
      })}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Key check status and test result

export type KeyCheck = { state: "idle" } | { state: "checking" } | { state: "verified" } | { state: "failed"; error: FriendlyError };

export function KeyCheckStatus({ check, provider }: { check: KeyCheck; provider: string }) {
  const [details, setDetails] = useState(false);
  if (check.state === "idle") return null;
  if (check.state === "checking") {
    return (
      <p className="flex items-center gap-2 text-xs text-muted-foreground" role="status">
        <Spinner className="size-3.5" />
        {`Checking your key with ${provider}…`}
      </p>
    );
  }
  if (check.state === "verified") {
    return (
      <p className="flex items-center gap-1.5 text-xs text-success" role="status">
        <CircleCheckIcon className="size-3.5" aria-hidden="true" />
        {`Key verified — ${provider} answered.`}
      </p>
    );
  }
  const auth = check.error.kind === "auth";
  return (
    <div role="alert" className="rounded-lg border border-warning/40 bg-warning/10 px-3.5 py-3 text-[12.5px]">
      <p className="font-medium text-foreground">{auth ? `${provider} didn't accept this key` : check.error.title}</p>
      <p className="mt-0.5 text-muted-foreground">
        {(auth ? "It may be mistyped, revoked, or missing access to these models." : check.error.message) +
          " Fix the key and check again — or save it anyway if you know it works."}
      </p>
      {check.error.detail && (
        <>
          <button type="button" className="mt-1.5 text-xs font-medium underline-offset-4 hover:underline" onClick={() => setDetails((v) => !v)}>
            {details ? "Hide details" : "Show details"}
          </button>
          {details && <pre className="mt-1.5 max-h-40 overflow-auto rounded bg-muted p-2 text-[11px] whitespace-pre-wrap">{check.error.detail}</pre>}
        </>
      )}
    </div>
  );
}

export type TestOutcome = { ok: true; reply: string; latencyMs?: number } | { ok: false; error: FriendlyError };

export function TestResult({ result, heard = false }: { result: TestOutcome; heard?: boolean }) {
  if (!result.ok) return <ErrorCard error={new EngineError(result.error)} className="mt-2" />;
  const latency = result.latencyMs === undefined ? "" : ` · ${(result.latencyMs / 1000).toFixed(1)} s`;
  const reply = Array.from(result.reply).slice(0, 200).join("");
  return (
    <p className="mt-2 flex flex-wrap items-center gap-1.5 text-xs" role="status">
      <CircleCheckIcon className="size-3.5 text-success" aria-hidden="true" />
      <span className="font-medium text-success">{"Works" + latency}</span>
      <span className="text-muted-foreground">{heard ? `Heard: “${reply || "(silence)"}”` : `“${reply}”`}</span>
    </p>
  );
}

// ---------------------------------------------------------------------------------------------
// Switch

export function Switch({
  checked,
  onCheckedChange,
  label,
  id,
  disabled,
}: {
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  label: string;
  id?: string;
  disabled?: boolean;
}) {
  return (
    <SwitchPrimitive.Root
      id={id}
      checked={checked}
      onCheckedChange={onCheckedChange}
      aria-label={label}
      disabled={disabled}
      className={cn(
        "inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50",
        "data-[state=checked]:bg-primary data-[state=unchecked]:bg-input disabled:opacity-50",
      )}
    >
      <SwitchPrimitive.Thumb className="pointer-events-none block size-4 rounded-full bg-background shadow-sm transition-transform data-[state=checked]:translate-x-4 data-[state=unchecked]:translate-x-0.5" />
    </SwitchPrimitive.Root>
  );
}

/** A small link-styled button, used for "Docs" and "Get a key". */
export function TextButton({ children, onClick, className }: { children: string; onClick: () => void; className?: string }) {
  return (
    <Button variant="link" size="sm" className={cn("h-auto px-0 text-xs", className)} onClick={onClick}>
      {children}
    </Button>
  );
}

// ---------------------------------------------------------------------------------------------
// Set-up dialog frame and the preset forms' shared parts

export type SourceView<P> = { kind: "list" } | { kind: "preset"; preset: P } | { kind: "custom" };

export interface SetupDialogProps<P> {
  title: string;
  description: string;
  /** Editing opens the custom form and hides the source tabs. */
  editing: boolean;
  onClose: () => void;
  list: (pick: (preset: P) => void) => ReactNode;
  presetForm: (preset: P, back: () => void) => ReactNode;
  customForm: () => ReactNode;
}

/** The add/edit dialog of both tabs: "From preset" or "Custom curl", then the chosen form. */
export function SetupDialog<P>({ title, description, editing, onClose, list, presetForm, customForm }: SetupDialogProps<P>) {
  const [view, setView] = useState<SourceView<P>>(editing ? { kind: "custom" } : { kind: "list" });
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="max-h-[90vh] overflow-y-auto sm:max-w-[600px]">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>{description}</DialogDescription>
        </DialogHeader>
        {!editing && (
          <Segmented
            ariaLabel="Provider source"
            value={view.kind === "custom" ? "custom" : "preset"}
            onChange={(value) => setView(value === "custom" ? { kind: "custom" } : { kind: "list" })}
            options={[
              { value: "preset", label: "From preset" },
              { value: "custom", label: "Custom curl" },
            ]}
          />
        )}
        {view.kind === "list" && list((preset) => setView({ kind: "preset", preset }))}
        {view.kind === "preset" && presetForm(view.preset, () => setView({ kind: "list" }))}
        {view.kind === "custom" && customForm()}
      </DialogContent>
    </Dialog>
  );
}

export function BackLink({ onBack }: { onBack: () => void }) {
  return (
    <button type="button" className="inline-flex items-center gap-1 text-xs text-muted-foreground hover:text-foreground" onClick={onBack}>
      <ArrowLeftIcon className="size-3.5" aria-hidden="true" />
      All providers
    </button>
  );
}

export function FormError({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p role="alert" className="text-[12.5px] text-destructive">
      {text}
    </p>
  );
}

export interface CheckedAddProps {
  check: KeyCheck;
  provider: string;
  error: string | null;
  ready: boolean;
  busy: boolean;
  onAdd: () => void;
  onSaveAnyway: () => void;
}

/** The end of a preset form: the key check's status, the failure, "Save anyway" and the add button. */
export function CheckedAdd({ check, provider, error, ready, busy, onAdd, onSaveAnyway }: CheckedAddProps) {
  return (
    <>
      <KeyCheckStatus check={check} provider={provider} />
      <FormError text={error} />
      <div className="flex justify-end gap-2">
        {check.state === "failed" && (
          <Button variant="outline" onClick={onSaveAnyway}>
            Save anyway
          </Button>
        )}
        <Button disabled={!ready || busy || check.state === "verified"} onClick={onAdd}>
          {busy && <Spinner />}
          {check.state === "verified" ? "Verified" : check.state === "failed" ? "Check again" : "Add provider"}
        </Button>
      </div>
    </>
  );
}

export function SaveButton({ editing, ready, busy, onSave }: { editing: boolean; ready: boolean; busy: boolean; onSave: () => void }) {
  return (
    <div className="flex justify-end">
      <Button disabled={!ready || busy} onClick={onSave}>
        {busy && <Spinner />}
        {editing ? "Save changes" : "Add provider"}
      </Button>
    </div>
  );
}

export const pause = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));
