// The chat column under its header: the message list (with the older-messages button or the
// welcome block above it), the reply on its way, the notices of the room (queued texts, a slow
// reply, a command waiting for Run), and the input with the disclaimer.
import { useState, type ReactNode, type Ref } from "react";
import { PRODUCTION_ORIGIN } from "../../foundation/hosts";
import { Button } from "../../foundation/ui/Button";
import type { PendingJob } from "../api/jobs";
import type { ChatMessage } from "../model/chatMessage";
import type { RoomTheme } from "../model/rooms";
import { ChatInput, DEFAULT_PLACEHOLDER, QUEUE_PLACEHOLDER, type ChatInputHandle } from "./ChatInput";
import { MessageList, type SharedBubbleProps } from "./MessageList";
import type { AgentCommandState } from "./CommandCard";
import { PendingReply } from "./PendingReply";

export const WELCOME_TEXT =
  "Start typing to work through something. Account-backed chats are stored by the chat service.";
export const LOAD_OLDER = "Load Older Messages";
/** Above a command of a shared room that waits for the user's Run or Skip. */
export const RUN_COMMAND_QUESTION = "The assistant wants to run this command in your workspace:";
/** Older messages are offered only below a full first page. */
const HISTORY_PAGE = 50;

export interface PendingCommandView {
  command: string;
}

export interface ChatColumnProps {
  room: string | null;
  messages: readonly ChatMessage[];
  visibility: "private" | "unlisted";
  hasMoreHistory: boolean;
  pending: PendingJob | undefined;
  /** Texts held until the room restore settles, and the notice each shows. */
  held: readonly string[];
  heldNotice: (text: string) => string;
  grantedNotice: number | null;
  pendingCommand: PendingCommandView | null;
  suggestions: readonly string[];
  theme: RoomTheme;
  commandStates: Readonly<Record<string, AgentCommandState>>;
  bubbles: Omit<SharedBubbleProps, "roomTheme">;
  input: Ref<ChatInputHandle>;
  onSuggestion: (text: string) => void;
  onLoadOlder: () => Promise<void>;
  onSend: (text: string) => void;
  onKeepWaiting: (pending: PendingJob) => void;
  onRetryPending: () => void;
  onReportPending: (pending: PendingJob) => void;
  onCommandAnswer: (run: boolean) => void;
  header: ReactNode;
  hidden: boolean;
}

export function ChatColumn(props: ChatColumnProps) {
  const { room, messages, pending } = props;
  const [olderBusy, setOlderBusy] = useState(false);
  const showOlder = props.hasMoreHistory && messages.length >= HISTORY_PAGE;
  const empty = messages.length === 0 && !pending;
  const top = (
    <>
      {showOlder && (
        <div className="load-older">
          <Button
            busy={olderBusy}
            onClick={async () => {
              setOlderBusy(true);
              try {
                await props.onLoadOlder();
              } finally {
                setOlderBusy(false);
              }
            }}
          >
            {LOAD_OLDER}
          </Button>
        </div>
      )}
      {empty && (
        <div className="welcome-block">
          <p>{WELCOME_TEXT}</p>
          {room && (
            <p className="welcome-hint">
              {props.visibility === "private" ? "🔒 Private room" : "🔗 Shared room"} —{" "}
              {props.visibility === "private" ? "Click the lock to share" : "Anyone with the link can join"}
            </p>
          )}
          <div className="suggested-prompts">
            {props.suggestions.map((text) => (
              <button key={text} type="button" className="suggested-prompt" onClick={() => props.onSuggestion(text)}>
                {text}
              </button>
            ))}
          </div>
        </div>
      )}
    </>
  );

  // The reply on its way and the notices that wait for an answer end the message list: they
  // scroll with it, and the notices stick to its bottom edge, just above the input.
  const notices = (
    <>
      <PendingReply pending={pending} accent={props.theme.accent} />
      {pending?.isSoftTimeout && (
        <div className="soft-timeout-notice" role="status">
          <strong className="soft-timeout-title">Still processing your request...</strong>
          <span>The model is taking longer than usual. It may still complete.</span>
          <div className="soft-timeout-buttons">
            <Button onClick={() => props.onKeepWaiting(pending)}>Keep Waiting</Button>
            <Button title="Retry free within 30 minutes" onClick={props.onRetryPending}>
              Retry ↻
            </Button>
            <Button onClick={() => props.onReportPending(pending)}>Report</Button>
          </div>
        </div>
      )}
      {props.pendingCommand && (
        <div className="pending-command" role="status">
          <span>{RUN_COMMAND_QUESTION}</span>
          <pre className="pending-command-text">
            <code>{props.pendingCommand.command}</code>
          </pre>
          <div className="soft-timeout-buttons">
            <Button variant="primary" onClick={() => props.onCommandAnswer(true)}>
              Run
            </Button>
            <Button onClick={() => props.onCommandAnswer(false)}>Skip</Button>
          </div>
        </div>
      )}
    </>
  );

  return (
    // Hidden, not unmounted, while a file shows: the draft in the input and the scroll
    // position are still there on the way back.
    <section className="chat-column" hidden={props.hidden}>
      {props.header}
      {props.grantedNotice !== null && (
        <div className="grant-notice" role="status">
          + {props.grantedNotice.toLocaleString()} daily tokens received! 🪙
        </div>
      )}
      <MessageList
        messages={messages}
        agentCommandStates={props.commandStates}
        header={top}
        footer={notices}
        roomTheme={props.theme}
        {...props.bubbles}
      />
      {props.held.map((text, i) => (
        <p key={i} className="held-notice" role="status">
          {props.heldNotice(text)}
        </p>
      ))}
      <div className="chat-input-bar">
        <ChatInput
          ref={props.input}
          onSend={props.onSend}
          placeholder={pending ? QUEUE_PLACEHOLDER : DEFAULT_PLACEHOLDER}
        />
        <p className="disclaimer">
          Ostrilon is for thinking through ideas — not a replacement for professional help or human connection.{" "}
          <a href={`${PRODUCTION_ORIGIN}/terms/`} target="_blank" rel="noopener noreferrer">
            Terms
          </a>
          {" · "}
          <a href={`${PRODUCTION_ORIGIN}/privacy/`} target="_blank" rel="noopener noreferrer">
            Privacy
          </a>
        </p>
      </div>
    </section>
  );
}
