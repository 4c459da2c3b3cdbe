// The account endpoints. The service answers them under the base and under
// the API root alike; each function names the form its callers use.
import { plainFetch, serviceFetch } from "./http";
import { bearerHeader, type PlainSession } from "./rooms";

/** GET base/auth/me: the session check, with its client id in the query and a header. */
export function checkSession(clientId: string | null, session: PlainSession): Promise<Response> {
  const headers = bearerHeader(session.token);
  if (clientId) headers["X-Client-ID"] = clientId;
  return plainFetch("/auth/me", { query: { client_id: clientId }, headers, credentials: "include" });
}

export function logout(): Promise<Response> {
  return plainFetch("/auth/logout", { method: "POST", credentials: "include" });
}

export interface ClaimRooms {
  clientId: string;
  roomId?: string | null;
}

/** POST /api/claim-rooms: the anonymous client's rooms move to the signed-in user. */
export function claimRooms(claim: ClaimRooms, plain?: PlainSession): Promise<Response> {
  const json: Record<string, string> = { client_id: claim.clientId };
  if (claim.roomId) json.room_id = claim.roomId;
  if (!plain)
    return serviceFetch("/api/claim-rooms", { method: "POST", json, headers: { "X-Client-Id": claim.clientId } });
  // The client id in the body names the rooms; the header is what shows they are this client's.
  return plainFetch("/api/claim-rooms", {
    method: "POST",
    json,
    credentials: "include",
    headers: { ...bearerHeader(plain.token), "X-Client-Id": claim.clientId },
  });
}

export interface LoginBody {
  email: string;
  username: string;
  password: string;
}
export interface RegisterBody extends LoginBody {
  marketing_opt_in: boolean;
}

export function login(body: LoginBody): Promise<Response> {
  return plainFetch("/auth/login", { method: "POST", json: body, credentials: "include" });
}

export function register(body: RegisterBody): Promise<Response> {
  return plainFetch("/auth/register", { method: "POST", json: body, credentials: "include" });
}

export function forgotPassword(email: string): Promise<Response> {
  return plainFetch("/auth/forgot-password", { method: "POST", json: { email }, credentials: "include" });
}

/** The verification dialog's e-mail change (base form, web view fetch). */
export function changeEmailPlain(email: string, session: PlainSession): Promise<Response> {
  return plainFetch("/auth/me/email", {
    method: "PUT",
    json: { email },
    credentials: "include",
    headers: bearerHeader(session.token),
  });
}

/** The verification dialog's "send again" (base form, web view fetch, no body). */
export function resendVerificationPlain(session: PlainSession): Promise<Response> {
  return plainFetch("/auth/me/email/verify", {
    method: "POST",
    credentials: "include",
    headers: bearerHeader(session.token),
  });
}

/** The account panel's e-mail change (API form, through the bridge). */
export function changeEmail(email: string): Promise<Response> {
  return serviceFetch("/api/auth/me/email", { method: "PUT", json: { email } });
}

export function resendVerification(): Promise<Response> {
  return serviceFetch("/api/auth/me/email/verify", { method: "POST" });
}

export function verifyEmail(token: string): Promise<Response> {
  return serviceFetch("/api/auth/verify-email", { method: "POST", json: { token } });
}

export function resetPassword(token: string, newPassword: string): Promise<Response> {
  return serviceFetch("/api/auth/reset-password", {
    method: "POST",
    json: { token, new_password: newPassword },
  });
}

export function setMarketingPreference(optIn: boolean): Promise<Response> {
  return serviceFetch("/auth/me/preferences", { method: "PUT", json: { marketing_opt_in: optIn } });
}

/** Who the restriction page speaks for: the same identity the session check sends. */
export interface ProbeIdentity {
  clientId: string | null;
  token: string | null;
}

function probeHeaders(identity: ProbeIdentity): Record<string, string> {
  const headers = bearerHeader(identity.token);
  if (identity.clientId) headers["X-Client-Id"] = identity.clientId;
  return headers;
}

/**
 * The restriction page's check when it is first shown. It carries the
 * session's identity: asked anonymously, the service would answer "not signed
 * in", which reads as "no longer restricted", and the page would reload into
 * the same restriction again and again.
 */
export function probeAccount(identity: ProbeIdentity): Promise<Response> {
  return plainFetch("/api/auth/me", {
    query: { client_id: identity.clientId },
    headers: probeHeaders(identity),
    credentials: "include",
  });
}

/** The restriction page's re-check: an empty economy job the service refuses while restricted. */
export function probeJobs(identity: ProbeIdentity): Promise<Response> {
  return plainFetch("/api/jobs", {
    method: "POST",
    json: { type: "txt2txt", prompt: "", tier: "economy" },
    headers: probeHeaders(identity),
    credentials: "include",
  });
}

/** The signed-in user as the service reports it. */
export type ChatUser = Record<string, unknown> & {
  id?: unknown;
  username?: unknown;
  email?: unknown;
  email_verified?: unknown;
};
