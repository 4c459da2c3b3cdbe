// The signed-in user's cloud website: API root + "/me/site/" + resource,
// with the relative path as an encoded query value.
import { plainFetch, servicePath, type ServiceRequest } from "./http";
import { bearerHeader } from "./rooms";

export interface SiteRequest extends Pick<ServiceRequest, "method" | "json" | "signal"> {
  token: string | null;
  body?: BodyInit;
}

export function siteRequest(resource: string, relativePath: string, request: SiteRequest): Promise<Response> {
  return plainFetch(servicePath("api", "me", "site", resource), {
    method: request.method,
    json: request.json,
    signal: request.signal,
    query: { path: relativePath },
    credentials: "include",
    headers: bearerHeader(request.token),
  });
}
