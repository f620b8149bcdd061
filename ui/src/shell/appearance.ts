// Temporary placeholder: the appearance service (theme, glass alpha, display switches).

export function startAppearance(): void {}
