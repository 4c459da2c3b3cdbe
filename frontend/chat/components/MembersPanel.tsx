// The room's members, the nickname field and the transcript download; with
// the share dialog (link sharing on and off) and the kick dialog beside it.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { Button } from "../../foundation/ui/Button";
import { Dialog } from "../../foundation/ui/Dialog";
import type { RoomMember } from "../controllers/records";
import { colorForId } from "../model/timeLabels";
import { colorRef } from "./RoomsSidebar";
import "./chatPage.css";
import { PRODUCT_NAME } from "../../foundation/product";

export const MAKE_PRIVATE_CONFIRM =
  "Make this room private again?\n\nLink-only access ends. The owner and people with a valid room token may retain access.";
export const OUTPUT_VISIBLE_NOTE = "Command outputs in a shared room are visible to its members.";

export interface MembersPanelProps {
  open: boolean;
  members: readonly RoomMember[];
  clientId: string;
  isOwner: boolean;
  nickname: string;
  nicknameLocked: boolean;
  onClose: () => void;
  onDownload: () => void;
  onKick: (member: RoomMember) => void;
  onNickname: (text: string) => Promise<void> | void;
}

export function MembersPanel(props: MembersPanelProps) {
  const [text, setText] = useState(props.nickname);
  const [saving, setSaving] = useState(false);
  useEffect(() => setText(props.nickname), [props.nickname]);
  // Enter and leaving the field both send; one save at a time.
  const inFlight = useRef(false);
  const send = async () => {
    if (inFlight.current) return;
    inFlight.current = true;
    setSaving(true);
    try {
      await props.onNickname(text);
    } finally {
      inFlight.current = false;
      setSaving(false);
    }
  };
  return (
    <aside
      className={"members-sidebar" + (props.open ? " open" : "")}
      aria-label="Room Members"
      aria-hidden={!props.open}
    >
      <div className="panel-header">
        <h2>Room Members</h2>
        <Button variant="ghost" title="Download chat as text file" onClick={props.onDownload}>
          ⬇️ Download TXT
        </Button>
        <button type="button" className="panel-close" aria-label="Close" onClick={props.onClose}>
          ×
        </button>
      </div>
      <ul className="member-list">
        <li className="member-row">
          <span className="member-avatar assistant-avatar">O</span>
          <span className="member-name">{PRODUCT_NAME}</span>
          <span className="member-badge">Bot</span>
        </li>
        {props.members.map((member) => {
          const name = member.nickname ?? "";
          const own = member.client_id === props.clientId;
          return (
            <li className="member-row" key={member.client_id}>
              <span className="member-avatar" ref={colorRef(colorForId(member.client_id))}>
                {(name[0] ?? "?").toUpperCase()}
              </span>
              <span className="member-name">{name}</span>
              {member.role === "owner" && <span className="member-badge">Owner</span>}
              {own && <span className="member-badge member-you">You</span>}
              {props.isOwner && !own && (
                <button
                  type="button"
                  className="member-kick"
                  title="Kick member"
                  aria-label={`Kick ${name}`}
                  onClick={() => props.onKick(member)}
                >
                  ✕
                </button>
              )}
            </li>
          );
        })}
      </ul>
      <label className="nickname-field">
        <span>Your Nickname:</span>
        <input
          type="text"
          maxLength={50}
          value={text}
          disabled={props.nicknameLocked || saving}
          onChange={(event) => setText(event.target.value)}
          onBlur={() => void send()}
          onKeyDown={(event) => {
            if (event.key === "Enter") void send();
          }}
        />
      </label>
    </aside>
  );
}

export interface ShareDialogProps {
  visibility: "private" | "unlisted";
  link: string;
  onClose: () => void;
  onShare: () => Promise<unknown>;
  onMakePrivate: () => Promise<unknown>;
}

/** A link with break points after its separators, so a wrapped address splits between its parts. */
export function breakableLink(link: string): ReactNode[] {
  return link.split(/(?<=[/?&=#.-])/).flatMap((part, i) => (i === 0 ? [part] : [<wbr key={i} />, part]));
}

export function ShareDialog({ visibility, link, onClose, onShare, onMakePrivate }: ShareDialogProps) {
  const [busy, setBusy] = useState(false);
  const run = async (work: () => Promise<unknown>) => {
    setBusy(true);
    try {
      await work();
    } finally {
      setBusy(false);
    }
  };
  const isPrivate = visibility === "private";
  return (
    <Dialog title="Share Room" onClose={onClose} className="share-dialog">
      {isPrivate ? (
        <>
          <p>
            🔒 This room is currently <strong>private</strong>.
          </p>
          <p>Only you can see the chat history.</p>
          <p>To share with others, you need to make it shareable:</p>
          <code className="share-link share-link-disabled">{breakableLink(link)}</code>
        </>
      ) : (
        <>
          <p>
            🔓 This room is <strong>shareable</strong>.
          </p>
          <p>Anyone with the link can join and see the chat history.</p>
          <p>Share this link:</p>
          <code className="share-link">{breakableLink(link)}</code>
        </>
      )}
      <p className="share-note">{OUTPUT_VISIBLE_NOTE}</p>
      <div className="dialog-buttons">
        {isPrivate ? (
          <>
            <Button onClick={onClose}>Cancel</Button>
            <Button variant="primary" busy={busy} onClick={() => void run(onShare)}>
              Make Shareable
            </Button>
          </>
        ) : (
          <>
            <Button
              busy={busy}
              onClick={() => {
                if (window.confirm(MAKE_PRIVATE_CONFIRM)) void run(onMakePrivate);
              }}
            >
              Make Private Again
            </Button>
            <Button variant="primary" busy={busy} onClick={() => void run(onShare)}>
              Copy Link
            </Button>
          </>
        )}
      </div>
    </Dialog>
  );
}

export interface KickDialogProps {
  member: RoomMember;
  onClose: () => void;
  onKick: () => Promise<unknown>;
}

export function KickDialog({ member, onClose, onKick }: KickDialogProps) {
  const [busy, setBusy] = useState(false);
  return (
    <Dialog title="Kick Member" onClose={onClose} className="kick-dialog">
      <p>
        Kick <strong>{member.nickname ?? member.client_id}</strong> from this room?
      </p>
      <p className="kick-warning">They will be banned and cannot rejoin.</p>
      <div className="dialog-buttons">
        <Button onClick={onClose}>Cancel</Button>
        <Button
          variant="danger"
          busy={busy}
          onClick={async () => {
            setBusy(true);
            try {
              await onKick();
            } finally {
              setBusy(false);
            }
          }}
        >
          Kick & Ban
        </Button>
      </div>
    </Dialog>
  );
}
