import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { longAnswer } from "./longAnswer.mjs";
import { openOfflinePage, useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();
// Deadlines that hold on a loaded machine; the page that froze on such an answer took minutes.
const DEADLINE = { timeout: 60_000 };
// A click waits behind whatever the page is doing: a page that answers input is at most seconds
// behind, but a machine busy with other builds and browsers can stretch that far; the page that
// froze took minutes for the answer itself (COMPLETE).
const CLICK = { timeout: 60_000 };
// The whole answer, once the clicks are answered; on a machine busy with other builds it takes a
// while.
const COMPLETE = { timeout: 180_000 };
// The answer grows by a twelfth of its length between two clicks.
const PROGRESS = { timeout: 45_000 };

/** The overlay at its full size with the simulated service set to answer `text`. */
async function openAsk(text) {
  const opened = await openOfflinePage(suite.browser, { width: 1200, height: 900 });
  await opened.context.addInitScript(() => localStorage.setItem("lumeray.settings", JSON.stringify({ overlaySize: "Full" })));
  await opened.page.goto(`${suite.server.origin}/index.html?window=main`);
  await opened.page.waitForSelector("[data-root='overlay'] .lu-panel");
  // 64 characters a delta, 40 deltas a task: the answer streams for a while.
  await opened.page.evaluate((answer) => window.__lumerayHarness.setChatAnswer({ text: answer, chunkChars: 64, perTick: 40 }), text);
  return opened;
}

const END = "Ende der Zusammenfassung.";

describe("long answers", () => {
  it("a 256 KB answer leaves the overlay answering clicks and keys: Stop while it streams, the view switch and typing after it", async () => {
    const text = `${longAnswer(256 * 1024)}\n${END}\n`;
    const { context, page, outside, errors } = await openAsk(text);
    try {
      const field = page.getByRole("textbox", { name: "Frage eingeben" });
      await field.fill("Fasse alles zusammen.");
      await field.press("Enter");
      const pane = page.getByRole("region", { name: "Antworttext" });
      await pane.getByRole("heading", { name: "Zusammenfassung" }).waitFor(DEADLINE);

      // Stop is pressed while the answer streams and takes effect with part of the text.
      await page.getByRole("button", { name: "Beenden" }).click(DEADLINE);
      await pane.getByText("Beendet").waitFor(DEADLINE);
      assert.ok(!(await pane.textContent()).includes(END), "the answer was cut where it was stopped");

      // The whole answer, asked again: while it streams, clicks on the view switch are answered
      // once a twelfth, two and three twelfths of it have been sent, each while the answer still
      // streams; it then stands complete. A renderer whose cost grows with the answer falls behind
      // here: its page takes seconds for each click and minutes for the answer.
      await page.evaluate(() => {
        window.__clicks = [];
        document.addEventListener(
          "click",
          (event) => {
            if (!event.target.closest?.("[role='radio']")) return;
            window.__clicks.push({ streaming: !!document.querySelector("[data-answer-pane] .md-root[data-streaming]") });
          },
          true,
        );
      });
      // This time it arrives in smaller pieces, so that it streams for a few seconds at least.
      await page.evaluate((answer) => window.__lumerayHarness.setChatAnswer({ text: answer, chunkChars: 64, perTick: 8 }), text);
      await field.fill("Noch einmal, bitte.");
      await field.press("Enter");
      const view = page.getByRole("radiogroup", { name: "Antwortansicht" });
      const choices = ["Alle", "Letzte", "Alle"];
      for (const [index, choice] of choices.entries()) {
        const reached = Math.floor(((index + 1) * text.length) / 12);
        await page.waitForFunction((length) => window.__lumerayHarness.chatAnswerSent() >= length, reached, PROGRESS);
        await view.getByRole("radio", { name: choice }).click(CLICK);
        await page.waitForFunction(
          ({ choice, count }) =>
            window.__clicks.length === count &&
            document.querySelector(`[aria-label='Antwortansicht'] [role='radio'][aria-checked='true']`)?.textContent?.includes(choice),
          { choice, count: index + 1 },
          CLICK,
        );
      }
      assert.deepEqual(
        await page.evaluate(() => window.__clicks.map((click) => click.streaming)),
        choices.map(() => true),
        "every click was answered while the answer streamed",
      );
      await page.getByRole("button", { name: "Antwort kopieren" }).waitFor(COMPLETE);
      // Scrolled to the end until the end is there: the stream has ended, but on a busy machine the
      // page may still be putting the rest of the text in, below where the end was a moment ago.
      await page.waitForFunction(
        (end) => {
          const scroller = document.querySelector("[data-lu-scroll='answer']");
          scroller.scrollTop = scroller.scrollHeight;
          return document.querySelector("[data-answer-pane]").textContent.includes(end);
        },
        END,
        { ...DEADLINE, polling: 250 },
      );
      await pane.getByText(END).waitFor(DEADLINE);
      await view.getByRole("radio", { name: "Letzte" }).click(DEADLINE);
      await page.waitForFunction(() => document.querySelectorAll("[data-answer-pane] [data-turn]").length === 1, null, DEADLINE);
      await field.pressSequentially("Und jetzt?", DEADLINE);
      assert.equal(await field.inputValue(), "Und jetzt?");

      // Only the part near the view is rendered: the rest waits as plain text or an empty box, so
      // the page holds a few thousand elements at most, not the forty thousand of the whole answer.
      assert.ok((await page.locator("[data-answer-pane] .md-pending").count()) > 0, "far blocks are stand-ins");
      const elements = await page.evaluate(() => document.querySelectorAll("[data-answer-pane] *").length);
      assert.ok(elements < 5000, `${elements} elements in the answer pane`);
      assert.deepEqual(outside, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
  it("a question asked after a long answer keeps its start in view while the answer above it lays out anew", async () => {
    const { context, page, outside, errors } = await openAsk(`${longAnswer(64 * 1024)}\n${END}\n`);
    try {
      const field = page.getByRole("textbox", { name: "Frage eingeben" });
      await field.fill("Fasse alles zusammen.");
      await field.press("Enter");
      await page.getByRole("button", { name: "Antwort kopieren" }).waitFor(COMPLETE);
      const view = page.getByRole("radiogroup", { name: "Antwortansicht" });
      await view.getByRole("radio", { name: "Alle" }).click(CLICK);
      // The follow-up's answer is short: the pane cannot scroll its start to the top, and the long
      // answer above ends inside the view.
      await page.evaluate(() => window.__lumerayHarness.setChatAnswer({ text: "Kurz: ja.", chunkChars: 64, perTick: 0 }));
      await field.fill("Und das Wichtigste?");
      await field.press("Enter");
      const pane = page.getByRole("region", { name: "Antworttext" });
      await pane.getByText("Kurz: ja.").waitFor(DEADLINE);
      await page.getByRole("button", { name: "Antwort kopieren" }).waitFor(COMPLETE);
      const place = () =>
        page.evaluate(() => {
          const box = document.querySelector("[data-lu-scroll='answer']").getBoundingClientRect();
          const turn = document.querySelector("[data-answer-pane] [data-turn][data-turn-index='1']");
          return turn ? Math.round(turn.getBoundingClientRect().top - box.top) : null;
        });
      // The pane settles first (the answer's last row, its suggestions): its place holds for a second.
      await page.waitForFunction(() => {
        const box = document.querySelector("[data-lu-scroll='answer']").getBoundingClientRect();
        const turn = document.querySelector("[data-answer-pane] [data-turn][data-turn-index='1']");
        const now = turn ? Math.round(turn.getBoundingClientRect().top - box.top) : null;
        const seen = window.__settled;
        if (!seen || seen.place !== now) window.__settled = { place: now, since: performance.now() };
        return now !== null && performance.now() - window.__settled.since > 1000;
      }, null, { ...DEADLINE, polling: 100 });
      const before = await place();
      assert.ok(before !== null && before >= 0, `the new turn starts in view (${before})`);
      // The long answer above comes out taller than it was counted (its blocks render as they come
      // near): the new turn stays where it is.
      await page.evaluate(
        () =>
          new Promise((resolve) => {
            const above = document.querySelector("[data-answer-pane] [data-turn][data-turn-index='0'] > div");
            const grown = document.createElement("div");
            grown.style.height = "600px";
            above.append(grown);
            requestAnimationFrame(() => requestAnimationFrame(resolve));
          }),
      );
      await page.waitForFunction((before) => {
        const box = document.querySelector("[data-lu-scroll='answer']").getBoundingClientRect();
        const turn = document.querySelector("[data-answer-pane] [data-turn][data-turn-index='1']");
        return turn && Math.abs(turn.getBoundingClientRect().top - box.top - before) <= 2;
      }, before, DEADLINE);
      assert.deepEqual(outside, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
