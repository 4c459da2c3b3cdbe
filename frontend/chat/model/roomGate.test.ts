import { describe, expect, it } from "vitest";
import { mustAskToRun, type RoomGateFacts, type RoomGateMessage } from "./roomGate";

const me = "client-me";
const mine = (content: string): RoomGateMessage => ({ role: "user", nickname: "ann", client_id: me, jobId: content });
const base: RoomGateFacts = {
  visibility: "private",
  members: [{ client_id: me }],
  clientId: me,
  nickname: "ann",
  messages: [
    mine("job-1"),
    { role: "assistant", nickname: "Ostrilon AI", client_id: me, jobId: "job-1" },
    { role: "user", nickname: "SYSTEM", client_id: me, jobId: "job-2" },
    { role: "assistant", nickname: "Ostrilon AI", jobId: "job-2" },
    { role: "user", nickname: "ann", jobId: "temp-5" },
    { role: "error", jobId: "agent-error-7" },
  ],
};

describe("mustAskToRun", () => {
  it("lets a private room written only by this client run", () => {
    expect(mustAskToRun(base)).toBe(false);
    expect(mustAskToRun({ ...base, members: [], messages: [] })).toBe(false);
  });

  const outsider = (message: RoomGateMessage): RoomGateFacts => ({ ...base, messages: [...base.messages, message] });
  it.each<[string, RoomGateFacts]>([
    ["visibility not known yet", { ...base, visibility: null }],
    ["members not known yet", { ...base, members: null }],
    ["a room reachable by link", { ...base, visibility: "unlisted" }],
    ["a visibility this client does not know", { ...base, visibility: "public" }],
    ["another member", { ...base, members: [{ client_id: me }, { client_id: "other" }] }],
    // A writer who kept access after the room went private again: no member, only a message.
    ["another client's message", outsider({ role: "user", nickname: "bob", client_id: "other", jobId: "j9" })],
    ["a message naming no client", outsider({ role: "user", nickname: "ann", jobId: "j9" })],
    [
      "another nickname under this client's id",
      outsider({ role: "user", nickname: "eve", client_id: me, jobId: "j9" }),
    ],
    ["a reply to another client's job", outsider({ role: "assistant", nickname: "Ostrilon AI", client_id: "other" })],
    ["a system-role message from elsewhere", outsider({ role: "system", nickname: "SYSTEM", client_id: "other" })],
  ])("asks for %s", (_, facts) => {
    expect(mustAskToRun(facts)).toBe(true);
  });
});
