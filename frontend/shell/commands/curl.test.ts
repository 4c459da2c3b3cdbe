import { describe, expect, it } from "vitest";
import { makeHttpRequest } from "../net/httpRequest";
import { scriptedBridge, type ScriptedAnswer } from "../net/testing/scriptedBridge";
import { makeFixture } from "../testing/fixture";
import { CURL_ERRORS, CURL_USAGE } from "./curl";

const BASE = "http://127.0.0.1:8080";

const SITE: Record<string, ScriptedAnswer> = {
  "/x": { headers: { "content-type": "text/plain", "x-b": "2" }, chunks: ["hello", " world"] },
  "/missing": { status: 404, statusText: "Not Found", chunks: ["no such page\n"] },
  "/moved": { status: 301, statusText: "Moved Permanently", headers: { location: "/x" }, chunks: ["see /x"] },
  "/binary": { chunks: [new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0xff])] },
  "/slow": { chunks: ["a"], hangBody: true },
};

function setup(files: Record<string, string> = {}) {
  const bridge = scriptedBridge((url) => SITE[new URL(url).pathname]);
  const fixture = makeFixture(files);
  const httpRequest = makeHttpRequest(bridge.load);
  return { bridge, fixture, run: (line: string, timeout?: number) => fixture.run(line, { httpRequest, timeout }) };
}

describe("curl words", () => {
  it.each([
    ["curl", CURL_ERRORS.missingUrl],
    ["curl -s", CURL_ERRORS.missingUrl],
    [`curl ${BASE}/x ${BASE}/y`, CURL_ERRORS.oneUrl],
    [`curl ${BASE}/x -o`, CURL_ERRORS.requiresValue("-o")],
    [`curl ${BASE}/x --header`, CURL_ERRORS.requiresValue("--header")],
    [`curl ${BASE}/x --max-time`, CURL_ERRORS.requiresValue("--max-time")],
    ...["0", "-1", "61", "x", "''", "Infinity"].map((t) => [`curl --max-time ${t} ${BASE}/x`, CURL_ERRORS.maxTime]),
    [`curl -H foo ${BASE}/x`, CURL_ERRORS.expectedHeader],
    [`curl -H ':x' ${BASE}/x`, CURL_ERRORS.expectedHeader],
    [`curl -H 'x: a\nb' ${BASE}/x`, CURL_ERRORS.expectedHeader],
    [`curl -H ' : x' ${BASE}/x`, CURL_ERRORS.invalidHeaderName],
    [`curl -H 'a b: x' ${BASE}/x`, CURL_ERRORS.invalidHeaderName],
    [`curl -H 'é: x' ${BASE}/x`, CURL_ERRORS.invalidHeaderName],
    [`curl -X POST ${BASE}/x`, CURL_ERRORS.unsupported("-X")],
    [`curl -sv ${BASE}/x`, CURL_ERRORS.unsupported("-sv")],
    [`curl --max-time=5 ${BASE}/x`, CURL_ERRORS.unsupported("--max-time=5")],
    [`curl - ${BASE}/x`, CURL_ERRORS.unsupported("-")],
    ["curl http://user@127.0.0.1/x", "only HTTP(S) URLs without embedded credentials are supported"],
    ["curl ftp://127.0.0.1/x", "only HTTP(S) URLs without embedded credentials are supported"],
  ])("%j fails before any request", async (line, message) => {
    const { bridge, run } = setup();
    expect(await run(line)).toEqual({ stdout: "", stderr: message + "\n", exitCode: 1 });
    expect(bridge.calls).toHaveLength(0);
  });

  it("a word that is no URL fails with the URL parser's message", async () => {
    const { bridge, run } = setup();
    const answer = await run("curl example.com/x");
    expect(answer.exitCode).toBe(1);
    expect(answer.stderr).toMatch(/URL/);
    expect(bridge.calls).toHaveLength(0);
  });

  it("sends headers by trimmed lower-cased name, the later one winning, the value kept whole", async () => {
    const { bridge, run } = setup();
    const line = `curl -H ' X-Token : first' -H 'x-token: a:b: c ' -H 'Accept:text/plain' --max-time 2.5 ${BASE}/x`;
    expect(await run(line)).toEqual({ stdout: "hello world", stderr: "", exitCode: 0 });
    const { init } = bridge.calls[0];
    expect(Object.fromEntries(init.headers)).toEqual({ "x-token": "a:b: c", accept: "text/plain" });
    expect(init.method).toBe("GET");
    expect(init.connectTimeout).toBeLessThanOrEqual(2500);
    expect(init.connectTimeout).toBeGreaterThan(2000);
  });

  it("the usage line is the one the help text ends with", () => {
    expect(CURL_USAGE).toBe(
      "curl [-fsSL] [-I|--head] [-H header] [--max-time seconds] [-o file] URL (GET/HEAD text, desktop/extension; 1 MiB max, 5 redirects with -L)",
    );
  });
});

describe("curl answers", () => {
  it.each([
    ["a 404 prints its body", `curl ${BASE}/missing`, "no such page\n", "", 0],
    ["-f fails on it with 22", `curl -f ${BASE}/missing`, "", "curl: HTTP 404 Not Found\n", 22],
    ["--fail too", `curl --fail -sS ${BASE}/missing`, "", "curl: HTTP 404 Not Found\n", 22],
    ["-f lets a success through", `curl -fsSL ${BASE}/x`, "hello world", "", 0],
    ["a redirect without -L is the answer", `curl ${BASE}/moved`, "see /x", "", 0],
    ["-L follows it", `curl -sL ${BASE}/moved`, "hello world", "", 0],
    ["--location too", `curl --location ${BASE}/moved`, "hello world", "", 0],
    [
      "-I prints the status line, the headers and an empty line",
      `curl -I ${BASE}/x`,
      "HTTP 200 OK\ncontent-type: text/plain\nx-b: 2\n\n",
      "",
      0,
    ],
    ["--head on a redirect", `curl --head ${BASE}/moved`, "HTTP 301 Moved Permanently\nlocation: /x\n\n", "", 0],
    ["stdout may show a body that is not UTF-8", `curl ${BASE}/binary`, "\uFFFDPNG\uFFFD", "", 0],
  ])("%s", async (_title, line, stdout, stderr, exitCode) => {
    const { run } = setup();
    expect(await run(line)).toEqual({ stdout, stderr, exitCode });
  });

  it("-I never reads the body", async () => {
    const { bridge, run } = setup();
    await run(`curl -I ${BASE}/x`);
    expect(bridge.calls[0].init.method).toBe("HEAD");
    expect(bridge.bodies[0].pulled).toBe(0);
  });

  it("pipes its output like any command", async () => {
    const { run } = setup();
    expect(await run(`curl -s ${BASE}/x | wc -c`)).toEqual({ stdout: "11\n", stderr: "", exitCode: 0 });
  });
});

describe("curl -o", () => {
  it("writes the output to the file and prints nothing; the later -o wins", async () => {
    const { fixture, run } = setup();
    expect(await run(`curl -o /tmp/a.txt --output /tmp/b.txt ${BASE}/x`)).toEqual({
      stdout: "",
      stderr: "",
      exitCode: 0,
    });
    expect(fixture.text("/tmp/b.txt")).toBe("hello world");
    expect(fixture.text("/tmp/a.txt")).toBeUndefined();
    await run(`curl -I -o /tmp/h.txt ${BASE}/x`);
    expect(fixture.text("/tmp/h.txt")).toBe("HTTP 200 OK\ncontent-type: text/plain\nx-b: 2\n\n");
  });

  it.each([
    ["a body that is not UTF-8", `curl -o /tmp/t/f ${BASE}/binary`, CURL_ERRORS.notUtf8 + "\n", 1],
    ["an HTTP error with -f", `curl -f -o /tmp/t/f ${BASE}/missing`, "curl: HTTP 404 Not Found\n", 22],
    [
      "a failed request",
      `curl -o /tmp/t/f http://u:p@127.0.0.1/`,
      "only HTTP(S) URLs without embedded credentials are supported\n",
      1,
    ],
    [
      "a missing parent folder",
      `curl -o /tmp/none/f ${BASE}/x`,
      "write: /tmp/none/f: Parent directory does not exist\n",
      1,
    ],
  ])("writes nothing for %s", async (_title, line, stderr, exitCode) => {
    const { fixture, run } = setup({ "/tmp/t/f": "old" });
    expect(await run(line)).toEqual({ stdout: "", stderr, exitCode });
    expect(fixture.text("/tmp/t/f")).toBe("old");
    expect(fixture.text("/tmp/none/f")).toBeUndefined();
  });
});

describe("curl and its surroundings", () => {
  it("fails plainly where the page has no transport", async () => {
    const fixture = makeFixture();
    expect(await fixture.run(`curl ${BASE}/x`)).toEqual({
      stdout: "",
      stderr: CURL_ERRORS.noTransport + "\n",
      exitCode: 1,
    });
  });

  it("a stalled body ends at --max-time with the transport's text", async () => {
    const { run } = setup();
    expect(await run(`curl --max-time 0.1 ${BASE}/slow`)).toEqual({
      stdout: "",
      stderr: "request timed out\n",
      exitCode: 1,
    });
  });

  it("the line's time budget cancels the request it is waiting for", async () => {
    const { bridge, run } = setup();
    const answer = await run(`curl ${BASE}/slow`, 0.1);
    expect(answer.exitCode).toBe(124);
    expect(answer.stderr).toBe("shell: time limit of 0.1 s reached\n");
    expect(bridge.calls[0].init.signal.aborted).toBe(true);
  });
});
