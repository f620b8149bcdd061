// The privacy note of the settings and help pages: where the library lives and who processes
// a request. The shipped edition answers through the Sorvanta service; the dev edition through
// the provider or AI tool the user set up, named here.
import { answerServiceName, type RoutingSettings } from "../../../engine/modelChoice";
import { t } from "../../../i18n";
import { useSettings } from "../../../settings/settingsStore";
import { EDITION, type Edition } from "../../../shared/edition";

const STORED = "Gespräche und Dateien werden auf diesem Gerät gespeichert. Sprache wird direkt an die gewählte Spracherkennung übertragen.";

export function privacyText(edition: Edition, settings: RoutingSettings): string {
  if (edition !== "dev") return t("settings.your_conversations_and_files_are_stored_on_this_device_audio_goes_directly_to_sp");
  const name = answerServiceName(settings);
  return name
    ? `${STORED} Für Antworten verarbeitet der gewählte Anbieter („${name}“) Ihre Anfrage und den beigefügten Kontext.`
    : `${STORED} Für Antworten verarbeitet der Anbieter, den Sie im Dev space einrichten, Ihre Anfrage und den beigefügten Kontext.`;
}

export function PrivacyText() {
  const activeModel = useSettings((s) => s.activeModel);
  const utilityModel = useSettings((s) => s.utilityModel);
  const cli = useSettings((s) => s.cli);
  const providers = useSettings((s) => s.providers);
  return <>{privacyText(EDITION, { activeModel, utilityModel, cli, providers })}</>;
}
