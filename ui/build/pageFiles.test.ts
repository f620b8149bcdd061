import { describe, expect, it } from "vitest";
import { pageFiles } from "./pageFiles";

const head = (inside: string) => `<!doctype html><html><head><title>Sorvanta</title>${inside}</head><body><div id="root"></div></body></html>`;

describe("the built page's own files", () => {
  it("are the head's stylesheet link and module script", () => {
    const link = '<link rel="stylesheet" crossorigin href="/assets/index-b2.css">';
    expect(pageFiles(head(`${link}<script type="module" crossorigin src="/assets/index-a1.js"></script>`))).toEqual({
      link,
      files: { sheet: "/assets/index-b2.css", script: "/assets/index-a1.js" },
    });
  });

  it("are none on the development server's page, which links no stylesheet", () => {
    expect(pageFiles(head('<script type="module" src="/src/main.tsx"></script>'))).toBeNull();
  });

  it.each([
    ["two stylesheets", '<link rel="stylesheet" href="/a.css"><link rel="stylesheet" href="/b.css"><script type="module" src="/m.js"></script>'],
    ["no module script", '<link rel="stylesheet" href="/a.css">'],
  ])("stop the build for a head with %s", (_, inside) => {
    expect(() => pageFiles(head(inside))).toThrow(/not the one the first screen expects/);
  });
});
