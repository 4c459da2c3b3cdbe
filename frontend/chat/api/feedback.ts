// POST /api/feedback: issue reports and appeals (web view fetch) and the
// contact form (through the bridge).
import { plainFetch, serviceFetch } from "./http";

export function sendFeedback(body: Record<string, unknown>, via: "plain" | "service" = "plain"): Promise<Response> {
  if (via === "service") return serviceFetch("/api/feedback", { method: "POST", json: body });
  return plainFetch("/api/feedback", { method: "POST", json: body });
}
