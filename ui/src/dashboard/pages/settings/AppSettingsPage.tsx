// The application settings: appearance, window behaviour, Listen preparation and the user's
// data (backup, restore and deleting everything).
import { DatabaseIcon, MonitorIcon, MoonIcon, SunIcon } from "lucide-react";
import { useId, useRef, useState } from "react";
import { toast } from "sonner";
import { db, buildSettingsExport, exportFileName, mergeImportedSettings, parseExportFile, type ParsedExport } from "../../../db";
import { invokeCommand } from "../../../host/ipc";
import { countLabel, t } from "../../../i18n";
import type { Settings } from "../../../settings/record";
import { getSettings, updateSettings, useSettings } from "../../../settings/settingsStore";
import { EDITION } from "../../../shared/edition";
import { ConfirmDialog, useConfirm } from "../../../shared/confirm";
import { saveTextFile } from "../../../shared/files";
import { Button } from "../../../shared/ui/button";
import { Spinner } from "../../../shared/ui/misc";
import { Callout, PageContainer, PageHeader, PageSection, Segmented, SettingGroup, SettingRow } from "../../kit";
import { getDashboardOs, useAppVersion } from "../../kit/hooks";
import { SettingSwitch } from "./controls";
import { PrivacyText } from "./PrivacyText";

type Counts = { conversations: number; meetings: number; files: number; prompts: number };

/** "2 Chats, 1 Gespräch, 0 Dateien, 3 Vorlagen". */
export function backupCounts(counts: Counts): string {
  return [
    countLabel(counts.conversations, "chat"),
    countLabel(counts.meetings, "meeting"),
    countLabel(counts.files, "file"),
    countLabel(counts.prompts, "prompt"),
  ].join(", ");
}

const retry = () => ({ description: t("error.please_try_again") });

export function AppSettingsPage() {
  const os = getDashboardOs();
  const theme = useSettings((s) => s.theme);
  const reduceMotion = useSettings((s) => s.reduceMotion);
  const contentProtection = useSettings((s) => s.contentProtection);
  const launchOnStartup = useSettings((s) => s.launchOnStartup);
  const speculative = useSettings((s) => s.listen.speculativeAnswers !== false);
  const version = useAppVersion();
  const [exporting, setExporting] = useState(false);
  const [pending, setPending] = useState<ParsedExport | null>(null);
  const [withSettings, setWithSettings] = useState(true);
  // The share of the backup written so far while it is restored.
  const [restored, setRestored] = useState<number | null>(null);
  const [confirm, confirmDialog] = useConfirm();
  const fileInput = useRef<HTMLInputElement>(null);
  const ids = { motion: useId(), protection: useId(), startup: useId(), speculative: useId(), restoreSettings: useId() };

  const resetPosition = async () => {
    try {
      await invokeCommand("overlay_reset_position");
      toast.success(t("settings.overlay_moved_back_to_the_main_screen"));
    } catch (error) {
      console.error("[dashboard] overlay_reset_position failed", error);
      toast.error(t("settings.couldn_t_reset_the_position"));
    }
  };

  const exportBackup = async () => {
    setExporting(true);
    try {
      const data = await db.exportAll();
      const file = buildSettingsExport(data, getSettings(), version ?? "unknown");
      const saved = await saveTextFile(exportFileName(), JSON.stringify(file, null, 2), "json", { ownerOnly: true });
      if (saved !== null) {
        const counts = backupCounts({
          conversations: file.conversations.length,
          meetings: file.meetings.length,
          files: file.files.length,
          prompts: file.prompts.length,
        });
        const keys = EDITION === "dev" ? "ohne API-Schlüssel." : t("settings.no_api_keys_included");
        toast.success(t("settings.export_saved"), { description: `${counts} — ${keys}` });
      }
    } catch (error) {
      console.error("[dashboard] export failed", error);
      toast.error(t("settings.export_failed"), retry());
    } finally {
      setExporting(false);
    }
  };

  const chooseFile = async (file: File | undefined) => {
    if (fileInput.current) fileInput.current.value = "";
    if (!file) return;
    try {
      const parsed = parseExportFile(await file.text());
      setWithSettings(true);
      setPending(parsed);
    } catch (error) {
      console.warn("[dashboard] backup not readable", error);
      toast.error(t("settings.can_t_import_this_file"), retry());
    }
  };

  const restore = async () => {
    if (!pending) return;
    try {
      setRestored(0);
      const counts = await db.importAll(pending.data, (done, total) => setRestored(total > 0 ? done / total : 1));
      const applySettings = withSettings && pending.settings !== null;
      if (applySettings && pending.settings) {
        updateSettings(mergeImportedSettings(getSettings(), pending.settings));
      }
      const text = `${backupCounts(counts)}${applySettings ? t("settings.and_settings") : ""}.`;
      toast.success(t("settings.import_complete"), { description: text });
    } catch (error) {
      console.error("[dashboard] import failed", error);
      toast.error(t("settings.import_failed"), retry());
      throw error; // keeps the dialog open
    } finally {
      setRestored(null);
    }
  };

  const deleteAll = async () => {
    const yes = await confirm({
      title: t("settings.delete_all_data_2_2"),
      description: t("settings.permanently_deletes_every_chat_meeting_transcript_note_file_and_custom_prompt_on"),
      confirmLabel: t("settings.delete_everything"),
      destructive: true,
      typedConfirmation: t("dashboard.delete"),
    });
    if (!yes) return;
    try {
      await db.wipe();
      toast.success(t("dashboard.all_data_deleted"));
    } catch (error) {
      console.error("[dashboard] wipe failed", error);
      toast.error(t("settings.couldn_t_delete_data"), retry());
    }
  };

  const write = (patch: Partial<Settings>) => updateSettings(patch);

  return (
    <PageContainer data-page="settings">
      <PageHeader
        title={t("settings.app_settings")}
        description={t("settings.window_behaviour_stealth_and_appearance_changes_apply_instantly")}
      />

      <PageSection title={t("settings.appearance")}>
        <SettingGroup>
          <SettingRow label={t("common.theme")} description={t("settings.system_follows_your_os_appearance")}>
            <Segmented
              ariaLabel={t("common.theme")}
              value={theme}
              onChange={(value) => write({ theme: value })}
              options={[
                { value: "system", label: t("common.system"), icon: <MonitorIcon aria-hidden="true" /> },
                { value: "light", label: t("common.light"), icon: <SunIcon aria-hidden="true" /> },
                { value: "dark", label: t("common.dark"), icon: <MoonIcon aria-hidden="true" /> },
              ]}
            />
          </SettingRow>
          <SettingRow
            htmlFor={ids.motion}
            label={t("settings.reduce_motion")}
            description={t("settings.turn_off_animations_and_transitions_everywhere")}
          >
            <SettingSwitch id={ids.motion} checked={reduceMotion} onCheckedChange={(value) => write({ reduceMotion: value })} />
          </SettingRow>
          <SettingRow
            htmlFor={ids.protection}
            label={t("settings.screen_share_protection")}
            description={
              os === "linux"
                ? t("settings.linux_can_t_exclude_windows_from_screen_capture_keep_the_overlay_off_the_screen_")
                : t("settings.hide_lumeray_overlay_menus_and_hints_from_screen_shares_recordings_and_screensho")
            }
          >
            <SettingSwitch
              id={ids.protection}
              checked={contentProtection}
              disabled={os === "linux"}
              onCheckedChange={(value) => write({ contentProtection: value })}
            />
          </SettingRow>
          <SettingRow
            htmlFor={ids.startup}
            label={t("settings.launch_on_startup")}
            description={
              launchOnStartup
                ? t("settings.lumeray_starts_hidden_in_the_background_when_you_log_in")
                : t("settings.lumeray_won_t_start_automatically")
            }
          >
            <SettingSwitch id={ids.startup} checked={launchOnStartup} onCheckedChange={(value) => write({ launchOnStartup: value })} />
          </SettingRow>
          <SettingRow
            label={t("settings.overlay_position")}
            description={t("settings.lost_the_overlay_after_changing_monitors_move_it_back_to_the_top_of_the_main_scr")}
          >
            <Button variant="outline" size="sm" onClick={() => void resetPosition()}>
              {t("settings.reset_position")}
            </Button>
          </SettingRow>
        </SettingGroup>
      </PageSection>

      <PageSection title={t("common.listen")}>
        <SettingGroup>
          <SettingRow htmlFor={ids.speculative} label={t("settings.speculative_answers")} description={t("settings.speculative_answers_help")}>
            <SettingSwitch
              id={ids.speculative}
              checked={speculative}
              onCheckedChange={(value) => write({ listen: { speculativeAnswers: value } } as Partial<Settings>)}
            />
          </SettingRow>
        </SettingGroup>
      </PageSection>

      <PageSection
        title={t("settings.data")}
        description={t("settings.everything_lives_in_a_local_database_on_this_device_exports_never_contain_api_ke")}
      >
        <SettingGroup>
          <SettingRow
            label={t("settings.export_everything")}
            description={t("settings.chats_meetings_transcripts_notes_files_prompts_and_settings_as_one_json_file")}
          >
            <Button variant="outline" size="sm" disabled={exporting} aria-busy={exporting || undefined} onClick={() => void exportBackup()}>
              {exporting ? <Spinner /> : <DatabaseIcon aria-hidden="true" />}
              {t("settings.export")}
            </Button>
          </SettingRow>
          <SettingRow
            label={t("settings.import")}
            description={t("settings.merge_an_lumeray_export_into_this_device_items_with_the_same_id_are_overwritten")}
          >
            <input
              ref={fileInput}
              type="file"
              accept="application/json,.json"
              aria-label={t("settings.import_file")}
              data-backup-input=""
              className="hidden"
              onChange={(event) => void chooseFile(event.target.files?.[0])}
            />
            <Button variant="outline" size="sm" onClick={() => fileInput.current?.click()}>
              {t("common.choose_file")}
            </Button>
          </SettingRow>
          <SettingRow label={t("settings.delete_all_data")} description={t("settings.start_fresh_this_can_t_be_undone")}>
            <Button
              variant="outline"
              size="sm"
              className="border-destructive/40 text-destructive hover:bg-destructive/10 hover:text-destructive"
              onClick={() => void deleteAll()}
            >
              {t("settings.delete_all_data_2")}
            </Button>
          </SettingRow>
        </SettingGroup>
      </PageSection>

      <Callout tone="info" title={t("common.privacy")}>
        <PrivacyText />
      </Callout>

      {pending && (
        <ConfirmDialog
          open
          onOpenChange={(open) => {
            if (!open) setPending(null);
          }}
          title={t("settings.import_this_export")}
          description={t("settings.counts_will_be_merged_into_your_library", { counts: backupCounts(pending.counts) })}
          confirmLabel={t("settings.import")}
          onConfirm={restore}
        >
          {pending.settings !== null && (
            <div className="flex items-start justify-between gap-4 rounded-lg border px-3 py-2.5">
              <div className="min-w-0">
                <label htmlFor={ids.restoreSettings} className="text-[13px] font-medium">
                  {t("settings.also_restore_settings")}
                </label>
                <p className="mt-0.5 text-[12px] text-muted-foreground">
                  {t("settings.providers_come_back_without_their_api_keys_re_enter_keys_in_dev_space")}
                </p>
              </div>
              <SettingSwitch id={ids.restoreSettings} checked={withSettings} onCheckedChange={setWithSettings} />
            </div>
          )}
          {restored !== null && (
            <div role="status" data-import-progress="" className="grid gap-1.5">
              <div className="h-1.5 overflow-hidden rounded-full bg-muted">
                <div className="h-full rounded-full bg-brand transition-[width]" style={{ width: `${Math.round(restored * 100)}%` }} />
              </div>
              <p className="text-[12px] text-muted-foreground tabular-nums">
                {t("settings.import_progress", { percent: Math.round(restored * 100) })}
              </p>
            </div>
          )}
        </ConfirmDialog>
      )}
      {confirmDialog}
    </PageContainer>
  );
}

export default AppSettingsPage;
