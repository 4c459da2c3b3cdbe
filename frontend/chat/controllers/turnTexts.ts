// The turns' timings and texts, one place for each (the send, the job poll and the
// agent's follow-ups all use them).
import { PRODUCT_NAME } from "../../foundation/product";

// ---- timing ----

export const JOB_POLL_MS = 1_000;
export const SOFT_TIMEOUT_MS = 120_000;
export const HARD_TIMEOUT_MS = 300_000;
export const DEBUG_SOFT_TIMEOUT_MS = 10_000;
export const DEBUG_HARD_TIMEOUT_MS = 30_000;
export const FOLLOW_UP_POLL_MS = 1_500;
export const FOLLOW_UP_LIMIT_MS = 300_000;
export const DEBUG_FOLLOW_UP_LIMIT_MS = 30_000;
/** A finished follow-up without text is fetched this many times more before the loop gives up on it. */
export const EMPTY_FOLLOW_UP_REFETCHES = 3;
export const RETRY_DELAY_MS = 50;
export const HISTORY_LIMIT = 50;
export const FOLLOW_UP_HISTORY_LIMIT = 10;

// ---- texts ----

export const BOT_NAME = PRODUCT_NAME;
export const OWN_MODEL_NICKNAME = "Assistant";
export const SYSTEM_NICKNAME = "SYSTEM";
export const STALE_SESSION = "This workspace session is no longer available.";
export const ROOM_GONE = "This room is no longer available.";
export const FALLBACK_NOTICE =
  "Token balance exhausted — switching to Economy and continuing the request. Completed file commands will not be rerun.";
export const queueNotice = (text: string): string => `(queued: "${text}" — will be sent after current reply completes)`;
export const queuedDropped = (text: string): string =>
  `(not sent: "${text}" — the room or session it was typed in is no longer open)`;
export const DEBUG_ON = "Debug mode enabled. Next message will include file system access.";
export const DEBUG_SLOW = "Debug: Using aggressive 10s/30s timeouts";
export const DEBUG_NORMAL = "Debug: Normal timeouts restored";
export const DEBUG_ABANDON = "Debug: Will simulate job abandonment after soft timeout";
export const SEND_FAILED_PREFIX = "Failed to send message: ";
export const BALANCE_LOW = "⚡ Token balance low — switching to Economy (always available).";
export const SIGN_IN_FOR_TOKENS = " Sign in for more daily tokens.";
export const DEBUG_SIMULATED = " [DEBUG SIMULATED]";
export const BACKEND_ERROR_PREFIX = "Backend error: ";
export const JOB_TIMED_OUT = "Request timed out after 5 minutes. Retry free within 30 minutes — tap below.";
export const JOB_ABANDONED = "Job was abandoned. Tap retry below — retries within 30 minutes are free.";
export const JOB_FAILED = "The request failed. Tap retry below — retries within 30 minutes are free.";
export const FOLLOW_UP_TIMED_OUT = "The command ran, but its AI follow-up timed out. The command was not rerun.";
export const LOOP_STOPPED_PREFIX = "Agent tools stopped: ";
export const SYSTEM_JOB_FAILED_PREFIX = "Failed to submit system job: ";
export const NO_JOB_ID = "The service did not name the submitted job.";
export const QUEUED_INPUT_HEADER = "\n\nQueued user input (received while the command ran):\n";
export const QUEUED_INPUT_FOOTER = "\nRespond to these messages as well as the command output.";
/** What the model hears when the user skips a command it asked for in a shared room. */
export const COMMAND_DECLINED = "The user declined to run this command.";
export const agentJobEnded = (status: string): string => `Agent job ${status}`;
export const historyFailed = (status: number): string => `History request failed: HTTP ${status}`;
