// The room list: the stored list and the page's copy of it, a room put in front (20 kept),
// a room forgotten here, a 403 about a room, and the refresh that merges the service's whole
// list with the stored one (one refresh at a time). It writes to the session's record
// through its context.

import { CHAT_ROOMS_KEY as ROOMS_KEY, CHAT_ROOM_ID_KEY as ROOM_ID_KEY } from "../../foundation/storageKeys";
import { messageOf } from "../../foundation/errors";
import { redactText } from "../api/redact";
import { isValidRoomId } from "../api/roomId";
import type { Answer, ChatService } from "../api/service";
import type { TranscriptCache } from "../transcripts/transcriptCache";
import type { ChatClock, ChatSessionState, JobPort } from "./sessionState";
import type { DeletedRooms } from "./deletedRooms";
import type { BanInfo, RoomEntry, ServerRoom } from "./records";
import { CLAIM_LIST_CAP, ROOM_LIST_CAP } from "./shareRoute";
import { ACCESS_LOST_NOTICE } from "./sessionTexts";
import { readStoredJson, removeStored, writeStoredJson, type ChatLog, type ChatStorage } from "./storedJson";

export interface RoomListContext {
  service: ChatService;
  log: ChatLog;
  storage: ChatStorage;
  clock: ChatClock;
  deleted: DeletedRooms;
  transcripts: Pick<TranscriptCache, "forget">;
  jobs?: JobPort;
  navigate(path: string, options?: { replace?: boolean }): void;
  sessionKey(): string;
  state(): ChatSessionState;
  set(patch: Partial<ChatSessionState>): void;
  isCurrentSession(): boolean;
  guard(): () => boolean;
  disposed(): boolean;
  setRestriction(ban: BanInfo | null): void;
  /** A session check after a room said 403. */
  revalidate(): void;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function dateValue(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value === "string") {
    const ms = Date.parse(value);
    return Number.isFinite(ms) ? ms : 0;
  }
  return 0;
}

/** A failure as it may be logged: addresses lose their queries, tokens are cut out. */
function loggable(error: unknown): string {
  return redactText(messageOf(error));
}

export class RoomList {
  private refreshing: Promise<void> | null = null;
  private refreshAgain = false;

  constructor(private readonly ctx: RoomListContext) {}

  storedRooms(): RoomEntry[] {
    const stored = readStoredJson(this.ctx.storage, ROOMS_KEY, this.ctx.log);
    return this.ctx.deleted.filterDeletedRooms<RoomEntry>(stored);
  }

  setRoomList(list: RoomEntry[]): void {
    if (!this.ctx.isCurrentSession()) return;
    const rooms = this.ctx.deleted.filterDeletedRooms<RoomEntry>(list);
    writeStoredJson(this.ctx.storage, ROOMS_KEY, rooms, this.ctx.log);
    this.ctx.set({ rooms });
  }

  touchRoom(roomId: string, lastMessage = "", isShared = false): void {
    if (!this.ctx.isCurrentSession() || this.ctx.deleted.isRoomDeleted(roomId)) return;
    const now = this.ctx.clock.now();
    const rooms = this.ctx.state().rooms;
    const existing = rooms.find((room) => room.id === roomId);
    const entry: RoomEntry = existing
      ? { ...existing, lastMessage, updatedAt: now, isShared }
      : { id: roomId, lastMessage, createdAt: now, updatedAt: now, isShared };
    this.setRoomList([entry, ...rooms.filter((room) => room.id !== roomId)].slice(0, ROOM_LIST_CAP));
  }

  /** Forgets a room here: list, transcript, its polls and pending job; closes it when open. */
  removeRoom(roomId: string, options: { deleted?: boolean } = {}): void {
    if (!this.ctx.isCurrentSession()) return;
    if (options.deleted ?? true) this.ctx.deleted.markRoomDeleted(roomId);
    this.ctx.transcripts.forget(roomId);
    const rooms = this.ctx.state().rooms.filter((room) => room.id !== roomId);
    const stored = this.storedRooms().filter((room) => room.id !== roomId);
    writeStoredJson(this.ctx.storage, ROOMS_KEY, stored, this.ctx.log);
    this.ctx.jobs?.stopRoom(roomId);
    const pendingJobs = { ...this.ctx.state().pendingJobs };
    delete pendingJobs[roomId];
    if (this.ctx.state().currentRoom === roomId) {
      removeStored(this.ctx.storage, ROOM_ID_KEY, this.ctx.log);
      this.ctx.set({
        rooms,
        pendingJobs,
        currentRoom: null,
        messages: [],
        members: [],
        membersKnown: false,
        isOwner: false,
        hasMoreHistory: false,
      });
      this.ctx.navigate("/", { replace: true });
    } else {
      this.ctx.set({ rooms, pendingJobs });
    }
  }

  /** A 403 about a room: a restriction, or this client lost the room. Answers whether it was a restriction. */
  handleAccessDenied(roomId: string, answer: Answer): boolean {
    const body = isRecord(answer.body) ? answer.body : {};
    if (!this.ctx.isCurrentSession()) return false;
    const restricted = !!body.banned || body.ban_info !== undefined;
    if (restricted) {
      this.ctx.setRestriction(isRecord(body.ban_info) ? body.ban_info : body);
    } else {
      this.removeRoom(roomId, { deleted: false });
      this.ctx.set({ roomNotice: ACCESS_LOST_NOTICE });
    }
    void this.ctx.revalidate();
    return restricted;
  }

  /**
   * The service's list with the local one: the service's rooms first, then
   * local rooms it did not list but still answers for; a room answering 404
   * is gone for good.
   */
  async mergeRoomLists(
    server: unknown[],
    local: RoomEntry[],
    verify: (roomId: string) => Promise<Answer>,
  ): Promise<RoomEntry[]> {
    const key = this.ctx.sessionKey();
    const fromServer: RoomEntry[] = [];
    for (const raw of this.ctx.deleted.filterDeletedRooms<ServerRoom>(server)) {
      const room = raw as ServerRoom & { id: string };
      const created = typeof room.created_at === "string" || typeof room.created_at === "number" ? room.created_at : "";
      const last = room.last_message_at;
      fromServer.push({
        id: room.id,
        createdAt: created,
        updatedAt: typeof last === "string" || typeof last === "number" ? last : created,
        lastMessage: typeof room.last_message === "string" ? room.last_message : "",
        isShared: room.visibility === "unlisted",
      });
    }
    const listed = new Set(fromServer.map((room) => room.id));
    const unlisted = this.ctx.deleted.filterDeletedRooms<RoomEntry>(local).filter((room) => !listed.has(room.id));
    const kept = await Promise.all(
      unlisted.map(async (room) => {
        try {
          const answer = await verify(room.id);
          if (answer.status === 401 || answer.status === 403) return null;
          if (answer.status === 404) {
            if (this.ctx.sessionKey() === key) this.ctx.deleted.markRoomDeleted(room.id);
            return null;
          }
        } catch {
          // An unreachable service proves nothing about the room.
        }
        return room;
      }),
    );
    const all = [...fromServer, ...kept.filter((room): room is RoomEntry => room !== null)];
    return this.ctx.deleted
      .filterDeletedRooms<RoomEntry>(all)
      .sort((a, b) => dateValue(b.updatedAt ?? b.createdAt) - dateValue(a.updatedAt ?? a.createdAt));
  }

  /** The room list from the service, merged with the stored one; one refresh at a time. */
  refreshRoomList(): Promise<void> {
    if (this.refreshing) {
      this.refreshAgain = true;
      return this.refreshing;
    }
    this.refreshing = (async () => {
      try {
        do {
          this.refreshAgain = false;
          await this.refreshOnce();
        } while (this.refreshAgain && !this.ctx.disposed());
      } finally {
        this.refreshing = null;
      }
    })();
    return this.refreshing;
  }

  private async refreshOnce(): Promise<void> {
    if (this.ctx.state().loading || !this.ctx.isCurrentSession()) return;
    const ok = this.ctx.guard();
    const old = this.storedRooms();
    const oldIds = new Set(old.map((room) => room.id));
    let rooms = old;
    try {
      const clientId = this.ctx.state().clientId;
      const answer = await this.ctx.service.rooms.mine(clientId);
      if (answer.ok && Array.isArray(answer.body)) {
        rooms = await this.mergeRoomLists(answer.body, old, (id) => this.ctx.service.rooms.check(id));
      }
    } catch (error) {
      this.ctx.log.error("Failed to fetch my-rooms:", loggable(error));
    }
    if (!ok()) return;
    // The service's whole list: a refresh never cuts it, so no room of it stays out of sight.
    rooms = this.ctx.deleted.filterDeletedRooms<RoomEntry>(rooms);
    writeStoredJson(this.ctx.storage, ROOMS_KEY, rooms, this.ctx.log);
    this.ctx.set({ rooms });
    const current = this.ctx.state().currentRoom;
    if (current && oldIds.has(current) && !rooms.some((room) => room.id === current)) {
      this.removeRoom(current, { deleted: this.ctx.deleted.isRoomDeleted(current) });
    }
  }

  /**
   * Claims this client's anonymous rooms for the signed-in user, then takes
   * the user's room list. The open room is named only when this client owns
   * it, and only as the hash route names it.
   */
  async syncRooms(clientId: string | null, routeRoom: string | null): Promise<void> {
    if (!clientId) {
      this.ctx.log.log("No client_id, skipping room sync");
      return;
    }
    try {
      const key = this.ctx.sessionKey();
      const stale = () => this.ctx.disposed() || this.ctx.sessionKey() !== key;
      // The service knows the anonymous client by its header; the body names it as well.
      const named =
        routeRoom &&
        isValidRoomId(routeRoom) &&
        routeRoom.length <= 20 &&
        routeRoom === this.ctx.state().currentRoom &&
        this.ctx.state().isOwner
          ? routeRoom
          : null;
      const claim = await this.ctx.service.session.claimRooms(clientId, named);
      if (stale()) return;
      if (claim.ok) this.ctx.log.log("Claimed anonymous rooms for user");
      else this.ctx.log.log("Claim rooms returned:", claim.status);
      const mine = await this.ctx.service.session.myRooms(clientId);
      if (stale()) return;
      if (!mine.ok || !Array.isArray(mine.body)) {
        this.ctx.log.log("My-rooms returned:", mine.status);
        return;
      }
      const merged = await this.mergeRoomLists(mine.body, this.storedRooms(), (id) =>
        this.ctx.service.session.checkRoom(id, clientId),
      );
      if (stale()) return;
      const rooms = this.ctx.deleted.filterDeletedRooms<RoomEntry>(merged).slice(0, CLAIM_LIST_CAP);
      writeStoredJson(this.ctx.storage, ROOMS_KEY, rooms, this.ctx.log);
      if (this.ctx.isCurrentSession()) this.ctx.set({ rooms });
    } catch (error) {
      this.ctx.log.error("Failed to sync rooms:", loggable(error));
    }
  }
}
