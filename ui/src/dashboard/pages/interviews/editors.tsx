// The small form pieces of the preparation stages: text fields, line lists, fact lists with their
// provenance, source lists and option cards.
import { PlusIcon, XIcon } from "lucide-react";
import { useId, useState, type ReactNode } from "react";
import { PROVENANCE_LABELS, type InterviewRecord, type ProfileItem, type PrepSource, type Provenance } from "../../../interview/types";
import { Button, Input, Textarea } from "../../../shared";
import { SOURCE_STATUS_LABELS } from "./texts";

/** What every stage panel gets: the record and the one way to change it. */
export interface StageProps {
  record: InterviewRecord;
  /** Every change made on the page; it also puts the record back to draft. */
  edit: (change: (draft: InterviewRecord) => void) => void;
  /** Asks before a new summary would replace an edited profile; true to go on. */
  confirmReplace: (stage: "company" | "position" | "cv") => Promise<boolean>;
}

export function TextField(props: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  multiline?: boolean;
  disabled?: boolean;
  placeholder?: string;
  hint?: ReactNode;
}) {
  const id = useId();
  const { label, value, onChange, multiline, disabled, placeholder, hint } = props;
  return (
    <div className="grid gap-1.5">
      <label htmlFor={id} className="text-[12.5px] font-medium">
        {label}
      </label>
      {multiline ? (
        <Textarea id={id} rows={3} value={value} disabled={disabled} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
      ) : (
        <Input id={id} value={value} disabled={disabled} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
      )}
      {hint && <p className="prep-muted prep-small">{hint}</p>}
    </div>
  );
}

const entriesOf = (text: string) =>
  text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");

/** One entry per non-empty line; the raw text is kept while the field has focus. */
export function LineList(props: { label: string; values: string[]; onChange: (values: string[]) => void; disabled?: boolean }) {
  const id = useId();
  const [raw, setRaw] = useState<string | null>(null);
  const { label, values, onChange, disabled } = props;
  return (
    <div className="grid gap-1.5">
      <label htmlFor={id} className="text-[12.5px] font-medium">
        {label} (eine Angabe pro Zeile)
      </label>
      <Textarea
        id={id}
        rows={3}
        disabled={disabled}
        value={raw ?? values.join("\n")}
        onFocus={() => setRaw(values.join("\n"))}
        onBlur={() => setRaw(null)}
        onChange={(e) => {
          setRaw(e.target.value);
          onChange(entriesOf(e.target.value));
        }}
      />
    </div>
  );
}

export function ProvenanceBadge({ provenance }: { provenance: Provenance }) {
  return (
    <span className="prep-badge" data-provenance={provenance}>
      {PROVENANCE_LABELS[provenance] ?? PROVENANCE_LABELS.unknown}
    </span>
  );
}

/** One input per item; typing makes the item the user's own. */
export function FactList(props: { label: string; items: ProfileItem[]; onChange: (items: ProfileItem[]) => void; disabled?: boolean }) {
  const { label, items, onChange, disabled } = props;
  const setText = (index: number, text: string) =>
    onChange(items.map((item, i) => (i === index ? { text, provenance: "user" as const } : item)));
  return (
    <fieldset className="prep-group" disabled={disabled}>
      <legend className="mb-1 text-[12.5px] font-medium">{label}</legend>
      {items.map((item, index) => (
        <div key={index} className="prep-fact">
          <Input aria-label={`${label} ${index + 1}`} value={item.text} onChange={(e) => setText(index, e.target.value)} />
          <ProvenanceBadge provenance={item.provenance} />
          <Button
            variant="ghost"
            size="sm"
            aria-label={`${label} ${index + 1} entfernen`}
            onClick={() => onChange(items.filter((_, i) => i !== index))}
          >
            <XIcon aria-hidden="true" />
            Entfernen
          </Button>
        </div>
      ))}
      <div>
        <Button variant="outline" size="sm" onClick={() => onChange([...items, { text: "", provenance: "user" }])}>
          <PlusIcon aria-hidden="true" />
          Angabe ergänzen
        </Button>
      </div>
    </fieldset>
  );
}

export function SourceList({ sources }: { sources: PrepSource[] }) {
  if (sources.length === 0) return <p className="prep-muted">Noch keine Quelle gelesen.</p>;
  return (
    <ul className="grid gap-2">
      {sources.map((source) => {
        const address = source.finalUrl || source.url;
        return (
          <li key={source.id} className="prep-card grid gap-0.5 py-2.5">
            <div className="prep-row flex-wrap">
              <span className="font-medium">{source.label}</span>
              <span className="prep-source-status prep-small" data-status={source.status}>
                {SOURCE_STATUS_LABELS[source.status]}
              </span>
              {typeof source.chars === "number" && (
                <span className="prep-muted prep-small">{source.chars.toLocaleString("de-DE")} Zeichen</span>
              )}
            </div>
            {address && <span className="prep-muted prep-small break-all">{address}</span>}
            {source.finalUrl && source.url && source.finalUrl !== source.url && (
              <span className="prep-muted prep-small break-all">Weitergeleitet von: {source.url}</span>
            )}
            {source.error && <span className="prep-small text-destructive">{source.error}</span>}
          </li>
        );
      })}
    </ul>
  );
}

export function OptionCards<T extends string>(props: {
  label: string;
  options: readonly { id: T; label: string; description: string }[];
  value: T;
  onChange: (value: T) => void;
}) {
  const name = useId();
  return (
    <div role="radiogroup" aria-label={props.label} className="prep-options">
      {props.options.map((option) => (
        <label key={option.id} className="prep-option">
          <input type="radio" name={name} checked={props.value === option.id} onChange={() => props.onChange(option.id)} />
          <span>
            <strong className="block">{option.label}</strong>
            <span className="prep-muted prep-small">{option.description}</span>
          </span>
        </label>
      ))}
    </div>
  );
}

/** Two-button mode switch. */
export function ModeSwitch<T extends string>(props: {
  options: readonly [T, string][];
  value: T;
  onChange: (value: T) => void;
  disabled?: boolean;
}) {
  return (
    <div className="prep-switch" role="group">
      {props.options.map(([value, label]) => (
        <button key={value} type="button" aria-pressed={props.value === value} disabled={props.disabled} onClick={() => props.onChange(value)}>
          {label}
        </button>
      ))}
    </div>
  );
}

export function RunningLine({ text }: { text: string }) {
  return (
    <div role="status" className="prep-running">
      <div className="prep-indeterminate" aria-hidden="true" />
      <p className="prep-muted">{text} Sie können andere Schritte öffnen.</p>
    </div>
  );
}
