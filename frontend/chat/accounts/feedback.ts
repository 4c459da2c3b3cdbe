// The bodies of the feedback dialog and the contact form, and how both read
// the service's answer. The error details that go along are the capped,
// redacted record of the chat client: they never hold a token, a password or
// a request body.
import { appendErrorDetails, type ErrorDetails } from "../api/errorDetails";
import { sendFeedback } from "../api/feedback";
import { bodyText, readAnswer } from "./answers";
import { isTempJobId } from "../model/chatMessage";

export const TOO_MANY = "Too many submissions. Please try again later.";
export const REPORT_FAILED = "Failed to send. Please try again.";
export const CONTACT_FAILED = "Failed to send message. Please try again or email us directly.";

export interface ReportInput {
  jobId?: string;
  lastSubmittedJobId?: string | null;
  errorType?: string;
  errorDetails?: ErrorDetails | null;
  clientId?: string | null;
  nickname?: string | null;
}

export type ReportMode = "feedback" | "report";

export function reportModeOf(errorType: string | undefined): ReportMode {
  return !errorType || errorType === "feedback" ? "feedback" : "report";
}

export const EMPTY_TEXT: Record<ReportMode, string> = {
  feedback: "(No message)",
  report: "(No details provided)",
};

function environment(): "canary" | "prod" {
  return window.location.hostname.includes("canary") ? "canary" : "prod";
}

/** The service's job ids only; the page's own stand-ins name no job there. */
export function reportedJobId(jobId: string | undefined): string | null {
  if (!jobId || jobId.startsWith("debug-stub-") || isTempJobId(jobId)) return null;
  return jobId;
}

export function reportBody(text: string, input: ReportInput): Record<string, unknown> {
  const mode = reportModeOf(input.errorType);
  const body: Record<string, unknown> = {
    type: mode === "feedback" ? "feedback" : "bug_report",
    message: appendErrorDetails(text === "" ? EMPTY_TEXT[mode] : text, input.errorDetails),
  };
  if (input.errorDetails) body.diagnostics = input.errorDetails;
  body.job_id = reportedJobId(input.jobId);
  body.last_submitted_job_id = input.lastSubmittedJobId || null;
  body.client_id = input.clientId || null;
  body.nickname = input.nickname || null;
  body.error_type = input.errorType || "feedback";
  body.environment = environment();
  body.origin = window.location.origin;
  return body;
}

export interface ContactInput {
  name: string;
  email: string;
  subject: string;
  message: string;
}

export function contactBody(input: ContactInput): Record<string, unknown> {
  return {
    type: "feedback",
    message: input.message === "" ? "(No message)" : input.message,
    nickname: input.name === "" ? "Anonymous" : input.name,
    email: input.email,
    subject: input.subject,
    environment: environment(),
    origin: window.location.origin,
  };
}

/** Sends a feedback body; answers null when it went through, else the text to show. */
export async function sendFeedbackBody(
  body: Record<string, unknown>,
  via: "plain" | "service",
  fallback: string,
  send: typeof sendFeedback = sendFeedback,
): Promise<string | null> {
  try {
    const answer = await readAnswer(await send(body, via));
    if (answer.ok) return null;
    if (answer.status === 429) return TOO_MANY;
    return bodyText(answer.body, "error") ?? fallback;
  } catch {
    return fallback;
  }
}
