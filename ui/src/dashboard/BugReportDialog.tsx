import { useRef, useState } from "react";
import { t } from "../i18n";
import { copyToClipboard } from "../shared/clipboard";
import { Button } from "../shared/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../shared/ui/dialog";
import { Textarea } from "../shared/ui/input";
import { buildBugReport, buildDiagnostics } from "./bugReport";
import { useAppVersion } from "./kit/hooks";

// The description survives closing the dialog, for the life of the window.
let draft = "";

export interface BugReportDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}

export function BugReportDialog({ open, onOpenChange }: BugReportDialogProps) {
  const version = useAppVersion();
  const [text, setText] = useState(draft);
  const areaRef = useRef<HTMLTextAreaElement>(null);
  const diagnostics = open ? buildDiagnostics(version) : [];

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        className="sm:max-w-lg"
        onOpenAutoFocus={(event) => {
          event.preventDefault();
          areaRef.current?.focus();
        }}
      >
        <DialogHeader>
          <DialogTitle className="text-[15px]">{t("common.report_a_bug")}</DialogTitle>
          <DialogDescription className="text-[13px] leading-relaxed">
            {t("settings.describe_what_went_wrong_then_copy_the_report_into_a_new_issue_on_the_lumeray_re")}
          </DialogDescription>
        </DialogHeader>
        <Textarea
          ref={areaRef}
          rows={4}
          value={text}
          placeholder={t("settings.what_did_you_do_what_did_you_expect_and_what_happened_instead")}
          aria-label={t("dashboard.report_heading")}
          onChange={(event) => {
            draft = event.target.value;
            setText(draft);
          }}
        />
        <pre
          data-testid="bug-report-diagnostics"
          className="selectable overflow-x-auto rounded-md border bg-muted/50 px-3 py-2 font-mono text-[11.5px] leading-relaxed text-muted-foreground"
        >
          {diagnostics.join("\n")}
        </pre>
        <DialogFooter>
          <Button variant="outline" size="sm" onClick={() => onOpenChange(false)}>
            {t("common.close")}
          </Button>
          <Button
            size="sm"
            onClick={() => void copyToClipboard(buildBugReport(text, diagnostics), t("common.bug_report_copied"))}
          >
            {t("common.copy_report")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
