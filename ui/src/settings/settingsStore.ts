// Temporary placeholder: the settings store's cross-window sync.

export function startSettingsSync(): void {}
