// The library pages load through the routes table; the exports are shared with the meeting view.
export {
  conversationToMarkdown,
  meetingToMarkdown,
  summaryToMarkdown,
  transcriptToPlainText,
  exportDate,
  exportTime,
  exportDuration,
  formatOffset,
  speakerName,
  transformLabel,
} from "./exports";
export { itemRoute, hitRoute, libraryItems, PAGE_SIZE, FIELD_LABELS, type LibraryItem, type LibraryFilter } from "./library";
