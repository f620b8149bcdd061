import type { CaptureSettings } from "../../../settings/record";
import { areaBox } from "./captureOptions";

/** A small drawing of a screen with the capture area marked. */
export function AreaPreview({ area }: { area: CaptureSettings["area"] }) {
  const box = area ? areaBox(area) : null;
  return (
    <div
      aria-hidden="true"
      data-testid="area-preview"
      className="flex aspect-[16/10] w-36 shrink-0 flex-col overflow-hidden rounded-md border bg-muted/60 shadow-xs"
    >
      <div className="flex h-2.5 shrink-0 items-center gap-0.5 border-b bg-muted px-1">
        <span className="size-1 rounded-full bg-muted-foreground/40" />
        <span className="size-1 rounded-full bg-muted-foreground/40" />
      </div>
      <div className="relative flex-1">
        {box ? (
          <div
            data-area-box=""
            className="absolute rounded-[2px] border-2 border-brand bg-brand/20"
            style={{ left: `${box.left}%`, top: `${box.top}%`, width: `${box.width}%`, height: `${box.height}%` }}
          />
        ) : (
          <div className="absolute inset-1.5 rounded-[2px] border-2 border-dashed border-muted-foreground/50" />
        )}
      </div>
    </div>
  );
}
