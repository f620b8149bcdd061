import { ArrowDownIcon } from "lucide-react";
import { t } from "../../i18n";
import type { AutoFollow } from "./scrolling";

/** The floating "n new lines" button of a transcript pane scrolled up while lines arrived. */
export function NewLinesButton({ follow }: { follow: AutoFollow }) {
  if (follow.atBottom || follow.unseen <= 0) return null;
  return (
    <button
      type="button"
      data-new-lines=""
      onClick={() => follow.toBottom(true)}
      className="lu-focus lu-float absolute bottom-2 left-1/2 inline-flex h-7 -translate-x-1/2 items-center gap-1 rounded-full px-3 text-xs"
    >
      <ArrowDownIcon aria-hidden="true" className="size-3.5" />
      {follow.unseen === 1 ? t("overlay.1_new_line") : t("overlay.count_new_lines", { count: follow.unseen })}
    </button>
  );
}
