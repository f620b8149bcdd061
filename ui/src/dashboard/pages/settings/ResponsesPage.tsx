// How answers look and when Listen answers on its own: follow-up suggestions, answer length and
// language, quick actions, the Listen answer mode with its pace, and the utility model.
import { useEffect, useId, useRef, useState } from "react";
import { DEFAULT_QUICK_ACTIONS, type ListenSettings, type Settings } from "../../../settings/record";
import { updateSettings, useSettings } from "../../../settings/settingsStore";
import { LANGUAGES, PACE_PRESETS, type Pace } from "../../../settings/tables";
import { cn } from "../../../shared/cn";
import { Button } from "../../../shared/ui/button";
import { Textarea } from "../../../shared/ui/input";
import { PageContainer, PageHeader, PageSection, Segmented, SettingGroup, SettingRow } from "../../kit";
import { usePersistentState } from "../../kit/hooks";
import { ListEditor, ModelPicker, SEPARATOR, SelectMenu, SettingSwitch, type SelectItem } from "./controls";

type AutoMode = ListenSettings["autoResponses"];
type ChosenMode = Exclude<AutoMode, "transcription-only">;

const LENGTHS = [
  { value: "concise", label: "Concise", text: "Short, speakable answers — a few sentences or bullets." },
  { value: "balanced", label: "Balanced", text: "Enough detail to be useful without scrolling." },
  { value: "detailed", label: "Detailed", text: "Thorough answers with examples and steps." },
] as const;

const AUTO_MODES: readonly { value: ChosenMode; label: string; text: string }[] = [
  { value: "questions", label: "When a question is asked", text: "Answers questions and requests — even without a question mark." },
  { value: "pause", label: "After every pause", text: "A continuous copilot: responds whenever a speaker finishes." },
  { value: "off", label: "Off", text: "Nothing automatic; Generate and quick actions still work." },
];

const PACES: readonly { value: Pace; label: string }[] = [
  { value: "fast", label: "Fast" },
  { value: "balanced", label: "Balanced" },
  { value: "relaxed", label: "Relaxed" },
];

/** "~1.5 s": seconds with at most one decimal. */
export function paceSeconds(ms: number): string {
  return `~${(ms / 1000).toLocaleString("en-US", { maximumFractionDigits: 1 })} s`;
}

export function languageItems(stored: string): SelectItem[] {
  const items: SelectItem[] = [{ value: "auto", label: "Auto (match the conversation)" }, SEPARATOR];
  for (const language of LANGUAGES) items.push({ value: language.name, label: language.name });
  if (stored !== "auto" && !LANGUAGES.some((l) => l.name === stored)) items.push({ value: stored, label: stored });
  return items;
}

const isChosenMode = (value: unknown): value is ChosenMode => value === "off" || value === "questions" || value === "pause";

const INSTRUCTIONS_COMMIT_MS = 600;

/** The instructions text: its own copy while typing, stored 600 ms after the last key or on leaving. */
function InstructionsField({ id, disabled }: { id: string; disabled: boolean }) {
  const stored = useSettings((s) => s.followUpInstructions);
  const [draft, setDraft] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const latest = useRef<string | null>(null);

  const flush = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    if (latest.current !== null) updateSettings({ followUpInstructions: latest.current });
    latest.current = null;
  };
  useEffect(() => flush, []); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <Textarea
      id={id}
      disabled={disabled}
      value={draft ?? stored}
      placeholder="e.g. Prefer follow-ups that dig into pricing, timelines and decision makers."
      onChange={(event) => {
        const text = event.target.value;
        setDraft(text);
        latest.current = text;
        if (timer.current !== null) clearTimeout(timer.current);
        timer.current = setTimeout(flush, INSTRUCTIONS_COMMIT_MS);
      }}
      onBlur={() => {
        flush();
        setDraft(null);
      }}
      className="min-h-20 text-[13px]"
    />
  );
}

function QuickActionCard({ kind }: { kind: "ask" | "listen" }) {
  const quickActions = useSettings((s) => s.quickActions);
  const list = quickActions[kind] ?? [];
  const defaults = DEFAULT_QUICK_ACTIONS[kind];
  const isDefault = list.length === defaults.length && list.every((item, i) => item === defaults[i]);
  const name = kind === "ask" ? "Ask" : "Listen";
  const write = (next: string[]) =>
    updateSettings((current) => ({ quickActions: { ...current.quickActions, [kind]: next } }));
  return (
    <div className="rounded-xl border bg-card p-4 shadow-xs" data-quick-actions={kind}>
      <div className="mb-3 flex items-start justify-between gap-3">
        <div>
          <h3 className="text-[13px] font-medium">{name}</h3>
          <p className="mt-0.5 text-[12px] text-muted-foreground">
            {kind === "ask" ? "Applied to the latest answer." : "Sent with the live transcript as context."}
          </p>
        </div>
        {!isDefault && (
          <Button variant="ghost" size="sm" className="h-7 px-2 text-xs" onClick={() => write([...defaults])}>
            Reset
          </Button>
        )}
      </div>
      <ListEditor
        items={list}
        onChange={write}
        label={`${name} quick actions`}
        placeholder={kind === "ask" ? "e.g. Give me a code example" : "e.g. What should I ask next?"}
      />
    </div>
  );
}

export function ResponsesPage() {
  const smartFollowUps = useSettings((s) => s.smartFollowUps);
  const responseLength = useSettings((s) => s.responseLength);
  const responseLanguage = useSettings((s) => s.responseLanguage);
  const autoScroll = useSettings((s) => s.autoScroll);
  const autoResponses = useSettings((s) => s.listen.autoResponses);
  const autoRecap = useSettings((s) => s.listen.autoRecap);
  const pace = useSettings((s) => s.listen.pace);
  const utilityModel = useSettings((s) => s.utilityModel);
  const [prevMode, setPrevMode] = usePersistentState<string>("prevAutoMode", "questions");
  const ids = { followUps: useId(), instructions: useId(), language: useId(), scroll: useId(), only: useId(), recap: useId(), mode: useId(), utility: useId() };

  const writeListen = (patch: Partial<ListenSettings>) => updateSettings({ listen: patch } as Partial<Settings>);
  const transcriptionOnly = autoResponses === "transcription-only";
  const remembered: ChosenMode = isChosenMode(prevMode) ? prevMode : "questions";
  const shownMode: ChosenMode = transcriptionOnly ? remembered : isChosenMode(autoResponses) ? autoResponses : "questions";
  const modeInfo = AUTO_MODES.find((m) => m.value === shownMode)!;
  const paceOff = transcriptionOnly || autoResponses === "off";

  return (
    <PageContainer data-page="responses">
      <PageHeader title="Responses" description="How answers look and when Listen responds on its own." />

      <PageSection title="Follow-up suggestions">
        <SettingGroup>
          <SettingRow
            htmlFor={ids.followUps}
            label="Smart follow-ups"
            description="After each answer, up to 4 suggested next questions appear as chips (⌘/Ctrl 1–4). Generated with your utility model."
          >
            <SettingSwitch id={ids.followUps} checked={smartFollowUps} onCheckedChange={(value) => updateSettings({ smartFollowUps: value })} />
          </SettingRow>
          <SettingRow
            stack
            htmlFor={ids.instructions}
            label="Custom instructions"
            description="Steer what the suggestions focus on. Applies from the next answer."
          >
            <InstructionsField id={ids.instructions} disabled={!smartFollowUps} />
          </SettingRow>
        </SettingGroup>
      </PageSection>

      <PageSection title="Answers">
        <SettingGroup>
          <SettingRow label="Length" description={LENGTHS.find((l) => l.value === responseLength)?.text}>
            <Segmented
              ariaLabel="Length"
              value={responseLength}
              onChange={(value) => updateSettings({ responseLength: value })}
              options={LENGTHS.map(({ value, label }) => ({ value, label }))}
            />
          </SettingRow>
          <SettingRow htmlFor={ids.language} label="Language" description="Auto answers in the language of the question or conversation.">
            <SelectMenu
              id={ids.language}
              value={responseLanguage}
              items={languageItems(responseLanguage)}
              onChange={(value) => updateSettings({ responseLanguage: value })}
            />
          </SettingRow>
          <SettingRow htmlFor={ids.scroll} label="Auto-scroll" description="Follow streaming answers and new transcript lines. Scrolling up pauses it.">
            <SettingSwitch id={ids.scroll} checked={autoScroll} onCheckedChange={(value) => updateSettings({ autoScroll: value })} />
          </SettingRow>
        </SettingGroup>
      </PageSection>

      <PageSection
        title="Quick actions"
        description="Saved chips shown before AI suggestions; ⌘/Ctrl 1–4 trigger them left to right. Up to 6 each."
      >
        <div className="grid gap-3 md:grid-cols-2">
          <QuickActionCard kind="ask" />
          <QuickActionCard kind="listen" />
        </div>
      </PageSection>

      <PageSection
        title="Meeting transcription"
        description="Listen behaviour. The same controls live in the overlay's auto-responses menu and stay in sync."
      >
        <SettingGroup>
          <SettingRow
            htmlFor={ids.only}
            label="Transcription only"
            description="No AI and no suggestions during the call — the transcript fills the answer area. Generate still works."
          >
            <SettingSwitch
              id={ids.only}
              checked={transcriptionOnly}
              onCheckedChange={(on) => {
                if (on) {
                  if (isChosenMode(autoResponses)) setPrevMode(autoResponses);
                  writeListen({ autoResponses: "transcription-only" });
                } else {
                  writeListen({ autoResponses: remembered });
                }
              }}
            />
          </SettingRow>
          <SettingRow
            htmlFor={ids.recap}
            label="Auto recap when a meeting ends"
            description="Summary, decisions and action items are saved with the meeting. Very short sessions are skipped."
          >
            <SettingSwitch id={ids.recap} checked={autoRecap} onCheckedChange={(value) => writeListen({ autoRecap: value })} />
          </SettingRow>
          <SettingRow
            htmlFor={ids.mode}
            label="Automatic responses"
            description={transcriptionOnly ? "Paused while Transcription only is on." : modeInfo.text}
          >
            <SelectMenu
              id={ids.mode}
              value={shownMode}
              disabled={transcriptionOnly}
              items={AUTO_MODES.map(({ value, label }) => ({ value, label }))}
              onChange={(value) => {
                if (!isChosenMode(value)) return;
                setPrevMode(value);
                writeListen({ autoResponses: value });
              }}
            />
          </SettingRow>
          <SettingRow
            stack
            label="Pace"
            description="How long Sorvanta waits for quiet, and the minimum gap between automatic responses."
            className={cn(paceOff && "opacity-60")}
          >
            <div className="grid gap-3">
              <Segmented className="justify-self-start" ariaLabel="Pace" value={pace} disabled={paceOff} onChange={(value) => writeListen({ pace: value })} options={PACES} />
              <table className="w-full max-w-md text-left text-[12px]">
                <caption className="sr-only">Pace timings</caption>
                <thead className="text-muted-foreground">
                  <tr>
                    <th scope="col" className="py-1 font-medium">Pace</th>
                    <th scope="col" className="py-1 font-medium">Waits after speech</th>
                    <th scope="col" className="py-1 font-medium">Min. gap</th>
                  </tr>
                </thead>
                <tbody>
                  {PACES.map(({ value, label }) => {
                    const preset = PACE_PRESETS[value];
                    const chosen = value === pace;
                    return (
                      <tr key={value} data-chosen={chosen || undefined} className={cn("border-t", chosen ? "font-medium text-foreground" : "text-muted-foreground")}>
                        <td className="py-1">
                          {label}
                          {value === "balanced" && <span className="text-muted-foreground"> (default)</span>}
                        </td>
                        <td className="py-1 tabular-nums">{paceSeconds(preset.quietMs)}</td>
                        <td className="py-1 tabular-nums">{paceSeconds(preset.minGapMs)}</td>
                      </tr>
                    );
                  })}
                </tbody>
              </table>
            </div>
          </SettingRow>
          <SettingRow
            htmlFor={ids.utility}
            label="Utility model"
            description="Runs recaps, transforms, follow-ups and titles. A fast model keeps these snappy."
          >
            <ModelPicker
              id={ids.utility}
              value={utilityModel}
              emptyLabel="Same as answer model"
              onChange={(ref) => updateSettings({ utilityModel: ref })}
            />
          </SettingRow>
        </SettingGroup>
      </PageSection>
    </PageContainer>
  );
}

export default ResponsesPage;
