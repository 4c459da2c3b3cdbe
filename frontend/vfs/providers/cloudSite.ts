// The signed-in user's website on the chat service, served through its site endpoints with
// the web view's own fetch. Every request of one provider shares one abort signal, so that
// dropping the mount ends whatever it still has under way.

import type { ProviderEntry, WorkspaceProvider } from "../types";
import { isPlainRecord } from "../../foundation/storage";
import { checkedEntries } from "./validate";

export type SiteFetch = (input: string, init: RequestInit) => Promise<Response>;

export const INVALID_PUBLIC_URL = "Invalid public website URL";
export const siteRequestFailed = (status: number) => `Cloud hosting request failed (${status})`;

export interface CloudSiteOptions {
  /** The service's API root: its base address and "/api". */
  apiBase: string;
  /** The bearer token at the time the mount is set up, if any. */
  token?: string | null;
  fetcher: SiteFetch;
  /** Made here when the web view offers abort controllers; tests may pass their own. */
  controller?: AbortController;
}

type Resource = "entries" | "file" | "directories" | "entry";

export class CloudSiteProvider implements WorkspaceProvider {
  readonly nativeDisk = false;
  readonly readOnly = false;
  /** Where the site's files are published; set by every listing. */
  publicUrl?: string;
  /** The service's limits, shown to the model as they came; set by every listing. */
  limits?: Record<string, unknown>;

  readonly apiBase: string;
  readonly token: string | null;
  private readonly fetcher: SiteFetch;
  readonly controller?: AbortController;

  constructor(options: CloudSiteOptions) {
    this.apiBase = options.apiBase;
    this.token = options.token || null;
    this.fetcher = options.fetcher;
    this.controller = options.controller ?? (typeof AbortController === "function" ? new AbortController() : undefined);
  }

  async list(path: string): Promise<ProviderEntry[]> {
    const response = await this.request("entries", "GET", path);
    const parsed: unknown = JSON.parse(await response.text());
    const listing: Record<string, unknown> = isPlainRecord(parsed) ? parsed : {};
    // A value that is no address at all fails with the parser's own message.
    const url = new URL(String(listing.public_url));
    if (url.protocol !== "https:" || url.username !== "" || url.password !== "") throw new Error(INVALID_PUBLIC_URL);
    const entries = checkedEntries(listing.entries);
    this.publicUrl = url.href.replace(/\/+$/, "");
    this.limits = isPlainRecord(listing.limits) ? listing.limits : undefined;
    return entries;
  }

  async readBytes(path: string): Promise<Uint8Array> {
    const response = await this.request("file", "GET", path);
    return new Uint8Array(await response.arrayBuffer());
  }

  async writeBytes(path: string, bytes: Uint8Array): Promise<void> {
    await this.request("file", "PUT", path, bytes);
  }

  async mkdir(path: string): Promise<void> {
    await this.request("directories", "POST", path);
  }

  async remove(path: string, recursive: boolean): Promise<void> {
    await this.request("entry", "DELETE", path, undefined, recursive);
  }

  dispose(): void {
    this.controller?.abort();
  }

  private async request(
    resource: Resource,
    method: string,
    path: string,
    body?: Uint8Array,
    recursive = false,
  ): Promise<Response> {
    const url =
      `${this.apiBase}/me/site/${resource}?path=${encodeURIComponent(path)}` + (recursive ? "&recursive=true" : "");
    const headers: Record<string, string> = {};
    if (this.token) headers.Authorization = `Bearer ${this.token}`;
    const init: RequestInit = { method, headers, credentials: "include" };
    if (this.controller) init.signal = this.controller.signal;
    if (body !== undefined) init.body = body as BodyInit;
    const response = await this.fetcher(url, init);
    if (!response.ok) {
      let message = siteRequestFailed(response.status);
      try {
        const parsed: unknown = JSON.parse(await response.text());
        if (isPlainRecord(parsed) && typeof parsed.error === "string" && parsed.error !== "") message = parsed.error;
      } catch {
        // A body that is not JSON (or cannot be read) leaves the status text.
      }
      throw new Error(message);
    }
    return response;
  }
}
