import { GraduationCapIcon, InfoIcon, TriangleAlertIcon, VideoIcon, XIcon } from "lucide-react";
import { useEffect, useState } from "react";
import { t } from "../../i18n";
import { bindSessionInterview, getBoundInterviewId, onBoundInterviewChange } from "../../interview/binding";
import { listenStore, useListen, type Notice } from "../../sessions";
import { cn } from "../../shared/cn";
import { OverlayIconButton, PillButton } from "../kit";
import { fireListen } from "./ListenToolbar";
import { detectedMeetingText } from "./listenLayout";

type Title = { id: string; title: string | null; loaded: boolean };

function useBoundInterview(): Title | null {
  const [id, setId] = useState(() => getBoundInterviewId());
  const [title, setTitle] = useState<Title | null>(null);
  useEffect(() => onBoundInterviewChange(setId), []);
  useEffect(() => {
    if (!id) return;
    if (title?.id === id) return;
    let alive = true;
    setTitle({ id, title: null, loaded: false });
    (async () => {
      const { db } = await import("../../db");
      const record = await db.interviews.get(id);
      if (alive) setTitle({ id, title: record?.title?.trim() ? record.title : null, loaded: true });
    })().catch(() => {
      if (alive) setTitle({ id, title: null, loaded: true });
    });
    return () => {
      alive = false;
    };
    // The title stays cached for the bound id.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [id]);
  if (!id) return null;
  return title?.id === id ? title : { id, title: null, loaded: false };
}

const ROW = "mx-2 mt-2 flex min-h-9 items-center gap-2 rounded-xl px-3 py-1.5 text-[12.5px]";

function InterviewBanner() {
  const bound = useBoundInterview();
  if (!bound) return null;
  const title = !bound.loaded ? "Wird geladen…" : (bound.title ?? "Nicht verfügbar");
  return (
    <div className={cn(ROW, "lu-inset")} data-banner="interview">
      <GraduationCapIcon aria-hidden="true" className="size-3.5 shrink-0 text-brand" />
      <span className="min-w-0 flex-1 truncate">
        Vorbereitung: <span className="font-medium">{title}</span>
      </span>
      <button type="button" onClick={() => bindSessionInterview(null)} className="lu-focus shrink-0 rounded text-[12px] text-brand hover:underline">
        Ohne Vorbereitung fortfahren
      </button>
    </div>
  );
}

function MeetingBanner() {
  const detected = useListen((s) => s.detectedMeeting);
  const status = useListen((s) => s.status);
  if (!detected || (status !== "idle" && status !== "ended")) return null;
  return (
    <div className={cn(ROW, "border border-brand/25 bg-brand/8")} data-banner="meeting">
      <VideoIcon aria-hidden="true" className="size-3.5 shrink-0 text-brand" />
      <span className="min-w-0 flex-1 truncate">{detectedMeetingText(detected.app)}</span>
      <PillButton size="sm" tone="brand" onClick={() => fireListen(() => listenStore.getState().start())}>
        {t("overlay.start_transcription")}
      </PillButton>
      <OverlayIconButton size="sm" label={t("common.dismiss")} onClick={() => listenStore.getState().dismissDetectedMeeting()}>
        <XIcon aria-hidden="true" />
      </OverlayIconButton>
    </div>
  );
}

function NoticeRow({ notice }: { notice: Notice }) {
  // The host's own words behind the notice, on request, on a line of their own.
  const [open, setOpen] = useState(false);
  const warning = notice.tone === "warning";
  return (
    <div
      role={warning ? "alert" : "status"}
      data-notice={notice.id}
      className={cn(
        ROW,
        notice.detail && "flex-wrap",
        warning ? "border border-warning/35 bg-warning/12 text-[color-mix(in_oklab,var(--warning)_70%,var(--foreground))]" : "lu-inset text-muted-foreground",
      )}
    >
      {warning ? <TriangleAlertIcon aria-hidden="true" className="size-3.5 shrink-0" /> : <InfoIcon aria-hidden="true" className="size-3.5 shrink-0" />}
      <span className="min-w-0 flex-1">{notice.text}</span>
      {notice.detail && (
        <button
          type="button"
          aria-expanded={open}
          onClick={() => setOpen((value) => !value)}
          className="lu-focus shrink-0 rounded text-[12px] text-muted-foreground hover:underline"
        >
          {open ? t("common.hide_details") : t("common.show_details")}
        </button>
      )}
      {notice.action && (
        <button type="button" onClick={notice.action.run} className="lu-focus shrink-0 rounded text-[12px] font-medium text-brand hover:underline">
          {notice.action.label}
        </button>
      )}
      <OverlayIconButton size="sm" label={t("common.dismiss_notice")} onClick={() => listenStore.getState().dismissNotice(notice.id)}>
        <XIcon aria-hidden="true" />
      </OverlayIconButton>
      {open && notice.detail && (
        <p data-notice-detail="" className="w-full basis-full pl-5.5 text-[11.5px] break-words text-muted-foreground select-text">
          {notice.detail}
        </p>
      )}
    </div>
  );
}

function Notices() {
  const notices = useListen((s) => s.notices);
  return (
    <>
      {notices.map((notice) => (
        <NoticeRow key={notice.id} notice={notice} />
      ))}
    </>
  );
}

export function ListenBanners() {
  return (
    <>
      <InterviewBanner />
      <MeetingBanner />
      <Notices />
    </>
  );
}
