export { Tooltip, placeTooltip, TOOLTIP_GAP, TOOLTIP_MARGIN, type TooltipProps, type TooltipSide } from "./Tooltip";
export { ShortcutKeys, type ShortcutKeysProps } from "./ShortcutKeys";
export { CopyButton, COPIED_CHECK_MS, type CopyButtonProps } from "./CopyButton";
export { EmptyState, type EmptyStateProps } from "./EmptyState";
export { Pill, type PillProps, type PillTone } from "./Pill";
export { ErrorCard, type ErrorCardProps } from "./ErrorCard";
export { Field, type FieldProps } from "./Field";
export { IconButton, type IconButtonProps } from "./IconButton";
