// OS permissions and the audio devices Listen records from.
import { AccessibilityIcon, MicIcon, MonitorIcon, RefreshCwIcon, Volume2Icon } from "lucide-react";
import { useCallback, useEffect, useId, useRef, useState, type ReactNode } from "react";
import { toast } from "sonner";
import { invokeCommand } from "../../../host/ipc";
import { t } from "../../../i18n";
import { isPlainRecord, type ListenSettings, type Settings } from "../../../settings/record";
import { updateSettings, useSettings } from "../../../settings/settingsStore";
import { cn } from "../../../shared/cn";
import { Button } from "../../../shared/ui/button";
import { Skeleton } from "../../../shared/ui/misc";
import { Callout, PageContainer, PageHeader, PageSection, SettingGroup, SettingRow } from "../../kit";
import { getDashboardOs, useRefreshOnFocus } from "../../kit/hooks";
import { Pill, type PillTone } from "../../widgets/Pill";
import { SEPARATOR, SelectMenu, SettingSwitch, type SelectItem } from "./controls";

export type PermissionKind = "microphone" | "screen" | "systemAudio" | "accessibility";
export type PermissionStatus = "granted" | "denied" | "not-determined" | "unsupported";
type Statuses = Partial<Record<PermissionKind, PermissionStatus>>;

export interface DeviceInfo {
  id: string;
  name: string;
  is_default?: boolean;
}

export const DEVICE_POLL_MS = 3000;

const KINDS: readonly { kind: PermissionKind; title: () => string; text: () => string; icon: ReactNode }[] = [
  {
    kind: "microphone",
    title: () => t("common.microphone"),
    text: () => t("permissions.listen_hears_your_side_of_the_call_push_to_talk_dictates_questions"),
    icon: <MicIcon />,
  },
  {
    kind: "screen",
    title: () => t("common.screen_recording"),
    text: () => t("permissions.screenshots_for_ask_use_image_and_automatic_captures"),
    icon: <MonitorIcon />,
  },
  {
    kind: "systemAudio",
    title: () => t("common.system_audio_2"),
    text: () => t("permissions.listen_hears_the_other_people_on_the_call_macos_14_2"),
    icon: <Volume2Icon />,
  },
  {
    kind: "accessibility",
    title: () => t("common.accessibility"),
    text: () => t("permissions.global_shortcuts_and_window_behaviour_from_any_app"),
    icon: <AccessibilityIcon />,
  },
];

const STATUS_PILLS: Record<PermissionStatus, { tone: PillTone; label: () => string }> = {
  granted: { tone: "success", label: () => t("permissions.granted") },
  denied: { tone: "danger", label: () => t("permissions.not_allowed") },
  "not-determined": { tone: "warning", label: () => t("permissions.not_requested") },
  unsupported: { tone: "neutral", label: () => t("common.not_supported") },
};

function asDevices(value: unknown): DeviceInfo[] {
  if (!Array.isArray(value)) return [];
  return value.filter((d): d is DeviceInfo => isPlainRecord(d) && typeof d.id === "string").map((d) => ({
    id: d.id,
    name: typeof d.name === "string" ? d.name : d.id,
    is_default: d.is_default === true,
  }));
}

/** Whether a fresh list differs from the shown one in length or in any id, name or default flag. */
export function devicesDiffer(a: readonly DeviceInfo[], b: readonly DeviceInfo[]): boolean {
  if (a.length !== b.length) return true;
  return a.some((d, i) => d.id !== b[i].id || d.name !== b[i].name || Boolean(d.is_default) !== Boolean(b[i].is_default));
}

/** The entries of a device select: the system default, the devices, and a missing stored one. */
export function deviceItems(devices: readonly DeviceInfo[], stored: string | null): SelectItem[] {
  const fallback = devices.find((d) => d.is_default);
  const items: SelectItem[] = [
    { value: "", label: fallback ? `${t("permissions.system_default")} (${fallback.name})` : t("permissions.system_default") },
  ];
  if (devices.length > 0) items.push(SEPARATOR);
  for (const device of devices) items.push({ value: device.id, label: device.name });
  if (stored !== null && !devices.some((d) => d.id === stored)) {
    items.push({ value: stored, label: t("permissions.disconnected_device"), disabled: true });
  }
  return items;
}

function DeviceSelect(props: {
  id: string;
  devices: readonly DeviceInfo[];
  stored: string | null;
  loading: boolean;
  disabled: boolean;
  onChange: (id: string | null) => void;
}) {
  const { id, devices, stored, loading, disabled, onChange } = props;
  return (
    <SelectMenu
      id={id}
      value={loading ? "\u0000loading" : (stored ?? "")}
      items={loading ? [] : deviceItems(devices, stored)}
      placeholder={loading ? t("permissions.loading_devices") : t("permissions.choose_a_device")}
      disabled={disabled || loading}
      onChange={(value) => onChange(value === "" ? null : value)}
    />
  );
}

function PermissionCard(props: {
  kind: PermissionKind;
  status: PermissionStatus | undefined;
  first: boolean;
  requesting: boolean;
  onRequest: () => void;
  onOpen: () => void;
}) {
  const { kind, status, first, requesting, onRequest, onOpen } = props;
  const info = KINDS.find((k) => k.kind === kind)!;
  const pill = status ? STATUS_PILLS[status] : null;
  return (
    <div className="flex flex-col gap-3 rounded-xl border bg-card p-4 shadow-xs" data-permission={kind} data-status={status ?? "unknown"}>
      <div className="flex items-start gap-3">
        <span
          aria-hidden="true"
          className={cn(
            "flex size-9 shrink-0 items-center justify-center rounded-lg [&_svg]:size-4",
            status === "granted"
              ? "bg-success/12 text-success"
              : status === "denied"
                ? "bg-destructive/10 text-destructive"
                : "bg-muted text-muted-foreground",
          )}
        >
          {info.icon}
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <h3 className="text-[13px] font-medium">{info.title()}</h3>
            {first ? (
              <Skeleton className="h-5 w-20 rounded-full" data-status-placeholder="" />
            ) : (
              <Pill dot tone={pill?.tone ?? "neutral"}>
                {pill ? pill.label() : t("common.unknown")}
              </Pill>
            )}
          </div>
          <p className="mt-1 text-[12.5px] leading-relaxed text-muted-foreground">
            {info.text()}
            {kind === "systemAudio" && status === "unsupported" && t("permissions.requires_macos_14_2_or_later_listen_runs_mic_only")}
          </p>
          {kind === "microphone" && status === "denied" && (
            <p className="mt-1 text-[12.5px] leading-relaxed text-destructive">
              {t("overlay.your_microphone_is_not_allowed_open_system_settings_allow_lumeray_microphone_acc")}
            </p>
          )}
        </div>
      </div>
      {!first && status !== "granted" && status !== "unsupported" && (
        <div className="flex flex-wrap gap-2">
          {status === "not-determined" && (
            <Button size="sm" disabled={requesting} onClick={onRequest}>
              {t("common.request_access")}
            </Button>
          )}
          <Button variant="outline" size="sm" onClick={onOpen}>
            {t("common.open_system_settings")}
          </Button>
        </div>
      )}
    </div>
  );
}

const retry = () => ({ description: t("error.please_try_again") });

export function PermissionsPage() {
  const os = getDashboardOs();
  const listen = useSettings((s) => s.listen);
  const [statuses, setStatuses] = useState<Statuses | null>(null);
  const [statusRead, setStatusRead] = useState(false);
  const [statusError, setStatusError] = useState(false);
  const [requesting, setRequesting] = useState<PermissionKind | null>(null);
  const [inputs, setInputs] = useState<DeviceInfo[]>([]);
  const [outputs, setOutputs] = useState<DeviceInfo[]>([]);
  const [devicesLoading, setDevicesLoading] = useState(true);
  const [deviceError, setDeviceError] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const alive = useRef(true);
  const ids = { mic: useId(), micDevice: useId(), system: useId(), systemDevice: useId() };

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const readStatus = useCallback(async () => {
    try {
      const answer = await invokeCommand<unknown>("permissions_status");
      if (!alive.current) return;
      setStatuses(isPlainRecord(answer) ? (answer as Statuses) : null);
      setStatusError(false);
    } catch (error) {
      console.warn("[dashboard] permissions_status failed", error);
      if (alive.current) setStatusError(true);
    } finally {
      if (alive.current) setStatusRead(true);
    }
  }, []);

  const readDevices = useCallback(async (quiet: boolean) => {
    if (!quiet) setDevicesLoading(true);
    try {
      const [ins, outs] = await Promise.all([invokeCommand<unknown>("get_input_devices"), invokeCommand<unknown>("get_output_devices")]);
      if (!alive.current) return;
      const nextIns = asDevices(ins);
      const nextOuts = asDevices(outs);
      setInputs((shown) => (devicesDiffer(shown, nextIns) ? nextIns : shown));
      setOutputs((shown) => (devicesDiffer(shown, nextOuts) ? nextOuts : shown));
      setDeviceError(false);
    } catch (error) {
      if (quiet) return;
      console.warn("[dashboard] device lists failed", error);
      if (alive.current) setDeviceError(true);
    } finally {
      if (!quiet && alive.current) setDevicesLoading(false);
    }
  }, []);

  useEffect(() => {
    void readStatus();
    void readDevices(false);
    const timer = setInterval(() => {
      if (document.visibilityState === "visible") void readDevices(true);
    }, DEVICE_POLL_MS);
    return () => clearInterval(timer);
  }, [readStatus, readDevices]);

  useRefreshOnFocus(() => {
    void readStatus();
    void readDevices(true);
  });

  const refresh = async () => {
    setRefreshing(true);
    await Promise.all([readStatus(), readDevices(false)]);
    if (alive.current) setRefreshing(false);
  };

  const request = async (kind: PermissionKind) => {
    setRequesting(kind);
    try {
      const answer = await invokeCommand<unknown>("permissions_request", { kind });
      if (answer === "granted") toast.success(t("permissions.permission_granted"));
      else if (answer === "denied")
        toast(t("permissions.permission_not_granted"), {
          description: t("permissions.allow_lumeray_in_system_settings_then_come_back_this_page_refreshes_automaticall"),
        });
      await readStatus();
    } catch (error) {
      console.warn("[dashboard] permissions_request failed", error);
      toast.error(t("permissions.couldn_t_request_permission"), retry());
    } finally {
      if (alive.current) setRequesting(null);
    }
  };

  const openSettings = async (kind: PermissionKind) => {
    try {
      await invokeCommand("permissions_open_settings", { kind });
    } catch (error) {
      console.warn("[dashboard] permissions_open_settings failed", error);
      toast.error(t("permissions.couldn_t_open_system_settings"), retry());
    }
  };

  const writeListen = (patch: Partial<ListenSettings>) => updateSettings({ listen: patch } as Partial<Settings>);
  const firstRead = !statusRead;

  return (
    <PageContainer data-page="permissions">
      <PageHeader
        title={t("common.permissions_audio")}
        description={t("permissions.what_lumeray_may_access_and_which_devices_listen_uses")}
        actions={
          <Button variant="outline" size="sm" disabled={refreshing} onClick={() => void refresh()}>
            <RefreshCwIcon aria-hidden="true" className={cn(refreshing && "animate-spin")} />
            {t("common.refresh")}
          </Button>
        }
      />

      <PageSection
        title={t("common.permissions")}
        description={os === "macos" ? t("permissions.granted_in_system_settings_privacy_security_some_changes_need_an_app_restart") : undefined}
      >
        {statusError && (
          <Callout tone="error" title={t("permissions.couldn_t_read_permission_status")} className="mb-3">
            {t("error.please_try_again")}
          </Callout>
        )}
        <div className="grid gap-3 sm:grid-cols-2">
          {KINDS.map(({ kind }) => (
            <PermissionCard
              key={kind}
              kind={kind}
              status={statuses?.[kind]}
              first={firstRead}
              requesting={requesting === kind}
              onRequest={() => void request(kind)}
              onOpen={() => void openSettings(kind)}
            />
          ))}
        </div>
        {os === "windows" && <p className="mt-3 text-[12.5px] text-muted-foreground">{t("permissions.windows_microphone")}</p>}
      </PageSection>

      <PageSection
        title={t("permissions.audio_devices")}
        description={t("permissions.changes_apply_to_the_next_listen_session_no_restart_needed_an_explicit_device_is")}
      >
        {deviceError && (
          <Callout tone="error" title={t("permissions.couldn_t_list_audio_devices")} className="mb-3">
            {t("error.please_try_again")}
          </Callout>
        )}
        {!deviceError && !devicesLoading && inputs.length === 0 && (
          <Callout tone="warning" title={t("permissions.no_microphones_found")} className="mb-3">
            {t("permissions.connect_a_microphone_or_check_the_microphone_permission_above_then_press_refresh")}
          </Callout>
        )}
        <SettingGroup>
          <SettingRow htmlFor={ids.mic} label={t("permissions.capture_microphone")} description={t("permissions.your_voice_labelled_you_in_transcripts")}>
            <SettingSwitch id={ids.mic} checked={listen.captureMic} onCheckedChange={(value) => writeListen({ captureMic: value })} />
          </SettingRow>
          <SettingRow htmlFor={ids.micDevice} label={t("common.microphone")}>
            <DeviceSelect
              id={ids.micDevice}
              devices={inputs}
              stored={listen.micDeviceId}
              loading={devicesLoading}
              disabled={!listen.captureMic}
              onChange={(micDeviceId) => writeListen({ micDeviceId })}
            />
          </SettingRow>
          <SettingRow
            htmlFor={ids.system}
            label={t("permissions.capture_system_audio")}
            description={t("permissions.everyone_else_on_the_call_labelled_them")}
          >
            <SettingSwitch id={ids.system} checked={listen.captureSystem} onCheckedChange={(value) => writeListen({ captureSystem: value })} />
          </SettingRow>
          <SettingRow
            htmlFor={ids.systemDevice}
            label={t("permissions.system_audio_source")}
            description={os === "linux" ? t("permissions.the_monitor_of_this_output_device_is_recorded") : undefined}
          >
            <DeviceSelect
              id={ids.systemDevice}
              devices={outputs}
              stored={listen.systemDeviceId}
              loading={devicesLoading}
              disabled={!listen.captureSystem}
              onChange={(systemDeviceId) => writeListen({ systemDeviceId })}
            />
          </SettingRow>
        </SettingGroup>
        {!listen.captureMic && !listen.captureSystem && (
          <Callout tone="warning" title={t("permissions.both_sources_are_off")} className="mt-3">
            {t("permissions.listen_needs_at_least_one_audio_source")}
          </Callout>
        )}
      </PageSection>
    </PageContainer>
  );
}

export default PermissionsPage;
