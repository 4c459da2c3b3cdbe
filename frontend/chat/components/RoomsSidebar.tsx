// The left column of the chat page: the account area, the user's rooms with
// switching and deleting, and the controls to create and join rooms. On a
// narrow window it is a drawer.
import { useState, type ReactNode } from "react";
import { Button } from "../../foundation/ui/Button";
import type { ChatUser, RoomEntry } from "../controllers/records";
import { formatRoomId } from "../model/rooms";
import { textColorOn } from "../model/contrast";
import { colorForId, relativeTimeLabel } from "../model/timeLabels";
import { UserProfileMenu } from "./UserProfileMenu";
import "./chatPage.css";

export const DELETE_ROOM_CONFIRM = "Delete this room? It will no longer be accessible to anyone.";

export interface RoomsSidebarProps {
  open: boolean;
  loading: boolean;
  user: ChatUser | null;
  rooms: readonly RoomEntry[];
  currentRoom: string | null;
  /** Whether the chat (not a file view) is showing: only then is a room marked active. */
  chatView: boolean;
  notice: string;
  onClose: () => void;
  onSignIn: (mode: "login" | "register") => void;
  onLogout: () => void;
  onOpenAccount: () => void;
  onCreateRoom: () => void;
  /** Answers whether the room was joined; the field then empties. */
  onJoinRoom: (text: string) => Promise<boolean>;
  onSwitchRoom: (roomId: string) => void;
  onDeleteRoom: (roomId: string) => void;
  /** The file workspace's tabs, while agent tools are on. */
  tabs?: ReactNode;
}

/**
 * Colours taken from an id travel as custom properties, not as an inline style rule: the
 * colour itself, and the text colour that stays readable on it.
 */
export function colorRef(color: string) {
  return (element: HTMLElement | null) => {
    element?.style.setProperty("--id-color", color);
    element?.style.setProperty("--id-text", textColorOn(color));
  };
}

export function RoomsSidebar(props: RoomsSidebarProps) {
  const [joinText, setJoinText] = useState("");
  const join = () => {
    const typed = joinText;
    void props.onJoinRoom(typed).then((joined) => {
      // Only the text that was joined goes: one typed meanwhile stays.
      if (joined) setJoinText((now) => (now === typed ? "" : now));
    });
  };
  return (
    <aside className={"sidebar" + (props.open ? " open" : "")} aria-label="Rooms">
      <div className="sidebar-header">
        {props.loading ? (
          <span>Loading...</span>
        ) : props.user ? (
          <UserProfileMenu user={props.user} onLogout={props.onLogout} onOpenAccountSettings={props.onOpenAccount} />
        ) : (
          <div className="sidebar-auth">
            <div className="sidebar-auth-buttons">
              <Button variant="primary" icon="right-to-bracket" onClick={() => props.onSignIn("login")}>
                Sign In
              </Button>
              <Button onClick={() => props.onSignIn("register")}>Sign Up</Button>
            </div>
            <Button variant="link" className="sidebar-why" onClick={props.onOpenAccount}>
              Why create an account?
            </Button>
          </div>
        )}
        <button type="button" className="sidebar-close" aria-label="Close rooms" onClick={props.onClose}>
          ×
        </button>
      </div>
      <h2 className="sidebar-heading">Your Rooms</h2>
      <div className="sidebar-actions">
        <Button variant="primary" className="new-room-button" onClick={props.onCreateRoom}>
          + New Room
        </Button>
        <div className="join-room">
          <input
            type="text"
            className="join-room-input"
            placeholder="Enter Room ID to join..."
            aria-label="Room ID"
            value={joinText}
            onChange={(event) => setJoinText(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === "Enter") join();
            }}
          />
          <Button onClick={join}>Join</Button>
        </div>
      </div>
      {props.notice && (
        <div className="room-notice" role="alert">
          {props.notice}
        </div>
      )}
      <ul className="room-list">
        {props.rooms.length === 0 ? (
          <li className="room-list-empty">No rooms yet. Create one above!</li>
        ) : (
          props.rooms.map((room) => (
            <li key={room.id}>
              {/* The whole row opens the room under the pointer; the keyboard reaches it through the
                  room's own button, so the delete button is not nested inside another control. */}
              <div
                className={"room-item" + (props.chatView && room.id === props.currentRoom ? " active" : "")}
                data-room-id={room.id}
                onClick={() => props.onSwitchRoom(room.id)}
              >
                <span className="room-dot" ref={colorRef(colorForId(room.id))} aria-hidden="true" />
                <button type="button" className="room-text">
                  <span className="room-name">
                    {formatRoomId(room.id)}{" "}
                    {room.isShared ? <span title="Shared room">🔗</span> : <span title="Private room">🔒</span>}
                  </span>
                  <span className="room-last">
                    <span className="room-age">{relativeTimeLabel(room.updatedAt || room.createdAt)} •</span>{" "}
                    {room.lastMessage || "Empty room"}
                  </span>
                </button>
                <button
                  type="button"
                  className="room-delete"
                  title="Delete room"
                  aria-label="Delete room"
                  onClick={(event) => {
                    event.stopPropagation();
                    props.onDeleteRoom(room.id);
                  }}
                >
                  ×
                </button>
              </div>
            </li>
          ))
        )}
      </ul>
      {props.tabs && <div className="sidebar-tabs">{props.tabs}</div>}
    </aside>
  );
}
