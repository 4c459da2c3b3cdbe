// A message as the chat view holds it (in memory only).
import type { ErrorDetails } from "../api/errorDetails";

export type ChatRole = "user" | "assistant" | "system" | "error";

export interface ChatMessage {
  /** One of `ChatRole`; a service may send others, which are kept and ranked last. */
  role: ChatRole | string;
  content: string;
  nickname?: string;
  client_id?: string;
  /** ISO 8601; the service's `created_at`. */
  createdAt?: string;
  /** The service's job id, or a local id with one of `LOCAL_JOB_PREFIXES`. */
  jobId?: string;
  status?: string;
  errorType?: "submission_failed" | "job_failed" | "job_timeout" | "banned" | "access_denied" | string;
  errorDetails?: ErrorDetails;
  /** A local notice that stays visible even where system messages are hidden. */
  isQueueNotice?: boolean;
  /** On an assistant message: the model tier and the model that wrote it. */
  tier?: string;
  model?: string;
  /** On an assistant message: the output of its exec command. */
  commandOutput?: string;
  commandExitCode?: number;
}

/** The id of a user's message until the service names its job. */
export const TEMP_JOB_PREFIX = "temp-";

export function isTempJobId(jobId: unknown): boolean {
  return typeof jobId === "string" && jobId.startsWith(TEMP_JOB_PREFIX);
}

/** Job ids made on the client; only the service's own ids are ever polled. */
export const LOCAL_JOB_PREFIXES: readonly string[] = [
  TEMP_JOB_PREFIX,
  "queue-",
  "sys-",
  "fallback-",
  "agent-error-",
  "byom-",
  "byom-sys-",
];

export function isLocalJobId(jobId: unknown): boolean {
  return typeof jobId === "string" && LOCAL_JOB_PREFIXES.some((prefix) => jobId.startsWith(prefix));
}
