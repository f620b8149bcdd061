import { describe, expect, it, vi } from "vitest";
import { EngineError } from "../engine/errors";
import { base64ToBytes, blobToBase64, bytesToBase64, readBlobBytes } from "./base64";
import { fitImagesToBudget } from "./imageBudget";
import { prepareImage } from "./prepareImage";

// The page's decoders and canvas stand in here: an image is a header "W×H" padded to its byte
// size, and "encoding" writes a JPEG whose size follows its pixel count and quality.
const JPEG_BYTES_PER_PIXEL = 0.1;

vi.mock("./imageCodec", () => ({
  async decodeImage(blob: Blob) {
    const header = new TextDecoder().decode(await readBlobBytes(blob.slice(0, 24)));
    const match = /^(\d+)x(\d+);/.exec(header);
    if (!match) throw new Error("The source image could not be decoded.");
    return { width: Number(match[1]), height: Number(match[2]), source: {}, release: vi.fn() };
  },
  async encodeJpeg(_image: unknown, width: number, height: number, quality: number) {
    return fakeImage(width, height, Math.floor(width * height * quality * JPEG_BYTES_PER_PIXEL), "image/jpeg");
  },
}));

function fakeImage(width: number, height: number, size: number, type: string): Blob {
  const bytes = new Uint8Array(size);
  bytes.set(new TextEncoder().encode(`${width}x${height};`));
  return new Blob([bytes], { type });
}

describe("prepareImage", () => {
  it.each([
    ["a small JPEG stays as it is", fakeImage(1000, 800, 900_000, "image/jpeg"), {}, { mime: "image/jpeg", width: 1000, height: 800, size: 900_000 }],
    ["a large PNG is scaled and becomes JPEG", fakeImage(4000, 3000, 5_000_000, "image/png"), {}, { mime: "image/jpeg", width: 1920, height: 1440, size: 221_184 }],
    ["a JPEG over 1.5 MB is re-encoded", fakeImage(1000, 800, 1_600_000, "image/jpeg"), {}, { mime: "image/jpeg", size: 64_000 }],
    // The re-encoded JPEG (64,000 bytes) is not smaller than the original PNG.
    ["a PNG whose JPEG is larger stays as it is", fakeImage(1000, 800, 50_000, "image/png"), {}, { mime: "image/png", size: 50_000 }],
    ["forced encoding always gives JPEG", fakeImage(1000, 800, 900_000, "image/jpeg"), { forceEncode: true, quality: 0.5 }, { mime: "image/jpeg", size: 40_000 }],
    ["a tall image fits its longer side", fakeImage(300, 3000, 10_000, "image/gif"), { maxSide: 1000 }, { width: 100, height: 1000 }],
    ["a 1 px sliver keeps at least 1 px", fakeImage(10_000, 2, 10_000, "image/png"), { maxSide: 100 }, { width: 100, height: 1 }],
  ])("%s", async (_label, blob, options, expected) => {
    const prepared = await prepareImage(blob, options);
    expect(prepared).toMatchObject(expected);
    expect(base64ToBytes(prepared.base64).length).toBe(prepared.size);
  });

  it("returns the original bytes when nothing needs doing, from a data URL too", async () => {
    const original = fakeImage(640, 480, 2000, "image/webp");
    const base64 = await blobToBase64(original);
    const prepared = await prepareImage({ base64: `data:image/webp;base64,${base64.slice(0, 40)}\n${base64.slice(40)}`, mime: "image/webp" });
    expect(prepared).toEqual({ base64, mime: "image/webp", width: 640, height: 480, size: 2000 });
  });

  it.each([
    ["an image over 20 MB", fakeImage(10, 10, 20 * 1024 * 1024 + 1, "image/png"), "Image is too large", "Images must be 20 MB or smaller."],
    ["an undecodable image", new Blob(["not an image"], { type: "image/heic" }), "Couldn't read the image", "This image format isn't supported. Use PNG, JPEG or WebP."],
  ])("refuses %s", async (_label, blob, title, message) => {
    const error = await prepareImage(blob).catch((caught: unknown) => caught);
    expect(error).toBeInstanceOf(EngineError);
    expect((error as EngineError).friendly).toMatchObject({ kind: "input", title, message });
  });
});

describe("fitImagesToBudget", () => {
  const photo = () => fakeImage(3000, 2000, 100_000, "image/png");

  it("sends at most four, each at the largest side that fits, and counts the rest", async () => {
    // Room 120,000: the first fits at 1,176 px (86,068 characters), the second only at 661 px,
    // the third nowhere; the fifth is never tried.
    const result = await fitImagesToBudget([photo(), photo(), photo(), photo(), photo()], 300_000);
    expect(result.images.map((image) => base64ToBytes(image.base64).length)).toEqual([
      Math.floor(1176 * 784 * 0.7 * JPEG_BYTES_PER_PIXEL),
      Math.floor(661 * 441 * 0.7 * JPEG_BYTES_PER_PIXEL),
    ]);
    expect(result.images.every((image) => image.mime === "image/jpeg")).toBe(true);
    expect(result.warning).toBe("3 Bilder wurden wegen der Größenbegrenzung nicht mitgesendet. Senden Sie sie bei Bedarf einzeln.");
  });

  it.each([
    ["all fit", 0, 2, false, 2, undefined],
    ["one is left out", 390_000, 2, false, 1, "Ein Bild wurde wegen der Größenbegrenzung nicht mitgesendet. Senden Sie es bei Bedarf einzeln."],
    ["no room at all", 500_000, 1, false, 0, "Ein Bild wurde wegen der Größenbegrenzung nicht mitgesendet. Senden Sie es bei Bedarf einzeln."],
    ["aborted", 0, 2, true, 0, "2 Bilder wurden wegen der Größenbegrenzung nicht mitgesendet. Senden Sie sie bei Bedarf einzeln."],
  ])("%s", async (_label, used, count, abort, sent, warning) => {
    const controller = new AbortController();
    if (abort) controller.abort();
    const result = await fitImagesToBudget(Array.from({ length: count }, photo), used, controller.signal);
    expect(result.images).toHaveLength(sent);
    expect(result.warning).toBe(warning);
  });
});

describe("base64", () => {
  it("round-trips bytes across slice boundaries", () => {
    const bytes = Uint8Array.from({ length: 70_003 }, (_v, i) => (i * 7) % 256);
    const base64 = bytesToBase64(bytes);
    expect(base64).toBe(Buffer.from(bytes).toString("base64"));
    expect(base64ToBytes(` data:application/octet-stream;base64,${base64.replace(/(.{76})/g, "$1\r\n")}`)).toEqual(bytes);
  });
});
