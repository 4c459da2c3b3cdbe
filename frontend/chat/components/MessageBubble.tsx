// One entry of the chat list: a user's speech bubble, an assistant reply with its command
// card, an error with its actions, or a system block. A pure view of its record: it redraws
// only when one of its inputs changes.
import { memo, useState } from "react";
import { execCommands, stripExecBlocks } from "../../agent/grammar/execGrammar";
import type { ErrorDetails } from "../api/errorDetails";
import type { Settings } from "../../foundation/settings";
import type { VirtualFileSystem } from "../../vfs/VirtualFileSystem";
import type { ChatMessage } from "../model/chatMessage";
import type { RoomTheme } from "../model/rooms";
import { textColorOn } from "../model/contrast";
import { withoutNamePrefix } from "../model/reconcile";
import { ASSISTANT_NAME, MEMBER_MARK, takesAssistantName } from "../model/speakers";
import { isCommandOutput } from "../model/systemOutput";
import { clockTimeLabel, colorForId, fullTimeLabel, relativeTimeLabel } from "../model/timeLabels";
import { CommandCard, type AgentCommandState } from "./CommandCard";
import { MessageMarkdown } from "./MessageMarkdown";
import "./messageView.css";
import { isTempJobId } from "../model/chatMessage";

export { ASSISTANT_NAME };
export const SYSTEM_NAME = "System";
export const ANONYMOUS_NAME = "Anonymous";
export const RETRY_LABEL = "Retry ↻";
export const RETRY_TITLE = "Retry free within 30 minutes";
export const REPORT_LABEL = "Report this issue →";
export const JOB_LINK_TITLE = "View Job Details";
export const FREE_RETRY_NOTE = " — retries within 30 minutes are free";

/** What a bubble needs of the signed-in user. */
export interface BubbleUser {
  username?: string | null;
  email?: string | null;
}

export interface MessageBubbleProps {
  msg: ChatMessage;
  showTimestamp: boolean;
  user: BubbleUser | null;
  settings: Pick<Settings, "useRealUsername">;
  clientId: string;
  roomTheme: Pick<RoomTheme, "accent">;
  /** Called with the message itself, so the retry knows its text and its job. */
  onRetry?: (message: ChatMessage) => void;
  /** With the message's own error details: a failed submission has no job id to find it by. */
  onReportIssue: (jobId: string, errorType: string, errorDetails: ErrorDetails | null) => void;
  onShowDetails?: (jobId: string) => void;
  agentCommandState: AgentCommandState | null;
  agentCommandsEnabled?: boolean;
  onOpenWorkspacePath?: (path: string) => void;
  /** The file system the workspace links look in; without it the paths stay text. */
  workspaceFiles?: VirtualFileSystem;
  /** Read once, when the bubble first shows: render the reply's Markdown a moment later
   * (a reply far above the bottom of a long room). */
  deferMarkdown?: boolean;
}

export function ownName(user: BubbleUser | null): string | null {
  if (!user) return null;
  if (user.username) return user.username;
  if (user.email) return user.email.split("@")[0];
  return null;
}

export function isOwnMessage(
  msg: ChatMessage,
  clientId: string,
  user: BubbleUser | null,
  useRealUsername: boolean,
): boolean {
  if (msg.role !== "user") return false;
  // The client id decides when the message carries one: a nickname can be taken by anyone.
  if (msg.client_id !== undefined && msg.client_id !== "") return msg.client_id === clientId;
  const name = ownName(user);
  return Boolean(useRealUsername && user && name !== null && msg.nickname === name);
}

/** A user message without the context block and the "name:" prefix the job text carries. */
export function shownUserText(content: string, nickname?: string): string {
  let text = content;
  if (text.startsWith("[System:")) {
    for (const end of ["]\n\n", "]\n", "]"]) {
      const at = text.indexOf(end);
      if (at >= 0) {
        text = text.slice(at + end.length).trim();
        break;
      }
    }
  }
  return withoutNamePrefix(text, nickname);
}

/** The reply's command (at most one) and the text shown around it. */
export function assistantParts(content: string): { command: string | null; text: string } {
  const commands = execCommands(content);
  if (commands.length === 0) return { command: null, text: content };
  return { command: commands[0], text: stripExecBlocks(content) };
}

function executionOf(msg: ChatMessage, command: string, state: AgentCommandState | null): AgentCommandState | null {
  if (state) return state;
  if (typeof msg.commandOutput !== "string") return null;
  const numeric = typeof msg.commandExitCode === "number";
  return {
    status: numeric ? "completed" : "unverified",
    command,
    output: msg.commandOutput,
    exitCode: numeric ? msg.commandExitCode : undefined,
  };
}

/**
 * An avatar's colour is data (the sender's hash, the room's accent), so it travels as custom
 * properties, not a style rule, with a text colour that stays readable on it.
 */
export function avatarColorRef(color: string) {
  return (element: HTMLElement | null) => {
    element?.style.setProperty("--avatar-color", color);
    element?.style.setProperty("--avatar-text", textColorOn(color));
  };
}

function Avatar({
  letter,
  color,
  onClick,
  title,
}: {
  letter: string;
  color: string;
  onClick?: () => void;
  title?: string;
}) {
  const ref = avatarColorRef(color);
  if (onClick) {
    return (
      <button type="button" ref={ref} className="message-avatar message-job-link" title={title} onClick={onClick}>
        {letter}
      </button>
    );
  }
  return (
    <span ref={ref} className="message-avatar" aria-hidden="true">
      {letter}
    </span>
  );
}

function JobLink({ children, className, onClick }: { children: string; className: string; onClick?: () => void }) {
  if (!onClick) return <span className={className}>{children}</span>;
  return (
    <button type="button" className={className + " message-job-link"} title={JOB_LINK_TITLE} onClick={onClick}>
      {children}
    </button>
  );
}

function TimeDivider({ createdAt }: { createdAt: string }) {
  const label = relativeTimeLabel(createdAt);
  if (!label) return null;
  return (
    <div className="message-time-divider" title={fullTimeLabel(createdAt)}>
      <span>{label}</span>
    </div>
  );
}

function MessageBubbleView(props: MessageBubbleProps) {
  const { msg, showTimestamp, user, settings, clientId, roomTheme, onRetry, onReportIssue, onShowDetails } = props;
  const [defer] = useState(() => props.deferMarkdown === true);
  const content = typeof msg.content === "string" ? msg.content : "";
  // The list has already told this client's command output from anyone's "SYSTEM" text.
  const system = isCommandOutput(msg);
  const role = system ? "system" : msg.role;
  const divider = showTimestamp && msg.createdAt ? <TimeDivider createdAt={msg.createdAt} /> : null;
  const clock = clockTimeLabel(msg.createdAt);

  if (role === "system") {
    return (
      <>
        {divider}
        <div className="message-wrapper system">
          <pre className="message-system">{content}</pre>
        </div>
      </>
    );
  }

  if (role === "error") {
    const jobId = msg.jobId;
    const errorType = msg.errorType === "job_timeout" ? "job_timeout" : msg.errorType || "job_failed";
    return (
      <>
        {divider}
        <div className="message-wrapper error">
          <div className="message-bubble message-error">
            <div className="message-plain-text">{content}</div>
            <div className="message-error-actions">
              {props.onRetry && jobId && (
                <button type="button" className="message-retry" title={RETRY_TITLE} onClick={() => onRetry?.(msg)}>
                  {RETRY_LABEL}
                </button>
              )}
              <button
                type="button"
                className="message-report"
                onClick={() => onReportIssue(jobId ?? "", errorType, msg.errorDetails ?? null)}
              >
                {REPORT_LABEL}
              </button>
            </div>
          </div>
        </div>
      </>
    );
  }

  if (role === "assistant") {
    const { command, text } = assistantParts(content);
    const execution = command ? executionOf(msg, command, props.agentCommandState) : null;
    const jobId = msg.jobId;
    const details = onShowDetails && jobId ? () => onShowDetails(jobId) : undefined;
    return (
      <>
        {divider}
        <div className="message-wrapper left assistant">
          <Avatar letter="O" color={roomTheme.accent} onClick={details} title={details ? JOB_LINK_TITLE : undefined} />
          <div className="message-bubble message-assistant">
            <div className="message-header">
              <JobLink className="message-name" onClick={details}>
                {ASSISTANT_NAME}
              </JobLink>
              {msg.tier && (
                <span className="message-tier" title={msg.model ? "Model used: " + msg.model : "Tier info"}>
                  {msg.tier.toUpperCase()}
                </span>
              )}
              {clock && (
                <JobLink className="message-time" onClick={details}>
                  {clock}
                </JobLink>
              )}
            </div>
            {text !== "" && (
              <MessageMarkdown
                text={text}
                onOpenPath={props.onOpenWorkspacePath}
                defer={defer}
                fs={props.workspaceFiles}
              />
            )}
            {command && props.agentCommandsEnabled && <CommandCard command={command} execution={execution} />}
          </div>
        </div>
      </>
    );
  }

  if (role !== "user") return null;

  const own = isOwnMessage(msg, clientId, user, settings.useRealUsername === true);
  const side = own ? "right" : "left";
  const nickname = msg.nickname || ANONYMOUS_NAME;
  const name = takesAssistantName(nickname) ? nickname + MEMBER_MARK : nickname;
  const shown = shownUserText(content, msg.nickname);
  const jobId = msg.jobId;
  const details = onShowDetails && jobId && !isTempJobId(jobId) ? () => onShowDetails(jobId) : undefined;
  const color = colorForId(msg.client_id || msg.nickname || "anonymous");
  const failed = msg.status === "abandoned" || msg.status === "failed";
  return (
    <>
      {divider}
      <div className={`message-wrapper ${side} user${failed ? " message-failed" : ""}`}>
        {side === "left" && <Avatar letter={nickname.trim().charAt(0).toUpperCase()} color={color} />}
        <div className="message-bubble message-user">
          <div className="message-header">
            <JobLink className="message-name" onClick={details}>
              {name}
            </JobLink>
            {clock && (
              <JobLink className="message-time" onClick={details}>
                {clock}
              </JobLink>
            )}
          </div>
          <div className="message-plain-text">{shown}</div>
        </div>
      </div>
      {failed && (
        <div className={`message-failure-line ${side}`}>
          {"⚠️ " + (msg.status === "abandoned" ? "Job was abandoned" : "No response received") + FREE_RETRY_NOTE}
          <button type="button" className="message-retry" title={RETRY_TITLE} onClick={() => onRetry?.(msg)}>
            {RETRY_LABEL}
          </button>
        </div>
      )}
    </>
  );
}

function sameInputs(before: MessageBubbleProps, after: MessageBubbleProps): boolean {
  for (const key of Object.keys({ ...before, ...after }) as (keyof MessageBubbleProps)[]) {
    if (key !== "deferMarkdown" && before[key] !== after[key]) return false;
  }
  return true;
}

export const MessageBubble = memo(MessageBubbleView, sameInputs);
