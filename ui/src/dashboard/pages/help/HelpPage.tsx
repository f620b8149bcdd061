import { ChevronDownIcon, MessageCircleQuestionIcon, AudioLinesIcon, type LucideIcon } from "lucide-react";
import { useId, useState, type ReactNode } from "react";
import { Link } from "react-router";
import { t, type MessageKey } from "../../../i18n";
import { useSettings } from "../../../settings/settingsStore";
import { cn } from "../../../shared/cn";
import { ShortcutKeys } from "../../widgets/ShortcutKeys";
import { getDashboardOs, useAppVersion } from "../../kit/hooks";
import { PageContainer, PageHeader, PageSection } from "../../kit/Page";
import { PrivacyText } from "../settings/PrivacyText";

function GuideCard({ icon: Icon, title, steps }: { icon: LucideIcon; title: string; steps: ReactNode[] }) {
  return (
    <div className="rounded-xl border bg-card p-4 shadow-xs">
      <div className="mb-3 flex items-center gap-2">
        <span className="flex size-7 items-center justify-center rounded-lg bg-brand/10 text-brand">
          <Icon aria-hidden="true" className="size-4" />
        </span>
        <h3 className="text-[13.5px] font-semibold">{title}</h3>
      </div>
      <ol className="flex flex-col gap-2.5">
        {steps.map((step, index) => (
          <li key={index} className="flex items-start gap-2.5 text-[13px] leading-relaxed">
            <span
              aria-hidden="true"
              className="mt-0.5 flex size-5 shrink-0 items-center justify-center rounded-full bg-muted text-[11px] font-semibold text-muted-foreground"
            >
              {index + 1}
            </span>
            <div className="min-w-0 flex-1">{step}</div>
          </li>
        ))}
      </ol>
    </div>
  );
}

interface Question {
  question: MessageKey;
  answer: MessageKey;
  link?: { to: string; label: MessageKey };
}

const QUESTIONS: readonly Question[] = [
  {
    question: "settings.the_microphone_does_not_work",
    answer: "settings.allow_microphone_access_in_system_settings_then_return_and_try_again",
    link: { to: "/permissions", label: "common.review_permissions" },
  },
  {
    question: "settings.i_cannot_hear_the_other_side",
    answer: "settings.check_audio_permissions_and_the_selected_output_device_on_ios_only_the_microphon",
  },
  {
    question: "settings.the_window_has_disappeared",
    answer: "settings.open_settings_and_reset_the_window_position",
  },
];

function QuestionRow({ item }: { item: Question }) {
  const [open, setOpen] = useState(false);
  const answerId = useId();
  return (
    <div>
      <button
        type="button"
        aria-expanded={open}
        aria-controls={answerId}
        onClick={() => setOpen((value) => !value)}
        className="flex w-full items-center justify-between gap-3 px-4 py-3 text-left text-[13px] font-medium hover:bg-accent/50"
      >
        {t(item.question)}
        <ChevronDownIcon
          aria-hidden="true"
          className={cn("size-4 shrink-0 text-muted-foreground transition-transform", open && "rotate-180")}
        />
      </button>
      {open && (
        <div id={answerId} className="px-4 pb-3.5 text-[13px] leading-relaxed text-muted-foreground">
          <p>{t(item.answer)}</p>
          {item.link && (
            <Link to={item.link.to} className="mt-1.5 inline-block text-foreground underline underline-offset-2">
              {t(item.link.label)}
            </Link>
          )}
        </div>
      )}
    </div>
  );
}

export function HelpPage() {
  const toggleKey = useSettings((settings) => settings.shortcuts.toggle_overlay?.key ?? "");
  const version = useAppVersion();
  const os = getDashboardOs();

  return (
    <PageContainer>
      <PageHeader
        title={t("common.help")}
        description={t("settings.lumeray_helps_you_prepare_for_interviews_and_suggests_answers_during_your_conver")}
      />

      <PageSection title={t("settings.quick_guide")}>
        <div className="grid gap-3 md:grid-cols-2">
          <GuideCard
            icon={MessageCircleQuestionIcon}
            title={t("common.ask")}
            steps={[
              <span key="show" className="inline-flex flex-wrap items-center gap-x-2 gap-y-1">
                {t("dashboard.show_overlay")}
                <ShortcutKeys value={toggleKey} platform={os} size="sm" />
              </span>,
              t("overlay.ask_anything_or_paste_a_screenshot"),
              t("dashboard.chats_are_read_only_here_in_the_overlay_open_history_clock_icon_and_pick_this_ch"),
            ]}
          />
          <GuideCard
            icon={AudioLinesIcon}
            title={t("common.listen")}
            steps={[
              t("overlay.listen_to_your_call"),
              t("overlay.listening_responses_appear_here_automatically"),
              t("overlay.stop_and_save_the_session"),
            ]}
          />
        </div>
      </PageSection>

      <PageSection title={t("settings.troubleshooting")}>
        <div className="divide-y rounded-xl border bg-card shadow-xs">
          {QUESTIONS.map((item) => (
            <QuestionRow key={item.question} item={item} />
          ))}
        </div>
      </PageSection>

      <PageSection title={t("common.privacy")}>
        <p className="text-[13px] leading-relaxed text-muted-foreground">
          <PrivacyText />
        </p>
      </PageSection>

      <PageSection title={t("settings.about")}>
        <p className="text-[13px] font-medium" data-testid="about-version">
          {version ? `Sorvanta v${version}` : "Sorvanta"}
        </p>
        <p className="mt-1 text-[13px] leading-relaxed text-muted-foreground">
          {t("settings.you_may_redistribute_and_modify_it_under_the_terms_of_the_gnu_general_public_lic")}
        </p>
      </PageSection>
    </PageContainer>
  );
}
