// What the review stage offers on top of the preparation: practice questions with feedback and
// salary advice.
import { useState } from "react";
import { usePrepStore } from "../../../interview/usePrepStore";
import { isPrepComplete, type InterviewRecord, type PracticeQuestion } from "../../../interview/types";
import { Button, Input, Textarea } from "../../../shared";
import { INCOMPLETE_FEATURE } from "./texts";

const PRACTICE_ANSWER_LIMIT = 10_000;

function RunError({ error }: { error?: string }) {
  if (!error) return null;
  return (
    <p role="alert" className="prep-error">
      {error}
    </p>
  );
}

function groupByCategory(questions: PracticeQuestion[]): [string, PracticeQuestion[]][] {
  const groups = new Map<string, PracticeQuestion[]>();
  for (const question of questions) {
    const group = groups.get(question.category);
    if (group) group.push(question);
    else groups.set(question.category, [question]);
  }
  return [...groups];
}

function Bullets({ heading, items }: { heading: string; items: string[] }) {
  return (
    <div>
      <p className="font-medium">{heading}</p>
      <ul className="prep-bullets">
        {items.map((item, index) => (
          <li key={index}>{item}</li>
        ))}
      </ul>
    </div>
  );
}

function PracticePanel({ record, question }: { record: InterviewRecord; question: PracticeQuestion }) {
  const answer = usePrepStore((state) => state.practiceAnswers[`${record.id}:answer:${question.id}`] ?? "");
  const run = usePrepStore((state) => state.featureRuns[`${record.id}:feedback:${question.id}`]);
  const busy = run?.busy === true;
  const feedback = run?.feedback;
  return (
    <section aria-label="Übungsantwort" className="prep-card grid gap-3">
      <p className="font-semibold">{question.question}</p>
      <label className="grid gap-1.5 text-[12.5px] font-medium">
        Ihre Übungsantwort
        <Textarea
          rows={5}
          className="field-sizing-fixed"
          maxLength={PRACTICE_ANSWER_LIMIT}
          value={answer}
          onChange={(e) => usePrepStore.getState().setPracticeAnswer(record.id, question.id, e.target.value.slice(0, PRACTICE_ANSWER_LIMIT))}
        />
      </label>
      <div>
        <Button disabled={busy || answer.trim() === ""} onClick={() => void usePrepStore.getState().practiceFeedback(record.id, question.id)}>
          {busy ? "Rückmeldung wird erstellt …" : "Antwort bewerten"}
        </Button>
      </div>
      <RunError error={run?.error} />
      {feedback && (
        <div className="grid gap-2">
          <p className="font-semibold">Bewertung: {feedback.score} von 5</p>
          <Bullets heading="Stärken" items={feedback.strengths} />
          <Bullets heading="Verbesserungen" items={feedback.improvements} />
          <div>
            <p className="font-medium">Bessere Antwort</p>
            <p className="whitespace-pre-wrap">{feedback.improvedAnswer}</p>
          </div>
        </div>
      )}
    </section>
  );
}

export function PracticeSection({ record }: { record: InterviewRecord }) {
  const run = usePrepStore((state) => state.featureRuns[`${record.id}:practice`]);
  const [chosen, setChosen] = useState<string | null>(null);
  const complete = isPrepComplete(record);
  const busy = run?.busy === true;
  const questions = record.questionBank ?? [];
  const current = questions.find((q) => q.id === chosen);
  return (
    <section aria-label="Üben" className="prep-card grid gap-3">
      <h3 className="font-semibold">Üben</h3>
      <p className="prep-muted">
        Bereiten Sie Ihre Antworten auf wahrscheinliche Fragen vor. Prüfen Sie Vorschläge und ergänzen Sie nur belegte Erfahrungen.
      </p>
      <div>
        <Button disabled={busy || !complete} onClick={() => void usePrepStore.getState().practiceQuestions(record.id)}>
          {busy ? "Fragen werden erstellt …" : questions.length > 0 ? "Fragen neu erstellen" : "Fragen erstellen"}
        </Button>
      </div>
      {!complete && <p className="prep-muted">{INCOMPLETE_FEATURE}</p>}
      <RunError error={run?.error} />
      {groupByCategory(questions).map(([category, group]) => (
        <div key={category} className="grid gap-2">
          <h4 className="font-medium">{category}</h4>
          {group.map((question) => (
            <div key={question.id} className="prep-card grid gap-1.5">
              <p className="font-medium">{question.question}</p>
              <p className="prep-muted">
                Warum wahrscheinlich: {question.why}
              </p>
              <details>
                <summary className="cursor-pointer">Antwortentwurf anzeigen</summary>
                <p className="mt-1 whitespace-pre-wrap">{question.answerDraft}</p>
                <p className="prep-muted prep-small mt-1">
                  {question.basedOn.length > 0
                    ? `Grundlage im Lebenslauf: ${question.basedOn.join("; ")}`
                    : "Ohne belegtes Beispiel: Der Entwurf behauptet keine Erfahrung."}
                </p>
              </details>
              <div>
                <Button size="sm" variant="outline" onClick={() => setChosen(question.id)}>
                  Diese Frage üben
                </Button>
              </div>
            </div>
          ))}
        </div>
      ))}
      {current && <PracticePanel record={record} question={current} />}
    </section>
  );
}

const euros = (value: number) => value.toLocaleString("de-DE", { maximumFractionDigits: 0 });

export function SalarySection({ record }: { record: InterviewRecord }) {
  const run = usePrepStore((state) => state.featureRuns[`${record.id}:salary`]);
  const [inputs, setInputs] = useState({ location: "", currentSalary: "", targetSalary: "" });
  const complete = isPrepComplete(record);
  const busy = run?.busy === true;
  const advice = record.salary;
  const field = (name: keyof typeof inputs, label: string) => (
    <label className="grid gap-1.5 text-[12.5px] font-medium">
      {label}
      <Input value={inputs[name]} onChange={(e) => setInputs((old) => ({ ...old, [name]: e.target.value }))} />
    </label>
  );
  return (
    <section aria-label="Gehaltsverhandlung" className="prep-card grid gap-3">
      <h3 className="font-semibold">Gehaltsverhandlung</h3>
      <details open={!!advice}>
        <summary className="cursor-pointer font-medium">Gehalt vorbereiten (optional)</summary>
        <div className="mt-3 grid gap-3">
          {field("location", "Ort oder Region (optional)")}
          {field("currentSalary", "Aktuelles Bruttojahresgehalt (optional)")}
          {field("targetSalary", "Wunschgehalt pro Jahr (optional)")}
          <div>
            <Button disabled={busy || !complete} onClick={() => void usePrepStore.getState().salary(record.id, inputs)}>
              {busy ? "Empfehlung wird erstellt …" : "Gehaltsempfehlung erstellen"}
            </Button>
          </div>
          {!complete && <p className="prep-muted">{INCOMPLETE_FEATURE}</p>}
          <RunError error={run?.error} />
          {advice && (
            <div className="grid gap-2">
              <p className="font-semibold">Geschätzte Gehaltsspanne</p>
              <p>
                Schätzung: {euros(advice.range.low)}–{euros(advice.range.high)} € brutto pro Jahr
              </p>
              <p className="prep-muted prep-small">Die Spanne ist eine Schätzung, keine zugesicherte Vergütung.</p>
              <div>
                <p className="font-medium">Grundlage</p>
                <p>{advice.basis}</p>
              </div>
              <div>
                <p className="font-medium">Empfehlung</p>
                <p>{advice.recommendation}</p>
              </div>
              <Bullets heading="Formulierungen" items={advice.phrases} />
              <Bullets heading="Weitere Hebel" items={advice.levers} />
            </div>
          )}
        </div>
      </details>
    </section>
  );
}
