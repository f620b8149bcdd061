// A session's error as the overlay shows it: an icon for its kind, the German title and message,
// and the actions that fit it (retry, the microphone's system settings, the permissions page).
import {
  CircleAlertIcon,
  KeyRoundIcon,
  PlugIcon,
  RotateCcwIcon,
  ShieldAlertIcon,
  TerminalIcon,
  TimerIcon,
  WifiOffIcon,
  XIcon,
  type LucideIcon,
} from "lucide-react";
import { leadsToProviderPage, localizeFriendlyError, type ErrorKind, type FriendlyError } from "../../engine/errors";
import { invokeCommand } from "../../host/ipc";
import { t } from "../../i18n";
import { cn } from "../../shared/cn";
import { EDITION } from "../../shared/edition";
import { DASHBOARD_ROUTES, openDashboardRoute } from "../frame/dashboardLinks";

const ICONS: Partial<Record<ErrorKind, LucideIcon>> = {
  auth: KeyRoundIcon,
  network: WifiOffIcon,
  timeout: TimerIcon,
  "rate-limit": TimerIcon,
  permission: ShieldAlertIcon,
  "no-model": PlugIcon,
  "no-stt": PlugIcon,
  cli: TerminalIcon,
};

export interface OverlayErrorCardProps {
  error: FriendlyError;
  onRetry?: () => unknown;
  onDismiss?: () => void;
  className?: string;
}

/** The microphone's page of the system settings, else the dashboard's permissions page. */
export async function openMicrophoneSettings(): Promise<void> {
  try {
    await invokeCommand("permissions_open_settings", { kind: "microphone" });
  } catch {
    openDashboardRoute(DASHBOARD_ROUTES.permissions);
  }
}

function retry(run: () => unknown): void {
  const failed = (error: unknown) => console.warn("[overlay] retry failed", error);
  try {
    const result = run();
    if (result instanceof Promise) result.catch(failed);
  } catch (error) {
    failed(error);
  }
}

/** The way to the provider page ("Dev space") from a card that trying again cannot mend. */
export const OPEN_PROVIDERS = "Anbieter öffnen";

const ACTION =
  "lu-focus inline-flex h-6 items-center gap-1 rounded-md border border-destructive/25 px-2 text-xs font-medium hover:bg-destructive/12";

export function OverlayErrorCard({ error, onRetry, onDismiss, className }: OverlayErrorCardProps) {
  const shown = localizeFriendlyError(error);
  const Icon = ICONS[shown.kind] ?? CircleAlertIcon;
  const permission = shown.kind === "permission";
  const microphone = permission && shown.title === t("error.microphone_access_is_off");
  const providerPage = leadsToProviderPage(shown);
  const canRetry = onRetry !== undefined && shown.kind !== "no-model" && !providerPage;
  // In the dev edition speech-to-text is set up on the dashboard's "Dev space".
  const setUpStt = shown.kind === "no-stt" && EDITION === "dev";

  return (
    <div
      role="alert"
      data-error-kind={shown.kind}
      className={cn("relative flex items-start gap-2.5 rounded-xl border border-destructive/30 bg-destructive/8 px-3 py-2.5", className)}
    >
      <Icon aria-hidden="true" className="mt-0.5 size-4 shrink-0 text-destructive" />
      <div className={cn("min-w-0 flex-1", onDismiss && "pr-6")}>
        <p className="text-[13px] leading-5 font-semibold">{shown.title}</p>
        {shown.message && <p className="text-[12.5px] leading-[18px] text-muted-foreground">{shown.message}</p>}
        {(canRetry || permission || providerPage || setUpStt) && (
          <div className="mt-2 flex flex-wrap gap-1.5">
            {providerPage && (
              <button type="button" className={ACTION} onClick={() => openDashboardRoute(DASHBOARD_ROUTES.devSpace)}>
                <KeyRoundIcon aria-hidden="true" className="size-3" />
                {OPEN_PROVIDERS}
              </button>
            )}
            {canRetry && (
              <button type="button" className={ACTION} onClick={() => retry(onRetry)}>
                <RotateCcwIcon aria-hidden="true" className="size-3" />
                {t("common.retry")}
              </button>
            )}
            {setUpStt && (
              <button type="button" className={ACTION} onClick={() => openDashboardRoute(DASHBOARD_ROUTES.speechToText)}>
                Spracherkennung einrichten
              </button>
            )}
            {microphone ? (
              <button type="button" className={ACTION} onClick={() => void openMicrophoneSettings()}>
                {t("common.open_system_settings")}
              </button>
            ) : (
              permission && (
                <button type="button" className={ACTION} onClick={() => openDashboardRoute(DASHBOARD_ROUTES.permissions)}>
                  {t("common.open_permissions")}
                </button>
              )
            )}
          </div>
        )}
      </div>
      {onDismiss && (
        <button
          type="button"
          aria-label={t("common.dismiss_error")}
          onClick={onDismiss}
          className="lu-focus absolute top-2 right-2 inline-flex size-6 items-center justify-center rounded-md text-muted-foreground hover:bg-destructive/12 hover:text-foreground"
        >
          <XIcon aria-hidden="true" className="size-3.5" />
        </button>
      )}
    </div>
  );
}
