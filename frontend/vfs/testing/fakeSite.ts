// The chat service's site endpoints over a store held in memory, as a fetch function for tests
// of the website provider: the listing with its public address and limits, files, folders
// and removals, and failures answered as the service does (a status with a JSON error text).
// Only tests import this module.

import { MemoryProvider } from "./memoryProvider";

export const FAKE_SITE_URL = "https://me.site.test/";

export function fakeSite(files: Record<string, string | Uint8Array | null> = {}) {
  const store = new MemoryProvider({ files });
  const fail = (status: number, error: string) => new Response(JSON.stringify({ error }), { status });
  const fetcher = async (input: string, init: RequestInit): Promise<Response> => {
    const url = new URL(input);
    const resource = url.pathname.split("/").pop();
    const path = url.searchParams.get("path") ?? "";
    const method = init.method ?? "GET";
    try {
      if (resource === "entries" && method === "GET") {
        const entries = await store.list(path);
        return Response.json({ public_url: FAKE_SITE_URL, limits: { maxFileBytes: 1024 }, entries });
      }
      if (resource === "file" && method === "GET") return new Response((await store.readBytes(path)) as BodyInit);
      if (resource === "file" && method === "PUT") {
        await store.writeBytes(path, new Uint8Array(await new Response(init.body).arrayBuffer()));
        return new Response(null, { status: 204 });
      }
      if (resource === "directories" && method === "POST") {
        await store.mkdir(path);
        return new Response(null, { status: 201 });
      }
      if (resource === "entry" && method === "DELETE") {
        await store.remove(path, url.searchParams.get("recursive") === "true");
        return new Response(null, { status: 204 });
      }
      return fail(405, "Method not allowed");
    } catch (err) {
      return fail(404, err instanceof Error ? err.message : String(err));
    }
  };
  return { store, fetcher };
}
