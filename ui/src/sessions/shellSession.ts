// The overlay's wiring of the sessions to the world: global shortcuts, the meeting-detected
// signal, window visibility, database and settings changes, the interval screenshots and the
// start-up load. The overlay calls `startSessions` on mount and
// `stopSessions` on unmount.
import { hasInjectedBridge } from "../host/bridge";
import { EVENTS, invokeCommand } from "../host/ipc";
import type { ShortcutEvent } from "../host/events";
import type { DataChange } from "../db/changeBus";
import type { Settings } from "../settings/record";
import { getSettings, settingsStore } from "../settings/settingsStore";
import { DisposerSet, settleWithin } from "./async";
import { askOps, askStore, pttDisabledReason } from "./askStore";
import { refreshAllComposers, setPermissionDenied } from "./composer";
import { listenOps, listenStore, sessionHooks } from "./listenStore";
import { listenToEvent } from "./sessionEvents";
import { publishStores } from "./publishStores";
import { shellStore } from "./shellStore";
import { SESSION_TUNING } from "./tuning";
import { DEFAULT_INTERVAL_PROMPT } from "./requestTexts";
import { clearPromptFileCache, loadDb } from "./sessionModels";

const PROMPT_REFRESH_MS = 150;
const MODEL_REFRESH_MS = 200;
const PERMISSION_TIMEOUT_MS = 3000;

const wiring = {
  started: false,
  /** Unknown (null) until the host reports it. */
  overlayVisible: null as boolean | null,
  promptTimer: null as ReturnType<typeof setTimeout> | null,
  modelTimer: null as ReturnType<typeof setTimeout> | null,
  disposers: new DisposerSet(),
  interval: { key: null as string | null, timer: null as ReturnType<typeof setInterval> | null, ticking: false },
};

const listenStatus = () => listenStore.getState().status;
const isCapturingListen = () => {
  const status = listenStatus();
  return status === "listening" || status === "paused" || status === "starting";
};

function logFailure(label: string) {
  return (error: unknown) => console.warn(label, error);
}

// ---- global shortcuts ------------------------------------------------------------------------

export function handleShortcut(payload: Partial<ShortcutEvent> | null | undefined): void {
  const action = payload?.action;
  if (typeof action !== "string" || !action) return;
  if (action === "push_to_talk") return pushToTalk(payload?.state === "released");
  if (payload?.state === "released") return;
  const shell = shellStore.getState();
  switch (action) {
    case "screenshot":
    case "region_capture": {
      const intoListen = shell.tab === "listen" && isCapturingListen();
      if (!intoListen && shell.tab !== "ask") shell.setTab("ask");
      const target = intoListen ? listenStore.getState() : askStore.getState();
      const run = action === "screenshot" ? target.captureScreen() : target.captureRegion();
      void Promise.resolve(run).catch(logFailure("[sessions] capture failed"));
      return;
    }
    case "toggle_listen": {
      shell.setTab("listen");
      const run = isCapturingListen()
        ? listenStore.getState().stop()
        : listenStatus() === "finishing"
          ? null
          : listenStore.getState().start();
      if (run) void Promise.resolve(run).catch(logFailure("[sessions] toggle_listen failed"));
      return;
    }
    case "focus_input":
      shell.setTab("ask");
      return;
    case "toggle_compact":
      void shell.toggleCompact();
      return;
    default:
      // The overlay, dashboard and window-moving shortcuts are the host's.
      return;
  }
}

/**
 * Holding the key dictates into Ask, releasing it transcribes and sends. While Listen records the
 * press only says why it does nothing, in the Listen view.
 */
function pushToTalk(released: boolean): void {
  const ask = askStore.getState();
  if (released) {
    void Promise.resolve(ask.pttStop()).catch(logFailure("[sessions] push-to-talk failed"));
    return;
  }
  const reason = pttDisabledReason(listenStatus());
  if (reason) {
    const notices = listenStore.getState().notices.filter((notice) => notice.id !== "ptt-off");
    listenStore.setState({ notices: [...notices, { id: "ptt-off", tone: "info", text: reason }] });
    shellStore.getState().setTab("listen");
  } else {
    shellStore.getState().setTab("ask");
  }
  void Promise.resolve(ask.pttStart()).catch(logFailure("[sessions] push-to-talk failed"));
}

// ---- meeting detection and window visibility -----------------------------------------------

export function handleMeetingDetected(payload: { active?: unknown; app?: unknown } | null | undefined): void {
  if (!payload) return;
  if (payload.active === false) {
    if (listenStore.getState().detectedMeeting) listenStore.setState({ detectedMeeting: null });
    return;
  }
  if (payload.active !== true || listenOps.isActive()) return;
  listenStore.setState({ detectedMeeting: { app: typeof payload.app === "string" ? payload.app : "" } });
  shellStore.getState().setTab("listen");
  if (wiring.overlayVisible === true) return;
  void settleWithin(() => invokeCommand("overlay_show"), SESSION_TUNING.ipcTimeoutMs).then((result) => {
    if (result.status !== "ok") console.warn("[sessions] overlay_show failed");
  });
}

function visibleOf(payload: unknown): boolean {
  return Boolean((payload as { visible?: unknown } | null)?.visible);
}

// ---- database changes ------------------------------------------------------------------------

function refreshPrompts(): void {
  void (async () => {
    await listenOps.refreshTabs();
    await listenOps.refreshPrompt();
  })().catch(logFailure("[sessions] prompt refresh failed"));
  void Promise.resolve(askOps.reloadPrompt()).catch(logFailure("[sessions] prompt refresh failed"));
}

export function handleDataChange(change: Partial<DataChange> | null | undefined): void {
  if (!change) return;
  switch (change.entity) {
    case "prompt":
      clearPromptFileCache();
      if (wiring.promptTimer !== null) clearTimeout(wiring.promptTimer);
      wiring.promptTimer = setTimeout(() => {
        wiring.promptTimer = null;
        refreshPrompts();
      }, PROMPT_REFRESH_MS);
      return;
    case "file":
      clearPromptFileCache();
      return;
    case "conversation": {
      const ask = askStore.getState();
      const hitsOpen = change.action === "cleared" || (change.action === "deleted" && change.id === ask.conversationId);
      if (hitsOpen && ask.conversationId !== null && ask.streamingId === null) askOps.newConversation();
      return;
    }
  }
}

// ---- interval screenshots --------------------------------------------------------------------

/** The interval screenshots' period in ms. */
export function intervalPeriodMs(settings: Pick<Settings, "capture">): number {
  const seconds = Math.round(Number(settings.capture?.intervalSeconds) || 60);
  return (
    Math.min(SESSION_TUNING.maxIntervalSeconds, Math.max(SESSION_TUNING.minIntervalSeconds, seconds)) * 1000
  );
}

function intervalKey(settings: Settings): string {
  const mode = settings.capture?.autoMode ?? "off";
  return mode === "interval" ? `interval:${intervalPeriodMs(settings)}` : mode;
}

async function intervalTick(): Promise<void> {
  if (wiring.interval.ticking) return;
  wiring.interval.ticking = true;
  try {
    const prompt = getSettings().capture?.intervalPrompt?.trim() || DEFAULT_INTERVAL_PROMPT;
    if (listenStatus() === "listening") await listenOps.intervalCapture(prompt);
    else await askOps.intervalCapture(prompt);
  } catch (error) {
    console.warn("[sessions] interval capture failed", error);
  } finally {
    wiring.interval.ticking = false;
  }
}

function clearIntervalTimer(): void {
  if (wiring.interval.timer !== null) clearInterval(wiring.interval.timer);
  wiring.interval.timer = null;
}

function syncIntervalTimer(settings: Settings): void {
  const key = intervalKey(settings);
  if (key === wiring.interval.key) return;
  wiring.interval.key = key;
  clearIntervalTimer();
  if (settings.capture?.autoMode === "interval") {
    wiring.interval.timer = setInterval(() => void intervalTick(), intervalPeriodMs(settings));
  }
  refreshAllComposers();
}

// ---- settings changes ------------------------------------------------------------------------

const same = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

export function handleSettingsChange(next: Settings, previous: Settings): void {
  askOps.syncFromSettings();
  listenOps.syncFromSettings(previous, next);
  if (!same(next.ask?.promptId, previous.ask?.promptId)) {
    void Promise.resolve(askOps.reloadPrompt()).catch(logFailure("[sessions] prompt reload failed"));
  }
  if (!same(next.providers, previous.providers) || !same(next.cli, previous.cli) || !same(next.activeModel, previous.activeModel)) {
    if (wiring.modelTimer !== null) clearTimeout(wiring.modelTimer);
    wiring.modelTimer = setTimeout(() => {
      wiring.modelTimer = null;
      void Promise.resolve(askOps.refreshModelOptions()).catch(logFailure("[sessions] model list refresh failed"));
    }, MODEL_REFRESH_MS);
  }
  if (!same(next.capture, previous.capture) || !same(next.activeModel, previous.activeModel) || !same(next.ask?.useImage, previous.ask?.useImage)) {
    refreshAllComposers();
  }
  syncIntervalTimer(next);
}

// ---- start-up load ---------------------------------------------------------------------------

async function recoverAtStartup(): Promise<void> {
  const { db, recoverInterruptedMeetings } = await loadDb();
  await settleWithin(() => db.ready(), SESSION_TUNING.dbTimeoutMs);
  const result = await settleWithin(() => recoverInterruptedMeetings(), SESSION_TUNING.dbTimeoutMs);
  if (result.status !== "ok") {
    console.warn("[sessions] recoverInterruptedMeetings failed", result.status === "error" ? result.error : result.status);
  }
}

async function loadScreenPermission(): Promise<void> {
  const result = await settleWithin(
    () => invokeCommand<{ screen?: unknown }>("permissions_status"),
    PERMISSION_TIMEOUT_MS,
  );
  if (result.status === "ok") setPermissionDenied(result.value?.screen === "denied");
}

async function startupLoad(): Promise<void> {
  const recovery = recoverAtStartup().catch(logFailure("[sessions] recoverInterruptedMeetings failed"));
  sessionHooks.startupRecovery = recovery;
  await recovery;
  void Promise.resolve()
    .then(() => listenOps.recapRecoveredMeetings())
    .catch(logFailure("[sessions] recovered-meeting recap failed"));
  const results = await Promise.allSettled([
    Promise.resolve().then(() => askOps.refreshModelOptions()),
    Promise.resolve().then(() => askOps.reloadPrompt()),
    Promise.resolve().then(async () => {
      await listenOps.refreshTabs();
      await listenOps.refreshPrompt();
    }),
    loadScreenPermission(),
  ]);
  for (const result of results) {
    if (result.status === "rejected") console.warn("[sessions] initial load failed", result.reason);
  }
  refreshAllComposers();
}

// ---- start and stop --------------------------------------------------------------------------

/** Connects the sessions to the host and runs the start-up load; a second call does nothing. */
export function startSessions(): void {
  if (wiring.started) return;
  wiring.started = true;
  publishStores();
  const add = wiring.disposers.add.bind(wiring.disposers);

  add(listenToEvent<ShortcutEvent>(EVENTS.shortcut, handleShortcut));
  add(listenToEvent(EVENTS.meetingDetected, handleMeetingDetected));
  add(
    listenToEvent(EVENTS.overlayVisibility, (payload) => {
      const visible = (payload as { visible?: unknown } | null)?.visible;
      if (typeof visible === "boolean") wiring.overlayVisible = visible;
    }),
  );
  add(listenToEvent(EVENTS.compactVisibility, (payload) => shellStore.setState({ compactVisible: visibleOf(payload) })));
  add(listenToEvent(EVENTS.dashboardVisibility, (payload) => shellStore.setState({ dashboardVisible: visibleOf(payload) })));
  add(listenToEvent<DataChange>(EVENTS.dataChanged, handleDataChange));
  if (!hasInjectedBridge()) {
    // Outside the host this window's own changes are not broadcast back; hear them directly.
    let gone = false;
    let unsubscribe: (() => void) | null = null;
    void loadDb().then(({ dataChanges }) => {
      if (!gone) unsubscribe = dataChanges.subscribe(handleDataChange);
    });
    add(() => {
      gone = true;
      unsubscribe?.();
    });
  }
  add(settingsStore.subscribe((next, previous) => handleSettingsChange(next, previous)));

  syncIntervalTimer(getSettings());
  add(() => {
    clearIntervalTimer();
    wiring.interval.key = null;
  });
  add(() => {
    if (wiring.promptTimer !== null) clearTimeout(wiring.promptTimer);
    if (wiring.modelTimer !== null) clearTimeout(wiring.modelTimer);
    wiring.promptTimer = null;
    wiring.modelTimer = null;
  });

  void startupLoad().catch(logFailure("[sessions] initial load failed"));
}

/** Removes everything `startSessions` installed; the sessions keep their state. */
export function stopSessions(): void {
  if (!wiring.started) return;
  wiring.started = false;
  wiring.overlayVisible = null;
  wiring.disposers.dispose();
}
