// The room's conversation as a plain-text file: who said what and when, and
// for every assistant reply that proposed a command, what this client knows
// about whether it ran. The receipt lines keep a reader from taking a
// proposed command for one that ran.

import { parseExecBlocks } from "../../agent/grammar/execGrammar";
import type { ChatMessage } from "../model/chatMessage";
import { withoutNamePrefix } from "../model/reconcile";
import { ASSISTANT_NAME, MEMBER_MARK, oneLineName, takesAssistantName, transcriptText } from "../model/speakers";
import type { AgentCommandState } from "./CommandCard";

export const NO_MESSAGES_ALERT = "No messages to download.";
export const RECEIPT_NOTE =
  "Tool receipts are local to this client/session. A proposed command is not evidence it ran.";
export const NOT_RECORDED = "[Tool execution not recorded on this client. Do not infer success from assistant prose.]";

type TranscriptMessage = ChatMessage & { created_at?: string };

function speaker(message: TranscriptMessage): string {
  switch (message.role) {
    case "assistant":
      return ASSISTANT_NAME;
    case "error":
      return "App error";
    case "system":
      return "System";
    default: {
      const name = oneLineName(message.nickname || "User");
      return takesAssistantName(name) ? name + MEMBER_MARK : name;
    }
  }
}

export function buildTranscript(
  roomId: string,
  messages: readonly TranscriptMessage[],
  commandStates: Readonly<Record<string, AgentCommandState | undefined>>,
  now: Date,
): string {
  const lines = [`Room ID: ${roomId}`, `Exported: ${now.toISOString()}`, RECEIPT_NOTE, ""];
  for (const message of messages) {
    const time = oneLineName(message.createdAt || message.created_at || "time unavailable");
    lines.push(`[${time}] ${speaker(message)}:`);
    const content = message.content ?? "";
    lines.push(transcriptText(message.role === "user" ? withoutNamePrefix(content, message.nickname) : content), "");
    if (message.role !== "assistant") continue;
    const { blocks, errors } = parseExecBlocks(content);
    if (errors.length > 0) lines.push(`[Tool wrapper issue under the current parser: ${errors.join(" ")}]`, "");
    if (errors.length === 0 && blocks.length === 0) continue;
    const state = message.jobId ? commandStates[message.jobId] : undefined;
    if (state && blocks.some((block) => block.command === state.command)) {
      const code = state.exitCode !== undefined ? `, exit code ${state.exitCode}` : "";
      lines.push(`[Tool receipt: ${state.status}${code}]`, transcriptText(state.output ?? ""), "");
    } else if (message.commandOutput !== undefined) {
      const code = message.commandExitCode !== undefined ? `, exit code ${message.commandExitCode}` : "";
      lines.push(`[Tool output from transcript${code}]`, transcriptText(message.commandOutput), "");
    } else {
      lines.push(NOT_RECORDED, "");
    }
  }
  return lines.join("\n");
}

/**
 * "room_<id>_<YYYY-MM-DD>.txt", with everything that could leave the save
 * folder or hide the file taken out of the id: slashes, backslashes, control
 * characters and leading dots.
 */
export function transcriptFileName(roomId: string, now: Date): string {
  const safeId = roomId.replace(/[/\\\u0000-\u001f\u007f]/g, "_").replace(/^\.+/, "");
  const name = `room_${safeId}_${now.toISOString().slice(0, 10)}.txt`;
  return name.replace(/^\.+/, "");
}

/** Offers the text as a download through a temporary object address. */
export function downloadText(fileName: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = fileName;
  link.rel = "noopener";
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
