import {
  CopyIcon,
  PencilIcon,
  RadioIcon,
  RotateCcwIcon,
  Trash2Icon,
  type LucideIcon,
} from "lucide-react";
import type { Prompt } from "../../../db";
import { markdownPreview, pluralLabel } from "../../kit";
import { Pill, type PillTone } from "../../widgets";
import { RowMenu, type RowMenuItem } from "../files/RowMenu";
import { MAX_LISTEN_MODES, isBuiltInEdited, scopeLabel } from "./promptOptions";

const SCOPE_TONES: Record<Prompt["scope"], PillTone> = { ask: "brand", listen: "them", both: "neutral" };

export interface PromptRowProps {
  prompt: Prompt;
  /** 1-based Listen tab number, or null when the prompt is not a Listen mode. */
  tab: number | null;
  modeCount: number;
  onOpen: () => void;
  onToggleListenMode: () => void;
  onDuplicate: () => void;
  onRestore: () => void;
  onDelete: () => void;
}

const icon = (Icon: LucideIcon) => <Icon aria-hidden="true" />;

export function PromptRow({ prompt, tab, modeCount, onOpen, onToggleListenMode, onDuplicate, onRestore, onDelete }: PromptRowProps) {
  const edited = isBuiltInEdited(prompt);
  const preview = markdownPreview(prompt.content, 260);
  const full = tab === null && modeCount >= MAX_LISTEN_MODES;
  const items: RowMenuItem[] = [
    { label: "Edit", icon: icon(PencilIcon), onSelect: onOpen },
    {
      label: tab !== null ? "Remove from Listen modes" : full ? `Listen modes full (${MAX_LISTEN_MODES})` : "Make Listen mode",
      icon: icon(RadioIcon),
      disabled: full,
      onSelect: onToggleListenMode,
    },
    { label: "Duplicate", icon: icon(CopyIcon), onSelect: onDuplicate },
  ];
  if (prompt.builtIn) {
    items.push({ label: "Restore default", icon: icon(RotateCcwIcon), disabled: !edited, onSelect: onRestore });
  } else {
    items.push({ label: "Delete", icon: icon(Trash2Icon), destructive: true, separated: true, onSelect: onDelete });
  }

  return (
    <li
      data-prompt-id={prompt.id}
      className="group flex items-start gap-3 px-4 py-3 transition-colors hover:bg-muted/40"
    >
      <button
        type="button"
        onClick={onOpen}
        className="min-w-0 flex-1 rounded-md text-left outline-none focus-visible:ring-2 focus-visible:ring-ring/60"
      >
        <span className="flex flex-wrap items-center gap-1.5">
          <span className="mr-0.5 truncate text-[13.5px] font-medium">{prompt.name}</span>
          <Pill tone={SCOPE_TONES[prompt.scope]}>{scopeLabel(prompt.scope)}</Pill>
          {tab !== null && <Pill tone="success">{`Listen tab ${tab}`}</Pill>}
          {prompt.fileIds.length > 0 && <Pill>{pluralLabel(prompt.fileIds.length, "file")}</Pill>}
          {edited && <Pill tone="warning">Edited</Pill>}
        </span>
        <span className="mt-1 line-clamp-2 text-[12.5px] leading-relaxed text-muted-foreground">
          {preview || "No instructions."}
        </span>
      </button>
      <RowMenu label={`Actions for ${prompt.name}`} items={items} />
    </li>
  );
}
