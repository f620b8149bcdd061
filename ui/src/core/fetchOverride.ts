// The slot the HTTP transport reads before choosing its fetch function. Only the browser
// simulator fills it; inside the host it stays empty.

export type FetchFunction = (input: string | URL | Request, init?: RequestInit) => Promise<Response>;

let override: FetchFunction | null = null;

/** Install (or, with null, remove) the fetch function every network call of the UI goes through. */
export function setFetchOverride(fetchFunction: FetchFunction | null): void {
  override = fetchFunction;
}

export function getFetchOverride(): FetchFunction | null {
  return override;
}
