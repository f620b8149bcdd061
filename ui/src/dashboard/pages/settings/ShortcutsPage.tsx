// The global shortcuts with their recorder and registration check, the fixed overlay keys and
// the cursor setting.
import { RotateCcwIcon, TriangleAlertIcon } from "lucide-react";
import { useCallback, useEffect, useId, useRef, useState } from "react";
import { toast } from "sonner";
import { invokeCommand } from "../../../host/ipc";
import { isPlainRecord, type Settings } from "../../../settings/record";
import { editionDefaults, resetSettings, updateSettings, useSettings } from "../../../settings/settingsStore";
import { EDITION } from "../../../shared/edition";
import {
  SHORTCUT_ACTIONS,
  formatAccelerator,
  isShortcutCustomized,
  normalizeAccelerator,
  type Os,
  type ShortcutAction,
  type ShortcutActionInfo,
  type ShortcutBinding,
  type ShortcutMap,
} from "../../../settings/tables";
import { useConfirm } from "../../../shared/confirm";
import { cn } from "../../../shared/cn";
import { Button } from "../../../shared/ui/button";
import { Callout, PageContainer, PageHeader, PageSection, SettingGroup, SettingRow } from "../../kit";
import { getDashboardOs, usePersistentState, useRefreshOnFocus } from "../../kit/hooks";
import { IconButton } from "../../widgets/IconButton";
import { ShortcutKeys } from "../../widgets/ShortcutKeys";
import { SelectMenu, SettingSwitch } from "./controls";
import { ShortcutRecorder } from "./ShortcutRecorder";

export const REGISTRATION_CHECK_MS = 400;
export const NOT_ACTIVE_MESSAGE = "Not active — another app may be using this combination.";

function bindingOf(shortcuts: ShortcutMap, info: ShortcutActionInfo, os: Os): ShortcutBinding {
  return shortcuts[info.action] ?? { key: info.defaults[os], enabled: info.enabledByDefault };
}

/**
 * Whether a binding differs from its default. A binding equal to the edition's own default (the
 * shipped edition keeps push-to-talk off) is not customised: resetting it would change nothing.
 */
export function isCustomized(action: string, binding: ShortcutBinding | undefined, os: Os): boolean {
  if (!isShortcutCustomized(action, binding, os) || !binding) return false;
  const own = editionDefaults(os, EDITION).shortcuts[action];
  return !own || own.enabled !== binding.enabled || normalizeAccelerator(own.key) !== normalizeAccelerator(binding.key);
}

/** Whether an enabled binding is missing from, or differs in, the host's registered keys. */
export function isInactive(action: string, binding: ShortcutBinding, registered: Record<string, string> | null, os: Os): boolean {
  if (!registered || !binding.enabled || action === "move_window") return false;
  const key = registered[action];
  if (typeof key !== "string") return true;
  return normalizeAccelerator(key, os) !== normalizeAccelerator(binding.key, os);
}

const OVERLAY_KEYS: readonly { keys: string; more?: string; action: string }[] = [
  { keys: "down", action: "Scroll the answer down" },
  { keys: "up", action: "Scroll up (transcript in Listen, answer in Ask)" },
  { keys: "shift+up", action: "Scroll the answer up (Listen)" },
  { keys: "shift+down", action: "Scroll the transcript down (Listen)" },
  { keys: "mod+1", more: "…4", action: "Send follow-up chip 1–4 (quick actions first)" },
  { keys: "mod+u", action: "Toggle Use image" },
  { keys: "mod+p", action: "Pause / resume listening" },
  { keys: "mod+r", action: "Cycle auto responses: off → questions → every pause" },
  { keys: "mod+g", action: "Generate an answer from the conversation (Listen)" },
  { keys: "mod+s", action: "Open / close the overlay settings panel" },
  { keys: "mod+v", action: "Paste an image into the composer" },
  { keys: "return", action: "Send the message" },
  { keys: "esc", action: "Cancel region selection" },
];

function ShortcutRow(props: {
  info: ShortcutActionInfo;
  binding: ShortcutBinding;
  os: Os;
  recording: boolean;
  inactive: boolean;
  shortcuts: ShortcutMap;
  onRecord: () => void;
  onCancel: () => void;
  write: (binding: ShortcutBinding) => void;
}) {
  const { info, binding, os, recording, inactive, shortcuts, onRecord, onCancel, write } = props;
  const label = info.hold ? `${info.label} (hold)` : info.label;
  const formatted = formatAccelerator(binding.key, os);
  const customized = isCustomized(info.action, binding, os);
  return (
    <div
      data-shortcut={info.action}
      data-enabled={binding.enabled}
      className={cn("px-4 py-3.5 transition-opacity", !binding.enabled && !recording && "opacity-55")}
    >
      <div className="flex flex-wrap items-center justify-between gap-x-6 gap-y-2">
        <div className="min-w-0 flex-1 basis-64">
          <p className="text-[13px] font-medium">{label}</p>
          <p className="mt-0.5 text-[12.5px] text-muted-foreground">{info.description}</p>
          {inactive && (
            <p className="mt-1 flex items-center gap-1.5 text-[12px] text-[color-mix(in_oklab,var(--warning)_75%,var(--foreground))]">
              <TriangleAlertIcon aria-hidden="true" className="size-3.5" />
              {NOT_ACTIVE_MESSAGE}
            </p>
          )}
        </div>
        <div className="flex shrink-0 items-center gap-1.5">
          <button
            type="button"
            aria-label={`Change shortcut for ${info.label}, currently ${formatted}`}
            onClick={onRecord}
            className="inline-flex h-8 items-center gap-1.5 rounded-md border border-transparent px-1.5 hover:border-border hover:bg-accent focus-visible:ring-[3px] focus-visible:ring-ring/50 focus-visible:outline-none"
          >
            <ShortcutKeys value={binding.key} platform={os} />
            {info.action === "move_window" && <span className="text-[12px] text-muted-foreground">+ arrows</span>}
          </button>
          {customized && (
            <IconButton
              label="Reset to default"
              onClick={() => write({ key: info.defaults[os], enabled: info.enabledByDefault })}
            >
              <RotateCcwIcon aria-hidden="true" />
            </IconButton>
          )}
          <SettingSwitch
            aria-label={`${binding.enabled ? "Disable" : "Enable"} ${info.label}`}
            checked={binding.enabled}
            onCheckedChange={(enabled) => write({ ...binding, enabled })}
          />
        </div>
      </div>
      {recording && (
        <ShortcutRecorder
          action={info.action}
          bindings={shortcuts}
          os={os}
          onCancel={onCancel}
          onSave={(key) => {
            write({ key, enabled: true });
            onCancel();
            toast.success("Shortcut saved", { description: `${info.label}: ${formatAccelerator(key, os)}` });
          }}
        />
      )}
    </div>
  );
}

export function ShortcutsPage() {
  const os = getDashboardOs();
  const shortcuts = useSettings((s) => s.shortcuts);
  const cursor = useSettings((s) => s.cursor);
  const [, setSeen] = usePersistentState("seenShortcuts", false);
  const [recording, setRecording] = useState<ShortcutAction | null>(null);
  const [registered, setRegistered] = useState<Record<string, string> | null>(null);
  const [confirm, confirmDialog] = useConfirm();
  const cursorId = useId();
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    setSeen(true);
    return () => {
      alive.current = false;
    };
  }, [setSeen]);

  const check = useCallback(() => {
    invokeCommand<unknown>("get_registered_shortcuts").then(
      (answer) => {
        if (!alive.current) return;
        const usable = isPlainRecord(answer) && Object.keys(answer).length > 0;
        setRegistered(usable ? (answer as Record<string, string>) : null);
      },
      () => {
        if (alive.current) setRegistered(null);
      },
    );
  }, []);

  // The host registers the bindings after they change; look a little later.
  useEffect(() => {
    const timer = setTimeout(check, REGISTRATION_CHECK_MS);
    return () => clearTimeout(timer);
  }, [shortcuts, check]);
  useRefreshOnFocus(check);

  const write = (action: ShortcutAction, binding: ShortcutBinding) =>
    updateSettings((current: Settings) => ({ shortcuts: { ...current.shortcuts, [action]: binding } }));

  const anyCustomized = SHORTCUT_ACTIONS.some((info) => isCustomized(info.action, shortcuts[info.action], os));
  const resetAll = async () => {
    const yes = await confirm({
      title: "Reset all shortcuts?",
      description: "Every global shortcut goes back to its default combination and on/off state.",
      confirmLabel: "Reset all",
    });
    if (!yes) return;
    setRecording(null);
    resetSettings(["shortcuts"]);
    toast.success("Shortcuts reset to defaults");
  };

  const mod = os === "macos" ? "cmd" : "ctrl";

  return (
    <PageContainer data-page="shortcuts">
      <PageHeader
        title="Shortcuts"
        description="Global hotkeys work from any app. Click a combination to record a new one."
        actions={
          <Button variant="outline" size="sm" disabled={!anyCustomized} onClick={() => void resetAll()}>
            <RotateCcwIcon aria-hidden="true" />
            Reset all
          </Button>
        }
      />
      {os === "macos" && (
        <Callout tone="info" title="Accessibility permission" className="mb-6">
          macOS needs the Accessibility permission for global shortcuts. If a shortcut does nothing, check Permissions &amp; Audio.
        </Callout>
      )}
      {os === "linux" && (
        <Callout tone="info" title="Wayland" className="mb-6">
          On Wayland, shortcuts are bound through the desktop&apos;s GlobalShortcuts portal (KDE Plasma 5.27+, GNOME 48+). X11 works
          directly.
        </Callout>
      )}

      <PageSection title="Global shortcuts">
        <SettingGroup>
          {SHORTCUT_ACTIONS.map((info) => {
            const binding = bindingOf(shortcuts, info, os);
            return (
              <ShortcutRow
                key={info.action}
                info={info}
                binding={binding}
                os={os}
                shortcuts={shortcuts}
                recording={recording === info.action}
                inactive={isInactive(info.action, binding, registered, os)}
                onRecord={() => setRecording(info.action)}
                onCancel={() => setRecording(null)}
                write={(next) => write(info.action, next)}
              />
            );
          })}
        </SettingGroup>
      </PageSection>

      <PageSection
        title="Overlay keys"
        description={`Work while the overlay is focused; fixed. Everything except the arrows uses ${os === "macos" ? "⌘" : "Ctrl"}, and arrows never fire inside a text field.`}
      >
        <div className="overflow-hidden rounded-xl border bg-card shadow-xs">
          <table className="w-full text-left text-[12.5px]">
            <caption className="sr-only">Overlay keyboard shortcuts</caption>
            <tbody className="divide-y">
              {OVERLAY_KEYS.map((row) => (
                <tr key={row.keys}>
                  <td className="w-44 px-4 py-2">
                    <span className="inline-flex items-center gap-1">
                      <ShortcutKeys size="sm" value={row.keys.replace("mod", mod)} platform={os} />
                      {row.more && <span className="text-[11.5px] text-muted-foreground">{row.more}</span>}
                    </span>
                  </td>
                  <td className="px-4 py-2 text-muted-foreground">{row.action}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </PageSection>

      <PageSection title="Cursor">
        <SettingGroup>
          <SettingRow
            htmlFor={cursorId}
            label="Cursor over Sorvanta"
            description="Hide the mouse cursor while it's over Sorvanta's windows, so it doesn't show up on a screen share."
          >
            <SelectMenu
              id={cursorId}
              value={cursor}
              items={[
                { value: "default", label: "Default" },
                { value: "invisible", label: "Invisible" },
                { value: "auto", label: "Auto-hide" },
              ]}
              onChange={(value) => updateSettings({ cursor: value as Settings["cursor"] })}
            />
          </SettingRow>
        </SettingGroup>
      </PageSection>
      {confirmDialog}
    </PageContainer>
  );
}

export default ShortcutsPage;
