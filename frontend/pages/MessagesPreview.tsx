// A fixed room drawn by the message view, reachable on a debug page only (#/dev/messages with
// "?debug=true"): the chat page composes the same pieces once it exists.
import { useCallback, useMemo, useRef, useState } from "react";
import { ChatInput, QUEUE_PLACEHOLDER, type ChatInputHandle } from "../chat/components/ChatInput";
import type { AgentCommandState } from "../chat/components/CommandCard";
import { JobDetailsModal } from "../chat/components/JobDetailsModal";
import { MessageList } from "../chat/components/MessageList";
import type { JobStatus } from "../chat/api/jobs";
import type { ChatMessage } from "../chat/model/chatMessage";
import { roomTheme } from "../chat/model/rooms";
import { useAppSettings } from "../foundation/AppSettingsContext";
import { vfs } from "../vfs/VirtualFileSystem";
import "./MessagesPreview.css";

const CLIENT = "preview-client";
const minutesAgo = (m: number) => new Date(Date.now() - m * 60_000).toISOString();

const RICH_REPLY = [
  "# Project plan",
  "",
  "## Steps",
  "",
  "1. Read `README.md` in your home folder",
  "2. Look through /home/user/notes for drafts.",
  "3. Write the summary",
  "",
  "- **Bold** and *emphasis* and `inline code`",
  "- A [web link](https://example.invalid/docs) and a [script link](javascript:alert(1))",
  "- An image ![tracker](https://example.invalid/pixel.png?q=secret)",
  "",
  "| Column | Value |",
  "|--------|-------|",
  "| a      | 1     |",
  "",
  "```js",
  "// highlighted",
  "function greet(name) {",
  "  return `Hello, ${name}!`;",
  "}",
  "```",
  "",
  "```python",
  "def add(a, b):",
  "    return a + b  # sum",
  "```",
  "",
  "```brainfuck",
  "++++[>++++<-]>.",
  "```",
  "",
  'Raw markup stays text: <script>window.__pwned = 1</script> <img src=x onerror="window.__pwned = 2"> <iframe src="https://example.invalid"></iframe> <svg onload="window.__pwned = 3"></svg>',
].join("\n");

const LONG_LINE = "x".repeat(3000);

export const PREVIEW_MESSAGES: ChatMessage[] = [
  {
    role: "user",
    content: "Can you plan the project?",
    nickname: "Ann",
    client_id: CLIENT,
    jobId: "job-1",
    createdAt: minutesAgo(90),
  },
  {
    role: "assistant",
    content: RICH_REPLY,
    jobId: "job-1",
    tier: "advanced",
    model: "big-model-1",
    createdAt: minutesAgo(89),
  },
  {
    role: "user",
    content: "Bob: list the files please",
    nickname: "Bob",
    client_id: "other-client",
    jobId: "job-2",
    createdAt: minutesAgo(30),
  },
  {
    role: "assistant",
    content: "Listing the folder.\n\n```exec\nls -la /home/user\n```",
    jobId: "job-2",
    tier: "standard",
    createdAt: minutesAgo(29),
  },
  {
    role: "assistant",
    content: "Trying the build.\n\n```exec\nmake build\n```",
    jobId: "job-3",
    createdAt: minutesAgo(28),
    commandOutput: "make: *** No rule to make target 'build'.  Stop.",
    commandExitCode: 2,
  },
  {
    role: "assistant",
    content: "An older command.\n\n```exec\ncat notes.txt\n```",
    jobId: "job-4",
    createdAt: minutesAgo(27),
    commandOutput: "some notes",
  },
  {
    role: "system",
    content: "SYSTEM: [exit code: 0]\ntotal 2\nREADME.md\nnotes",
    jobId: "sys-1",
    createdAt: minutesAgo(27),
  },
  { role: "assistant", content: "Running it now.\n\n```exec\nsleep 5\n```", jobId: "job-5", createdAt: minutesAgo(2) },
  {
    role: "assistant",
    content: "A long unbroken line follows:\n\n" + LONG_LINE + "\n\n```\n" + LONG_LINE + "\n```",
    jobId: "job-6",
    createdAt: minutesAgo(2),
  },
  {
    role: "user",
    content: "This one failed",
    nickname: "Ann",
    client_id: CLIENT,
    jobId: "job-7",
    status: "failed",
    createdAt: "not a date",
  },
  { role: "error", content: "The model did not answer in time.", jobId: "job-7", errorType: "job_timeout" },
];

const COMMAND_STATES: Record<string, AgentCommandState> = {
  "job-2": { status: "completed", command: "ls -la /home/user", output: "README.md\nnotes", exitCode: 0 },
  "job-5": { status: "running", command: "sleep 5", output: "", exitCode: undefined },
};

const SAMPLE_JOB: JobStatus = {
  id: "job-1",
  status: "completed",
  model_tier: "advanced",
  created_at: "2026-12-26T10:00:00.000Z",
  claimed_at: "2026-12-26T10:00:00.000Z",
  completed_at: "2026-12-26T10:00:03.456Z",
  job_details: { prompt: "Can you plan the project?\nWith steps." },
  result: { text_data: "# Project plan\n..." },
};

const loadSampleJob = (jobId: string) =>
  jobId === "job-missing"
    ? Promise.reject(new Error("Failed to fetch job details"))
    : Promise.resolve({ ...SAMPLE_JOB, id: jobId });

export function MessagesPreview() {
  const { settings } = useAppSettings();
  const [messages, setMessages] = useState<ChatMessage[]>(PREVIEW_MESSAGES);
  const [details, setDetails] = useState<string | null>(null);
  const [events, setEvents] = useState<string[]>([]);
  const input = useRef<ChatInputHandle>(null);
  const theme = useMemo(() => roomTheme("previewroom"), []);
  const note = useCallback((line: string) => setEvents((list) => [...list.slice(-4), line]), []);
  const onRetry = useCallback((message: ChatMessage) => note("retry: " + (message.jobId ?? "")), [note]);
  const onReportIssue = useCallback((jobId: string, type: string) => note("report: " + jobId + " " + type), [note]);
  const onOpenPath = useCallback((path: string) => note("open: " + path), [note]);
  const onSend = useCallback((text: string) => {
    setMessages((list) => [
      ...list,
      {
        role: "user",
        content: text,
        nickname: "Ann",
        client_id: CLIENT,
        jobId: "temp-" + list.length,
        createdAt: new Date().toISOString(),
      },
    ]);
  }, []);
  return (
    <main className="messages-preview">
      <MessageList
        messages={messages}
        agentCommandStates={COMMAND_STATES}
        user={null}
        settings={settings}
        clientId={CLIENT}
        roomTheme={theme}
        onRetry={onRetry}
        onReportIssue={onReportIssue}
        onShowDetails={setDetails}
        agentCommandsEnabled
        onOpenWorkspacePath={onOpenPath}
        workspaceFiles={vfs}
      />
      <div className="messages-preview-events" data-testid="preview-events">
        {events.join(" | ")}
      </div>
      <ChatInput ref={input} onSend={onSend} placeholder={QUEUE_PLACEHOLDER} />
      {details && <JobDetailsModal jobId={details} onClose={() => setDetails(null)} loadJob={loadSampleJob} />}
    </main>
  );
}

export default MessagesPreview;
