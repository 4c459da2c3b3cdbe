import { describe, expect, it } from "vitest";
import { INVALID_ENTRY } from "../MountTable";
import { VirtualFileSystem } from "../VirtualFileSystem";
import { CloudSiteProvider, INVALID_PUBLIC_URL } from "./cloudSite";
import { createChatService } from "../../../e2e/fakes/chat-routes.mjs";

const API = "https://service.test/api";
const SITE = "/home/user/public_html";

interface Sent {
  url: string;
  init: RequestInit;
}

/** A site service: each request is recorded and answered by `answer` (a JSON value, a
 * Response, or a promise of either). */
function site(answer: (url: string, init: RequestInit) => unknown = () => listing([])) {
  const sent: Sent[] = [];
  const fetcher = async (url: string, init: RequestInit) => {
    sent.push({ url, init });
    if (init.signal?.aborted) throw new DOMException("The operation was aborted.", "AbortError");
    const value = await answer(url, init);
    return value instanceof Response ? value : new Response(JSON.stringify(value), { status: 200 });
  };
  return { sent, fetcher };
}

function listing(entries: unknown[], publicUrl: unknown = "https://me.site.test/", limits: unknown = { maxBytes: 5 }) {
  return { public_url: publicUrl, limits, entries };
}

describe("CloudSiteProvider requests", () => {
  it("sends each operation to its resource with the encoded path, the token and the web view's credentials", async () => {
    const { sent, fetcher } = site(() => new Response(new Uint8Array([7, 8]), { status: 200 }));
    const provider = new CloudSiteProvider({ apiBase: API, token: "tok", fetcher });
    expect(await provider.readBytes("docs/a b&c.html")).toEqual(new Uint8Array([7, 8]));
    await provider.writeBytes("x.png", new Uint8Array([1]));
    await provider.mkdir("new dir");
    await provider.remove("old", true);
    await provider.remove("one.txt", false);
    expect(sent.map((s) => [s.init.method, s.url])).toEqual([
      ["GET", `${API}/me/site/file?path=docs%2Fa%20b%26c.html`],
      ["PUT", `${API}/me/site/file?path=x.png`],
      ["POST", `${API}/me/site/directories?path=new%20dir`],
      ["DELETE", `${API}/me/site/entry?path=old&recursive=true`],
      ["DELETE", `${API}/me/site/entry?path=one.txt`],
    ]);
    expect(sent[1].init.body).toEqual(new Uint8Array([1]));
    expect(sent[2].init.body).toBeUndefined();
    for (const { init } of sent) {
      expect(init.credentials).toBe("include");
      expect((init.headers as Record<string, string>).Authorization).toBe("Bearer tok");
      expect(init.signal).toBe(provider.controller?.signal);
    }
  });

  it("sends no Authorization header without a token", async () => {
    const { sent, fetcher } = site();
    await new CloudSiteProvider({ apiBase: API, token: null, fetcher }).list("");
    expect(sent[0].init.headers).toEqual({});
  });

  it.each([
    ["a JSON error text", new Response(JSON.stringify({ error: "Quota exceeded" }), { status: 500 }), "Quota exceeded"],
    ["a body that is not JSON", new Response("oops", { status: 500 }), "Cloud hosting request failed (500)"],
    ["JSON without an error", new Response("{}", { status: 500 }), "Cloud hosting request failed (500)"],
    ["an empty error text", new Response('{"error":""}', { status: 403 }), "Cloud hosting request failed (403)"],
  ])("fails a refused request with %s", async (_, response, text) => {
    const { fetcher } = site(() => response);
    await expect(new CloudSiteProvider({ apiBase: API, fetcher }).mkdir("d")).rejects.toThrow(text);
  });

  it("aborts what is still under way when dropped", async () => {
    let release!: () => void;
    const { fetcher } = site(
      (_url, init) =>
        new Promise((resolve, reject) => {
          release = () => resolve(listing([]));
          init.signal?.addEventListener("abort", () =>
            reject(new DOMException("The operation was aborted.", "AbortError")),
          );
        }),
    );
    const provider = new CloudSiteProvider({ apiBase: API, fetcher });
    const pending = provider.list("");
    provider.dispose();
    await expect(pending).rejects.toThrow("The operation was aborted.");
    await expect(provider.mkdir("x")).rejects.toThrow("The operation was aborted.");
    release();
  });
});

describe("CloudSiteProvider listing", () => {
  it("takes the public address without its trailing slash and the limits from every listing", async () => {
    const { fetcher } = site(() => listing([{ path: "index.html", type: "file", size: 10, mime: "text/html" }]));
    const provider = new CloudSiteProvider({ apiBase: API, fetcher });
    const vfs = new VirtualFileSystem({ storage: null });
    await vfs.mounts.mount(SITE, provider);
    expect(provider.publicUrl).toBe("https://me.site.test");
    expect(provider.limits).toEqual({ maxBytes: 5 });
    expect(vfs.mounts.capabilities()).toBe(
      `${SITE}: live website; each acknowledged save is public at https://me.site.test. Limits: {"maxBytes":5}. ` +
        "Image files require byte IO. Files outside this mount remain on this device.",
    );
    expect(await vfs.mounts.perform(SITE + "/index.html", "write", ["<p>"])).toEqual({
      result: "",
      publicUrl: "https://me.site.test/index.html",
    });
  });

  it.each([
    ["an http address", "http://me.site.test/", INVALID_PUBLIC_URL],
    ["a user name", "https://u@me.site.test/", INVALID_PUBLIC_URL],
    ["a user and password", "https://u:p@me.site.test/", INVALID_PUBLIC_URL],
    ["no address at all", "not a url", "Invalid URL"],
    ["a null address", null, "Invalid URL"],
  ])("refuses a listing whose public address has %s", async (_, url, text) => {
    const { fetcher } = site(() => listing([], url));
    const provider = new CloudSiteProvider({ apiBase: API, fetcher });
    await expect(provider.list("")).rejects.toThrow(text);
    expect(provider.publicUrl).toBeUndefined();
  });

  it("passes on only the entry fields a node may take, and refuses entries of the wrong form", async () => {
    const { fetcher } = site(() =>
      listing([{ path: "a.txt", type: "file", size: 3, children: ["x"], binary: true, owner: "o" }]),
    );
    expect(await new CloudSiteProvider({ apiBase: API, fetcher }).list("")).toEqual([
      { path: "a.txt", type: "file", size: 3 },
    ]);

    for (const bad of [
      { path: 1, type: "file" },
      { path: "a", type: "file", size: "3" },
      { path: "a", type: "file", mime: 5 },
    ]) {
      const { fetcher: f } = site(() => listing([bad]));
      await expect(new CloudSiteProvider({ apiBase: API, fetcher: f }).list("")).rejects.toThrow(INVALID_ENTRY);
    }
  });
});

describe("CloudSiteProvider against the fake chat service", () => {
  // The same routes the real app meets in the end-to-end tests, called as a fetch function.
  it("mounts the site, lists folders by their paths from the root, and serves what was written", async () => {
    const service = createChatService({ url: "https://service.test" });
    const { token } = service.addUser({ username: "ann" });
    const fetcher = (url: string, init: RequestInit) => service.fetch(url, init);
    const provider = new CloudSiteProvider({ apiBase: API, token, fetcher });
    const vfs = new VirtualFileSystem({ storage: null });
    await vfs.mounts.mount(SITE, provider);
    expect(provider.publicUrl).toBe("https://ann.sites.example.test");

    await provider.mkdir("docs");
    await provider.writeBytes("docs/a.txt", new TextEncoder().encode("hello"));
    expect(await provider.list("docs")).toEqual([{ path: "docs/a.txt", name: "a.txt", type: "file", size: 5 }]);
    expect(await provider.list("")).toEqual([{ path: "docs", name: "docs", type: "dir", size: 0 }]);
    expect(new TextDecoder().decode(await provider.readBytes("docs/a.txt"))).toBe("hello");
    expect(service.requestsTo("PUT /api/me/site/file")[0].headers.authorization).toBe(`Bearer ${token}`);
  });

  it("fails with the service's own text when it refuses", async () => {
    const service = createChatService({ url: "https://service.test" });
    const provider = new CloudSiteProvider({ apiBase: API, token: "unknown", fetcher: (u, i) => service.fetch(u, i) });
    await expect(provider.list("")).rejects.toThrow("Not signed in");
  });
});
