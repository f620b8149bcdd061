import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { devices } from "playwright-core";
import { openOfflinePage, useServerAndBrowser } from "./support.mjs";

// The phone app in the simulator on a phone viewport with touch: an interview is prepared,
// the conversation runs on the simulated microphone (its lines fired by hand), the automatic
// responder suggests an answer, and the recorded conversation is evaluated.

const suite = useServerAndBrowser();

const SHOTS = process.env.E2E_SCREENSHOTS;

describe("mobile shell", () => {
  it("walks from the interview list through preparation and a conversation to its evaluation", async () => {
    const phone = devices["iPhone 13"];
    const { context, page, outside, errors } = await openOfflinePage(
      suite.browser,
      { width: 390, height: 844 },
      { screen: phone.screen, userAgent: phone.userAgent, deviceScaleFactor: 2, isMobile: true, hasTouch: true },
    );
    const shot = async (name) => {
      if (!SHOTS) return;
      mkdirSync(SHOTS, { recursive: true });
      await page.screenshot({ path: join(SHOTS, `mobile-${name}.png`), fullPage: name.endsWith("meeting") });
    };
    const tap = (locator) => locator.tap();
    const button = (name) => page.getByRole("button", { name, exact: true });

    try {
      await page.goto(`${suite.server.origin}/index.html?window=mobile&speech=manual#/irgendwo`);
      await page.waitForSelector("[data-root='mobile']", { state: "attached" });
      assert.deepEqual(await page.evaluate(() => [document.documentElement.dataset.window, document.documentElement.lang]), ["mobile", "de"]);

      // An unknown route lands on the interview list.
      await page.getByRole("heading", { level: 1, name: "Ihre Vorbereitungen" }).waitFor();
      assert.match(page.url(), /#\/interviews$/);
      const tabs = page.getByRole("navigation", { name: "Hauptnavigation" });
      assert.equal(await tabs.getByRole("link", { name: "Vorbereitung" }).getAttribute("aria-current"), "page");
      await shot("1-list");

      await tap(button("Neue Vorbereitung").first());
      await page.getByRole("heading", { level: 2, name: "Unternehmen" }).waitFor();

      // The company step's checkbox: drawn large enough to see, beside its text, in a row that
      // is a 44 px target; a tap on the text or the box turns it on and off.
      const depth = page.getByRole("checkbox", { name: "Tiefenanalyse für Führungspositionen" });
      const row = await depth.evaluate((box) => {
        const outer = box.closest("label").getBoundingClientRect();
        const inner = box.getBoundingClientRect();
        const text = box.nextElementSibling.getBoundingClientRect();
        return {
          row: Math.round(outer.height),
          box: Math.round(inner.height),
          besideText: text.left >= inner.right && text.top < inner.bottom && text.bottom > inner.top,
        };
      });
      assert.ok(row.row >= 44 && row.box >= 20 && row.besideText, `checkbox row ${JSON.stringify(row)}`);
      await tap(page.getByText("Tiefenanalyse für Führungspositionen"));
      assert.equal(await depth.isChecked(), true);
      await tap(depth);
      assert.equal(await depth.isChecked(), false);

      for (const [field, text] of [
        ["Unternehmenstext", "Acme baut Software für die Disposition von Lieferfahrzeugen."],
        ["Stellenbeschreibung", "Wir suchen eine Produktmanagerin für unsere Planungssoftware."],
      ]) {
        await tap(button("Text einfügen"));
        await page.getByLabel(field).fill(text);
        await tap(button("Zusammenfassen"));
        await page.getByRole("region", { name: /profil prüfen$/ }).waitFor();
        await tap(button("Weiter"));
      }

      // The CV stage: the page's own file input is hidden and the phone's picker sits in its place.
      await page.getByRole("heading", { level: 2, name: "Lebenslauf" }).waitFor();
      await button("Lebenslauf aus Dateien wählen").waitFor();
      assert.equal(await page.locator(".prep-page input[type=file]").isVisible(), false);
      const placed = await page.evaluate(() => {
        const input = document.querySelector(".prep-page input[type=file]");
        return input?.previousElementSibling?.textContent ?? null;
      });
      assert.equal(placed, "Lebenslauf aus Dateien wählen");
      const targets = await page.evaluate(() =>
        [...document.querySelectorAll(".prep-page button, .prep-page input:not([type=file]), .mobile-tabbar a")]
          .filter((element) => element.getBoundingClientRect().height > 0)
          .map((element) => Math.round(element.getBoundingClientRect().height)),
      );
      assert.ok(targets.length > 5 && targets.every((height) => height >= 44), `touch targets ${targets}`);
      await shot("2-cv");
      await tap(button("Text einfügen"));
      await page.getByLabel("Lebenslauftext").fill("Maria Beispiel. Fünf Jahre Produktmanagement bei einem Logistikunternehmen.");
      await tap(button("Zusammenfassen"));
      await page.getByRole("region", { name: "Lebenslaufprofil prüfen" }).waitFor();
      for (const heading of ["Antwortstil", "Eigene Hinweise", "Antwortformat"]) {
        await tap(button("Weiter"));
        await page.getByRole("heading", { level: 2, name: heading }).waitFor();
      }
      await tap(button("Weiter"));
      await page.getByRole("heading", { level: 2, name: "Überblick" }).waitFor();
      await shot("3-review");

      // Starting the interview opens the conversation screen, bound to the preparation.
      await tap(button("Gespräch starten"));
      await page.waitForURL(/#\/conversation$/);
      await page.getByRole("heading", { level: 1, name: "Gespräch" }).waitFor();
      assert.equal(await tabs.getByRole("link", { name: "Gespräch" }).getAttribute("aria-current"), "page");
      const status = page.getByRole("status").filter({ hasText: /Gespräch|Mikrofon/ });
      assert.equal(await status.textContent(), "Bereit für Ihr Gespräch");

      await tap(button("Gespräch starten"));
      await page.getByText("Mikrofon hört mit").waitFor();
      const sources = await page.evaluate(() => window.__lumeray.listenStore.getState().sources);
      assert.deepEqual(sources, { mic: true, system: false });
      await shot("4-listening");

      // The other person's question, heard through the microphone.
      const question = "Können Sie mir etwas über Ihr letztes Projekt erzählen?";
      await page.evaluate(async (text) => {
        const now = Date.now();
        await window.__lumerayEmit("audio://speech-start", { source: "mic" });
        await window.__lumerayEmit("audio://transcript", { source: "mic", text: "Können Sie mir", isFinal: false, speechFinal: false, speaker: null, startedAt: now - 3000, endedAt: now - 1500 });
        await window.__lumerayEmit("audio://speech-end", { source: "mic" });
        await window.__lumerayEmit("audio://transcript", { source: "mic", text, isFinal: true, speechFinal: true, speaker: null, startedAt: now - 3000, endedAt: now });
      }, question);
      const transcript = page.getByRole("region", { name: "Live-Mitschrift" });
      await transcript.getByText(question).waitFor();

      const answer = page.getByRole("region", { name: "Letzter Antwortvorschlag" });
      await answer.getByText(/^Ich bringe Erfahrung in der Zusammenarbeit/).waitFor({ timeout: 20_000 });
      // The card names the question it answers, stored with the answer as an automatic one.
      await answer.getByText(question, { exact: true }).waitFor();
      const answers = await page.evaluate(() =>
        window.__lumeray.listenStore.getState().answers.map((a) => [a.trigger, a.question, a.segmentId === window.__lumeray.listenStore.getState().segments[0]?.id]),
      );
      assert.deepEqual(answers, [["auto", question, true]]);

      // The user's own reply: the question is the interviewer's line, the reply the user's.
      const reply = "Zuletzt habe ich eine Planungssoftware für Lieferfahrten eingeführt.";
      await page.evaluate(async (text) => {
        const now = Date.now();
        await window.__lumerayEmit("audio://transcript", { source: "mic", text, isFinal: true, speechFinal: true, speaker: null, startedAt: now - 2000, endedAt: now });
      }, reply);
      await transcript.getByText(reply).waitFor();
      assert.deepEqual(await transcript.locator("li").allTextContents(), [`Gegenüber: ${question}`, `Sie: ${reply}`]);
      await shot("5-answer");

      // An answer asked for by hand answers the last question heard.
      await tap(answer.getByRole("button", { name: "Antwort vorschlagen" }));
      await page.waitForFunction(() => window.__lumeray.listenStore.getState().answers.length === 2, null, { timeout: 20_000 });
      await page.waitForFunction(() => window.__lumeray.listenStore.getState().streamingAnswerId === null, null, { timeout: 20_000 });
      const asked = await page.evaluate(() => window.__lumeray.listenStore.getState().answers.at(-1));
      assert.deepEqual([asked.trigger, asked.question], ["manual", question]);

      // Leaving the conversation and coming back keeps it.
      await tap(tabs.getByRole("link", { name: "Vorbereitung" }));
      await page.getByRole("heading", { level: 1, name: "Ihre Vorbereitungen" }).waitFor();
      await tap(tabs.getByRole("link", { name: "Gespräch" }));
      await transcript.getByText(question).waitFor();
      await answer.getByText(/^Ich bringe Erfahrung/).waitFor();

      await tap(button("Gespräch beenden"));
      await page.getByText("Gespräch beendet", { exact: true }).waitFor({ timeout: 40_000 });
      await button("Neues Gespräch starten").waitFor();
      await shot("6-ended");

      // The ended conversation leads straight to its recording and evaluation.
      const meetingId = await page.evaluate(() => window.__lumeray.listenStore.getState().meetingId);
      await tap(page.getByRole("link", { name: "Aufnahme und Auswertung ansehen" }));
      await page.waitForURL(new RegExp(`#/meetings/${meetingId}$`));
      const recorded = page.getByRole("heading", { level: 1 });
      await recorded.waitFor();
      const recordedTitle = await recorded.textContent();
      assert.match(recordedTitle, /^Gespräch · \d{1,2}\. (Jan\.|Feb\.|März|Apr\.|Mai|Juni|Juli|Aug\.|Sept\.|Okt\.|Nov\.|Dez\.), \d\d:\d\d$/);
      const evaluation = page.getByRole("region", { name: "Gesprächsauswertung" });
      await evaluation.waitFor();
      await page.getByText(`Gegenüber: ${question}`).waitFor();
      await page.getByText(`Sie: ${reply}`).waitFor();
      await tap(evaluation.getByRole("button", { name: "Auswertung erstellen" }));
      await evaluation.getByText(/^Auswertung vom /).waitFor();
      await shot("7-meeting");

      // The preparation's evaluations list the same recording under its title.
      await tap(tabs.getByRole("link", { name: "Vorbereitung" }));
      const title = "Beispiel GmbH – Produktmanager";
      await tap(page.getByRole("link", { name: title }));
      await page.getByRole("heading", { level: 2, name: "Überblick" }).waitFor();
      await tap(button("Gespräche auswerten"));
      const meetingLink = page.getByRole("region", { name: "Auswertungen" }).getByRole("link").first();
      assert.match(await meetingLink.textContent(), new RegExp(recordedTitle));
      await tap(meetingLink);
      await page.waitForURL(new RegExp(`#/meetings/${meetingId}\\?`));
      await evaluation.waitFor();

      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
    assert.deepEqual(outside, []);
  });
});
