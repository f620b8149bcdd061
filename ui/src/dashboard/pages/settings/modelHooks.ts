// The model settings as picker options and labels. The options come from the answer engine,
// loaded on first use; a page or test may put another source in its place.
import { useEffect, useMemo, useState } from "react";
import type { CliTool, ModelOption, ProviderRecord } from "../../../settings/record";
import { useSettings } from "../../../settings/settingsStore";

export type { ModelOption } from "../../../settings/record";

export interface ModelOptionsSource {
  listModelOptions(): Promise<ModelOption[]>;
}

/** The answer engine's list, its chunk loaded when first asked. */
const engineSource: ModelOptionsSource = {
  listModelOptions: () => import("../../../engine").then(({ engine }) => engine.listModelOptions()),
};

let optionsSource: ModelOptionsSource | null = engineSource;

/** Replaces the source of the model list; null gives no options at all. */
export function setModelOptionsSource(source: ModelOptionsSource | null): void {
  optionsSource = source;
}

/** The options, asked again whenever the providers or the tool settings change. */
export function useModelOptions(source: ModelOptionsSource | null = optionsSource): {
  options: ModelOption[];
  loading: boolean;
} {
  const providers = useSettings((s) => s.providers);
  const cli = useSettings((s) => s.cli);
  const [state, setState] = useState<{ options: ModelOption[]; loading: boolean }>({ options: [], loading: true });
  useEffect(() => {
    let alive = true;
    setState((s) => ({ ...s, loading: true }));
    const answer = source ? source.listModelOptions() : Promise.resolve([]);
    answer.then(
      (options) => {
        if (alive) setState({ options, loading: false });
      },
      (error) => {
        console.warn("[dashboard] listModelOptions failed", error);
        if (alive) setState({ options: [], loading: false });
      },
    );
    return () => {
      alive = false;
    };
  }, [source, providers, cli]);
  return state;
}

export const CLI_TOOL_LABELS: Readonly<Record<CliTool, string>> = {
  "claude-code": "Claude Code",
  "gemini-cli": "Gemini CLI",
  codex: "Codex",
  "qwen-code": "Qwen Code",
  ollama: "Ollama",
  custom: "Custom",
};

/** The label of a provider id and model over the given providers. */
export function modelLabel(
  providers: readonly ProviderRecord[],
  providerId: string | null | undefined,
  model: string | null | undefined,
  cliLabels: Readonly<Record<string, string>> = CLI_TOOL_LABELS,
): string | null {
  if (!providerId && !model) return null;
  const withModel = (name: string) => (model ? `${name} · ${model}` : name);
  if (providerId && Object.prototype.hasOwnProperty.call(cliLabels, providerId)) return withModel(cliLabels[providerId]);
  const provider = providerId ? providers.find((p) => p.id === providerId) : undefined;
  if (provider) return withModel(provider.name);
  return model || providerId || null;
}

export function useModelLabel(): (providerId?: string | null, model?: string | null) => string | null {
  const providers = useSettings((s) => s.providers);
  return useMemo(() => (providerId, model) => modelLabel(providers, providerId, model), [providers]);
}
