// Temporary: stands in for a page whose module does not exist yet. The routes table points a
// route here until its page is written.
import { ConstructionIcon } from "lucide-react";
import type { ComponentType } from "react";
import { useLocation } from "react-router";
import { PageContainer } from "./kit/Page";

export function notBuiltPage(name: string): ComponentType {
  function NotBuilt() {
    const { pathname, search } = useLocation();
    return (
      <PageContainer>
        <div
          data-page-placeholder={name}
          className="mt-6 flex flex-col items-center rounded-xl border border-dashed px-6 py-14 text-center"
        >
          <ConstructionIcon aria-hidden="true" className="size-7 text-muted-foreground" />
          <h1 data-page-title="" className="mt-3 text-[17px] font-semibold">
            {name}
          </h1>
          <p className="mt-1 text-[13px] text-muted-foreground">This page is not built yet.</p>
          <code className="selectable mt-3 rounded bg-muted px-2 py-0.5 font-mono text-[12px] text-muted-foreground">
            {pathname + search}
          </code>
        </div>
      </PageContainer>
    );
  }
  NotBuilt.displayName = `NotBuilt(${name})`;
  return NotBuilt;
}
