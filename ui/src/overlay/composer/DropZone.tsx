import { useEffect, useRef, useState } from "react";
import { t } from "../../i18n";
import { shellStore } from "../../sessions";
import { attachFilesToMode, intakeMode } from "./imageIntake";

const hasFiles = (event: DragEvent) => Array.from(event.dataTransfer?.types ?? []).includes("Files");

/** Picks the target session of a drop or window paste, switching the tab to it first. */
export function intakeTarget(): "ask" | "listen" {
  const shell = shellStore.getState();
  const mode = intakeMode(shell.tab);
  if (mode !== shell.tab) shell.setTab(mode);
  return mode;
}

/** A dashed frame over the panel while files are dragged over the window. */
export function DropZone() {
  const [over, setOver] = useState(false);
  const depth = useRef(0);
  useEffect(() => {
    const enter = (event: DragEvent) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      depth.current += 1;
      setOver(true);
    };
    const leave = (event: DragEvent) => {
      if (!hasFiles(event)) return;
      depth.current = Math.max(0, depth.current - 1);
      if (depth.current === 0) setOver(false);
    };
    const dragOver = (event: DragEvent) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      if (event.dataTransfer) event.dataTransfer.dropEffect = "copy";
    };
    const drop = (event: DragEvent) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      depth.current = 0;
      setOver(false);
      const files = Array.from(event.dataTransfer?.files ?? []);
      if (files.length) attachFilesToMode(intakeTarget(), files);
    };
    window.addEventListener("dragenter", enter);
    window.addEventListener("dragleave", leave);
    window.addEventListener("dragover", dragOver);
    window.addEventListener("drop", drop);
    return () => {
      window.removeEventListener("dragenter", enter);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("dragover", dragOver);
      window.removeEventListener("drop", drop);
    };
  }, []);
  if (!over) return null;
  return (
    <div
      data-drop-zone=""
      className="pointer-events-none absolute inset-1 z-40 flex items-center justify-center rounded-[14px] border-2 border-dashed border-brand/60 bg-brand/8 text-[13px] font-medium text-brand backdrop-blur-sm"
    >
      {t("overlay.drop_to_attach")}
    </div>
  );
}
