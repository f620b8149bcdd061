// The settings popover: the few settings that belong next to the overlay, a dashboard link and quit.
import { t } from "../../i18n";
import { useShell } from "../../sessions";
import { updateSettings, useSettings } from "../../settings/settingsStore";
import type { Settings } from "../../settings/record";
import { KeyCaps, modShortcut, OverlaySegmented, OverlaySwitch } from "../kit";
import { DASHBOARD_ROUTES, openDashboardRoute } from "../frame/dashboardLinks";

type Theme = Settings["theme"];

export function OverlaySettingsPanel() {
  const close = useShell((s) => s.toggleSettings);
  const quit = useShell((s) => s.quit);
  const alwaysOnTop = useSettings((s) => s.alwaysOnTop);
  const theme = useSettings((s) => s.theme);
  const speculative = useSettings((s) => s.listen?.speculativeAnswers !== false);

  const themes: { value: Theme; label: string }[] = [
    { value: "system", label: t("common.system") },
    { value: "light", label: t("common.light") },
    { value: "dark", label: t("common.dark") },
  ];

  return (
    <div className="flex flex-col gap-3 p-3 text-xs">
      <div className="flex items-center justify-between">
        <span className="font-medium">{t("common.overlay")}</span>
        <KeyCaps keys={modShortcut("S")} muted />
      </div>
      <label className="flex items-center justify-between gap-2">
        <span>{t("common.always_on_top")}</span>
        <OverlaySwitch
          ariaLabel={t("common.always_on_top")}
          checked={alwaysOnTop}
          onCheckedChange={(checked) => updateSettings({ alwaysOnTop: checked })}
        />
      </label>
      <div className="flex flex-col gap-1.5">
        <span>{t("common.theme")}</span>
        <OverlaySegmented
          stretch
          ariaLabel={t("common.theme")}
          value={theme}
          options={themes}
          onChange={(value) => updateSettings({ theme: value })}
        />
      </div>
      <div className="flex flex-col gap-1">
        <label className="flex items-center justify-between gap-2">
          <span>{t("settings.speculative_answers")}</span>
          <OverlaySwitch
            ariaLabel={t("settings.speculative_answers")}
            checked={speculative}
            onCheckedChange={(checked) =>
              updateSettings((current) => ({ listen: { ...current.listen, speculativeAnswers: checked } }))
            }
          />
        </label>
        <p className="text-[11px] text-muted-foreground">{t("settings.speculative_answers_help")}</p>
      </div>
      <div className="flex flex-col gap-1 border-t border-[color-mix(in_oklab,var(--foreground)_8%,transparent)] pt-2">
        <button
          type="button"
          onClick={() => {
            close(false);
            openDashboardRoute(DASHBOARD_ROUTES.home);
          }}
          className="lu-focus rounded-md px-2 py-1 text-left hover:bg-[color-mix(in_oklab,var(--foreground)_7%,transparent)]"
        >
          {t("common.open_dashboard")}
        </button>
        <button
          type="button"
          onClick={() => void quit()}
          className="lu-focus rounded-md px-2 py-1 text-left text-destructive hover:bg-[color-mix(in_oklab,var(--destructive)_10%,transparent)]"
        >
          {t("common.quit_lumeray")}
        </button>
      </div>
    </div>
  );
}
