// JSON values of the chat page in local storage. A value that does not parse
// counts as absent and is removed, so the next save writes a good one; every
// failure is logged with the key and never thrown.

export interface ChatStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

export type ChatLog = Pick<Console, "log" | "warn" | "error">;

export function readStoredJson(storage: ChatStorage, key: string, log: ChatLog = console): unknown {
  let text: string | null;
  try {
    text = storage.getItem(key);
  } catch (error) {
    log.error(`Error reading localStorage key "${key}":`, error);
    return null;
  }
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch (error) {
    log.error(`Error reading localStorage key "${key}":`, error);
    try {
      storage.removeItem(key);
    } catch {
      // Nothing more to do: the value is treated as absent either way.
    }
    return null;
  }
}

export function writeStoredJson(storage: ChatStorage, key: string, value: unknown, log: ChatLog = console): boolean {
  try {
    storage.setItem(key, JSON.stringify(value));
    return true;
  } catch (error) {
    log.error(`Error writing localStorage key "${key}":`, error);
    return false;
  }
}

export function removeStored(storage: ChatStorage, key: string, log: ChatLog = console): boolean {
  try {
    storage.removeItem(key);
    return true;
  } catch (error) {
    log.error(`Error removing localStorage key "${key}":`, error);
    return false;
  }
}

export function readStoredText(storage: ChatStorage, key: string): string | null {
  try {
    return storage.getItem(key);
  } catch {
    return null;
  }
}
