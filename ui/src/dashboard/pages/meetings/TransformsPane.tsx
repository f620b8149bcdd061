// Rewrites of the transcript made on request: streamed while they run, stored with the meeting
// when they finish, listed newest first. The transcript itself is never changed.
import { LanguagesIcon, Trash2Icon, WandSparklesIcon } from "lucide-react";
import { useEffect, useId, useRef, useState } from "react";
import { toast } from "sonner";
import { db, type MeetingTransform, type TranscriptSegment } from "../../../db";
import type { Engine } from "../../../engine";
import { EngineError } from "../../../engine/errors";
import { languageDisplayName, t } from "../../../i18n";
import { LANGUAGES } from "../../../settings/tables";
import { Markdown } from "../../../shared/markdown";
import { Button } from "../../../shared/ui/button";
import { Spinner } from "../../../shared/ui/misc";
import { formatDateTime } from "../../kit/dates";
import { usePersistentState } from "../../kit/hooks";
import { CopyButton } from "../../widgets/CopyButton";
import { EmptyState } from "../../widgets/EmptyState";
import { ErrorCard } from "../../widgets/ErrorCard";
import { IconButton } from "../../widgets/IconButton";
import { Pill } from "../../widgets/Pill";
import { loadEngine, shownFailure } from "./loadEngine";
import {
  DEFAULT_TRANSLATION_LANGUAGE,
  TRANSFORM_ACTIONS,
  TRANSFORM_LABELS,
  languageName,
  transformName,
  type TransformKind,
} from "./meetingTexts";

interface RunningTransform {
  kind: TransformKind;
  language?: string;
  text: string;
}

export interface TransformsPaneProps {
  meetingId: string;
  segments: readonly TranscriptSegment[];
  /** Stored transforms, in any order. */
  transforms: readonly MeetingTransform[];
  onChanged: () => void;
}

function emptyResult(): EngineError {
  return new EngineError({
    kind: "input",
    title: t("common.request_not_completed"),
    message: t("dashboard.the_model_returned_an_empty_result"),
  });
}

function StoredTransform({ transform, onChanged }: { transform: MeetingTransform; onChanged: () => void }) {
  const name = transformName(transform.kind);
  const remove = async () => {
    try {
      await db.meetings.removeTransform(transform.id);
    } catch (error) {
      console.error("[dashboard] transform delete failed", error);
      return;
    }
    toast.success(t("dashboard.result_removed", { name }));
    onChanged();
  };
  return (
    <li data-transform={transform.id} className="rounded-xl border bg-card p-5 shadow-xs">
      <div className="mb-3 flex flex-wrap items-center gap-2">
        <h3 className="text-[13.5px] font-semibold">{name}</h3>
        {transform.language && <Pill tone="brand">{languageName(transform.language)}</Pill>}
        <span className="text-[12px] text-muted-foreground">{formatDateTime(transform.createdAt)}</span>
        <span className="ml-auto flex items-center gap-0.5">
          <CopyButton text={transform.content} label={t("common.copy_result")} />
          <IconButton label={t("dashboard.delete_result")} onClick={() => void remove()}>
            <Trash2Icon aria-hidden="true" />
          </IconButton>
        </span>
      </div>
      <Markdown className="dash-markdown select-text">{transform.content}</Markdown>
    </li>
  );
}

export function TransformsPane({ meetingId, segments, transforms, onChanged }: TransformsPaneProps) {
  const languageId = useId();
  const [language, setLanguage] = usePersistentState<string>("transformLanguage", DEFAULT_TRANSLATION_LANGUAGE);
  const [running, setRunning] = useState<RunningTransform | null>(null);
  const [error, setError] = useState<unknown>(null);
  const controller = useRef<AbortController | null>(null);
  const disabled = running !== null || segments.length === 0;
  const shownLanguage = LANGUAGES.some((entry) => entry.name === language) ? language : DEFAULT_TRANSLATION_LANGUAGE;

  // Leaving the tab or the page stops a running transform; nothing of it is stored.
  useEffect(() => () => controller.current?.abort(), []);

  const run = async (kind: TransformKind) => {
    if (controller.current) return;
    setError(null);
    const target = kind === "translate" ? shownLanguage : undefined;
    const abort = new AbortController();
    controller.current = abort;
    setRunning({ kind, language: target, text: "" });
    let engine: Engine | null = null;
    try {
      engine = await loadEngine();
      let text = "";
      for await (const piece of engine.transformTranscript({ kind, language: target, segments, signal: abort.signal })) {
        if (abort.signal.aborted) break;
        text += piece;
        setRunning({ kind, language: target, text });
      }
      if (abort.signal.aborted) return;
      const content = engine.stripThinking(text).trim();
      if (!content) throw emptyResult();
      await db.meetings.addTransform({ meetingId, kind, language: target ?? null, content });
      onChanged();
    } catch (failure) {
      if (abort.signal.aborted) return;
      const shown = shownFailure(engine, failure);
      if (shown) setError(shown);
    } finally {
      if (controller.current === abort) controller.current = null;
      setRunning(null);
    }
  };

  const stop = () => controller.current?.abort();
  const stored = [...transforms].sort((a, b) => b.createdAt - a.createdAt);

  return (
    <div className="grid gap-4">
      <section className="rounded-xl border bg-card p-5 shadow-xs">
        <h2 className="text-[14px] font-semibold">{t("dashboard.transform_the_transcript")}</h2>
        <p className="mt-0.5 text-[12.5px] text-muted-foreground">
          {t("dashboard.results_are_saved_with_the_meeting_the_original_transcript_is_never_changed")}
        </p>
        <div className="mt-4 flex flex-wrap gap-2">
          {TRANSFORM_ACTIONS.map((action) => (
            <Button
              key={action.kind}
              variant="outline"
              size="sm"
              disabled={disabled}
              aria-label={`${t(action.label)}: ${t(action.hint)}`}
              title={t(action.hint)}
              onClick={() => void run(action.kind)}
            >
              {running?.kind === action.kind ? <Spinner /> : <WandSparklesIcon aria-hidden="true" />}
              {t(action.label)}
            </Button>
          ))}
        </div>
        <div className="mt-3 flex flex-wrap items-center gap-2">
          <label htmlFor={languageId} className="text-[12.5px] text-muted-foreground">
            {t("dashboard.translation_language")}
          </label>
          <select
            id={languageId}
            value={shownLanguage}
            disabled={running !== null}
            onChange={(event) => setLanguage(event.target.value)}
            className="h-8 rounded-md border border-input bg-transparent px-2 text-[13px] shadow-xs outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 dark:bg-input/30"
          >
            {LANGUAGES.map((entry) => (
              <option key={entry.code} value={entry.name}>
                {languageDisplayName(entry.code, entry.name)}
              </option>
            ))}
          </select>
          <Button variant="outline" size="sm" disabled={disabled} onClick={() => void run("translate")}>
            {running?.kind === "translate" ? <Spinner /> : <LanguagesIcon aria-hidden="true" />}
            {t("dashboard.translate")}
          </Button>
        </div>
        {segments.length === 0 && (
          <p className="mt-3 text-[12.5px] text-muted-foreground">{t("dashboard.nothing_to_transform_the_transcript_is_empty")}</p>
        )}
      </section>
      {error !== null && <ErrorCard error={error} />}
      {running && (
        <section aria-busy="true" data-running-transform="" className="rounded-xl border border-brand/30 bg-card p-5 shadow-xs">
          <div className="mb-3 flex items-center gap-2">
            <Spinner className="text-brand" />
            <h3 className="text-[13.5px] font-semibold">
              {t(TRANSFORM_LABELS[running.kind])}
              {running.language && ` · ${languageName(running.language)}`}
            </h3>
            <Button variant="ghost" size="sm" className="ml-auto" onClick={stop}>
              {t("common.stop")}
            </Button>
          </div>
          {running.text ? (
            <Markdown isStreaming className="dash-markdown">
              {running.text}
            </Markdown>
          ) : (
            <p className="text-[13px] text-muted-foreground">{t("dashboard.working_on_it")}</p>
          )}
        </section>
      )}
      {stored.length > 0 ? (
        <ul className="grid gap-4" aria-label={t("dashboard.transforms")}>
          {stored.map((transform) => (
            <StoredTransform key={transform.id} transform={transform} onChanged={onChanged} />
          ))}
        </ul>
      ) : (
        !running && (
          <EmptyState
            compact
            title={t("dashboard.no_transforms_yet")}
            description={t("dashboard.pick_a_transform_above_results_appear_here")}
          />
        )
      )}
    </div>
  );
}
