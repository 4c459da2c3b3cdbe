// The signed-in user's cloud website: API root + "/me/site/" + resource,
// with the relative path as an encoded query value.
import { plainFetch, servicePath } from "./http";
import { bearerHeader } from "./rooms";

export type SiteResource = "entries" | "file" | "directories" | "entry";

export interface SiteRequest {
  method?: "GET" | "POST" | "PUT" | "DELETE";
  token: string | null;
  /** The file's bytes, for a PUT of a file. */
  body?: BodyInit;
  /** A removal of a folder with everything in it. */
  recursive?: boolean;
  signal?: AbortSignal;
}

export function siteRequest(resource: SiteResource, relativePath: string, request: SiteRequest): Promise<Response> {
  return plainFetch(servicePath("api", "me", "site", resource), {
    method: request.method,
    body: request.body,
    signal: request.signal,
    query: { path: relativePath, recursive: request.recursive === true ? "true" : undefined },
    credentials: "include",
    headers: bearerHeader(request.token),
  });
}
