// The review stage: what the preparation holds, the language, and what can be done with it.
import type { ReactNode } from "react";
import {
  ANSWER_FORMATS,
  ANSWER_STYLES,
  isPrepComplete,
  type PrepSource,
  type PrepStage,
  type ProfileItem,
} from "../../../interview/types";
import { Button } from "../../../shared";
import { ProvenanceBadge, type StageProps } from "./editors";
import { PrepEvaluations } from "./evaluation";
import { PracticeSection, SalarySection } from "./features";
import { LanguageSelect } from "./stagePanels";

function Card({ heading, stage, onEdit, children }: { heading: string; stage: PrepStage; onEdit: (stage: PrepStage) => void; children: ReactNode }) {
  return (
    <section className="prep-card" aria-label={heading}>
      <div className="prep-review-head">
        <h3 className="font-semibold">{heading}</h3>
        <Button size="sm" variant="ghost" aria-label={`${heading} bearbeiten`} onClick={() => onEdit(stage)}>
          Bearbeiten
        </Button>
      </div>
      <div className="grid gap-2">{children}</div>
    </section>
  );
}

function Items({ label, items }: { label: string; items: ProfileItem[] }) {
  const shown = items.filter((item) => item.text.trim() !== "");
  if (shown.length === 0) return null;
  return (
    <div>
      <p className="font-medium">{label}</p>
      <ul className="grid gap-1">
        {shown.map((item, index) => (
          <li key={index} className="prep-row flex-wrap">
            <span>{item.text}</span>
            <ProvenanceBadge provenance={item.provenance} />
          </li>
        ))}
      </ul>
    </div>
  );
}

const joined = (label: string, values: string[]) => (values.length > 0 ? <p>{label + values.join(", ")}</p> : null);
const missingLines = (missing: string[]) => missing.map((text, index) => <p key={index} className="prep-muted">{`Fehlend: ${text}`}</p>);

function SourceNames({ label, sources }: { label: string; sources: PrepSource[] }) {
  return (
    <div>
      <p className="font-medium">{label}</p>
      {sources.length === 0 ? (
        <p className="prep-muted">Keine Quelle</p>
      ) : (
        <ul className="prep-bullets">
          {sources.map((source) => (
            <li key={source.id}>{source.finalUrl || source.url || source.label}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

export const INCOMPLETE_REVIEW =
  "Bitte schließen Sie Unternehmen und Position ab und bereiten Sie den Lebenslauf vor oder wählen Sie „Ohne Lebenslauf fortfahren“.";

export function ReviewStage(props: StageProps & { onEdit: (stage: PrepStage) => void }) {
  const { record, onEdit } = props;
  const company = record.company.profile;
  const position = record.position.profile;
  const cv = record.cv;
  const style = ANSWER_STYLES.find((s) => s.id === record.style);
  const format = ANSWER_FORMATS.find((f) => f.id === record.format);
  const cvSource = cv.input.fileName ? `${cv.input.fileName} (auf dem Gerät gelesen)` : cv.input.text ? "Eingefügter Text" : "Keine Quelle";

  return (
    <div className="prep-panel">
      <div className="prep-review">
        <Card heading="Unternehmen" stage="company" onEdit={onEdit}>
          <p className="font-medium">{company?.name || "Keine Angaben"}</p>
          {company?.summary && <p>{company.summary}</p>}
          {company && (
            <>
              <Items label="Produkte" items={company.products} />
              <Items label="Prioritäten" items={company.priorities} />
              <Items label="Kultur" items={company.culture} />
              <Items label="Weitere Angaben" items={company.facts} />
              {missingLines(company.missing)}
            </>
          )}
        </Card>
        <Card heading="Position" stage="position" onEdit={onEdit}>
          <p className="font-medium">{position?.title || "Keine Angaben"}</p>
          {position?.summary && <p>{position.summary}</p>}
          {position && (
            <>
              <Items label="Aufgaben" items={position.responsibilities} />
              <Items label="Anforderungen" items={position.requirements} />
              <Items label="Wünschenswert" items={position.niceToHave} />
              {joined("Begriffe: ", position.terminology)}
              {missingLines(position.missing)}
            </>
          )}
        </Card>
        <Card heading="Lebenslauf" stage="cv" onEdit={onEdit}>
          {cv.skipped ? (
            <>
              <p className="font-medium">Ohne Lebenslauf</p>
              <p>Antworten werden keine Erfahrungen oder Qualifikationen behaupten.</p>
            </>
          ) : (
            <>
              <p className="font-medium">{cv.profile?.headline || "Keine Angaben"}</p>
              {cv.profile?.summary && <p>{cv.profile.summary}</p>}
              {cv.profile?.experience.map((entry, index) => (
                <div key={index}>
                  <p className="font-medium">{[entry.role, entry.employer].filter(Boolean).join(" · ")}</p>
                  {entry.period && <p className="prep-muted">{entry.period}</p>}
                  {entry.highlights.length > 0 && (
                    <ul className="prep-bullets">
                      {entry.highlights.map((line, i) => (
                        <li key={i}>{line}</li>
                      ))}
                    </ul>
                  )}
                </div>
              ))}
              {cv.profile && (
                <>
                  {joined("Fähigkeiten: ", cv.profile.skills)}
                  <Items label="Erfolge" items={cv.profile.achievements} />
                  {joined("Ausbildung: ", cv.profile.education)}
                  {joined("Sprachen: ", cv.profile.languages)}
                  {cv.profile.uncertain
                    .filter((line) => line.trim() !== "")
                    .map((line, index) => (
                      <p key={index} className="prep-uncertain">{`Bitte prüfen: ${line}`}</p>
                    ))}
                </>
              )}
            </>
          )}
        </Card>
        <Card heading="Antwortstil" stage="style" onEdit={onEdit}>
          <p>{style?.label}</p>
        </Card>
        <Card heading="Eigene Hinweise" stage="instructions" onEdit={onEdit}>
          <p className="whitespace-pre-wrap">{record.customInstructions.trim() || "Keine zusätzlichen Hinweise"}</p>
        </Card>
        <Card heading="Antwortformat" stage="format" onEdit={onEdit}>
          <p>{format?.label}</p>
        </Card>
        <Card heading="Quellen" stage="company" onEdit={onEdit}>
          <SourceNames label="Unternehmensquellen" sources={record.company.sources} />
          <SourceNames label="Quellen zur Position" sources={record.position.sources} />
          {!cv.skipped && <p>Lebenslauf: {cvSource}</p>}
        </Card>
      </div>
      <LanguageSelect record={record} edit={props.edit} />
      <PracticeSection record={record} />
      <PrepEvaluations record={record} />
      <SalarySection record={record} />
      {!isPrepComplete(record) && <p className="prep-uncertain">{INCOMPLETE_REVIEW}</p>}
    </div>
  );
}
