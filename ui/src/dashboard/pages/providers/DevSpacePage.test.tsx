import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { MemoryRouter } from "react-router";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { setFetchOverride, type FetchFunction } from "../../../core/fetchOverride";
import { resetSecretCache } from "../../../engine/secretStore";
import { mockIPC } from "../../../host/bridge";
import { getSettings, resetSettings, updateSettings } from "../../../settings/settingsStore";
import type { Edition } from "../../../shared/edition";
import { DevSpacePage } from "./DevSpacePage";
import { loadEngine } from "./setupHelpers";

// The engine's chunk loads for real; a test can make it fail to load, as a lost chunk would.
vi.mock("./setupHelpers", async (importOriginal) => {
  const real = await importOriginal<typeof import("./setupHelpers")>();
  return { ...real, loadEngine: vi.fn(real.loadEngine) };
});
const realLoadEngine = vi.mocked(loadEngine).getMockImplementation()!;
const engineFails = () =>
  vi.mocked(loadEngine).mockImplementation(() => Promise.reject(new Error("Failed to fetch dynamically imported module")));

// The edition is a build constant; the dev edition's tests switch it.
const build = vi.hoisted(() => ({ EDITION: "consumer" as Edition }));
vi.mock("../../../shared/edition", () => build);

const toasts = vi.hoisted(() => [] as { kind: string; message: string; description?: string }[]);
vi.mock("sonner", () => {
  const record = (kind: string) => (message: string, options?: { description?: string }) =>
    toasts.push({ kind, message, description: options?.description });
  return { toast: Object.assign(record("info"), { success: record("success"), error: record("error") }) };
});

const REFUSAL = "Die Gesprächsassistenz ist bereits eingerichtet. Bitte starten Sie ein Gespräch.";
const TOOLS = [
  { id: "claude-code", name: "Claude Code", installed: true, path: "/usr/local/bin/claude", version: "v2.1.0" },
  { id: "gemini-cli", name: "Gemini CLI", installed: false, path: null, version: null },
  { id: "codex", name: "Codex", installed: true, path: "/usr/bin/codex", version: "0.9.1" },
  { id: "qwen-code", name: "Qwen Code", installed: false, path: null, version: null },
  { id: "ollama", name: "Ollama", installed: false, path: null, version: null },
];

type Handler = (args: Record<string, unknown>) => unknown;
let commands: Record<string, Handler>;
let secrets: Map<string, string>;
let requests: { url: string; method: string; body: string }[];

beforeEach(() => {
  build.EDITION = "consumer";
  toasts.length = 0;
  requests = [];
  secrets = new Map();
  resetSecretCache();
  resetSettings(["providers", "sttProviders", "activeSttProviderId", "activeModel", "utilityModel", "cli", "deepgram", "elevenlabsRealtime"]);
  commands = {
    cli_detect: () => TOOLS,
    secrets_get: ({ key }) => secrets.get(String(key)) ?? null,
    secrets_set: ({ key, value }) => void secrets.set(String(key), String(value)),
    secrets_delete: ({ key }) => void secrets.delete(String(key)),
  };
  mockIPC((cmd, args) => (commands[cmd] ? commands[cmd](args as Record<string, unknown>) : null), { shouldMockEvents: true });
});

beforeAll(async () => {
  await import("../../../engine");
});

afterEach(() => {
  setFetchOverride(null);
  vi.mocked(loadEngine).mockImplementation(realLoadEngine);
});

/** Plays the outside services: each answer is chosen from the request's address. */
function serve(answer: (url: string, body: string) => Response | Promise<Response>) {
  const fake: FetchFunction = async (input, init) => {
    const url = typeof input === "string" ? input : input instanceof URL ? input.href : input.url;
    const body = typeof init?.body === "string" ? init.body : "";
    requests.push({ url, method: init?.method ?? "GET", body });
    return answer(url, body);
  };
  setFetchOverride(fake);
}

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "content-type": "application/json" } });

function renderPage(search = "") {
  return render(
    <MemoryRouter initialEntries={[`/dev-space${search}`]}>
      <DevSpacePage />
    </MemoryRouter>,
  );
}

describe("Local CLIs tab", () => {
  it.each(["", "?tab=nonsense"])("opens on the tools for %j and lists them connected first, installed before missing", async (search) => {
    updateSettings({ cli: { connected: "codex", models: {} } });
    renderPage(search);
    await screen.findByText("/usr/bin/codex");
    const rows = [...document.querySelectorAll("[data-tool]")].map((row) => row.getAttribute("data-tool"));
    expect(rows).toEqual(["codex", "claude-code", "gemini-cli", "qwen-code", "ollama"]);
    const claude = document.querySelector<HTMLElement>("[data-tool='claude-code']")!;
    expect(within(claude).getByText("v2.1.0")).toBeInTheDocument();
    const gemini = document.querySelector<HTMLElement>("[data-tool='gemini-cli']")!;
    expect(within(gemini).getByText("Not installed")).toBeInTheDocument();
    expect(within(gemini).getByText("npm install -g @google/gemini-cli")).toBeInTheDocument();
    expect(within(gemini).getByText("Then run gemini once and sign in with Google. Then press Refresh.")).toBeInTheDocument();
    expect(within(gemini).getByRole("button", { name: "Connect Gemini CLI" })).toBeDisabled();
    expect(within(document.querySelector<HTMLElement>("[data-tool='codex']")!).getByText("Connected")).toBeInTheDocument();
    expect(screen.getByRole("radio", { name: /Local CLIs/ })).toHaveAttribute("aria-checked", "true");
  });

  it("connects a tool as the answer model and shows a failed scan without losing the list", async () => {
    const user = userEvent.setup();
    updateSettings({ activeModel: { kind: "provider", providerId: "p1", model: "m" }, utilityModel: { kind: "cli", tool: "codex", model: "" } });
    renderPage();
    await user.click(await screen.findByRole("button", { name: "Connect Claude Code" }));
    expect(getSettings().cli.connected).toBe("claude-code");
    expect(getSettings().activeModel).toEqual({ kind: "cli", tool: "claude-code", model: "" });
    expect(getSettings().utilityModel).toBeNull();
    expect(toasts.at(-1)).toMatchObject({ message: "Claude Code connected", description: "It's now first in the overlay's model picker." });

    commands.cli_detect = () => {
      throw "cli_detect failed: search path unavailable";
    };
    await user.click(screen.getByRole("button", { name: "Refresh detected CLIs" }));
    expect(await screen.findByText("Couldn't scan for CLIs")).toBeInTheDocument();
    expect(screen.getByText("/usr/local/bin/claude")).toBeInTheDocument();
  });
});

describe("AI providers tab", () => {
  async function openPreset(name: string) {
    const user = userEvent.setup();
    renderPage("?tab=providers");
    await user.click(await screen.findByRole("button", { name: "Add provider" }));
    await user.type(screen.getByPlaceholderText(/^Search \d+ providers$/), name);
    // "Ollama" and not "Ollama (OpenAI-compatible server)".
    await user.click(screen.getByRole("button", { name: new RegExp(`^${name}(?! \\()`) }));
    return user;
  }

  it("adds a keyless local server from its preset and makes it the default", async () => {
    updateSettings({ activeModel: null });
    const user = await openPreset("LM Studio");
    await user.click(screen.getByRole("button", { name: "Add provider" }));
    await waitFor(() => expect(getSettings().providers).toHaveLength(1));
    const [stored] = getSettings().providers;
    expect(stored).toMatchObject({ name: "LM Studio", presetId: "lmstudio", models: ["qwen3-14b"] });
    expect(getSettings().activeModel).toEqual({ kind: "provider", providerId: stored.id, model: "qwen3-14b" });
    expect(toasts.at(-1)).toMatchObject({ message: "LM Studio added", description: "Set as your default answer model." });
    expect(await screen.findByText("Default")).toBeInTheDocument();
  });

  it.each<[string, string, string | null, string[]]>([
    ["LM Studio", "LM Studio", null, ["gemma-3-27b"]],
    ["LM Studio, a model typed before the fetch", "LM Studio", "mein-modell", ["qwen3-14b", "mein-modell"]],
    ["Ollama", "Ollama", null, ["llava:13b"]],
  ])("%s: the preset's example model gives way to the first fetched one unless the user typed", async (_label, preset, typed, stored) => {
    updateSettings({ activeModel: null });
    serve((url, body) => {
      if (url.endsWith("/v1/models")) return json({ data: [{ id: "gemma-3-27b" }, { id: "phi-4" }] });
      if (url.endsWith("/api/tags")) return json({ models: [{ name: "llava:13b", details: { families: ["llama"] } }, { name: "mistral:7b" }] });
      if (url.endsWith("/api/show")) return json({ capabilities: JSON.parse(body).model === "llava:13b" ? ["completion", "vision"] : ["completion"] });
      return json({}, 404);
    });
    const user = await openPreset(preset);
    if (typed) await user.type(screen.getByLabelText("Models"), `${typed}{Enter}`);
    await user.click(screen.getByRole("button", { name: "Fetch models" }));
    await waitFor(() => expect(toasts.at(-1)?.message).toBe("Found 2 models"));
    await user.click(screen.getByRole("button", { name: "Add provider" }));
    await waitFor(() => expect(toasts.at(-1)?.message).toBe(`${preset} added`));
    const [record] = getSettings().providers;
    expect(record.models).toEqual(stored);
    expect(getSettings().activeModel).toEqual({ kind: "provider", providerId: record.id, model: stored[0] });
  });

  it("judges an Ollama preset's image support from what /api/show says of each model", async () => {
    serve((url, body) => {
      if (url.endsWith("/api/tags")) return json({ models: [{ name: "llama3.2:latest" }, { name: "qwen3-vl:8b" }, { name: "mystery:1b" }] });
      if (url.endsWith("/api/show")) {
        const model = JSON.parse(body).model;
        return model === "mystery:1b" ? json({ capabilities: ["completion", "vision"] }) : json({ capabilities: ["completion"] });
      }
      return json({}, 404);
    });
    const user = await openPreset("Ollama");
    await user.click(screen.getByRole("button", { name: "Fetch models" }));
    await waitFor(() => expect(toasts.at(-1)?.message).toBe("Found 3 models"));
    await user.click(screen.getByRole("button", { name: "Add provider" }));
    await waitFor(() => expect(getSettings().providers).toHaveLength(1));
    const { engine } = await import("../../../engine");
    const providerId = getSettings().providers[0].id;
    const reads = (model: string) => engine.supportsImages({ kind: "provider", providerId, model });
    // The names would say the opposite of the server for the last two.
    expect([reads("llama3.2:latest"), reads("qwen3-vl:8b"), reads("mystery:1b")]).toEqual([false, false, true]);
  });

  it("stops a preset that needs a key with the key store's refusal and leaves no draft behind", async () => {
    const user = await openPreset("OpenAI");
    await user.type(screen.getByLabelText("API key"), "sk-test-1234");
    await user.click(screen.getByRole("button", { name: "Add provider" }));
    expect(await screen.findByText(REFUSAL)).toBeInTheDocument();
    expect(getSettings().providers).toEqual([]);
    expect(secrets.size).toBe(0);
  });

  it("fetches the model list through the transport, shows a failure with its texts and drops the draft on leaving", async () => {
    serve((url) => (url.endsWith("/v1/models") ? json({ data: [{ id: "qwen3-14b" }, { id: "gemma-3-27b" }, { id: "phi-4" }] }) : json({}, 404)));
    const user = await openPreset("LM Studio");
    await user.click(screen.getByRole("button", { name: "Fetch models" }));
    await waitFor(() => expect(toasts.at(-1)?.message).toBe("Found 3 models"));
    expect(requests.map((r) => r.url)).toEqual(["http://localhost:1234/v1/models"]);
    expect(screen.getByRole("button", { name: "phi-4" })).toBeInTheDocument();
    expect(getSettings().providers).toHaveLength(1);

    serve(() => json({ error: { message: "upstream exploded" } }, 500));
    await user.click(screen.getByRole("button", { name: "Fetch models" }));
    expect(await screen.findByText(/ — /)).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "All providers" }));
    await waitFor(() => expect(getSettings().providers).toEqual([]));
  });

  it("tests a saved provider's model and shows the reply or the error card", async () => {
    const user = userEvent.setup();
    updateSettings({
      providers: [
        {
          id: "p1",
          name: "Local box",
          curl: `curl http://127.0.0.1:9/v1/chat/completions -H "Content-Type: application/json" -d '{"model":"{{MODEL}}","messages":[{"role":"user","content":"{{TEXT}}"}]}'`,
          responseContentPath: "choices[0].message.content",
          streaming: false,
          streamContentPath: "",
          supportsImages: false,
          models: ["m1", "m2"],
          variables: {},
          createdAt: 1,
        },
      ],
    });
    serve((_url, body) => (body.includes('"m2"') ? json({ choices: [{ message: { content: "ready" } }] }) : json({ error: "no" }, 401)));
    renderPage("?tab=providers");
    await user.selectOptions(await screen.findByRole("combobox", { name: "Model to test" }), "m2");
    await user.click(screen.getByRole("button", { name: "Test Local box" }));
    expect(await screen.findByText("“ready”")).toBeInTheDocument();
    expect(screen.getByText(/^Works/)).toBeInTheDocument();

    await user.selectOptions(screen.getByRole("combobox", { name: "Model to test" }), "m1");
    await user.click(screen.getByRole("button", { name: "Test Local box" }));
    expect(await screen.findByRole("alert")).toBeInTheDocument();
    expect(screen.queryByText(/^Works/)).toBeNull();
  });

  it.each([
    ["wget https://x", "The command must start with 'curl'."],
    ["curl https://api.example.com/v1 -d '{\"q\": \"{{query}}\"}'", "Variables must be UPPER_SNAKE_CASE: {{query}}."],
    ["curl https://api.example.com/v1 -H 'X-Key: {{API_KEY}}'", "Add {{TEXT}} where the user's message goes."],
  ])("shows the template problem of %j", async (template, problem) => {
    const user = userEvent.setup();
    renderPage("?tab=providers");
    await user.click(await screen.findByRole("button", { name: "Add provider" }));
    await user.click(screen.getByRole("radio", { name: "Custom curl" }));
    fireEvent.change(screen.getByLabelText("Request template"), { target: { value: template } });
    expect(await screen.findByText(problem)).toBeInTheDocument();
  });

  it("asks for the template's own variables, masks the secret one and blocks saving without it", async () => {
    const user = userEvent.setup();
    renderPage("?tab=providers");
    await user.click(await screen.findByRole("button", { name: "Add provider" }));
    await user.click(screen.getByRole("radio", { name: "Custom curl" }));
    await user.type(screen.getByPlaceholderText("My provider"), "Regional");
    const models = screen.getByPlaceholderText("Eintragen und mit Enter bestätigen");
    await user.type(models, "small{Enter}");
    fireEvent.change(screen.getByLabelText("Request template"), {
      target: {
        value: `curl https://{{REGION}}.example.com/v1/chat -H "Authorization: Bearer {{API_KEY}}" -d '{"model":"{{MODEL}}","text":"{{TEXT}}"}'`,
      },
    });
    expect(await screen.findByText("Looks good — variables: REGION, API_KEY, MODEL.")).toBeInTheDocument();
    expect(screen.getByLabelText("API_KEY")).toHaveAttribute("type", "password");
    expect(screen.getByLabelText("REGION")).not.toHaveAttribute("type", "password");
    expect(screen.queryByLabelText("TEXT")).toBeNull();
    expect(screen.queryByLabelText("MODEL")).toBeNull();
    expect(screen.getByText("Fill in API_KEY to continue.")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Add provider" })).toBeDisabled();

    await user.type(screen.getByLabelText("API_KEY"), "secret-1");
    await user.click(screen.getByRole("button", { name: "Add provider" }));
    expect(await screen.findByText(REFUSAL)).toBeInTheDocument();
    expect(getSettings().providers).toEqual([]);
  });
});

describe("Speech-to-text tab", () => {
  const elevenLabs = () => document.querySelector<HTMLElement>("[data-engine='elevenlabs']")!;

  it.each([
    [401, '{"detail":{"status":"invalid_api_key","message":"Invalid API key"}}', "ElevenLabs didn't accept this key"],
    [200, '{"token":"t"}', "Einstellungen nicht verfügbar"],
  ])("checks an ElevenLabs key against the service (HTTP %i) and offers to save anyway", async (status, body, title) => {
    serve((url) => new Response(url.endsWith("/v1/single-use-token/realtime_scribe") ? body : "{}", { status }));
    const user = userEvent.setup();
    renderPage("?tab=stt");
    const card = elevenLabs();
    await user.type(await within(card).findByLabelText("Paste your ElevenLabs key"), "el-key-9876{Enter}");
    expect(await within(card).findByText(title, {}, { timeout: 3000 })).toBeInTheDocument();
    expect(requests[0]).toMatchObject({ url: "https://api.elevenlabs.io/v1/single-use-token/realtime_scribe", method: "POST" });
    expect(within(card).getByRole("button", { name: "Save anyway" })).toBeInTheDocument();
    expect(secrets.has("elevenlabs:API_KEY")).toBe(false);

    await user.click(within(card).getByRole("button", { name: "Save anyway" }));
    await waitFor(() => expect(toasts.at(-1)).toMatchObject({ kind: "error", message: "Couldn't save the key", description: REFUSAL }));
  });

  it("keeps one realtime engine on, falls back to nova-2-general and turns an engine off with its key", async () => {
    secrets.set("deepgram:API_KEY", "dg-abcd-5678");
    updateSettings({ elevenlabsRealtime: { enabled: true, model: "scribe_v2_realtime" } });
    const user = userEvent.setup();
    renderPage("?tab=stt");
    await user.click(await screen.findByRole("switch", { name: "Use Deepgram realtime for Listen" }));
    expect(getSettings().deepgram.enabled).toBe(true);
    expect(getSettings().elevenlabsRealtime.enabled).toBe(false);
    expect(toasts.at(-1)).toMatchObject({ message: "ElevenLabs realtime turned off", description: "Only one realtime engine runs at a time." });

    const deepgram = document.querySelector<HTMLElement>("[data-engine='deepgram']")!;
    expect(await within(deepgram).findByText("•••• •••• 5678")).toBeInTheDocument();
    expect(within(deepgram).getByText("Active")).toBeInTheDocument();
    await user.selectOptions(within(deepgram).getByLabelText("Model"), "Other…");
    expect(getSettings().deepgram.model).toBe("nova-2-general");

    await user.click(within(deepgram).getByRole("button", { name: "Remove Deepgram key" }));
    await waitFor(() => expect(getSettings().deepgram.enabled).toBe(false));
    expect(secrets.has("deepgram:API_KEY")).toBe(false);
    expect(toasts.at(-1)?.message).toBe("Deepgram key removed");
  });

  it("tests a speech-to-text provider and deletes the active one of two", async () => {
    const curl = 'curl http://127.0.0.1:9/v1/audio -F "file=@{{AUDIO}}"';
    updateSettings({
      sttProviders: [
        { id: "s1", name: "First", curl, responseContentPath: "text", variables: {}, createdAt: 1 },
        { id: "s2", name: "Second", curl, responseContentPath: "text", variables: {}, createdAt: 2 },
      ],
      activeSttProviderId: "s1",
    });
    serve(() => json({ text: "hello there" }));
    const user = userEvent.setup();
    renderPage("?tab=stt");
    await user.click(await screen.findByRole("button", { name: "Test First" }));
    expect(await screen.findByText("Heard: “hello there”")).toBeInTheDocument();

    await user.click(screen.getByRole("button", { name: "Actions for First" }));
    await user.click(screen.getByRole("menuitem", { name: "Delete" }));
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(getSettings().sttProviders.map((p) => p.id)).toEqual(["s2"]));
    expect(getSettings().activeSttProviderId).toBe("s2");
    await act(async () => {});
  });

  it("ends every wait when the engine cannot load: no key read stays loading, tests and removals report it", async () => {
    vi.spyOn(console, "warn").mockImplementation(() => {});
    const curl = 'curl http://127.0.0.1:9/v1/audio -F "file=@{{AUDIO}}"';
    updateSettings({
      sttProviders: [{ id: "s1", name: "First", curl, responseContentPath: "text", variables: {}, createdAt: 1 }],
      activeSttProviderId: "s1",
      providers: [
        {
          id: "p1",
          name: "Local box",
          curl: `curl http://127.0.0.1:9/v1/chat -d '{"model":"{{MODEL}}","q":"{{TEXT}}"}'`,
          responseContentPath: "text",
          streaming: false,
          streamContentPath: "",
          supportsImages: false,
          models: ["m1"],
          variables: {},
          createdAt: 1,
        },
      ],
    });
    engineFails();
    const user = userEvent.setup();
    const { unmount } = renderPage("?tab=stt");

    // The key fields stop saying "Loading…" and ask for a key.
    for (const short of ["Deepgram", "ElevenLabs"]) {
      expect(await screen.findByPlaceholderText(`Paste your ${short} key`)).toBeInTheDocument();
    }
    expect(screen.queryByPlaceholderText("Loading…")).toBeNull();

    await user.click(screen.getByRole("button", { name: "Test First" }));
    expect(await screen.findByRole("alert")).toBeInTheDocument();
    expect(screen.queryByText(/^Works/)).toBeNull();
    expect(screen.getByRole("button", { name: "Test First" })).toBeEnabled();

    // Deleting the provider still removes it; the secrets it may have left are not asked for.
    await user.click(screen.getByRole("button", { name: "Actions for First" }));
    await user.click(screen.getByRole("menuitem", { name: "Delete" }));
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(getSettings().sttProviders).toEqual([]));
    expect(toasts.at(-1)?.message).toBe("First deleted");
    unmount();

    renderPage("?tab=providers");
    await user.click(await screen.findByRole("button", { name: "Test Local box" }));
    expect(await screen.findByRole("alert")).toBeInTheDocument();
    expect(screen.queryByText(/^Works/)).toBeNull();
  });

  it("a key removal that fails shows its toast and keeps the key and the engine on", async () => {
    secrets.set("deepgram:API_KEY", "dg-abcd-5678");
    updateSettings({ deepgram: { enabled: true, model: "nova-2" } });
    const user = userEvent.setup();
    renderPage("?tab=stt");
    const deepgram = await waitFor(() => document.querySelector<HTMLElement>("[data-engine='deepgram']")!);
    expect(await within(deepgram).findByText("•••• •••• 5678")).toBeInTheDocument();

    engineFails();
    await user.click(within(deepgram).getByRole("button", { name: "Remove Deepgram key" }));
    await waitFor(() => expect(toasts.at(-1)).toMatchObject({ kind: "error", message: "Couldn't remove the key" }));
    expect(within(deepgram).getByText("•••• •••• 5678")).toBeInTheDocument();
    expect(getSettings().deepgram.enabled).toBe(true);
  });
});

describe("in the dev edition", () => {
  const OPENAI_KEY = "sk-proj-devEdition0123456789";
  const DEEPGRAM_KEY = "dg-own-key-0a1b2c3d4e5f";

  beforeEach(() => {
    build.EDITION = "dev";
    // The dev edition's own default; this page's settings store was made for the shipped one.
    updateSettings({ activeModel: null });
  });

  /** No key in the settings, as stored by the page, or anywhere else in page storage. */
  function expectNoKeyInClear(...keys: string[]) {
    const stored = [JSON.stringify(getSettings()), ...Object.keys(localStorage).map((name) => localStorage.getItem(name) ?? "")];
    for (const key of keys) for (const text of stored) expect(text).not.toContain(key);
  }

  /** OpenAI's preset picked, OPENAI_KEY typed into its key field and "Add provider" pressed. */
  async function addOpenAiWithKey() {
    const user = userEvent.setup();
    renderPage("?tab=providers");
    await user.click(await screen.findByRole("button", { name: "Add provider" }));
    await user.type(screen.getByPlaceholderText(/^Search \d+ providers$/), "OpenAI");
    await user.click(screen.getByRole("button", { name: /^OpenAI/ }));
    await user.type(screen.getByLabelText("API key"), OPENAI_KEY);
    await user.click(screen.getByRole("button", { name: "Add provider" }));
    return user;
  }

  /** The custom-curl form of a new AI provider, with its name and one model filled in. */
  async function openCustomForm(name: string, model: string) {
    const user = userEvent.setup();
    renderPage("?tab=providers");
    await user.click(await screen.findByRole("button", { name: "Add provider" }));
    await user.click(screen.getByRole("radio", { name: "Custom curl" }));
    await user.type(screen.getByPlaceholderText("My provider"), name);
    await user.type(screen.getByPlaceholderText("Eintragen und mit Enter bestätigen"), `${model}{Enter}`);
    return user;
  }

  it("keeps a preset's key in the key store, shows a refused check with its details and adds it once it answers", async () => {
    let accept = false;
    serve((url) =>
      url === "https://api.openai.com/v1/models"
        ? accept
          ? json({ data: [{ id: "gpt-4o" }] })
          : json({ error: { message: "Incorrect API key provided: sk-proj-****6789", code: "invalid_api_key" } }, 401)
        : json({}, 404),
    );
    const user = await addOpenAiWithKey();

    expect(await screen.findByText("OpenAI didn't accept this key")).toBeInTheDocument();
    const [draft] = getSettings().providers;
    expect(secrets.get(`provider:${draft.id}:API_KEY`)).toBe(OPENAI_KEY);
    await user.click(screen.getByRole("button", { name: "Show details" }));
    expect(await screen.findByText(/Incorrect API key provided/)).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Hide details" }));
    expect(screen.queryByText(/Incorrect API key provided/)).toBeNull();

    accept = true;
    await user.click(screen.getByRole("button", { name: "Check again" }));
    await waitFor(() => expect(toasts.at(-1)).toMatchObject({ message: "OpenAI added" }), { timeout: 5000 });
    expect(toasts.at(-1)?.description).toMatch(/^Key verified\./);
    const [added] = getSettings().providers;
    expect(added.curl).toContain("Authorization: Bearer {{API_KEY}}");
    expect(getSettings().activeModel).toEqual({ kind: "provider", providerId: added.id, model: "gpt-5.2" });
    expect(requests.every((r) => r.url === "https://api.openai.com/v1/models")).toBe(true);
    expectNoKeyInClear(OPENAI_KEY);
  });

  it("fails the save visibly while the keyring is locked, stores nothing and saves once it is unlocked", async () => {
    const LOCKED =
      "Der Schlüsselbund ist gesperrt oder hat nicht geantwortet (the credential store is locked). Es wurde nichts gespeichert. Entsperre den Schlüsselbund und versuche es erneut.";
    commands.secrets_set = () => {
      throw LOCKED;
    };
    serve((url) => (url === "https://api.openai.com/v1/models" ? json({ data: [{ id: "gpt-4o" }] }) : json({}, 404)));
    const user = await addOpenAiWithKey();
    expect(await screen.findByText(/Der Schlüsselbund ist gesperrt/)).toBeInTheDocument();
    expect(secrets.size).toBe(0);
    expect(toasts.filter((t) => t.kind === "success")).toEqual([]);
    expectNoKeyInClear(OPENAI_KEY);

    commands.secrets_set = ({ key, value }) => void secrets.set(String(key), String(value));
    await user.click(screen.getByRole("button", { name: "Add provider" }));
    await waitFor(() => expect(toasts.at(-1)).toMatchObject({ message: "OpenAI added" }), { timeout: 5000 });
    const [added] = getSettings().providers;
    expect(secrets.get(`provider:${added.id}:API_KEY`)).toBe(OPENAI_KEY);
    expectNoKeyInClear(OPENAI_KEY);
  });

  it("says so on the page when keys are kept unencrypted for want of a keyring", async () => {
    for (const [backend, shown] of [["file", true], ["keychain", false]] as const) {
      commands.secrets_backend = () => backend;
      const view = renderPage("?tab=providers");
      await screen.findByRole("button", { name: "Add provider" });
      await waitFor(() => expect(screen.queryByText(/API keys are kept unencrypted in secrets\.json/) !== null).toBe(shown));
      view.unmount();
    }
  });

  it("moves a key pasted into a custom template into the key store and keeps the placeholder", async () => {
    const user = await openCustomForm("Pasted", "gpt-4o");
    const editor = screen.getByLabelText("Request template");
    await user.click(editor);
    await user.paste(
      `curl https://api.openai.com/v1/chat/completions -H "Content-Type: application/json" -H "Authorization: Bearer ${OPENAI_KEY}" -d '{"model":"{{MODEL}}","messages":[{"role":"user","content":"{{TEXT}}"}]}'`,
    );
    expect(
      await screen.findByText("Moved the key out of the template into the on-device key store; the template now uses {{API_KEY}}."),
    ).toBeInTheDocument();
    expect((editor as HTMLTextAreaElement).value).toContain("Authorization: Bearer {{API_KEY}}");
    expect((editor as HTMLTextAreaElement).value).not.toContain(OPENAI_KEY);
    expect(screen.getByLabelText("API_KEY")).toHaveValue(OPENAI_KEY);
    expect(screen.getByLabelText("API_KEY")).toHaveAttribute("type", "password");

    await user.click(screen.getByRole("button", { name: "Add provider" }));
    await waitFor(() => expect(getSettings().providers).toHaveLength(1));
    const [saved] = getSettings().providers;
    expect(saved.curl).toContain("Authorization: Bearer {{API_KEY}}");
    expect(saved.variables).toEqual({});
    expect(secrets.get(`provider:${saved.id}:API_KEY`)).toBe(OPENAI_KEY);
    expectNoKeyInClear(OPENAI_KEY);
  });

  it("moves a key typed into a template when saving and says so", async () => {
    const user = await openCustomForm("Typed", "claude-haiku-4-5");
    fireEvent.change(screen.getByLabelText("Request template"), {
      target: { value: `curl https://api.anthropic.com/v1/messages -H "x-api-key: sk-ant-typed-000111222" -d '{"m":"{{MODEL}}","t":"{{TEXT}}"}'` },
    });
    await user.click(screen.getByRole("button", { name: "Add provider" }));
    await waitFor(() => expect(getSettings().providers).toHaveLength(1));
    const [saved] = getSettings().providers;
    expect(saved.curl).toBe(`curl https://api.anthropic.com/v1/messages -H "x-api-key: {{API_KEY}}" -d '{"m":"{{MODEL}}","t":"{{TEXT}}"}'`);
    expect(secrets.get(`provider:${saved.id}:API_KEY`)).toBe("sk-ant-typed-000111222");
    expect(toasts.at(-1)?.description).toContain("Moved the key out of the template into the on-device key store");
    expectNoKeyInClear("sk-ant-typed-000111222");
  });

  it("saves the user's own Deepgram key where the host reads it", async () => {
    const user = userEvent.setup();
    renderPage("?tab=stt");
    const deepgram = document.querySelector<HTMLElement>("[data-engine='deepgram']")!;
    await user.type(await within(deepgram).findByLabelText("Paste your Deepgram key"), `${DEEPGRAM_KEY}{Enter}`);
    await waitFor(() => expect(toasts.at(-1)).toMatchObject({ kind: "success", message: "Deepgram key saved" }));
    expect(secrets.get("deepgram:API_KEY")).toBe(DEEPGRAM_KEY);
    await user.click(within(deepgram).getByRole("switch", { name: "Use Deepgram realtime for Listen" }));
    expect(await within(deepgram).findByText("Active")).toBeInTheDocument();
    expectNoKeyInClear(DEEPGRAM_KEY);
  });
});

