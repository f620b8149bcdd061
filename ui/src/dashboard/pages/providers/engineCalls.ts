// Engine calls of the set-up screens whose failure, also of loading the engine itself, must end
// in a visible result rather than a wait that never ends.
import type { FriendlyError } from "../../../engine/errors";
import { loadEngine, setupError, type Engine } from "./setupHelpers";

/** Deletes a provider's stored secrets; a failure (also of loading the engine) leaves nothing to do. */
export async function deleteSecretsQuietly(providerId: string, names: readonly string[]): Promise<void> {
  try {
    const { deleteProviderSecrets } = await loadEngine();
    await deleteProviderSecrets(providerId, [...names]);
  } catch {
    // ignored: a secret that could not be deleted is asked for again when the provider returns
  }
}

/** Runs a Test button's check; a failure of the check or of loading the engine is its result. */
export async function testOutcome<T>(run: (engine: Engine) => Promise<T>): Promise<T | { ok: false; error: FriendlyError }> {
  try {
    const { engine } = await loadEngine();
    return await run(engine);
  } catch (error) {
    return { ok: false, error: setupError(error) };
  }
}
