// The failures of reading a document or an image. Their texts are English and are localised
// where they are shown.
import { EngineError, type FriendlyError } from "../shared/errors";
import { redactSecrets } from "../shared/redaction";
import { ReadTimeLimitError, UnpackLimitError } from "./zipArchive";

const KIB = 1024;
const MIB = 1024 * 1024;

/** "2.5 MB", "12 KB" or "300 B". */
export function formatFileSize(bytes: number): string {
  if (bytes >= MIB) return `${(bytes / MIB).toFixed(1)} MB`;
  if (bytes >= KIB) return `${Math.round(bytes / KIB)} KB`;
  return `${bytes} B`;
}

/** The file name in curly double quotes. */
export function quoted(name: string): string {
  return `\u201c${name}\u201d`;
}

export function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === "string") return error;
  try {
    return String(error);
  } catch {
    return "";
  }
}

export function extractionError(title: string, message: string, extra: { detail?: string; code?: string } = {}): EngineError {
  const friendly: FriendlyError = { kind: "input", title, message };
  if (extra.detail) friendly.detail = redactSecrets(extra.detail);
  if (extra.code) friendly.code = extra.code;
  return new EngineError(friendly);
}

export function fileTooLarge(name: string, size: number): EngineError {
  return extractionError("File is too large", `${quoted(name)} is ${formatFileSize(size)}. Files must be 20 MB or smaller.`);
}

function isProtection(error: unknown): boolean {
  return /password|encrypt/i.test(messageOf(error));
}

export function protectedFile(name: string, detail: string): EngineError {
  return extractionError("Protected file", `${quoted(name)} is password-protected. Remove the protection and try again.`, { detail });
}

/** A failure of a reader: protected files and archives that unpack too far are told apart from damaged ones. */
export function unreadableFile(name: string, error: unknown): EngineError {
  const detail = messageOf(error);
  if (isProtection(error)) return protectedFile(name, detail);
  if (error instanceof ReadTimeLimitError) {
    return extractionError("Reading took too long", `Reading ${quoted(name)} stopped after ${Math.round(error.ms / 1000)} s. Split the file or attach a shorter one.`, { detail });
  }
  if (error instanceof UnpackLimitError) {
    return extractionError("File is too large", `${quoted(name)} unpacks to more than ${formatFileSize(error.limit)}, too much to read.`, { detail });
  }
  return extractionError(
    "Couldn't read the file",
    `${quoted(name)} could not be read. It may be damaged or in an unexpected format.`,
    { detail },
  );
}
