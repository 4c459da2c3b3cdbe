// Measurements of the message view for bench/message-view, on a debug page only: the first
// render of a long room against the page's own innerHTML of the same markup.
import { createElement, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { MessageList } from "../chat/components/MessageList";
import type { ChatMessage } from "../chat/model/chatMessage";
import { exposeOnDebugPage } from "../foundation/debug";

const CODE = "```js\nfunction add(a, b) {\n  // the sum\n  return a + b;\n}\nconsole.log(add(1, 2));\n```";

export function sampleRoom(count: number): ChatMessage[] {
  const messages: ChatMessage[] = [];
  for (let i = 0; i < count; i++) {
    const jobId = "job-" + Math.floor(i / 2);
    const createdAt = new Date(Date.UTC(2026, 0, 1, 0, i)).toISOString();
    if (i % 2 === 0) {
      messages.push({
        role: "user",
        content: `Question ${i}: how do I do thing ${i}?`,
        nickname: "Ann",
        client_id: i % 4 ? "me" : "other",
        jobId,
        createdAt,
      });
      continue;
    }
    let content = `## Answer ${i}\n\nHere is **how** to do it, with \`code\` and a [link](https://example.invalid/${i}).\n\n- first step\n- second step\n`;
    if (i % 3 === 0) content += "\n" + CODE + "\n";
    const message: ChatMessage = { role: "assistant", content, jobId, createdAt, tier: "standard" };
    if (i % 10 === 1) {
      message.content += "\n```exec\nls -la\n```";
      message.commandOutput = "total 0\nREADME.md";
      message.commandExitCode = 0;
    }
    messages.push(message);
  }
  return messages;
}

const noop = () => {};
const shared = {
  user: null,
  settings: { useRealUsername: false },
  clientId: "me",
  roomTheme: { accent: "hsl(200, 60%, 65%)" },
  onRetry: noop,
  onReportIssue: noop,
  onShowDetails: noop,
  agentCommandsEnabled: true,
  onOpenWorkspacePath: noop,
};

function host(): HTMLDivElement {
  const element = document.createElement("div");
  element.className = "bench-host";
  element.setAttribute("style", "position:fixed;inset:0;display:flex;flex-direction:column;background:var(--bg-color)");
  if (!document.getElementById("bench-page-style")) {
    // The room scrolls inside the window, as on the chat page.
    const page = document.createElement("style");
    page.id = "bench-page-style";
    page.textContent = ".bench-page{display:flex;flex-direction:column;flex:1;min-height:0}";
    document.head.appendChild(page);
  }
  document.body.appendChild(element);
  return element;
}

/** Milliseconds to render the room and lay it out, and the markup it made. */
export function renderRoom(messages: ChatMessage[], extra?: ReactNode) {
  const element = host();
  const root = createRoot(element);
  const started = performance.now();
  flushSync(() =>
    root.render(
      createElement("div", { className: "bench-page" }, createElement(MessageList, { ...shared, messages }), extra),
    ),
  );
  const rendered = performance.now() - started;
  void element.offsetHeight;
  const ms = performance.now() - started;
  return { ms, rendered, element, root };
}

/** The room's first render (its newest messages drawn and laid out), the time until every
 * message is drawn, and the page's own innerHTML of the finished room's markup. */
async function firstRender(count: number) {
  const messages = sampleRoom(count);
  const opened = performance.now();
  const { ms, element, root } = renderRoom(messages);
  const drawn = () => element.querySelectorAll(".message-wrapper").length;
  while (drawn() < messages.length) await new Promise((resolve) => setTimeout(resolve, 0));
  void element.offsetHeight;
  const complete = performance.now() - opened;
  const html = element.innerHTML;
  root.unmount();
  element.remove();
  const reference = host();
  const started = performance.now();
  reference.innerHTML = html;
  void reference.offsetHeight;
  const ref = performance.now() - started;
  reference.remove();
  return { ours: ms, complete, ref };
}

export function exposeMessageViewBench(): void {
  exposeOnDebugPage("__OSTRILON_MESSAGE_VIEW_BENCH__", { firstRender, sampleRoom, badInput });
}

const BAD_INPUT: ChatMessage[] = [
  { role: "assistant", content: "lorem ipsum dolor sit amet ".repeat(78_000), jobId: "big" },
  { role: "assistant", content: Array.from({ length: 10_000 }, (_, i) => "line " + i).join("\n"), jobId: "lines" },
  { role: "assistant", content: "- ".repeat(1000) + "deep", jobId: "nested" },
  {
    role: "assistant",
    content: Array.from({ length: 1000 }, (_, i) => " ".repeat(2 * i) + "- item").join("\n"),
    jobId: "indent",
  },
  { role: "assistant", content: "```klingon\nqapla'\n```", jobId: "lang" },
  { role: "assistant", content: "", jobId: "empty" },
  { role: "user", content: "", jobId: "empty" },
  { role: "user", content: "when?", createdAt: "yesterday-ish", jobId: "time" },
  { role: "assistant", content: "See ~/ostrilon-workspace/gone/file.txt and `/nowhere/x.md`.", jobId: "missing" },
];

/** Renders the bad-input room and reports the render's own time and the longest the page was
 * held at a time over the next two seconds (gaps between zero-delay timers). */
function badInput(only?: number): Promise<{ render: number; longestHold: number; text: string }> {
  const element = host();
  const root = createRoot(element);
  const started = performance.now();
  flushSync(() =>
    root.render(
      createElement(
        "div",
        { className: "bench-page" },
        createElement(MessageList, { ...shared, messages: only === undefined ? BAD_INPUT : [BAD_INPUT[only]] }),
      ),
    ),
  );
  void element.offsetHeight;
  const render = performance.now() - started;
  return new Promise((resolve) => {
    let last = performance.now();
    let longestHold = 0;
    const end = last + 2000;
    const tick = () => {
      const now = performance.now();
      longestHold = Math.max(longestHold, now - last);
      last = now;
      if (now < end) setTimeout(tick, 0);
      else {
        const text = element.innerText;
        root.unmount();
        element.remove();
        resolve({ render, longestHold, text: text.slice(0, 200000) });
      }
    };
    setTimeout(tick, 0);
  });
}
