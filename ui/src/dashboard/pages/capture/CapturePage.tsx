import * as SwitchPrimitive from "@radix-ui/react-switch";
import { CrosshairIcon, MonitorIcon } from "lucide-react";
import { useEffect, useId, useState } from "react";
import { toast } from "sonner";
import { EVENTS, invokeCommand, listenWhileAlive } from "../../../host/ipc";
import { defaultSettings, detectOs } from "../../../settings/record";
import { updateSettings, useSettings } from "../../../settings/settingsStore";
import { cn } from "../../../shared/cn";
import { Button } from "../../../shared/ui/button";
import { Textarea } from "../../../shared/ui/input";
import { Spinner } from "../../../shared/ui/misc";
import { Callout, PageContainer, PageHeader, PageSection, Segmented, SettingGroup, SettingRow, formatSeconds } from "../../kit";
import { AreaPreview } from "./AreaPreview";
import { ThrottledSlider } from "./ThrottledSlider";
import {
  AUTO_CAPTURE_MODES,
  PICK_AREA_PURPOSE,
  areaMonitor,
  formatDelay,
  modeDescription,
  selectedArea,
  type AutoCaptureMode,
} from "./captureOptions";

const DEFAULT_INTERVAL_PROMPT = defaultSettings(detectOs()).capture.intervalPrompt;

const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function CapturePage() {
  const capture = useSettings((s) => s.capture);
  const [picking, setPicking] = useState(false);
  const [promptText, setPromptText] = useState(capture.intervalPrompt);
  const promptId = useId();
  const instantId = useId();
  const stored = capture.intervalPrompt;

  useEffect(() => setPromptText(stored), [stored]);

  useEffect(() => {
    const stopSelected = listenWhileAlive<{ purpose?: string; rect?: unknown }>(EVENTS.regionSelected, (payload) => {
      if (payload?.purpose !== PICK_AREA_PURPOSE) return;
      const area = selectedArea(payload.rect);
      if (!area) return;
      setPicking(false);
      updateSettings({ capture: { area } });
      toast.success("Capture area saved", { description: `${area.width}×${area.height} on display ${area.monitor + 1}` });
    });
    const stopCancelled = listenWhileAlive<{ purpose?: string } | null>(EVENTS.regionCancelled, (payload) => {
      const purpose = payload?.purpose;
      if (purpose === undefined || purpose === null || purpose === PICK_AREA_PURPOSE) setPicking(false);
    });
    return () => {
      stopSelected();
      stopCancelled();
    };
  }, []);

  const store = (patch: Partial<typeof capture>) => updateSettings({ capture: patch });

  const pick = async () => {
    setPicking(true);
    try {
      await invokeCommand("start_region_select", { purpose: PICK_AREA_PURPOSE });
    } catch (error) {
      setPicking(false);
      toast.error("Couldn't open the area picker", { description: errorText(error) });
    }
  };

  const cancelPick = async () => {
    try {
      await invokeCommand("cancel_region_select");
    } catch {
      // the page stops waiting all the same
    }
    setPicking(false);
  };

  const savePrompt = () => {
    const text = promptText.trim();
    if (!text) {
      setPromptText(stored);
      return;
    }
    if (text === stored) return;
    store({ intervalPrompt: text });
    toast.success("Timed-capture prompt saved");
  };

  const trimmedPrompt = promptText.trim();
  const area = capture.area;
  const interval = capture.autoMode === "interval";

  return (
    <PageContainer data-page="capture">
      <PageHeader
        title="Screen Capture"
        description="How and when Sorvanta looks at your screen. Captures stay on this device until you send them."
      />

      <PageSection title="Automatic screenshots">
        <SettingGroup>
          <SettingRow stack label="Mode" description={modeDescription(capture.autoMode)}>
            <Segmented<AutoCaptureMode>
              ariaLabel="Automatic screenshot mode"
              value={capture.autoMode}
              onChange={(autoMode) => store({ autoMode })}
              options={AUTO_CAPTURE_MODES}
            />
          </SettingRow>
          <SettingRow
            stack
            label="Interval"
            description={interval ? "How often to capture and ask." : "Used when the mode is Interval."}
          >
            <ThrottledSlider
              value={capture.intervalSeconds}
              onCommit={(intervalSeconds) => store({ intervalSeconds })}
              min={15}
              max={300}
              step={5}
              format={formatSeconds}
              ariaLabel="Interval in seconds"
              className={cn("max-w-md", !interval && "opacity-60")}
            />
          </SettingRow>
          <SettingRow
            stack
            label="Capture delay"
            description="A pause before every automatic capture so you can switch windows — the overlay's status pill counts down."
          >
            <ThrottledSlider
              value={capture.delaySeconds}
              onCommit={(delaySeconds) => store({ delaySeconds })}
              min={0}
              max={10}
              step={1}
              format={formatDelay}
              ariaLabel="Capture delay in seconds"
              className="max-w-md"
            />
          </SettingRow>
          <SettingRow stack label="Prompt for timed captures" description="Sent with every Interval capture." htmlFor={promptId}>
            <div className="grid gap-2">
              <Textarea
                id={promptId}
                aria-label="Prompt for timed captures"
                value={promptText}
                rows={3}
                spellCheck
                onChange={(event) => setPromptText(event.target.value)}
                onBlur={savePrompt}
                className="min-h-20 text-[13px] leading-relaxed"
              />
              <div className="flex flex-wrap gap-2">
                <Button
                  size="sm"
                  variant="outline"
                  disabled={!trimmedPrompt || trimmedPrompt === stored}
                  onClick={savePrompt}
                >
                  Save prompt
                </Button>
                <Button
                  size="sm"
                  variant="ghost"
                  disabled={stored === DEFAULT_INTERVAL_PROMPT}
                  onClick={() => {
                    store({ intervalPrompt: DEFAULT_INTERVAL_PROMPT });
                    setPromptText(DEFAULT_INTERVAL_PROMPT);
                  }}
                >
                  Reset to default
                </Button>
              </div>
            </div>
          </SettingRow>
        </SettingGroup>
      </PageSection>

      <PageSection
        title="Capture area"
        description="Automatic captures (Use image, Once, Interval) are cropped to this area."
      >
        <div className="flex flex-wrap items-center gap-x-5 gap-y-4 rounded-xl border bg-card px-4 py-4 shadow-xs">
          <AreaPreview area={area} />
          <div className="min-w-0 flex-1 basis-56">
            <p className="text-[13px] font-medium">{area ? "Custom area" : "Whole screen"}</p>
            <p className="mt-0.5 text-[12.5px] text-muted-foreground">
              {area
                ? `${area.width} × ${area.height} px at (${area.x}, ${area.y}) on display ${areaMonitor(area) + 1}`
                : "The full screen of the display the overlay is on."}
            </p>
            <div className="mt-3 flex flex-wrap items-center gap-2">
              <Button size="sm" disabled={picking} onClick={() => void pick()}>
                {picking ? <Spinner aria-hidden="true" /> : <CrosshairIcon aria-hidden="true" />}
                {picking ? "Drag to select… (Esc cancels)" : area ? "Pick a new area" : "Pick an area"}
              </Button>
              {picking && (
                <Button size="sm" variant="ghost" onClick={() => void cancelPick()}>
                  Cancel
                </Button>
              )}
              <Button size="sm" variant="ghost" disabled={!area} onClick={() => store({ area: null })}>
                <MonitorIcon aria-hidden="true" />
                Whole screen
              </Button>
            </div>
          </div>
        </div>
      </PageSection>

      <PageSection title="Capture button">
        <SettingGroup>
          <SettingRow
            label="Instant capture"
            htmlFor={instantId}
            description="The overlay's Capture button grabs the full screen right away, without an extra step."
          >
            <SwitchPrimitive.Root
              id={instantId}
              checked={capture.instantCapture}
              onCheckedChange={(instantCapture) => store({ instantCapture })}
              className="peer inline-flex h-5 w-9 shrink-0 items-center rounded-full border border-transparent bg-input shadow-xs transition-colors outline-none focus-visible:ring-[3px] focus-visible:ring-ring/50 data-[state=checked]:bg-primary dark:bg-input/80"
            >
              <SwitchPrimitive.Thumb className="pointer-events-none block size-4 rounded-full bg-background shadow-sm ring-0 transition-transform data-[state=checked]:translate-x-4 data-[state=unchecked]:translate-x-0.5 dark:data-[state=checked]:bg-primary-foreground" />
            </SwitchPrimitive.Root>
          </SettingRow>
        </SettingGroup>
      </PageSection>

      <Callout tone="info" title="Screen Recording permission">
        Captures need the Screen Recording permission on macOS. If screenshots come out empty, check Permissions &amp;
        Audio.
      </Callout>
    </PageContainer>
  );
}

export default CapturePage;
