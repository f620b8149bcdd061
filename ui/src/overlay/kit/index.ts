// The overlay and compact windows' shared kit. The stylesheet (overlay-kit.css) is linked by
// each window root.
export * from "./layout";
export { formatShortcut, modShortcut, shortcutLabel, currentPlatform } from "./shortcuts";
export { formatElapsed, formatSessionTime, formatRelativeTime, formatFileSize, countNoun, markdownPreview } from "./format";
export { smoothScrollTo, scrollTargetBy, useAutoFollow, SMOOTH_SCROLL_MS, SCROLL_STEP, AT_BOTTOM_PX } from "./scrolling";
export type { AutoFollow, AutoFollowOptions } from "./scrolling";
export { useNow, useModifierHeld, useLiveElapsed, useDevFrameDocument, useListenLiveDocument } from "./hooks";
export { KeyCaps, type KeyCapsProps } from "./KeyCaps";
export {
  OverlayIconButton,
  PillButton,
  OverlaySegmented,
  OverlaySwitch,
  Spinner,
  TypingDots,
  type OverlayIconButtonProps,
  type PillButtonProps,
  type PillTone,
  type OverlaySegmentOption,
  type OverlaySegmentedProps,
  type OverlaySwitchProps,
} from "./controls";
export { NewLinesButton } from "./NewLinesButton";
export { SpeakerBadge, TranscriptLine, showSpeakerBadge, type Speaker, type TranscriptLineProps } from "./transcript";
export { Hint, HintLayer, showHint, hideHint, placeHint, adoptTitle, HINT_DELAY_MS, HINT_WARM_MS, HINT_GAP } from "./hints";
export type { HintProps, HintSide } from "./hints";
import { installDevErrorCollector } from "./devErrors";
export { installDevErrorCollector };

// Scripted simulator runs collect the page's errors from the start.
installDevErrorCollector();
