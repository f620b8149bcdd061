import { describe, expect, it } from "vitest";
import { decodeEntities, htmlToText, tagAttributes } from "./markupText";

describe("decodeEntities", () => {
  it.each([
    ["&lt;b&gt; &amp; &quot;x&quot; &apos;y&apos;", "<b> & \"x\" 'y'"],
    ["a&nbsp;b", "a b"],
    ["&Uuml;ber &uuml;ber &szlig; &euro;", "Über über ß €"],
    ["&AMP; &EACUTE;", "& é"],
    ["&#65;&#x42;&#X43;&#128512;", "ABC😀"],
    ["&#0; &#x110000; &#99999999999;", "&#0; &#x110000; &#99999999999;"],
    ["&unknown; & plain &amp", "&unknown; & plain &amp"],
  ])("%s", (input, expected) => expect(decodeEntities(input)).toBe(expected));
});

describe("htmlToText", () => {
  it.each([
    [
      "scripts, styles, head and comments leave nothing",
      "<html><head><title>T</title></head><body><!-- hidden --><script>var secret = 1;</script><style>p{}</style>" +
        "<noscript>no</noscript><template>tpl</template><svg><text>svg</text></svg><p>Visible</p></body></html>",
      "Visible",
    ],
    ["an unclosed script runs to the end", "<p>Before</p><script>alert('x')", "Before"],
    ["a head without its end tag keeps the body", "<head><meta charset=utf-8><body><p>Body</p>", "Body"],
    ["blocks end lines, br breaks", "<h1>Head</h1><div>One<br>Two<br/>Three</div><p>Four</p>", "Head\nOne\nTwo\nThree\nFour"],
    ["list items get bullets", "<ul><li>First</li><li>Second</li></ul>", "\u2022 First\n\n\u2022 Second"],
    ["cells are spaced", "<table><tr><th>A</th><td>1</td></tr><tr><td>B</td><td>2</td></tr></table>", "A 1\n B 2"],
    ["entities after tags are gone", "<p>&lt;b&gt; is bold &amp; fine</p>", "<b> is bold & fine"],
    ["a lone < is text", "<p>if a < b and c > d</p>", "if a < b and c > d"],
    ["upper-case tags", "<SCRIPT type=x>hidden</SCRIPT><P>Shown</P>", "Shown"],
  ])("%s", (_label, html, expected) => expect(htmlToText(html)).toBe(expected));

  it("stays linear on hostile markup", () => {
    for (const hostile of ["<a".repeat(500_000), "<!--".repeat(500_000), "<script".repeat(300_000), `<p ${"x".repeat(1_000_000)}`]) {
      expect(typeof htmlToText(hostile)).toBe("string");
    }
  });
});

describe("tagAttributes", () => {
  it("reads quoted and bare values in one pass", () => {
    const attributes = tagAttributes(`<Relationship Id="rId1" Type='t' Target=slides/slide1.xml/>`);
    expect(Object.fromEntries(attributes)).toEqual({ Id: "rId1", Type: "t", Target: "slides/slide1.xml/" });
    expect(tagAttributes(`<x ${"a".repeat(1_000_000)} b="1">`).get("b")).toBe("1");
  });
});
