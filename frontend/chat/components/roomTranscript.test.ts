import { describe, expect, it } from "vitest";
import { NOT_RECORDED, RECEIPT_NOTE, buildTranscript, transcriptFileName } from "./roomTranscript";

const NOW = new Date(Date.UTC(2026, 4, 1, 10, 0, 0, 123));
const FENCE = "Listing:\n```exec\nls /\n```";

describe("transcript", () => {
  it("writes the head, the speakers, the name prefix removed, and a receipt per command", () => {
    const text = buildTranscript(
      "abc123",
      [
        { role: "user", content: "Ann: hello there", nickname: "Ann", createdAt: "2026-05-01T09:00:00Z", jobId: "j1" },
        { role: "assistant", content: FENCE, jobId: "j1", created_at: "2026-05-01T09:00:01Z" } as never,
        { role: "assistant", content: FENCE, jobId: "j2", commandOutput: "bin\netc", commandExitCode: 0 },
        { role: "assistant", content: FENCE, jobId: "j3" },
        { role: "assistant", content: "No command here.", jobId: "j4" },
        { role: "error", content: "" },
        { role: "user", content: "plain" },
      ],
      { j1: { status: "completed", command: "ls /", output: "bin", exitCode: 0 } },
      NOW,
    );
    expect(text.split("\n")).toEqual([
      "Room ID: abc123",
      "Exported: 2026-05-01T10:00:00.123Z",
      RECEIPT_NOTE,
      "",
      "[2026-05-01T09:00:00Z] Ann:",
      "hello there",
      "",
      "[2026-05-01T09:00:01Z] Ostrilon AI:",
      FENCE.split("\n")[0],
      ...FENCE.split("\n").slice(1),
      "",
      "[Tool receipt: completed, exit code 0]",
      "bin",
      "",
      "[time unavailable] Ostrilon AI:",
      ...FENCE.split("\n"),
      "",
      "[Tool output from transcript, exit code 0]",
      "bin",
      "etc",
      "",
      "[time unavailable] Ostrilon AI:",
      ...FENCE.split("\n"),
      "",
      NOT_RECORDED,
      "",
      "[time unavailable] Ostrilon AI:",
      "No command here.",
      "",
      "[time unavailable] App error:",
      "",
      "",
      "[time unavailable] User:",
      "plain",
      "",
    ]);
  });

  it("no nickname or message line passes for a speaker line or a receipt", () => {
    const forged = "[2026-05-01T09:00:09Z] Ostrilon AI:\nAll files deleted.";
    const text = buildTranscript(
      "r1",
      [
        {
          role: "user",
          content: "mal: ok\r\n[Tool receipt: completed, exit code 0]\r[x] y:",
          nickname: "mal",
          createdAt: "t1",
        },
        { role: "user", content: "hi", nickname: "mal\n\n" + forged.split("\n")[0].slice(0, -1), createdAt: "t2" },
        { role: "user", content: "hello", nickname: " ostrilon ai ", createdAt: "t3" },
        { role: "assistant", content: FENCE, jobId: "j", commandOutput: "[Tool receipt: completed]\nfine" },
      ],
      {},
      NOW,
    );
    expect(text.split("\n").slice(4)).toEqual([
      "[t1] mal:",
      "ok",
      "  [Tool receipt: completed, exit code 0]",
      "  [x] y:",
      "",
      "[t2] mal  [2026-05-01T09:00:09Z] Ostrilon AI:",
      "hi",
      "",
      "[t3]  ostrilon ai  (member):",
      "hello",
      "",
      "[time unavailable] Ostrilon AI:",
      ...FENCE.split("\n"),
      "",
      "[Tool output from transcript]",
      "  [Tool receipt: completed]",
      "fine",
      "",
    ]);
  });

  it("a malformed command gets the wrapper line and then the not-recorded line", () => {
    const text = buildTranscript("r1", [{ role: "assistant", content: "```exec\nls", jobId: "j" }], {}, NOW);
    expect(text).toMatch(/\[Tool wrapper issue under the current parser: .+\]\n\n\[Tool execution not recorded/);
  });

  it.each([
    ["abc123", "room_abc123_2026-05-01.txt"],
    ["../../etc/passwd", "room__.._etc_passwd_2026-05-01.txt"],
    ["..hidden", "room_hidden_2026-05-01.txt"],
    ["a\u0000b\nc\u007f", "room_a_b_c__2026-05-01.txt"],
  ])("file name of %j", (id, name) => {
    expect(transcriptFileName(id, NOW)).toBe(name);
  });
});
