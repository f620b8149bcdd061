// The preparation page on the phone: the shared page, with the CV picker placed right before the
// page's (hidden) file input while the CV stage is shown.
import { useEffect, useState } from "react";
import { createPortal } from "react-dom";
import { useParams } from "react-router";
import { PreparationPage } from "../dashboard/pages/interviews/PreparationPage";
import { usePrepStore } from "../interview/usePrepStore";
import { PREP_STAGES, type PrepStage } from "../interview/types";
import { CvPicker } from "./CvPicker";

const isStage = (value: string | undefined): value is PrepStage => !!value && (PREP_STAGES as readonly string[]).includes(value);

const FILE_INPUT = '.prep-page input[type="file"]';

/** A container kept right before the page's file input while it exists; null while it does not. */
function useSlotBeforeFileInput(active: boolean): HTMLElement | null {
  const [slot, setSlot] = useState<HTMLElement | null>(null);
  useEffect(() => {
    if (!active) return;
    const container = document.createElement("div");
    container.className = "mobile-cv-slot";
    const place = () => {
      const input = document.querySelector<HTMLInputElement>(FILE_INPUT);
      if (!input) {
        if (container.isConnected) container.remove();
        setSlot(null);
        return;
      }
      if (container.nextSibling !== input || !container.isConnected) input.before(container);
      setSlot(container);
    };
    const watcher = new MutationObserver(place);
    watcher.observe(document.body, { childList: true, subtree: true });
    place();
    return () => {
      watcher.disconnect();
      container.remove();
      setSlot(null);
    };
  }, [active]);
  return slot;
}

export function PreparationRoute() {
  const { id = "", stage } = useParams();
  const recordStage = usePrepStore((state) => state.records[id]?.stage);
  const shown = isStage(stage) ? stage : recordStage;
  const slot = useSlotBeforeFileInput(shown === "cv");
  return (
    <>
      <PreparationPage />
      {slot && createPortal(<CvPicker id={id} />, slot)}
    </>
  );
}

export default PreparationRoute;
