// The list of interview preparations: open, create and delete them, and where their data goes.
import { ChevronDownIcon, PlusIcon, Trash2Icon } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Link, useNavigate } from "react-router";
import { db, InterviewCleanupError } from "../../../db";
import { usePrepStore } from "../../../interview/usePrepStore";
import type { InterviewRecord } from "../../../interview/types";
import { Button, openExternalLink, Spinner, useConfirm } from "../../../shared";
import { DASHBOARD_LOCALE } from "../../kit";
import { EmptyState, Pill } from "../../widgets";
import { PRIVACY_URL, preparationPath } from "./texts";
import "./prep.css";

const TEXTS = {
  heading: "Ihre Vorbereitungen",
  loading: "Vorbereitungen werden geladen …",
  loadFailed: "Ihre Vorbereitungen konnten nicht geladen werden. Bitte versuchen Sie es erneut.",
  retry: "Erneut versuchen",
  create: "Neue Vorbereitung",
  createFailed: "Die Vorbereitung konnte nicht angelegt werden. Bitte versuchen Sie es erneut.",
  deleteFailed: "Die Angaben konnten nicht gelöscht werden. Bitte versuchen Sie es erneut.",
  emptyTitle: "Noch keine Vorbereitung",
  emptyText: "Bereiten Sie Ihr erstes Vorstellungsgespräch vor. Ihre Angaben werden auf diesem Gerät gespeichert.",
  companyOpen: "Unternehmen noch offen",
  positionOpen: "Position noch offen",
  ready: "Bereit",
  draft: "In Vorbereitung",
  edited: "Zuletzt bearbeitet: ",
  remove: "Löschen",
  removeOne: "Vorbereitung löschen?",
  removeAll: "Alle Vorbereitungen löschen?",
  removeText: "Diese lokal gespeicherten Angaben werden dauerhaft gelöscht.",
  cancel: "Abbrechen",
  data: "Daten",
  removeAllButton: "Alle Vorbereitungen löschen",
} as const;

const removeLabel = (title: string) => `Vorbereitung „${title}“ löschen`;

const stamp = (time: number) =>
  new Date(time).toLocaleString(DASHBOARD_LOCALE, { dateStyle: "medium", timeStyle: "short" });

function DataSection({ disabled, onRemoveAll }: { disabled: boolean; onRemoveAll: () => void }) {
  const [open, setOpen] = useState(false);
  return (
    <section className="prep-card prep-data">
      <button type="button" className="prep-data-toggle" aria-expanded={open} onClick={() => setOpen((value) => !value)}>
        <span>{TEXTS.data}</span>
        <ChevronDownIcon aria-hidden="true" className={open ? "size-4 rotate-180" : "size-4"} />
      </button>
      {open && (
        <div className="prep-data-body">
          <p>
            Während der Vorbereitung werden Unternehmens- und Stellentext sowie Ihr Lebenslauftext an den Sorvanta-Dienst
            gesendet und über den KI-Vermittler OpenRouter an das KI-Modell (derzeit Gemini Flash von Google)
            weitergeleitet, um Zusammenfassungen zu erstellen.
          </p>
          <p>
            Während eines laufenden Gesprächs werden mit jeder Antwortanfrage das vorbereitete Profil, der aktuelle
            Gesprächsausschnitt und angehängte Bildschirmaufnahmen an den Sorvanta-Dienst und über OpenRouter an das
            KI-Modell (derzeit GPT-5.4 mini von OpenAI) gesendet. Mikrofon- und Systemton werden direkt an den Anbieter
            der Spracherkennung ElevenLabs übertragen.
          </p>
          <p>
            Der Sorvanta-Server speichert keine dieser Inhalte. Die Anbieter verarbeiten die Daten nach ihren eigenen
            Bedingungen; Anfragen an KI-Modelle werden nur an Anbieter ohne Datenspeicherung geleitet. Mehr dazu in der{" "}
            <a
              href={PRIVACY_URL}
              className="prep-link"
              onClick={(event) => {
                event.preventDefault();
                void openExternalLink(PRIVACY_URL);
              }}
            >
              Datenschutzerklärung
            </a>
            .
          </p>
          <p>
            Ihre Vorbereitungen werden nur auf diesem Gerät gespeichert, bis Sie sie löschen. Einzelne Vorbereitungen
            löschen Sie über „Löschen“ bei der jeweiligen Vorbereitung. Gesprächsmitschriften werden separat gespeichert
            und unter „Gespräche“ gelöscht.
          </p>
          <div>
            <Button variant="destructive" size="sm" disabled={disabled} onClick={onRemoveAll}>
              <Trash2Icon aria-hidden="true" />
              {TEXTS.removeAllButton}
            </Button>
          </div>
        </div>
      )}
    </section>
  );
}

export function InterviewsPage() {
  const navigate = useNavigate();
  const storeRecords = usePrepStore((state) => state.records);
  const [rows, setRows] = useState<InterviewRecord[] | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadFailed, setLoadFailed] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [ask, confirmDialog] = useConfirm();
  const listing = useRef(0);

  const list = useCallback(async () => {
    const ticket = ++listing.current;
    setLoading(true);
    try {
      const found = (await db.interviews.list()) as unknown as InterviewRecord[];
      if (ticket !== listing.current) return;
      setRows(found);
      setLoadFailed(false);
    } catch {
      if (ticket === listing.current) setLoadFailed(true);
    } finally {
      if (ticket === listing.current) setLoading(false);
    }
  }, []);

  useEffect(() => {
    let alive = true;
    void usePrepStore
      .getState()
      .flush()
      .catch(() => {})
      .then(() => {
        if (!alive) return;
        setError(null);
        return list();
      });
    const stop = db.onInterviewsChanged((change) => {
      if (alive && (change.action === "saved" || change.action === "deleted" || change.action === "cleared")) void list();
    });
    return () => {
      alive = false;
      stop();
    };
  }, [list]);

  const create = async () => {
    setBusy(true);
    setError(null);
    try {
      const record = await usePrepStore.getState().create();
      navigate(preparationPath(record.id));
    } catch {
      setError(TEXTS.createFailed);
    } finally {
      setBusy(false);
    }
  };

  const remove = async (id?: string) => {
    const confirmed = await ask({
      title: id === undefined ? TEXTS.removeAll : TEXTS.removeOne,
      description: TEXTS.removeText,
      confirmLabel: TEXTS.remove,
      cancelLabel: TEXTS.cancel,
      destructive: true,
    });
    if (!confirmed) return;
    setBusy(true);
    setError(null);
    try {
      await usePrepStore.getState().remove(id);
    } catch (failure) {
      setError(failure instanceof InterviewCleanupError ? failure.message : TEXTS.deleteFailed);
    } finally {
      setBusy(false);
      void list();
    }
  };

  const shown = (rows ?? []).map((row) => storeRecords[row.id] ?? row);
  const empty = rows !== null && shown.length === 0 && !loadFailed;
  const newButton = (
    <Button onClick={() => void create()} disabled={busy}>
      <PlusIcon aria-hidden="true" />
      {TEXTS.create}
    </Button>
  );

  return (
    <div className="prep-page">
      <header className="prep-list-header">
        <h1 data-page-title="" className="prep-title">
          {TEXTS.heading}
        </h1>
        {!empty && rows !== null && newButton}
      </header>

      {error && (
        <p role="alert" className="prep-error">
          {error}
        </p>
      )}

      {loadFailed ? (
        <div role="alert" className="prep-error">
          <p>{TEXTS.loadFailed}</p>
          <Button variant="outline" size="sm" className="mt-2" onClick={() => void list()} disabled={loading}>
            {TEXTS.retry}
          </Button>
        </div>
      ) : rows === null ? (
        <p role="status" className="prep-muted prep-loading">
          <Spinner /> {TEXTS.loading}
        </p>
      ) : empty ? (
        <EmptyState title={TEXTS.emptyTitle} description={TEXTS.emptyText} action={newButton} />
      ) : (
        <ul className="prep-list">
          {shown.map((record) => (
            <li key={record.id} className="prep-card prep-list-item">
              <div className="min-w-0 flex-1">
                <Link to={preparationPath(record.id)} className="prep-list-title">
                  {record.title}
                </Link>
                <p className="prep-muted">
                  {record.company?.profile?.name || TEXTS.companyOpen} · {record.position?.profile?.title || TEXTS.positionOpen}
                </p>
                <p className="prep-muted prep-small">
                  {TEXTS.edited}
                  {stamp(record.updatedAt)}
                </p>
              </div>
              <div className="prep-list-actions">
                <Pill tone={record.status === "ready" ? "success" : "neutral"}>
                  {record.status === "ready" ? TEXTS.ready : TEXTS.draft}
                </Pill>
                <Button variant="ghost" size="sm" aria-label={removeLabel(record.title)} disabled={busy} onClick={() => void remove(record.id)}>
                  {TEXTS.remove}
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}

      <DataSection disabled={loading || busy} onRemoveAll={() => void remove()} />
      {confirmDialog}
    </div>
  );
}

export default InterviewsPage;
