import { describe, expect, it } from "vitest";
import { stylesheetsFirst } from "./stylesheetsFirst";

const built = `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <title>Sorvanta</title>
    <script type="module" crossorigin src="/assets/index-a1.js"></script>
    <link rel="modulepreload" crossorigin href="/assets/bridge-b2.js">
    <link rel="stylesheet" crossorigin href="/assets/index-c3.css">
  </head>
  <body>
    <div id="root"></div>
    <script>(function () { const link = '<link rel="stylesheet" href="/x.css">'; })();</script>
  </body>
</html>`;

describe("stylesheetsFirst", () => {
  it("moves the head's stylesheet before its module script and leaves the rest as it was", () => {
    const page = stylesheetsFirst(built);
    const head = page.slice(page.indexOf("<head>"), page.indexOf("</head>"));
    expect(head.indexOf('href="/assets/index-c3.css"')).toBeLessThan(head.indexOf('src="/assets/index-a1.js"'));
    expect(head.indexOf('src="/assets/index-a1.js"')).toBeLessThan(head.indexOf("modulepreload"));
    // Every tag is still there once, and the body's text is untouched.
    for (const tag of ['href="/assets/index-c3.css"', 'src="/assets/index-a1.js"', "modulepreload", "<title>"])
      expect(page.split(tag)).toHaveLength(2);
    expect(page.slice(page.indexOf("<body>"))).toBe(built.slice(built.indexOf("<body>")));
    expect(stylesheetsFirst(page)).toBe(page);
  });

  it("leaves a page without a module script or a stylesheet as it is", () => {
    const noStyle = built.replace(/ *<link rel="stylesheet"[^>]*>\n/, "");
    const noScript = built.replace(/ *<script type="module"[^>]*><\/script>\n/, "");
    expect(stylesheetsFirst(noStyle)).toBe(noStyle);
    expect(stylesheetsFirst(noScript)).toBe(noScript);
  });
});
