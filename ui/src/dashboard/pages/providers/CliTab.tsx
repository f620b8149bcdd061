// The Local CLIs tab: which AI command-line tools are installed, connecting one, its model.
import { FlaskConicalIcon, RefreshCwIcon } from "lucide-react";
import { useCallback, useEffect, useId, useState } from "react";
import { toast } from "sonner";
import type { CliToolInfo, ToolModelOption } from "../../../engine/cliTools";
import type { CliTool } from "../../../settings/record";
import { getSettings, updateSettings, useSettings } from "../../../settings/settingsStore";
import { cn } from "../../../shared/cn";
import { Button } from "../../../shared/ui/button";
import { Input } from "../../../shared/ui/input";
import { Skeleton, Spinner } from "../../../shared/ui/misc";
import { Callout, CLI_LABELS, PageSection } from "../../kit";
import { CopyButton, Pill, Tooltip } from "../../widgets";
import { TestResult, type TestOutcome } from "./formPieces";
import { chooseCliModel, connectCli, disconnectCli, loadEngine, setupError } from "./setupHelpers";
import { testOutcome } from "./engineCalls";

const TOOLS: readonly CliTool[] = ["claude-code", "gemini-cli", "codex", "qwen-code", "ollama"];
const OLLAMA_PULL = "ollama pull llama3.2";

const INSTALL: Record<string, { command: string; then: string }> = {
  "claude-code": { command: "npm install -g @anthropic-ai/claude-code", then: "Then run claude once in a terminal and sign in." },
  "gemini-cli": { command: "npm install -g @google/gemini-cli", then: "Then run gemini once and sign in with Google." },
  codex: { command: "npm install -g @openai/codex", then: "Then run codex once and sign in with ChatGPT." },
  "qwen-code": { command: "npm install -g @qwen-code/qwen-code", then: "Then run qwen once and sign in." },
  ollama: {
    command: OLLAMA_PULL,
    then: "Install Ollama from ollama.com/download first, then pull a model — gemma3 reads images, deepseek-r1 is good at reasoning.",
  },
};

type Detected = Pick<CliToolInfo, "installed"> & Partial<CliToolInfo>;

/** Connected tool first, then installed before missing; otherwise the fixed order. */
export function sortTools(detected: Record<string, Detected>, connected: CliTool | null): CliTool[] {
  const rank = (tool: CliTool) => (tool === connected ? 0 : detected[tool]?.installed ? 1 : 2);
  return [...TOOLS].sort((a, b) => rank(a) - rank(b));
}

export function CliTab() {
  const [detected, setDetected] = useState<Record<string, Detected> | null>(null);
  const [scanning, setScanning] = useState(false);
  const [scanError, setScanError] = useState<string | null>(null);
  const connected = useSettings((s) => s.cli.connected);

  const scan = useCallback(async () => {
    setScanning(true);
    try {
      const { engine } = await loadEngine();
      const list = await engine.detectClis();
      const found: Record<string, Detected> = {};
      for (const entry of list) found[entry.id] = entry;
      setDetected(found);
      setScanError(null);
    } catch (error) {
      setScanError(setupError(error).message);
      setDetected((previous) => previous ?? {});
    } finally {
      setScanning(false);
    }
  }, []);

  useEffect(() => {
    void scan();
  }, [scan]);

  return (
    <PageSection
      title="Connect your CLI"
      description="Use an AI CLI you're already signed in to. Sorvanta finds installs from Homebrew, npm and nvm — no paths to type. One CLI can be connected at a time."
      actions={
        <Button variant="outline" size="sm" aria-label="Refresh detected CLIs" onClick={() => void scan()} disabled={scanning}>
          <RefreshCwIcon className={cn(scanning && "animate-spin")} aria-hidden="true" />
          Refresh
        </Button>
      }
    >
      {scanError && (
        <Callout tone="error" title="Couldn't scan for CLIs" className="mb-3">
          {scanError}
        </Callout>
      )}
      <div className="divide-y rounded-xl border bg-card shadow-xs">
        {detected === null
          ? TOOLS.map((tool) => (
              <div key={tool} className="flex items-center gap-3 px-4 py-3.5" data-skeleton="">
                <Skeleton className="h-4 w-28" />
                <Skeleton className="h-4 w-16" />
                <Skeleton className="ml-auto h-8 w-20" />
              </div>
            ))
          : sortTools(detected, connected).map((tool) => (
              <ToolRow key={tool} tool={tool} info={detected[tool] ?? { installed: false }} connected={connected === tool} />
            ))}
      </div>
      <p className="mt-3 text-xs text-muted-foreground">
        Thinking blocks are stripped automatically. The CLI runs locally with your terminal's PATH; Sorvanta never sees your CLI
        credentials.
      </p>
    </PageSection>
  );
}

function ToolRow({ tool, info, connected }: { tool: CliTool; info: Detected; connected: boolean }) {
  const name = CLI_LABELS[tool];
  const [testing, setTesting] = useState(false);
  const [result, setResult] = useState<TestOutcome | null>(null);
  const install = INSTALL[tool];

  const test = async () => {
    setTesting(true);
    setResult(null);
    try {
      setResult(await testOutcome((engine) => engine.testModel({ kind: "cli", tool, model: getSettings().cli.models[tool] ?? "" })));
    } finally {
      setTesting(false);
    }
  };

  const connect = () => {
    const before = getSettings();
    updateSettings(connectCli(before, tool));
    const needsModel = tool === "ollama" && !(before.cli.models.ollama ?? "");
    toast.success(`${name} connected`, {
      description: needsModel ? "Pick a model to finish." : "It's now first in the overlay's model picker.",
    });
  };

  const disconnect = () => {
    const before = getSettings();
    updateSettings(disconnectCli(before));
    toast(`${before.cli.connected ? CLI_LABELS[before.cli.connected] : "CLI"} disconnected`);
  };

  const badge = connected ? (
    <Pill tone="success" dot>
      Connected
    </Pill>
  ) : info.installed ? (
    <Pill>{info.version ? `v${info.version.replace(/^v/, "")}` : "Installed"}</Pill>
  ) : (
    <Pill tone="warning">Not installed</Pill>
  );

  return (
    <div className="px-4 py-3.5" data-tool={tool}>
      <div className="flex flex-wrap items-center gap-x-3 gap-y-2">
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-2">
            <span className="text-[13px] font-medium">{name}</span>
            {badge}
          </div>
          {info.path && <p className="mt-0.5 truncate font-mono text-[11.5px] text-muted-foreground">{info.path}</p>}
        </div>
        {info.installed && (
          <Tooltip content="Test — send a one-word prompt">
            <Button variant="ghost" size="sm" aria-label={`Test ${name}`} disabled={testing} onClick={() => void test()}>
              {testing ? <Spinner /> : <FlaskConicalIcon aria-hidden="true" />}
              Test
            </Button>
          </Tooltip>
        )}
        {connected ? (
          <Button variant="outline" size="sm" onClick={disconnect}>
            Disconnect
          </Button>
        ) : (
          <Button size="sm" disabled={!info.installed} onClick={connect} aria-label={`Connect ${name}`}>
            Connect
          </Button>
        )}
      </div>
      {!info.installed && install && (
        <div className="mt-2.5 grid gap-1.5">
          <div className="flex items-center gap-1 rounded-md border bg-muted/40 py-0.5 pr-0.5 pl-2.5">
            <code className="flex-1 truncate font-mono text-xs">{install.command}</code>
            <CopyButton text={install.command} label="Copy command" toastLabel="Command copied" />
          </div>
          <p className="text-xs text-muted-foreground">{`${install.then} Then press Refresh.`}</p>
        </div>
      )}
      {result && <TestResult result={result} />}
      {connected && <ModelChooser tool={tool} />}
    </div>
  );
}

function imageNote(tool: CliTool, option: ToolModelOption | undefined): string {
  if (option && !option.supportsImages) return "Text-only model — Capture, Selection and Use image are disabled while it's selected.";
  if (option) return "Reads images — screenshots and image attachments are sent to it.";
  return tool === "ollama"
    ? "Image support depends on the model family (llava, gemma3, qwen-vl, llama3.2-vision…)."
    : "Image support depends on the model you enter.";
}

function ModelChooser({ tool }: { tool: CliTool }) {
  const group = useId();
  const chosen = useSettings((s) => s.cli.models[tool] ?? "");
  const [options, setOptions] = useState<ToolModelOption[] | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [custom, setCustom] = useState(chosen);
  const [customPicked, setCustomPicked] = useState(false);

  const load = useCallback(async () => {
    setOptions(null);
    setFailure(null);
    try {
      const { engine } = await loadEngine();
      setOptions(await engine.cliModels(tool));
    } catch (error) {
      setFailure(setupError(error).message);
      setOptions([]);
    }
  }, [tool]);

  useEffect(() => {
    void load();
  }, [load]);

  const choose = (model: string) => updateSettings(chooseCliModel(getSettings(), tool, model));
  const listed = options?.find((option) => option.id === chosen);
  const customSelected = customPicked || (options !== null && options.length > 0 && !listed) || (options?.length === 0 && chosen !== "");
  const applyCustom = () => {
    const model = custom.trim();
    if (model !== chosen) choose(model);
  };

  return (
    <div className="mt-3 rounded-lg border bg-background px-3.5 py-3" role="radiogroup" aria-label={`${CLI_LABELS[tool]} model`}>
      {options === null ? (
        <Skeleton className="h-16 w-full" />
      ) : (
        <>
          {tool === "ollama" && options.length === 0 && (
            <p className="mb-2 text-xs text-muted-foreground">
              {failure ?? "No models found."} Pull one with <code className="font-mono">{OLLAMA_PULL}</code>, make sure Ollama is running,
              then reload.
            </p>
          )}
          <div className="grid gap-1.5">
            {options.map((option) => (
              <label key={option.id || "default"} className="flex items-center gap-2 text-[13px]">
                <input
                  type="radio"
                  name={group}
                  checked={!customSelected && chosen === option.id}
                  onChange={() => {
                    setCustomPicked(false);
                    choose(option.id);
                  }}
                />
                <span>{option.label}</span>
                <span className="text-[11.5px] text-muted-foreground">{option.supportsImages ? "Reads images" : "Text only"}</span>
              </label>
            ))}
            <label className="flex items-center gap-2 text-[13px]">
              <input type="radio" name={group} checked={customSelected} onChange={() => setCustomPicked(true)} />
              <span className="shrink-0">Custom model id</span>
              <Input
                aria-label="Custom model id"
                className="h-7 max-w-64 font-mono text-xs md:text-xs"
                value={custom}
                onChange={(event) => setCustom(event.target.value)}
                onFocus={() => setCustomPicked(true)}
                onBlur={applyCustom}
                onKeyDown={(event) => {
                  if (event.key === "Enter") applyCustom();
                }}
              />
            </label>
          </div>
          {tool === "ollama" && (
            <Button variant="ghost" size="sm" className="mt-2 h-7 px-2 text-xs" onClick={() => void load()}>
              <RefreshCwIcon aria-hidden="true" />
              Reload models
            </Button>
          )}
          {tool === "ollama" && chosen === "" && <p className="mt-2 text-xs text-warning">Pick a model — Ollama has no default.</p>}
          <p className="mt-2 text-xs text-muted-foreground">{imageNote(tool, customSelected ? undefined : listed)}</p>
        </>
      )}
    </div>
  );
}
