// An answer from the managed service: the request body from a chat request, the images fitted
// into the service's size budget, and the streamed pieces.
import { fitImagesToBudget } from "../documents";
import { normalizeImages, type ChatRequest } from "./chatRequest";
import { input } from "./errors";
import { jsonByteLength, managedClient, type ManagedChatBody, type ManagedClient } from "./managedClient";
import { composeUserText } from "./userTurn";

const SENDABLE_IMAGE_TYPES = new Set(["image/jpeg", "image/png", "image/webp"]);

/** The failure of an image the service cannot take. */
export function imageFormatError() {
  return input("Bildformat nicht unterstützt", "Bitte verwenden Sie ein Bild im Format JPEG, PNG oder WebP.");
}

/** The chat body without images: the context apart from the system prompt. */
export function managedChatBody(request: ChatRequest, route: ManagedChatBody["route"]): ManagedChatBody {
  const body: ManagedChatBody = {
    route,
    system: request.systemPrompt ?? "",
    history: (request.history ?? []).map((turn) => ({ role: turn.role, content: turn.content ?? "" })),
    user: { text: composeUserText(request.user) },
  };
  if (request.cacheableContext) body.context = request.cacheableContext;
  return body;
}

/** The managed service's answer as text pieces; stopping through the request's signal ends it quietly. */
export async function* streamManagedAnswer(
  request: ChatRequest,
  route: ManagedChatBody["route"],
  client: ManagedClient = managedClient,
): AsyncGenerator<string> {
  const signal = request.signal ?? undefined;
  if (signal?.aborted) return;
  const images = normalizeImages(request.user.images);
  if (images.some((image) => !SENDABLE_IMAGE_TYPES.has(image.mime))) throw imageFormatError();

  const body = managedChatBody(request, route);
  if (images.length > 0) {
    const fitted = await fitImagesToBudget(images, jsonByteLength(body), signal);
    if (signal?.aborted) return;
    if (fitted.warning) request.onSendWarning?.(fitted.warning);
    if (fitted.images.length > 0) body.user.images = fitted.images;
  }
  yield* client.streamChat(body, { signal });
}
