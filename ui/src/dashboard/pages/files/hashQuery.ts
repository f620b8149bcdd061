// The query part of the dashboard's hash route ("#/files?q=…&open=…").

function splitHash(hash: string): { path: string; query: string } {
  const body = hash.startsWith("#") ? hash.slice(1) : hash;
  const at = body.indexOf("?");
  return at < 0 ? { path: body, query: "" } : { path: body.slice(0, at), query: body.slice(at + 1) };
}

export function readHashQuery(): URLSearchParams {
  return new URLSearchParams(splitHash(window.location.hash).query);
}

/** Drops query keys from the route, replacing the current history entry. */
export function removeHashQuery(...keys: string[]): void {
  const { path, query } = splitHash(window.location.hash);
  const params = new URLSearchParams(query);
  if (!keys.some((key) => params.has(key))) return;
  for (const key of keys) params.delete(key);
  const rest = params.toString();
  const url = new URL(window.location.href);
  url.hash = rest ? `${path}?${rest}` : path;
  window.history.replaceState(window.history.state, "", url.href);
}
