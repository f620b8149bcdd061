// The phone's way to the CV file: the system file picker through the host, the file read on the
// device, and the preparation store's upload. The preparation page's own file input is hidden.
import { useState } from "react";
import { invokeCommand } from "../host/ipc";
import { usePrepStore } from "../interview/usePrepStore";
import { Button } from "../shared";

export const CV_MAX_BYTES = 20 * 1024 * 1024;

export const CV_PICKER_TEXTS = {
  choose: "Lebenslauf aus Dateien wählen",
  opening: "Datei wird geöffnet …",
  replace:
    "Ihre bearbeitete Zusammenfassung durch den neuen Lebenslauf ersetzen? Ihre bisherigen Eingaben bleiben bis zur erfolgreichen Zusammenfassung erhalten.",
  tooLarge: "Die Datei ist größer als 20 MB. Bitte wählen Sie eine kleinere Datei oder fügen Sie den Text ein.",
  unreadable:
    "Die Datei konnte nicht gelesen werden. Ihre Angaben bleiben erhalten. Wählen Sie die Datei erneut oder fügen Sie den Lebenslauftext ein.",
} as const;

const T = CV_PICKER_TEXTS;

/** The last part of a picked path or file address, URL-decoded; "Lebenslauf.pdf" when empty. */
export function pickedFileName(path: string): string {
  const last = path.split(/[/\\]/).pop() ?? "";
  let name = last;
  try {
    name = decodeURIComponent(last);
  } catch {
    // a stray "%" stays as it is
  }
  return name.trim() === "" ? "Lebenslauf.pdf" : name;
}

function bytesOf(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (Array.isArray(value)) return Uint8Array.from(value as number[]);
  throw new Error("The file plugin answered no bytes");
}

export function CvPicker({ id }: { id: string }) {
  const cv = usePrepStore((state) => state.records[id]?.cv);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  if (!cv || cv.input.mode !== "file") return null;
  const running = cv.status === "importing" || cv.status === "extracting";

  const choose = async () => {
    setMessage(null);
    if (cv.edited && !window.confirm(T.replace)) return;
    setBusy(true);
    try {
      const picked = await invokeCommand<string | string[] | null>("plugin:dialog|open", {
        options: { multiple: false, directory: false, filters: [{ name: "Lebenslauf", extensions: ["pdf", "docx", "txt", "md"] }] },
      });
      const path = Array.isArray(picked) ? picked[0] : picked;
      if (typeof path !== "string" || path === "") return;
      const info = await invokeCommand<{ size?: unknown } | null>("plugin:fs|stat", { path, options: {} });
      if (Number(info?.size) > CV_MAX_BYTES) {
        setMessage(T.tooLarge);
        return;
      }
      const bytes = bytesOf(await invokeCommand("plugin:fs|read_file", { path, options: {} }));
      const file = new File([bytes as BlobPart], pickedFileName(path));
      await usePrepStore.getState().uploadCv(id, file, true);
    } catch {
      setMessage(T.unreadable);
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="mobile-stack-tight">
      {/* The slot sits inside the page's file label, which would otherwise name this button. */}
      <Button variant="outline" aria-label={busy ? T.opening : T.choose} disabled={busy || running} onClick={() => void choose()}>
        {busy ? T.opening : T.choose}
      </Button>
      {message && (
        <p role="alert" className="mobile-error">
          {message}
        </p>
      )}
    </div>
  );
}
