// Temporary placeholder: the overlay's system effects (settings the host applies).

export function startSystemEffects(): void {}
