import { useEffect } from "react";
import { focusComposer } from "../kit";
import { intakeTarget } from "./DropZone";
import { pasteImagesToMode } from "./imageIntake";

const isTextField = (node: EventTarget | null): boolean =>
  node instanceof HTMLElement && (node.isContentEditable || node instanceof HTMLTextAreaElement || (node instanceof HTMLInputElement && !["checkbox", "radio", "button", "file"].includes(node.type)));

/** Pasting an image anywhere in the window attaches it, also outside text fields. */
export function useGlobalPaste(): void {
  useEffect(() => {
    const beforePaste = (event: Event) => {
      if (!isTextField(document.activeElement)) event.preventDefault();
    };
    const paste = (event: ClipboardEvent) => {
      if (event.defaultPrevented) return;
      const target = event.target as HTMLElement | null;
      if (target?.closest?.("[data-lu-composer]")) return;
      const items = Array.from(event.clipboardData?.items ?? []);
      const images = items
        .filter((item) => item.kind === "file" && item.type.startsWith("image/"))
        .map((item) => item.getAsFile())
        .filter((file): file is File => !!file);
      if (images.length === 0) return;
      const text = items.some((item) => item.kind === "string" && item.type === "text/plain");
      if (text && isTextField(target)) return;
      event.preventDefault();
      pasteImagesToMode(intakeTarget(), images);
      requestAnimationFrame(() => requestAnimationFrame(() => focusComposer()));
    };
    window.addEventListener("beforepaste", beforePaste);
    window.addEventListener("paste", paste);
    return () => {
      window.removeEventListener("beforepaste", beforePaste);
      window.removeEventListener("paste", paste);
    };
  }, []);
}
