// The scrolling list of a room's messages. Each bubble keeps its key for its life on screen,
// so a new message draws only its own bubble; the list stays at the bottom while the user is
// there and stays put when they have scrolled up.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { registerDebugTools } from "../../foundation/debug";
import type { ChatMessage } from "../model/chatMessage";
import { stableKeys, type KeyedList } from "../model/messageKeys";
import { parseTime } from "../model/timeLabels";
import type { AgentCommandState } from "./CommandCard";
import { scheduleIdleWork } from "./idleWork";
import { MessageBubble, type MessageBubbleProps } from "./MessageBubble";

/** Replies this far from the bottom render their Markdown just after the list first shows. */
const EAGER_TAIL = 20;
/** A long room first shows its newest messages and adds the older ones above, a batch per
 * slice of idle time, so opening it never holds the page for the whole history. */
const FIRST_BATCH = 60;
const OLDER_BATCH = 120;
const BOTTOM_SLACK_PX = 40;
const TIMESTAMP_GAP_MS = 60_000;

// How often a list has rendered: typing in the input must leave the list alone, and the
// typing benchmark checks that it did (debug pages only).
let renders = 0;
registerDebugTools("messageList", { renders: () => renders });

export type SharedBubbleProps = Omit<
  MessageBubbleProps,
  "msg" | "showTimestamp" | "agentCommandState" | "deferMarkdown"
>;

export interface MessageListProps extends SharedBubbleProps {
  messages: readonly ChatMessage[];
  /** Command states by the job id of their reply. */
  agentCommandStates?: Readonly<Record<string, AgentCommandState | undefined>>;
  /** Shown above the messages (the "Load Older Messages" button, a welcome block). */
  header?: ReactNode;
  className?: string;
}

export function showsTimestamp(messages: readonly ChatMessage[], index: number): boolean {
  if (index === 0) return true;
  const before = parseTime(messages[index - 1].createdAt);
  const now = parseTime(messages[index].createdAt);
  return before !== null && now !== null && now - before > TIMESTAMP_GAP_MS;
}

export function MessageList({ messages, agentCommandStates, header, className, ...shared }: MessageListProps) {
  renders++;
  const scroller = useRef<HTMLDivElement>(null);
  const content = useRef<HTMLDivElement>(null);
  const atBottom = useRef(true);
  const keyed = useRef<KeyedList | null>(null);
  const firstLength = useRef<number | null>(null);

  const keys = useMemo(() => {
    const next = stableKeys(keyed.current, messages, shared.clientId);
    keyed.current = { messages, keys: next };
    return next;
  }, [messages, shared.clientId]);
  firstLength.current ??= messages.length;
  // How many of the oldest messages are not drawn yet.
  const [held, setHeld] = useState(() => Math.max(0, messages.length - FIRST_BATCH));
  const heightBefore = useRef(0);
  useEffect(() => {
    if (held === 0) return;
    let live = true;
    scheduleIdleWork(() => {
      if (!live) return;
      heightBefore.current = scroller.current?.scrollHeight ?? 0;
      setHeld((count) => Math.max(0, count - OLDER_BATCH));
    });
    return () => {
      live = false;
    };
  }, [held]);
  useLayoutEffect(() => {
    // Messages added above keep what the user is reading where it was.
    const element = scroller.current;
    if (element && !atBottom.current && heightBefore.current > 0) {
      element.scrollTop += element.scrollHeight - heightBefore.current;
    }
    heightBefore.current = 0;
  }, [held]);

  const pin = () => {
    const element = scroller.current;
    if (element && atBottom.current) element.scrollTop = element.scrollHeight;
  };
  useLayoutEffect(pin, [messages]);
  useLayoutEffect(() => {
    // Replies finishing their Markdown, code highlighting and open cards change heights later.
    // The scroll waits for the next frame: scrolling inside the observer's callback can resize
    // the list again in the same frame, which the engine reports as an error of the page.
    let frame = 0;
    const later = () => {
      if (frame === 0)
        frame = requestAnimationFrame(() => {
          frame = 0;
          pin();
        });
    };
    const observer = typeof ResizeObserver === "function" ? new ResizeObserver(later) : null;
    if (observer && content.current) observer.observe(content.current);
    return () => {
      observer?.disconnect();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, []);

  function onScroll() {
    const element = scroller.current;
    if (!element) return;
    atBottom.current = element.scrollHeight - element.scrollTop - element.clientHeight <= BOTTOM_SLACK_PX;
  }

  const deferBelow = (firstLength.current ?? 0) - EAGER_TAIL;
  return (
    <div ref={scroller} className={["chat-messages", className ?? ""].filter(Boolean).join(" ")} onScroll={onScroll}>
      <div ref={content} className="chat-messages-content">
        {header}
        {messages.map((msg, index) =>
          index < held ? null : (
            <MessageBubble
              key={keys[index]}
              {...shared}
              msg={msg}
              showTimestamp={showsTimestamp(messages, index)}
              agentCommandState={(msg.jobId && agentCommandStates?.[msg.jobId]) || null}
              deferMarkdown={index < deferBelow}
            />
          ),
        )}
      </div>
    </div>
  );
}
