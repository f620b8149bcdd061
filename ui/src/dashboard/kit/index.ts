export { PageContainer, PageHeader, PageSection, SettingGroup, SettingRow, Callout } from "./Page";
export type { PageContainerProps, PageHeaderProps, PageSectionProps, SettingRowProps, CalloutProps, CalloutTone } from "./Page";
export { useDashboardQuery, QUERY_RELOAD_DELAY_MS, type DashboardQuery } from "./useDashboardQuery";
export { subscribeDataChanges } from "../../db/dataChanges";
export {
  usePersistentState,
  useRefreshOnFocus,
  useDebouncedValue,
  useAppVersion,
  getDashboardOs,
} from "./hooks";
export { RenameDialog, RENAME_MAX_LENGTH, type RenameDialogProps } from "./RenameDialog";
export { SearchInput, type SearchInputProps } from "./SearchInput";
export { Segmented, segmentTarget, type SegmentedOption, type SegmentedProps } from "./Segmented";
export {
  DASHBOARD_LOCALE,
  dayKey,
  dayDiff,
  dayLabel,
  groupByDay,
  formatDuration,
  formatClock,
  formatSeconds,
  formatTime,
  formatDateTime,
  formatListStamp,
  type DayGroup,
} from "./dates";
export { formatBytes, formatCount, formatTokens, pluralLabel, lastChars, modelRefKey, markdownPreview } from "./format";
export { MAX_UPLOAD_BYTES, UPLOAD_ACCEPT, CLI_LABELS } from "./constants";
