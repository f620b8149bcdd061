import { describe, expect, it } from "vitest";
import { withoutOutsideAddresses } from "./diagrams";

const drawing = (inner: string) => `<svg xmlns="http://www.w3.org/2000/svg" id="d">${inner}</svg>`;

describe("withoutOutsideAddresses", () => {
  it.each([
    ["an HTML label's picture", '<foreignObject><div><img src="http://127.0.0.1:9/a.png">Start</div></foreignObject>', "img"],
    ["a picture set", '<foreignObject><img srcset="https://127.0.0.1:9/a.png 2x"></foreignObject>', "img"],
    ["an SVG image", '<image href="https://127.0.0.1:9/b.png" width="5" height="5"/>', "image"],
    ["an SVG image by xlink", '<image xlink:href="//127.0.0.1:9/c.png"/>', "image"],
    ["a use of another file", '<use href="http://127.0.0.1:9/sprite.svg#x"/>', "use"],
    ["a filter image", '<filter><feImage href="http://127.0.0.1:9/f.png"/></filter>', "feimage"],
  ])("drops %s", (_name, inner, tag) => {
    const out = withoutOutsideAddresses(drawing(inner + "<text>Start</text>"));
    expect(out).not.toMatch(/127\.0\.0\.1/);
    expect(out.toLowerCase()).not.toContain(`<${tag}`);
    expect(out).toContain("Start");
  });

  it("keeps what the answer carries and what points into the drawing", () => {
    const inner =
      '<defs><marker id="arrow"><path d="M0,0"/></marker></defs>' +
      '<path marker-end="url(#arrow)" style="fill: url(#grad)"/>' +
      '<image href="data:image/png;base64,iVBORw0KGgo=" width="1" height="1"/>' +
      '<use href="#arrow"/><a href="https://example.com/"><text>Link</text></a>';
    const out = withoutOutsideAddresses(drawing(inner));
    for (const kept of ['url(#arrow)', 'url(#grad)', 'href="data:image/png;base64,iVBORw0KGgo="', '<use href="#arrow"', "https://example.com/"])
      expect(out).toContain(kept);
  });

  it("takes addresses out of style sheets and style attributes", () => {
    const inner =
      '<style>@import url("http://127.0.0.1:9/a.css"); #d .node { background: url(http://127.0.0.1:9/b.png); ' +
      "fill: url(#grad); content: image-set('http://127.0.0.1:9/c.png' 1x) }</style>" +
      "<rect style=\"background-image: url('https://127.0.0.1:9/d.png'); fill: red\"/>";
    const out = withoutOutsideAddresses(drawing(inner));
    expect(out).not.toMatch(/127\.0\.0\.1|@import/);
    expect(out).toContain("url(#grad)");
    expect(out).toContain("fill: red");
  });
});
