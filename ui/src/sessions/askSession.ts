// The Ask session: typed and dictated questions answered through the engine, stored as a
// conversation with its messages, titles and follow-up chips; retry, opening an earlier
// conversation and push-to-talk.
import type { Engine } from "../engine";
import type { ChatTurn } from "../engine/chatRequest";
import type { Message } from "../db";
import { DEFAULT_ASK_PROMPT_KEY } from "../db/builtInPrompts";
import { invokeCommand, EVENTS } from "../host/ipc";
import { t } from "../i18n";
import { loadActiveInterview } from "../interview/binding";
import { withFormat, type ActiveInterview } from "../interview/contextBlock";
import type { ModelRef } from "../settings/record";
import { getSettings, updateSettings } from "../settings/settingsStore";
import { startAnswerStream, type AnswerStream } from "./answerStream";
import { askOps, askPillFlags, askStore, initialAskFields, pttDisabledReason, type AskFields, type AskSendOptions } from "./askStore";
import { newId, settleWithin } from "./async";
import { createComposer, refreshAllComposers } from "./composer";
import type { Attachment, FileAttachment, ImageAttachment } from "./composerState";
import { listenStore, sessionHooks } from "./listenStore";
import { refreshPill } from "./pill";
import { persistQueue } from "./persistQueue";
import { ASK_REQUEST_TEXTS } from "./requestTexts";
import { resultToError, sessionErrors, toFriendly, type FriendlyError } from "./sessionErrors";
import {
  currentAnswerModel,
  engineIfLoaded,
  findPrompt,
  loadDb,
  loadEngine,
  modelIdentity,
  modelLabel,
  modelSupportsImages,
  promptFiles,
} from "./sessionModels";
import { listenToEvent, type EventUnlisten } from "./sessionEvents";
import { cleanChipText, normalizeFollowUps } from "./textHelpers";
import { SESSION_TUNING } from "./tuning";

interface SendRun {
  seq: number;
  controller: AbortController;
  restoreDraft: string | null;
  restoreAttachments: Attachment[];
  committed: boolean;
  stream: AnswerStream | null;
  assistant: Message | null;
  model: ModelRef | null;
  finalized: boolean;
}

/** Ask work that is not rendered. */
const askRuntime = {
  run: null as SendRun | null,
  runSeq: 0,
  followCtl: null as AbortController | null,
  loadSeq: 0,
  creatingConversation: null as Promise<string> | null,
  micReady: false,
  ptt: { starting: null as Promise<boolean> | null, offLevel: null as EventUnlisten | null, seq: 0 },
};

/** The interview bound to the sessions, loaded before each answer. */
export const askInterview = {
  load: (): Promise<ActiveInterview | null> => loadActiveInterview(),
};

const set = (patch: Partial<AskFields>): void => askStore.setState(patch);
const state = () => askStore.getState();

export const askComposer = createComposer({
  name: "ask",
  getComposer: () => state().composer,
  setComposer: (composer) => set({ composer }),
  getUseImage: () => state().useImage,
  getModel: () => state().model,
  onCapturing: (countdown) => {
    askPillFlags.capture = countdown === null ? { active: false } : { active: true, countdown };
    refreshPill(askStore);
  },
  onError: (error) => set({ error }),
});

function patchMessage(id: string, patch: Partial<Message>): void {
  set({ messages: state().messages.map((message) => (message.id === id ? { ...message, ...patch } : message)) });
}

function persist(label: Parameters<typeof persistQueue.push>[0], write: (db: Awaited<ReturnType<typeof loadDb>>["db"]) => Promise<unknown>) {
  void persistQueue.push(label, async () => write((await loadDb()).db));
}

function isCurrent(run: SendRun): boolean {
  return askRuntime.run === run && !run.finalized && !run.controller.signal.aborted;
}

function setSending(sending: boolean): void {
  askPillFlags.sending = sending;
  refreshPill(askStore);
}

function finalize(run: SendRun): void {
  run.finalized = true;
  // The run stays the last one until the next send; the text it streamed is in the messages.
  run.stream = null;
  if (askRuntime.run === run) setSending(false);
}

function restoreComposer(run: SendRun): void {
  if (run.restoreDraft && !state().composer.draft) askComposer.setDraft(run.restoreDraft);
  askComposer.restore(run.restoreAttachments);
}

function clearFollowUps(): void {
  askRuntime.followCtl?.abort();
  askRuntime.followCtl = null;
  set({ followUps: [], followUpsLoading: false });
}

function stopRun(): void {
  const run = askRuntime.run;
  if (!run || run.finalized) return;
  run.finalized = true;
  run.controller.abort();
  if (run.assistant) {
    const content = run.stream?.text || run.assistant.content || "";
    run.stream = null;
    const id = run.assistant.id;
    const identity = run.model ? modelIdentity(run.model) : {};
    patchMessage(id, { content, stopped: true });
    set({ streamingId: null });
    persist("message:stopped", (db) => db.conversations.updateMessage(id, { content, stopped: true, ...identity }));
  } else if (!run.committed) {
    restoreComposer(run);
  }
  setSending(false);
}

function failRun(run: SendRun, error: FriendlyError): void {
  if (run.finalized) return;
  if (run.assistant) {
    const id = run.assistant.id;
    const content = run.stream?.text || state().messages.find((m) => m.id === id)?.content || "";
    // Text that arrived before the failure is kept, marked as cut off.
    const cut = content.trim() !== "" ? { stopped: true } : {};
    patchMessage(id, { content, error: error.message, ...cut });
    set({ streamingId: null });
    persist("message:error", (db) => db.conversations.updateMessage(id, { content, error: error.message, ...cut }));
  } else if (!run.committed) {
    restoreComposer(run);
  }
  run.controller.abort();
  set({ error });
  finalize(run);
}

async function ensureConversation(): Promise<string> {
  const open = state().conversationId;
  if (open) return open;
  if (!askRuntime.creatingConversation) {
    const loadSeq = askRuntime.loadSeq;
    const creation = (async () => {
      const { db } = await loadDb();
      const result = await settleWithin(() => db.conversations.create({ mode: "ask" }), SESSION_TUNING.dbTimeoutMs);
      let id: string;
      if (result.status === "ok") id = result.value.id;
      else {
        console.warn("[sessions] creating the conversation failed");
        id = newId();
      }
      if (askRuntime.loadSeq === loadSeq && state().conversationId === null) set({ conversationId: id });
      return id;
    })();
    askRuntime.creatingConversation = creation;
    void creation.finally(() => {
      if (askRuntime.creatingConversation === creation) askRuntime.creatingConversation = null;
    });
  }
  return askRuntime.creatingConversation;
}

/**
 * The exchanges whose answer failed: a question whose reply ended in an error, or that has no
 * reply at all, and that reply. The model is not shown them, so it does not answer them again.
 */
function failedExchanges(messages: readonly Message[]): Set<Message> {
  const failed = new Set<Message>();
  let exchange: Message[] = [];
  const close = () => {
    const [question, ...replies] = exchange;
    if (question && (replies.length === 0 || replies.some((reply) => reply.error))) exchange.forEach((m) => failed.add(m));
    exchange = [];
  };
  for (const message of messages) {
    if (message.role === "user") {
      close();
      exchange = [message];
    } else if (message.role === "assistant") {
      if (exchange.length > 0) exchange.push(message);
      else if (message.error) failed.add(message);
    }
  }
  close();
  return failed;
}

function historyTurns(messages: readonly Message[]): { history: ChatTurn[]; firstExchange: boolean } {
  const turns: ChatTurn[] = [];
  let firstExchange = true;
  const failed = failedExchanges(messages);
  for (const message of messages) {
    if (message.role !== "user" && message.role !== "assistant") continue;
    let content = message.content ?? "";
    if (message.role === "assistant") {
      if (!content.trim()) continue;
      firstExchange = false;
      if (failed.has(message)) continue;
    } else {
      if (failed.has(message)) continue;
      for (const attachment of message.attachments ?? []) {
        const name = String(attachment.name ?? "");
        if (attachment.kind === "image") content += `\n\n[Image attached: ${name}]`;
        else if (attachment.kind === "file") {
          const text = String(attachment.text ?? "");
          const limit = SESSION_TUNING.historyFileExcerptChars;
          const excerpt = text.length > limit ? `${text.slice(0, limit)}\n…` : text;
          content += `\n\n[Attached file: ${name}]\n${excerpt}`;
        }
      }
      if (!content.trim()) continue;
    }
    const last = turns.at(-1);
    if (last && last.role === message.role) last.content = `${last.content ?? ""}\n\n${content}`;
    else turns.push({ role: message.role, content });
  }
  return { history: turns, firstExchange };
}

async function streamAnswer(
  run: SendRun,
  engine: Engine,
  user: Message,
  model: ModelRef,
  images: readonly ImageAttachment[],
  files: readonly FileAttachment[],
): Promise<void> {
  const messages = state().messages;
  const at = messages.findIndex((message) => message.id === user.id);
  const { history, firstExchange } = historyTurns(at < 0 ? messages : messages.slice(0, at));
  const prompt = state().prompt;
  const knowledge = await promptFiles(prompt);
  const interview = await askInterview.load().catch(() => null);
  const systemPrompt = engine.buildSystemPrompt({
    mode: "ask",
    prompt,
    files: knowledge.map((file) => ({ name: file.name, text: file.text })),
    extra: withFormat(undefined, interview),
  });
  if (!isCurrent(run)) return;
  const identity = modelIdentity(model);
  const assistant: Message = {
    id: newId(),
    conversationId: user.conversationId,
    role: "assistant",
    content: "",
    createdAt: Math.max(Date.now(), user.createdAt + 1),
    ...identity,
  };
  run.assistant = assistant;
  set({ messages: [...state().messages, assistant], streamingId: assistant.id });
  persist("message:assistant", (db) => db.conversations.addMessage({ ...assistant }));
  const userText = user.content.trim() || ASK_REQUEST_TEXTS.attachmentsOnlyUser;
  const stream = startAnswerStream({
    open: (signal) =>
      engine.streamChat({
        model,
        systemPrompt,
        history,
        user: {
          text: userText,
          images: images.map((image) => ({ base64: image.base64, mime: image.mime })),
          files: files.map((file) => ({ name: file.name, text: file.text })),
        },
        sessionKey: user.conversationId,
        signal,
        ...(interview ? { cacheableContext: interview.context } : {}),
        onSendWarning: (warning) => askComposer.setSendWarning(warning),
        purpose: "answer",
      }),
    onText: (text) => {
      if (askRuntime.run === run && !run.finalized) patchMessage(assistant.id, { content: text });
    },
    onPersist: (content) => persist("message:partial", (db) => db.conversations.updateMessage(assistant.id, { content })),
  });
  run.stream = stream;
  const onAbort = () => stream.abort();
  run.controller.signal.addEventListener("abort", onAbort, { once: true });
  const result = await stream.done;
  run.controller.signal.removeEventListener("abort", onAbort);
  if (run.finalized) return;
  if (result.status === "error") {
    failRun(run, toFriendly(result.error));
    return;
  }
  const stopped = result.status === "aborted";
  const content = result.text;
  patchMessage(assistant.id, stopped ? { content, stopped: true } : { content });
  set({ streamingId: null });
  persist("message:final", (db) =>
    db.conversations.updateMessage(assistant.id, { content, ...identity, ...(stopped ? { stopped: true } : {}) }),
  );
  finalize(run);
  if (stopped || !content.trim()) return;
  if (firstExchange) void generateTitle(engine, user.conversationId, user.content, content);
  void generateFollowUps(engine, user.conversationId, [...history, { role: "user", content: userText }], content, assistant.id);
}

async function generateTitle(engine: Engine, conversationId: string, question: string, answer: string): Promise<void> {
  const firstMessage = question.trim() || t("common.screenshot");
  const result = await settleWithin(() => engine.generateTitle({ firstMessage, answer }), SESSION_TUNING.titleTimeoutMs);
  if (result.status !== "ok" || typeof result.value !== "string") return;
  const title = cleanChipText(result.value, 80);
  if (title) persist("conversation:title", (db) => db.conversations.update(conversationId, { title }));
}

async function generateFollowUps(
  engine: Engine,
  conversationId: string,
  history: ChatTurn[],
  lastAnswer: string,
  messageId: string,
): Promise<void> {
  const settings = getSettings();
  if (!settings.smartFollowUps) return;
  askRuntime.followCtl?.abort();
  const controller = new AbortController();
  askRuntime.followCtl = controller;
  set({ followUpsLoading: true });
  const instructions = settings.followUpInstructions?.trim();
  const result = await settleWithin(
    () =>
      engine.generateFollowUps({
        mode: "ask",
        history: [...history, { role: "assistant", content: lastAnswer }],
        lastAnswer,
        ...(instructions ? { instructions } : {}),
        signal: controller.signal,
      }),
    SESSION_TUNING.followUpsTimeoutMs,
    controller.signal,
  );
  if (askRuntime.followCtl !== controller) return;
  askRuntime.followCtl = null;
  if (result.status !== "ok" || state().conversationId !== conversationId) {
    set({ followUpsLoading: false });
    return;
  }
  const followUps = normalizeFollowUps(result.value);
  set({ followUps, followUpsLoading: false });
  patchMessage(messageId, { followUps });
  persist("message:followups", (db) => db.conversations.updateMessage(messageId, { followUps }));
}

function splitAttachments(attachments: readonly Attachment[]) {
  const images = attachments.filter((a): a is ImageAttachment => a.kind === "image");
  const files = attachments.filter((a): a is FileAttachment => a.kind === "file");
  return { images, files };
}

function newRun(restoreDraft: string | null, committed: boolean): SendRun {
  const run: SendRun = {
    seq: ++askRuntime.runSeq,
    controller: new AbortController(),
    restoreDraft,
    restoreAttachments: [],
    committed,
    stream: null,
    assistant: null,
    model: null,
    finalized: false,
  };
  askRuntime.run = run;
  setSending(true);
  return run;
}

async function send(given?: string, options: AskSendOptions = {}): Promise<void> {
  stopRun();
  const draft = state().composer.draft;
  const text = (given ?? draft).trim();
  const clearDraft = !options.keepDraft && (given === undefined || text === draft.trim());
  const useComposer = !options.skipComposer;
  if (!text && !(useComposer && askComposer.hasContent()) && !options.forceCapture) return;

  const run = newRun(clearDraft ? draft : null, false);
  if (clearDraft) askComposer.setDraft("");
  clearFollowUps();
  set({ error: null });
  try {
    const settings = getSettings();
    const once = settings.capture?.autoMode === "once";
    if (once) updateSettings((current) => ({ capture: { ...current.capture, autoMode: "off" } }));
    const captured: Attachment[] = [];
    const wantsShot = options.forceCapture || ((state().useImage || once) && !(useComposer && askComposer.hasImages()));
    if (wantsShot) {
      const shot = await askComposer.captureImage({ auto: true, source: "auto", signal: run.controller.signal });
      if (shot) captured.push(shot);
    }
    const taken = useComposer
      ? await askComposer.takeForSend({ waitMs: SESSION_TUNING.attachmentWaitMs, signal: run.controller.signal })
      : [];
    run.restoreAttachments = taken;
    if (!isCurrent(run)) {
      if (!run.committed) askComposer.restore(taken);
      return;
    }
    const engine = await loadEngine();
    const model = state().model ?? currentAnswerModel(engine);
    if (!model) return failRun(run, sessionErrors.noModel());
    run.model = model;
    let { images, files } = splitAttachments([...captured, ...taken]);
    if (images.length && !modelSupportsImages(engine, model)) {
      askComposer.setSendWarning(ASK_REQUEST_TEXTS.imageDropped(images.length, modelLabel(engine, model)));
      images = [];
    } else {
      askComposer.setSendWarning(null);
    }
    const conversationId = await ensureConversation();
    if (!isCurrent(run)) {
      if (!run.committed) askComposer.restore(taken);
      return;
    }
    const kept: Attachment[] = [...images, ...files];
    const user: Message = {
      id: newId(),
      conversationId,
      role: "user",
      content: text,
      createdAt: Date.now(),
      ...(kept.length ? { attachments: kept as unknown as Message["attachments"] } : {}),
    };
    set({ messages: [...state().messages, user] });
    persist("message:user", (db) => db.conversations.addMessage({ ...user }));
    run.committed = true;
    await streamAnswer(run, engine, user, model, images, files);
  } catch (error) {
    failRun(run, toFriendly(error));
  } finally {
    if (!run.assistant && !run.finalized) finalize(run);
  }
}

async function retry(): Promise<void> {
  stopRun();
  const messages = state().messages;
  let userAt = -1;
  for (let i = messages.length - 1; i >= 0; i--) {
    if (messages[i]!.role === "user") {
      userAt = i;
      break;
    }
  }
  if (userAt < 0) return;
  const user = messages[userAt]!;
  const replies = messages.slice(userAt + 1).filter((message) => message.role === "assistant");
  const fine = replies.length > 0 && replies.every((m) => !m.error && !m.stopped && m.content.trim() !== "");
  if (fine) {
    if (state().composer.draft.trim() || askComposer.hasContent()) return send();
    return send(user.content, { keepDraft: true, skipComposer: true });
  }
  const dropped = new Set(replies.map((m) => m.id));
  set({ messages: messages.filter((message) => !dropped.has(message.id)) });
  for (const id of dropped) persist("message:remove", (db) => db.conversations.removeMessage(id));
  const engine = await loadEngine();
  const model = state().model ?? currentAnswerModel(engine);
  if (!model) {
    set({ error: sessionErrors.noModel() });
    return;
  }
  const run = newRun(null, true);
  run.model = model;
  clearFollowUps();
  set({ error: null });
  const stored = (user.attachments ?? []) as unknown as Attachment[];
  const { images, files } = splitAttachments(stored);
  try {
    await streamAnswer(run, engine, user, model, modelSupportsImages(engine, model) ? images : [], files);
  } catch (error) {
    failRun(run, toFriendly(error));
  } finally {
    if (!run.assistant && !run.finalized) finalize(run);
  }
}

async function openConversation(id: string): Promise<void> {
  stopRun();
  clearFollowUps();
  const seq = ++askRuntime.loadSeq;
  const { db } = await loadDb();
  const result = await settleWithin(() => db.conversations.messages(id), SESSION_TUNING.dbTimeoutMs);
  if (seq !== askRuntime.loadSeq) return;
  if (result.status !== "ok") {
    set({ error: resultToError(result, t("overlay.opening_the_conversation")) });
    return;
  }
  const messages = [...result.value].sort((a, b) => a.createdAt - b.createdAt);
  const lastAssistant = [...messages].reverse().find((message) => message.role === "assistant");
  set({
    conversationId: id,
    messages,
    streamingId: null,
    error: null,
    followUps: (lastAssistant?.followUps ?? []).slice(0, 4),
  });
}

function newConversation(): void {
  stopRun();
  askRuntime.loadSeq++;
  clearFollowUps();
  set({ conversationId: null, messages: [], streamingId: null, error: null });
}

async function sendChip(chip: number | string): Promise<void> {
  let text: string | undefined;
  if (typeof chip === "string") text = chip;
  else text = [...(getSettings().quickActions?.ask ?? []), ...state().followUps][chip];
  if (!text || !text.trim()) return;
  await send(text, { keepDraft: true });
}

// ---- push-to-talk ------------------------------------------------------------------------------

function endLevel(): void {
  askRuntime.ptt.offLevel?.();
  askRuntime.ptt.offLevel = null;
}

async function microphoneReady(): Promise<boolean> {
  if (askRuntime.micReady) return true;
  const status = await settleWithin(() => invokeCommand<{ microphone?: string }>("permissions_status"), 3000);
  const mic = status.status === "ok" ? status.value?.microphone : undefined;
  if (status.status !== "ok" || mic === "granted" || mic === "unsupported") {
    if (mic === "granted" || mic === "unsupported") askRuntime.micReady = true;
    return true;
  }
  if (mic === "denied") {
    set({ error: sessionErrors.micDenied() });
    return false;
  }
  const asked = await settleWithin(
    () => invokeCommand<string>("permissions_request", { kind: "microphone" }),
    SESSION_TUNING.permissionPromptTimeoutMs,
  );
  if (asked.status === "ok" && asked.value === "granted") askRuntime.micReady = true;
  else set({ error: sessionErrors.micDenied() });
  return false;
}

async function pttStart(): Promise<void> {
  if (state().ptt.active || askPillFlags.transcribing) return;
  const reason = pttDisabledReason(listenStore.getState().status);
  if (reason) {
    set({ ptt: { ...state().ptt, disabledReason: reason } });
    return;
  }
  const engine = await loadEngine();
  if (!(await engine.canTranscribe())) {
    set({ error: sessionErrors.noStt() });
    return;
  }
  if (!(await microphoneReady())) return;
  // Listen may have taken the microphone while the engine and the permission were looked at.
  const lateReason = pttDisabledReason(listenStore.getState().status);
  if (lateReason) {
    set({ ptt: { ...state().ptt, disabledReason: lateReason } });
    return;
  }
  const seq = ++askRuntime.ptt.seq;
  set({ ptt: { active: true, level: 0, disabledReason: null }, error: null });
  askRuntime.ptt.offLevel = listenToEvent<{ source?: string; level?: number; rms?: number }>(EVENTS.audioLevel, (payload) => {
    if (payload?.source !== "dictation" || !state().ptt.active || askRuntime.ptt.seq !== seq) return;
    const raw = Number(payload.level ?? payload.rms ?? 0);
    set({ ptt: { ...state().ptt, level: Math.min(1, Math.max(0, Number.isFinite(raw) ? raw : 0)) } });
  });
  const starting = settleWithin(
    () => invokeCommand("dictation_start", { deviceId: getSettings().listen?.micDeviceId ?? null }),
    SESSION_TUNING.pttStartTimeoutMs,
  ).then((result) => {
    if (result.status === "ok") return true;
    if (askRuntime.ptt.seq === seq) {
      endLevel();
      set({ ptt: { ...state().ptt, active: false, level: 0 }, error: resultToError(result, t("overlay.starting_the_microphone")) });
    }
    return false;
  });
  askRuntime.ptt.starting = starting;
  await starting;
}

async function pttStop(): Promise<void> {
  const starting = askRuntime.ptt.starting;
  if (!state().ptt.active || !starting) return;
  const seq = askRuntime.ptt.seq;
  endLevel();
  set({ ptt: { ...state().ptt, active: false, level: 0 } });
  const started = await starting;
  askRuntime.ptt.starting = null;
  if (!started || askRuntime.ptt.seq !== seq) return;
  askPillFlags.transcribing = true;
  refreshPill(askStore);
  let text = "";
  try {
    const stopped = await settleWithin(
      () => invokeCommand<{ wavBase64?: string; durationMs?: number } | null>("dictation_stop"),
      SESSION_TUNING.pttStopTimeoutMs,
    );
    if (askRuntime.ptt.seq !== seq) return;
    if (stopped.status !== "ok") return set({ error: resultToError(stopped, t("overlay.stopping_the_recording")) });
    const audio = stopped.value;
    if (!audio?.wavBase64 || (audio.durationMs ?? 0) < SESSION_TUNING.minDictationMs) return set({ error: sessionErrors.didntCatch() });
    const engine = await loadEngine();
    const language = getSettings().listen?.language;
    const heard = await settleWithin(
      () => engine.transcribe({ wavBase64: audio.wavBase64! }, { language }),
      SESSION_TUNING.pttTranscribeTimeoutMs,
    );
    if (askRuntime.ptt.seq !== seq) return;
    if (heard.status !== "ok") return set({ error: resultToError(heard, t("overlay.transcription")) });
    text = String(heard.value ?? "").trim();
    if (!text) return set({ error: sessionErrors.didntCatch() });
  } finally {
    askPillFlags.transcribing = false;
    refreshPill(askStore);
  }
  const draft = state().composer.draft.trim();
  askComposer.setDraft(draft ? `${draft} ${text}` : text);
  await send();
}

async function cancelDictation(): Promise<void> {
  const starting = askRuntime.ptt.starting;
  if (!state().ptt.active && !starting) return;
  askRuntime.ptt.seq++;
  endLevel();
  set({ ptt: { ...state().ptt, active: false, level: 0 } });
  askRuntime.ptt.starting = null;
  if (starting) await settleWithin(starting, 2000);
  await settleWithin(() => invokeCommand("dictation_cancel"), 2000);
}

// ---- prompt and model --------------------------------------------------------------------------

async function loadPrompt(id: string | null): Promise<void> {
  const prompt = await findPrompt(id, [DEFAULT_ASK_PROMPT_KEY]);
  if ((getSettings().ask?.promptId ?? null) === id) set({ prompt });
}

function setModel(model: ModelRef): void {
  set({ model });
  listenStore.setState({ model });
  updateSettings({ activeModel: model });
  refreshAllComposers();
}

async function refreshModelOptions(): Promise<void> {
  const engine = await loadEngine();
  const result = await settleWithin(() => engine.listModelOptions(), SESSION_TUNING.ipcTimeoutMs);
  const model = getSettings().activeModel ?? currentAnswerModel(engine);
  if (result.status === "ok") {
    set({ modelOptions: result.value, model });
    listenStore.setState({ modelOptions: result.value, model });
  } else {
    set({ model });
    listenStore.setState({ model });
  }
  refreshAllComposers();
}

function syncFromSettings(): void {
  const settings = getSettings();
  const engine = engineIfLoaded();
  const model = settings.activeModel ?? (engine ? currentAnswerModel(engine) : null);
  const patch: Partial<AskFields> = {};
  if (model && !sameModel(model, state().model)) {
    patch.model = model;
    if (!sameModel(model, listenStore.getState().model)) listenStore.setState({ model });
  }
  const useImage = settings.ask?.useImage ?? false;
  if (useImage !== state().useImage) patch.useImage = useImage;
  if (Object.keys(patch).length) set(patch);
}

const sameModel = (a: ModelRef | null, b: ModelRef | null) => JSON.stringify(a) === JSON.stringify(b);

function reset(): void {
  stopRun();
  askRuntime.run = null;
  askRuntime.loadSeq++;
  askRuntime.ptt.seq++;
  endLevel();
  askRuntime.ptt.starting = null;
  askRuntime.followCtl?.abort();
  askRuntime.followCtl = null;
  askComposer.reset();
  askPillFlags.sending = false;
  askPillFlags.transcribing = false;
  askPillFlags.capture = { active: false };
  askStore.setState({ ...initialAskFields(getSettings(), listenStore.getState().status) });
}

Object.assign(askOps, {
  send,
  stop: stopRun,
  newConversation,
  openConversation,
  sendChip,
  retry,
  pttStart,
  pttStop,
  setPrompt: async (id: string) => {
    updateSettings((current) => ({ ask: { ...current.ask, promptId: id } }));
    await loadPrompt(id);
  },
  setModel,
  refreshModelOptions,
  toggleUseImage: () => {
    const useImage = !state().useImage;
    set({ useImage });
    updateSettings((current) => ({ ask: { ...current.ask, useImage } }));
    askComposer.refresh();
  },
  composer: askComposer,
  cancelDictation,
  intervalCapture: async (prompt: string) => {
    if (askOps.isBusy() || askComposer.isCapturing()) return;
    await send(prompt, { forceCapture: true, keepDraft: true, skipComposer: true });
  },
  reloadPrompt: () => loadPrompt(getSettings().ask?.promptId ?? null),
  syncFromSettings,
  reset,
} satisfies Partial<typeof askOps>);

// Push-to-talk follows the Listen status.
listenStore.subscribe((next, previous) => {
  if (next.status === previous.status) return;
  const disabledReason = pttDisabledReason(next.status);
  if (disabledReason !== state().ptt.disabledReason) set({ ptt: { ...state().ptt, disabledReason } });
});

sessionHooks.refreshComposers = refreshAllComposers;
// Listen takes the microphone: a dictation in progress is given up, never sent.
sessionHooks.beforeListenMic = cancelDictation;
