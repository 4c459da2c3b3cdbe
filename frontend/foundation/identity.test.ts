import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PRODUCTION_ORIGIN } from "./hosts";
import { sha256Hex } from "./sha256";

// The module keeps the last id in memory; each test gets a fresh page.
async function freshIdentity() {
  vi.resetModules();
  return import("./identity");
}

const ID_FORMAT = /^client_[0-9a-z]{1,26}$/;

beforeEach(() => localStorage.clear());
afterEach(() => vi.restoreAllMocks());

describe("nicknameForClient", () => {
  it.each([
    // FNV-1a needs 32-bit multiplication (Math.imul) and code units, not bytes.
    ["abc", "fairlynx7646"],
    ["", "eagertoucan8841"],
    ["client_x", "spiritedwolf1949"],
  ])("%j gives %s", async (id, nickname) => {
    const { nicknameForClient } = await freshIdentity();
    expect(nicknameForClient(id)).toBe(nickname);
    expect(nicknameForClient(id)).toBe(nickname);
  });

  it("hashes UTF-16 code units, so a character outside the BMP counts twice", async () => {
    const { nicknameForClient } = await freshIdentity();
    expect(nicknameForClient("😀")).toBe(nicknameForClient("\ud83d\ude00"));
    expect(nicknameForClient("😀")).not.toBe(nicknameForClient("\ud83d"));
  });

  it("keeps the word lists at 64 entries each", async () => {
    const { ADJECTIVES, ANIMALS } = await freshIdentity();
    expect([ADJECTIVES.length, ANIMALS.length]).toEqual([64, 64]);
    expect([ADJECTIVES[11], ANIMALS[36], ADJECTIVES[63], ANIMALS[63]]).toEqual(["fair", "lynx", "silver", "nebula"]);
  });
});

describe("getClientId", () => {
  it("makes an id once, stores it and answers it afterwards", async () => {
    const { getClientId } = await freshIdentity();
    const id = getClientId();
    expect(id).toMatch(ID_FORMAT);
    expect(localStorage.getItem("ostrilon_client_id")).toBe(id);
    expect(getClientId()).toBe(id);
  });

  it("answers a stored id as it is", async () => {
    localStorage.setItem("ostrilon_client_id", "client_stored");
    const { getClientId } = await freshIdentity();
    expect(getClientId()).toBe("client_stored");
  });

  it("draws its digits from the cryptographic source", async () => {
    const random = vi.spyOn(crypto, "getRandomValues");
    const mathRandom = vi.spyOn(Math, "random");
    const { makeClientId } = await freshIdentity();
    const ids = new Set(Array.from({ length: 50 }, makeClientId));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(/^client_[0-9a-z]{26}$/);
    expect(random).toHaveBeenCalled();
    expect(mathRandom).not.toHaveBeenCalled();
  });

  it("keeps one id while storage fails and writes it once storage works again", async () => {
    const { getClientId } = await freshIdentity();
    const getItem = vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new DOMException("denied", "SecurityError");
    });
    const first = getClientId();
    expect(getClientId()).toBe(first);
    expect(first).toMatch(ID_FORMAT);
    getItem.mockRestore();
    expect(getClientId()).toBe(first);
    expect(localStorage.getItem("ostrilon_client_id")).toBe(first);
  });

  it("keeps its id when only writes fail", async () => {
    const { getClientId } = await freshIdentity();
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const first = getClientId();
    expect(getClientId()).toBe(first);
  });
});

describe("getNickname and setNickname", () => {
  const record = (clientId: string, nickname: string) =>
    localStorage.setItem("ostrilon_anonymous_identity", JSON.stringify({ clientId, nickname }));

  it.each([
    [
      "a record for another id (the older key is not consulted)",
      () => {
        record("other", "bob");
        localStorage.setItem("ostrilon_nickname", "legacy");
      },
      "fairlynx7646",
    ],
    ["a blank nickname in the record", () => record("abc", "   "), "fairlynx7646"],
    ["no record, the older key set", () => localStorage.setItem("ostrilon_nickname", "  old  "), "old"],
    ["no record, the older key blank", () => localStorage.setItem("ostrilon_nickname", "  "), "fairlynx7646"],
    ["an unparsable record", () => localStorage.setItem("ostrilon_anonymous_identity", "{"), "fairlynx7646"],
    ["nothing stored", () => {}, "fairlynx7646"],
  ])("%s", async (_name, arrange, expected) => {
    arrange();
    const { getNickname } = await freshIdentity();
    expect(getNickname("abc")).toBe(expected);
    expect(JSON.parse(localStorage.getItem("ostrilon_anonymous_identity")!)).toEqual({
      clientId: "abc",
      nickname: expected,
    });
    expect(localStorage.getItem("ostrilon_nickname")).toBe(expected);
  });

  it("answers this id's record as stored, trailing blank included, and writes nothing", async () => {
    record("abc", "bob ");
    const { getNickname } = await freshIdentity();
    const setItem = vi.spyOn(Storage.prototype, "setItem");
    expect(getNickname("abc")).toBe("bob ");
    expect(setItem).not.toHaveBeenCalled();
  });

  it("defaults to the current client id", async () => {
    localStorage.setItem("ostrilon_client_id", "abc");
    const { getNickname } = await freshIdentity();
    expect(getNickname()).toBe("fairlynx7646");
  });

  it("survives storage that throws", async () => {
    const { getNickname, setNickname } = await freshIdentity();
    vi.spyOn(Storage.prototype, "getItem").mockImplementation(() => {
      throw new Error("no storage");
    });
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new Error("no storage");
    });
    expect(getNickname("abc")).toBe("fairlynx7646");
    expect(setNickname("abc", "zed")).toBe("zed");
  });
});

describe("the bearer token", () => {
  it("is handed out only for the base that issued it", async () => {
    const { storeToken, getServiceToken } = await freshIdentity();
    storeToken("t1");
    expect(getServiceToken()).toBe("t1");
    expect(getServiceToken("http://127.0.0.1:9999")).toBeNull();
    localStorage.setItem("ostrilon_settings", JSON.stringify({ apiEnvironment: "localhost" }));
    expect(getServiceToken()).toBeNull();
  });

  it("is not handed out when no base was stored with it", async () => {
    localStorage.setItem("ostrilon_token", "orphan");
    const { getServiceToken } = await freshIdentity();
    expect(getServiceToken()).toBeNull();
  });
});

describe("sessionKey", () => {
  it("answers base and nulls when nothing is stored", async () => {
    const { sessionKey } = await freshIdentity();
    expect(sessionKey()).toBe(JSON.stringify([PRODUCTION_ORIGIN, null, null, null]));
  });

  it("names the token by its digest, never by its text", async () => {
    localStorage.setItem("ostrilon_client_id", "client_a");
    localStorage.setItem("ostrilon_token", "secret-token");
    localStorage.setItem("user", JSON.stringify({ id: 42, username: "u" }));
    const { sessionKey } = await freshIdentity();
    const key = sessionKey();
    expect(key).not.toContain("secret-token");
    expect(JSON.parse(key)).toEqual([PRODUCTION_ORIGIN, "client_a", `sha256:${sha256Hex("secret-token")}`, 42]);
  });

  it("changes with each part of the session", async () => {
    const { sessionKey } = await freshIdentity();
    const keys = new Set<string>();
    const steps = [
      () => {},
      () => localStorage.setItem("ostrilon_client_id", "client_a"),
      () => localStorage.setItem("ostrilon_token", "t1"),
      () => localStorage.setItem("ostrilon_token", "t2"),
      () => localStorage.setItem("user", JSON.stringify({ id: "u1" })),
      () => localStorage.setItem("ostrilon_settings", JSON.stringify({ apiEnvironment: "canary" })),
    ];
    for (const step of steps) {
      step();
      keys.add(sessionKey());
    }
    expect(keys.size).toBe(steps.length);
  });

  it.each([["{"], ["null"], [JSON.stringify({ name: "no id" })]])("reads user %s as no user", async (text) => {
    localStorage.setItem("user", text);
    const { sessionKey } = await freshIdentity();
    expect(JSON.parse(sessionKey())[3]).toBeNull();
  });
});

describe("signOutLocally", () => {
  it("forgets the signed-in user and starts a new anonymous identity", async () => {
    const kept = { ostrilon_vfs: "{}", ostrilon_settings: "{}", ostrilon_deleted_rooms: "[]" };
    for (const [key, value] of Object.entries(kept)) localStorage.setItem(key, value);
    for (const key of [
      "user",
      "ostrilon_token",
      "ostrilon_token_base",
      "ostrilon_chat_rooms",
      "ostrilon_chat_room_id",
      "ostrilon_oauth_pending",
    ]) {
      localStorage.setItem(key, "x");
    }
    localStorage.setItem("ostrilon_client_id", "client_old");
    localStorage.setItem("ostrilon_anonymous_identity", JSON.stringify({ clientId: "client_old", nickname: "me" }));

    const { getClientId, getNickname, nicknameForClient, signOutLocally } = await freshIdentity();
    const id = signOutLocally();
    expect(id).not.toBe("client_old");
    expect(id).toMatch(ID_FORMAT);
    expect(getClientId()).toBe(id);
    expect(getNickname()).toBe(nicknameForClient(id));
    expect(Object.keys(localStorage).sort()).toEqual(
      ["ostrilon_anonymous_identity", "ostrilon_client_id", "ostrilon_nickname", ...Object.keys(kept)].sort(),
    );
  });

  it("keeps the new id in memory when storage cannot take it", async () => {
    localStorage.setItem("ostrilon_client_id", "client_old");
    const { getClientId, signOutLocally } = await freshIdentity();
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const id = signOutLocally();
    expect(getClientId()).toBe(id);
    setItem.mockRestore();
    expect(getClientId()).toBe(id);
    expect(localStorage.getItem("ostrilon_client_id")).toBe(id);
  });
});
