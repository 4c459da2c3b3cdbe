// The e-mail verification dialog's two requests and the two link pages'
// requests, each judged by its status with the fixed fallbacks of the page.
import { getServiceToken } from "../../foundation/identity";
import { readJson, writeItem } from "../../foundation/storage";
import { USER_KEY } from "../../foundation/storageKeys";
import { changeEmailPlain, resendVerification, resendVerificationPlain, resetPassword, verifyEmail } from "../api/auth";
import { isPlainRecord } from "../api/read";
import { bodyString, bodyText, failureMessage, readAnswer } from "./answers";

export const CONNECTION_ERROR = "Network error. Please check your connection and try again.";
export const RESEND_FAILED = "Failed to resend verification email.";
export const UPDATE_FAILED = "Failed to update email.";
export const ENTER_VALID_EMAIL = "Please enter a valid email address.";

export type Outcome = { ok: true; text: string } | { ok: false; text: string };

const session = () => ({ token: getServiceToken() });

export async function resendFromDialog(email: unknown, send = resendVerificationPlain): Promise<Outcome> {
  let answer;
  try {
    answer = await readAnswer(await send(session()));
  } catch {
    return { ok: false, text: CONNECTION_ERROR };
  }
  if (answer.ok) {
    const where = typeof email === "string" && email !== "" ? email : "your email";
    return { ok: true, text: `Verification link sent to ${where}! Please check your inbox and spam folder.` };
  }
  return { ok: false, text: bodyText(answer.body, "error", "message") ?? RESEND_FAILED };
}

/** Puts the new address into the stored account, marked unverified; an unreadable record stays. */
export function storeChangedEmail(email: string): void {
  const user = readJson(USER_KEY);
  if (!isPlainRecord(user)) return;
  writeItem(USER_KEY, JSON.stringify({ ...user, email, email_verified: false }));
}

export async function changeEmailFromDialog(email: string, send = changeEmailPlain): Promise<Outcome> {
  let answer;
  try {
    answer = await readAnswer(await send(email, session()));
  } catch {
    return { ok: false, text: CONNECTION_ERROR };
  }
  if (!answer.ok) return { ok: false, text: bodyText(answer.body, "error", "message") ?? UPDATE_FAILED };
  storeChangedEmail(email);
  return { ok: true, text: `Email updated to ${email}! A new verification email has been dispatched.` };
}

// ---- /verify-email ----

export const VERIFYING = "Verifying email...";
export const NO_TOKEN = "Invalid link: No token provided";
export const VERIFIED = "Email verified! Redirecting to chat...";
export const EXPIRED = "Your verification link has expired.";
export const RESEND_SENT = "A new verification email has been sent! Check your inbox.";
export const RESEND_STATUS = "New verification email sent. Please check your inbox.";
export const RESEND_PAGE_FAILED = "Failed to resend. Please try logging in first.";

export type VerifyOutcome =
  { kind: "verified"; text: string } | { kind: "expired"; text: string } | { kind: "failed"; text: string };

export async function verifyToken(token: string, send = verifyEmail): Promise<VerifyOutcome> {
  let answer;
  try {
    answer = await readAnswer(await send(token));
  } catch (error) {
    return { kind: "failed", text: `Error: ${failureMessage(error)}` };
  }
  if (!answer.isJson) return { kind: "failed", text: "Error: The answer was not readable." };
  if (answer.status === 200) return { kind: "verified", text: VERIFIED };
  if (answer.status === 410) return { kind: "expired", text: bodyText(answer.body, "message") ?? EXPIRED };
  const why = bodyText(answer.body, "message") ?? bodyString(answer.body) ?? "Unknown error";
  return { kind: "failed", text: `Verification failed: ${why}` };
}

export type ResendOutcome = { kind: "sent" } | { kind: "needs-sign-in" } | { kind: "failed"; text: string };

export async function resendFromPage(send = resendVerification): Promise<ResendOutcome> {
  let answer;
  try {
    answer = await readAnswer(await send());
  } catch (error) {
    return { kind: "failed", text: `Error: ${failureMessage(error)}` };
  }
  if (answer.status === 200) return { kind: "sent" };
  if (answer.status === 401) return { kind: "needs-sign-in" };
  return { kind: "failed", text: bodyText(answer.body, "message", "error") ?? RESEND_PAGE_FAILED };
}

// ---- /reset-password ----

export const NO_RESET_TOKEN = "Invalid link: No reset token provided.";
export const RESETTING = "Resetting password...";
export const TOO_SHORT = "Password must be at least 6 characters";
export const MISMATCH = "Passwords do not match";
export const RESET_FAILED = "Reset failed";

export function resetInputError(password: string, confirmation: string): string | null {
  if (password.length < 6) return TOO_SHORT;
  if (password !== confirmation) return MISMATCH;
  return null;
}

export async function resetWithToken(token: string, password: string, send = resetPassword): Promise<Outcome> {
  let answer;
  try {
    answer = await readAnswer(await send(token, password));
  } catch (error) {
    return { ok: false, text: `Error: ${failureMessage(error)}` };
  }
  if (answer.status === 200) return { ok: true, text: "" };
  return { ok: false, text: bodyText(answer.body, "message") ?? bodyString(answer.body) ?? RESET_FAILED };
}
