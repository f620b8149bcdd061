import { CircleHelpIcon, GripVerticalIcon, HistoryIcon, HouseIcon, LayoutDashboardIcon, SettingsIcon } from "lucide-react";
import { t } from "../../i18n";
import { useAsk, useListen, useShell, type OverlayTab } from "../../sessions";
import { useSettings } from "../../settings/settingsStore";
import { cn } from "../../shared/cn";
import { Hint, modShortcut, OverlayIconButton, OverlaySegmented, PillButton, shortcutLabel } from "../kit";
import { DASHBOARD_ROUTES, openDashboardRoute } from "./dashboardLinks";
import { HistoryPanel } from "../popovers/HistoryPanel";
import { OverlaySettingsPanel } from "../popovers/OverlaySettingsPanel";
import { AnchoredPopover } from "../popovers/AnchoredPopover";
import { headerPill, StatusPill } from "./StatusPill";

/** Below this header width the pill is compact and the help button an icon. */
export const NARROW_HEADER = 600;
/** Below this the dashboard toggle is an icon (at size S, so that the status pill keeps its text). */
export const ICON_TOGGLE_HEADER = 520;

const DRAG = { "data-drag-region": "" } as const;

/** The tab order of the settings, duplicates removed, both tabs when empty. */
export function tabOrder(order: readonly OverlayTab[] | undefined): OverlayTab[] {
  const unique = [...new Set((order ?? []).filter((tab) => tab === "ask" || tab === "listen"))];
  return unique.length > 0 ? unique : ["ask", "listen"];
}

export function OverlayHeader({ width }: { width: number }) {
  const tab = useShell((s) => s.tab);
  const setTab = useShell((s) => s.setTab);
  const dashboardVisible = useShell((s) => s.dashboardVisible);
  const toggleDashboard = useShell((s) => s.toggleDashboard);
  const historyOpen = useShell((s) => s.historyOpen);
  const settingsOpen = useShell((s) => s.settingsOpen);
  const toggleHistory = useShell((s) => s.toggleHistory);
  const toggleSettings = useShell((s) => s.toggleSettings);
  const askPill = useAsk((s) => s.pill);
  const listenPill = useListen((s) => s.pill);
  const listenStatus = useListen((s) => s.status);
  const order = useSettings((s) => s.overlayTabs?.order);
  useSettings((s) => s.shortcuts); // the toggle's key display follows the shortcut settings

  const narrow = width < NARROW_HEADER;
  const iconToggle = width < ICON_TOGGLE_HEADER;
  const live = (listenStatus === "listening" || listenStatus === "paused") && tab === "ask";
  const toggleHint = t(dashboardVisible ? "common.close_the_dashboard" : "common.open_the_dashboard");
  const toggleKeys = shortcutLabel("toggle_dashboard");
  const onToggle = () => void toggleDashboard();

  return (
    <div {...DRAG} data-overlay-header="" className="flex h-11 shrink-0 items-center gap-1.5 pr-2 select-none">
      <div
        {...DRAG}
        aria-hidden="true"
        className="flex h-full w-3.5 shrink-0 cursor-grab items-center justify-center text-muted-foreground/60 active:cursor-grabbing"
      >
        <GripVerticalIcon className="pointer-events-none size-3.5" />
      </div>
      <OverlayIconButton label={t("common.home_open_the_dashboard")} hintSide="bottom" onClick={() => openDashboardRoute(DASHBOARD_ROUTES.home)}>
        <HouseIcon aria-hidden="true" />
      </OverlayIconButton>
      <OverlaySegmented<OverlayTab>
        ariaLabel={t("common.mode")}
        value={tab}
        onChange={setTab}
        options={tabOrder(order).map((value) => ({
          value,
          label: t(value === "ask" ? "common.ask" : "common.listen"),
          badge:
            value === "listen" && live ? <span role="img" aria-label={t("common.listening")} className="lu-live-dot ml-0.5" /> : undefined,
        }))}
      />
      <StatusPill pill={headerPill(tab, askPill, listenPill)} compact={narrow} />
      <div {...DRAG} className="h-full min-w-2 flex-1" />
      <Hint label={toggleHint} shortcut={toggleKeys} side="bottom">
        {iconToggle ? (
          <button
            type="button"
            aria-label={t(dashboardVisible ? "common.close_dashboard" : "common.open_dashboard")}
            data-dashboard-toggle="icon"
            onClick={onToggle}
            className="lu-focus inline-flex size-7 shrink-0 items-center justify-center rounded-lg text-muted-foreground hover:bg-glass-hover hover:text-foreground [&_svg]:size-4"
          >
            <LayoutDashboardIcon aria-hidden="true" />
          </button>
        ) : (
          <PillButton size="sm" data-dashboard-toggle="text" onClick={onToggle} icon={<LayoutDashboardIcon aria-hidden="true" />}>
            {t(dashboardVisible ? "common.close_dashboard" : "common.open_dashboard")}
          </PillButton>
        )}
      </Hint>
      {narrow ? (
        <OverlayIconButton label={t("common.help")} hint={t("common.help_docs")} hintSide="bottom" onClick={() => openDashboardRoute(DASHBOARD_ROUTES.help)}>
          <CircleHelpIcon aria-hidden="true" />
        </OverlayIconButton>
      ) : (
        <Hint label={t("common.help_docs")} side="bottom">
          <PillButton size="sm" data-help="text" onClick={() => openDashboardRoute(DASHBOARD_ROUTES.help)} icon={<CircleHelpIcon aria-hidden="true" />}>
            Hilfe
          </PillButton>
        </Hint>
      )}
      <AnchoredPopover
        open={historyOpen}
        onOpenChange={(open) => toggleHistory(open)}
        side="bottom"
        align="end"
        width={340}
        maxHeight={400}
        label={t(tab === "ask" ? "overlay.chat_history" : "overlay.session_history")}
        trigger={
          <OverlayIconButton
            label={t("common.history")}
            hint={t(tab === "ask" ? "overlay.history_resume_a_past_chat" : "overlay.history_past_sessions")}
            hintSide="bottom"
            active={historyOpen}
          >
            <HistoryIcon aria-hidden="true" />
          </OverlayIconButton>
        }
      >
        <HistoryPanel />
      </AnchoredPopover>
      <AnchoredPopover
        open={settingsOpen}
        onOpenChange={(open) => toggleSettings(open)}
        side="bottom"
        align="end"
        width={320}
        maxHeight={560}
        label={t("common.overlay_settings")}
        trigger={
          <OverlayIconButton
            label={t("common.settings")}
            shortcut={modShortcut("S")}
            hintSide="bottom"
            active={settingsOpen}
            className={cn(settingsOpen && "text-brand")}
          >
            <SettingsIcon aria-hidden="true" />
          </OverlayIconButton>
        }
      >
        <OverlaySettingsPanel />
      </AnchoredPopover>
    </div>
  );
}
