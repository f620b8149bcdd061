// The panels of the preparation stages before the review.
import { useRef } from "react";
import { usePrepStore } from "../../../interview/usePrepStore";
import {
  ANSWER_FORMATS,
  ANSWER_STYLES,
  type CompanyProfile,
  type CvProfile,
  type InterviewRecord,
  type PositionProfile,
  type Seniority,
} from "../../../interview/types";
import { Button, Input, Textarea } from "../../../shared";
import { FactList, LineList, ModeSwitch, OptionCards, RunningLine, SourceList, TextField, type StageProps } from "./editors";
import { SENIORITY_LABELS } from "./texts";

type WebStageName = "company" | "position";
const isRunning = (status: string) => status === "importing" || status === "extracting";

function StageFailure({ error, onRetry, onPaste }: { error: string; onRetry: () => void; onPaste: () => void }) {
  return (
    <div role="alert" className="prep-error grid gap-2">
      <p>{error}</p>
      <div className="prep-actions">
        <Button size="sm" variant="outline" onClick={onRetry}>
          Erneut versuchen
        </Button>
        <Button size="sm" variant="ghost" onClick={onPaste}>
          Text stattdessen einfügen
        </Button>
      </div>
    </div>
  );
}

function ImportNotices({ id, stage }: { id: string; stage: string }) {
  const notices = usePrepStore((state) => state.importNotices[`${id}:${stage}`]);
  if (!notices || notices.length === 0) return null;
  return (
    <section className="prep-group">
      <h3>Hinweise zum Einlesen</h3>
      <ul className="prep-bullets prep-muted">
        {notices.map((notice, index) => (
          <li key={index}>{notice}</li>
        ))}
      </ul>
    </section>
  );
}

/** The profile part of a stage: every change marks it edited. */
function useProfileEdit<K extends "company" | "position" | "cv">(props: StageProps, stage: K) {
  return (change: (profile: NonNullable<InterviewRecord[K]["profile"]>) => void) =>
    props.edit((draft) => {
      const part = draft[stage];
      if (!part.profile) return;
      part.edited = true;
      change(part.profile as NonNullable<InterviewRecord[K]["profile"]>);
    });
}

function CompanyEditor({ profile, change, disabled }: { profile: CompanyProfile; change: (c: (p: CompanyProfile) => void) => void; disabled: boolean }) {
  return (
    <section className="prep-card prep-group" aria-label="Unternehmensprofil prüfen">
      <h3>Unternehmensprofil prüfen</h3>
      <TextField label="Unternehmensname" value={profile.name} disabled={disabled} onChange={(v) => change((p) => void (p.name = v))} />
      <TextField label="Zusammenfassung" multiline value={profile.summary} disabled={disabled} onChange={(v) => change((p) => void (p.summary = v))} />
      <FactList label="Produkte" items={profile.products} disabled={disabled} onChange={(v) => change((p) => void (p.products = v))} />
      <FactList label="Prioritäten" items={profile.priorities} disabled={disabled} onChange={(v) => change((p) => void (p.priorities = v))} />
      <FactList label="Kultur" items={profile.culture} disabled={disabled} onChange={(v) => change((p) => void (p.culture = v))} />
      <FactList label="Weitere Angaben" items={profile.facts} disabled={disabled} onChange={(v) => change((p) => void (p.facts = v))} />
      <LineList label="Was fehlt" values={profile.missing} disabled={disabled} onChange={(v) => change((p) => void (p.missing = v))} />
    </section>
  );
}

function PositionEditor({ profile, change, disabled }: { profile: PositionProfile; change: (c: (p: PositionProfile) => void) => void; disabled: boolean }) {
  return (
    <section className="prep-card prep-group" aria-label="Positionsprofil prüfen">
      <h3>Positionsprofil prüfen</h3>
      <TextField label="Position" value={profile.title} disabled={disabled} onChange={(v) => change((p) => void (p.title = v))} />
      <label className="grid gap-1.5 text-[12.5px] font-medium">
        Erfahrungsstufe
        <select
          className="h-9 rounded-md border bg-transparent px-2 text-sm font-normal"
          value={profile.seniority}
          disabled={disabled}
          onChange={(e) => change((p) => void (p.seniority = e.target.value as Seniority))}
        >
          {Object.entries(SENIORITY_LABELS).map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      <TextField label="Zusammenfassung" multiline value={profile.summary} disabled={disabled} onChange={(v) => change((p) => void (p.summary = v))} />
      <FactList label="Aufgaben" items={profile.responsibilities} disabled={disabled} onChange={(v) => change((p) => void (p.responsibilities = v))} />
      <FactList label="Anforderungen" items={profile.requirements} disabled={disabled} onChange={(v) => change((p) => void (p.requirements = v))} />
      <FactList label="Wünschenswert" items={profile.niceToHave} disabled={disabled} onChange={(v) => change((p) => void (p.niceToHave = v))} />
      <LineList label="Begriffe" values={profile.terminology} disabled={disabled} onChange={(v) => change((p) => void (p.terminology = v))} />
      <LineList label="Was fehlt" values={profile.missing} disabled={disabled} onChange={(v) => change((p) => void (p.missing = v))} />
    </section>
  );
}

const WEB_TEXTS = {
  company: { panel: "Unternehmen einlesen", url: "Webseite des Unternehmens", text: "Unternehmenstext" },
  position: { panel: "Stellenanzeige einlesen", url: "Adresse der Stellenanzeige", text: "Stellenbeschreibung" },
} as const;

export function WebStagePanel(props: StageProps & { stage: WebStageName }) {
  const { record, edit, stage } = props;
  const part = record[stage];
  const running = isRunning(part.status);
  const texts = WEB_TEXTS[stage];
  const store = usePrepStore.getState;
  const editProfile = useProfileEdit(props, stage);

  const summarise = async (how: "prepare" | "retry" | "refetch") => {
    if (part.edited && part.profile && !(await props.confirmReplace(stage))) return;
    if (how === "retry") await store().retry(record.id, stage, true);
    else await store().prepare(record.id, stage, true, how === "refetch");
  };

  return (
    <div className="prep-panel">
      {stage === "company" && (
        <div className="prep-group">
          <label className="prep-row">
            <input
              type="checkbox"
              checked={record.companyDepth === "executive"}
              disabled={running}
              onChange={(e) => edit((d) => void (d.companyDepth = e.target.checked ? "executive" : "standard"))}
            />
            <span className="font-medium">Tiefenanalyse für Führungspositionen</span>
          </label>
          <p className="prep-muted prep-small">
            Vertiefen Sie die Recherche zu Strategie und Führung. Fassen Sie das Unternehmen danach erneut zusammen.
          </p>
          {record.companyDepth === "executive" && (
            <div>
              <Button size="sm" variant="outline" disabled={running} onClick={() => edit((d) => void (d.companyDepth = "standard"))}>
                Standardanalyse verwenden
              </Button>
            </div>
          )}
        </div>
      )}

      <section className="prep-card prep-group" aria-label={texts.panel}>
        <ModeSwitch
          options={[
            ["url", "Webseitenadresse"],
            ["paste", "Text einfügen"],
          ]}
          value={part.input.mode}
          disabled={running}
          onChange={(mode) => edit((d) => void (d[stage].input.mode = mode))}
        />
        {part.input.mode === "url" ? (
          <label className="grid gap-1.5 text-[12.5px] font-medium">
            {texts.url}
            <Input
              type="url"
              placeholder="https://…"
              value={part.input.url}
              disabled={running}
              onChange={(e) => edit((d) => void (d[stage].input.url = e.target.value))}
              onKeyDown={(e) => {
                if (e.key === "Enter" && !e.nativeEvent.isComposing) {
                  e.preventDefault();
                  void summarise("prepare");
                }
              }}
            />
          </label>
        ) : (
          <>
            <label className="grid gap-1.5 text-[12.5px] font-medium">
              {texts.text}
              <Textarea
                rows={6}
                className="field-sizing-fixed"
                value={part.input.text}
                disabled={running}
                onChange={(e) => edit((d) => void (d[stage].input.text = e.target.value))}
              />
            </label>
            {part.input.url && <p className="prep-muted prep-small">Ihre Webseitenadresse bleibt gespeichert: {part.input.url}</p>}
          </>
        )}
        <div className="prep-actions">
          <Button disabled={running} onClick={() => void summarise("prepare")}>
            {part.profile ? "Erneut zusammenfassen" : "Zusammenfassen"}
          </Button>
          {part.input.mode === "url" && part.sources.length > 0 && (
            <Button variant="outline" disabled={running} onClick={() => void summarise("refetch")}>
              Webseite erneut lesen
            </Button>
          )}
        </div>
      </section>

      {running && <RunningLine text={part.status === "importing" ? "Seiten werden gelesen …" : "Wird zusammengefasst …"} />}
      {part.status === "failed" && part.error && (
        <StageFailure error={part.error} onRetry={() => void summarise("retry")} onPaste={() => store().usePaste(record.id, stage)} />
      )}
      <ImportNotices id={record.id} stage={stage} />

      {stage === "company" && record.company.profile && (
        <CompanyEditor profile={record.company.profile} disabled={running} change={editProfile as (c: (p: CompanyProfile) => void) => void} />
      )}
      {stage === "position" && record.position.profile && (
        <PositionEditor profile={record.position.profile} disabled={running} change={editProfile as (c: (p: PositionProfile) => void) => void} />
      )}

      <section className="prep-group">
        <h3>Quellen</h3>
        <SourceList sources={part.sources} />
      </section>
    </div>
  );
}

function CvEditor({ profile, change, disabled }: { profile: CvProfile; change: (c: (p: CvProfile) => void) => void; disabled: boolean }) {
  const uncertain = profile.uncertain.filter((line) => line.trim() !== "");
  return (
    <section className="prep-card prep-group" aria-label="Lebenslaufprofil prüfen">
      <h3>Lebenslaufprofil prüfen</h3>
      {uncertain.length > 0 && (
        <div className="prep-uncertain">
          <p className="font-medium">Bitte prüfen und korrigieren</p>
          <ul className="prep-bullets">
            {uncertain.map((line, index) => (
              <li key={index}>{line}</li>
            ))}
          </ul>
        </div>
      )}
      <LineList label="Noch unsichere Angaben" values={profile.uncertain} disabled={disabled} onChange={(v) => change((p) => void (p.uncertain = v))} />
      <TextField label="Kurzprofil" value={profile.headline} disabled={disabled} onChange={(v) => change((p) => void (p.headline = v))} />
      <TextField label="Zusammenfassung" multiline value={profile.summary} disabled={disabled} onChange={(v) => change((p) => void (p.summary = v))} />
      <fieldset className="prep-group" disabled={disabled}>
        <legend className="mb-1 font-medium">Berufserfahrung</legend>
        {profile.experience.map((entry, index) => {
          const n = index + 1;
          const set = (mutate: (e: CvProfile["experience"][number]) => void) => change((p) => mutate(p.experience[index]!));
          return (
            <div key={index} className="prep-card prep-group">
              <TextField label={`Tätigkeit ${n}`} value={entry.role} onChange={(v) => set((e) => void (e.role = v))} />
              <TextField label={`Arbeitgeber ${n}`} value={entry.employer} onChange={(v) => set((e) => void (e.employer = v))} />
              <TextField label={`Zeitraum ${n}`} value={entry.period} onChange={(v) => set((e) => void (e.period = v))} />
              <LineList label="Aufgaben und Erfolge" values={entry.highlights} onChange={(v) => set((e) => void (e.highlights = v))} />
              <div>
                <Button size="sm" variant="ghost" onClick={() => change((p) => void p.experience.splice(index, 1))}>
                  Erfahrung entfernen
                </Button>
              </div>
            </div>
          );
        })}
        <div>
          <Button
            size="sm"
            variant="outline"
            onClick={() => change((p) => void p.experience.push({ role: "", employer: "", period: "", highlights: [] }))}
          >
            Erfahrung ergänzen
          </Button>
        </div>
      </fieldset>
      <LineList label="Fähigkeiten" values={profile.skills} disabled={disabled} onChange={(v) => change((p) => void (p.skills = v))} />
      <LineList label="Ausbildung" values={profile.education} disabled={disabled} onChange={(v) => change((p) => void (p.education = v))} />
      <LineList label="Sprachen" values={profile.languages} disabled={disabled} onChange={(v) => change((p) => void (p.languages = v))} />
      <FactList label="Erfolge" items={profile.achievements} disabled={disabled} onChange={(v) => change((p) => void (p.achievements = v))} />
    </section>
  );
}

export function CvPanel(props: StageProps & { onSkip: () => void }) {
  const { record, edit } = props;
  const cv = record.cv;
  const running = isRunning(cv.status);
  const pendingName = usePrepStore((state) => state.pendingCvFileNames[record.id]);
  const chooser = useRef<HTMLInputElement>(null);
  const store = usePrepStore.getState;
  const editProfile = useProfileEdit(props, "cv");
  const mayReplace = async () => !(cv.edited && cv.profile) || (await props.confirmReplace("cv"));

  const choose = async (file: File | undefined) => {
    if (chooser.current) chooser.current.value = "";
    if (!file || !(await mayReplace())) return;
    await store().uploadCv(record.id, file, true);
  };
  const summarise = async (how: "prepare" | "retry") => {
    if (!(await mayReplace())) return;
    await (how === "retry" ? store().retry(record.id, "cv", true) : store().prepare(record.id, "cv", true));
  };

  return (
    <div className="prep-panel">
      <section className="prep-card prep-group" aria-label="Lebenslauf einlesen">
        <p className="prep-muted prep-small">Die Datei wird auf diesem Gerät gelesen; der Text wird zur Zusammenfassung an den Dienst gesendet.</p>
        <ModeSwitch
          options={[
            ["file", "Datei hochladen"],
            ["paste", "Text einfügen"],
          ]}
          value={cv.input.mode}
          disabled={running}
          onChange={(mode) => edit((d) => void (d.cv.input.mode = mode))}
        />
        {cv.input.mode === "file" ? (
          <div className="prep-row flex-wrap">
            <label className="grid gap-1.5 text-[12.5px] font-medium">
              Lebenslauf (PDF, DOCX, TXT oder MD, höchstens 20 MB)
              <input
                ref={chooser}
                type="file"
                accept=".pdf,.docx,.txt,.md"
                disabled={running}
                className="text-sm font-normal"
                onChange={(e) => void choose(e.target.files?.[0])}
              />
            </label>
            {(pendingName || cv.input.fileName) && <span className="prep-muted prep-small">{pendingName || cv.input.fileName}</span>}
          </div>
        ) : (
          <>
            <label className="grid gap-1.5 text-[12.5px] font-medium">
              Lebenslauftext
              <Textarea
                rows={7}
                className="field-sizing-fixed"
                value={cv.input.text}
                disabled={running}
                onChange={(e) => edit((d) => void (d.cv.input.text = e.target.value))}
              />
            </label>
            <div>
              <Button disabled={running} onClick={() => void summarise("prepare")}>
                Zusammenfassen
              </Button>
            </div>
          </>
        )}
      </section>

      {running && <RunningLine text={cv.status === "importing" ? "Datei wird auf diesem Gerät gelesen …" : "Wird zusammengefasst …"} />}
      {cv.status === "failed" && cv.error && (
        <StageFailure error={cv.error} onRetry={() => void summarise("retry")} onPaste={() => store().usePaste(record.id, "cv")} />
      )}
      {cv.skipped && (
        <p className="prep-status">Sie fahren ohne Lebenslauf fort. Antworten werden keine Erfahrungen oder Qualifikationen behaupten.</p>
      )}
      {cv.profile && !cv.skipped && <CvEditor profile={cv.profile} disabled={running} change={editProfile as (c: (p: CvProfile) => void) => void} />}
      <div>
        <Button variant="outline" onClick={props.onSkip}>
          Ohne Lebenslauf fortfahren
        </Button>
      </div>
    </div>
  );
}

export function StylePanel({ record, edit }: StageProps) {
  return (
    <div className="prep-panel">
      <OptionCards label="Antwortstil" options={ANSWER_STYLES} value={record.style} onChange={(style) => edit((d) => void (d.style = style))} />
      <LanguageSelect record={record} edit={edit} />
    </div>
  );
}

export function LanguageSelect({ record, edit }: Pick<StageProps, "record" | "edit">) {
  return (
    <label className="grid max-w-xs gap-1.5 text-[12.5px] font-medium">
      Gesprächssprache
      <select
        className="h-9 rounded-md border bg-transparent px-2 text-sm font-normal"
        value={record.language === "en" ? "en" : "de"}
        onChange={(e) => edit((d) => void (d.language = e.target.value as "de" | "en"))}
      >
        <option value="de">Deutsch</option>
        <option value="en">Englisch</option>
      </select>
    </label>
  );
}

export function InstructionsPanel({ record, edit, onSkip }: StageProps & { onSkip: () => void }) {
  return (
    <div className="prep-panel">
      <TextField
        label="Eigene Hinweise (optional)"
        multiline
        value={record.customInstructions}
        onChange={(value) => edit((d) => void (d.customInstructions = value))}
        hint={record.cv.skipped ? "z. B. Antworte eher knapp und frage bei Unklarheiten nach." : "z. B. Betone meine Erfahrung mit Kundenprojekten."}
      />
      <div>
        <Button variant="outline" onClick={onSkip}>
          Überspringen
        </Button>
      </div>
    </div>
  );
}

export function FormatPanel({ record, edit }: StageProps) {
  return (
    <div className="prep-panel">
      <OptionCards label="Antwortformat" options={ANSWER_FORMATS} value={record.format} onChange={(format) => edit((d) => void (d.format = format))} />
    </div>
  );
}
