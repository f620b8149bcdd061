import { ArrowRightIcon } from "lucide-react";
import { Link } from "react-router";
import { t } from "../../../i18n";
import { buttonClasses } from "../../../shared/ui/button";
import { PageContainer, PageHeader } from "../../kit/Page";

export function HomePage() {
  return (
    <PageContainer>
      <PageHeader title={t("settings.preparation")} description={t("settings.prepare_your_next_interview")} />
      <Link to="/interviews" className={buttonClasses("default", "default")}>
        {t("settings.open_interview_preparation")}
        <ArrowRightIcon aria-hidden="true" />
      </Link>
    </PageContainer>
  );
}
