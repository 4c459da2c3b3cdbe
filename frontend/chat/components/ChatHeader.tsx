// The chat column's header: the rooms menu, the logo, the open room with its sharing state,
// and the buttons of the room and the account (members, feedback, balance, tier, debug).
import type { ReactNode } from "react";
import type { TokenBalance } from "../controllers/records";
import { formatRoomId } from "../model/rooms";
import { colorForId } from "../model/timeLabels";
import type { ModelTier, TierId, TierUser } from "../model/tiers";
import { ModelSelector } from "./ModelSelector";
import { colorRef } from "./RoomsSidebar";
import { TokenDisplay } from "./TokenDisplay";

export interface ChatHeaderProps {
  room: string | null;
  visibility: "private" | "unlisted";
  balance: TokenBalance | null;
  selectedTier: TierId;
  user: TierUser | null;
  onMenu: () => void;
  onLogo: () => void;
  onShare: () => void;
  onMembers: () => void;
  onFeedback: () => void;
  onAccount: () => void;
  onSelectTier: (tier: TierId) => void;
  onUnavailableTier: (tier: ModelTier) => void;
  /** The debug controls, shown only in debug mode. */
  debug?: ReactNode;
}

export function ChatHeader(props: ChatHeaderProps) {
  const { room, visibility } = props;
  return (
    <header className="chat-header">
      <button type="button" className="menu-button" aria-label="Open rooms" onClick={props.onMenu}>
        ☰
      </button>
      <a className="logo" href="#/" onClick={props.onLogo}>
        Ostrilon<span className="logo-suffix">.ai</span>
      </a>
      {room && (
        <span className="room-info">
          <span className="room-label">Room:</span>
          <span className="room-badge" ref={colorRef(colorForId(room))}>
            {formatRoomId(room)}
          </span>
          <button
            type="button"
            className="visibility-button"
            title={visibility === "private" ? "Private room - click to share" : "Shared room - click to manage"}
            onClick={props.onShare}
          >
            {visibility === "private" ? "🔒" : "🔗"}
          </button>
        </span>
      )}
      <span className="header-spacer" />
      <button type="button" className="header-button" title="Room Members" onClick={props.onMembers}>
        👥
      </button>
      <button type="button" className="header-button" title="Send feedback" onClick={props.onFeedback}>
        💬 <span className="header-label">Feedback</span>
      </button>
      <TokenDisplay balanceData={props.balance} onClick={props.onAccount} />
      <ModelSelector
        selectedModel={props.selectedTier}
        onSelectModel={props.onSelectTier}
        user={props.user}
        onUnavailableModelClick={props.onUnavailableTier}
      />
      {props.debug}
    </header>
  );
}
