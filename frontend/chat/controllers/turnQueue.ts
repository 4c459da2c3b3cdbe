// The texts typed while a room's reply (or loop) is pending: each shows as a queued notice
// and is handed back, oldest first, when the room is free. A text carries its room and
// page: handed back, it is sent to that room only while the page's session is the one it
// was typed in; otherwise it shows as dropped.

import type { MessageQueueStore, QueueSettlement } from "../../agent/loop/messageQueue";
import type { ChatLog } from "./storedJson";
import type { TurnScope } from "./turnScope";
import type { TurnSession } from "./turnState";
import { queueNotice, queuedDropped } from "./turnTexts";

export interface QueueContext {
  scope: TurnScope;
  session: TurnSession;
  queue: MessageQueueStore;
  log: ChatLog;
  random(): number;
  /** A text handed back goes out as a typed one to its own room. */
  send(text: string, roomId: string): void;
}

export class TurnQueue {
  /** Rooms whose queue holds (or held) texts, so a page reset can drop them all. */
  private readonly queuedRooms = new Set<string>();

  constructor(private readonly ctx: QueueContext) {}

  isRunning(roomId: string): boolean {
    return this.ctx.queue.isRunning(roomId);
  }

  /** Holds the text until the room's reply (or loop) is done. */
  enqueue(roomId: string, text: string): void {
    const { scope, session } = this.ctx;
    const noticeId = `queue-${scope.now()}-${this.randomSuffix()}`;
    const queuedAt = scope.iso();
    scope.append(roomId, {
      role: "system",
      content: queueNotice(text),
      isQueueNotice: true,
      createdAt: queuedAt,
      jobId: noticeId,
    });
    const ok = scope.guard();
    this.queuedRooms.add(roomId);
    this.ctx.log.log("[AgentLoop] Queuing message for room", roomId, "(loop in progress)");
    void this.ctx.queue.enqueue(roomId, text).then((settlement: QueueSettlement) => {
      session.updateMessages(roomId, (messages) => messages.filter((m) => m.jobId !== noticeId));
      if (typeof settlement !== "string") {
        if (settlement.dropped || !ok()) return;
        scope.append(roomId, {
          role: "user",
          content: text,
          nickname: scope.nickname(),
          client_id: scope.clientId(),
          createdAt: queuedAt,
          jobId: noticeId,
        });
        return;
      }
      if (!ok() || scope.isDeleted(roomId)) {
        const current = session.state.currentRoom;
        if (current && session.isCurrentSession()) {
          scope.appendSystem(current, queuedDropped(text), { isQueueNotice: true });
        }
        return;
      }
      this.ctx.send(settlement, roomId);
    });
  }

  private randomSuffix(): string {
    let out = "";
    for (let i = 0; i < 5; i++) out += Math.floor(this.ctx.random() * 36).toString(36);
    return out;
  }

  /** Hands the room's oldest queued text back, unless a loop runs there. */
  release(roomId: string): void {
    if (!this.ctx.queue.isRunning(roomId)) this.ctx.queue.drainNext(roomId);
  }

  /** The room was removed here: its queued texts go. */
  removeRoom(roomId: string): void {
    this.ctx.queue.removeRoom(roomId);
    this.queuedRooms.delete(roomId);
  }

  /** The page was reset: every room's queued texts go. */
  clear(): void {
    for (const roomId of this.queuedRooms) this.ctx.queue.removeRoom(roomId);
    this.queuedRooms.clear();
  }
}
