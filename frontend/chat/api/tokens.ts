// GET /api/tokens/balance: the daily token balance.
import { serviceFetch } from "./http";
import { isPlainRecord, optionalNumber } from "./read";

export interface TokenBalance {
  balance: number;
  /** Tokens granted by this very request; shown once. */
  granted: number;
  daily_grant: number;
  max_balance: number;
  total_spent: number;
  /** Set by the client when a debug value replaces `balance`. */
  debug_override?: number;
}

/** The balance record, missing or non-numeric fields as 0; null when the answer has no balance. */
export function readTokenBalance(body: unknown): TokenBalance | null {
  if (!isPlainRecord(body)) return null;
  const balance = optionalNumber(body.balance);
  if (balance === undefined) return null;
  const number = (value: unknown) => optionalNumber(value) ?? 0;
  return {
    balance,
    granted: number(body.granted),
    daily_grant: number(body.daily_grant),
    max_balance: number(body.max_balance),
    total_spent: number(body.total_spent),
  };
}

export function fetchTokenBalance(signal?: AbortSignal): Promise<Response> {
  return serviceFetch("/api/tokens/balance", { signal });
}
