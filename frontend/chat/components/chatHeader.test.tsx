import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { DebugFlags } from "../controllers/chatTurns";
import { SIGN_IN_FOR_ADVANCED, VERIFY_FOR_ADVANCED } from "../model/tiers";
import { DebugPanel, type DebugPanelProps } from "./DebugPanel";
import { JobProgressBar, type JobProgressBarProps } from "./JobProgressBar";
import { ModelSelector, type ModelSelectorProps } from "./ModelSelector";
import { TokenDisplay } from "./TokenDisplay";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let root: Root;
let container: HTMLDivElement;
beforeEach(() => {
  container = document.createElement("div");
  document.body.append(container);
  root = createRoot(container);
});
afterEach(() => {
  act(() => root.unmount());
  container.remove();
  vi.useRealTimers();
});

const render = (node: React.ReactNode) => act(() => root.render(node));
const find = (selector: string) => container.querySelector(selector) as HTMLElement | null;
const buttons = () => Array.from(container.querySelectorAll("button"));
const button = (text: string) => buttons().find((b) => b.textContent?.trim() === text) as HTMLButtonElement;
const click = (el: HTMLElement) => act(() => el.click());

describe("ModelSelector", () => {
  function selector(props: Partial<ModelSelectorProps> = {}) {
    const all: ModelSelectorProps = {
      selectedModel: "standard",
      onSelectModel: vi.fn(),
      user: null,
      onUnavailableModelClick: vi.fn(),
      ...props,
    };
    render(<ModelSelector {...all} />);
    return all;
  }

  it.each([
    ["nobody signed in", null, SIGN_IN_FOR_ADVANCED],
    ["an unverified user", { email_verified: false }, VERIFY_FOR_ADVANCED],
  ])("with %s, Advanced is locked and says why", (_name, user, reason) => {
    const props = selector({ user });
    expect(buttons().map((b) => b.textContent)).toEqual(["🔒 Advanced", "Standard", "Economy"]);
    const advanced = button("🔒 Advanced");
    expect(advanced.title).toBe(`${reason} (Click to unlock)`);
    expect(advanced.className).toContain("locked");
    click(advanced);
    expect(props.onSelectModel).not.toHaveBeenCalled();
    expect(props.onUnavailableModelClick).toHaveBeenCalledWith(expect.objectContaining({ id: "advanced" }), reason);
  });

  it("marks the chosen tier and selects an available one on click", () => {
    const props = selector({ user: { email_verified: true }, selectedModel: "economy" });
    expect(buttons().map((b) => b.textContent)).toEqual(["Advanced", "Standard", "Economy"]);
    expect(button("Economy").getAttribute("aria-pressed")).toBe("true");
    expect(button("Economy").className).toContain("selected");
    expect(button("Standard").getAttribute("aria-pressed")).toBe("false");
    expect(button("Advanced").title).toBe("Advanced model (advanced)");
    click(button("Advanced"));
    expect(props.onSelectModel).toHaveBeenCalledWith("advanced");
    expect(props.onUnavailableModelClick).not.toHaveBeenCalled();
  });
});

describe("TokenDisplay", () => {
  const balance = { balance: 12345, granted: 0, daily_grant: 0, max_balance: 0, total_spent: 0 };

  it("draws nothing without a balance, and a grouped number with one", () => {
    render(<TokenDisplay balanceData={null} onClick={() => {}} />);
    expect(container.innerHTML).toBe("");
    render(<TokenDisplay balanceData={balance} />);
    const pill = find(".token-display")!;
    expect(pill.textContent).toBe(`🪙 ${(12345).toLocaleString()}`);
    expect(pill.title).toBe("Token Balance");
    expect(pill.tagName).not.toBe("BUTTON");
  });

  it("is a button only when it has something to open", () => {
    const onClick = vi.fn();
    render(<TokenDisplay balanceData={balance} onClick={onClick} />);
    click(find("button.token-display")!);
    expect(onClick).toHaveBeenCalledOnce();
  });
});

describe("JobProgressBar", () => {
  const NOW = Date.UTC(2026, 4, 1, 10, 0, 0);
  const bar = (props: JobProgressBarProps) => render(<JobProgressBar {...props} />);
  const fill = () => find(".job-progress-fill")?.style.getPropertyValue("--progress");
  const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });

  it("follows the estimate up to 95 %, turns indeterminate past it, then fills and hides when the job ends", () => {
    const running = { estimatedMs: 10_000, claimedAt: new Date(NOW - 9_600).toISOString(), status: "processing" };
    bar(running);
    expect(fill()).toBe("95%");
    expect(find(".job-progress")!.getAttribute("aria-valuenow")).toBe("95");
    advance(400);
    expect(find(".job-progress-indeterminate")).not.toBeNull();
    expect(find(".job-progress-fill")).toBeNull();

    bar({ ...running, status: "completed" });
    expect(find(".job-progress-finishing")).not.toBeNull();
    expect(fill()).toBe("100%");
    advance(399);
    expect(find(".job-progress")).not.toBeNull();
    advance(1);
    expect(find(".job-progress")).toBeNull();
  });

  it("counts up from the claim every 100 ms", () => {
    bar({ estimatedMs: 10_000, claimedAt: NOW, status: "processing" });
    expect(fill()).toBe("0%");
    advance(2_500);
    expect(fill()).toBe("25%");
  });

  it.each([
    ["without a claim time", { estimatedMs: 10_000, status: "processing" }],
    ["without an estimate", { claimedAt: NOW, status: "processing" }],
  ])("is indeterminate %s", (_name, props) => {
    bar(props);
    expect(find(".job-progress-indeterminate")).not.toBeNull();
  });

  it("shows the service's own figure over the estimate", () => {
    bar({ estimatedMs: 10_000, claimedAt: NOW - 9_900, status: "processing", serverProgress: 30 });
    expect(fill()).toBe("30%");
  });

  it("hides at once when a job ends before anything was shown", () => {
    bar({ status: "processing" });
    bar({ status: "completed" });
    expect(find(".job-progress")).toBeNull();
  });
});

describe("DebugPanel", () => {
  function panel(flags: Partial<DebugFlags> = {}, props: Partial<DebugPanelProps> = {}) {
    const all: DebugPanelProps = {
      flags: {
        debugMode: true,
        stubProcessing: false,
        slowTimeouts: false,
        simulateAbandon: false,
        balanceOverride: null,
        ...flags,
      },
      onFlag: vi.fn(),
      onBalanceOverride: vi.fn(),
      info: {
        room: null,
        messages: 0,
        members: 0,
        owner: false,
        visibility: "private",
        loading: false,
        currentJob: null,
      },
      ...props,
    };
    render(<DebugPanel {...all} />);
    return all;
  }
  const text = () => find(".debug-panel")!.textContent ?? "";

  it("with nothing switched on, shows no status lines and the room as none", () => {
    panel();
    expect(find(".debug-title")!.textContent).toBe("🔧 Debug Controls");
    expect(text()).not.toContain("⚠️");
    expect(text()).not.toContain("Simulating balance");
    expect(Array.from(container.querySelectorAll(".debug-group:last-child .debug-line"), (p) => p.textContent)).toEqual(
      [
        "Room: none",
        "Messages: 0",
        "Members: 0",
        "Owner: no",
        "Visibility: private",
        "Loading: no",
        "Current Job: none",
      ],
    );
    expect(button("Real").getAttribute("aria-pressed")).toBe("true");
  });

  it("shows the lines of the switches that are on and the pretend balance", () => {
    panel(
      { stubProcessing: true, slowTimeouts: true, balanceOverride: 5_000 },
      {
        info: {
          room: "room1",
          messages: 4,
          members: 2,
          owner: true,
          visibility: "unlisted",
          loading: true,
          currentJob: "job9",
        },
      },
    );
    expect(text()).toContain("⚠️ Messages will NOT be sent");
    expect(text()).toContain("⏱️ 10s soft / 30s hard");
    expect(text()).not.toContain("⚠️ Will timeout after soft");
    expect(text()).toContain("Simulating balance: 5000");
    expect(text()).toContain("Current Job: job9");
    expect(text()).toContain("Loading: yes");
    expect(button("5K").className).toContain("chosen");
    expect(button("Real").getAttribute("aria-pressed")).toBe("false");
  });

  it("hands the switches and the balance choices to the page", () => {
    const props = panel();
    click(find("input[type=checkbox]")!);
    expect(props.onFlag).toHaveBeenCalledWith("stubProcessing", true);
    for (const [label, value] of [
      ["0 (Empty)", 0],
      ["1K", 1_000],
      ["10K", 10_000],
      ["Real", null],
    ] as const) {
      click(button(label));
      expect(props.onBalanceOverride).toHaveBeenLastCalledWith(value);
    }
  });
});
