// A message to the user's own model server (a backend other than the cloud service): the
// system prompt, the reply kept in the room's transcript and shown, and the agent loop
// started when the reply holds a command. A failure shows as an error line in the room.

import { hasExecSyntax } from "../../agent/grammar/execGrammar";
import { PLAIN_PROMPT } from "../../agent/prompt/systemPrompt";
import { errorText } from "../api/errorDetails";
import { redactText } from "../api/redact";
import type { ChatMessage } from "../model/chatMessage";
import { messageKey } from "../model/reconcile";
import type { TurnScope } from "./turnScope";
import type { ChatTurnsEnv, TurnSession, TurnSettings } from "./turnState";
import { BACKEND_ERROR_PREFIX, OWN_MODEL_NICKNAME } from "./turnTexts";

export interface OwnModelContext {
  env: Pick<ChatTurnsEnv, "agentTools" | "systemPrompt" | "byom" | "transcripts">;
  scope: TurnScope;
  session: TurnSession;
  releaseQueue(roomId: string): void;
  startLoop(roomId: string, reply: ChatMessage): void;
}

export class OwnModelTurn {
  constructor(private readonly ctx: OwnModelContext) {}

  /** Sends the text to the own model server; its reply shows under the own-model name. */
  async send(roomId: string, text: string, settings: TurnSettings): Promise<void> {
    const { scope } = this.ctx;
    const ok = scope.guard();
    const jobId = `byom-${scope.now()}`;
    this.ctx.session.setPendingJob(roomId, { jobId, statusDetail: "thinking", createdAt: scope.now() });
    try {
      const tools = this.ctx.env.agentTools();
      const systemPrompt = tools ? this.ctx.env.systemPrompt(scope.promptInputs(settings)) : PLAIN_PROMPT;
      const reply = await this.ctx.env.byom.sendByomMessage(scope.byomConfig(settings), roomId, systemPrompt, text);
      if (!ok() || scope.isDeleted(roomId)) return;
      if (reply.error) {
        // A model server's error page may echo the request, key and all.
        scope.append(roomId, { role: "error", content: redactText(reply.error), createdAt: scope.iso() });
        this.ctx.releaseQueue(roomId);
        return;
      }
      const createdAt = scope.iso();
      this.ctx.env.transcripts.remember(roomId, [
        {
          role: "user",
          content: text,
          nickname: scope.nickname(),
          client_id: scope.clientId(),
          job_id: jobId,
          created_at: createdAt,
        },
        {
          role: "assistant",
          content: reply.content,
          nickname: OWN_MODEL_NICKNAME,
          job_id: jobId,
          created_at: createdAt,
        },
      ]);
      const message: ChatMessage = {
        role: "assistant",
        content: reply.content,
        nickname: OWN_MODEL_NICKNAME,
        createdAt,
        jobId,
      };
      scope.append(roomId, message);
      const key = messageKey(message);
      if (this.ctx.env.agentTools() && hasExecSyntax(reply.content) && scope.startReply(key)) {
        this.ctx.startLoop(roomId, message);
      } else {
        this.ctx.releaseQueue(roomId);
      }
    } catch (error) {
      if (!ok()) return;
      scope.append(roomId, { role: "error", content: BACKEND_ERROR_PREFIX + errorText(error), createdAt: scope.iso() });
      this.ctx.releaseQueue(roomId);
    } finally {
      scope.clearPending(roomId, jobId);
    }
  }
}
