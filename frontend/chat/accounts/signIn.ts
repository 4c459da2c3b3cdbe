// What the sign-in dialog sends and how it reads the answer, apart from the
// dialog itself. Storing happens only once the whole answer has been judged
// good, so a strange answer never leaves half an account behind.
import { storeToken } from "../../foundation/identity";
import { removeItem, writeItem } from "../../foundation/storage";
import { USER_KEY } from "../../foundation/storageKeys";
import { forgotPassword, login, register } from "../api/auth";
import { isPlainRecord } from "../api/read";
import type { ChatUser } from "../api/auth";
import { bodyText, readAnswer } from "./answers";

export type AuthMode = "login" | "register" | "forgot-password";

export const CHOOSE_UPDATES = "Please choose whether you'd like to receive updates.";
export const AUTH_FAILED = "Authentication failed";
export const NETWORK_ERROR = "Network error. Please try again.";
export const RESET_LINK_SENT = "If an account exists, a password reset link has been sent.";
export const NOT_STORED = "Your account could not be saved in this browser.";

export interface AuthFields {
  /** "Email or Username" in login mode, "Email" otherwise. */
  email: string;
  username: string;
  password: string;
  /** Registration only. */
  marketingOptIn: boolean;
}

export type AuthOutcome =
  { kind: "error"; text: string } | { kind: "reset-sent"; text: string } | { kind: "signed-in"; user: ChatUser };

export interface AuthPort {
  login: typeof login;
  register: typeof register;
  forgotPassword: typeof forgotPassword;
  /** Stores the record and, when there is one, the token; false when storage refused. */
  store(user: ChatUser, token: string | undefined): boolean;
}

export const pageAuthPort: AuthPort = {
  login,
  register,
  forgotPassword,
  store(user, token) {
    if (!writeItem(USER_KEY, JSON.stringify(user))) return false;
    if (token === undefined || storeToken(token)) return true;
    removeItem(USER_KEY);
    return false;
  },
};

function send(mode: AuthMode, fields: AuthFields, port: AuthPort): Promise<Response> {
  if (mode === "login") {
    return port.login({ email: fields.email, username: fields.email, password: fields.password });
  }
  if (mode === "register") {
    return port.register({
      email: fields.email,
      username: fields.username,
      password: fields.password,
      marketing_opt_in: fields.marketingOptIn,
    });
  }
  return port.forgotPassword(fields.email);
}

/** Sends the mode's request and judges its answer; never throws. */
export async function submitAuth(
  mode: AuthMode,
  fields: AuthFields,
  port: AuthPort = pageAuthPort,
): Promise<AuthOutcome> {
  let answer;
  try {
    answer = await readAnswer(await send(mode, fields, port));
  } catch {
    return { kind: "error", text: NETWORK_ERROR };
  }
  if (!answer.isJson) return { kind: "error", text: NETWORK_ERROR };
  if (!answer.ok) return { kind: "error", text: bodyText(answer.body, "error", "message") ?? AUTH_FAILED };
  if (mode === "forgot-password") return { kind: "reset-sent", text: RESET_LINK_SENT };
  const body = isPlainRecord(answer.body) ? answer.body : {};
  const user = body.user;
  const token = body.token;
  // A success without an account record, or with a token we could not send
  // back, is no sign-in: nothing is stored.
  if (!isPlainRecord(user)) return { kind: "error", text: AUTH_FAILED };
  if (token !== undefined && token !== null && (typeof token !== "string" || token === "")) {
    return { kind: "error", text: AUTH_FAILED };
  }
  if (!port.store(user as ChatUser, typeof token === "string" ? token : undefined)) {
    return { kind: "error", text: NOT_STORED };
  }
  return { kind: "signed-in", user: user as ChatUser };
}
