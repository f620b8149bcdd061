// The steps both provider kinds (AI and speech-to-text) go through, with what is particular to a
// kind passed in: the preset list, the preset form's draft and its checked add, the template
// form's state and its save, and on the tabs the section, the removal and the Test button.
import { ChevronRightIcon, FlaskConicalIcon, PlusIcon } from "lucide-react";
import { useEffect, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import type { FriendlyError } from "../../../engine/errors";
import { takenCredentialsNotice } from "../../../engine/templateCredentials";
import type { Settings } from "../../../settings/record";
import { getSettings, updateSettings } from "../../../settings/settingsStore";
import { useConfirm } from "../../../shared/confirm";
import { openExternalLink } from "../../../shared/links";
import { Button } from "../../../shared/ui/button";
import { Spinner } from "../../../shared/ui/misc";
import { PageSection, SearchInput } from "../../kit";
import { EmptyState, Field } from "../../widgets";
import {
  FormError,
  KeyField,
  pause,
  SaveButton,
  TextButton,
  useCurlCheck,
  useStoredHints,
  useTemplateField,
  type CheckedAddProps,
  type CurlKind,
  type KeyCheck,
  type TestOutcome,
} from "./formPieces";
import { isSecretVariable, loadEngine, setupError, userVariableNames, VERIFIED_PAUSE_MS, type Engine } from "./setupHelpers";
import { deleteSecretsQuietly, testOutcome } from "./engineCalls";

// ---------------------------------------------------------------------------------------------
// Preset list

export interface PresetRow {
  key: string;
  name: string;
  detail: string;
  /** The detail line in the monospace face (a model id rather than a host). */
  monoDetail?: boolean;
  leading?: ReactNode;
  trailing?: ReactNode;
}

export interface PresetListProps<P> {
  presets: readonly P[];
  onPick: (preset: P) => void;
  /** Whether the preset matches the trimmed, lower-cased query. */
  matches: (preset: P, needle: string) => boolean;
  placeholder: string;
  /** The line shown instead of an empty grid; without it an empty grid stays. */
  noMatch?: (query: string) => string;
  row: (preset: P) => PresetRow;
}

export function PresetList<P>({ presets, onPick, matches, placeholder, noMatch, row }: PresetListProps<P>) {
  const [query, setQuery] = useState("");
  if (presets.length === 0) return <p className="text-sm text-muted-foreground">No presets available — use Custom curl.</p>;
  const needle = query.trim().toLowerCase();
  const shown = presets.filter((preset) => matches(preset, needle));
  return (
    <div className="grid gap-3">
      <SearchInput value={query} onChange={setQuery} placeholder={placeholder} />
      {shown.length === 0 && noMatch ? (
        <p className="py-6 text-center text-sm text-muted-foreground">{noMatch(query.trim())}</p>
      ) : (
        <div className="grid max-h-[46vh] gap-1 overflow-y-auto sm:grid-cols-2">
          {shown.map((preset) => {
            const shownRow = row(preset);
            return (
              <button
                key={shownRow.key}
                type="button"
                className="flex items-center gap-2.5 rounded-lg border px-2.5 py-2 text-left hover:bg-accent"
                onClick={() => onPick(preset)}
              >
                {shownRow.leading}
                <span className="min-w-0 flex-1">
                  <span className="block truncate text-[13px] font-medium">{shownRow.name}</span>
                  <span
                    className={
                      shownRow.monoDetail
                        ? "block truncate font-mono text-[11.5px] text-muted-foreground"
                        : "block truncate text-[11.5px] text-muted-foreground"
                    }
                  >
                    {shownRow.detail}
                  </span>
                </span>
                {shownRow.trailing}
                <ChevronRightIcon aria-hidden="true" className="size-3.5 shrink-0 text-muted-foreground" />
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Preset form: the draft, the key field and the checked add

/**
 * The record a preset form makes before it is added (a fetch or a key check needs one). Unless
 * the form marks itself finished, the draft is discarded when the form goes.
 */
export function useDraft<D>(discard: (draft: D) => Promise<void>) {
  const draft = useRef<D | null>(null);
  const finished = useRef(false);
  useEffect(
    () => () => {
      if (!finished.current && draft.current) void discard(draft.current);
    },
    // The discard of the first render serves: it only reads its argument.
    [],
  );
  return { draft, finished };
}

export interface CheckedAddSteps {
  /** Makes or brings up to date the draft; answers its id. */
  prepare: () => Promise<string>;
  needsKey: boolean;
  /** Null when the key works, else why not. */
  keyCheck: (id: string) => Promise<FriendlyError | null>;
  finish: (verified: boolean) => void;
}

/**
 * "Add provider" of a preset form: the draft is made, then (when the preset takes a key) the key
 * is checked; a working key shows "Verified" for a moment before the provider is added.
 */
export function useCheckedAdd(steps: CheckedAddSteps) {
  const [check, setCheck] = useState<KeyCheck>({ state: "idle" });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const add = async () => {
    setBusy(true);
    setError(null);
    let id: string;
    try {
      id = await steps.prepare();
    } catch (failure) {
      setError(setupError(failure).message);
      setBusy(false);
      return;
    }
    if (!steps.needsKey) {
      setBusy(false);
      steps.finish(false);
      return;
    }
    setCheck({ state: "checking" });
    const failure = await steps.keyCheck(id).catch((thrown: unknown) => setupError(thrown));
    if (failure) {
      setCheck({ state: "failed", error: failure });
      setBusy(false);
      return;
    }
    setCheck({ state: "verified" });
    await pause(VERIFIED_PAUSE_MS);
    setBusy(false);
    steps.finish(true);
  };

  /** What the form's CheckedAdd shows, for the provider's shown name. */
  const shown = (provider: string, ready: boolean): CheckedAddProps => ({
    check,
    provider,
    error,
    ready,
    busy,
    onAdd: () => void add(),
    onSaveAnyway: () => steps.finish(false),
  });

  return { resetCheck: () => setCheck({ state: "idle" }), shown };
}

export interface ApiKeyFieldProps {
  id: string;
  value: string;
  onChange: (value: string) => void;
  hint: string;
  docsUrl?: string;
  docsLabel: string;
}

/** The preset form's key field, with a link to the provider's page about keys when it has one. */
export function ApiKeyField({ id, value, onChange, hint, docsUrl, docsLabel }: ApiKeyFieldProps) {
  return (
    <Field
      label="API key"
      htmlFor={id}
      hint={hint}
      trailing={docsUrl ? <TextButton onClick={() => void openExternalLink(docsUrl)}>{docsLabel}</TextButton> : undefined}
    >
      <KeyField id={id} value={value} onChange={onChange} />
    </Field>
  );
}

// ---------------------------------------------------------------------------------------------
// Template form: its state and its save

interface EditedRecord {
  id: string;
  curl: string;
  variables: Record<string, string>;
}

/**
 * The state of a template ("Custom curl") form. `withStoredNames` also lists the variables the
 * edited record has stored though its template no longer names them.
 */
export function useTemplateForm(editing: EditedRecord | null, kind: CurlKind, withStoredNames: boolean) {
  const [values, setValues] = useState<Record<string, string>>(editing ? { ...editing.variables } : {});
  const template = useTemplateField(editing?.curl ?? "", (secrets) => setValues((old) => ({ ...old, ...secrets })));
  const curl = template.curl;
  const check = useCurlCheck(curl, kind);
  const names = userVariableNames(curl, withStoredNames && editing ? Object.keys(editing.variables) : []);
  const stored = useStoredHints(editing?.id ?? null, names);
  const missing = userVariableNames(curl).filter((n) => isSecretVariable(n) && !(values[n] ?? "").trim() && !stored[n]);
  const setValue = (name: string, value: string) => setValues((old) => ({ ...old, [name]: value }));
  return { values, setValue, template, curl, check, names, stored, missing };
}

export type TemplateForm = ReturnType<typeof useTemplateForm>;

export interface TemplateSaveSteps<R extends { name: string }> {
  editing: { id: string } | null;
  /** The variables kept with the record, from the template being saved. */
  keptNames: (curl: string) => string[];
  build: (id: string, curl: string, variables: Record<string, string>) => R;
  /** Saves the edited record. */
  replace: (record: R) => void;
  /** Adds the new record; answers the toast's note about what it became, if anything. */
  add: (record: R) => string | undefined;
  onDone: () => void;
}

/** The template form's save: credentials out of the template into the key store, then the record. */
export function useTemplateSave<R extends { name: string }>(form: TemplateForm, steps: TemplateSaveSteps<R>) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      const taken = form.template.forSave();
      if (!taken) return;
      // Keys typed (not pasted) into the template are moved only now: say so in the toast.
      const moved = takenCredentialsNotice(taken) ?? undefined;
      const { saveProviderVariables } = await loadEngine();
      const id = steps.editing?.id ?? crypto.randomUUID();
      const kept: Record<string, string> = {};
      for (const n of steps.keptNames(taken.curl)) kept[n] = (taken.secrets[n] ?? form.values[n] ?? "").trim();
      const plain = await saveProviderVariables(id, kept);
      const record = steps.build(id, taken.curl, plain);
      if (steps.editing) {
        steps.replace(record);
        toast.success("Provider saved", { description: moved });
      } else {
        const note = steps.add(record);
        toast.success(`${record.name} added`, { description: [note, moved].filter(Boolean).join(" ") || undefined });
      }
      steps.onDone();
    } catch (failure) {
      setError(setupError(failure).message);
    } finally {
      setBusy(false);
    }
  };

  return { busy, error, save };
}

/** The end of a template form: the secrets still to fill in, the failure and the save button. */
export function TemplateFormEnd({ missing, error, editing, ready, busy, onSave }: {
  missing: readonly string[];
  error: string | null;
  editing: boolean;
  ready: boolean;
  busy: boolean;
  onSave: () => void;
}) {
  return (
    <>
      {missing.length > 0 && <p className="text-xs text-warning">{`Fill in ${missing.join(", ")} to continue.`}</p>}
      <FormError text={error} />
      <SaveButton editing={editing} ready={ready} busy={busy} onSave={onSave} />
    </>
  );
}

// ---------------------------------------------------------------------------------------------
// Tabs: the providers section, the removal and the Test button

export interface ProvidersSectionProps {
  title: string;
  description: string;
  count: number;
  onAdd: () => void;
  empty: { icon: ReactNode; title: string; description: string };
  /** The rows, shown when there is at least one. */
  list: ReactNode;
  children?: ReactNode;
}

/** A tab's list of providers, with "Add provider" in its header or, while empty, in its empty state. */
export function ProvidersSection({ title, description, count, onAdd, empty, list, children }: ProvidersSectionProps) {
  const add = (
    <Button size="sm" onClick={onAdd}>
      <PlusIcon aria-hidden="true" />
      Add provider
    </Button>
  );
  return (
    <PageSection title={title} description={description} actions={count > 0 ? add : undefined}>
      {count === 0 ? <EmptyState icon={empty.icon} title={empty.title} description={empty.description} action={add} /> : list}
      {children}
    </PageSection>
  );
}

/**
 * Deleting a provider once the user confirms: its stored secrets, then its record. Render the
 * returned element where the confirmation shows.
 */
export function useProviderRemoval<R extends { id: string; name: string }>(steps: {
  description: string;
  secretNames: (record: R) => string[];
  removeFrom: (settings: Settings, id: string) => Partial<Settings>;
}) {
  const [confirm, confirmElement] = useConfirm();
  const remove = async (record: R) => {
    const ok = await confirm({
      title: `Delete ${record.name}?`,
      description: steps.description,
      confirmLabel: "Delete",
      destructive: true,
    });
    if (!ok) return;
    await deleteSecretsQuietly(record.id, steps.secretNames(record));
    updateSettings(steps.removeFrom(getSettings(), record.id));
    toast(`${record.name} deleted`);
  };
  return { remove, confirmElement };
}

/** A row's Test button and its last outcome. */
export function useProviderTest(run: (engine: Engine) => Promise<TestOutcome>) {
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestOutcome | null>(null);
  const test = async () => {
    setTesting(true);
    setResult(null);
    try {
      setResult(await testOutcome(run));
    } finally {
      setTesting(false);
    }
  };
  return { testing, result, test };
}

export function TestButton({ name, testing, onTest }: { name: string; testing: boolean; onTest: () => void }) {
  return (
    <Button variant="ghost" size="sm" disabled={testing} onClick={onTest} aria-label={`Test ${name}`}>
      {testing ? <Spinner /> : <FlaskConicalIcon aria-hidden="true" />}
      Test
    </Button>
  );
}
