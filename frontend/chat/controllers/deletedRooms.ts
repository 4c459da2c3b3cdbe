// Rooms deleted on this client or found gone at the service, one set per
// service address. Once a room is in the set it is never shown again, even
// when a later room list names it.

import { deletedRoomsKey } from "../../foundation/storageKeys";
import type { ChatLog, ChatStorage } from "./storedJson";

export const CACHE_DELETION_FAILED = "Failed to cache room deletion:";

export class DeletedRooms {
  constructor(
    private readonly storage: ChatStorage,
    private readonly apiBase: string,
    private readonly log: ChatLog = console,
  ) {}

  get key(): string {
    return deletedRoomsKey(this.apiBase);
  }

  /** The stored set; anything unreadable or not a list of texts reads as empty. */
  private read(): Set<string> {
    try {
      const text = this.storage.getItem(this.key);
      if (!text) return new Set();
      const parsed: unknown = JSON.parse(text);
      return new Set(Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === "string") : []);
    } catch {
      return new Set();
    }
  }

  isRoomDeleted(roomId: string): boolean {
    return this.read().has(roomId);
  }

  markRoomDeleted(roomId: string): void {
    const set = this.read();
    if (set.has(roomId)) return;
    set.add(roomId);
    try {
      this.storage.setItem(this.key, JSON.stringify([...set]));
    } catch (error) {
      this.log.warn(CACHE_DELETION_FAILED, error);
    }
  }

  /** The entries with an id that is not deleted; a value that is not a list gives none. */
  filterDeletedRooms<T>(list: unknown): T[] {
    if (!Array.isArray(list)) return [];
    const set = this.read();
    return list.filter(
      (entry) =>
        typeof entry === "object" &&
        entry !== null &&
        typeof entry.id === "string" &&
        entry.id !== "" &&
        !set.has(entry.id),
    ) as T[];
  }
}
