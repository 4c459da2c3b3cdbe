import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  appendErrorDetails,
  baseErrorDetails,
  capText,
  CONNECTION_FAILED,
  errorText,
  httpError,
  networkErrorDetails,
  type FailedAnswer,
  retryAfterSeconds,
} from "./errorDetails";

const NOW = Date.parse("2026-05-01T10:00:00.000Z");
beforeEach(() => {
  vi.useFakeTimers({ now: NOW, toFake: ["Date"] });
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  document.head.innerHTML = "";
});

function answer(status: number, text: string, headers: Record<string, string> = {}): FailedAnswer {
  try {
    return { status, headers: new Headers(headers), body: JSON.parse(text) as unknown };
  } catch {
    return { status, headers: new Headers(headers), body: text, isJson: false };
  }
}

describe("httpError", () => {
  it.each<[string, FailedAnswer, string, Partial<Record<string, unknown>>]>([
    [
      "429 with error, code and Retry-After in seconds",
      answer(429, JSON.stringify({ error: "Slow down", code: "rate_limited" }), {
        "Retry-After": "30",
        "X-Ostrilon-API-Track": "canary",
      }),
      "HTTP 429 — Slow down Retry after 30 seconds.",
      { http_status: 429, code: "rate_limited", message: "Slow down", retry_after: "30", api_track: "canary" },
    ],
    [
      "429 with Retry-After as an HTTP date",
      answer(429, "{}", { "Retry-After": "Fri, 01 May 2026 10:02:00 GMT" }),
      "HTTP 429 Retry after 120 seconds.",
      { retry_after: "Fri, 01 May 2026 10:02:00 GMT" },
    ],
    [
      "429 with a Retry-After that is neither",
      answer(429, "{}", { "Retry-After": "soon" }),
      "HTTP 429",
      { retry_after: "soon" },
    ],
    [
      "500 with an HTML page",
      answer(500, "<html><h1>Internal Server Error</h1></html>"),
      "HTTP 500",
      { code: "", message: "" },
    ],
    [
      "a JSON string body",
      answer(400, JSON.stringify("bad prompt")),
      "HTTP 400 — bad prompt",
      { message: "bad prompt", code: "" },
    ],
    ["a JSON array body", answer(400, "[1,2]"), "HTTP 400", { message: "", code: "" }],
    [
      "message when there is no error",
      answer(403, JSON.stringify({ message: "Denied", error: "" })),
      "HTTP 403 — Denied",
      {},
    ],
    [
      "a message holding an address",
      answer(502, JSON.stringify({ error: "upstream http://x/a?access_token=abc failed" })),
      "HTTP 502 — upstream http://x/a?[redacted] failed",
      {},
    ],
  ])("%s", (_name, response, text, details) => {
    const error = httpError(response, "room1");
    expect(error.message).toBe(text);
    expect(error.errorDetails).toMatchObject({ endpoint: "/api/jobs", method: "POST", room_id: "room1", ...details });
  });

  it("caps the service's texts, and puts the prefix first", () => {
    const error = httpError(
      answer(500, JSON.stringify({ error: "e".repeat(5000), code: "c".repeat(500) }), {
        "X-Ostrilon-API-Track": "t".repeat(40),
      }),
      "r".repeat(200),
      "Failed to submit system job: ",
    );
    expect(error.message.startsWith("Failed to submit system job: HTTP 500 — eee")).toBe(true);
    expect(error.errorDetails.message).toHaveLength(1024);
    expect(error.errorDetails.code).toHaveLength(128);
    expect(error.errorDetails.api_track).toHaveLength(32);
    expect(error.errorDetails.room_id).toHaveLength(100);
  });

  it("keeps the stored token out of the record even when the service echoes it", () => {
    localStorage.setItem("ostrilon_token", "secret-token-1234");
    const error = httpError(answer(401, JSON.stringify({ error: "token secret-token-1234 expired" })), "r");
    expect(JSON.stringify(error.errorDetails)).not.toContain("secret-token-1234");
    expect(error.message).toBe("HTTP 401 — token [redacted] expired");
  });
});

describe("errorText and the base record", () => {
  it.each<[unknown, string]>([
    ["  ", CONNECTION_FAILED],
    [{ message: " ", error: "x" }, "x"],
    [new Error("boom"), "boom"],
    [
      "url not allowed on the configured scope: http://h/p?client_id=c",
      "url not allowed on the configured scope: http://h/p?[redacted]",
    ],
    [null, CONNECTION_FAILED],
    [{ message: 3 }, CONNECTION_FAILED],
  ])("%j → %j", (value, text) => {
    expect(errorText(value)).toBe(text);
  });

  it("caps the user agent at 512, finds this build's entry script among others", () => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue("u".repeat(600));
    for (const src of ["/static/vendor-x1.js", "/static/index-Bq3_x-9Z.js?v=3"]) {
      const script = document.createElement("script");
      script.type = "module";
      script.src = src;
      document.head.append(script);
    }
    const details = baseErrorDetails("r");
    expect(details.user_agent).toHaveLength(512);
    expect(details.frontend_build).toBe("index-Bq3_x-9Z.js");
    expect(details.occurred_at).toBe("2026-05-01T10:00:00.000Z");
    expect(Object.keys(details)).toEqual([
      "endpoint",
      "method",
      "room_id",
      "occurred_at",
      "user_agent",
      "frontend_build",
    ]);
  });

  it("capText of what is not a text is empty", () => {
    expect([capText(5), capText(undefined), capText("abcdef", 3)]).toEqual(["", "", "abc"]);
  });

  it("retryAfterSeconds reads both forms, a past date as 0", () => {
    expect([
      retryAfterSeconds("30"),
      retryAfterSeconds("Fri, 01 May 2026 09:00:00 GMT"),
      retryAfterSeconds("-5"),
      retryAfterSeconds(null),
    ]).toEqual([30, 0, null, null]);
  });
});

describe("appendErrorDetails", () => {
  it("adds the summary block for a network failure", () => {
    const details = networkErrorDetails(new TypeError("Load failed"), "r");
    expect(appendErrorDetails("(No details provided)", details)).toBe(
      "(No details provided)\n\n[Automatic error details]\nNetwork request failed\nCode: network_error\nLoad failed",
    );
  });

  it("names the status of an HTTP failure and leaves out what is empty", () => {
    expect(appendErrorDetails("t", { ...baseErrorDetails("r"), http_status: 500, code: "", message: "" })).toBe(
      "t\n\n[Automatic error details]\nHTTP 500",
    );
    expect(appendErrorDetails("t", undefined)).toBe("t");
  });
});
