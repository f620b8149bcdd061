import { ArrowDownIcon, ArrowUpIcon, XIcon } from "lucide-react";
import { toast } from "sonner";
import { db, type Prompt } from "../../../db";
import { moveListItem, removeListItem } from "../../../settings/listItems";
import { PageSection } from "../../kit";
import { IconButton, Pill } from "../../widgets";
import { MAX_LISTEN_MODES, contextShortName, tabLabel } from "./promptOptions";

export interface ListenModesSectionProps {
  modes: Prompt[];
  prompts: Prompt[];
  /** Called after every stored change. */
  onChanged: () => void;
}

export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function listenModeFailed(error: unknown): void {
  toast.error("Couldn't update Listen modes", { description: errorText(error) });
}

function modeDetail(mode: Prompt): string {
  const parts: string[] = [];
  const label = tabLabel(mode.name);
  if (label !== mode.name) parts.push(`Tab “${label}”`);
  const context = contextShortName(mode.listenContext);
  if (context) parts.push(`Auto-selected for ${context.toLowerCase()} conversations`);
  return parts.join(" · ");
}

export function ListenModesSection({ modes, prompts, onChanged }: ListenModesSectionProps) {
  const ids = modes.map((m) => m.id);
  const full = modes.length >= MAX_LISTEN_MODES;
  const candidates = prompts.filter((p) => !ids.includes(p.id));

  const write = async (next: string[]) => {
    try {
      await db.prompts.setListenModes(next);
    } catch (error) {
      listenModeFailed(error);
    }
    onChanged();
  };

  const add = async (id: string) => {
    const prompt = candidates.find((p) => p.id === id);
    if (!prompt) return;
    try {
      if (prompt.scope === "ask") {
        await db.prompts.update(prompt.id, { scope: "both" });
        toast(`“${prompt.name}” now works in Ask and Listen`);
      }
      await db.prompts.setListenModes([...ids, prompt.id]);
    } catch (error) {
      listenModeFailed(error);
    }
    onChanged();
  };

  return (
    <PageSection
      title="Listen modes"
      description="Tabs above the Listen composer. The label is the first two words of the prompt name; while no tab is pinned, Sorvanta picks one automatically."
      actions={
        <Pill className="tabular-nums">{`${modes.length}/${MAX_LISTEN_MODES}`}</Pill>
      }
    >
      <div className="rounded-xl border bg-card shadow-xs">
        {modes.length === 0 ? (
          <p className="px-4 py-4 text-[12.5px] text-muted-foreground">
            No Listen modes — Listen uses the General prompt. Add one below.
          </p>
        ) : (
          <ol aria-label="Listen modes in tab order" className="divide-y">
            {modes.map((mode, index) => {
              const detail = modeDetail(mode);
              return (
                <li key={mode.id} className="flex items-center gap-3 px-4 py-2.5">
                  <span className="flex size-6 shrink-0 items-center justify-center rounded-md bg-muted text-[12px] font-medium tabular-nums text-muted-foreground">
                    {index + 1}
                  </span>
                  <div className="min-w-0 flex-1">
                    <p className="truncate text-[13px] font-medium">{mode.name}</p>
                    {detail && <p className="truncate text-[12px] text-muted-foreground">{detail}</p>}
                  </div>
                  <div className="flex shrink-0 items-center">
                    <IconButton
                      label={`Move ${mode.name} up`}
                      disabled={index === 0}
                      onClick={() => void write(moveListItem(ids, index, index - 1))}
                    >
                      <ArrowUpIcon aria-hidden="true" />
                    </IconButton>
                    <IconButton
                      label={`Move ${mode.name} down`}
                      disabled={index === modes.length - 1}
                      onClick={() => void write(moveListItem(ids, index, index + 1))}
                    >
                      <ArrowDownIcon aria-hidden="true" />
                    </IconButton>
                    <IconButton
                      label={`Remove ${mode.name} from Listen modes`}
                      onClick={() => void write(removeListItem(ids, index))}
                    >
                      <XIcon aria-hidden="true" />
                    </IconButton>
                  </div>
                </li>
              );
            })}
          </ol>
        )}
        <div className="flex flex-wrap items-center justify-between gap-x-4 gap-y-2 border-t px-4 py-3">
          <select
            aria-label="Add a Listen mode"
            value=""
            disabled={full || candidates.length === 0}
            onChange={(event) => void add(event.target.value)}
            className="h-8 w-full max-w-xs min-w-0 rounded-md border border-input bg-background px-2.5 text-[13px] shadow-xs outline-none focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50 dark:bg-input/30"
          >
            <option value="" disabled>
              {full ? `Maximum of ${MAX_LISTEN_MODES} reached` : "Add a Listen mode…"}
            </option>
            {candidates.map((p) => (
              <option key={p.id} value={p.id}>
                {p.scope === "ask" ? `${p.name} (Ask only)` : p.name}
              </option>
            ))}
          </select>
          <p className="text-[12px] text-muted-foreground">Changes apply instantly, even mid-session.</p>
        </div>
      </div>
    </PageSection>
  );
}
