// The texts that are commands, not messages: the chat text commands ("strike", "reset",
// "system: …" and the like, see chatCommands) and the debug commands ("/debug …"). Either
// answers whether the text was one; what they say shows as a system line in the room.

import { applyChatCommand, parseChatCommand } from "../../agent/chatCommands/chatCommands";
import type { ChatMessage } from "../model/chatMessage";
import type { TurnScope } from "./turnScope";
import type { ByomPort, DebugFlags, TurnSession } from "./turnState";
import { DEBUG_ABANDON, DEBUG_NORMAL, DEBUG_ON, DEBUG_SLOW } from "./turnTexts";

export interface CommandContext {
  scope: TurnScope;
  session: TurnSession;
  byom: Pick<ByomPort, "clearByomRoom">;
}

export class TurnCommands {
  constructor(private readonly ctx: CommandContext) {}

  /** The chat text commands; answers whether the text was one and nothing goes out. */
  async chatCommand(roomId: string, text: string): Promise<boolean> {
    const { session } = this.ctx;
    const command = parseChatCommand(text);
    if (!command) return false;
    let reset = false;
    const result = applyChatCommand<ChatMessage>(command, {
      messages: session.state.messages,
      setMessages: (update) => session.updateMessages(roomId, (previous) => update(previous) as ChatMessage[]),
      onReset: () => {
        this.ctx.byom.clearByomRoom(roomId);
        reset = true;
      },
    });
    let target = roomId;
    if (reset) {
      const fresh = await session.createRoom();
      if (fresh) target = fresh;
    }
    if (result.feedback !== null) this.ctx.scope.appendSystem(target, result.feedback);
    return result.handled && command.shortCircuit;
  }

  debugCommand(roomId: string, text: string): boolean {
    let patch: Partial<DebugFlags>;
    let notice: string;
    switch (text) {
      case "/debug":
        patch = { debugMode: true };
        notice = DEBUG_ON;
        break;
      case "/debug slow":
        patch = { slowTimeouts: true };
        notice = DEBUG_SLOW;
        break;
      case "/debug normal":
        patch = { slowTimeouts: false, simulateAbandon: false };
        notice = DEBUG_NORMAL;
        break;
      case "/debug abandon":
        patch = { slowTimeouts: true, simulateAbandon: true };
        notice = DEBUG_ABANDON;
        break;
      default:
        return false;
    }
    this.ctx.scope.debugFlags.set(patch);
    this.ctx.scope.appendSystem(roomId, notice);
    return true;
  }
}
