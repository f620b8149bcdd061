// Controls shared by the settings pages: the switch, a native select with separators and
// disabled entries, the numbered list editor and the model picker.
import * as SwitchPrimitive from "@radix-ui/react-switch";
import { ArrowDownIcon, ArrowUpIcon, EyeIcon, XIcon } from "lucide-react";
import { useId, useState, type ComponentProps } from "react";
import { t } from "../../../i18n";
import type { ModelRef } from "../../../settings/record";
import { addListItem, moveListItem, removeListItem, updateListItem } from "../../../settings/listItems";
import { useModelOptions, type ModelOption } from "./modelHooks";
import { cn } from "../../../shared/cn";
import { Button } from "../../../shared/ui/button";
import { Input } from "../../../shared/ui/input";
import { modelRefKey } from "../../kit/format";
import { IconButton } from "../../widgets/IconButton";

export function SettingSwitch({ className, ...props }: ComponentProps<typeof SwitchPrimitive.Root>) {
  return (
    <SwitchPrimitive.Root
      className={cn(
        "inline-flex h-5 w-9 shrink-0 items-center rounded-full border border-transparent p-0.5 shadow-xs transition-colors outline-none",
        "focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50",
        "data-[state=checked]:bg-primary data-[state=unchecked]:bg-[color-mix(in_oklab,var(--foreground)_18%,transparent)]",
        className,
      )}
      {...props}
    >
      <SwitchPrimitive.Thumb className="pointer-events-none block size-4 rounded-full bg-background shadow-sm transition-transform data-[state=checked]:translate-x-4 dark:data-[state=checked]:bg-primary-foreground dark:data-[state=unchecked]:bg-foreground/80" />
    </SwitchPrimitive.Root>
  );
}

export type SelectItem = { value: string; label: string; disabled?: boolean } | { separator: true; label?: string };

export const SEPARATOR: SelectItem = { separator: true };

export interface SelectMenuProps {
  /** The chosen entry's value; a value no entry has shows the placeholder. */
  value: string;
  items: readonly SelectItem[];
  onChange: (value: string) => void;
  placeholder?: string;
  disabled?: boolean;
  id?: string;
  ariaLabel?: string;
  className?: string;
}

const SELECT_CLASSES =
  "h-8 w-auto max-w-80 min-w-44 rounded-md border border-input bg-background px-2 text-[13px] shadow-xs outline-none " +
  "focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:cursor-not-allowed disabled:opacity-50 dark:bg-input/30";

/** A native select; separators are disabled rules, groups start with their label. */
export function SelectMenu({ value, items, onChange, placeholder, disabled, id, ariaLabel, className }: SelectMenuProps) {
  const known = items.some((item) => !("separator" in item) && item.value === value);
  return (
    <select
      id={id}
      aria-label={ariaLabel}
      disabled={disabled}
      value={known ? value : ""}
      onChange={(event) => onChange(event.target.value)}
      className={cn(SELECT_CLASSES, className)}
    >
      {!known && (
        <option value="" disabled hidden>
          {placeholder ?? ""}
        </option>
      )}
      {items.map((item, index) =>
        "separator" in item ? (
          <option key={`sep-${index}`} disabled role="separator" data-separator="" value={`\u0000sep-${index}`}>
            {item.label ?? "──────────"}
          </option>
        ) : (
          <option key={item.value} value={item.value} disabled={item.disabled}>
            {item.label}
          </option>
        ),
      )}
    </select>
  );
}

// ---- list editor -------------------------------------------------------------------------------

const LIST_ERRORS: Record<string, () => string> = {
  "Type something first.": () => t("common.enter_value"),
  "Can't be empty.": () => t("common.entry_empty"),
  "That one is already in the list.": () => t("common.entry_exists"),
};

function listError(error: string, max: number): string {
  if (error.startsWith("You can have up to")) return t("common.entry_limit", { max });
  return LIST_ERRORS[error]?.() ?? error;
}

export interface ListEditorProps {
  items: readonly string[];
  onChange: (items: string[]) => void;
  /** The list's name, used in the labels of its fields. */
  label: string;
  placeholder?: string;
  max?: number;
  numbered?: boolean;
}

export function ListEditor({ items, onChange, label, placeholder, max = 6, numbered = true }: ListEditorProps) {
  const [draft, setDraft] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ index: number; text: string } | null>(null);
  const full = items.length >= max;

  const add = () => {
    const edit = addListItem(items, draft, max);
    if (edit.error) return setError(listError(edit.error, max));
    setError(null);
    setDraft("");
    onChange(edit.list);
  };

  const commit = () => {
    if (!editing) return;
    const edit = updateListItem(items, editing.index, editing.text);
    if (edit.error) return setError(listError(edit.error, max));
    setError(null);
    setEditing(null);
    if (edit.list.some((item, i) => item !== items[i])) onChange(edit.list);
  };

  return (
    <div className="grid gap-2" data-list-editor={label}>
      <ol className="grid gap-1">
        {items.length === 0 && (
          <li className="rounded-md border border-dashed px-3 py-2 text-[12.5px] text-muted-foreground">
            {t("common.nothing_here_yet_2")}
          </li>
        )}
        {items.map((item, index) => (
          <li key={`${index}-${item}`} className="flex items-center gap-1.5 rounded-md bg-muted/40 py-0.5 pr-0.5 pl-2">
            {numbered && <span className="w-4 shrink-0 text-[11.5px] text-muted-foreground tabular-nums">{index + 1}</span>}
            {editing?.index === index ? (
              <Input
                autoFocus
                aria-label={t("common.edit_name", { name: item })}
                value={editing.text}
                onChange={(event) => setEditing({ index, text: event.target.value })}
                onBlur={commit}
                onKeyDown={(event) => {
                  if (event.key === "Enter") {
                    event.preventDefault();
                    commit();
                  } else if (event.key === "Escape") {
                    event.preventDefault();
                    event.stopPropagation();
                    setEditing(null);
                    setError(null);
                  }
                }}
                className="h-7 flex-1 text-[13px]"
              />
            ) : (
              <button
                type="button"
                className="min-w-0 flex-1 truncate rounded px-1 py-1 text-left text-[13px] hover:bg-accent"
                onClick={() => setEditing({ index, text: item })}
              >
                {item}
              </button>
            )}
            <IconButton label={t("common.move_up")} className="size-7" disabled={index === 0} onClick={() => onChange(moveListItem(items, index, index - 1))}>
              <ArrowUpIcon aria-hidden="true" />
            </IconButton>
            <IconButton
              label={t("common.move_down")}
              className="size-7"
              disabled={index === items.length - 1}
              onClick={() => onChange(moveListItem(items, index, index + 1))}
            >
              <ArrowDownIcon aria-hidden="true" />
            </IconButton>
            <IconButton label={t("common.remove")} className="size-7" onClick={() => onChange(removeListItem(items, index))}>
              <XIcon aria-hidden="true" />
            </IconButton>
          </li>
        ))}
      </ol>
      <div className="flex items-center gap-2">
        <Input
          aria-label={t("common.add_to_name", { name: label })}
          value={draft}
          disabled={full}
          placeholder={full ? t("common.maximum_reached", { max }) : (placeholder ?? t("dashboard.add_an_item"))}
          onChange={(event) => {
            setDraft(event.target.value);
            setError(null);
          }}
          onKeyDown={(event) => {
            if (event.key === "Enter") {
              event.preventDefault();
              add();
            }
          }}
          className="h-8 text-[13px]"
        />
        <Button variant="outline" size="sm" disabled={full || draft.trim() === ""} onClick={add}>
          {t("common.add")}
        </Button>
      </div>
      <div className="flex items-center justify-between gap-3 text-[11.5px]">
        {error ? (
          <span role="alert" className="text-destructive">
            {error}
          </span>
        ) : (
          <span className="text-muted-foreground">{t("common.click_an_item_to_edit_it")}</span>
        )}
        <span className="shrink-0 text-muted-foreground tabular-nums">
          {items.length}/{max}
        </span>
      </div>
    </div>
  );
}

// ---- model picker ------------------------------------------------------------------------------

/** How a stored reference that no option offers is named. */
export function unavailableModelLabel(ref: ModelRef): string {
  const name = ref.kind === "cli" ? `${ref.tool} · ${ref.model || "default"}` : ref.kind === "managed" ? "Sorvanta" : ref.model;
  return `${name} (unavailable)`;
}

/** The select entries of the options, grouped in the order groups first appear. */
export function modelPickerItems(options: readonly ModelOption[], value: ModelRef | null, emptyLabel?: string): SelectItem[] {
  const items: SelectItem[] = [];
  if (emptyLabel !== undefined) {
    items.push({ value: "", label: emptyLabel });
    if (options.length > 0) items.push(SEPARATOR);
  }
  const groups: string[] = [];
  for (const option of options) if (!groups.includes(option.group)) groups.push(option.group);
  groups.forEach((group, index) => {
    if (index > 0) items.push(SEPARATOR);
    items.push({ separator: true, label: group });
    for (const option of options.filter((o) => o.group === group)) {
      items.push({
        value: modelRefKey(option.ref),
        label: option.supportsImages ? `${option.label} · Reads images` : option.label,
      });
    }
  });
  const key = modelRefKey(value);
  if (value && !options.some((o) => modelRefKey(o.ref) === key)) {
    items.push({ value: key, label: unavailableModelLabel(value), disabled: true });
  }
  return items;
}

export interface ModelPickerProps {
  value: ModelRef | null;
  onChange: (ref: ModelRef | null) => void;
  emptyLabel?: string;
  id?: string;
  ariaLabel?: string;
}

export function ModelPicker({ value, onChange, emptyLabel, id, ariaLabel }: ModelPickerProps) {
  const { options } = useModelOptions();
  const items = modelPickerItems(options, value, emptyLabel);
  const selected = options.find((o) => modelRefKey(o.ref) === modelRefKey(value));
  const fallbackId = useId();
  return (
    <span className="inline-flex items-center gap-1.5">
      {selected?.supportsImages && <EyeIcon aria-label="Reads images" role="img" className="size-3.5 text-muted-foreground" />}
      <SelectMenu
        id={id ?? fallbackId}
        ariaLabel={ariaLabel}
        value={modelRefKey(value)}
        items={items}
        placeholder="Choose a model"
        onChange={(key) => {
          if (key === "") return onChange(null);
          const option = options.find((o) => modelRefKey(o.ref) === key);
          if (option) onChange(option.ref);
        }}
      />
    </span>
  );
}
