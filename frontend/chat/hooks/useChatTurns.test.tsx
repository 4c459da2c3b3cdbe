import { act, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { useChatPage } from "./useChatTurns";
import { FakeChat } from "../controllers/testing/fakeChat";
import { createPageChat, type PageChat } from "../controllers/pageTurns";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeEach(() => {
  window.localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
  vi.spyOn(console, "warn").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

it("keeps one page chat through a development re-mount, shows both states and stops it after unmount", async () => {
  const fake = new FakeChat();
  let made: PageChat | null = null;
  const make = () =>
    (made = createPageChat({
      session: { apiFetch: fake.fetcher("api"), plainFetch: fake.fetcher("plain"), resetMounts: () => {} },
    }));
  function Probe() {
    const { session, turns } = useChatPage(make);
    return <span>{`${session.loading ? "loading" : "ready"}:${turns.inputText}`}</span>;
  }
  const container = document.createElement("div");
  const root = createRoot(container);
  await act(async () => {
    root.render(
      <StrictMode>
        <Probe />
      </StrictMode>,
    );
  });
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 20));
  });
  expect(fake.requests("me")).toHaveLength(1);
  await act(async () => made!.turns.setInputText("again"));
  expect(container.textContent).toBe("ready:again");
  const stop = vi.spyOn(made!, "stop");
  await act(async () => root.unmount());
  await new Promise((resolve) => setTimeout(resolve, 5));
  expect(stop).toHaveBeenCalledTimes(1);
});
