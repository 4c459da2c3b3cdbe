// The developer's switches of the chat page: the turns' debug flags, a
// pretend token balance and a look at the current room's state.
import type { DebugFlags } from "../controllers/chatTurns";
import "./chatHeader.css";

type SwitchFlag = "stubProcessing" | "simulateAbandon" | "slowTimeouts";

const SWITCHES: readonly { flag: SwitchFlag; label: string; status: string }[] = [
  { flag: "stubProcessing", label: "Stub Processing (no API call)", status: "⚠️ Messages will NOT be sent" },
  { flag: "simulateAbandon", label: "Simulate Abandon (timeout after soft)", status: "⚠️ Will timeout after soft" },
  { flag: "slowTimeouts", label: "Fast Timeout (10s/30s)", status: "⏱️ 10s soft / 30s hard" },
];

export const BALANCE_CHOICES: readonly { label: string; value: number | null }[] = [
  { label: "Real", value: null },
  { label: "0 (Empty)", value: 0 },
  { label: "100", value: 100 },
  { label: "1K", value: 1_000 },
  { label: "5K", value: 5_000 },
  { label: "10K", value: 10_000 },
];

export interface DebugRoomInfo {
  room: string | null;
  messages: number;
  members: number;
  owner: boolean;
  visibility: string;
  loading: boolean;
  currentJob: string | null;
}

export interface DebugPanelProps {
  flags: Readonly<DebugFlags>;
  onFlag: (flag: SwitchFlag, on: boolean) => void;
  /** A number to pretend, or null for the service's own balance. */
  onBalanceOverride: (value: number | null) => void;
  info: DebugRoomInfo;
}

export function DebugPanel({ flags, onFlag, onBalanceOverride, info }: DebugPanelProps) {
  const override = flags.balanceOverride;
  const lines: [string, string][] = [
    ["Room: ", info.room ?? "none"],
    ["Messages: ", String(info.messages)],
    ["Members: ", String(info.members)],
    ["Owner: ", info.owner ? "yes" : "no"],
    ["Visibility: ", info.visibility],
    ["Loading: ", info.loading ? "yes" : "no"],
    ["Current Job: ", info.currentJob ?? "none"],
  ];
  return (
    <aside className="debug-panel" aria-label="Debug Controls">
      <h3 className="debug-title">🔧 Debug Controls</h3>
      {SWITCHES.map(({ flag, label }) => (
        <label key={flag} className="debug-switch">
          <input type="checkbox" checked={flags[flag]} onChange={(event) => onFlag(flag, event.target.checked)} />
          {label}
        </label>
      ))}
      <div className="debug-group">
        <h4 className="debug-subtitle">🪙 Token Balance Override</h4>
        <div className="debug-balance-buttons">
          {BALANCE_CHOICES.map(({ label, value }) => (
            <button
              key={label}
              type="button"
              className={value === override ? "debug-balance debug-balance-chosen" : "debug-balance"}
              aria-pressed={value === override}
              onClick={() => onBalanceOverride(value)}
            >
              {label}
            </button>
          ))}
        </div>
        {override !== null && <p className="debug-line">Simulating balance: {override}</p>}
      </div>
      {SWITCHES.filter(({ flag }) => flags[flag]).map(({ flag, status }) => (
        <p key={flag} className="debug-line debug-status">
          {status}
        </p>
      ))}
      <div className="debug-group">
        <h4 className="debug-subtitle">Room Info</h4>
        {lines.map(([label, value]) => (
          <p key={label} className="debug-line">
            {label}
            {value}
          </p>
        ))}
      </div>
    </aside>
  );
}
