// The worker that reads Word and PowerPoint archives, so that inflating and parsing a large
// document never holds up the window that asked for it.
import { readArchiveTextHere, type ArchiveKind, type ArchiveReply } from "./archiveText";
import { UnpackLimitError } from "./zipArchive";

interface Request {
  kind: ArchiveKind;
  bytes: Uint8Array;
}

const scope = self as unknown as {
  onmessage: ((event: MessageEvent<Request>) => void) | null;
  postMessage(message: ArchiveReply): void;
};

scope.onmessage = (event) => {
  const { kind, bytes } = event.data;
  readArchiveTextHere(kind, bytes).then(
    (result) => scope.postMessage({ ok: true, result }),
    (error: unknown) =>
      scope.postMessage({
        ok: false,
        name: error instanceof Error ? error.name : "Error",
        message: error instanceof Error ? error.message : String(error),
        ...(error instanceof UnpackLimitError ? { limit: error.limit } : {}),
      }),
  );
};
