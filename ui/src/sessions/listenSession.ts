// The Listen session's lifecycle: start with the permitted sources and fresh speech-service
// credentials, a meeting record per session, pause and resume, the one-second tick with its
// automatic stops, the finishing phase of a stop, and the Listen-mode tabs and prompt.
import type { Prompt, TranscriptSegment } from "../db";
import { EVENTS, invokeCommand } from "../host/ipc";
import { t } from "../i18n";
import { getBoundInterviewId, loadActiveInterview } from "../interview/binding";
import type { Settings } from "../settings/record";
import { getSettings, updateSettings } from "../settings/settingsStore";
import { DisposerSet, settleWithin, sleepUnlessAborted, type FailedSettle } from "./async";
import {
  ElapsedClock,
  liveSpeaker,
  listenHooks,
  type ListenSession,
  type StartArgs,
} from "./listenRecord";
import {
  abortFollowUps,
  initialListenFields,
  listenOps,
  listenRuntime,
  listenStore,
  sessionHooks,
  type ListenFields,
  type Notice,
  type NoticeId,
  type PauseReason,
} from "./listenStore";
import { persistQueue } from "./persistQueue";
import { resultToError, sessionErrors, stoppedSourceText, type FriendlyError } from "./sessionErrors";
import { listenToEvent, type EventUnlisten } from "./sessionEvents";
import { engineIfLoaded, findPrompt, loadDb, loadEngine } from "./sessionModels";
import { isKeyedSpeech, keyedStreamError, liveSpeechArgs, mapSttException, mapSttHostMessage, sttUnreachable } from "./sttCredentials";
import {
  clearLiveTimers,
  clipWork,
  flushLiveCommits,
  handleAudioSegment,
  handleSpeechEnd,
  handleSpeechStart,
  handleTranscript,
  isCurrent,
  removeInterim,
  resetLiveSpeakers,
} from "./transcriptIntake";
import { TranscriptionQueue } from "./transcriptionQueue";
import { setAnswerMode } from "./autoAnswers";
import { listenLevels, setListenLevels, silenceListenLevels } from "./listenLevels";
import { SESSION_TUNING } from "./tuning";
import { EngineError } from "../engine/errors";
import { EDITION } from "../shared/edition";

const T = SESSION_TUNING;
const state = () => listenStore.getState();
const set = (patch: Partial<ListenFields>): void => listenStore.setState(patch);
const runningSession = () => listenRuntime.session as ListenSession | null;
/**
 * The session clock the pill, the transcript lines and the compact window all read: the time
 * since the session's meeting started, pauses included.
 */
const sessionTime = (at: number): number => Math.max(0, at - (state().startedAt ?? at));

/** Listen work beside `listenRuntime` that only the lifecycle reads. */
const lifecycle = {
  modePrompts: [] as Prompt[],
  lastAuto: { promptId: null as string | null, confidence: 0 },
  tabsSeq: 0,
  stopSeq: 0,
};

// ---- notices -----------------------------------------------------------------------------------

export function addNotice(notice: Notice): void {
  set({ notices: [...state().notices.filter((item) => item.id !== notice.id), notice] });
}

function dismiss(...ids: NoticeId[]): void {
  const notices = state().notices;
  if (notices.some((notice) => ids.includes(notice.id))) set({ notices: notices.filter((notice) => !ids.includes(notice.id)) });
}

/**
 * The notice that offers to try the speech service again (none for a refused sign-in). It is
 * the one message of the failure: the error card stays hidden while it shows, and the host's
 * own words are behind "Details anzeigen".
 */
export function showSttRetry(error: FriendlyError = sttUnreachable().friendly): void {
  const notice: Notice = { id: "stt-retry", tone: "warning", text: error.message };
  if (error.detail) notice.detail = error.detail;
  if (error.code !== "unauthorized") {
    notice.action = {
      label: t("common.retry"),
      run: () => {
        dismiss("stt-retry");
        void (state().status === "paused" ? listenOps.resume() : listenOps.start());
      },
    };
  }
  addNotice(notice);
}

// ---- meeting writes ----------------------------------------------------------------------------

function queueMeeting(label: "meeting:end" | "meeting:pause" | "meeting:resume" | "meeting:prompt", id: string, patch: Record<string, unknown>): void {
  void persistQueue.push(label, async () => {
    const { db } = await loadDb();
    await db.meetings.update(id, patch);
  });
}

function setPrompt(prompt: Prompt | null): void {
  const previous = state().prompt;
  set({ prompt });
  const session = runningSession();
  if (session && !session.closed && prompt && prompt.id !== previous?.id) {
    queueMeeting("meeting:prompt", session.meetingId, { promptId: prompt.id, fileIds: prompt.fileIds });
  }
}

// ---- permissions and audio commands ------------------------------------------------------------

type PermissionStatus = "granted" | "denied" | "not-determined" | "unsupported" | string;

/** The sources that may be captured; null when the caller stopped being current meanwhile. */
async function checkPermissions(
  wantMic: boolean,
  wantSystem: boolean,
  current: () => boolean,
): Promise<{ mic: boolean; system: boolean } | null> {
  const reply = await settleWithin(() => invokeCommand<Record<string, PermissionStatus>>("permissions_status"), 3000);
  if (!current()) return null;
  if (reply.status !== "ok" || typeof reply.value !== "object" || reply.value === null) throw sttUnreachable();
  let micStatus = reply.value.microphone;
  if (wantMic && micStatus === "not-determined") {
    const asked = await settleWithin(
      () => invokeCommand<PermissionStatus>("permissions_request", { kind: "microphone" }),
      T.permissionPromptTimeoutMs,
    );
    if (!current()) return null;
    if (asked.status === "ok" && typeof asked.value === "string") micStatus = asked.value;
  }
  let mic = wantMic;
  let system = wantSystem;
  const systemStatus = reply.value.systemAudio;
  if (system && (systemStatus === "denied" || systemStatus === "unsupported")) {
    system = false;
    if (mic) addNotice({ id: "mic-only", tone: "warning", text: t("overlay.system_audio_isn_t_available_listening_to_your_mic_only") });
  }
  if (mic && micStatus !== "granted") {
    mic = false;
    if (system) addNotice({ id: "system-only", tone: "warning", text: t("overlay.microphone_access_is_off_listening_to_system_audio_only") });
  }
  return { mic, system };
}

function audioCommand<R>(name: "listen_start" | "listen_stop", limitMs: number, args?: Record<string, unknown>) {
  return listenRuntime.audio.run(() => settleWithin(() => invokeCommand<R>(name, args), limitMs));
}

async function sessionLanguage(): Promise<string> {
  const interview = await loadActiveInterview().catch(() => null);
  const language = interview?.prep?.language === "en" ? "en" : "de";
  set({ language });
  return language;
}

function sttLanguage(): string {
  return state().language || getSettings().listen?.language || "de";
}

function asFailure(error: unknown): FriendlyError {
  if (error instanceof EngineError) return error.friendly;
  return mapSttException(error).friendly;
}

// ---- the session record ------------------------------------------------------------------------

function createSession(gen: number, meetingId: string, startArgs: StartArgs): ListenSession {
  const now = Date.now();
  let transcriber!: TranscriptionQueue;
  const session: ListenSession = {
    gen,
    meetingId,
    startArgs,
    startSources: { mic: startArgs.mic.enabled, system: startArgs.system.enabled },
    disposers: new DisposerSet(),
    elapsed: new ElapsedClock(),
    tick: null,
    stillThereTimer: null,
    levelTimer: null,
    levelBuf: null,
    openInterim: { you: null, them: null },
    lastSpeechAt: now,
    nextStillThereAt: T.stillThereEveryMs,
    linesSinceClassify: 0,
    lastClassifyAt: now,
    sttErrorShown: false,
    speculativeBlockedAt: null,
    closed: false,
    resuming: false,
    dg: { you: liveSpeaker(startArgs.mic.enabled), them: liveSpeaker(startArgs.system.enabled) },
    dgWaiters: new Set(),
    dgCommits: new Set(),
    scheduler: undefined as never,
    speculative: undefined as never,
    transcriber: undefined as never,
    onCommitted: () => {
      session.linesSinceClassify++;
      if (session.linesSinceClassify >= T.classifyEveryLines) void classify(session);
    },
  };
  session.scheduler = listenHooks.createScheduler(session);
  session.speculative = listenHooks.createSpeculative(session);
  transcriber = new TranscriptionQueue(T.transcribeConcurrency, clipWork(session, () => transcriber));
  session.transcriber = transcriber;
  return session;
}

function subscribe(session: ListenSession): EventUnlisten[] {
  const on = <P>(name: string, handler: (payload: P) => void) => session.disposers.add(listenToEvent<P>(name, handler));
  return [
    on(EVENTS.audioSpeechStart, (payload: { source?: unknown }) => handleSpeechStart(session, payload)),
    on(EVENTS.audioSegment, (payload: Record<string, unknown>) => handleAudioSegment(session, payload)),
    on(EVENTS.audioTranscript, (payload: Record<string, unknown>) => handleTranscript(session, payload)),
    on(EVENTS.audioSpeechEnd, (payload: { source?: unknown }) => handleSpeechEnd(session, payload)),
    on(EVENTS.audioError, (payload: Record<string, unknown>) => handleAudioError(session, payload)),
    on(EVENTS.audioLevel, (payload: { source?: unknown; level?: unknown }) => handleLevel(session, payload)),
    on(EVENTS.audioState, (payload: { mic?: unknown; system?: unknown }) => {
      if (isCurrent(session)) set({ sources: { mic: payload?.mic === true, system: payload?.system === true } });
    }),
  ];
}

function handleAudioError(session: ListenSession, payload: Record<string, unknown>): void {
  if (!isCurrent(session)) return;
  if (payload?.kind === "deepgram" || payload?.kind === "elevenlabs") {
    const error = isKeyedSpeech(session.startArgs) ? keyedStreamError(payload.message) : mapSttHostMessage(payload.message);
    set({ error, transcriptionFailed: true });
    void pauseFor("user");
    showSttRetry(error);
    return;
  }
  const system = payload?.source === "system";
  addNotice({
    id: system ? "audio-error-system" : "audio-error-mic",
    tone: "warning",
    text: stoppedSourceText(system, typeof payload?.message === "string" ? payload.message : ""),
  });
}

function handleLevel(session: ListenSession, payload: { source?: unknown; level?: unknown }): void {
  if (!isCurrent(session) || state().status !== "listening") return;
  const source = payload?.source;
  if (source !== "mic" && source !== "system") return;
  const raw = typeof payload.level === "number" && Number.isFinite(payload.level) ? payload.level : 0;
  session.levelBuf = { ...(session.levelBuf ?? listenLevels.getState()), [source]: Math.min(1, Math.max(0, raw)) };
  if (session.levelTimer !== null) return;
  session.levelTimer = setTimeout(() => {
    session.levelTimer = null;
    const levels = session.levelBuf;
    session.levelBuf = null;
    if (levels && isCurrent(session) && state().status === "listening") setListenLevels(levels);
  }, getSettings().reduceMotion ? T.levelsReducedMotionMs : T.levelsThrottleMs);
}

function dropLevels(session: ListenSession): void {
  if (session.levelTimer !== null) clearTimeout(session.levelTimer);
  session.levelTimer = null;
  session.levelBuf = null;
  silenceListenLevels();
}

function dropOpenLines(session: ListenSession): void {
  for (const speaker of ["you", "them"] as const) {
    const id = session.openInterim[speaker];
    session.openInterim[speaker] = null;
    if (id) removeInterim(id);
  }
}

function clearStillThere(session: ListenSession): void {
  if (session.stillThereTimer !== null) clearTimeout(session.stillThereTimer);
  session.stillThereTimer = null;
}

/** Ends a session record once: timers, jobs, subscriptions, and the meeting is marked ended. */
function closeSession(session: ListenSession): void {
  if (session.closed) return;
  session.closed = true;
  session.speculative.dispose();
  if (session.tick !== null) clearInterval(session.tick);
  session.tick = null;
  clearStillThere(session);
  dropLevels(session);
  clearLiveTimers(session);
  session.transcriber.abortAll();
  session.scheduler.dispose();
  session.disposers.dispose();
  if (listenRuntime.session === session) listenRuntime.session = null;
  queueMeeting("meeting:end", session.meetingId, { status: "ended", endedAt: Date.now() });
}

// ---- tick --------------------------------------------------------------------------------------

function onTick(session: ListenSession): void {
  if (!isCurrent(session)) return;
  const now = Date.now();
  const listen = getSettings().listen;
  for (const speaker of ["you", "them"] as const) {
    const id = session.openInterim[speaker];
    if (!id) continue;
    const line = state().interim.find((item) => item.id === id);
    if (!line || now - line.startedAt > T.interimMaxAgeMs) {
      removeInterim(id);
      session.openInterim[speaker] = null;
    }
  }
  if (state().status === "listening") set({ elapsedMs: sessionTime(now) });
  const minutes = listen?.silenceAutoStopMinutes ?? 0;
  if (minutes > 0 && now - session.lastSpeechAt >= minutes * 60_000) {
    addNotice({ id: "auto-stopped", tone: "info", text: t("overlay.stopped_after_count_minutes_without_any_speech", { count: minutes }) });
    void stop();
    return;
  }
  if (listen?.hourlyCheck && !state().stillThere && session.elapsed.value(now) >= session.nextStillThereAt) {
    set({ stillThere: { deadline: now + T.stillThereGraceMs } });
    clearStillThere(session);
    session.stillThereTimer = setTimeout(() => {
      session.stillThereTimer = null;
      if (!isCurrent(session) || !state().stillThere) return;
      set({ stillThere: null });
      addNotice({ id: "auto-stopped", tone: "info", text: t("overlay.stopped_because_still_transcribing_wasn_t_confirmed") });
      void stop();
    }, T.stillThereGraceMs);
  }
  if (now - session.lastClassifyAt >= T.classifyEveryMs && session.linesSinceClassify > 0) void classify(session);
}

async function classify(session: ListenSession): Promise<void> {
  session.linesSinceClassify = 0;
  session.lastClassifyAt = Date.now();
  const selection = state().modeSelection;
  const segments = state().segments;
  if (selection.kind !== "auto" || lifecycle.modePrompts.length < 2 || segments.length < 3) return;
  let result: { context: string; confidence: number };
  try {
    const engine = engineIfLoaded() ?? (await loadEngine());
    result = engine.classifyContext(segments.slice(-40));
  } catch {
    return;
  }
  if (!isCurrent(session) || result.confidence < T.classifyMinConfidence) return;
  const prompt = lifecycle.modePrompts.find((item) => item.listenContext === result.context);
  if (!prompt) return;
  lifecycle.lastAuto = { promptId: prompt.id, confidence: result.confidence };
  const previous = state().modeSelection.promptId;
  set({ modeSelection: { kind: "auto", promptId: prompt.id, confidence: result.confidence } });
  if (previous !== prompt.id) applySelectedPrompt();
}

// ---- tabs and prompt ---------------------------------------------------------------------------

function selectedPromptId(): string | null {
  return state().modeSelection.promptId ?? lifecycle.modePrompts[0]?.id ?? null;
}

function applySelectedPrompt(): void {
  if (getSettings().listen?.promptId) return;
  const id = selectedPromptId();
  const prompt = lifecycle.modePrompts.find((item) => item.id === id);
  if (prompt) setPrompt(prompt);
}

async function refreshTabs(): Promise<void> {
  const seq = ++lifecycle.tabsSeq;
  const { db } = await loadDb();
  const result = await settleWithin(() => db.prompts.listenModes(), T.dbTimeoutMs);
  if (seq !== lifecycle.tabsSeq || result.status !== "ok" || !Array.isArray(result.value)) return;
  const prompts = result.value.slice(0, T.maxListenTabs);
  lifecycle.modePrompts = prompts;
  const tabs = prompts.map((prompt) => ({
    promptId: prompt.id,
    label: prompt.name.trim().split(/\s+/).filter(Boolean).slice(0, 2).join(" ") || t("common.mode"),
  }));
  const selection = state().modeSelection;
  const patch: Partial<ListenFields> = { tabs };
  if (selection.promptId !== null && !prompts.some((prompt) => prompt.id === selection.promptId)) {
    patch.modeSelection = { kind: "auto", promptId: prompts[0]?.id ?? null, confidence: 0 };
  }
  set(patch);
  if (!getSettings().listen?.promptId) applySelectedPrompt();
}

async function refreshPrompt(): Promise<void> {
  const chosen = getSettings().listen?.promptId ?? null;
  let prompt: Prompt | null = chosen ? await findPrompt(chosen, []) : null;
  if (!prompt) {
    const id = selectedPromptId();
    prompt = lifecycle.modePrompts.find((item) => item.id === id) ?? null;
  }
  prompt ??= await findPrompt(null, ["listen-general", "general-assistant"]);
  setPrompt(prompt);
}

// ---- start -------------------------------------------------------------------------------------

/** Whatever else holds the microphone gives it up before Listen takes it. */
async function releaseMicrophone(): Promise<void> {
  try {
    await sessionHooks.beforeListenMic();
  } catch (error) {
    console.warn("[sessions] before listening failed", error);
  }
}

const SNAPSHOT_FIELDS = [
  "status",
  "notices",
  "modeSelection",
  "stillThere",
  "detectedMeeting",
  "interim",
  "elapsedMs",
  "segments",
  "answers",
  "followUps",
  "meetingId",
  "startedAt",
] as const satisfies readonly (keyof ListenFields)[];

function clearLastContent(): void {
  runningSession()?.speculative.reset();
  listenRuntime.answer?.abort();
  listenRuntime.answer = null;
  abortFollowUps();
  set({
    segments: [],
    interim: [],
    answers: [],
    streamingAnswerId: null,
    speculativeAnswerId: null,
    responseQueued: false,
    followUps: [],
    meetingId: null,
    startedAt: null,
    elapsedMs: 0,
    error: null,
    stillThere: null,
  });
}

async function start(): Promise<void> {
  if (listenRuntime.stopping) await listenRuntime.stopping;
  const before = state();
  if (["starting", "listening", "paused", "finishing"].includes(before.status)) return;
  const saved = Object.fromEntries(SNAPSHOT_FIELDS.map((key) => [key, before[key]])) as Partial<ListenFields>;
  const gen = ++listenRuntime.gen;
  listenRuntime.startPause = null;
  const leftContent = before.status === "ended" || before.segments.length > 0 || before.answers.length > 0 || before.meetingId !== null;
  set({
    status: "starting",
    error: null,
    notices: [],
    stillThere: null,
    detectedMeeting: null,
    interim: [],
    elapsedMs: 0,
    heardSpeech: false,
    transcriptionFailed: false,
    modeSelection: {
      kind: "auto",
      promptId: lifecycle.lastAuto.promptId ?? lifecycle.modePrompts[0]?.id ?? null,
      confidence: lifecycle.lastAuto.confidence,
    },
  });
  const current = () => listenRuntime.gen === gen && state().status === "starting";
  const fail = (error: FriendlyError) => {
    if (listenRuntime.gen !== gen) return;
    set({ ...saved, error });
  };

  await settleWithin(Promise.all([releaseMicrophone(), sessionHooks.startupRecovery]), 3000);
  if (!current()) return;

  const listen = getSettings().listen;
  let permitted: { mic: boolean; system: boolean } | null;
  let speech: Pick<StartArgs, "deepgram" | "elevenlabs">;
  try {
    permitted = await checkPermissions(listen.captureMic, listen.captureSystem, current);
    if (!permitted) return;
    if (!permitted.mic && !permitted.system) {
      fail(sessionErrors.noAudioSource());
      return;
    }
    await sessionLanguage();
    if (!current()) return;
    speech = await liveSpeechArgs(sttLanguage(), permitted);
    if (!speech.deepgram && !speech.elevenlabs && EDITION === "dev") {
      // Without a live stream the clips go to the speech-to-text provider; with none set up
      // nothing would ever be transcribed.
      const engine = await loadEngine();
      if (!current()) return;
      if (!(await engine.canTranscribe())) {
        if (current()) fail(sessionErrors.noStt());
        return;
      }
    }
  } catch (error) {
    if (!current()) return;
    const friendly = asFailure(error);
    fail(friendly);
    showSttRetry(friendly);
    return;
  }
  if (!current()) return;

  if (leftContent) clearLastContent();
  await refreshTabs();
  await refreshPrompt();
  if (!current()) return;

  const prompt = state().prompt;
  const interviewId = getBoundInterviewId();
  const { db } = await loadDb();
  const created = await settleWithin(
    () => {
      const title = sessionHooks.meetingTitle(Date.now());
      return db.meetings.create({
        promptId: prompt?.id ?? null,
        fileIds: prompt?.fileIds ?? [],
        ...(interviewId ? { interviewId } : {}),
        ...(title ? { title } : {}),
      });
    },
    T.dbTimeoutMs,
  );
  const meetingId = created.status === "ok" ? created.value?.id : undefined;
  // The session's clock starts with its meeting, which the compact window reads.
  const sessionStart = created.status === "ok" ? created.value?.startedAt : undefined;
  if (!current()) {
    if (meetingId) queueMeeting("meeting:end", meetingId, { status: "ended", endedAt: Date.now() });
    return;
  }
  if (!meetingId) {
    const failed: FailedSettle = created.status === "ok" ? { status: "error", error: new Error("Failed to create meeting") } : created;
    fail(resultToError(failed, t("overlay.creating_the_meeting")));
    return;
  }

  const startArgs: StartArgs = {
    mic: { enabled: permitted.mic, deviceId: listen.micDeviceId ?? null },
    system: { enabled: permitted.system, deviceId: listen.systemDeviceId ?? null },
    ...speech,
  };
  const session = createSession(gen, meetingId, startArgs);
  listenRuntime.session = session;
  set({ meetingId });
  const subscriptions = subscribe(session);
  await settleWithin(Promise.all(subscriptions.map((unlisten) => unlisten.ready)), 2000);
  if (!current()) {
    closeSession(session);
    return;
  }

  const started = await audioCommand("listen_start", T.ipcTimeoutMs, { ...startArgs });
  if (!current()) {
    if (started.status === "ok") void audioCommand("listen_stop", T.listenStopTimeoutMs);
    closeSession(session);
    return;
  }
  if (started.status !== "ok") {
    closeSession(session);
    set({ meetingId: null });
    fail(resultToError(started, t("overlay.starting_to_listen")));
    return;
  }

  const at = Date.now();
  session.elapsed.start(at);
  session.lastSpeechAt = at;
  session.lastClassifyAt = at;
  session.tick = setInterval(() => onTick(session), T.tickMs);

  const status = await settleWithin(() => invokeCommand<{ mic?: unknown; system?: unknown }>("listen_status"), 2000);
  if (!current() || !isCurrent(session)) return;
  const sources =
    status.status === "ok" && status.value && typeof status.value === "object"
      ? { mic: status.value.mic === true, system: status.value.system === true }
      : { ...permitted };
  const startedAt = typeof sessionStart === "number" && sessionStart <= at ? sessionStart : at;
  silenceListenLevels();
  set({ status: "listening", startedAt, elapsedMs: at - startedAt, sources });
  const pending = listenRuntime.startPause;
  listenRuntime.startPause = null;
  if (pending) await pauseFor(pending);
}

function cancelStart(): void {
  listenRuntime.gen++;
  listenRuntime.startPause = null;
  const session = runningSession();
  if (session) closeSession(session);
  set({ status: "idle", meetingId: null });
}

// ---- pause and resume --------------------------------------------------------------------------

async function pauseFor(reason: PauseReason): Promise<void> {
  const session = runningSession();
  if (state().status === "starting") {
    listenRuntime.startPause = reason;
    return;
  }
  if (state().status !== "listening" || !session || !isCurrent(session)) return;
  const now = Date.now();
  session.elapsed.pause(now);
  session.scheduler.hold(true);
  session.speculative.reset();
  if (state().stillThere || session.stillThereTimer !== null) {
    clearStillThere(session);
    session.nextStillThereAt = session.elapsed.value(now) + T.stillThereEveryMs;
    set({ stillThere: null });
  }
  dropOpenLines(session);
  resetLiveSpeakers(session);
  dropLevels(session);
  set({ status: "paused", elapsedMs: sessionTime(now), responseQueued: false });
  if (reason === "tab") {
    addNotice({
      id: "paused-tab",
      tone: "info",
      text: t("overlay.paused_you_switched_to_ask"),
      action: { label: t("common.resume"), run: () => void listenOps.resume() },
    });
  }
  queueMeeting("meeting:pause", session.meetingId, { status: "paused" });
  const stopped = await audioCommand("listen_stop", T.ipcTimeoutMs);
  if (stopped.status !== "ok") console.warn("[sessions] listen_stop on pause failed", stopped);
}

async function resume(): Promise<void> {
  const session = runningSession();
  if (state().status !== "paused" || !session || !isCurrent(session) || session.resuming) return;
  await settleWithin(releaseMicrophone(), 3000);
  if (state().status !== "paused" || !isCurrent(session) || session.resuming) return;
  if (state().error?.code === "unauthorized") return;
  session.resuming = true;
  const current = () => isCurrent(session) && state().status === "paused";
  try {
    const listen = getSettings().listen;
    let args: StartArgs;
    try {
      const permitted = await checkPermissions(
        session.startSources.mic && listen.captureMic,
        session.startSources.system && listen.captureSystem,
        current,
      );
      if (!permitted) return;
      if (!permitted.mic && !permitted.system) {
        set({ error: sessionErrors.noAudioSource() });
        return;
      }
      await sessionLanguage();
      if (!current()) return;
      const speech = await liveSpeechArgs(sttLanguage(), permitted);
      if (!current()) return;
      args = {
        mic: { ...session.startArgs.mic, enabled: permitted.mic },
        system: { ...session.startArgs.system, enabled: permitted.system },
        deepgram: null,
        ...speech,
      };
    } catch (error) {
      if (!current()) return;
      const friendly = asFailure(error);
      set({ error: friendly });
      showSttRetry(friendly);
      return;
    }
    session.startArgs = args;
    session.dg.you.active = args.mic.enabled;
    session.dg.them.active = args.system.enabled;

    const at = Date.now();
    session.elapsed.resume(at);
    session.lastSpeechAt = at;
    dismiss("paused-tab", "stt-retry");
    set({ status: "listening", elapsedMs: sessionTime(at), error: null });
    session.scheduler.release();
    queueMeeting("meeting:resume", session.meetingId, { status: "live" });

    const started = await audioCommand("listen_start", T.ipcTimeoutMs, { ...args });
    if (started.status === "ok") {
      if (!isCurrent(session)) return;
      const status = await settleWithin(() => invokeCommand<{ mic?: unknown; system?: unknown }>("listen_status"), 2000);
      if (status.status === "ok" && status.value && typeof status.value === "object" && isCurrent(session)) {
        set({ sources: { mic: status.value.mic === true, system: status.value.system === true } });
      }
      return;
    }
    if (isCurrent(session) && state().status === "listening") {
      session.elapsed.pause(Date.now());
      session.scheduler.hold(false);
      set({ status: "paused", error: resultToError(started, t("overlay.resuming")) });
      queueMeeting("meeting:pause", session.meetingId, { status: "paused" });
    }
  } finally {
    session.resuming = false;
  }
}

// ---- stop --------------------------------------------------------------------------------------

function waitForAnswerEnd(limitMs: number): Promise<boolean> {
  if (!listenOps.isAnswering()) return Promise.resolve(true);
  return new Promise<boolean>((resolve) => {
    const finish = (ended: boolean) => {
      clearTimeout(timer);
      unsubscribe();
      resolve(ended);
    };
    const unsubscribe = listenStore.subscribe(() => {
      if (!listenOps.isAnswering()) finish(true);
    });
    const timer = setTimeout(() => finish(!listenOps.isAnswering()), limitMs);
  });
}

async function finishing(session: ListenSession, wasListening: boolean, startedAt: number): Promise<void> {
  const deadline = startedAt + T.stopDrainMs;
  const live = session.dg.you.active || session.dg.them.active;
  if (wasListening) {
    await audioCommand("listen_stop", T.listenStopTimeoutMs + (live ? T.dgStopExtraMs : 0));
    if (live) await sleepUnlessAborted(T.dgFinalGraceMs);
  }
  const drained = await session.transcriber.drain(Math.max(0, deadline - Date.now()));
  if (!drained) session.transcriber.abortAll();
  await flushLiveCommits(session, Math.max(0, deadline - Date.now()));

  const mode = state().autoResponses;
  if (mode !== "questions" && mode !== "pause") return;
  if (listenOps.isAnswering()) {
    if (!(await waitForAnswerEnd(T.finalAnswerWaitMs))) return;
  }
  const candidate = session.scheduler.finalQuestion(state().segments);
  if (!candidate) return;
  session.scheduler.markAnswered(candidate);
  const { LISTEN_REQUEST_TEXTS } = await import("./requestTexts");
  await settleWithin(
    () =>
      listenOps.runAnswer({
        trigger: "auto",
        question: candidate.question,
        userText: candidate.question,
        extra: LISTEN_REQUEST_TEXTS.questionExtra,
        segmentId: candidate.segmentId,
        manual: false,
      }),
    T.finalAnswerWaitMs,
  );
}

function stop(): Promise<void> {
  const status = state().status;
  if (status === "starting") {
    cancelStart();
    return Promise.resolve();
  }
  if (listenRuntime.stopping) return listenRuntime.stopping;
  const session = runningSession();
  if (!session || (status !== "listening" && status !== "paused")) return Promise.resolve();

  const wasListening = status === "listening";
  const startedAt = Date.now();
  session.elapsed.pause(startedAt);
  if (session.tick !== null) clearInterval(session.tick);
  session.tick = null;
  clearStillThere(session);
  dropLevels(session);
  session.scheduler.hold(false);
  session.speculative.reset();
  dropOpenLines(session);
  set({ status: "finishing", elapsedMs: sessionTime(startedAt), stillThere: null });

  const run = (async () => {
    const result = await settleWithin(() => finishing(session, wasListening, startedAt), T.stopBudgetMs);
    if (result.status !== "ok") console.warn(`[sessions] stop: finishing ended by ${result.status}`, result);
    if (session.closed && state().status !== "finishing") return;
    const elapsedMs = session.elapsed.value(Date.now());
    closeSession(session);
    set({ status: "ended", interim: [], responseQueued: false, stillThere: null, elapsedMs });
    const segments: TranscriptSegment[] = state().segments;
    try {
      listenHooks.stopped(session.meetingId, segments, elapsedMs);
    } catch (error) {
      console.warn("[sessions] recap at stop failed", error);
    }
  })();
  const whole = run.finally(() => {
    if (listenRuntime.stopping === whole) listenRuntime.stopping = null;
  });
  listenRuntime.stopping = whole;
  return whole;
}

async function startNew(): Promise<void> {
  if (listenOps.isActive()) {
    await stop();
    if (listenRuntime.stopping) await listenRuntime.stopping;
  }
  clearLastContent();
  set({ status: "idle" });
  await start();
}

// ---- settings-driven choices -------------------------------------------------------------------

function selectTab(promptId: string | null): void {
  set({
    modeSelection:
      promptId === null
        ? {
            kind: "auto",
            promptId: lifecycle.lastAuto.promptId ?? lifecycle.modePrompts[0]?.id ?? null,
            confidence: lifecycle.lastAuto.confidence,
          }
        : { kind: "manual", promptId },
  });
  applySelectedPrompt();
}

function confirmStillThere(): void {
  const session = runningSession();
  if (session) {
    clearStillThere(session);
    session.nextStillThereAt = session.elapsed.value(Date.now()) + T.stillThereEveryMs;
  }
  set({ stillThere: null });
}

const baseSync = listenOps.syncFromSettings;
const baseReset = listenOps.reset;

function syncFromSettings(previous: Settings, next: Settings): void {
  baseSync(previous, next);
  const before = previous?.listen;
  const after = next?.listen;
  if (!after) return;
  if (before?.speculativeAnswers !== after.speculativeAnswers) runningSession()?.speculative.refresh();
  if (after.autoResponses !== state().autoResponses) setAnswerMode(after.autoResponses, false);
  if (before?.language !== after.language && after.language !== state().language) set({ language: after.language });
  if (before?.promptId !== after.promptId) void refreshPrompt();
}

function reset(): void {
  const session = runningSession();
  if (session) closeSession(session);
  listenRuntime.stopping = null;
  listenRuntime.startPause = null;
  baseReset();
  listenStore.setState({ ...initialListenFields() });
}

Object.assign(listenOps, {
  start,
  stop,
  startNew,
  pauseFor,
  resume,
  refreshTabs,
  refreshPrompt,
  selectTab,
  setPrompt: (promptId: string) => {
    updateSettings((current) => ({ listen: { ...current.listen, promptId } }));
    void refreshPrompt();
  },
  setLanguage: (language: string) => {
    set({ language });
    if (getSettings().listen?.language !== language) updateSettings((current) => ({ listen: { ...current.listen, language } }));
  },
  confirmStillThere,
  syncFromSettings,
  reset,
} satisfies Partial<typeof listenOps>);
