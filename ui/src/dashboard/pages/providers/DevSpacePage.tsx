// The dashboard page that connects the answer engine to models the user brings: a local AI
// command-line tool, HTTP AI providers, and speech-to-text services.
import { useEffect, useState } from "react";
import { useSearchParams } from "react-router";
import { secretsBackend } from "../../../engine/secretStore";
import { useSettings } from "../../../settings/settingsStore";
import { PageContainer, PageHeader, Segmented } from "../../kit";
import { AiProvidersTab } from "./AiProvidersTab";
import { CliTab } from "./CliTab";
import { SttTab } from "./SttTab";

export type DevSpaceTab = "cli" | "providers" | "stt";

export function tabOf(value: string | null): DevSpaceTab {
  return value === "providers" || value === "stt" ? value : "cli";
}

function withCount(label: string, count: number) {
  if (count <= 0) return label;
  return (
    <>
      {label}{" "}
      <span className="rounded-full bg-muted-foreground/15 px-1.5 text-[11px] tabular-nums">{count}</span>
    </>
  );
}

export function DevSpacePage() {
  const [params, setParams] = useSearchParams();
  const tab = tabOf(params.get("tab"));
  const cliCount = useSettings((s) => (s.cli.connected ? 1 : 0));
  const providerCount = useSettings((s) => s.providers.length);
  const sttCount = useSettings(
    (s) => s.sttProviders.length + (s.deepgram.enabled || s.elevenlabsRealtime.enabled ? 1 : 0),
  );

  // Without a keyring on this system the host keeps keys in a plain file: the page says so.
  const [unencrypted, setUnencrypted] = useState(false);
  useEffect(() => {
    let live = true;
    void secretsBackend().then((backend) => {
      if (live) setUnencrypted(backend === "file");
    });
    return () => {
      live = false;
    };
  }, []);

  const choose = (next: DevSpaceTab) => {
    const changed = new URLSearchParams(params);
    changed.set("tab", next);
    setParams(changed, { replace: true });
  };

  return (
    <PageContainer>
      <PageHeader
        title="Dev space"
        description="Connect local AI CLIs and your own providers. Keys stay in the on-device key store."
      />
      {unencrypted && (
        <p role="status" className="mb-4 rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-sm">
          No keyring (Secret Service) was found on this system: API keys are kept unencrypted in secrets.json in
          Sorvanta&apos;s data folder, readable only by your user account.
        </p>
      )}
      <Segmented
        ariaLabel="Dev space section"
        value={tab}
        onChange={choose}
        className="mb-6"
        options={[
          { value: "cli", label: withCount("Local CLIs", cliCount) },
          { value: "providers", label: withCount("AI providers", providerCount) },
          { value: "stt", label: withCount("Speech-to-text", sttCount) },
        ]}
      />
      {tab === "cli" && <CliTab />}
      {tab === "providers" && <AiProvidersTab />}
      {tab === "stt" && <SttTab />}
    </PageContainer>
  );
}
