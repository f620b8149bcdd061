import { describe, expect, it } from "vitest";
import { audioFailure, stoppedSourceText } from "./sessionErrors";
import { keyedStreamError } from "./sttCredentials";

// The host's own texts, as its streams and captures write them.
const UNREACHABLE = { kind: "network", title: "Spracherkennung nicht erreichbar", message: "Spracherkennung gerade nicht erreichbar – bitte erneut versuchen" };
const REFUSED = {
  kind: "auth",
  title: "Zugang abgelehnt",
  message: "Der Dienst hat den API-Schlüssel nicht angenommen. Prüfen Sie den Schlüssel im Dashboard unter „Dev space“.",
};
const CREDIT = {
  kind: "rate-limit",
  title: "Guthaben aufgebraucht",
  message: "Das Guthaben beim Anbieter der Spracherkennung ist aufgebraucht. Prüfen Sie Ihr Konto beim Anbieter.",
};

describe("a live stream that gives up with the user's own key", () => {
  it.each([
    ["Couldn't connect to Deepgram: Host not found (non-authoritative), try again later (gave up after 5 attempts)", UNREACHABLE],
    ["Deepgram connection lost: no answer for 10 s while audio was sent (gave up after 5 attempts)", UNREACHABLE],
    ["ElevenLabs connection lost: no answer for 10 s while speech was sent (gave up after 5 attempts)", UNREACHABLE],
    ["Deepgram rejected the API key (HTTP 401: Invalid credentials)", REFUSED],
    ["ElevenLabs rejected the API key (code 1008)", REFUSED],
    ["The Deepgram API key contains invalid characters", REFUSED],
    ["Deepgram: payment required \u2014 check your balance (HTTP 402)", CREDIT],
    ["ElevenLabs quota exceeded \u2014 check your plan's credits", CREDIT],
  ])("%s: one German message, the host's words as its detail", (given, expected) => {
    expect(keyedStreamError(given)).toEqual({ ...expected, detail: given });
  });

  it("without a text is unreachable, with no detail", () => {
    expect(keyedStreamError(undefined)).toEqual(UNREACHABLE);
  });
});

describe("a capture that cannot start or stops", () => {
  const noServer = "No audio server is running (Connection refused)";
  it.each([
    [`Microphone: ${noServer}; System audio: ${noServer}`, "Kein Audiodienst aktiv", /kein Audiodienst \(PulseAudio oder PipeWire\)/],
    ["Microphone: The audio server does not respond; System audio: The audio server does not respond", "Audiodienst antwortet nicht", /reagiert nicht/],
    [noServer, "Kein Audiodienst aktiv", /Starten Sie ihn/],
    ["Microphone: No microphone was found; System audio: Loopback broke", "Kein Mikrofon gefunden", /Schließen Sie ein Mikrofon an/],
  ])("%s", (given, title, message) => {
    const error = audioFailure(given);
    expect(error).toMatchObject({ title, detail: given });
    expect(error?.message).toMatch(message);
    expect(error?.message).not.toMatch(/Internetverbindung/);
  });

  it("leaves other failures to the general classification", () => {
    expect(audioFailure("Microphone: device busy")).toBeNull();
  });

  it.each([
    [false, "Microphone error: The microphone was disconnected", /Das Mikrofon wurde getrennt/],
    [false, "Microphone error: The audio server stopped (Connection terminated)", /Der Audiodienst wurde beendet/],
    [true, "The audio server stopped (Connection terminated)", /Der Audiodienst wurde beendet/],
    [false, "Microphone error: Input/Output error", /Das Mikrofon ist ausgefallen/],
    [true, "The audio stream ended unexpectedly", /Der Ton des Gegenübers ist ausgefallen/],
  ])("a source that stops while listening (system %s): %s", (system, given, text) => {
    expect(stoppedSourceText(system, given)).toMatch(text);
  });
});
