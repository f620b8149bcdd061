import type { HarnessPersistence } from "../db/sqlJsDriver";

// Where the simulator keeps its database between page loads: the whole image in IndexedDB,
// shared by every simulator tab of the browser, with a notice to the other tabs after each save.

export const HARNESS_DB_NAME = "lumeray-harness";
export const HARNESS_DB_VERSION = 1;
export const HARNESS_STORE = "sqlite";
export const HARNESS_IMAGE_KEY = "lumeray.db";
export const HARNESS_CHANNEL = "lumeray-harness-db";

export interface SavedNotice {
  type: "saved";
  from: string;
}

export interface IndexedDbPersistence extends HarnessPersistence {
  /** This tab's id in the save notices. */
  readonly tabId: string;
  /** Closes the channel and the database connection (tests and page teardown). */
  close(): void;
}

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error("IndexedDB request failed"));
  });
}

function completion(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error("IndexedDB transaction failed"));
    tx.onabort = () => reject(tx.error ?? new Error("IndexedDB transaction aborted"));
  });
}

function openStore(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const req = factory.open(HARNESS_DB_NAME, HARNESS_DB_VERSION);
    req.onupgradeneeded = () => {
      if (!req.result.objectStoreNames.contains(HARNESS_STORE)) req.result.createObjectStore(HARNESS_STORE);
    };
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error ?? new Error("IndexedDB could not be opened"));
  });
}

function asBytes(value: unknown): Uint8Array | null {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return null;
}

function indexedDbFactory(): IDBFactory | null {
  return typeof indexedDB === "undefined" ? null : indexedDB;
}

/** The IndexedDB persistence, or null when the page has no IndexedDB (memory only then). */
export function createIndexedDbPersistence(): IndexedDbPersistence | null {
  const factory = indexedDbFactory();
  if (!factory) return null;
  const tabId = crypto.randomUUID();
  const callbacks = new Set<() => void>();
  const channel = typeof BroadcastChannel === "undefined" ? null : new BroadcastChannel(HARNESS_CHANNEL);
  // Node keeps a process alive for an open channel; a page does not care.
  (channel as unknown as { unref?: () => void } | null)?.unref?.();
  channel?.addEventListener("message", (event: MessageEvent) => {
    const notice = event.data as Partial<SavedNotice> | null;
    if (!notice || notice.type !== "saved" || notice.from === tabId) return;
    for (const callback of callbacks) callback();
  });

  let connection: Promise<IDBDatabase> | null = null;
  function database(): Promise<IDBDatabase> {
    if (!connection) {
      const attempt = openStore(factory!);
      connection = attempt;
      attempt.catch(() => {
        if (connection === attempt) connection = null;
      });
    }
    return connection;
  }

  return {
    tabId,
    async load() {
      const idb = await database();
      const value = await request(idb.transaction(HARNESS_STORE, "readonly").objectStore(HARNESS_STORE).get(HARNESS_IMAGE_KEY));
      return asBytes(value);
    },
    async save(bytes) {
      const idb = await database();
      const tx = idb.transaction(HARNESS_STORE, "readwrite");
      tx.objectStore(HARNESS_STORE).put(bytes, HARNESS_IMAGE_KEY);
      await completion(tx);
      channel?.postMessage({ type: "saved", from: tabId } satisfies SavedNotice);
    },
    onExternalSave(callback) {
      callbacks.add(callback);
    },
    close() {
      channel?.close();
      callbacks.clear();
      connection?.then((idb) => idb.close()).catch(() => {});
      connection = null;
    },
  };
}

/** Deletes the stored simulator database image; the next page load starts empty. */
export async function resetHarnessDatabase(): Promise<void> {
  const factory = indexedDbFactory();
  if (!factory) return;
  const idb = await openStore(factory);
  try {
    const tx = idb.transaction(HARNESS_STORE, "readwrite");
    tx.objectStore(HARNESS_STORE).delete(HARNESS_IMAGE_KEY);
    await completion(tx);
  } finally {
    idb.close();
  }
}
