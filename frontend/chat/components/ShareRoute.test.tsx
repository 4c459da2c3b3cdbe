import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { CANNOT_ACCESS_ROOM, GO_TO_CHAT, LOADING_ROOM, ShareRoute } from "./ShareRoute";
import { SHARE_ROOM_PRIVATE } from "../controllers/shareRoute";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;
beforeEach(() => {
  window.localStorage.clear();
  container = document.createElement("div");
  root = createRoot(container);
});
afterEach(() => act(() => root.unmount()));

function Where() {
  return <span data-where={useLocation().pathname} />;
}

async function read(response: Response) {
  const text = await response.text();
  let body: unknown = text;
  try {
    body = JSON.parse(text);
  } catch {
    // an HTML page stays a text
  }
  return { status: response.status, ok: response.ok, body };
}

async function show(path: string, answer: () => Promise<Response>) {
  await act(async () => {
    root.render(
      <MemoryRouter initialEntries={[path]}>
        <Routes>
          <Route
            path="/share/:roomId"
            element={<ShareRoute env={{ join: () => answer().then(read), clientId: "client_me" }} />}
          />
          <Route path="*" element={<Where />} />
        </Routes>
      </MemoryRouter>,
    );
  });
}

describe("ShareRoute", () => {
  it("joins, notes the room and hands over to the chat page", async () => {
    let release!: (r: Response) => void;
    await show("/share/abc123", () => new Promise((resolve) => (release = resolve)));
    expect(container.textContent).toBe(LOADING_ROOM);
    await act(async () => release(Response.json({ is_owner: false })));
    expect(container.querySelector("[data-where]")?.getAttribute("data-where")).toBe("/abc123");
    expect(JSON.parse(window.localStorage.getItem("ostrilon_chat_room_id")!)).toBe("abc123");
    expect(JSON.parse(window.localStorage.getItem("ostrilon_chat_rooms")!)[0]).toMatchObject({
      id: "abc123",
      isShared: true,
    });
  });

  it("says why a private room cannot be opened and offers the way back", async () => {
    await show("/share/abc123", async () => new Response("{}", { status: 403 }));
    expect(container.querySelector("h2")?.textContent).toBe(CANNOT_ACCESS_ROOM);
    expect(container.textContent).toContain(SHARE_ROOM_PRIVATE);
    const button = container.querySelector("button")!;
    expect(button.textContent).toBe(GO_TO_CHAT);
    await act(async () => button.click());
    expect(container.querySelector("[data-where]")?.getAttribute("data-where")).toBe("/");
  });

  it.each([
    ["a dropped connection", () => Promise.reject(new TypeError("Load failed")), "Load failed"],
    ["a 500 page", async () => new Response("<html>", { status: 500 }), "Failed to load room"],
    ["a 404", async () => new Response("{}", { status: 404 }), "Room not found"],
  ])("shows %s with its text and stores nothing", async (_name, answer, text) => {
    await show("/share/abc123", answer);
    expect(container.querySelector("p")?.textContent).toBe(text);
    expect(window.localStorage.getItem("ostrilon_chat_room_id")).toBeNull();
  });

  it("refuses a room id that is not one, without a request", async () => {
    let asked = false;
    await show("/share/..%2Fauth", async () => {
      asked = true;
      return Response.json({});
    });
    expect(asked).toBe(false);
    expect(container.querySelector("p")?.textContent).toBe("Room not found");
  });
});
