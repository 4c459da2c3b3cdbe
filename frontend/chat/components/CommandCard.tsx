// The shell command an assistant reply asked the agent to run, with its state and output.
import { useEffect, useRef, useState } from "react";

/** The chat page's record of one reply's command. */
export interface AgentCommandState {
  /** "waiting": held until the user answers Run or Skip. */
  status: "running" | "waiting" | "completed" | "unverified" | string;
  command: string;
  output: string;
  exitCode?: number;
}

export const HISTORICAL_LINE = "Historical command · execution not recorded here";
export const NO_OUTPUT = "(command completed with no output)";
export const COPY_FAILED = "Failed to copy command output:";
export const WAITING_LABEL = "Command waiting:";
export const WAITING_LINE = "Waiting for Run or Skip...";
const COPIED_MS = 2000;

type CardState = "running" | "waiting" | "historical" | "failed" | "done";

export function CommandCard({ command, execution }: { command: string; execution: AgentCommandState | null }) {
  const [expanded, setExpanded] = useState(false);
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const status = execution?.status ?? "unverified";
  const waiting = status === "waiting";
  // A held command has no output yet either; it is drawn like a running one.
  const running = status === "running" || waiting;
  const historical = status === "unverified";
  const exitCode = typeof execution?.exitCode === "number" ? execution.exitCode : 0;
  const failed = !running && exitCode !== 0;
  const state: CardState = waiting
    ? "waiting"
    : running
      ? "running"
      : historical
        ? "historical"
        : failed
          ? "failed"
          : "done";
  const output = execution?.output ?? "";
  const open = expanded && !running;

  const icon = running ? (
    <span className="command-card-pulse" aria-hidden="true" />
  ) : historical ? (
    "?"
  ) : failed ? (
    "✕"
  ) : (
    "✓"
  );
  const label = waiting ? WAITING_LABEL : running ? "Running command:" : failed ? "Command failed:" : "Command:";
  const tooltip = waiting
    ? "Command waits for Run or Skip"
    : running
      ? "Command is executing..."
      : historical
        ? "Historical command; execution is not recorded on this client"
        : open
          ? "Click to collapse output"
          : "Click to expand output";

  async function copy() {
    if (output === "") return;
    try {
      await navigator.clipboard.writeText(output);
      setCopied(true);
      clearTimeout(copiedTimer.current);
      copiedTimer.current = setTimeout(() => setCopied(false), COPIED_MS);
    } catch (err) {
      console.error(COPY_FAILED, err);
    }
  }

  return (
    <div className={`command-card command-card-${state}${failed ? " command-card-has-failed" : ""}`}>
      {historical && <div className="command-card-history-note">{HISTORICAL_LINE}</div>}
      <div
        className="command-card-header"
        title={tooltip}
        role={running ? undefined : "button"}
        tabIndex={running ? undefined : 0}
        aria-expanded={running ? undefined : open}
        onClick={running ? undefined : () => setExpanded((value) => !value)}
        onKeyDown={
          running
            ? undefined
            : (event) => {
                if (event.key === "Enter" || event.key === " ") {
                  event.preventDefault();
                  setExpanded((value) => !value);
                }
              }
        }
      >
        <span className="command-card-icon">{icon}</span>
        <span className="command-card-label">{label}</span>
        <code className="command-card-command">{command}</code>
        {failed && <span className="command-card-badge">{"exit " + exitCode}</span>}
        <span className="command-card-toggle">
          {waiting ? WAITING_LINE : running ? "Executing..." : open ? "Hide output ▲" : "Show output ▼"}
        </span>
      </div>
      {open && (
        <div className="command-card-output">
          <div className="command-card-output-header">
            <code className="command-card-prompt">{"$ " + command}</code>
            <button
              type="button"
              className="command-card-copy"
              title="Copy output to clipboard"
              onClick={(event) => {
                event.stopPropagation();
                void copy();
              }}
            >
              {copied ? "✓ Copied" : "Copy"}
            </button>
          </div>
          <pre className="command-card-text">{output === "" ? NO_OUTPUT : output}</pre>
        </div>
      )}
    </div>
  );
}
