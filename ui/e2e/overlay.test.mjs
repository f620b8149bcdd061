import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { describe, it } from "node:test";
import { storeChat } from "./storedChats.mjs";
import { openOfflinePage, useServerAndBrowser } from "./support.mjs";

const suite = useServerAndBrowser();
// Deadlines that hold on a loaded machine.
const DEADLINE = { timeout: 60_000 };

/** Stores `count` Ask chats, "Chat 0" the oldest, each with a question and a short answer. */
async function storeChats(page, count) {
  await page.evaluate(async (count) => {
    const { invoke } = window.__lumerayHarness;
    const db = "sqlite:lumeray.db";
    const start = Date.now() - count * 1000;
    for (let n = 0; n < count; n += 1) {
      const at = start + n * 1000;
      await invoke("plugin:sql|execute", {
        db,
        query: "INSERT INTO conversations (id, title, mode, pinned, created_at, updated_at) VALUES ($1, $2, 'ask', 0, $3, $3)",
        values: [`chat-${n}`, `Chat ${n}`, at],
      });
      await invoke("plugin:sql|execute", {
        db,
        query:
          "INSERT INTO messages (id, conversation_id, role, created_at, content) VALUES ($1, $3, 'user', $4, $5), ($2, $3, 'assistant', $6, $7)",
        values: [`chat-${n}-q`, `chat-${n}-a`, `chat-${n}`, at, `Frage zu Chat ${n}`, at + 1, `**Antwort** zu Chat ${n}: drei Punkte, kurz erklärt.`],
      });
    }
    await window.__lumerayHarness.flushDatabase();
  }, count);
}

/** The turn at the top of the answer pane's visible part: its key and where its top is. */
function turnAtTop(page) {
  return page.evaluate(() => {
    const pane = document.querySelector("[data-lu-scroll='answer']");
    const box = pane.getBoundingClientRect();
    const turn = [...pane.querySelectorAll("[data-turn-key]")].find((element) => element.getBoundingClientRect().bottom > box.top + 1);
    return turn ? { key: turn.dataset.turnKey, top: Math.round(turn.getBoundingClientRect().top - box.top) } : null;
  });
}

describe("overlay", () => {
  it("answers a typed question in the Ask view with the simulator's managed service", async () => {
    const { context, page, outside, errors } = await openOfflinePage(suite.browser, { width: 680, height: 600 });
    try {
      await page.goto(`${suite.server.origin}/index.html?window=main`);
      await page.waitForSelector("[data-root='overlay'] .lu-panel");
      assert.equal(await page.getAttribute("[data-overlay-header]", "data-drag-region"), "");
      const before = await page.locator(".lu-panel").boundingBox();

      const field = page.getByRole("textbox", { name: "Frage eingeben" });
      await field.fill("Was bringen Sie mit?");
      await field.press("Enter");

      const pane = page.getByRole("region", { name: "Antworttext" });
      await pane.getByText("Ich bringe Erfahrung in der Zusammenarbeit").waitFor();
      await pane.getByText("Was bringen Sie mit?").waitFor();
      await page.getByRole("status", { name: "Bereit" }).waitFor();
      assert.equal(await field.inputValue(), "");
      await page.getByRole("group", { name: "Rückfragen und Direktaktionen" }).getByRole("button").first().waitFor();

      const grown = await page.locator(".lu-panel").boundingBox();
      assert.ok(grown.height > before.height + 40, `panel ${before.height} -> ${grown.height}`);
      assert.deepEqual(outside, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});

const SHOTS = process.env.E2E_SCREENSHOTS;
const WIDTHS = { S: 520, M: 680, L: 860 };

/** The overlay window of a simulator scenario at a size, on a page larger than the window. */
async function openOverlay(scenario, size = "M") {
  const opened = await openOfflinePage(suite.browser, { width: 1200, height: 900 });
  await opened.context.addInitScript((name) => localStorage.setItem("lumeray.settings", JSON.stringify({ overlaySize: name })), size);
  await opened.page.goto(`${suite.server.origin}/index.html?window=main${scenario ? `&scenario=${scenario}` : ""}`);
  await opened.page.waitForSelector("[data-root='overlay'] .lu-panel");
  return opened;
}

/** Entrance animations are over (the endless ones of live dots and spinners do not count). */
const settled = (page) =>
  page.waitForFunction(() =>
    document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getTiming().iterations === Infinity),
  );
const box = (page, selector) => page.locator(selector).first().evaluate((element) => element.getBoundingClientRect().toJSON());
/** True when the element's text is cut off (it is narrower than its content). */
const clipped = (locator) => locator.evaluate((element) => element.scrollWidth > element.clientWidth + 0.5);

describe("overlay screens", () => {
  it("draws the simulator's device frame at the window's width with the outline of the requested height", async () => {
    for (const size of ["S", "M"]) {
      const { context, page, errors } = await openOverlay("idle", size);
      try {
        assert.equal(await page.getAttribute("html", "data-lu-devframe"), "true");
        assert.equal(await page.locator(".lu-devbackdrop").count(), 1);
        const frame = await box(page, "[data-overlay-frame]");
        assert.deepEqual([frame.left, frame.top, frame.width], [24, 24, WIDTHS[size]]);
        const panel = await box(page, ".lu-panel");
        assert.equal(panel.width, WIDTHS[size] - 16);
        await page.locator("[data-lu-devoutline]").waitFor();
        const outline = await box(page, "[data-lu-devoutline]");
        assert.deepEqual([outline.left, outline.top, outline.width], [24, 24, WIDTHS[size]]);
        assert.ok(Math.abs(outline.height - Math.ceil(panel.height + 16)) <= 1, `outline ${outline.height}, panel ${panel.height}`);
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    }
  });

  it("opens the header popovers below their button, aligned to its end inside the panel, with the focus moved in and back", async () => {
    const { context, page, errors } = await openOverlay("idle", "S");
    try {
      const trigger = page.getByRole("button", { name: "Einstellungen" });
      assert.equal(await trigger.getAttribute("aria-haspopup"), "dialog");
      assert.equal(await trigger.getAttribute("data-state"), "closed");
      await trigger.click();
      const popover = page.getByRole("dialog", { name: "Fenstereinstellungen" });
      await popover.waitFor();
      assert.equal(await trigger.getAttribute("aria-expanded"), "true");
      assert.equal(await trigger.getAttribute("data-state"), "open");
      assert.equal(await popover.getAttribute("data-side"), "bottom");
      assert.equal(await popover.getAttribute("data-lu-floating"), "");
      await page.waitForFunction(() => document.querySelector("[data-lu-floating]")?.contains(document.activeElement));
      await settled(page);

      const at = await trigger.evaluate((element) => element.getBoundingClientRect().toJSON());
      const placed = await popover.evaluate((element) => element.getBoundingClientRect().toJSON());
      const frame = await box(page, "[data-overlay-frame]");
      assert.equal(placed.width, 320);
      assert.ok(Math.abs(placed.top - (at.bottom + 6)) < 1, `top ${placed.top} below ${at.bottom}`);
      // Aligned to the trigger's right edge, or pushed 8 px inside the panel.
      assert.equal(placed.right, Math.min(at.right, frame.right - 8));
      assert.ok(placed.left >= frame.left + 8);

      await page.keyboard.press("Escape");
      await popover.waitFor({ state: "detached" });
      assert.equal(await trigger.getAttribute("aria-expanded"), "false");
      assert.ok(await trigger.evaluate((element) => element === document.activeElement), "focus back on the trigger");

      // The history popover moves the focus into its search field; a press outside closes it.
      const history = page.getByRole("button", { name: "Verlauf" });
      await history.click();
      await page.getByRole("dialog", { name: "Chatverlauf" }).waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Verlauf durchsuchen");
      await page.mouse.click(300, 880);
      await page.getByRole("dialog", { name: "Chatverlauf" }).waitFor({ state: "detached" });
      assert.equal(await history.getAttribute("aria-expanded"), "false");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("the history of 300 chats renders only the rows near the view; Tab reaches a far row, which renders, and Enter opens its chat", async () => {
    const { context, page, outside, errors } = await openOfflinePage(suite.browser, { width: 860, height: 700 });
    try {
      // The dashboard sets the database up; the overlay then opens on the stored chats.
      await page.goto(`${suite.server.origin}/index.html?window=dashboard#/conversations`);
      await page.locator("[data-library-row]").first().waitFor(DEADLINE);
      await storeChats(page, 300);
      await page.goto(`${suite.server.origin}/index.html?window=main`);
      await page.waitForSelector("[data-root='overlay'] .lu-panel");

      await page.getByRole("button", { name: "Verlauf" }).click();
      const list = page.getByRole("listbox", { name: "Frühere Gespräche" });
      await list.getByRole("option").first().getByText("Chat 299", { exact: true }).waitFor(DEADLINE);
      assert.equal(await list.getByRole("option").count(), 60);
      assert.ok((await list.locator("[data-row-pending]").count()) > 20, "far rows stand in as boxes");

      // From the search field, Tab walks the rows; the 50th comes into view and renders.
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Verlauf durchsuchen", null, DEADLINE);
      for (let n = 0; n < 50; n += 1) await page.keyboard.press("Tab");
      const far = list.getByRole("option").nth(49);
      await far.getByText("Chat 250", { exact: true }).waitFor(DEADLINE);
      assert.equal(await far.evaluate((element) => element === document.activeElement), true);
      await page.keyboard.press("Enter");
      await page.getByRole("region", { name: "Antworttext" }).getByText("zu Chat 250: drei Punkte").waitFor(DEADLINE);
      assert.deepEqual(outside, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("a chat of 1,000 messages keeps only the turns near the view in the page, and scrolls from its end to its start and back without losing the place read", async () => {
    const { context, page, outside, errors } = await openOfflinePage(suite.browser, { width: 860, height: 800 });
    try {
      await page.goto(`${suite.server.origin}/index.html?window=dashboard#/conversations`);
      await page.locator("[data-library-row]").first().waitFor(DEADLINE);
      await storeChat(page, "long", "Langer Chat", 500, "**Drei** Punkte.\n\n- erstens\n- zweitens\n- drittens\n\nDazu ein Satz, der die Zeile füllt und noch etwas länger wird.", 0);
      await page.addInitScript(() => localStorage.setItem("lumeray.settings", JSON.stringify({ overlaySize: "Full" })));
      await page.goto(`${suite.server.origin}/index.html?window=main`);
      await page.waitForSelector("[data-root='overlay'] .lu-panel");
      await page.getByRole("button", { name: "Verlauf" }).click();
      await page.getByRole("option").filter({ hasText: "Langer Chat" }).first().click();

      const pane = page.getByRole("region", { name: "Antworttext" });
      await pane.getByText("Antwort 499.").waitFor(DEADLINE);
      const turns = () => page.locator("[data-answer-pane] [data-turn]").count();
      const rendered = await turns();
      assert.ok(rendered < 40, `${rendered} of 500 turns in the page`);
      // The pane opened at the start of the last turn.
      await pane.getByText("Frage 499 zu Langer Chat").waitFor(DEADLINE);

      // Upwards a few screens, one step a frame: turns above are laid out as they come near, and
      // the turn read stays where it was meanwhile.
      for (let step = 0; step < 12; step += 1) {
        await page.evaluate(() => new Promise((resolve) => {
          document.querySelector("[data-lu-scroll='answer']").scrollTop -= 250;
          requestAnimationFrame(() => requestAnimationFrame(resolve));
        }));
      }
      const read = await turnAtTop(page);
      await page.waitForTimeout(500);
      const later = await turnAtTop(page);
      assert.equal(later.key, read.key);
      assert.ok(Math.abs(later.top - read.top) <= 2, `the turn read moved from ${read.top} to ${later.top}`);

      // To the start and back to the end: each shows its turns, never an empty stretch.
      for (const [where, text] of [["start", "Frage 0 zu Langer Chat"], ["middle", null], ["end", "Antwort 499."]]) {
        await page.evaluate((where) => {
          const element = document.querySelector("[data-lu-scroll='answer']");
          element.scrollTop = where === "start" ? 0 : where === "end" ? element.scrollHeight : element.scrollHeight / 2;
        }, where);
        if (text) await pane.getByText(text).waitFor(DEADLINE);
        await page.waitForFunction(() => {
          const element = document.querySelector("[data-lu-scroll='answer']");
          const box = element.getBoundingClientRect();
          const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
          return !!hit?.closest("[data-turn]");
        }, null, DEADLINE);
        const count = await turns();
        assert.ok(count < 40, `${count} turns in the page at the ${where}`);
      }
      assert.deepEqual(outside, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("places the library picker by the room above its button and again when the panel changes width", async () => {
    const { context, page, errors } = await openOverlay("ask-answer-followups", "Full");
    try {
      const trigger = page.getByRole("button", { name: "Gespeicherte Datei anhängen" });
      await trigger.click();
      const picker = page.getByRole("dialog", { name: "Dateien" });
      await picker.waitFor();
      await page.waitForFunction(() => document.activeElement?.getAttribute("aria-label") === "Dateien durchsuchen …");
      await settled(page);
      const frame = await box(page, "[data-overlay-frame]");
      const measure = () =>
        Promise.all([trigger, picker].map((l) => l.evaluate((element) => element.getBoundingClientRect().toJSON())));
      let [at, placed] = await measure();
      // A tall panel has the room above the composer's button: the picker opens upwards, left-aligned.
      assert.equal(await picker.getAttribute("data-side"), "top");
      assert.ok(Math.abs(placed.bottom - (at.top - 6)) <= 1, `bottom ${placed.bottom} above ${at.top}`);
      assert.ok(placed.top >= frame.top + 8);
      assert.equal(placed.left, at.left);

      // Narrower than the picker: clamped to the panel width less 16 and re-placed while open.
      await page.setViewportSize({ width: 360, height: 900 });
      await page.waitForFunction(() => {
        const element = document.querySelector("[data-lu-floating]");
        return element && element.getBoundingClientRect().width < 320;
      });
      await settled(page);
      const narrow = await box(page, "[data-overlay-frame]");
      [at, placed] = await measure();
      assert.equal(placed.width, narrow.width - 16);
      assert.equal(placed.left, narrow.left + 8);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("follows the live transcript again after a switch to Ask and back", async () => {
    const { context, page, errors } = await openOverlay("listen-live", "M");
    try {
      const pane = page.getByRole("region", { name: "Gesprächsprotokoll" });
      await pane.waitFor();
      const addLines = (from, count) =>
        page.evaluate(
          ([start, n]) => {
            const store = window.__lumeray.listenStore;
            const { segments } = store.getState();
            const now = Date.now();
            const more = Array.from({ length: n }, (_, i) => ({
              id: `extra-${start + i}`,
              meetingId: "demo-meeting",
              speaker: i % 2 ? "you" : "them",
              text: `Zeile ${start + i}: ein längerer Satz aus dem Gespräch, damit das Protokoll überläuft.`,
              startedAt: now + i,
              endedAt: now + i + 1,
            }));
            store.setState({ segments: [...segments, ...more] });
          },
          [from, count],
        );
      const distance = () => pane.evaluate((element) => element.scrollHeight - element.scrollTop - element.clientHeight);
      await addLines(0, 40);
      await page.waitForFunction(() => {
        const element = document.querySelector("[data-lu-scroll='transcript']");
        return element.scrollHeight > element.clientHeight * 2;
      });
      assert.ok((await distance()) < 28, "follows while shown");

      await page.getByRole("radio", { name: "Fragen" }).click();
      await page.getByRole("textbox", { name: "Frage eingeben" }).waitFor();
      await addLines(40, 5);
      await page.getByRole("radio", { name: "Zuhören" }).click();
      await pane.waitFor();
      await page.waitForFunction(() => {
        const element = document.querySelector("[data-lu-scroll='transcript']");
        return element && element.scrollTop > 0;
      });
      assert.ok((await distance()) < 28, `at the newest line after the switch (${await distance()} px above)`);
      assert.equal(await page.getByText(/neue Zeilen?$/).count(), 0);

      await addLines(45, 3);
      await page.waitForFunction(() => {
        const element = document.querySelector("[data-lu-scroll='transcript']");
        return element.scrollHeight - element.scrollTop - element.clientHeight < 28 && element.textContent.includes("Zeile 47:");
      });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("Ctrl+U with a text-only model shows the image notice and leaves the switch off", async () => {
    const { context, page, errors } = await openOverlay("ask-text-only", "M");
    try {
      const toggle = page.getByRole("switch", { name: "Bildschirm mitsenden" });
      await toggle.waitFor();
      assert.equal(await toggle.getAttribute("aria-disabled"), "true");
      await page.locator(".lu-panel").click({ position: { x: 300, y: 20 } });
      await page.keyboard.press("Control+u");
      await page.getByText("Das gewählte Modell kann keine Bilder lesen. Die Bilder werden nicht mitgesendet.").waitFor();
      assert.equal(await toggle.getAttribute("aria-checked"), "false");
      // The switch itself answers a click the same way.
      await toggle.click({ force: true });
      assert.equal(await toggle.getAttribute("aria-checked"), "false");
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("keeps the composer placeholder's ellipsis on the line of its last word at every width", async () => {
    const { context, page, errors } = await openOverlay("idle", "S");
    try {
      const field = page.getByRole("textbox", { name: "Frage eingeben" });
      await field.waitFor();
      // The placeholder laid out as the field lays it out, at every width from 120 px to the field's own.
      const alone = await field.evaluate((area) => {
        const style = getComputedStyle(area);
        const probe = document.createElement("div");
        Object.assign(probe.style, { font: style.font, letterSpacing: style.letterSpacing, whiteSpace: "pre-wrap", overflowWrap: "break-word", position: "absolute", left: "0", top: "0", visibility: "hidden" });
        probe.textContent = area.placeholder;
        document.body.append(probe);
        const text = probe.firstChild;
        const top = (at) => {
          const range = document.createRange();
          range.setStart(text, at);
          range.setEnd(text, at + 1);
          return range.getBoundingClientRect().top;
        };
        const end = area.placeholder.length - 1;
        const widths = [];
        for (let width = 120; width <= area.clientWidth; width += 2) {
          probe.style.width = `${width}px`;
          if (area.placeholder[end] === "…" && top(end) > top(end - 2)) widths.push(width);
        }
        probe.remove();
        return widths;
      });
      assert.deepEqual(alone, [], `"…" alone on the last line at ${alone.slice(0, 5)} px`);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("reaches an attachment's remove button by keyboard and shows it while focused", async () => {
    const { context, page, errors } = await openOverlay("ask-attachments", "M");
    try {
      const remove = page.getByRole("button", { name: "„Notizen.txt“ entfernen" });
      await remove.waitFor({ state: "attached" });
      assert.equal(await remove.evaluate((element) => getComputedStyle(element).opacity), "0");
      await page.getByRole("button", { name: "„Stelle.docx“ entfernen" }).focus();
      await page.keyboard.press("Tab");
      assert.ok(await remove.evaluate((element) => element === document.activeElement), "Tab reaches the next remove button");
      await page.waitForFunction(
        () => getComputedStyle(document.activeElement).opacity === "1",
      );
      await page.keyboard.press("Enter");
      await remove.waitFor({ state: "detached" });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  it("lays the still-there dialog over the whole panel, header included", async () => {
    const { context, page, errors } = await openOverlay("listen-still-there", "M");
    try {
      await page.getByRole("alertdialog").waitFor();
      const cover = await box(page, "[data-still-there]");
      const panel = await box(page, ".lu-panel");
      const header = await box(page, "[data-overlay-header]");
      // Inside the panel's 1 px border, over all of it.
      for (const [name, value, expected] of [
        ["left", cover.left, panel.left],
        ["top", cover.top, panel.top],
        ["right", cover.right, panel.right],
        ["bottom", cover.bottom, panel.bottom],
      ]) {
        assert.ok(Math.abs(value - expected) <= 1, `${name} ${value} vs the panel's ${expected}`);
      }
      const onTop = await page.evaluate(
        ([x, y]) => !!document.elementFromPoint(x, y)?.closest("[data-still-there]"),
        [header.left + header.width / 2, header.top + header.height / 2],
      );
      assert.ok(onTop, "the header lies under the dialog");
      await page.waitForFunction(() => document.activeElement?.textContent === "Fortfahren");
      assert.ok(panel.height >= 300 - 16);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });

  for (const [scenario, texts, action] of [
    ["listen-paused", ["Pausiert – Sie haben zur Frageansicht gewechselt", "Pausiert"], "Fortsetzen"],
    ["listen-ended-recap", ["Gesprächszusammenfassung", "Krüger Logistik plans tours for about sixty trucks"], null],
    ["listen-notes-only-ended", ["Nur Protokoll", "Krüger Logistik plans tours for about sixty trucks"], null],
  ]) {
    it(`the scenario ${scenario} shows what it is named for`, async () => {
      const { context, page, errors } = await openOverlay(scenario, "M");
      try {
        for (const text of texts) await page.getByText(text, { exact: false }).first().waitFor();
        if (action) {
          await page.locator("[role=status], [role=alert]").getByRole("button", { name: action }).click();
          await page.getByRole("status", { name: /^Zuhören läuft/ }).waitFor();
          assert.equal(await page.getByText(texts[0]).count(), 0);
        }
        if (SHOTS) {
          mkdirSync(SHOTS, { recursive: true });
          await settled(page);
          await page.screenshot({ path: join(SHOTS, `overlay-${scenario}.png`), clip: { x: 0, y: 0, width: 760, height: 700 } });
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }

  it("fits its German texts at the real sizes: the idle hint's link from M on, the whole status pill at S", async () => {
    for (const size of ["S", "M", "L"]) {
      for (const scenario of ["idle", "listen-live", "listen-paused"]) {
        const { context, page, errors } = await openOverlay(scenario, size);
        try {
          const pill = page.locator("[data-overlay-header] [data-pill]");
          await pill.waitFor();
          for (const part of await pill.locator("span:not(:empty)").all()) assert.equal(await clipped(part), false, `${size} ${scenario}: pill text cut`);
          const pillBox = await pill.evaluate((element) => element.getBoundingClientRect().toJSON());
          const pillFits = await pill.evaluate((element) => element.scrollWidth <= element.clientWidth + 0.5);
          assert.ok(pillFits && pillBox.width > 0, `${size} ${scenario}: pill cut`);
          if (scenario === "idle") {
            const link = page.getByRole("button", { name: "beginnen Sie mit dem Zuhören" });
            if (size !== "S") {
              await link.waitFor();
              const text = page.locator("[data-idle-hint] > span").first();
              assert.equal(await clipped(text), false, `${size}: idle hint cut`);
              const [linkBox, lineBox] = await Promise.all([link, text].map((l) => l.evaluate((element) => element.getBoundingClientRect().toJSON())));
              assert.ok(linkBox.right <= lineBox.right + 0.5, `${size}: link ends at ${linkBox.right}, line at ${lineBox.right}`);
            }
            if (SHOTS) {
              mkdirSync(SHOTS, { recursive: true });
              await settled(page);
              await page.screenshot({ path: join(SHOTS, `overlay-${size}.png`), clip: { x: 0, y: 0, width: WIDTHS[size] + 48, height: 420 } });
            }
          } else if (SHOTS) {
            await settled(page);
            await page.screenshot({ path: join(SHOTS, `overlay-${size}-${scenario}.png`), clip: { x: 0, y: 0, width: WIDTHS[size] + 48, height: 620 } });
          }
          assert.deepEqual(errors, []);
        } finally {
          await context.close();
        }
      }
    }
  });
});
