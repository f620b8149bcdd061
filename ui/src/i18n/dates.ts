// German date and time texts that must read the same on every engine: the month names and the
// 24-hour clock are written out here rather than left to the platform's locale data.

const MONTHS_SHORT = ["Jan.", "Feb.", "März", "Apr.", "Mai", "Juni", "Juli", "Aug.", "Sept.", "Okt.", "Nov.", "Dez."] as const;

const pad2 = (n: number) => String(n).padStart(2, "0");

/** "16. Dez., 15:47" in the local calendar and a 24-hour clock. */
export function shortDateTime(time: number): string {
  const d = new Date(time);
  return `${d.getDate()}. ${MONTHS_SHORT[d.getMonth()]}, ${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

/** The title of a meeting started without one: "Meeting · 16. Dez., 15:47". */
export function meetingTitle(startedAt: number): string {
  return `Meeting · ${shortDateTime(startedAt)}`;
}

/** The title of a conversation recorded on the phone: "Gespräch · 16. Dez., 15:47". */
export function conversationTitle(startedAt: number): string {
  return `Gespräch · ${shortDateTime(startedAt)}`;
}
