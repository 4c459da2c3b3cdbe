// The balance pill of the header.
import type { TokenBalance } from "../controllers/records";
import "./chatHeader.css";

export interface TokenDisplayProps {
  balanceData: TokenBalance | null;
  onClick?: () => void;
}

export function TokenDisplay({ balanceData, onClick }: TokenDisplayProps) {
  if (!balanceData) return null;
  const text = `🪙 ${balanceData.balance.toLocaleString()}`;
  if (!onClick) {
    return (
      <span className="token-display" title="Token Balance">
        {text}
      </span>
    );
  }
  return (
    <button type="button" className="token-display token-display-clickable" title="Token Balance" onClick={onClick}>
      {text}
    </button>
  );
}
