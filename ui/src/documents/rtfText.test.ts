import { describe, expect, it } from "vitest";
import { rtfToText } from "./rtfText";

describe("rtfToText", () => {
  it.each([
    [
      "paragraphs, hex and Unicode escapes, without the font table",
      "{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;}\\f0\\pard Gr\\'fc\\'dfe\\par Caf\\u233?\\par\\u-3913? ok}",
      "Grüße\nCafé\n\uf0b7 ok",
    ],
    ["ignorable groups vanish, nested ones too", "{\\rtf1{\\*\\generator Riched20;}{\\*\\x{\\y inner}}Text \\b bold\\b0  end}", "Text bold end"],
    [
      "colour, style and information tables are no text",
      "{\\rtf1{\\colortbl ;\\red255\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}{\\s1 heading 1;}}{\\info{\\title Bewerbung}{\\author Anna}}Inhalt}",
      "Inhalt",
    ],
    ["line breaks of the source are not text", "{\\rtf1 eine lange\r\n Zeile und\nnoch mehr\\par\r\nzwei}", "eine lange Zeile undnoch mehr\nzwei"],
    ["a backslash before a line break is a paragraph", "{\\rtf1 eins\\\ntwo}", "eins\ntwo"],
    ["escaped braces and backslashes stay", "{\\rtf1 a\\{b\\}c\\\\d}", "a{b}c\\d"],
    ["tabs, soft breaks and typographic words", "{\\rtf1 Name\\tab Wert\\line \\ldblquote x\\rdblquote  \\endash  \\emdash}", "Name\tWert\n\u201cx\u201d \u2013 \u2014"],
    ["a Unicode escape drops as many fallback characters as \\uc says", "{\\rtf1\\uc2 \\u8364\\'80\\'80 und\\uc0 \\u8364 x}", "\u20ac und\u20acx"],
    ["escaped bytes follow the code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2}", "Привет"],
    ["binary data is skipped, braces in it too", "{\\rtf1 a\\bin3 {}x b}", "a b"],
    ["a text that is not RTF is normalised like any other", "  plain \r\n text  \n\n\n\nend", "plain\n text\n\nend"],
  ])("%s", (_label, rtf, expected) => expect(rtfToText(rtf)).toBe(expected));
});
