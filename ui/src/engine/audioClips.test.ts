import { describe, expect, it } from "vitest";
import { isInventedTranscript } from "./inventedPhrases";
import { elevenLabsBatchModel } from "./elevenLabsKey";
import { sttLanguageVariables } from "./transcription";
import { silentWav, wavDurationMs } from "./wav";

describe("invented transcripts", () => {
  it.each([
    ["Thank you.", 1800, true],
    ["Thank you.", 4000, false],
    ["thank you", undefined, true],
    ["Music", 60_000, true],
    ["You", 9000, true],
    ["[Musik] ♪", 9000, true],
    ["(applause)", 9000, true],
    ["   ", 9000, true],
    ["Vielen Dank für's Zuschauen!", 1000, true],
    ["Tschüss!", 1000, true],
    ["Tschüss!", 3000, false],
    ["Untertitelung des ZDF, 2020", 9000, true],
    ["Sous-titres réalisés par la communauté d'Amara.org", 9000, true],
    ["Subtitles by the Amara.org community", 9000, true],
    ["Thank you, that answers my question.", 1000, false],
    ["Hi, I'm Tamara from the Samara office.", 3000, false],
  ])("%j over %s ms is invented: %s", (text, duration, invented) => {
    expect(isInventedTranscript(text, duration)).toBe(invented);
  });
});

describe("language variables", () => {
  it.each([
    ["", { LANGUAGE: "", LANGUAGE_LOCALE: "en-US", DETECT_LANGUAGE: "true" }],
    [" AUTO ", { LANGUAGE: "", LANGUAGE_LOCALE: "en-US", DETECT_LANGUAGE: "true" }],
    ["multi", { LANGUAGE: "", LANGUAGE_LOCALE: "en-US", DETECT_LANGUAGE: "true" }],
    ["de-at", { LANGUAGE: "de", LANGUAGE_LOCALE: "de-AT", DETECT_LANGUAGE: "" }],
    ["EN_gb", { LANGUAGE: "en", LANGUAGE_LOCALE: "en-GB", DETECT_LANGUAGE: "" }],
    ["pt", { LANGUAGE: "pt", LANGUAGE_LOCALE: "pt-PT", DETECT_LANGUAGE: "" }],
    ["no", { LANGUAGE: "no", LANGUAGE_LOCALE: "nb-NO", DETECT_LANGUAGE: "" }],
    ["xx", { LANGUAGE: "xx", LANGUAGE_LOCALE: "xx-XX", DETECT_LANGUAGE: "" }],
  ])("%j", (setting, expected) => {
    expect(sttLanguageVariables(setting)).toEqual(expected);
  });
});

describe("elevenLabsBatchModel", () => {
  it.each([
    ["scribe_v2_realtime", "scribe_v2"],
    [" Scribe_V3-Realtime ", "Scribe_V3"],
    ["scribe_v1", "scribe_v1"],
    ["nova-2", "scribe_v2"],
    ["scribe v2", "scribe_v2"],
    ["", "scribe_v2"],
  ])("%j gives %j", (model, batch) => {
    expect(elevenLabsBatchModel(model)).toBe(batch);
  });
});

/** A WAV with the given chunks after the RIFF header. */
function wav(chunks: [string, Uint8Array][]): Uint8Array {
  const parts: number[] = [..."RIFF"].map((c) => c.charCodeAt(0));
  parts.push(0, 0, 0, 0, ...[..."WAVE"].map((c) => c.charCodeAt(0)));
  for (const [id, data] of chunks) {
    parts.push(...[...id].map((c) => c.charCodeAt(0)));
    const size = new Uint8Array(new Uint32Array([data.length]).buffer);
    parts.push(...size, ...data);
    if (data.length % 2 === 1) parts.push(0);
  }
  return Uint8Array.from(parts);
}

function fmt(byteRate: number): Uint8Array {
  const bytes = new Uint8Array(16);
  const view = new DataView(bytes.buffer);
  view.setUint16(0, 1, true);
  view.setUint16(2, 1, true);
  view.setUint32(4, byteRate / 2, true);
  view.setUint32(8, byteRate, true);
  return bytes;
}

describe("WAV helpers", () => {
  it("writes a silent clip whose header describes it", () => {
    const clip = silentWav(1200);
    expect(clip.length).toBe(44 + 19_200 * 2);
    expect(wavDurationMs(clip)).toBe(1200);
    expect(clip.slice(44).every((b) => b === 0)).toBe(true);
    expect(wavDurationMs(silentWav())).toBe(1000);
    expect(wavDurationMs(silentWav(300, 8000))).toBe(300);
  });

  it.each([
    ["a chunk of odd size before the data", wav([["fmt ", fmt(32_000)], ["LIST", new Uint8Array(5)], ["data", new Uint8Array(8000)]]), 250],
    ["data shorter than its declared size", (() => {
      const bytes = wav([["fmt ", fmt(32_000)], ["data", new Uint8Array(3200)]]);
      new DataView(bytes.buffer).setUint32(40, 1_000_000, true);
      return bytes;
    })(), 100],
    ["a byte rate of 0", wav([["fmt ", fmt(0)], ["data", new Uint8Array(100)]]), undefined],
    ["no data chunk", wav([["fmt ", fmt(32_000)], ["LIST", new Uint8Array(40)]]), undefined],
    ["no RIFF header", Uint8Array.from({ length: 100 }, () => 65), undefined],
    ["fewer than 44 bytes", silentWav(0).slice(0, 43), undefined],
  ])("%s", (_case, bytes, duration) => {
    expect(wavDurationMs(bytes)).toBe(duration);
  });
});
