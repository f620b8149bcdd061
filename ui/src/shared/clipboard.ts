import { toast } from "sonner";
import { t } from "../i18n";

function copyWithTextArea(text: string): boolean {
  const area = document.createElement("textarea");
  area.value = text;
  area.setAttribute("readonly", "");
  area.style.position = "fixed";
  area.style.top = "0";
  area.style.left = "0";
  area.style.opacity = "0";
  area.style.pointerEvents = "none";
  const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
  document.body.appendChild(area);
  try {
    area.focus();
    area.select();
    return document.execCommand("copy");
  } finally {
    area.remove();
    previous?.focus();
  }
}

/** Copies text, falling back to the document's copy command; tells the user either way. */
export async function copyToClipboard(text: string, successMessage?: string): Promise<boolean> {
  const success = successMessage ?? t("common.copied_to_clipboard");
  try {
    if (!navigator.clipboard?.writeText) throw new Error("clipboard unavailable");
    await navigator.clipboard.writeText(text);
    toast.success(success);
    return true;
  } catch {
    // fall back below
  }
  try {
    const copied = copyWithTextArea(text);
    if (copied) toast.success(success);
    else toast.error(t("common.couldn_t_copy"));
    return copied;
  } catch {
    toast.error(t("common.couldn_t_copy"));
    return false;
  }
}
