export { classifyKey, isTextField, type KeyAction, type KeyContext, type KeyPress, type OverlayTabName, type ScrollPane } from "./classifyKey";
export { useOverlayKeys, handleOverlayKey, runKeyAction, PAGE_STEP } from "./useOverlayKeys";
export { useCursorAutoHide, CURSOR_HIDE_MS } from "./useCursorAutoHide";
