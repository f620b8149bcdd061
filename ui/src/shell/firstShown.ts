/** Resolves once the page is visible: at once, or when its window is first shown. */
export function firstShown(): Promise<void> {
  if (document.visibilityState !== "hidden") return Promise.resolve();
  return new Promise((resolve) => {
    const changed = () => {
      if (document.visibilityState === "hidden") return;
      document.removeEventListener("visibilitychange", changed);
      resolve();
    };
    document.addEventListener("visibilitychange", changed);
  });
}
