import { ArrowRightIcon } from "lucide-react";
import { toFriendlyError } from "../../engine/errors";
import { t } from "../../i18n";
import { cn } from "../../shared/cn";

export interface ErrorCardProps {
  error: unknown;
  className?: string;
}

/** Any error as the user-facing title and message; permission problems link to their page. */
export function ErrorCard({ error, className }: ErrorCardProps) {
  const friendly = toFriendlyError(error);
  return (
    <div role="alert" className={cn("rounded-lg border border-destructive/30 bg-destructive/5 px-3.5 py-3", className)}>
      <p className="text-[13px] font-medium text-destructive">{friendly.title}</p>
      {friendly.message && <p className="mt-0.5 text-[12.5px] leading-relaxed text-foreground/80">{friendly.message}</p>}
      {friendly.kind === "permission" && (
        <a
          href="#/permissions"
          className="mt-2 inline-flex items-center gap-1 text-[12.5px] font-medium text-foreground underline-offset-4 hover:underline"
        >
          {t("common.review_permissions")}
          <ArrowRightIcon aria-hidden="true" className="size-3.5" />
        </a>
      )}
    </div>
  );
}
