import { BugIcon, CircleHelpIcon, PowerIcon, type LucideIcon } from "lucide-react";
import { useState, type ReactNode } from "react";
import { Link, useLocation } from "react-router";
import { toast } from "sonner";
import { t } from "../i18n";
import { EDITION } from "../shared/edition";
import { requestQuit } from "../shell/quit";
import { cn } from "../shared/cn";
import { useConfirm } from "../shared/confirm";
import { BugReportDialog } from "./BugReportDialog";
import { getDashboardOs, useAppVersion } from "./kit/hooks";
import { buildNavGroups, isEntryActive } from "./navigation";

const NAV_GROUPS_SHOWN = buildNavGroups(EDITION);
const IS_MAC = getDashboardOs() === "macos";

const ROW =
  "flex min-h-8 w-full items-center gap-2.5 rounded-md px-2.5 py-1.5 text-left leading-snug text-[13px] font-medium transition-colors outline-none focus-visible:ring-2 focus-visible:ring-ring/50";
const ROW_IDLE = "text-sidebar-foreground/75 hover:bg-sidebar-accent hover:text-sidebar-accent-foreground";
const ROW_ACTIVE = "bg-sidebar-accent text-sidebar-accent-foreground";

function NavRow({ to, icon: Icon, active, children }: { to: string; icon: LucideIcon; active: boolean; children: ReactNode }) {
  return (
    <Link to={to} aria-current={active ? "page" : undefined} className={cn(ROW, active ? ROW_ACTIVE : ROW_IDLE)}>
      <Icon aria-hidden="true" className={cn("size-4 shrink-0", active ? "text-brand" : "text-muted-foreground")} />
      <span className="line-clamp-2 min-w-0">{children}</span>
    </Link>
  );
}

function BrandMark() {
  return (
    <svg aria-hidden="true" viewBox="0 0 28 28" className="size-7 shrink-0">
      <defs>
        <linearGradient id="lu-brand-fill" x1="0" y1="0" x2="1" y2="1">
          <stop offset="0" stopColor="var(--brand)" />
          <stop offset="1" stopColor="color-mix(in oklab, var(--brand) 55%, black)" />
        </linearGradient>
      </defs>
      <rect width="28" height="28" rx="7" fill="url(#lu-brand-fill)" />
      <path d="M8 17.5a6 6 0 0 1 12 0" fill="none" stroke="white" strokeWidth="2.2" strokeLinecap="round" />
      <circle cx="14" cy="10" r="2.2" fill="white" />
    </svg>
  );
}

/** Asks, tells the user the app is closing, and starts the hand-shake with the overlay. */
function useQuitFlow(): [() => Promise<void>, ReactNode] {
  const [confirm, dialog] = useConfirm();
  const quit = async () => {
    const yes = await confirm({
      title: t("common.quit_lumeray_2"),
      description: t("common.the_overlay_closes_and_any_listening_session_stops_your_data_stays_on_this_devic"),
      confirmLabel: t("common.quit"),
      destructive: true,
    });
    if (!yes) return;
    toast.loading(t("common.quitting_lumeray"), { description: t("common.saving_your_session_first") });
    await requestQuit();
  };
  return [quit, dialog];
}

export function Sidebar() {
  const { pathname } = useLocation();
  const version = useAppVersion();
  const [reportOpen, setReportOpen] = useState(false);
  const [quit, quitDialog] = useQuitFlow();

  return (
    <aside
      data-sidebar=""
      className="flex h-full w-[196px] shrink-0 flex-col border-r bg-sidebar text-sidebar-foreground select-none min-[860px]:w-[216px]"
    >
      <div data-drag-region="" className={IS_MAC ? "h-11" : "h-3"} />
      <div data-drag-region="" className="flex items-center gap-2.5 px-4 pt-1 pb-4">
        <BrandMark />
        <div className="min-w-0 leading-tight">
          <div className="text-[14px] font-semibold tracking-tight">Sorvanta</div>
          <div className="h-4 text-[11px] text-muted-foreground">{version ? `v${version}` : "\u00a0"}</div>
        </div>
      </div>

      <nav aria-label={t("common.dashboard")} className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-2.5">
        {NAV_GROUPS_SHOWN.map((group, index) => (
          <div key={group.label ?? `group-${index}`} className="flex flex-col gap-0.5">
            {group.label && (
              <div className="px-2.5 pb-1 text-[11px] font-semibold tracking-wide text-muted-foreground uppercase">
                {group.label}
              </div>
            )}
            {group.entries.map((entry) => (
              <NavRow key={entry.path} to={entry.path} icon={entry.icon} active={isEntryActive(entry, pathname)}>
                {entry.label}
              </NavRow>
            ))}
          </div>
        ))}
      </nav>

      <div className="flex flex-col gap-0.5 border-t px-2.5 py-2.5">
        <NavRow to="/help" icon={CircleHelpIcon} active={pathname.startsWith("/help")}>
          Hilfe
        </NavRow>
        <button type="button" className={cn(ROW, ROW_IDLE)} onClick={() => setReportOpen(true)}>
          <BugIcon aria-hidden="true" className="size-4 shrink-0 text-muted-foreground" />
          <span className="truncate">Problem melden</span>
        </button>
        <button type="button" className={cn(ROW, ROW_IDLE)} onClick={() => void quit()}>
          <PowerIcon aria-hidden="true" className="size-4 shrink-0 text-muted-foreground" />
          <span className="truncate">Sorvanta beenden</span>
        </button>
      </div>
      <BugReportDialog open={reportOpen} onOpenChange={setReportOpen} />
      {quitDialog}
    </aside>
  );
}
