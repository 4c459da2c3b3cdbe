// Local storage can be missing, disabled or full. These helpers turn every
// such failure into an absent value or a false answer, so callers that only
// need "the value or nothing" never have to guard storage themselves.

function localStore(): Storage {
  // Reading the property itself throws when storage is disabled.
  return window.localStorage;
}

export function readItem(key: string): string | null {
  try {
    return localStore().getItem(key);
  } catch {
    return null;
  }
}

export function writeItem(key: string, value: string): boolean {
  try {
    localStore().setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeItem(key: string): void {
  try {
    localStore().removeItem(key);
  } catch {
    // Nothing to do: a store we cannot reach holds nothing we could remove.
  }
}

/** The parsed JSON stored under `key`, or undefined when absent or unparsable. */
export function readJson(key: string): unknown {
  const text = readItem(key);
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
