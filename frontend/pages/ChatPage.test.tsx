// The chat page's switch between the chat and the file workspace, rendered whole against the
// in-memory chat service: which of the two shows, which room is marked, what survives the swap.
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { AppSettingsProvider } from "../foundation/AppSettingsContext";
import { BASE, FakeChat } from "../chat/controllers/testing/fakeChat";
import { vfs } from "../vfs/VirtualFileSystem";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const fake = vi.hoisted(() => ({ chat: null as FakeChat | null }));

vi.mock("../chat/controllers/pageTurns", async (importOriginal) => {
  const real = await importOriginal<typeof import("../chat/controllers/pageTurns")>();
  return {
    ...real,
    createPageChat: (options: Parameters<typeof real.createPageChat>[0] = {}) =>
      real.createPageChat({
        session: {
          ...options.session,
          apiBase: BASE,
          apiFetch: fake.chat!.fetcher("api"),
          plainFetch: fake.chat!.fetcher("plain"),
          resetMounts: () => {},
        },
        turns: { ...options.turns },
      }),
  };
});
vi.mock("./startupMounts", () => ({ pageMounts: { update: () => Promise.resolve() }, stopPageMounts: () => {} }));

const { ChatPage } = await import("./ChatPage");

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  window.localStorage.clear();
  // A room switch of an earlier test leaves its room in the address.
  window.history.replaceState(null, "", "#/");
  fake.chat = new FakeChat();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(async () => {
  await act(async () => root?.unmount());
  container?.remove();
  vi.restoreAllMocks();
});

async function settle(ms = 30) {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, ms));
  });
}

const $ = <T extends Element = HTMLElement>(selector: string) => container.querySelector<T>(selector);
const roomItem = (id: string) => $(`.room-item[data-room-id="${id}"]`)!;
const chatColumn = () => $(".chat-column")!;
const explorerTab = () => $("nav[aria-label='Workspace tabs'] > button")!;

async function until(check: () => boolean, what: string) {
  for (let i = 0; i < 100 && !check(); i++) await settle(20);
  expect(check(), what).toBe(true);
}

/** The page on room1 of two rooms, with `settings` stored and `storage` beside them. */
async function openPage(
  settings: Record<string, unknown> = {},
  storage: Record<string, string> = {},
  seed: () => void = () => {},
) {
  window.localStorage.setItem("ostrilon_client_id", "client_me");
  window.localStorage.setItem("ostrilon_settings", JSON.stringify(settings));
  for (const [key, value] of Object.entries(storage)) window.localStorage.setItem(key, value);
  fake.chat!.addRoom("room1", "client_me");
  fake.chat!.addRoom("room2", "client_me");
  seed();
  window.localStorage.setItem("ostrilon_chat_room_id", JSON.stringify("room1"));
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
  await act(async () =>
    root.render(
      <AppSettingsProvider reload={() => {}}>
        <ChatPage />
      </AppSettingsProvider>,
    ),
  );
  await until(() => roomItem("room1")?.classList.contains("active"), "room1 is shown");
}

function typeDraft(text: string) {
  const area = $<HTMLTextAreaElement>(".chat-input-area textarea")!;
  Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value")!.set!.call(area, text);
  area.dispatchEvent(new Event("input", { bubbles: true }));
}

it("swaps the chat for the file workspace and back, the chat keeping its draft meanwhile", async () => {
  await openPage();
  await act(async () => typeDraft("half a thought"));

  await act(async () => explorerTab().click());
  await until(() => !!$("section[aria-label='File Explorer']"), "the explorer loads");
  expect(chatColumn().hidden).toBe(true);
  expect(explorerTab().getAttribute("aria-current")).toBe("page");
  // While a file view shows, no room is marked as the one on screen.
  expect(roomItem("room1").classList.contains("active")).toBe(false);

  // Back through the room list: the chat again, with what was typed.
  await act(async () => roomItem("room1").click());
  expect(chatColumn().hidden).toBe(false);
  expect($("section[aria-label='File Explorer']")).toBeNull();
  expect($<HTMLTextAreaElement>(".chat-input-area textarea")!.value).toBe("half a thought");
  await until(() => roomItem("room1").classList.contains("active"), "room1 active again");

  // Switching to another room from a file view lands in that room's chat.
  await act(async () => explorerTab().click());
  await act(async () => roomItem("room2").click());
  expect(chatColumn().hidden).toBe(false);
  await until(() => roomItem("room2").classList.contains("active"), "room2 becomes current");
  expect(roomItem("room1").classList.contains("active")).toBe(false);
});

const reply = () =>
  fake.chat!.post("room1", { role: "assistant", content: "I wrote /home/user/plan.txt for you.", job_id: "job1" });

it("opens a path named in an assistant reply in its own tab", async () => {
  vfs.write("/home/user/plan.txt", "step one\n");
  await openPage({}, {}, reply);
  await until(() => !!$("a.workspace-path-link"), "the reply links the path");
  await act(async () => $("a.workspace-path-link")!.click());
  await until(() => !!$("nav[aria-label='Workspace tabs'] button[title='/home/user/plan.txt']"), "a tab opens");
  expect($("nav[aria-label='Workspace tabs'] button[title='/home/user/plan.txt']")!.getAttribute("aria-current")).toBe(
    "page",
  );
  expect(chatColumn().hidden).toBe(true);
  await until(() => container.textContent!.includes("step one"), "the file shows");
  expect(JSON.parse(window.localStorage.getItem("ostrilon_file_tabs")!)).toEqual(["/home/user/plan.txt"]);
});

it("with agent tools off shows neither tab strip nor path links, and leaves the stored tabs alone", async () => {
  vfs.write("/home/user/plan.txt", "step one\n");
  const stored = JSON.stringify(["/home/user/plan.txt", "/home/user/plan.txt", "rel.txt", 3]);
  await openPage({ agentToolsEnabled: false }, { ostrilon_file_tabs: stored }, reply);
  await until(() => container.textContent!.includes("for you."), "the reply shows");
  expect($("nav[aria-label='Workspace tabs']")).toBeNull();
  expect($(".sidebar-tabs")).toBeNull();
  expect($("a.workspace-path-link")).toBeNull();
  expect(window.localStorage.getItem("ostrilon_file_tabs")).toBe(stored);
});
