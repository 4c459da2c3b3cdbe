import { act, StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useChatSession } from "./useChatSession";
import { FakeChat } from "../controllers/testing/fakeChat";
import type { ChatSessionController } from "../controllers/chatSession";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

beforeEach(() => {
  window.localStorage.clear();
  vi.spyOn(console, "log").mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

describe("useChatSession", () => {
  it("keeps one started session through a development re-mount, shows its state and disposes it after unmount", async () => {
    const fake = new FakeChat();
    let seen: { loading: boolean; controller: ChatSessionController } | null = null;
    function Probe() {
      const { state, controller } = useChatSession({
        apiFetch: fake.fetcher("api"),
        plainFetch: fake.fetcher("plain"),
        resetMounts: () => {},
      });
      seen = { loading: state.loading, controller };
      return <span>{state.loading ? "loading" : "ready"}</span>;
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
    expect(container.textContent).toBe("ready");
    expect(fake.requests("me")).toHaveLength(1);
    const controller = seen!.controller;
    const dispose = vi.spyOn(controller, "dispose");
    await act(async () => root.unmount());
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(dispose).toHaveBeenCalledTimes(1);
  });
});
