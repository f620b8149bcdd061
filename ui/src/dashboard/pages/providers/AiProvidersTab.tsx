// The AI providers tab: the user's HTTP providers, their test, default choice and removal.
import { ServerIcon } from "lucide-react";
import { useMemo, useState } from "react";
import { toast } from "sonner";
import { findProviderPreset } from "../../../engine/providerPresets";
import { toProviderRecord, type ProviderRecord } from "../../../engine/providerRecords";
import { getSettings, updateSettings, useSettings } from "../../../settings/settingsStore";
import { Pill } from "../../widgets";
import { RowMenu } from "../files/RowMenu";
import { AiProviderDialog } from "./AiProviderDialog";
import { TestResult } from "./formPieces";
import { ProvidersSection, TestButton, useProviderRemoval, useProviderTest } from "./providerKit";
import { exactRef, initials, removeProvider, userVariableNames } from "./setupHelpers";

/** The badge of a provider: its preset's name when that differs from its own. */
export function presetBadge(record: { name: string; presetId?: string }, presetName: (id: string) => string | undefined): string | null {
  if (!record.presetId) return "Custom curl";
  const name = presetName(record.presetId);
  if (name === undefined) return "Preset";
  return name === record.name ? null : name;
}

export type DialogState = { open: false } | { open: true; editing: ProviderRecord | null };

export function AiProvidersTab() {
  const stored = useSettings((s) => s.providers);
  const providers = useMemo(() => stored.map((raw) => toProviderRecord(raw)), [stored]);
  const [dialog, setDialog] = useState<DialogState>({ open: false });
  const { remove, confirmElement } = useProviderRemoval<ProviderRecord>({
    description: "The provider and its stored API key are removed from this device. Chat history is kept.",
    secretNames: (record) => [...new Set([...userVariableNames(record.curl, Object.keys(record.variables)), "API_KEY"])],
    removeFrom: removeProvider,
  });

  return (
    <ProvidersSection
      title="AI providers"
      description="Bring your own API keys. Every provider × model appears in the overlay under “Your providers”."
      count={providers.length}
      onAdd={() => setDialog({ open: true, editing: null })}
      empty={{
        icon: <ServerIcon />,
        title: "No providers yet",
        description: "Add OpenAI, Anthropic, Gemini, OpenRouter, Groq, a local Ollama/LM Studio server — or any API with a curl command.",
      }}
      list={
        <div className="divide-y rounded-xl border bg-card shadow-xs">
          {providers.map((record) => (
            <ProviderRow
              key={record.id}
              record={record}
              onEdit={() => setDialog({ open: true, editing: record })}
              onDelete={() => void remove(record)}
            />
          ))}
        </div>
      }
    >
      {dialog.open && <AiProviderDialog editing={dialog.editing} onClose={() => setDialog({ open: false })} />}
      {confirmElement}
    </ProvidersSection>
  );
}

const CHIP_LIMIT = 6;

function ProviderRow({ record, onEdit, onDelete }: { record: ProviderRecord; onEdit: () => void; onDelete: () => void }) {
  const active = useSettings((s) => s.activeModel);
  const [model, setModel] = useState(record.models[0] ?? "");
  const badge = presetBadge(record, (id) => findProviderPreset(id)?.name);
  const isDefault = active?.kind === "provider" && active.providerId === record.id;
  const testModel = record.models.includes(model) ? model : (record.models[0] ?? "");

  const { testing, result, test } = useProviderTest((engine) => engine.testModel({ kind: "provider", providerId: record.id, model: testModel }));

  const makeDefault = () => {
    const chosen = testModel;
    updateSettings({ activeModel: exactRef({ kind: "provider", providerId: record.id, model: chosen }) });
    const connected = getSettings().cli.connected;
    toast.success(`${record.name} · ${chosen} is now the default answer model`, {
      description: connected ? "Note: a connected CLI is still used first in the picker order." : undefined,
    });
  };

  return (
    <div className="px-4 py-3.5" data-provider={record.id}>
      <div className="flex flex-wrap items-center gap-3">
        <span aria-hidden="true" className="flex size-8 items-center justify-center rounded-lg bg-muted text-xs font-semibold">
          {initials(record.name)}
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-1.5">
            <span className="text-[13px] font-medium">{record.name}</span>
            {badge && <Pill>{badge}</Pill>}
            {isDefault && <Pill tone="brand">Default</Pill>}
            {record.supportsImages && <Pill>Images</Pill>}
          </div>
          <div className="mt-1 flex flex-wrap items-center gap-1">
            {record.models.length === 0 ? (
              <span className="text-xs text-muted-foreground">No models — edit to add one.</span>
            ) : (
              <>
                {record.models.slice(0, CHIP_LIMIT).map((name) => (
                  <span key={name} className="rounded bg-muted px-1.5 py-0.5 font-mono text-[11px]">
                    {name}
                  </span>
                ))}
                {record.models.length > CHIP_LIMIT && (
                  <span className="text-[11px] text-muted-foreground">{`+${record.models.length - CHIP_LIMIT} more`}</span>
                )}
              </>
            )}
          </div>
        </div>
        {record.models.length > 1 && (
          <select
            aria-label="Model to test"
            className="h-8 max-w-44 rounded-md border bg-background px-2 text-xs"
            value={testModel}
            onChange={(event) => setModel(event.target.value)}
          >
            {record.models.map((name) => (
              <option key={name} value={name}>
                {name}
              </option>
            ))}
          </select>
        )}
        <TestButton name={record.name} testing={testing} onTest={() => void test()} />
        <RowMenu
          label={`Actions for ${record.name}`}
          items={[
            { label: "Set as default", disabled: record.models.length === 0, onSelect: makeDefault },
            { label: "Edit", onSelect: onEdit },
            { label: "Delete", destructive: true, separated: true, onSelect: onDelete },
          ]}
        />
      </div>
      {result && <TestResult result={result} />}
    </div>
  );
}
