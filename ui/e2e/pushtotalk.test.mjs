// Push-to-talk in the dev edition's overlay on the simulator: the shortcut held in the page records
// (the simulator's dictation clip), its release sends the clip to the user's speech-to-text
// provider, a server on 127.0.0.1 that answers as Deepgram's pre-recorded API does, and the
// transcript goes out as the question.
import assert from "node:assert/strict";
import { mkdirSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { describe, it } from "node:test";
import { DEV_DIST, DIST, openOfflinePage, useServerAndBrowser } from "./support.mjs";

// make test names the dev bundle only when the embedded one is the dev edition.
const skip = process.env.SORVANTA_E2E_DIST && !process.env.SORVANTA_E2E_DEV_DIST ? "no dev-edition bundle in this build" : false;
const suite = useServerAndBrowser(skip ? DIST : DEV_DIST);
const SHOTS = process.env.E2E_SCREENSHOTS;
const SPOKEN = "Wie spät ist es gerade in Tokio?";

/** Deepgram's pre-recorded endpoint: every WAV body it is sent answers SPOKEN. */
async function startSpeechServer() {
  const clips = [];
  const server = createServer((request, response) => {
    const cors = { "access-control-allow-origin": "*", "access-control-allow-headers": "*", "access-control-allow-methods": "POST" };
    if (request.method === "OPTIONS") return response.writeHead(204, cors).end();
    const chunks = [];
    request.on("data", (chunk) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks);
      clips.push({ path: new URL(request.url, "http://127.0.0.1").pathname, type: request.headers["content-type"], body });
      const wav = body.subarray(0, 4).toString("latin1") === "RIFF" && body.subarray(8, 12).toString("latin1") === "WAVE";
      response.writeHead(wav ? 200 : 400, { ...cors, "content-type": "application/json" });
      response.end(JSON.stringify(wav ? { results: { channels: [{ alternatives: [{ transcript: SPOKEN, confidence: 0.98 }] }] } } : { err_msg: "not a WAV" }));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { clips, port: server.address().port, close: () => new Promise((resolve) => server.close(resolve)) };
}

async function holdShortcut(page) {
  await page.keyboard.down("Control");
  await page.keyboard.down("Shift");
  await page.keyboard.down("KeyA");
}

async function releaseShortcut(page) {
  await page.keyboard.up("KeyA");
  await page.keyboard.up("Shift");
  await page.keyboard.up("Control");
}

describe("push-to-talk", { skip }, () => {
  it("records while Ctrl+Shift+A is held and sends what the speech-to-text provider heard", async () => {
    const speech = await startSpeechServer();
    const { context, page, outside, errors } = await openOfflinePage(suite.browser, { width: 900, height: 700 });
    const settings = {
      sttProviders: [{
        id: "stt-local", name: "Local Deepgram", variables: {}, createdAt: 1,
        curl: `curl -X POST "http://127.0.0.1:${speech.port}/v1/listen?model=nova-3" -H "Content-Type: audio/wav" --data-binary @{{AUDIO}}`,
        responseContentPath: "results.channels[0].alternatives[0].transcript",
      }],
      activeSttProviderId: "stt-local",
      cli: { connected: "claude-code", models: {} },
    };
    await context.addInitScript((value) => {
      if (!localStorage.getItem("lumeray.settings")) localStorage.setItem("lumeray.settings", value);
    }, JSON.stringify(settings));
    try {
      await page.goto(`${suite.server.origin}/index.html?window=main`);
      await page.waitForSelector("[data-root='overlay'] .lu-panel");
      await page.getByRole("radio", { name: "Fragen" }).or(page.getByRole("tab", { name: "Fragen" })).first().waitFor();

      await holdShortcut(page);
      const status = page.locator("[data-dictation]");
      await page.locator("[data-dictation='recording']").waitFor();
      assert.match(await status.innerText(), /Diktat läuft/);
      if (SHOTS) {
        mkdirSync(SHOTS, { recursive: true });
        await page.screenshot({ path: join(SHOTS, "ptt-recording.png") });
      }
      await page.waitForTimeout(900);
      assert.equal(speech.clips.length, 0, "nothing is sent while the key is held");
      await releaseShortcut(page);

      const pane = page.getByRole("region", { name: "Antworttext" });
      await pane.getByText(SPOKEN).waitFor();
      await status.waitFor({ state: "detached" });
      if (SHOTS) await page.screenshot({ path: join(SHOTS, "ptt-sent.png") });
      assert.equal(speech.clips.length, 1);
      assert.equal(speech.clips[0].path, "/v1/listen");
      assert.equal(speech.clips[0].type, "audio/wav");
      assert.ok(speech.clips[0].body.length > 1000, `a clip of ${speech.clips[0].body.length} bytes`);
      assert.equal(await page.getByRole("textbox", { name: "Frage eingeben" }).inputValue(), "");
      assert.deepEqual(outside, []);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await speech.close();
    }
  });

  it("says in the Listen view why it does nothing while Listen runs", async () => {
    const { context, page, errors } = await openOfflinePage(suite.browser, { width: 900, height: 700 });
    await context.addInitScript(() => {
      if (!localStorage.getItem("lumeray.settings")) localStorage.setItem("lumeray.settings", JSON.stringify({ cli: { connected: "claude-code", models: {} } }));
    });
    try {
      await page.goto(`${suite.server.origin}/index.html?window=main`);
      await page.waitForSelector("[data-root='overlay'] .lu-panel");
      await page.getByRole("radio", { name: "Zuhören" }).or(page.getByRole("tab", { name: "Zuhören" })).first().click();
      await page.getByRole("button", { name: /^Zuhören beginnen/ }).click();
      await page.getByText("Zuhören läuft").first().waitFor();
      await holdShortcut(page);
      await page.getByText("Während des Zuhörens ist die Diktierfunktion ausgeschaltet.").waitFor();
      await releaseShortcut(page);
      assert.equal(await page.locator("[data-dictation]").count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
});
