// The restriction page's reading of a restriction record, its texts, the
// appeal and the two checks that find out whether the restriction has ended.
// No React here: the page renders what these functions answer.
import { getClientId, getNickname, getServiceToken } from "../../foundation/identity";
import { readItem, readJson, removeItem, writeItem } from "../../foundation/storage";
import {
  BAN_INFO_KEY,
  BAN_RELOAD_AT_KEY,
  CLIENT_ID_KEY,
  NICKNAME_KEY,
  appealSubmittedKey,
} from "../../foundation/storageKeys";
import { probeAccount, probeJobs, type ProbeIdentity } from "../api/auth";
import { sendFeedback } from "../api/feedback";
import { isPlainRecord } from "../api/read";
import { DEFAULT_RESTRICTION_REASON, type BanInfo } from "../api/restriction";
import { bodyText, readAnswer } from "./answers";

export const FALLBACK_BAN: Readonly<BanInfo> = Object.freeze({
  banned_reason: "tos_violation",
  ban_type: "temporary",
  reason: DEFAULT_RESTRICTION_REASON,
});

export const TOS_REASONS = ["csa_fetish", "model_subversion", "sexual_explicit", "harassment", "tos_violation"];

export const PERMANENT_TEXT = "This action is permanent.";
export const LIFTED_SOON_TEXT = "This restriction should be lifted soon.";
export const APPEAL_BLANK = "Please tell us why you believe this ban should be lifted.";
export const APPEAL_FAILED = "Failed to submit appeal. Please try again later.";

const MONTHS = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
];
const DAY_MS = 24 * 60 * 60 * 1000;

export type RestrictionView = "underage" | "care" | "general";

export interface RestrictionFlags {
  underage: boolean;
  resources: boolean;
  welfare: boolean;
  permanent: boolean;
  mayAppeal: boolean;
}

export function flagsOf(ban: BanInfo): RestrictionFlags {
  const underage = ban.banned_reason === "underage" || ban.ban_type === "age";
  return {
    underage,
    resources: ban.show_resources === true || ban.has_self_harm === true || ban.ban_type === "selfharm",
    welfare: ban.show_welfare === true,
    permanent: ban.ban_type === "permanent",
    mayAppeal: !underage,
  };
}

export function viewOf(ban: BanInfo): RestrictionView {
  const flags = flagsOf(ban);
  if (flags.underage) return "underage";
  if (flags.resources) return "care";
  return "general";
}

export function generalHeading(ban: BanInfo): string {
  return TOS_REASONS.includes(String(ban.banned_reason)) ? "Terms of Service Violation" : "Access Restricted";
}

/** The end of the restriction in ms, or null when absent or not a date at all. */
export function expiryOf(ban: BanInfo): number | null {
  const value = ban.expires_at;
  if (typeof value !== "string" && typeof value !== "number") return null;
  const ms = typeof value === "number" ? value : Date.parse(value);
  return Number.isFinite(ms) ? ms : null;
}

/** How long the restriction lasts, or null when nothing is to be said. */
export function durationText(ban: BanInfo, now: number = Date.now()): string | null {
  const flags = flagsOf(ban);
  const expiry = expiryOf(ban);
  if (ban.show_duration === true && expiry !== null) {
    const days = Math.ceil((expiry - now) / DAY_MS);
    if (flags.permanent || days > 36_500) return PERMANENT_TEXT;
    if (flags.underage) {
      const date = new Date(expiry);
      return `This restriction is scheduled to be lifted on ${MONTHS[date.getMonth()]} ${date.getDate()}, ${date.getFullYear()}.`;
    }
    if (days > 0) return `This restriction will be lifted in approximately ${days} day${days === 1 ? "" : "s"}.`;
    return LIFTED_SOON_TEXT;
  }
  return flags.permanent ? PERMANENT_TEXT : null;
}

/** The stored record, or null when there is none or it does not parse as one. */
export function storedBan(): BanInfo | null {
  const value = readJson(BAN_INFO_KEY);
  return isPlainRecord(value) ? (value as BanInfo) : null;
}

export function appealSent(ban: BanInfo): boolean {
  return readItem(appealSubmittedKey(ban.banned_at as string | undefined)) === "true";
}

export function markAppealSent(ban: BanInfo): void {
  writeItem(appealSubmittedKey(ban.banned_at as string | undefined), "true");
}

/** The identity of this page's session: the token only for the base it was issued by. */
export function pageIdentity(clientId?: string | null): ProbeIdentity {
  return { clientId: clientId ?? readItem(CLIENT_ID_KEY) ?? getClientId(), token: getServiceToken() };
}

export function pageNickname(clientId: string | null): string | null {
  const stored = readItem(NICKNAME_KEY);
  if (stored) return stored;
  return clientId ? getNickname(clientId) : null;
}

function environment(): "canary" | "prod" {
  return window.location.hostname.includes("canary") ? "canary" : "prod";
}

export interface AppealInput {
  message: string;
  email: string;
  clientId: string | null;
  nickname: string | null;
}

export function appealBody(ban: BanInfo, input: AppealInput): Record<string, unknown> {
  const body: Record<string, unknown> = { type: "appeal", message: input.message };
  if (input.email !== "") body.email = input.email;
  if (input.clientId) body.client_id = input.clientId;
  if (input.nickname) body.nickname = input.nickname;
  body.environment = environment();
  body.origin = window.location.origin;
  if (typeof ban.reason === "string") body.ban_reason = ban.reason;
  if (typeof ban.ban_type === "string") body.ban_type = ban.ban_type;
  if (typeof ban.banned_reason === "string") body.banned_reason = ban.banned_reason;
  return body;
}

/** Sends the appeal; answers null when it went through, else the text to show. */
export async function submitAppeal(
  ban: BanInfo,
  input: AppealInput,
  send: typeof sendFeedback = sendFeedback,
): Promise<string | null> {
  if (input.message.trim() === "") return APPEAL_BLANK;
  try {
    const answer = await readAnswer(await send(appealBody(ban, input)));
    if (answer.ok) {
      markAppealSent(ban);
      return null;
    }
    return bodyText(answer.body, "error") ?? APPEAL_FAILED;
  } catch {
    return APPEAL_FAILED;
  }
}

/**
 * Reloads guard: an automatic way out of the restriction reloads the page at
 * most once in this span, so two parts of the page that disagree about the
 * restriction can never reload it in a loop.
 */
export const AUTO_RELOAD_SPAN_MS = 30_000;

export interface ReloadGuard {
  /** Whether a reload may happen now; notes it when it may. */
  take(now?: number): boolean;
}

export const sessionReloadGuard: ReloadGuard = {
  take(now = Date.now()) {
    let last = NaN;
    try {
      last = Number(window.sessionStorage.getItem(BAN_RELOAD_AT_KEY));
    } catch {
      // Without session storage every reload counts as the first.
    }
    if (Number.isFinite(last) && last > 0 && now - last >= 0 && now - last < AUTO_RELOAD_SPAN_MS) return false;
    try {
      window.sessionStorage.setItem(BAN_RELOAD_AT_KEY, String(now));
    } catch {
      // As above.
    }
    return true;
  },
};

export interface RestrictionPort {
  probeAccount: typeof probeAccount;
  probeJobs: typeof probeJobs;
  reload(): void;
  guard: ReloadGuard;
}

export interface PageWindow {
  location: { hash: string; reload(): void };
  history: { state: unknown; replaceState(state: unknown, unused: string, url: string): void };
}

/**
 * Loads the page afresh so that the home route decides what to show. On the
 * "/banned" route itself a plain reload would only bring this page back, with
 * the restriction already gone, so that route is left for the home route.
 */
export function reloadOutOfRestriction(win: PageWindow = window): void {
  if (/^#\/banned(?:[/?]|$)/.test(win.location.hash)) win.history.replaceState(win.history.state, "", "#/");
  win.location.reload();
}

export const pageRestrictionPort: RestrictionPort = {
  probeAccount,
  probeJobs,
  reload: () => reloadOutOfRestriction(),
  guard: sessionReloadGuard,
};

function liftAndReload(port: RestrictionPort): void {
  removeItem(BAN_INFO_KEY);
  port.reload();
}

/**
 * The check when the page is first shown. A new record is stored for the
 * next load; an answer that the session is fine lifts the restriction, once
 * per guard span. Anything else changes nothing.
 */
export async function firstCheck(identity: ProbeIdentity, port: RestrictionPort = pageRestrictionPort): Promise<void> {
  let answer;
  try {
    answer = await readAnswer(await port.probeAccount(identity));
  } catch {
    return;
  }
  if (answer.status === 403) {
    const body = isPlainRecord(answer.body) ? answer.body : {};
    if (isPlainRecord(body.ban_info)) writeItem(BAN_INFO_KEY, JSON.stringify(body.ban_info));
    return;
  }
  if ((answer.ok || answer.status === 401) && port.guard.take()) liftAndReload(port);
}

export type RecheckResult = "still-restricted" | "reloading";

/**
 * "Check if my access has been restored". A refusal with another reason
 * stores that record; any answer but a refusal or a server failure means the
 * restriction check passed. Server failures and network errors prove nothing
 * and count as "still restricted".
 */
export async function recheck(
  shown: BanInfo,
  identity: ProbeIdentity,
  port: RestrictionPort = pageRestrictionPort,
): Promise<RecheckResult> {
  let answer;
  try {
    answer = await readAnswer(await port.probeJobs(identity));
  } catch {
    return "still-restricted";
  }
  if (answer.status >= 500) return "still-restricted";
  if (answer.status !== 403) {
    liftAndReload(port);
    return "reloading";
  }
  const body = isPlainRecord(answer.body) ? answer.body : {};
  if (isPlainRecord(body.ban_info) && body.ban_info.banned_reason !== shown.banned_reason) {
    writeItem(BAN_INFO_KEY, JSON.stringify(body.ban_info));
    port.reload();
    return "reloading";
  }
  return "still-restricted";
}
