// The page side of the host bridge. This is the only module that touches the object the host
// injects at document start (`window.__SORVANTA__`); everything else goes through the helpers
// below. It also offers a mock facility for the browser simulator and the unit tests: a command
// handler that sees every command, optional in-page emulation of the event commands, and a
// settable window label.

export type Json = unknown;

/** What the host delivers for every event: the listener id, the event name and the payload. */
export interface EventEnvelope<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EnvelopeHandler<T = unknown> = (envelope: EventEnvelope<T>) => void;
export type Unlisten = () => void;

export interface BridgeChannel {
  readonly id: number;
  onmessage: (message: unknown) => void;
  /** Unregisters the channel; later messages for it are dropped. */
  close(): void;
  toJSON(): string;
}

/** The injected object (see docs/host-bridge.md). */
export interface HostBridge {
  readonly label: string;
  invoke(cmd: string, args?: unknown): Promise<Json>;
  listen(event: string, handler: EnvelopeHandler, options?: unknown): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
  emitTo(target: string, event: string, payload?: unknown): Promise<void>;
  Channel: new (onmessage?: (message: unknown) => void) => BridgeChannel;
}

declare global {
  interface Window {
    __SORVANTA__?: HostBridge;
    __LUMERAY_MOCKED__?: boolean;
    __lumerayEmit?: (event: string, payload?: unknown) => Promise<void>;
  }
}

function injected(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__SORVANTA__;
}

// ---------------------------------------------------------------------------------------------
// Mock facility

export type MockCommandHandler = (cmd: string, args: Record<string, unknown>) => unknown;

export interface MockOptions {
  /** Serve "plugin:event|listen", "|unlisten", "|emit" and "|emit_to" inside the page. */
  shouldMockEvents?: boolean;
}

interface MockState {
  handler: MockCommandHandler;
  mockEvents: boolean;
  /** Wrapper around the command call (the simulator adjusts unlisten arguments with it). */
  wrap?: (cmd: string, args: Record<string, unknown>) => Record<string, unknown>;
  listeners: Map<number, { event: string; handler: EnvelopeHandler }>;
  nextId: number;
}

let mock: MockState | null = null;
let mockLabel: string | null = null;
let nextChannelId = 1;

class MockChannel implements BridgeChannel {
  readonly id = nextChannelId++;
  constructor(public onmessage: (message: unknown) => void = () => {}) {}
  close(): void {
    this.onmessage = () => {};
  }
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }
}

/** Replace the host by `handler` for every command. Later calls replace the handler. */
export function mockIPC(handler: MockCommandHandler, options: MockOptions = {}): void {
  mock = {
    handler,
    mockEvents: options.shouldMockEvents === true,
    listeners: mock?.listeners ?? new Map(),
    nextId: mock?.nextId ?? 1,
  };
}

/** Set the label that `currentLabel` answers while mocked. */
export function mockWindows(current: string): void {
  mockLabel = current;
}

/** Let the mocked command call rewrite arguments before they reach the handler. */
export function wrapMockedInvoke(
  wrap: (cmd: string, args: Record<string, unknown>) => Record<string, unknown>,
): void {
  if (mock) mock.wrap = wrap;
}

/** Remove every mock: commands, event emulation and label. */
export function clearMocks(): void {
  mock = null;
  mockLabel = null;
}

export function isMocked(): boolean {
  return mock !== null;
}

function asRecord(args: unknown): Record<string, unknown> {
  return args !== null && typeof args === "object" ? (args as Record<string, unknown>) : {};
}

function deliverInPage(event: string, payload: unknown): void {
  if (!mock) return;
  for (const [id, entry] of [...mock.listeners]) {
    if (entry.event !== event) continue;
    try {
      entry.handler({ event, id, payload });
    } catch (error) {
      console.error(error);
    }
  }
}

async function mockedInvoke(cmd: string, rawArgs: unknown): Promise<Json> {
  const state = mock!;
  let args = asRecord(rawArgs);
  if (state.wrap) args = state.wrap(cmd, args);
  if (state.mockEvents) {
    switch (cmd) {
      case "plugin:event|listen": {
        const id = state.nextId++;
        const handler = args.handler as EnvelopeHandler | undefined;
        if (typeof handler === "function") state.listeners.set(id, { event: String(args.event), handler });
        return id;
      }
      case "plugin:event|unlisten": {
        const id = Number(args.id ?? args.eventId);
        state.listeners.delete(id);
        return null;
      }
      case "plugin:event|emit":
        deliverInPage(String(args.event), args.payload);
        return null;
      case "plugin:event|emit_to":
        // Accepted and delivered nowhere: the page has no other windows.
        return null;
    }
  }
  return await state.handler(cmd, args);
}

// ---------------------------------------------------------------------------------------------
// The calls every other module uses

/** True when commands have somewhere to go: the injected bridge or an installed mock. */
export function hasBridge(): boolean {
  return mock !== null || injected() !== undefined;
}

/** True when the host injected its bridge into this page (the simulator never does). */
export function hasInjectedBridge(): boolean {
  return injected() !== undefined;
}

// The calls hand back the bridge's own promises: one promise a call, no wrapper awaiting it.
// Without the bridge, or with one that throws, a call rejects instead of throwing, as it would
// inside an async function.
function missingBridge(): Promise<never> {
  return Promise.reject(new Error("The host bridge is not available in this page"));
}

const settledEmpty = (): void => undefined;

// Hands the call to the bridge; a missing or throwing one rejects it.
function onBridge<T>(call: (bridge: HostBridge) => Promise<T>): Promise<T> {
  try {
    const bridge = injected();
    return bridge ? call(bridge) : missingBridge();
  } catch (error) {
    return Promise.reject(error);
  }
}

export function bridgeInvoke(cmd: string, args: unknown): Promise<Json> {
  if (mock) return mockedInvoke(cmd, args);
  return onBridge((bridge) => bridge.invoke(cmd, args));
}

async function mockedListen(event: string, handler: EnvelopeHandler): Promise<Unlisten> {
  const id = (await mockedInvoke("plugin:event|listen", { event, target: { kind: "Any" }, handler })) as number;
  return () => {
    void mockedInvoke("plugin:event|unlisten", { event, eventId: id }).catch(() => {});
  };
}

export function bridgeListen(event: string, handler: EnvelopeHandler): Promise<Unlisten> {
  if (mock) return mockedListen(event, handler);
  return onBridge((bridge) => bridge.listen(event, handler));
}

export function bridgeEmit(event: string, payload?: unknown): Promise<void> {
  if (mock) return mockedInvoke("plugin:event|emit", { event, payload }).then(settledEmpty);
  return onBridge((bridge) => bridge.emit(event, payload));
}

export function bridgeEmitTo(target: string, event: string, payload?: unknown): Promise<void> {
  if (mock) return mockedInvoke("plugin:event|emit_to", { target, event, payload }).then(settledEmpty);
  return onBridge((bridge) => bridge.emitTo(target, event, payload));
}

/** The current window's label. */
export function currentLabel(): string {
  if (mock && mockLabel !== null) return mockLabel;
  const bridge = injected();
  if (bridge) return bridge.label;
  if (mockLabel !== null) return mockLabel;
  throw new Error("The host bridge is not available in this page");
}

/** A channel for commands that stream their output back. */
export function createChannel(onmessage?: (message: unknown) => void): BridgeChannel {
  const bridge = injected();
  if (bridge && !mock) return new bridge.Channel(onmessage);
  return new MockChannel(onmessage);
}
