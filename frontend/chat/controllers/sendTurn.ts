// One typed message on its way out: held until the start-up restore has settled (then
// sent to the restored room), a room made for the first message (one for two quick sends),
// the tier checked, a command taken as a command, a text for a busy room queued, and
// otherwise the optimistic message shown and handed to the cloud or the own model.

import type { PendingJob } from "../api/jobs";
import { TEMP_JOB_PREFIX } from "../model/chatMessage";
import { tierAvailability } from "../model/tiers";
import type { CloudTurn } from "./cloudTurn";
import type { OwnModelTurn } from "./ownModelTurn";
import type { TurnCommands } from "./turnCommands";
import type { TurnQueue } from "./turnQueue";
import type { TurnScope } from "./turnScope";
import type { ChatTurnsEnv, ChatTurnsState, TurnSession } from "./turnState";

export interface SendOptions {
  isRetry?: boolean;
  parentJobId?: string | null;
  roomId?: string;
}

export interface SendContext {
  env: Pick<ChatTurnsEnv, "settings" | "keepDraft">;
  scope: TurnScope;
  session: TurnSession;
  state(): ChatTurnsState;
  set(patch: Partial<ChatTurnsState>): void;
  queue: TurnQueue;
  commands: TurnCommands;
  cloud: CloudTurn;
  ownModel: OwnModelTurn;
}

export class SendTurn {
  /** The one room creation a send waits for, so two quick sends make one room. */
  private creating: Promise<string | null> | null = null;

  constructor(private readonly ctx: SendContext) {
    // A text typed before the start-up restore has settled waits for the room it restores.
    const samePage = ctx.scope.samePage();
    void ctx.session.whenRestored().then(() => {
      if (samePage()) void this.releaseHeld();
    });
  }

  private hold(text: string): void {
    this.ctx.set({ heldTexts: [...this.ctx.state().heldTexts, text] });
  }

  private async releaseHeld(): Promise<void> {
    const held = this.ctx.state().heldTexts;
    if (held.length === 0) return;
    this.ctx.set({ heldTexts: [] });
    const ok = this.ctx.scope.guard();
    for (const text of held) {
      if (!ok()) return;
      await this.handleSend(text);
    }
  }

  private roomForFirstMessage(): Promise<string | null> {
    this.creating ??= this.ctx.session.createRoom().finally(() => {
      this.creating = null;
    });
    return this.creating;
  }

  /** One typed message (the send button, a retry, a queued text handed back). */
  async handleSend(text: string, options: SendOptions = {}): Promise<void> {
    if (typeof text !== "string" || text.trim() === "") return;
    const { scope } = this.ctx;
    if (!this.ctx.session.isRestored() && options.roomId === undefined) {
      this.hold(text.trim());
      return;
    }
    const settings = this.ctx.env.settings();
    const cloud = scope.isCloud(settings);
    let roomId = options.roomId ?? this.ctx.session.state.currentRoom;
    let tier = scope.tierOf(roomId);
    if (cloud) {
      const availability = tierAvailability(this.ctx.session.state.user).find((entry) => entry.model.id === tier);
      if (!availability?.available) {
        tier = this.ctx.session.state.user ? "standard" : "economy";
        if (roomId) this.ctx.session.setTierChoice(roomId, tier);
      }
    }
    const trimmed = text.trim();
    this.ctx.set({ lastSentText: trimmed });

    // A send while the first message's room is being made waits for that room.
    if (this.creating && options.roomId === undefined) roomId = await this.creating;
    if (!roomId) {
      roomId = await this.roomForFirstMessage();
      if (!roomId) {
        this.ctx.env.keepDraft?.(trimmed);
        return;
      }
      if (cloud) this.ctx.session.setTierChoice(roomId, tier);
    }
    if (!this.ctx.session.isCurrentSession() || scope.isDeleted(roomId)) return;
    const room = roomId;

    if (await this.ctx.commands.chatCommand(room, trimmed)) return;
    if (this.ctx.commands.debugCommand(room, trimmed)) return;

    if (this.ctx.session.state.pendingJobs[room] || this.ctx.queue.isRunning(room)) {
      this.ctx.queue.enqueue(room, trimmed);
      return;
    }

    const tempId = TEMP_JOB_PREFIX + scope.now();
    const pending: PendingJob = { jobId: tempId, statusDetail: "thinking", createdAt: scope.now() };
    this.ctx.session.setPendingJob(room, pending);
    scope.append(room, {
      role: "user",
      content: trimmed,
      nickname: scope.nickname(),
      client_id: scope.clientId(),
      createdAt: scope.iso(),
      jobId: tempId,
    });
    this.ctx.session.touchRoom(room, trimmed.slice(0, 50), this.ctx.session.state.visibility === "unlisted");

    if (scope.debug.stubProcessing) {
      scope.clearPending(room, tempId);
      this.ctx.queue.release(room);
      return;
    }
    if (!cloud) {
      await this.ctx.ownModel.send(room, trimmed, settings);
      return;
    }
    await this.ctx.cloud.send(room, trimmed, tier, tempId, settings, options);
  }
}
