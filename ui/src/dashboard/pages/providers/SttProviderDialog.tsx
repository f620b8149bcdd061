// Adding a speech-to-text provider from a preset or a curl template, and editing one.
import { useId, useState } from "react";
import { toast } from "sonner";
import type { FriendlyError } from "../../../engine/errors";
import type { SttProviderRecord } from "../../../engine/providerRecords";
import { STT_PRESETS, type SttPreset } from "../../../engine/sttPresets";
import { getSettings, updateSettings } from "../../../settings/settingsStore";
import { Input } from "../../../shared/ui/input";
import { Field } from "../../widgets";
import { BackLink, CheckedAdd, CurlEditor, SetupDialog, VariablesForm } from "./formPieces";
import { ApiKeyField, PresetList, TemplateFormEnd, useCheckedAdd, useDraft, useTemplateForm, useTemplateSave } from "./providerKit";
import {
  addSttProvider,
  hasPlaceholder,
  isSecretVariable,
  KEY_CHECK_BUDGET_MS,
  loadEngine,
  NOT_CHECKED,
  TOO_SLOW,
  userVariableNames,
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
      list={(pick) => <SttPresetList onPick={pick} />}
      presetForm={(preset, back) => <PresetForm preset={preset} onBack={back} onDone={onClose} />}
      customForm={() => <CustomForm editing={editing} onDone={onClose} />}
    />
  );
}

function SttPresetList({ onPick }: { onPick: (preset: SttPreset) => void }) {
  return (
    <PresetList
      presets={STT_PRESETS}
      onPick={onPick}
      matches={(p, needle) => p.name.toLowerCase().includes(needle)}
      placeholder="Search providers"
      row={(preset) => ({ key: preset.id, name: preset.name, detail: preset.defaultModel, monoDetail: true })}
    />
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
  const { draft, finished } = useDraft<SttProviderRecord>(discardDraft);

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

  const prepare = async (): Promise<string> => {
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
    // A key check reads the provider from the settings; without a check the add stores it.
    if (needsKey) updateSettings((s) => ({ sttProviders: [...s.sttProviders, record] }));
    return record.id;
  };

  const { resetCheck: changed, shown } = useCheckedAdd({ prepare, needsKey, keyCheck, finish });

  const ready =
    (!needsKey || apiKey.trim() !== "") && (!needsModel || model.trim() !== "") && extras.every((n) => (extraValues[n] ?? "").trim() !== "");

  return (
    <div className="grid gap-4">
      <div>
        <BackLink onBack={onBack} />
        <h3 className="mt-2 text-[14px] font-semibold">{preset.name}</h3>
      </div>
      {needsKey && (
        <ApiKeyField
          id={`${ids}-key`}
          value={apiKey}
          onChange={(value) => {
            setApiKey(value);
            changed();
          }}
          hint="Stored in the on-device key store — never in settings or exports."
          docsUrl={preset.docsUrl}
          docsLabel="Docs"
        />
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
      <CheckedAdd {...shown(preset.name, ready)} />
    </div>
  );
}

function CustomForm({ editing, onDone }: { editing: SttProviderRecord | null; onDone: () => void }) {
  const ids = useId();
  const [name, setName] = useState(editing?.name ?? "");
  const form = useTemplateForm(editing, "stt", false);
  const { curl, check, names, stored, missing, values } = form;
  const [responsePath, setResponsePath] = useState(editing?.responseContentPath ?? "text");
  const withModel = hasPlaceholder(curl, "MODEL");

  const { busy, error, save } = useTemplateSave(form, {
    editing,
    keptNames: (saved) => (withModel ? [...userVariableNames(saved), "MODEL"] : userVariableNames(saved)),
    build: (id, saved, variables) => {
      const record: SttProviderRecord = {
        id,
        name: name.trim() || "Custom speech-to-text",
        curl: saved,
        responseContentPath: responsePath.trim(),
        variables,
        createdAt: editing?.createdAt ?? Date.now(),
      };
      if (editing?.presetId) record.presetId = editing.presetId;
      return record;
    },
    replace: (record) => updateSettings((s) => ({ sttProviders: s.sttProviders.map((p) => (p.id === record.id ? record : p)) })),
    add: (record) => {
      const { patch, becameActive } = addSttProvider(getSettings(), record);
      updateSettings(patch);
      return becameActive ? "It's now the active speech-to-text provider." : undefined;
    },
    onDone,
  });

  const ready = curl.trim() !== "" && responsePath.trim() !== "" && name.trim() !== "" && check?.ok !== false && missing.length === 0;
  return (
    <div className="grid gap-4">
      <Field label="Name" htmlFor={`${ids}-name`}>
        <Input id={`${ids}-name`} placeholder="My transcription API" value={name} onChange={(e) => setName(e.target.value)} />
      </Field>
      <Field label="Request template" htmlFor={`${ids}-curl`}>
        <CurlEditor id={`${ids}-curl`} kind="stt" value={curl} onChange={form.template.change} check={check} notice={form.template.notice} />
      </Field>
      <VariablesForm names={names} values={values} stored={stored} onChange={form.setValue} />
      {withModel && (
        <Field label="MODEL" htmlFor={`${ids}-model`}>
          <Input
            id={`${ids}-model`}
            className="font-mono"
            value={values.MODEL ?? ""}
            onChange={(e) => form.setValue("MODEL", e.target.value)}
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
      <TemplateFormEnd missing={missing} error={error} editing={editing !== null} ready={ready} busy={busy} onSave={() => void save()} />
    </div>
  );
}
