// Which background work runs, decided again after every change of the session's record:
// the open room's poll (not under a restriction, nor while the first check runs), one room
// list refresh per user and identity, and the room nickname's sync when room or name change.

import { messageOf } from "../../foundation/errors";
import { redactText } from "../api/redact";
import type { RoomFeed } from "./roomFeed";
import type { SessionScope } from "./sessionScope";
import type { ChatSessionState } from "./sessionState";
import type { ChatLog } from "./storedJson";

export interface WorkContext {
  log: ChatLog;
  scope: SessionScope;
  feed: RoomFeed;
  sessionKey(): string;
  state(): ChatSessionState;
  refreshRoomList(): Promise<void>;
  syncRoomNickname(roomId: string): Promise<void>;
}

export class SessionWork {
  private pollSignature: string | null = null;
  private refreshSignature: string | null = null;
  private nicknameSignature: string | null = null;

  constructor(private readonly ctx: WorkContext) {}

  react(): void {
    const { ctx } = this;
    const scope = ctx.scope;
    if (scope.disposed || !scope.started) return;
    const s = ctx.state();
    const key = ctx.sessionKey();

    const pollWanted = !!s.currentRoom && !s.restriction && !s.loading && scope.isCurrentSession();
    const pollSignature = pollWanted ? JSON.stringify([s.currentRoom, s.clientId, key, scope.gen]) : null;
    if (pollSignature !== this.pollSignature) {
      this.stopPoll();
      this.pollSignature = pollSignature;
      if (pollSignature) ctx.feed.startPoll(s.currentRoom as string);
    }

    if (!s.loading) {
      const refreshSignature = JSON.stringify([s.user?.id ?? null, s.clientId, key]);
      if (refreshSignature !== this.refreshSignature) {
        this.refreshSignature = refreshSignature;
        void ctx.refreshRoomList();
      }
      const nicknameSignature = JSON.stringify([s.currentRoom, s.nickname, key]);
      if (nicknameSignature !== this.nicknameSignature) {
        this.nicknameSignature = nicknameSignature;
        const room = s.currentRoom;
        if (room && scope.isCurrentSession()) {
          ctx
            .syncRoomNickname(room)
            .catch((error) => ctx.log.warn("Failed to synchronize room nickname:", redactText(messageOf(error))));
        }
      }
    }

    ctx.feed.follow();
  }

  stopPoll(): void {
    this.ctx.feed.stopPoll();
    this.pollSignature = null;
  }
}
