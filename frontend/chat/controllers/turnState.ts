// The turns' record, the debug switches' store, and what the turn modules need from the
// page: the session's port (the shown messages, pending jobs and tier choices are the
// session's), the service, the clock, the settings, the shell and the own-model client.

import type { runAgentLoop } from "../../agent/loop/agentLoop";
import type { MessageQueueStore } from "../../agent/loop/messageQueue";
import type { SystemPromptInputs } from "../../agent/prompt/systemPrompt";
import type { ByomConfig, ByomReply } from "../../agent/byom/client";
import type { ShellResult } from "../../shell/types";
import type { Answer, ChatService } from "../api/service";
import type { PendingJob } from "../api/jobs";
import type { ServerMessage } from "../api/messages";
import type { ChatMessage } from "../model/chatMessage";
import type { TierId } from "../model/tiers";
import type { ChatClock, ChatSessionState } from "./sessionState";
import type { ChatLog } from "./storedJson";
import { Store } from "./store";

export interface AgentCommandState {
  status: "running" | "completed";
  command: string;
  output?: string;
  exitCode?: number;
}

/** A command of a shared room's reply, held until the user runs or skips it. */
export interface PendingCommand {
  roomId: string;
  command: string;
}

export interface DebugFlags {
  debugMode: boolean;
  /** Typed messages show in the room but go nowhere. */
  stubProcessing: boolean;
  slowTimeouts: boolean;
  simulateAbandon: boolean;
  /** A balance the debug panel makes the page believe in; null when none. */
  balanceOverride: number | null;
}

export function createDebugFlags(): Store<DebugFlags> {
  return new Store<DebugFlags>({
    debugMode: false,
    stubProcessing: false,
    slowTimeouts: false,
    simulateAbandon: false,
    balanceOverride: null,
  });
}

export interface ChatTurnsState {
  commandStates: Record<string, AgentCommandState>;
  pendingCommand: PendingCommand | null;
  /** Rooms whose agent loop runs. */
  loopRooms: string[];
  lastSentText: string;
  lastSubmittedJobId: string | null;
  /** What the retry put into the chat input; the view takes it from here. */
  inputText: string;
  /** Raised with every retry, so the same text twice still reaches the input. */
  inputSerial: number;
  /** Texts typed before the room restore settled; sent to the restored room once it has. */
  heldTexts: string[];
}

/** The settings a turn reads, fresh at every step. */
export interface TurnSettings {
  backendType?: string;
  customApiUrl?: string;
  apiKey?: string;
  byomModel?: string;
  agentMaxDepth?: unknown;
  modelPreferences?: Record<string, string>;
}

/** What the turns need of the session controller. */
export interface TurnSession {
  readonly state: ChatSessionState;
  readonly deleted: { isRoomDeleted(roomId: string): boolean };
  isCurrentSession(): boolean;
  updateMessages(roomId: string, update: (messages: ChatMessage[]) => ChatMessage[]): void;
  markSeen(list: readonly ServerMessage[]): void;
  setPendingJob(roomId: string, job: PendingJob): void;
  clearPendingJob(roomId: string, jobId: string): void;
  setTierChoice(roomId: string, tier: TierId): void;
  touchRoom(roomId: string, lastMessage?: string, isShared?: boolean): void;
  createRoom(): Promise<string | null>;
  /** Whether the start-up room restore is over; `whenRestored` settles when it is. */
  isRestored(): boolean;
  whenRestored(): Promise<void>;
  handleAccessDenied(roomId: string, answer: Answer): boolean;
  fetchTokenBalance(): Promise<void>;
}

export interface ByomPort {
  sendByomMessage(config: ByomConfig, roomId: string, systemPrompt: string, text: string): Promise<ByomReply>;
  sendByomSystemMessage(config: ByomConfig, roomId: string, text: string, queued: string[]): Promise<ByomReply>;
  clearByomRoom(roomId: string): void;
}

export interface ChatTurnsEnv {
  session: TurnSession;
  /** The chat service client (jobs and room messages). */
  service: ChatService;
  clock: ChatClock;
  sessionKey(): string;
  settings(): TurnSettings;
  /** The agent-tools flag as it is now (the page keeps it in a reference). */
  agentTools(): boolean;
  /** The agent system prompt, bare and wrapped for the service. */
  systemPrompt(inputs: SystemPromptInputs): string;
  wrappedSystemPrompt(inputs: SystemPromptInputs): string;
  runShellCommand(line: string): Promise<ShellResult>;
  byom: ByomPort;
  transcripts: { remember(roomId: string, messages: readonly ServerMessage[]): void };
  log?: ChatLog;
  random?: () => number;
  runAgentLoop?: typeof runAgentLoop;
  /** The debug switches' store, shared with the session and the debug panel. */
  debugFlags?: Store<DebugFlags>;
  /** Keeps a typed text that found no room, so the page can offer it again after a reload. */
  keepDraft?(text: string): void;
  /** The rooms' queues, shared with the agent loop (the page's own one unless a test gives another). */
  queue?: MessageQueueStore;
}

export interface FollowUpAnswer {
  [key: string]: unknown;
  content: string;
  jobId: string;
  createdAt?: string;
}
