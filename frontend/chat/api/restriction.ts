// Restriction answers: a 403 whose JSON body has `banned` true or holds
// `ban_info` carries the restriction record.
import { isPlainRecord } from "./read";

/** The service's restriction record; every field may be missing. */
export interface BanInfo {
  banned?: boolean;
  banned_reason?: string;
  ban_type?: string;
  banned_at?: string;
  reason?: string;
  expires_at?: string;
  show_duration?: boolean;
  show_resources?: boolean;
  has_self_harm?: boolean;
  [field: string]: unknown;
}

export const DEFAULT_RESTRICTION_REASON = "Your access has been restricted.";

/** The record a restriction body carries (its `ban_info`, or itself), else null. */
export function restrictionOf(body: unknown): BanInfo | null {
  if (!isPlainRecord(body)) return null;
  if (isPlainRecord(body.ban_info)) return body.ban_info as BanInfo;
  if (body.banned === true) return body as BanInfo;
  return null;
}

/** A 403 answer's restriction record, or null when the answer is none. */
export function readRestriction(status: number, body: unknown): BanInfo | null {
  return status === 403 ? restrictionOf(body) : null;
}

/**
 * Room creation treats every 403 as a restriction; a body without a record
 * gives this fallback, its text (when the body is one) as the reason.
 */
export function createRoomRestriction(body: unknown): BanInfo {
  const record = restrictionOf(body);
  if (record) return record;
  return {
    banned_reason: "tos_violation",
    ban_type: "temporary",
    reason: typeof body === "string" && body.trim() !== "" ? body : DEFAULT_RESTRICTION_REASON,
  };
}
