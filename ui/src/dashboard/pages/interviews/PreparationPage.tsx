// One preparation in seven stages: the stepper, the stage panels, the footer, and leaving only
// once everything entered is saved.
import { ArrowLeftIcon } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Link, useNavigate, useParams } from "react-router";
import { startPreparedInterview } from "../../../interview/serviceCalls";
import { usePrepStore } from "../../../interview/usePrepStore";
import { isPrepComplete, PREP_STAGES, type InterviewRecord, type PrepStage } from "../../../interview/types";
import { Button, Input, useConfirm } from "../../../shared";
import type { StageProps } from "./editors";
import { ReviewStage } from "./ReviewStage";
import { CvPanel, FormatPanel, InstructionsPanel, StylePanel, WebStagePanel } from "./stagePanels";
import { LIST_PATH, preparationPath, STAGE_LABELS, STAGE_PURPOSES } from "./texts";
import "./prep.css";

const TEXTS = {
  notFound: "Diese Vorbereitung wurde nicht gefunden. Kehren Sie zur Liste zurück.",
  loadFailed: "Die Vorbereitung konnte nicht geladen werden. Kehren Sie zur Liste zurück und versuchen Sie es erneut.",
  loading: "Vorbereitung wird geladen …",
  back: "Zur Übersicht",
  startFailed: "Das Gespräch konnte nicht gestartet werden. Ihre Angaben bleiben erhalten; versuchen Sie es erneut.",
  preview: "Vorschau: Das Gespräch wurde gestartet. Die Vorbereitung bleibt gespeichert.",
} as const;

const isStage = (value: string | undefined): value is PrepStage => !!value && (PREP_STAGES as readonly string[]).includes(value);
const running = (status: string) => status === "importing" || status === "extracting";

/** Whether "Weiter" may leave the stage. */
export function stageReady(record: InterviewRecord, stage: PrepStage): boolean {
  if (stage === "company" || stage === "position") {
    const part = record[stage];
    return !running(part.status) && part.status === "ready" && !!part.profile;
  }
  if (stage === "cv") return record.cv.status === "ready" && (record.cv.skipped || !!record.cv.profile);
  return true;
}

/** A plain left click on an in-app link that nothing else handled. */
function takenOverLink(event: MouseEvent): string | null {
  if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return null;
  const anchor = (event.target as Element | null)?.closest?.("a");
  const href = anchor?.getAttribute("href");
  if (!anchor || !href || !href.startsWith("#/") || anchor.hasAttribute("download") || anchor.hasAttribute("target")) return null;
  return href.slice(1);
}

function Stepper({ record, shown, onPick }: { record: InterviewRecord; shown: PrepStage; onPick: (stage: PrepStage) => void }) {
  const index = PREP_STAGES.indexOf(shown);
  return (
    <nav aria-label="Vorbereitungsschritte">
      <ol className="prep-stepper">
        {PREP_STAGES.map((stage, i) => {
          const done = record.completedStages.includes(stage);
          return (
            <li key={stage} className="flex justify-center">
              <button
                type="button"
                className="prep-step"
                data-done={done || undefined}
                aria-current={stage === shown ? "step" : undefined}
                aria-label={done ? `${STAGE_LABELS[stage]}, abgeschlossen` : undefined}
                onClick={() => onPick(stage)}
              >
                <span className="prep-dot" aria-hidden="true">
                  {done ? "✓" : i + 1}
                </span>
                <span>{STAGE_LABELS[stage]}</span>
              </button>
            </li>
          );
        })}
      </ol>
      <div className="prep-stepper-compact">
        <p className="prep-small font-medium">
          Schritt {index + 1} von 7 · {STAGE_LABELS[shown]}
        </p>
        <div
          className="prep-progress"
          role="progressbar"
          aria-label="Fortschritt der Vorbereitung"
          aria-valuemin={0}
          aria-valuemax={7}
          aria-valuenow={index + 1}
        >
          <span style={{ width: `${((index + 1) / 7) * 100}%` }} />
        </div>
      </div>
    </nav>
  );
}

export function PreparationPage() {
  const { id = "", stage: routeStage } = useParams();
  const routerNavigate = useNavigate();
  const record = usePrepStore((state) => state.records[id]);
  const saveError = usePrepStore((state) => state.saveError);
  const [loadState, setLoadState] = useState<"loading" | "missing" | "failed" | "done">("loading");
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const [ask, confirmDialog] = useConfirm();
  const store = usePrepStore.getState;

  const shown: PrepStage = isStage(routeStage) ? routeStage : (record?.stage ?? "company");

  useEffect(() => {
    let alive = true;
    setError(null);
    setNotice(null);
    setLoadState("loading");
    store()
      .load(id)
      .then(
        (found) => alive && setLoadState(found ? "done" : "missing"),
        () => alive && setLoadState("failed"),
      );
    return () => {
      alive = false;
    };
  }, [id, store]);

  const recordStage = record?.stage;
  useEffect(() => {
    if (recordStage !== undefined && recordStage !== shown) {
      store().navigate(id, shown);
      void store().flush().catch(() => {});
    }
  }, [id, recordStage, shown, store]);

  const flushed = useCallback(() => store().flush().then(() => true, () => false), [store]);

  // Leaving by any in-app link waits for the save; a failed save keeps the user here.
  useEffect(() => {
    const onClick = (event: MouseEvent) => {
      const target = takenOverLink(event);
      if (target === null) return;
      event.preventDefault();
      event.stopPropagation();
      void flushed().then((ok) => ok && routerNavigate(target));
    };
    window.addEventListener("click", onClick, true);
    return () => {
      window.removeEventListener("click", onClick, true);
      void store().flush().catch(() => {});
    };
  }, [flushed, routerNavigate, store]);

  const goTo = async (stage: PrepStage, completed?: PrepStage) => {
    if (!(await flushed())) return;
    store().navigate(id, stage, completed);
    routerNavigate(preparationPath(id, stage));
    void store().flush().catch(() => {});
  };

  const leave = async () => {
    if (await flushed()) routerNavigate(LIST_PATH);
  };

  const edit = useCallback<StageProps["edit"]>(
    (change) =>
      store().update(id, (draft) => {
        change(draft);
        draft.status = "draft";
      }),
    [id, store],
  );

  const confirmReplace = useCallback(
    () =>
      ask({
        title: "Ihre Änderungen ersetzen?",
        description: "Die neue Zusammenfassung ersetzt Ihr bearbeitetes Profil. Ihre Eingabe bleibt erhalten.",
        confirmLabel: "Neu zusammenfassen",
        cancelLabel: "Abbrechen",
      }),
    [ask],
  );

  const start = async () => {
    const current = store().records[id];
    if (!current || !isPrepComplete(current)) return;
    setStarting(true);
    setError(null);
    setNotice(null);
    try {
      store().update(id, (draft) => {
        draft.status = "ready";
        if (!draft.completedStages.includes("review")) draft.completedStages.push("review");
      });
      await store().flush();
      await startPreparedInterview(structuredClone(store().records[id]!));
      store().update(id, (draft) => void (draft.lastUsedAt = Date.now()));
      await store().flush().catch(() => {});
      if (window.__LUMERAY_MOCKED__) setNotice(TEXTS.preview);
    } catch {
      setError(TEXTS.startFailed);
    } finally {
      setStarting(false);
    }
  };

  const backLink = (
    <Link
      to={LIST_PATH}
      className="prep-link inline-flex w-fit items-center gap-1 text-[13px]"
      onClick={(event) => {
        event.preventDefault();
        void leave();
      }}
    >
      <ArrowLeftIcon aria-hidden="true" className="size-3.5" />
      {TEXTS.back}
    </Link>
  );

  if (!record) {
    const message = loadState === "missing" ? TEXTS.notFound : loadState === "failed" ? TEXTS.loadFailed : TEXTS.loading;
    return (
      <div className="prep-page">
        {backLink}
        <p role={loadState === "loading" ? "status" : "alert"} className={loadState === "loading" ? "prep-muted" : "prep-error"}>
          {message}
        </p>
      </div>
    );
  }

  const index = PREP_STAGES.indexOf(shown);
  const props: StageProps = { record, edit, confirmReplace };
  const complete = isPrepComplete(record);

  return (
    <div
      className="prep-page"
      onBlur={(event) => {
        if (event.target.matches("input, textarea, select")) void store().flush().catch(() => {});
      }}
    >
      {backLink}
      <label className="grid gap-1.5 text-[12.5px] font-medium">
        Titel der Vorbereitung
        <Input value={record.title} onChange={(e) => edit((d) => void (d.title = e.target.value))} />
      </label>
      <Stepper record={record} shown={shown} onPick={(stage) => void goTo(stage)} />

      <div>
        <div className="prep-heading">
          <h2>{STAGE_LABELS[shown]}</h2>
          <span className="prep-step-count prep-muted prep-small">Schritt {index + 1} von 7</span>
        </div>
        <p className="prep-muted mt-1">{STAGE_PURPOSES[shown]}</p>
      </div>

      {saveError && (
        <div role="alert" className="prep-error grid gap-2">
          <p>{saveError}</p>
          <div>
            <Button size="sm" variant="outline" onClick={() => void store().flush().catch(() => {})}>
              Erneut versuchen
            </Button>
          </div>
        </div>
      )}
      {error && (
        <p role="alert" className="prep-error">
          {error}
        </p>
      )}
      {notice && (
        <p role="status" className="prep-status">
          {notice}
        </p>
      )}

      {(shown === "company" || shown === "position") && <WebStagePanel key={shown} {...props} stage={shown} />}
      {shown === "cv" && (
        <CvPanel
          {...props}
          onSkip={() => {
            store().skipCv(id);
            void goTo("style", "cv");
          }}
        />
      )}
      {shown === "style" && <StylePanel {...props} />}
      {shown === "instructions" && <InstructionsPanel {...props} onSkip={() => void goTo("format", "instructions")} />}
      {shown === "format" && <FormatPanel {...props} />}
      {shown === "review" && <ReviewStage {...props} onEdit={(stage) => void goTo(stage)} />}

      <footer className="prep-footer">
        {shown === "review" ? (
          <>
            <Button variant="outline" onClick={() => void leave()}>
              Später fortsetzen
            </Button>
            <Button disabled={starting || !complete} onClick={() => void start()}>
              Gespräch starten
            </Button>
          </>
        ) : (
          <>
            <Button variant="outline" disabled={shown === "company"} onClick={() => void goTo(PREP_STAGES[index - 1]!)}>
              Zurück
            </Button>
            <Button disabled={!stageReady(record, shown)} onClick={() => void goTo(PREP_STAGES[index + 1]!, shown)}>
              Weiter
            </Button>
          </>
        )}
      </footer>
      {confirmDialog}
    </div>
  );
}

export default PreparationPage;
