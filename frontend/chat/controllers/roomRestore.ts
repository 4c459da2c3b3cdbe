// The start-up room restore: once per page life, after the first session check, the
// route's room or the stored one is joined, made current, and its members and history
// loaded. It settles a promise when it is over (or will never run: a page reset, the page
// gone), so a text typed before then goes to the restored room.

import { CHAT_ROOM_ID_KEY as ROOM_ID_KEY } from "../../foundation/storageKeys";
import { messageOf } from "../../foundation/errors";
import { isValidRoomId } from "../api/roomId";
import { redactText } from "../api/redact";
import type { Answer } from "../api/service";
import type { ChatSessionState } from "./sessionState";
import { readStoredJson, removeStored, type ChatLog, type ChatStorage } from "./storedJson";

export interface RestoreContext {
  log: ChatLog;
  storage: ChatStorage;
  route(): { roomId: string | null; accessToken: string | null };
  navigate(path: string, options?: { replace?: boolean }): void;
  set(patch: Partial<ChatSessionState>): void;
  guard(): () => boolean;
  disposed(): boolean;
  isRoomDeleted(roomId: string): boolean;
  /** What the restore starts beside the room: the balance and the model list. */
  fetchTokenBalance(): void;
  fetchModels(): void;
  joinRoom(roomId: string, shareToken: string | null): Promise<Answer>;
  removeRoom(roomId: string): void;
  handleAccessDenied(roomId: string, answer: Answer): boolean;
  makeCurrent(roomId: string): void;
  touchRoom(roomId: string): void;
  fetchMembers(roomId: string): Promise<void>;
  loadRoomHistory(roomId: string): Promise<void>;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export class RoomRestore {
  private done = false;
  private settled = false;
  private resolve: () => void = () => {};
  private readonly restored = new Promise<void>((resolve) => {
    this.resolve = resolve;
  });

  constructor(private readonly ctx: RestoreContext) {}

  whenRestored(): Promise<void> {
    return this.restored;
  }

  isRestored(): boolean {
    return this.settled;
  }

  /** No restore runs any more on this page (a page reset, the page gone); waiting texts go on. */
  cancel(): void {
    this.done = true;
    this.settle();
  }

  /** Settles the wait without marking the restore done (the page gone before it ran). */
  settle(): void {
    this.settled = true;
    this.resolve();
  }

  async run(): Promise<void> {
    if (this.done || this.ctx.disposed()) return;
    this.done = true;
    try {
      await this.restoreOnce();
    } finally {
      this.settle();
    }
  }

  private async restoreOnce(): Promise<void> {
    const ctx = this.ctx;
    const ok = ctx.guard();
    ctx.fetchTokenBalance();
    ctx.fetchModels();
    const route = ctx.route();
    let roomId: string | null = route.roomId && isValidRoomId(route.roomId) ? route.roomId : null;
    const fromRoute = roomId !== null;
    if (!roomId) {
      const stored = readStoredJson(ctx.storage, ROOM_ID_KEY, ctx.log);
      roomId = isValidRoomId(stored) ? stored : null;
    }
    if (!roomId) {
      ctx.set({ currentRoom: null, messages: [] });
      return;
    }
    let isOwner: boolean | null = null;
    try {
      const answer = await ctx.joinRoom(roomId, route.accessToken);
      if (!ok()) return;
      if (answer.status === 404) {
        ctx.removeRoom(roomId);
        removeStored(ctx.storage, ROOM_ID_KEY, ctx.log);
        ctx.navigate("/", { replace: true });
        ctx.set({ currentRoom: null, messages: [] });
        return;
      }
      if (answer.status === 403) {
        ctx.handleAccessDenied(roomId, answer);
        return;
      }
      if (answer.ok) isOwner = isRecord(answer.body) && answer.body.is_owner === true;
    } catch (error) {
      ctx.log.error("Error joining room:", redactText(messageOf(error)));
    }
    if (!ok() || ctx.isRoomDeleted(roomId)) return;
    ctx.makeCurrent(roomId);
    if (isOwner !== null) ctx.set({ isOwner });
    ctx.touchRoom(roomId);
    if (!fromRoute) ctx.navigate("/" + roomId, { replace: true });
    await ctx.fetchMembers(roomId);
    if (!ok()) return;
    await ctx.loadRoomHistory(roomId);
  }
}
