import { toast } from "sonner";
import { invokeCommand } from "../host/ipc";
import { t } from "../i18n";
import { isDesktopRuntime } from "./runtime";

export type SaveKind = "json" | "markdown" | "text";

interface KindInfo {
  type: string;
  filterName: string;
  extension: string;
}

function kindInfo(kind: SaveKind | string): KindInfo {
  if (kind === "json") return { type: "application/json", filterName: "JSON", extension: "json" };
  if (kind === "markdown") return { type: "text/markdown", filterName: "Markdown", extension: "md" };
  return { type: "text/plain", filterName: t("common.text"), extension: "txt" };
}

export interface SaveOptions {
  /** Readable by the user alone (mode 0600), for files that hold the library. */
  ownerOnly?: boolean;
}

/** The permissions of an owner-only file. */
const OWNER_ONLY = 0o600;

/**
 * Saves a text file. Inside the host: the save dialog (it opens in the user's documents
 * folder), then the file plugin; resolves to the chosen path, or null when the user cancelled.
 * In a browser: a download named `fileName`.
 */
export async function saveTextFile(
  fileName: string,
  text: string,
  kind: SaveKind | string,
  options: SaveOptions = {},
): Promise<string | null> {
  const info = kindInfo(kind);
  if (!isDesktopRuntime()) {
    const url = URL.createObjectURL(new Blob([text], { type: info.type }));
    const link = document.createElement("a");
    link.href = url;
    link.download = fileName;
    link.style.display = "none";
    document.body.appendChild(link);
    try {
      link.click();
    } finally {
      link.remove();
      setTimeout(() => URL.revokeObjectURL(url), 1000);
    }
    return fileName;
  }
  const path = await invokeCommand<string | null>("plugin:dialog|save", {
    options: { defaultPath: fileName, filters: [{ name: info.filterName, extensions: [info.extension] }] },
  });
  if (path === null || path === undefined || path === "") return null;
  await invokeCommand("plugin:fs|write_text_file", {
    path,
    contents: text,
    ...(options.ownerOnly ? { options: { mode: OWNER_ONLY } } : {}),
  });
  return path;
}

/** `saveTextFile` with toasts: the path on success, nothing on cancel, an error toast on failure. */
export async function saveTextFileWithToast(fileName: string, text: string, kind: SaveKind | string): Promise<void> {
  try {
    const path = await saveTextFile(fileName, text, kind);
    if (path !== null) toast.success(t("common.saved"), { description: path });
  } catch (error) {
    console.error(error);
    toast.error(t("common.couldn_t_save_the_file"), { description: t("error.please_try_again") });
  }
}
