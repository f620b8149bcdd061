import { toast } from "sonner";
import { invokeCommand } from "../host/ipc";
import { t } from "../i18n";
import { isDesktopRuntime } from "./runtime";

const ALLOWED_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

/** Links come from AI answers too: only web, mail and phone addresses are ever opened. */
export function isOpenableLink(address: string): boolean {
  try {
    return ALLOWED_SCHEMES.has(new URL(address).protocol);
  } catch {
    return false;
  }
}

/** Opens an outside address in the system browser (host) or a new tab (browser). Never rejects. */
export async function openExternalLink(address: string): Promise<void> {
  try {
    if (!isOpenableLink(address)) throw new Error(`Refused to open ${address}`);
    if (isDesktopRuntime()) {
      await invokeCommand("plugin:opener|open_url", { url: address });
    } else {
      window.open(address, "_blank", "noopener,noreferrer");
    }
  } catch {
    toast.error(t("common.couldn_t_open_the_link"), { description: t("error.please_try_again") });
  }
}
