import { afterEach, describe, expect, it } from "vitest";
import { storeToken } from "../foundation/identity";
import { getApiBase } from "../foundation/settings";
import { CloudSiteProvider } from "../vfs/providers/cloudSite";
import { pageMountDeps, storedConditions } from "./startupMounts";

afterEach(() => localStorage.clear());

describe("the page's mounts at start-up", () => {
  it.each([
    ["nothing stored", {}, { agentToolsEnabled: true, userId: null, banInfo: null, shellMode: "vfs" }],
    [
      "tools off, a user, a restriction and the native shell",
      {
        ostrilon_settings: JSON.stringify({ agentToolsEnabled: false, shellMode: "native" }),
        user: JSON.stringify({ id: 42, name: "n" }),
        ostrilon_ban_info: JSON.stringify({ reason: "r" }),
      },
      { agentToolsEnabled: false, userId: 42, banInfo: { reason: "r" }, shellMode: "native" },
    ],
    [
      "a user record without an id, and a restriction that does not parse",
      { user: "{}", ostrilon_ban_info: "{" },
      { userId: null, banInfo: null },
    ],
  ])("reads the conditions from storage: %s", (_, stored, expected) => {
    for (const [key, value] of Object.entries(stored)) localStorage.setItem(key, value);
    expect(storedConditions()).toMatchObject({ ...expected, sessionLoading: false });
  });

  it("gives the website only a token that its own service issued", () => {
    storeToken("theirs", "https://elsewhere.test");
    expect((pageMountDeps().createSite() as CloudSiteProvider).token).toBeNull();
    storeToken("ours", getApiBase());
    expect((pageMountDeps().createSite() as CloudSiteProvider).token).toBe("ours");
  });
});
