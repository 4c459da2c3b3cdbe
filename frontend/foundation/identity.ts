import { getApiBase } from "./settings";
import { sha256Hex } from "./sha256";
import { isPlainRecord, readItem, readJson, removeItem, writeItem } from "./storage";
import {
  CLIENT_ID_KEY,
  IDENTITY_KEY,
  NICKNAME_KEY,
  SIGNED_IN_KEYS,
  TOKEN_BASE_KEY,
  TOKEN_KEY,
  USER_KEY,
} from "./storageKeys";

export const ADJECTIVES: readonly string[] = [
  "happy",
  "clever",
  "swift",
  "brave",
  "calm",
  "eager",
  "gentle",
  "keen",
  "proud",
  "witty",
  "bright",
  "fair",
  "grand",
  "noble",
  "quick",
  "kind",
  "bold",
  "cheerful",
  "curious",
  "daring",
  "dreamy",
  "earnest",
  "fancy",
  "friendly",
  "golden",
  "graceful",
  "honest",
  "jolly",
  "joyful",
  "lively",
  "loyal",
  "lucky",
  "mellow",
  "merry",
  "nimble",
  "patient",
  "peaceful",
  "playful",
  "polite",
  "quiet",
  "radiant",
  "ready",
  "serene",
  "shiny",
  "sincere",
  "smart",
  "snappy",
  "snowy",
  "sparkly",
  "spirited",
  "steady",
  "sunny",
  "thoughtful",
  "tidy",
  "vibrant",
  "warm",
  "wise",
  "wonderful",
  "zesty",
  "cosmic",
  "stellar",
  "amber",
  "azure",
  "silver",
];

export const ANIMALS: readonly string[] = [
  "panda",
  "tiger",
  "eagle",
  "dolphin",
  "phoenix",
  "dragon",
  "wolf",
  "hawk",
  "lion",
  "raven",
  "fox",
  "bear",
  "owl",
  "falcon",
  "jaguar",
  "otter",
  "badger",
  "beaver",
  "bison",
  "bobcat",
  "buffalo",
  "camel",
  "cheetah",
  "chipmunk",
  "deer",
  "elephant",
  "ferret",
  "finch",
  "gazelle",
  "gecko",
  "giraffe",
  "heron",
  "ibis",
  "koala",
  "lemur",
  "leopard",
  "lynx",
  "marmot",
  "meerkat",
  "moose",
  "narwhal",
  "ocelot",
  "osprey",
  "panther",
  "parrot",
  "pelican",
  "penguin",
  "puffin",
  "quail",
  "rabbit",
  "robin",
  "seal",
  "sparrow",
  "squirrel",
  "swan",
  "toucan",
  "turtle",
  "whale",
  "wombat",
  "yak",
  "zebra",
  "comet",
  "aurora",
  "nebula",
];

// The client id is all an anonymous owner shows to claim or delete a room,
// so its digits come from the platform's cryptographic source. 252 is the
// largest multiple of 36 below 256: bytes above it are dropped so every digit
// is equally likely.
const FRAGMENT_DIGITS = 13;
function randomFragment(): string {
  let fragment = "";
  const bytes = new Uint8Array(FRAGMENT_DIGITS * 2);
  while (fragment.length < FRAGMENT_DIGITS) {
    crypto.getRandomValues(bytes);
    for (const byte of bytes) {
      if (byte < 252 && fragment.length < FRAGMENT_DIGITS) fragment += (byte % 36).toString(36);
    }
  }
  return fragment;
}

export function makeClientId(): string {
  return `client_${randomFragment()}${randomFragment()}`;
}

// The id handed out last, so that a page whose storage fails keeps one
// identity, and writes it as soon as storage works again.
let rememberedId: string | null = null;
let storageFailed = false;

export function getClientId(): string {
  try {
    const stored = window.localStorage.getItem(CLIENT_ID_KEY);
    if (stored) {
      rememberedId = stored;
      storageFailed = false;
      return stored;
    }
    const id = storageFailed && rememberedId ? rememberedId : makeClientId();
    window.localStorage.setItem(CLIENT_ID_KEY, id);
    rememberedId = id;
    storageFailed = false;
    return id;
  } catch {
    storageFailed = true;
    if (!rememberedId) rememberedId = makeClientId();
    return rememberedId;
  }
}

/** 32-bit FNV-1a over UTF-16 code units, spread over two word lists and four digits. */
export function nicknameForClient(clientId: string): string {
  let hash = 2166136261;
  for (let i = 0; i < clientId.length; i++) {
    hash = Math.imul(hash ^ clientId.charCodeAt(i), 16777619) >>> 0;
  }
  let n = hash;
  const adjective = ADJECTIVES[n % 64];
  n = Math.floor(n / 64);
  const animal = ANIMALS[n % 64];
  n = Math.floor(n / 64);
  return adjective + animal + String(n % 10000).padStart(4, "0");
}

export function setNickname(clientId: string, nickname: string): string {
  writeItem(IDENTITY_KEY, JSON.stringify({ clientId, nickname }));
  writeItem(NICKNAME_KEY, nickname);
  return nickname;
}

export function getNickname(clientId: string = getClientId()): string {
  const parsed = readJson(IDENTITY_KEY);
  const record = isPlainRecord(parsed) ? parsed : null;
  if (record && record.clientId === clientId && typeof record.nickname === "string" && record.nickname.trim() !== "") {
    return record.nickname;
  }
  // The older single-key form only speaks for a page that never had a record;
  // a record for another id means that nickname belonged to another identity.
  let candidate = record ? "" : (readItem(NICKNAME_KEY) ?? "").trim();
  if (!candidate) candidate = nicknameForClient(clientId);
  return setNickname(clientId, candidate);
}

/** Stores the bearer token together with the service base that issued it. */
export function storeToken(token: string, base: string = getApiBase()): boolean {
  return writeItem(TOKEN_KEY, token) && writeItem(TOKEN_BASE_KEY, base);
}

/**
 * The stored bearer token when it was issued by `base`, else null. A token
 * from one service must never reach another one the settings point at later
 * (a custom base can be any server).
 */
export function getServiceToken(base: string = getApiBase()): string | null {
  const token = readItem(TOKEN_KEY);
  if (!token) return null;
  return readItem(TOKEN_BASE_KEY) === base ? token : null;
}

/**
 * One text naming the current session: service base, client id, a digest of
 * the token (so the token itself never sits in keys that get compared, kept
 * and possibly printed) and the signed-in user's id.
 */
export function sessionKey(): string {
  const user = readJson(USER_KEY);
  const userId = isPlainRecord(user) && user.id !== undefined ? user.id : null;
  const token = readItem(TOKEN_KEY);
  return JSON.stringify([
    getApiBase(),
    readItem(CLIENT_ID_KEY),
    token === null ? null : `sha256:${sha256Hex(token)}`,
    userId,
  ]);
}

export function signOutLocally(): string {
  for (const key of SIGNED_IN_KEYS) removeItem(key);
  const id = makeClientId();
  rememberedId = id;
  if (writeItem(CLIENT_ID_KEY, id)) {
    storageFailed = false;
  } else {
    // Leave no older id behind that getClientId would prefer over this one.
    removeItem(CLIENT_ID_KEY);
    storageFailed = true;
  }
  setNickname(id, nicknameForClient(id));
  return id;
}
