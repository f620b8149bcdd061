// Synthetic media of the simulator: tone clips for dictation and segments, screenshots drawn on
// a canvas.

export interface ScreenshotResult {
  base64: string;
  mime: string;
  width: number;
  height: number;
}

const SAMPLE_RATE = 16000;

function bytesToBase64(bytes: Uint8Array): string {
  let binary = "";
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

/** A 16 kHz mono 16-bit PCM WAV holding a sine at amplitude 0.2, as standard base64. */
export function toneWavBase64(durationMs = 300, frequency = 220): string {
  const samples = Math.max(1, Math.round((SAMPLE_RATE * durationMs) / 1000));
  const buffer = new ArrayBuffer(44 + samples * 2);
  const view = new DataView(buffer);
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
  };
  ascii(0, "RIFF");
  view.setUint32(4, 36 + samples * 2, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true); // PCM
  view.setUint16(22, 1, true); // mono
  view.setUint32(24, SAMPLE_RATE, true);
  view.setUint32(28, SAMPLE_RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, "data");
  view.setUint32(40, samples * 2, true);
  for (let i = 0; i < samples; i++) {
    const value = 0.2 * Math.sin((2 * Math.PI * frequency * i) / SAMPLE_RATE);
    view.setInt16(44 + i * 2, Math.round(value * 32767), true);
  }
  return bytesToBase64(new Uint8Array(buffer));
}

const ONE_PIXEL_PNG =
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";

/** A gradient picture with faint bars, a title and the time, as JPEG at quality 0.8. */
export function syntheticScreenshot(width: number, height: number, title = "Mock screenshot"): ScreenshotResult {
  const fallback = { base64: ONE_PIXEL_PNG, mime: "image/png", width: 1, height: 1 };
  if (typeof document === "undefined") return fallback;
  try {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    canvas.height = height;
    const context = canvas.getContext("2d");
    if (!context) return fallback;
    const gradient = context.createLinearGradient(0, 0, width, height);
    gradient.addColorStop(0, "#1e293b");
    gradient.addColorStop(1, "#475569");
    context.fillStyle = gradient;
    context.fillRect(0, 0, width, height);
    context.fillStyle = "rgba(255, 255, 255, 0.05)";
    for (let y = 0; y < height; y += 48) context.fillRect(0, y, width, 20);
    const size = Math.max(12, Math.round(Math.min(width, height) / 12));
    context.fillStyle = "#e2e8f0";
    context.font = `600 ${size}px system-ui, sans-serif`;
    context.fillText(title, size, size * 2);
    context.font = `${Math.round(size * 0.6)}px system-ui, sans-serif`;
    context.fillText(new Date().toLocaleTimeString(), size, size * 3);
    const url = canvas.toDataURL("image/jpeg", 0.8);
    const comma = url.indexOf(",");
    if (!url.startsWith("data:image/jpeg") || comma < 0) return fallback;
    return { base64: url.slice(comma + 1), mime: "image/jpeg", width, height };
  } catch {
    return fallback;
  }
}
