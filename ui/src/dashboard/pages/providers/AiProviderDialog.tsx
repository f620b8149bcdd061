// Adding an AI provider from a preset or a curl template, and editing one.
import { ImageIcon } from "lucide-react";
import { useId, useState } from "react";
import { toast } from "sonner";
import type { FriendlyError } from "../../../engine/errors";
import { AI_PRESETS, type AiPresetInfo } from "../../../engine/providerPresets";
import type { ProviderRecord } from "../../../engine/providerRecords";
import { getSettings, updateSettings } from "../../../settings/settingsStore";
import { Button } from "../../../shared/ui/button";
import { Input } from "../../../shared/ui/input";
import { Spinner } from "../../../shared/ui/misc";
import { Field } from "../../widgets";
import { BackLink, CheckedAdd, ChipInput, CurlEditor, SetupDialog, Switch, VariablesForm } from "./formPieces";
import { ApiKeyField, PresetList, TemplateFormEnd, useCheckedAdd, useDraft, useTemplateForm, useTemplateSave } from "./providerKit";
import {
  addProvider,
  errorLine,
  hasPlaceholder,
  hostOf,
  initials,
  KEY_CHECK_BUDGET_MS,
  loadEngine,
  NOT_CHECKED,
  replaceProvider,
  setupError,
  TOO_SLOW,
  userVariableNames,
  within,
} from "./setupHelpers";
import { deleteSecretsQuietly } from "./engineCalls";

export interface AiProviderDialogProps {
  editing: ProviderRecord | null;
  onClose: () => void;
}

export function AiProviderDialog({ editing, onClose }: AiProviderDialogProps) {
  return (
    <SetupDialog<AiPresetInfo>
      editing={editing !== null}
      onClose={onClose}
      title={editing ? `Edit ${editing.name}` : "Add an AI provider"}
      description={
        editing
          ? "Requests are sent natively from this device, so providers without CORS work too."
          : "Pick a preset for any OpenAI-compatible API, or paste the exact curl request to send."
      }
      list={(pick) => <AiPresetList onPick={pick} />}
      presetForm={(preset, back) => <PresetForm preset={preset} onBack={back} onDone={onClose} />}
      customForm={() => <CustomForm editing={editing} onDone={onClose} />}
    />
  );
}

function AiPresetList({ onPick }: { onPick: (preset: AiPresetInfo) => void }) {
  return (
    <PresetList
      presets={AI_PRESETS}
      onPick={onPick}
      matches={(p, needle) => p.name.toLowerCase().includes(needle) || p.baseUrl.toLowerCase().includes(needle)}
      placeholder={`Search ${AI_PRESETS.length} providers`}
      noMatch={(query) => `No provider matches “${query}”.`}
      row={(preset) => ({
        key: preset.id,
        name: preset.name,
        detail: hostOf(preset.baseUrl),
        leading: (
          <span aria-hidden="true" className="flex size-7 shrink-0 items-center justify-center rounded-md bg-muted text-[11px] font-semibold">
            {initials(preset.name)}
          </span>
        ),
        trailing: preset.supportsImages ? <ImageIcon aria-label="Reads images" className="size-3.5 shrink-0 text-muted-foreground" /> : undefined,
      })}
    />
  );
}

interface Draft {
  id: string;
  baseUrl: string;
  key: string;
}

async function discardDraft(draft: Draft): Promise<void> {
  const settings = getSettings();
  updateSettings({ providers: settings.providers.filter((p) => p.id !== draft.id) });
  await deleteSecretsQuietly(draft.id, ["API_KEY"]);
}

function PresetForm({ preset, onBack, onDone }: { preset: AiPresetInfo; onBack: () => void; onDone: () => void }) {
  const ids = useId();
  const [name, setName] = useState(preset.name);
  const [baseUrl, setBaseUrl] = useState(preset.baseUrl);
  const [apiKey, setApiKey] = useState("");
  const [models, setModels] = useState<string[]>(preset.exampleModels.slice(0, 1));
  // Until the user edits the list it holds only the preset's example, which a fetch replaces.
  const [modelsEdited, setModelsEdited] = useState(false);
  const [fetched, setFetched] = useState<string[] | null>(null);
  const [fetching, setFetching] = useState(false);
  const [fetchError, setFetchError] = useState<string | null>(null);
  const { draft, finished } = useDraft<Draft>(discardDraft);
  const needsKey = preset.needsApiKey;

  const ensureDraft = async (): Promise<string> => {
    const { engine, saveProviderVariables } = await loadEngine();
    const base = baseUrl.trim();
    const key = apiKey.trim();
    if (draft.current && draft.current.baseUrl !== base) {
      const old = draft.current;
      draft.current = null;
      await discardDraft(old);
    }
    if (draft.current) {
      if (draft.current.key !== key) {
        await saveProviderVariables(draft.current.id, { API_KEY: key });
        draft.current.key = key;
      }
    } else {
      const record = await engine.createAiProviderFromPreset({
        presetId: preset.id,
        name,
        baseUrl: base !== preset.baseUrl ? base : undefined,
        apiKey: key,
        models,
      });
      draft.current = { id: record.id, baseUrl: base, key };
      updateSettings((s) => ({ providers: [...s.providers, record] }));
    }
    const id = draft.current.id;
    const shownName = name.trim() || preset.name;
    updateSettings((s) => ({ providers: s.providers.map((p) => (p.id === id ? { ...p, name: shownName, models } : p)) }));
    return id;
  };

  const fetchList = async () => {
    setFetching(true);
    setFetchError(null);
    try {
      const id = await ensureDraft();
      const { engine } = await loadEngine();
      const list = await engine.fetchModels(id);
      setFetched(list);
      if (list.length > 0 && !modelsEdited) {
        const first = [list[0]];
        setModels(first);
        updateSettings((s) => ({ providers: s.providers.map((p) => (p.id === id ? { ...p, models: first } : p)) }));
      }
      if (list.length > 0) toast.success(`Found ${list.length} models`);
      else toast("The provider returned no models");
    } catch (failure) {
      setFetchError(errorLine(setupError(failure)));
    } finally {
      setFetching(false);
    }
  };

  const finish = (verified: boolean) => {
    const id = draft.current?.id;
    if (!id) return;
    const settings = getSettings();
    const stored = settings.providers.find((p) => p.id === id);
    const record = { ...(stored ?? { id }), id, name: name.trim() || preset.name, models };
    const { patch, becameDefault } = addProvider(settings, record);
    updateSettings(patch);
    finished.current = true;
    const count = `${models.length} ${models.length === 1 ? "model" : "models"} in the picker.`;
    const description = [verified ? "Key verified." : "", becameDefault ? "Set as your default answer model." : count].filter(Boolean).join(" ");
    toast.success(`${record.name} added`, { description });
    onDone();
  };

  const keyCheck = async (id: string): Promise<FriendlyError | null> => {
    const { engine } = await loadEngine();
    const started = Date.now();
    if (preset.family === "openai-compatible") {
      try {
        const answer = await within(engine.fetchModels(id), KEY_CHECK_BUDGET_MS);
        if (answer === null) return TOO_SLOW;
        return null;
      } catch (failure) {
        const friendly = setupError(failure);
        if (friendly.kind === "auth" || friendly.kind === "rate-limit") return friendly;
      }
    }
    const model = models[0];
    if (!model) return { kind: "input", title: "Add a model first", message: "The key is checked with one of the provider's models." };
    const rest = KEY_CHECK_BUDGET_MS - (Date.now() - started);
    const outcome = await within(engine.testModel({ kind: "provider", providerId: id, model }), rest);
    if (outcome === null) return TOO_SLOW;
    if (outcome.value.ok) return null;
    return outcome.value.error ?? NOT_CHECKED;
  };

  const { resetCheck, shown } = useCheckedAdd({ prepare: ensureDraft, needsKey, keyCheck, finish });

  const ready = name.trim() !== "" && baseUrl.trim() !== "" && models.length > 0 && (!needsKey || apiKey.trim() !== "");
  return (
    <div className="grid gap-4">
      <div>
        <BackLink onBack={onBack} />
      </div>
      <Field label="Name" htmlFor={`${ids}-name`}>
        <Input id={`${ids}-name`} value={name} onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field label="Base URL" htmlFor={`${ids}-base`} hint={preset.baseUrlEditable ? "Edit to match your server or resource." : undefined}>
        <Input
          id={`${ids}-base`}
          className="font-mono"
          value={baseUrl}
          readOnly={!preset.baseUrlEditable}
          onChange={(e) => {
            setBaseUrl(e.target.value);
            resetCheck();
          }}
        />
      </Field>
      {needsKey && (
        <ApiKeyField
          id={`${ids}-key`}
          value={apiKey}
          onChange={(value) => {
            setApiKey(value);
            resetCheck();
          }}
          hint="Stored in Sorvanta's on-device key store — never in settings or exports."
          docsUrl={preset.docsUrl}
          docsLabel="Get a key"
        />
      )}
      <Field
        label="Models"
        htmlFor={`${ids}-models`}
        hint={
          fetched
            ? "Pick from the provider's list below or type any model id."
            : "Shown in the overlay's model picker. Fetch the provider's full list or type model ids."
        }
        error={fetchError}
        trailing={
          <Button variant="outline" size="sm" className="h-7 text-xs" disabled={fetching || (needsKey && apiKey.trim() === "")} onClick={() => void fetchList()}>
            {fetching && <Spinner />}
            Fetch models
          </Button>
        }
      >
        <ChipInput
          id={`${ids}-models`}
          value={models}
          onChange={(next) => {
            setModels(next);
            setModelsEdited(true);
            resetCheck();
          }}
          suggestions={fetched && fetched.length > 0 ? fetched : preset.exampleModels}
          placeholder="Model id, then Enter"
        />
      </Field>
      <CheckedAdd {...shown(name.trim() || preset.name, ready)} />
    </div>
  );
}

const DEFAULT_RESPONSE_PATH = "choices[0].message.content";
const DEFAULT_STREAM_PATH = "choices[0].delta.content";

function CustomForm({ editing, onDone }: { editing: ProviderRecord | null; onDone: () => void }) {
  const ids = useId();
  const presetBased = Boolean(editing?.presetId);
  const [name, setName] = useState(editing?.name ?? "");
  const [models, setModels] = useState<string[]>(editing?.models ?? []);
  const [fetched, setFetched] = useState<string[]>([]);
  const form = useTemplateForm(editing, "ai", true);
  const { curl, check, names, stored, missing } = form;
  const [responsePath, setResponsePath] = useState(editing?.responseContentPath ?? DEFAULT_RESPONSE_PATH);
  const [streaming, setStreaming] = useState(editing?.streaming ?? true);
  const [streamPath, setStreamPath] = useState(editing?.streamContentPath || DEFAULT_STREAM_PATH);
  const [imagesSet, setImagesSet] = useState<boolean | null>(editing ? editing.supportsImages : null);
  const [advanced, setAdvanced] = useState(!presetBased);
  const images = imagesSet ?? hasPlaceholder(curl, "IMAGE");
  const modelHint =
    curl.trim() === "" || hasPlaceholder(curl, "MODEL")
      ? "Each model becomes an entry in the overlay's picker ({{MODEL}})."
      : "Your template has no {{MODEL}} — add one entry as a label.";

  const fetchList = async () => {
    if (!editing) return;
    try {
      const { engine } = await loadEngine();
      const list = await engine.fetchModels(editing.id);
      setFetched(list);
      if (list.length > 0) toast.success(`Found ${list.length} models`);
      else toast("The provider returned no models");
    } catch (failure) {
      const friendly = setupError(failure);
      toast.error(friendly.title, { description: friendly.message });
    }
  };

  const { busy, error, save } = useTemplateSave(form, {
    editing,
    keptNames: (saved) => userVariableNames(saved),
    build: (id, saved, variables) => {
      const record: ProviderRecord = {
        id,
        name: name.trim() || "Custom provider",
        curl: saved,
        responseContentPath: responsePath.trim(),
        streaming,
        streamContentPath: streaming ? streamPath.trim() : "",
        supportsImages: images,
        models,
        variables,
        createdAt: editing?.createdAt ?? Date.now(),
      };
      if (editing?.presetId) record.presetId = editing.presetId;
      if (editing?.modelsUrl) record.modelsUrl = editing.modelsUrl;
      return record;
    },
    replace: (record) => updateSettings(replaceProvider(getSettings(), record)),
    add: (record) => {
      const { patch, becameDefault } = addProvider(getSettings(), record);
      updateSettings(patch);
      return becameDefault ? "Set as your default answer model." : undefined;
    },
    onDone,
  });

  const ready =
    name.trim() !== "" && curl.trim() !== "" && responsePath.trim() !== "" && models.length > 0 && check?.ok !== false && missing.length === 0;
  const variables = (
    <VariablesForm names={names} values={form.values} stored={stored} onChange={form.setValue} />
  );

  return (
    <div className="grid gap-4">
      <Field label="Name" htmlFor={`${ids}-name`}>
        <Input id={`${ids}-name`} placeholder="My provider" value={name} onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field
        label="Models"
        htmlFor={`${ids}-models`}
        hint={modelHint}
        trailing={
          editing ? (
            <Button variant="outline" size="sm" className="h-7 text-xs" onClick={() => void fetchList()}>
              Fetch models
            </Button>
          ) : undefined
        }
      >
        <ChipInput id={`${ids}-models`} value={models} onChange={setModels} suggestions={fetched} />
      </Field>
      {presetBased && variables}
      {presetBased && (
        <button type="button" className="justify-self-start text-xs font-medium underline-offset-4 hover:underline" aria-expanded={advanced} onClick={() => setAdvanced((v) => !v)}>
          Advanced: request template
        </button>
      )}
      {advanced && (
        <div className="grid gap-4">
          <Field label="Request template" htmlFor={`${ids}-curl`}>
            <CurlEditor id={`${ids}-curl`} kind="ai" value={curl} onChange={form.template.change} check={check} notice={form.template.notice} />
          </Field>
          {!presetBased && variables}
          <Field label="Response content path" htmlFor={`${ids}-path`} hint="Where the reply text is in the JSON response.">
            <Input id={`${ids}-path`} className="font-mono" value={responsePath} onChange={(e) => setResponsePath(e.target.value)} />
          </Field>
          {streaming && (
            <Field label="Stream chunk path" htmlFor={`${ids}-stream`} hint="Applied to each server-sent event.">
              <Input id={`${ids}-stream`} className="font-mono" value={streamPath} onChange={(e) => setStreamPath(e.target.value)} />
            </Field>
          )}
          <div className="flex flex-wrap gap-6">
            <label className="flex items-center gap-2 text-[13px]">
              <Switch checked={streaming} onCheckedChange={setStreaming} label="Streaming responses" />
              Streaming responses
            </label>
            <label className="flex items-center gap-2 text-[13px]">
              <Switch checked={images} onCheckedChange={setImagesSet} label="Supports images" />
              Supports images
            </label>
          </div>
        </div>
      )}
      <TemplateFormEnd missing={missing} error={error} editing={editing !== null} ready={ready} busy={busy} onSave={() => void save()} />
    </div>
  );
}
