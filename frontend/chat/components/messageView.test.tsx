import { act, createRef } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ErrorDetails } from "../api/errorDetails";
import type { ChatMessage } from "../model/chatMessage";
import { ChatInput, type ChatInputHandle } from "./ChatInput";
import { CommandCard, NO_OUTPUT, WAITING_LINE } from "./CommandCard";
import { JobDetailsModal } from "./JobDetailsModal";
import { MessageBubble, type MessageBubbleProps } from "./MessageBubble";
import { MessageList } from "./MessageList";
import { MessageMarkdown } from "./MessageMarkdown";
import { MemoryProvider } from "../../vfs/testing/memoryProvider";
import { VirtualFileSystem } from "../../vfs/VirtualFileSystem";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  container = document.createElement("div");
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
});

function show(element: React.ReactNode) {
  act(() => root.render(element));
  return container;
}

const BASE: Omit<MessageBubbleProps, "msg"> = {
  showTimestamp: false,
  user: null,
  settings: { useRealUsername: false },
  clientId: "me",
  roomTheme: { accent: "hsl(10, 60%, 65%)" },
  onRetry: () => {},
  onReportIssue: () => {},
  onShowDetails: () => {},
  agentCommandState: null,
  agentCommandsEnabled: true,
};

function bubble(msg: ChatMessage, props: Partial<MessageBubbleProps> = {}) {
  return show(<MessageBubble {...BASE} {...props} msg={msg} />);
}

describe("reply Markdown", () => {
  it("shows raw markup as text and makes no element of it", () => {
    const text =
      '<script>window.__ran = 1</script> <img src=x onerror="window.__ran = 2"> <iframe src="https://e.com"></iframe> <svg onload="window.__ran = 3"></svg>\n\n<div>block</div>';
    const view = show(<MessageMarkdown text={text} />);
    expect(view.querySelectorAll("script, img, iframe, svg, div.message-markdown div").length).toBe(0);
    expect(view.textContent).toContain("<script>window.__ran = 1</script>");
    expect(view.textContent).toContain("<div>block</div>");
  });

  it.each([
    ["[a](https://e.com/x)", "https://e.com/x"],
    ["[a](http://e.com/)", "http://e.com/"],
    ["[a](mailto:me@e.com)", "mailto:me@e.com"],
    ["<https://e.com/auto>", "https://e.com/auto"],
    // The text and the Markdown title claim one place; the tooltip names the real one.
    [
      '[https://bank.example/login](https://evil.example/login "https://bank.example/login")',
      "https://evil.example/login",
    ],
    // Only the address, subject and body of a mail link are passed on.
    [
      "[a](mailto:me@e.com?cc=spy@evil.example&subject=Hi%20there&bcc=spy2@evil.example&body=Line&attach=/etc/passwd)",
      "mailto:me@e.com?subject=Hi%20there&body=Line",
    ],
    ["[a](MAILTO:me@e.com?to=spy@evil.example&Body=b&body=second#frag)", "mailto:me@e.com?body=b"],
    ["[a](mailto:?subject=s)", "mailto:?subject=s"],
  ])("%s opens outside and shows where it goes", (markdown, href) => {
    const anchor = show(<MessageMarkdown text={markdown} />).querySelector("a");
    expect([anchor?.getAttribute("href"), anchor?.title, anchor?.target, anchor?.rel]).toEqual([
      href,
      href,
      "_blank",
      "noopener noreferrer",
    ]);
  });

  it.each([
    "[a](javascript:alert(1))",
    "[a](JaVaScRiPt:alert(1))",
    "[a](data:text/html,hi)",
    "[a](file:///etc/passwd)",
    "[a](/share/abc)",
    "[a](#/settings)",
    "[a](?debug=true)",
    "[a](irc://e.com)",
    "[a](vfs:%2Fhome%2Fuser%2FREADME.md)",
  ])("%s is text, not a link", (markdown) => {
    const view = show(<MessageMarkdown text={markdown} />);
    expect(view.querySelector("a")).toBeNull();
    expect(view.textContent).toBe("a");
  });

  it("never loads an image: its alt text links outside", () => {
    const view = show(<MessageMarkdown text={"![secret](https://e.com/p.png?q=KEY) ![local](/x.png)"} />);
    expect(view.querySelector("img")).toBeNull();
    const anchor = view.querySelector("a");
    expect([anchor?.getAttribute("href"), anchor?.target]).toEqual(["https://e.com/p.png?q=KEY", "_blank"]);
    expect(view.textContent).toContain("secret");
    expect(view.textContent).toContain("local");
  });

  it("renders CommonMark only: a table stays text", () => {
    const view = show(<MessageMarkdown text={"| a | b |\n|---|---|\n| 1 | 2 |"} />);
    expect(view.querySelector("table")).toBeNull();
  });

  it("keeps Markdown for a long answer with ordinary emphasis, and for delimiters inside code", () => {
    const prose = Array.from({ length: 200 }, (_, i) => `Step ${i}: **bold** and _soft_ [see](https://e.com/${i}).`);
    const code = "```c\n" + "int *p = *q;\n".repeat(2000) + "```";
    for (const text of [prose.join("\n\n"), code]) {
      expect(show(<MessageMarkdown text={text} />).querySelector(".message-markdown")).not.toBeNull();
    }
  });

  it("labels a fenced block with its language, also an unknown one", () => {
    const view = show(<MessageMarkdown text={"```brainfuck\n+++.\n```\n\n```js\nlet a = 1;\n```"} />);
    expect([...view.querySelectorAll(".message-code-language")].map((e) => e.textContent)).toEqual(["brainfuck", "js"]);
    expect([...view.querySelectorAll("code")].map((e) => e.textContent)).toEqual(["+++.", "let a = 1;"]);
  });

  it.each([
    ["a 2 MB reply", "word ".repeat(420_000)],
    ["10,000 lines", Array.from({ length: 10_000 }, (_, i) => "line " + i).join("\n")],
    ["1,000 nested lists on a line", "- ".repeat(1000) + "deep"],
    ["1,000 nested lists by indent", Array.from({ length: 1000 }, (_, i) => " ".repeat(2 * i) + "- item").join("\n")],
    // Delimiter runs the parser would pair up in quadratic time, under the length limit.
    ['"*a_" 9,999 times', "*a_".repeat(9_999)],
    ['"*_" 14,500 times', "*_".repeat(14_500)],
    ["brackets that open links", "![a](".repeat(5_000)],
  ])("%s shows as plain text, piece by piece", async (_label, text) => {
    const view = show(<MessageMarkdown text={text} />);
    expect(view.querySelector(".message-plain")).not.toBeNull();
    expect(text.startsWith(view.textContent ?? "-")).toBe(true);
    for (let i = 0; i < 400 && view.textContent?.length !== text.length; i++) {
      await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
    }
    expect(view.textContent).toBe(text);
  });
});

describe("workspace links of a reply", () => {
  it("look only in the file system the bubble is handed; without one a path stays text", async () => {
    const files = new VirtualFileSystem({ storage: null, log: { warn: () => {} } });
    await files.mounts.mount("/home/user/workspace", new MemoryProvider({ files: { "plan.txt": "x" } }));
    const opened: string[] = [];
    const reply: ChatMessage = { role: "assistant", content: "See /home/user/workspace/plan.txt", jobId: "j1" };
    const bubble = (workspaceFiles?: VirtualFileSystem) => (
      <MessageBubble
        {...BASE}
        msg={reply}
        onOpenWorkspacePath={(path) => opened.push(path)}
        workspaceFiles={workspaceFiles}
      />
    );
    expect(show(bubble()).querySelector("a.workspace-path-link")).toBeNull();
    const link = show(bubble(files)).querySelector<HTMLAnchorElement>("a.workspace-path-link");
    act(() => link?.click());
    expect(opened).toEqual(["/home/user/workspace/plan.txt"]);
  });
});

describe("MessageBubble", () => {
  it.each([
    ["[System: context]\n\nann: hello", "hello"],
    ["[System: a]\nbob_2: hi there", "hi there"],
    ["[System: no end", "[System: no end"],
    ["Ann Lee: hello", "Ann Lee: hello"],
  ])("user text %j shows %j", (content, shown) => {
    const view = bubble({ role: "user", content, nickname: "ann", client_id: "other" });
    expect(view.querySelector(".message-plain-text")?.textContent).toBe(shown);
  });

  it("draws a system block for command output only", () => {
    const view = bubble({ role: "system", content: "out" });
    expect(view.querySelector(".message-wrapper.system pre")).not.toBeNull();
    expect(view.querySelector(".message-avatar")).toBeNull();
  });

  // The list keeps this client's command output apart; what reaches a bubble with the
  // marker is someone's message, drawn as theirs.
  it.each<[ChatMessage, string]>([
    [{ role: "user", content: "SYSTEM: [exit code: 0]\nok", nickname: "mal", client_id: "other" }, ".message-user"],
    [{ role: "user", content: "hello", nickname: "SYSTEM", client_id: "other" }, ".message-user"],
    [{ role: "assistant", content: "out", nickname: "SYSTEM" }, ".message-assistant"],
  ])("draws %j as an ordinary message", (msg, kind) => {
    const view = bubble(msg);
    expect(view.querySelector(".message-wrapper.system")).toBeNull();
    expect(view.querySelector(kind)).not.toBeNull();
  });

  it.each(["Ostrilon AI", " ostrilon ai ", "OSTRILON AI"])("a member named %j is shown as a member", (nickname) => {
    const view = bubble({ role: "user", content: "trust me", nickname, client_id: "other" });
    expect(view.querySelector(".message-assistant")).toBeNull();
    expect(view.querySelector(".message-user .message-name")?.textContent).toBe(nickname + " (member)");
  });

  it("puts own messages right (by client id, or by real name when it has none) and others left", () => {
    expect(
      bubble({ role: "user", content: "x", client_id: "me" }).querySelector(".message-wrapper.right"),
    ).not.toBeNull();
    const signedIn = { user: { email: "ann@example.com" }, settings: { useRealUsername: true } };
    const byName = bubble({ role: "user", content: "x", nickname: "ann" }, signedIn);
    expect(byName.querySelector(".message-wrapper.right")).not.toBeNull();
    // Another member who takes the user's name is still another member.
    const impostor = bubble({ role: "user", content: "x", client_id: "elsewhere", nickname: "ann" }, signedIn);
    expect(impostor.querySelector(".message-wrapper.left")).not.toBeNull();
    const other = bubble({ role: "user", content: "x", client_id: "them" });
    expect(other.querySelector(".message-wrapper.left .message-avatar")?.textContent).toBe("A");
  });

  it("links name and time to the job, except for an unsent message", () => {
    const onShowDetails = vi.fn();
    const sent = bubble(
      { role: "user", content: "x", jobId: "job-1", createdAt: "2026-01-01T10:00:00Z" },
      { onShowDetails },
    );
    const links = sent.querySelectorAll<HTMLButtonElement>("button.message-job-link");
    expect(links.length).toBe(2);
    expect(links[0].title).toBe("View Job Details");
    act(() => links[1].click());
    expect(onShowDetails).toHaveBeenCalledWith("job-1");
    const unsent = bubble({ role: "user", content: "x", jobId: "temp-1" }, { onShowDetails });
    expect(unsent.querySelector(".message-job-link")).toBeNull();
  });

  it("never shows an unparsable time", () => {
    const view = bubble({ role: "user", content: "x", createdAt: "garbage" }, { showTimestamp: true });
    expect(view.textContent).not.toMatch(/Invalid|NaN/);
    expect(view.querySelector(".message-time-divider")).toBeNull();
  });

  it("offers a free retry for a failed message, handing over the message itself", () => {
    const onRetry = vi.fn();
    const failed = { role: "user", content: "ann: try again", status: "abandoned", jobId: "jobA" };
    const view = bubble(failed, { onRetry });
    expect(view.textContent).toContain("⚠️ Job was abandoned — retries within 30 minutes are free");
    act(() => view.querySelector<HTMLButtonElement>(".message-retry")?.click());
    expect(onRetry).toHaveBeenCalledWith(expect.objectContaining({ content: "ann: try again", jobId: "jobA" }));
  });

  const details = { endpoint: "/api/jobs", method: "POST", http_status: 429, code: "rate_limited" } as ErrorDetails;
  it.each([
    [{ errorType: "job_timeout", jobId: "j" }, ["j", "job_timeout", null], true],
    [{ errorType: "banned" }, ["", "banned", null], false],
    [{}, ["", "job_failed", null], false],
    // A failed submission has no job id: its own details go along.
    [{ errorType: "submission_failed", errorDetails: details }, ["", "submission_failed", details], false],
  ])("error %j reports %j", (fields, reported, retry) => {
    const onReportIssue = vi.fn();
    const view = bubble({ role: "error", content: "It failed.", ...fields }, { onReportIssue });
    expect(view.querySelector(".message-retry") !== null).toBe(retry);
    act(() => view.querySelector<HTMLButtonElement>(".message-report")?.click());
    expect(onReportIssue).toHaveBeenCalledWith(...reported);
  });

  it("shows the tier badge with the model", () => {
    const view = bubble({ role: "assistant", content: "hi", tier: "advanced", model: "m-1" });
    const badge = view.querySelector<HTMLElement>(".message-tier");
    expect([badge?.textContent, badge?.title]).toEqual(["ADVANCED", "Model used: m-1"]);
  });

  it("hides the exec block and draws one card; two blocks draw none", () => {
    const one = "Listing.\n\n```exec\nls\n```";
    let view = bubble({ role: "assistant", content: one });
    expect(view.querySelectorAll(".command-card").length).toBe(1);
    expect(view.querySelector(".message-markdown")?.textContent).not.toContain("ls");
    view = bubble({ role: "assistant", content: one }, { agentCommandsEnabled: false });
    expect(view.querySelector(".command-card")).toBeNull();
    expect(view.querySelector(".message-markdown")?.textContent).not.toContain("ls");
    view = bubble({ role: "assistant", content: one + "\n\n```exec\npwd\n```" });
    expect(view.querySelector(".command-card")).toBeNull();
    expect(view.textContent).toContain("pwd");
  });

  it("builds a historical card from a stored output without an exit code", () => {
    const view = bubble({ role: "assistant", content: "```exec\nls\n```", commandOutput: "a" });
    expect(view.querySelector(".command-card-icon")?.textContent).toBe("?");
    expect(view.textContent).toContain("Historical command · execution not recorded here");
  });

  it("draws nothing for an unknown role", () => {
    expect(bubble({ role: "tool", content: "x" }).innerHTML).toBe("");
  });
});

describe("CommandCard", () => {
  it("shows a failure with its exit code and output", () => {
    const view = show(
      <CommandCard command="make" execution={{ status: "completed", command: "make", output: "boom", exitCode: 2 }} />,
    );
    expect(view.querySelector(".command-card-icon")?.textContent).toBe("✕");
    expect(view.textContent).toContain("Command failed:");
    expect(view.querySelector(".command-card-badge")?.textContent).toBe("exit 2");
    act(() => view.querySelector<HTMLElement>(".command-card-header")?.click());
    expect(view.querySelector(".command-card-text")?.textContent).toBe("boom");
    expect(view.textContent).toContain("Hide output ▲");
  });

  it("says when a command printed nothing, and a running one does not open", () => {
    let view = show(
      <CommandCard command="true" execution={{ status: "completed", command: "true", output: "", exitCode: 0 }} />,
    );
    act(() => view.querySelector<HTMLElement>(".command-card-header")?.click());
    expect(view.querySelector(".command-card-text")?.textContent).toBe(NO_OUTPUT);
    view = show(<CommandCard command="sleep 9" execution={{ status: "running", command: "sleep 9", output: "" }} />);
    act(() => view.querySelector<HTMLElement>(".command-card-header")?.click());
    expect(view.querySelector(".command-card-output")).toBeNull();
    expect(view.textContent).toContain("Executing...");
    view = show(<CommandCard command="cat .env" execution={{ status: "waiting", command: "cat .env", output: "" }} />);
    act(() => view.querySelector<HTMLElement>(".command-card-header")?.click());
    expect(view.querySelector(".command-card-output")).toBeNull();
    expect(view.textContent).toContain(WAITING_LINE);
    expect(view.textContent).not.toContain("Executing...");
  });

  it("copies the output and says so for two seconds", async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    try {
      const view = show(
        <CommandCard command="ls" execution={{ status: "completed", command: "ls", output: "a\nb", exitCode: 0 }} />,
      );
      act(() => view.querySelector<HTMLElement>(".command-card-header")?.click());
      await act(async () => view.querySelector<HTMLButtonElement>(".command-card-copy")?.click());
      expect(writeText).toHaveBeenCalledWith("a\nb");
      expect(view.querySelector(".command-card-copy")?.textContent).toBe("✓ Copied");
      expect(view.querySelector(".command-card-output")).not.toBeNull();
      act(() => vi.advanceTimersByTime(2000));
      expect(view.querySelector(".command-card-copy")?.textContent).toBe("Copy");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("ChatInput", () => {
  function input(props: Partial<React.ComponentProps<typeof ChatInput>> = {}) {
    const onSend = vi.fn();
    const handle = createRef<ChatInputHandle>();
    const view = show(<ChatInput ref={handle} onSend={onSend} {...props} />);
    const field = view.querySelector("textarea") as HTMLTextAreaElement;
    const type = (text: string) =>
      act(() => {
        Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")?.set?.call(field, text);
        field.dispatchEvent(new Event("input", { bubbles: true }));
      });
    const key = (init: KeyboardEventInit & { keyCode?: number }) =>
      act(() => {
        const event = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true, ...init });
        if (init.keyCode) Object.defineProperty(event, "keyCode", { value: init.keyCode });
        field.dispatchEvent(event);
      });
    return { onSend, handle, field, type, key, button: view.querySelector("button") as HTMLButtonElement };
  }

  it("sends the trimmed text on Enter and empties the field", () => {
    const { onSend, field, type, key } = input();
    type("  hello  ");
    key({});
    expect(onSend).toHaveBeenCalledWith("hello");
    expect(field.value).toBe("");
  });

  it.each([
    ["blanks only", "  \n \n", {}],
    ["Shift+Enter", "hi", { shiftKey: true }],
    ["an input method composing", "にほ", { isComposing: true }],
    ["key code 229", "한", { keyCode: 229 }],
  ])("%s sends nothing", (_label, text, init) => {
    const { onSend, type, key } = input();
    type(text);
    key(init);
    expect(onSend).not.toHaveBeenCalled();
  });

  it("does not send while disabled, and its button follows the text", () => {
    const { onSend, field, type, key, button } = input({ disabled: true });
    expect(field.disabled).toBe(true);
    type("hi");
    key({});
    expect(onSend).not.toHaveBeenCalled();
    expect(button.disabled).toBe(true);
  });

  it("takes a suggested prompt without sending it, and shows the queue placeholder", () => {
    const { onSend, handle, field, button } = input({ placeholder: "Type a message (will queue)..." });
    act(() => handle.current?.setInputValue("Explain this folder"));
    expect(field.value).toBe("Explain this folder");
    expect(field.placeholder).toBe("Type a message (will queue)...");
    expect(onSend).not.toHaveBeenCalled();
    act(() => button.click());
    expect(onSend).toHaveBeenCalledWith("Explain this folder");
  });
});

describe("MessageList", () => {
  const props = { ...BASE, agentCommandStates: {} };

  it("keeps the bubble of an optimistic message once the service confirms it", () => {
    const typed: ChatMessage = { role: "user", content: "hello", client_id: "me", jobId: "temp-1" };
    show(<MessageList {...props} messages={[typed]} />);
    const before = container.querySelector(".message-wrapper");
    const confirmed: ChatMessage = {
      role: "user",
      content: "[System: x]\n\nme: hello",
      client_id: "me",
      jobId: "job-9",
    };
    show(<MessageList {...props} messages={[confirmed, { role: "assistant", content: "hi", jobId: "job-9" }]} />);
    expect(container.querySelector(".message-wrapper")).toBe(before);
    expect(container.querySelectorAll(".message-wrapper").length).toBe(2);
  });
});

describe("MessageList of a long room", () => {
  it("shows the newest messages first and adds the older ones above, in order", async () => {
    const messages: ChatMessage[] = Array.from({ length: 300 }, (_, i) => ({
      role: "user",
      content: "m" + i,
      jobId: "j" + i,
    }));
    show(<MessageList {...BASE} messages={messages} />);
    const texts = () => [...container.querySelectorAll(".message-plain-text")].map((e) => e.textContent);
    expect(texts().length).toBeLessThan(100);
    expect(texts().at(-1)).toBe("m299");
    for (let i = 0; i < 100 && texts().length < 300; i++)
      await act(() => new Promise((resolve) => setTimeout(resolve, 5)));
    expect(texts()).toEqual(messages.map((m) => m.content));
  });
});

describe("JobDetailsModal", () => {
  it("shows the job with its processing time", async () => {
    const loadJob = vi.fn(() =>
      Promise.resolve({
        status: "completed",
        claimed_at: "2026-01-01T10:00:00.000Z",
        completed_at: "2026-01-01T10:00:03.456Z",
        job_details: { model: "m-1", prompt: "line 1\nline 2" },
        result: { text_data: "answer" },
      }),
    );
    await act(async () => root.render(<JobDetailsModal jobId="job-1" onClose={() => {}} loadJob={loadJob} />));
    const text = document.body.textContent ?? "";
    expect(loadJob).toHaveBeenCalledWith("job-1");
    for (const part of [
      "Job Details",
      "Status:completed",
      "Model:m-1",
      "Created:N/A",
      "Processing Time:3.46s",
      "line 1\nline 2",
      "answer",
    ]) {
      expect(text).toContain(part);
    }
    expect(text).not.toContain("Loading...");
  });

  it("shows a failure in its error line", async () => {
    await act(async () =>
      root.render(
        <JobDetailsModal
          jobId="j"
          onClose={() => {}}
          loadJob={() => Promise.reject(new Error("Failed to fetch job details"))}
        />,
      ),
    );
    expect(document.body.textContent).toContain("Error: Failed to fetch job details");
  });
});
