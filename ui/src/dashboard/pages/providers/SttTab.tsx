// The speech-to-text tab: batch transcription providers and the two realtime engines.
import { AudioLinesIcon, TrashIcon } from "lucide-react";
import { useEffect, useId, useMemo, useState } from "react";
import { toast } from "sonner";
import { toSttProviderRecord, type SttProviderRecord } from "../../../engine/providerRecords";
import { findSttPreset } from "../../../engine/sttPresets";
import type { Settings } from "../../../settings/record";
import { getSettings, updateSettings, useSettings } from "../../../settings/settingsStore";
import { openExternalLink } from "../../../shared/links";
import { Button } from "../../../shared/ui/button";
import { Input } from "../../../shared/ui/input";
import { PageSection } from "../../kit";
import { IconButton, Pill } from "../../widgets";
import { RowMenu } from "../files/RowMenu";
import { presetBadge } from "./AiProvidersTab";
import { KeyCheckStatus, KeyField, Switch, TestResult, TextButton, type KeyCheck } from "./formPieces";
import { ProvidersSection, TestButton, useProviderRemoval, useProviderTest } from "./providerKit";
import { type EngineModule, loadEngine, removeSttProvider, setupError, userVariableNames, VERIFIED_PAUSE_MS } from "./setupHelpers";
import { SttProviderDialog } from "./SttProviderDialog";

export function SttTab() {
  return (
    <>
      <SttProvidersSection />
      <RealtimeSection />
    </>
  );
}

function SttProvidersSection() {
  const stored = useSettings((s) => s.sttProviders);
  const activeId = useSettings((s) => s.activeSttProviderId);
  const providers = useMemo(() => stored.map((raw) => toSttProviderRecord(raw)), [stored]);
  const [dialog, setDialog] = useState<{ editing: SttProviderRecord | null } | null>(null);
  const group = useId();
  const { remove, confirmElement } = useProviderRemoval<SttProviderRecord>({
    description: "The provider and its stored API key are removed from this device.",
    secretNames: (record) => [...new Set([...userVariableNames(record.curl), "API_KEY"])],
    removeFrom: removeSttProvider,
  });

  return (
    <ProvidersSection
      title="Speech-to-text providers"
      description="Transcribes Listen sessions in short chunks and push-to-talk dictation. One provider is active at a time."
      count={providers.length}
      onAdd={() => setDialog({ editing: null })}
      empty={{
        icon: <AudioLinesIcon />,
        title: "No speech-to-text provider",
        description: "Add OpenAI Whisper, Groq, ElevenLabs, Deepgram or any API with a curl command — Listen and push-to-talk need one.",
      }}
      list={
        <div role="radiogroup" aria-label="Active speech-to-text provider" className="divide-y rounded-xl border bg-card shadow-xs">
          {providers.map((record) => (
            <SttRow
              key={record.id}
              record={record}
              group={group}
              active={record.id === activeId}
              onEdit={() => setDialog({ editing: record })}
              onDelete={() => void remove(record)}
            />
          ))}
        </div>
      }
    >
      {dialog && <SttProviderDialog editing={dialog.editing} onClose={() => setDialog(null)} />}
      {confirmElement}
    </ProvidersSection>
  );
}

function SttRow(props: { record: SttProviderRecord; group: string; active: boolean; onEdit: () => void; onDelete: () => void }) {
  const { record, group, active } = props;
  const badge = presetBadge(record, (id) => findSttPreset(id)?.name);
  const { testing, result, test } = useProviderTest((engine) => engine.testStt(record.id));

  return (
    <div className="px-4 py-3.5" data-stt-provider={record.id}>
      <div className="flex flex-wrap items-center gap-3">
        <input
          type="radio"
          name={group}
          checked={active}
          aria-label={`Use ${record.name} for speech-to-text`}
          onChange={() => {
            updateSettings({ activeSttProviderId: record.id });
            toast.success(`${record.name} is now active`);
          }}
        />
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-1.5">
            <span className="text-[13px] font-medium">{record.name}</span>
            {badge && <Pill>{badge}</Pill>}
            {active && <Pill tone="brand">Active</Pill>}
          </div>
          {record.variables.MODEL && <p className="mt-0.5 font-mono text-[11.5px] text-muted-foreground">{record.variables.MODEL}</p>}
        </div>
        <TestButton name={record.name} testing={testing} onTest={() => void test()} />
        <RowMenu
          label={`Actions for ${record.name}`}
          items={[
            { label: "Edit", onSelect: props.onEdit },
            { label: "Delete", destructive: true, separated: true, onSelect: props.onDelete },
          ]}
        />
      </div>
      {result && <TestResult result={result} heard />}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------
// Realtime engines

type EngineName = "deepgram" | "elevenlabs";

interface EngineCard {
  setting: "deepgram" | "elevenlabsRealtime";
  secret: string;
  title: string;
  label: string;
  short: string;
  description: string;
  note?: string;
  models: readonly string[];
  defaultModel: string;
  emptyCustom: string;
  customLabel: string;
  customHint: string;
  customPlaceholder?: string;
}

const CARDS: Record<EngineName, EngineCard> = {
  deepgram: {
    setting: "deepgram",
    secret: "deepgram:API_KEY",
    title: "Deepgram realtime",
    label: "Use Deepgram realtime for Listen",
    short: "Deepgram",
    description:
      "Streams Listen audio live with interim words and speaker labels. Follows the Listen language. When on, it's used instead of the provider above (and ElevenLabs realtime is turned off).",
    models: ["nova-2", "nova-3", "nova-2-meeting", "enhanced"],
    defaultModel: "nova-2",
    emptyCustom: "nova-2-general",
    customLabel: "Custom Deepgram model",
    customHint: "Any Deepgram model name.",
  },
  elevenlabs: {
    setting: "elevenlabsRealtime",
    secret: "elevenlabs:API_KEY",
    title: "ElevenLabs Scribe v2 Realtime",
    label: "Use ElevenLabs Scribe v2 Realtime for Listen",
    short: "ElevenLabs",
    description:
      "Streams Listen audio live: words appear as they're spoken and each line locks when the speaker pauses. Follows the Listen language. When on, it's used instead of the provider above.",
    note: "No speaker labels in streaming mode — lines show You and Them. Turning this on turns Deepgram realtime off. Without a provider above, push-to-talk and the standard-transcription fallback use Scribe v2 with this key.",
    models: ["scribe_v2_realtime"],
    defaultModel: "scribe_v2_realtime",
    emptyCustom: "scribe_v2_realtime",
    customLabel: "Custom ElevenLabs model",
    customHint: "Any ElevenLabs realtime model id.",
    customPlaceholder: "model id",
  },
};

const ELEVENLABS_DOCS = "https://elevenlabs.io/docs/api-reference/speech-to-text/v-1-speech-to-text-realtime";
const OTHER = "__other__";

function RealtimeSection() {
  return (
    <PageSection title="Realtime transcription" description="Live words while people talk. One realtime engine at a time.">
      <div className="grid gap-3">
        <RealtimeCard name="deepgram" />
        <RealtimeCard name="elevenlabs" />
      </div>
    </PageSection>
  );
}

function setEnabled(name: EngineName, enabled: boolean): void {
  const card = CARDS[name];
  const other: EngineName = name === "deepgram" ? "elevenlabs" : "deepgram";
  const settings = getSettings();
  const otherOn = settings[CARDS[other].setting].enabled;
  updateSettings((s) => ({ [card.setting]: { ...s[card.setting], enabled } }) as Partial<Settings>);
  if (enabled && otherOn) toast(`${CARDS[other].short} realtime turned off`, { description: "Only one realtime engine runs at a time." });
}

function RealtimeCard({ name }: { name: EngineName }) {
  const card = CARDS[name];
  const ids = useId();
  const config = useSettings((s) => s[card.setting]);
  const [stored, setStored] = useState<string | null | undefined>(undefined);
  const [replacing, setReplacing] = useState(false);
  const [key, setKey] = useState("");
  const [check, setCheck] = useState<KeyCheck>({ state: "idle" });
  const [saving, setSaving] = useState(false);
  const listed = card.models.includes(config.model);
  const [other, setOther] = useState(!listed);
  const [custom, setCustom] = useState(listed ? "" : config.model);

  useEffect(() => {
    let live = true;
    void loadEngine()
      .then(({ engine }) => engine.getSecret(card.secret))
      .then(
        (value) => {
          if (live) setStored(value);
        },
        (error: unknown) => {
          // Unknown is shown as no key: the field asks for one instead of loading for ever.
          console.warn("[dashboard] key read failed", error);
          if (live) setStored(null);
        },
      );
    return () => {
      live = false;
    };
  }, [card.secret]);

  const store = async (value: string, description: string | undefined): Promise<boolean> => {
    try {
      const { engine } = await loadEngine();
      await engine.setSecret(card.secret, value);
    } catch (error) {
      const friendly = setupError(error);
      toast.error("Couldn't save the key", { description: friendly.message });
      return false;
    }
    setStored(value);
    setKey("");
    setReplacing(false);
    setCheck({ state: "idle" });
    toast.success(`${card.short} key saved`, { description });
    return true;
  };

  const save = async () => {
    const value = key.trim();
    if (!value || saving) return;
    setSaving(true);
    try {
      if (name === "deepgram") {
        await store(value, undefined);
        return;
      }
      setCheck({ state: "checking" });
      let engine: EngineModule["engine"];
      try {
        const loaded = await loadEngine();
        engine = loaded.engine;
        await loaded.verifyElevenLabsKey(value);
      } catch (error) {
        setCheck({ state: "failed", error: setupError(error) });
        return;
      }
      setCheck({ state: "verified" });
      await new Promise((resolve) => setTimeout(resolve, VERIFIED_PAUSE_MS));
      try {
        await engine.setSecret(card.secret, value);
      } catch (error) {
        setCheck({ state: "failed", error: setupError(error) });
        return;
      }
      setStored(value);
      setKey("");
      setReplacing(false);
      setCheck({ state: "idle" });
      toast.success("ElevenLabs key saved", { description: "Key verified." });
    } finally {
      setSaving(false);
    }
  };

  const removeKey = async () => {
    try {
      const { engine } = await loadEngine();
      await engine.deleteSecret(card.secret);
    } catch (error) {
      toast.error("Couldn't remove the key", { description: setupError(error).message });
      return;
    }
    setStored(null);
    updateSettings((s) => ({ [card.setting]: { ...s[card.setting], enabled: false } }) as Partial<Settings>);
    toast(`${card.short} key removed`);
  };

  const setModel = (model: string) => updateSettings((s) => ({ [card.setting]: { ...s[card.setting], model } }) as Partial<Settings>);
  const hasKey = typeof stored === "string" && stored !== "";
  const showInput = !hasKey || replacing;

  return (
    <div className="rounded-xl border bg-card px-4 py-3.5 shadow-xs" data-engine={name}>
      <div className="flex items-start gap-3">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="text-[13px] font-medium">{card.title}</span>
            {config.enabled && (hasKey ? <Pill tone="success">Active</Pill> : <Pill tone="warning">Needs a key</Pill>)}
          </div>
          <p className="mt-0.5 text-[12.5px] leading-relaxed text-muted-foreground">{card.description}</p>
          {card.note && <p className="mt-1 text-xs text-muted-foreground">{card.note}</p>}
        </div>
        <Switch checked={config.enabled} onCheckedChange={(on) => setEnabled(name, on)} label={card.label} />
      </div>

      <div className="mt-3 grid gap-3">
        <div className="grid gap-1.5">
          <div className="flex items-center justify-between">
            <span className="text-[12.5px] font-medium">API key</span>
            {name === "elevenlabs" && <TextButton onClick={() => void openExternalLink(ELEVENLABS_DOCS)}>Docs</TextButton>}
          </div>
          {hasKey && !replacing ? (
            <div className="flex items-center gap-2">
              <code className="flex-1 font-mono text-xs text-muted-foreground">{`•••• •••• ${stored.slice(-4)}`}</code>
              <Button variant="outline" size="sm" onClick={() => setReplacing(true)}>
                Replace
              </Button>
              <IconButton label={`Remove ${card.short} key`} onClick={() => void removeKey()}>
                <TrashIcon aria-hidden="true" />
              </IconButton>
            </div>
          ) : null}
          {showInput && (
            <div className="flex items-center gap-2">
              <div className="flex-1">
                <KeyField
                  ariaLabel={`Paste your ${card.short} key`}
                  value={key}
                  placeholder={stored === undefined ? "Loading…" : `Paste your ${card.short} key`}
                  onChange={(value) => {
                    setKey(value);
                    setCheck({ state: "idle" });
                  }}
                  onEnter={() => void save()}
                />
              </div>
              <Button size="sm" disabled={key.trim() === "" || saving} onClick={() => void save()}>
                {check.state === "checking" ? "Checking…" : check.state === "verified" ? "Verified" : "Save key"}
              </Button>
              {replacing && (
                <Button variant="ghost" size="sm" onClick={() => setReplacing(false)}>
                  Cancel
                </Button>
              )}
            </div>
          )}
          {name === "elevenlabs" && check.state === "failed" && (
            <div className="grid gap-2">
              <KeyCheckStatus check={check} provider="ElevenLabs" />
              <div>
                <Button
                  variant="outline"
                  size="sm"
                  onClick={() => void store(key.trim(), "Not verified — Listen falls back to standard transcription if it's rejected.")}
                >
                  Save anyway
                </Button>
              </div>
            </div>
          )}
        </div>

        <div className="grid gap-1.5">
          <label htmlFor={`${ids}-model`} className="text-[12.5px] font-medium">
            Model
          </label>
          <select
            id={`${ids}-model`}
            className="h-9 rounded-md border bg-background px-2 text-sm"
            value={other ? OTHER : config.model}
            onChange={(event) => {
              if (event.target.value === OTHER) {
                setOther(true);
                setModel(custom.trim() || card.emptyCustom);
                return;
              }
              setOther(false);
              setModel(event.target.value);
            }}
          >
            {card.models.map((model) => (
              <option key={model} value={model}>
                {model === card.defaultModel ? `${model} (default)` : model}
              </option>
            ))}
            <option value={OTHER}>Other…</option>
          </select>
          {other && (
            <div className="grid gap-1">
              <label htmlFor={`${ids}-custom`} className="text-xs text-muted-foreground">
                {card.customLabel}
              </label>
              <Input
                id={`${ids}-custom`}
                className="font-mono"
                placeholder={card.customPlaceholder}
                value={custom}
                onChange={(event) => setCustom(event.target.value)}
                onBlur={() => setModel(custom.trim() || card.emptyCustom)}
              />
              <p className="text-xs text-muted-foreground">{card.customHint}</p>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
