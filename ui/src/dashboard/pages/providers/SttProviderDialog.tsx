// Adding a speech-to-text provider from a preset or a curl template, and editing one.
import { ChevronRightIcon } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { toast } from "sonner";
import type { FriendlyError } from "../../../engine/errors";
import type { SttProviderRecord } from "../../../engine/providerRecords";
import { STT_PRESETS, type SttPreset } from "../../../engine/sttPresets";
import { takenCredentialsNotice } from "../../../engine/templateCredentials";
import { getSettings, updateSettings } from "../../../settings/settingsStore";
import { openExternalLink } from "../../../shared/links";
import { Input } from "../../../shared/ui/input";
import { SearchInput } from "../../kit";
import { Field } from "../../widgets";
import {
  BackLink,
  CheckedAdd,
  CurlEditor,
  FormError,
  KeyField,
  pause,
  SaveButton,
  SetupDialog,
  TextButton,
  useCurlCheck,
  useStoredHints,
  useTemplateField,
  VariablesForm,
  type KeyCheck,
} from "./formPieces";
import {
  addSttProvider,
  hasPlaceholder,
  isSecretVariable,
  KEY_CHECK_BUDGET_MS,
  loadEngine,
  NOT_CHECKED,
  setupError,
  TOO_SLOW,
  userVariableNames,
  VERIFIED_PAUSE_MS,
  within,
} from "./setupHelpers";
import { deleteSecretsQuietly } from "./engineCalls";

export function SttProviderDialog({ editing, onClose }: { editing: SttProviderRecord | null; onClose: () => void }) {
  return (
    <SetupDialog<SttPreset>
      editing={editing !== null}
      onClose={onClose}
      title={editing ? `Edit ${editing.name}` : "Add a speech-to-text provider"}
      description="Listen sends short audio chunks to this provider as you talk; push-to-talk uses it too."
      list={(pick) => <PresetList onPick={pick} />}
      presetForm={(preset, back) => <PresetForm preset={preset} onBack={back} onDone={onClose} />}
      customForm={() => <CustomForm editing={editing} onDone={onClose} />}
    />
  );
}

function PresetList({ onPick }: { onPick: (preset: SttPreset) => void }) {
  const [query, setQuery] = useState("");
  if (STT_PRESETS.length === 0) return <p className="text-sm text-muted-foreground">No presets available — use Custom curl.</p>;
  const needle = query.trim().toLowerCase();
  const shown = STT_PRESETS.filter((p) => p.name.toLowerCase().includes(needle));
  return (
    <div className="grid gap-3">
      <SearchInput value={query} onChange={setQuery} placeholder="Search providers" />
      <div className="grid max-h-[46vh] gap-1 overflow-y-auto sm:grid-cols-2">
        {shown.map((preset) => (
          <button
            key={preset.id}
            type="button"
            className="flex items-center gap-2.5 rounded-lg border px-2.5 py-2 text-left hover:bg-accent"
            onClick={() => onPick(preset)}
          >
            <span className="min-w-0 flex-1">
              <span className="block truncate text-[13px] font-medium">{preset.name}</span>
              <span className="block truncate font-mono text-[11.5px] text-muted-foreground">{preset.defaultModel}</span>
            </span>
            <ChevronRightIcon aria-hidden="true" className="size-3.5 shrink-0 text-muted-foreground" />
          </button>
        ))}
      </div>
    </div>
  );
}

/** The names a provider's secrets may be stored under: its template's secret variables and API_KEY. */
const secretNames = (curl: string): string[] => [...new Set([...userVariableNames(curl).filter(isSecretVariable), "API_KEY"])];

async function discardDraft(record: SttProviderRecord): Promise<void> {
  updateSettings((s) => ({ sttProviders: s.sttProviders.filter((p) => p.id !== record.id) }));
  await deleteSecretsQuietly(record.id, secretNames(record.curl));
}

const OTHER = "__other__";

function PresetForm({ preset, onBack, onDone }: { preset: SttPreset; onBack: () => void; onDone: () => void }) {
  const ids = useId();
  const needsKey = preset.needsApiKey || hasPlaceholder(preset.curl, "API_KEY");
  const needsModel = hasPlaceholder(preset.curl, "MODEL");
  const extras = (preset.extraVariables ?? []).filter((n) => n !== "API_KEY" && n !== "MODEL");
  const [apiKey, setApiKey] = useState("");
  const [model, setModel] = useState(preset.defaultModel || preset.models[0] || "");
  const [otherModel, setOtherModel] = useState(preset.models.length === 0);
  const [extraValues, setExtraValues] = useState<Record<string, string>>({});
  const [check, setCheck] = useState<KeyCheck>({ state: "idle" });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const draft = useRef<SttProviderRecord | null>(null);
  const finished = useRef(false);

  useEffect(
    () => () => {
      if (!finished.current && draft.current) void discardDraft(draft.current);
    },
    [],
  );

  const changed = () => setCheck({ state: "idle" });

  const finish = (verified: boolean) => {
    const record = draft.current;
    if (!record) return;
    const { patch, becameActive } = addSttProvider(getSettings(), record);
    updateSettings(patch);
    finished.current = true;
    const description = [verified ? "Key verified." : "", becameActive ? "It's now the active speech-to-text provider." : ""]
      .filter(Boolean)
      .join(" ");
    toast.success(`${record.name} added`, { description: description || undefined });
    onDone();
  };

  const keyCheck = async (id: string): Promise<FriendlyError | null> => {
    const { engine } = await loadEngine();
    const outcome = await within(engine.testStt(id), KEY_CHECK_BUDGET_MS);
    if (outcome === null) return TOO_SLOW;
    return outcome.value.ok ? null : (outcome.value.error ?? NOT_CHECKED);
  };

  const add = async () => {
    setBusy(true);
    setError(null);
    try {
      if (draft.current) {
        const old = draft.current;
        draft.current = null;
        await discardDraft(old);
      }
      const { engine, saveProviderVariables } = await loadEngine();
      const record = await engine.createSttProviderFromPreset({ presetId: preset.id, apiKey: apiKey.trim(), model: model.trim() });
      draft.current = record;
      const plain = await saveProviderVariables(record.id, extraValues);
      record.variables = { ...record.variables, ...plain };
    } catch (failure) {
      setError(setupError(failure).message);
      setBusy(false);
      return;
    }
    if (!needsKey) {
      setBusy(false);
      finish(false);
      return;
    }
    const record = draft.current;
    updateSettings((s) => ({ sttProviders: [...s.sttProviders, record] }));
    setCheck({ state: "checking" });
    const failure = await keyCheck(record.id).catch((thrown: unknown) => setupError(thrown));
    if (failure) {
      setCheck({ state: "failed", error: failure });
      setBusy(false);
      return;
    }
    setCheck({ state: "verified" });
    await pause(VERIFIED_PAUSE_MS);
    setBusy(false);
    finish(true);
  };

  const ready =
    (!needsKey || apiKey.trim() !== "") && (!needsModel || model.trim() !== "") && extras.every((n) => (extraValues[n] ?? "").trim() !== "");

  return (
    <div className="grid gap-4">
      <div>
        <BackLink onBack={onBack} />
        <h3 className="mt-2 text-[14px] font-semibold">{preset.name}</h3>
      </div>
      {needsKey && (
        <Field
          label="API key"
          htmlFor={`${ids}-key`}
          hint="Stored in the on-device key store — never in settings or exports."
          trailing={preset.docsUrl ? <TextButton onClick={() => void openExternalLink(preset.docsUrl)}>Docs</TextButton> : undefined}
        >
          <KeyField
            id={`${ids}-key`}
            value={apiKey}
            onChange={(value) => {
              setApiKey(value);
              changed();
            }}
          />
        </Field>
      )}
      {needsModel && (
        <Field label="Model" htmlFor={`${ids}-model`}>
          <div className="grid gap-2">
            {preset.models.length > 0 && (
              <select
                id={`${ids}-model`}
                className="h-9 rounded-md border bg-background px-2 text-sm"
                value={otherModel ? OTHER : model}
                onChange={(event) => {
                  changed();
                  if (event.target.value === OTHER) {
                    setOtherModel(true);
                    setModel("");
                  } else {
                    setOtherModel(false);
                    setModel(event.target.value);
                  }
                }}
              >
                {preset.models.map((name) => (
                  <option key={name} value={name}>
                    {name === preset.defaultModel ? `${name} (recommended)` : name}
                  </option>
                ))}
                <option value={OTHER}>Other model…</option>
              </select>
            )}
            {otherModel && (
              <Input
                id={preset.models.length === 0 ? `${ids}-model` : undefined}
                aria-label="Model id"
                className="font-mono"
                placeholder="Model id"
                value={model}
                onChange={(event) => {
                  setModel(event.target.value);
                  changed();
                }}
              />
            )}
          </div>
        </Field>
      )}
      {extras.length > 0 && (
        <VariablesForm
          names={extras}
          values={extraValues}
          stored={{}}
          onChange={(name, value) => {
            setExtraValues((old) => ({ ...old, [name]: value }));
            changed();
          }}
        />
      )}
      <CheckedAdd
        check={check}
        provider={preset.name}
        error={error}
        ready={ready}
        busy={busy}
        onAdd={() => void add()}
        onSaveAnyway={() => finish(false)}
      />
    </div>
  );
}

function CustomForm({ editing, onDone }: { editing: SttProviderRecord | null; onDone: () => void }) {
  const ids = useId();
  const [name, setName] = useState(editing?.name ?? "");
  const [values, setValues] = useState<Record<string, string>>(editing ? { ...editing.variables } : {});
  const template = useTemplateField(editing?.curl ?? "", (secrets) => setValues((old) => ({ ...old, ...secrets })));
  const curl = template.curl;
  const [responsePath, setResponsePath] = useState(editing?.responseContentPath ?? "text");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const check = useCurlCheck(curl, "stt");
  const names = userVariableNames(curl);
  const stored = useStoredHints(editing?.id ?? null, names);
  const withModel = hasPlaceholder(curl, "MODEL");
  const missing = names.filter((n) => isSecretVariable(n) && !(values[n] ?? "").trim() && !stored[n]);

  const save = async () => {
    setBusy(true);
    setError(null);
    try {
      const taken = template.forSave();
      if (!taken) return;
      // Keys typed (not pasted) into the template are moved only now: say so in the toast.
      const moved = takenCredentialsNotice(taken) ?? undefined;
      const { saveProviderVariables } = await loadEngine();
      const id = editing?.id ?? crypto.randomUUID();
      const kept: Record<string, string> = {};
      const savedNames = userVariableNames(taken.curl);
      for (const n of withModel ? [...savedNames, "MODEL"] : savedNames) kept[n] = (taken.secrets[n] ?? values[n] ?? "").trim();
      const plain = await saveProviderVariables(id, kept);
      const record: SttProviderRecord = {
        id,
        name: name.trim() || "Custom speech-to-text",
        curl: taken.curl,
        responseContentPath: responsePath.trim(),
        variables: plain,
        createdAt: editing?.createdAt ?? Date.now(),
      };
      if (editing?.presetId) record.presetId = editing.presetId;
      if (editing) {
        updateSettings((s) => ({ sttProviders: s.sttProviders.map((p) => (p.id === id ? record : p)) }));
        toast.success("Provider saved", { description: moved });
      } else {
        const { patch, becameActive } = addSttProvider(getSettings(), record);
        updateSettings(patch);
        toast.success(`${record.name} added`, { description: [becameActive ? "It's now the active speech-to-text provider." : undefined, moved].filter(Boolean).join(" ") || undefined });
      }
      onDone();
    } catch (failure) {
      setError(setupError(failure).message);
    } finally {
      setBusy(false);
    }
  };

  const ready = curl.trim() !== "" && responsePath.trim() !== "" && name.trim() !== "" && check?.ok !== false && missing.length === 0;
  return (
    <div className="grid gap-4">
      <Field label="Name" htmlFor={`${ids}-name`}>
        <Input id={`${ids}-name`} placeholder="My transcription API" value={name} onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field label="Request template" htmlFor={`${ids}-curl`}>
        <CurlEditor id={`${ids}-curl`} kind="stt" value={curl} onChange={template.change} check={check} notice={template.notice} />
      </Field>
      <VariablesForm names={names} values={values} stored={stored} onChange={(n, v) => setValues((old) => ({ ...old, [n]: v }))} />
      {withModel && (
        <Field label="MODEL" htmlFor={`${ids}-model`}>
          <Input
            id={`${ids}-model`}
            className="font-mono"
            value={values.MODEL ?? ""}
            onChange={(e) => setValues((old) => ({ ...old, MODEL: e.target.value }))}
          />
        </Field>
      )}
      <Field
        label="Response content path"
        htmlFor={`${ids}-path`}
        hint="Where the transcript is in the JSON response, e.g. text or results.channels[0].alternatives[0].transcript."
      >
        <Input id={`${ids}-path`} className="font-mono" value={responsePath} onChange={(e) => setResponsePath(e.target.value)} />
      </Field>
      {missing.length > 0 && <p className="text-xs text-warning">{`Fill in ${missing.join(", ")} to continue.`}</p>}
      <FormError text={error} />
      <SaveButton editing={editing !== null} ready={ready} busy={busy} onSave={() => void save()} />
    </div>
  );
}
