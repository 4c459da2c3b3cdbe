// The room operations of the chat page: create, join (by id, by the sidebar, at the
// restore), open, share and make private, the members and the nickname, kick and delete.
// They read and write the session's record through their context; what they do to the room
// list, the restriction or the feed goes back through the context's operations.

import { CHAT_ROOM_ID_KEY as ROOM_ID_KEY } from "../../foundation/storageKeys";
import { messageOf } from "../../foundation/errors";
import { readMembersAnswer } from "../api/members";
import { redactText } from "../api/redact";
import { createRoomRestriction } from "../api/restriction";
import { isValidRoomId } from "../api/roomId";
import type { Answer, ChatService } from "../api/service";
import { roomIdFromInput } from "../model/rooms";
import { isReservedNickname } from "../model/systemOutput";
import type { ChatDialogs, ChatSessionState } from "./sessionState";
import type { BanInfo, ChatUser } from "./records";
import { writeStoredJson, type ChatLog, type ChatStorage } from "./storedJson";
import {
  CREATE_ROOM_FAILED,
  DELETE_FAILED,
  DELETE_NOT_OWNER,
  JOIN_ROOM_FAILED,
  KICK_FAILED,
  MAKE_PRIVATE_FAILED,
  RESERVED_NICKNAME,
  ROOM_GONE_NOTICE,
  ROOM_NOT_FOUND_ALERT,
  SHARE_COPIED,
  SHARE_FAILED,
  SHARE_PROMPT,
  SWITCH_FAILED_NOTICE,
  kickFailureText,
} from "./sessionTexts";

export interface RoomActionsContext {
  service: ChatService;
  log: ChatLog;
  storage: ChatStorage;
  dialogs: ChatDialogs;
  navigate(path: string, options?: { replace?: boolean }): void;
  setStoredNickname(clientId: string, nickname: string): void;
  nicknameFor(user: ChatUser | null, clientId: string): string;
  state(): ChatSessionState;
  set(patch: Partial<ChatSessionState>): void;
  guard(): () => boolean;
  isCurrentSession(): boolean;
  isRoomDeleted(roomId: string): boolean;
  routeToken(): string | null;
  removeRoom(roomId: string): void;
  handleAccessDenied(roomId: string, answer: Answer): boolean;
  touchRoom(roomId: string, lastMessage?: string, isShared?: boolean): void;
  setRestriction(ban: BanInfo | null): void;
  loadRoomHistory(roomId: string): Promise<void>;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** A failure as it may be logged: addresses lose their queries, tokens are cut out. */
function loggable(error: unknown): string {
  return redactText(messageOf(error));
}

export class RoomActions {
  constructor(private readonly ctx: RoomActionsContext) {}

  /** A shared room's token travels in its header, never in an address that logs keep. */
  async joinRoom(roomId: string, shareToken: string | null = null): Promise<Answer> {
    const answer = await this.ctx.service.rooms.join(
      roomId,
      { clientId: this.ctx.state().clientId, nickname: this.ctx.state().nickname },
      shareToken,
    );
    if (answer.ok) {
      await this.syncRoomNickname(roomId).catch((error) =>
        this.ctx.log.warn("Failed to synchronize room nickname:", loggable(error)),
      );
    }
    return answer;
  }

  async syncRoomNickname(roomId: string): Promise<void> {
    const answer = await this.ctx.service.rooms.nickname(roomId, this.ctx.state().clientId, this.ctx.state().nickname);
    if (!answer.ok) throw new Error("Failed to synchronize room nickname");
  }

  makeCurrent(roomId: string): void {
    writeStoredJson(this.ctx.storage, ROOM_ID_KEY, roomId, this.ctx.log);
    // Until the members answer comes, the room's members and visibility are not known.
    this.ctx.set({ currentRoom: roomId, membersKnown: false });
  }

  /** A new room owned by this client; answers its id, or null. */
  async createRoom(): Promise<string | null> {
    const ok = this.ctx.guard();
    const clientId = this.ctx.state().clientId;
    let answer: Answer;
    try {
      answer = await this.ctx.service.rooms.create(clientId);
    } catch (error) {
      this.ctx.log.error("Failed to create room:", loggable(error));
      if (ok()) this.ctx.set({ roomError: CREATE_ROOM_FAILED });
      return null;
    }
    if (!ok()) return null;
    if (answer.status === 403) {
      this.ctx.setRestriction(createRoomRestriction(answer.body));
      return null;
    }
    const id = isRecord(answer.body) ? answer.body.id : undefined;
    if (!answer.ok || typeof id !== "string" || id === "") {
      this.ctx.log.error("Failed to create room:", loggable(new Error("Failed to create chat room")));
      this.ctx.set({ roomError: CREATE_ROOM_FAILED });
      return null;
    }
    await this.syncRoomNickname(id).catch((error) =>
      this.ctx.log.warn("Failed to synchronize room nickname:", loggable(error)),
    );
    if (!ok() || this.ctx.isRoomDeleted(id)) return null;
    this.makeCurrent(id);
    this.ctx.touchRoom(id);
    this.ctx.set({
      messages: [],
      hasMoreHistory: false,
      isOwner: true,
      visibility: "private",
      members: [],
      roomError: "",
    });
    this.ctx.navigate("/" + id, { replace: true });
    void this.fetchMembers(id);
    return id;
  }

  /** Joins the room typed into the join field (in its shown form or not); answers whether it did. */
  async joinRoomById(input: string): Promise<boolean> {
    const roomId = roomIdFromInput(input);
    if (!roomId) return false;
    if (!isValidRoomId(roomId)) {
      this.ctx.dialogs.alert(ROOM_NOT_FOUND_ALERT);
      return false;
    }
    const ok = this.ctx.guard();
    try {
      const answer = await this.joinRoom(roomId);
      if (!ok()) return false;
      if (answer.status === 404) {
        this.ctx.dialogs.alert(ROOM_NOT_FOUND_ALERT);
        return false;
      }
      if (answer.status === 403) {
        this.ctx.handleAccessDenied(roomId, answer);
        return false;
      }
      if (!answer.ok) throw new Error("Failed to join room");
      if (this.ctx.isRoomDeleted(roomId)) return false;
      this.makeCurrent(roomId);
      this.ctx.touchRoom(roomId);
      const isOwner = isRecord(answer.body) && answer.body.is_owner === true;
      this.ctx.set({ isOwner, roomError: "" });
      this.ctx.navigate("/" + roomId, { replace: true });
      await this.fetchMembers(roomId);
      await this.ctx.loadRoomHistory(roomId);
      return true;
    } catch (error) {
      this.ctx.log.error("Failed to join room:", loggable(error));
      if (ok()) this.ctx.set({ roomError: JOIN_ROOM_FAILED });
      return false;
    }
  }

  /** Opens a room of the list (the sidebar's switch). */
  async openRoom(roomId: string): Promise<void> {
    if (!isValidRoomId(roomId) || this.ctx.isRoomDeleted(roomId) || !this.ctx.isCurrentSession()) return;
    this.makeCurrent(roomId);
    this.ctx.set({ messages: [], members: [], isOwner: false, hasMoreHistory: false, visibility: "private" });
    this.ctx.navigate("/" + roomId, { replace: true });
    await this.fetchMembers(roomId);
    await this.ctx.loadRoomHistory(roomId);
  }

  /** Makes the open room reachable by link and hands the link out. */
  async shareRoom(): Promise<string | null> {
    const roomId = this.ctx.state().currentRoom;
    if (!roomId) return null;
    if (this.ctx.state().visibility === "private") {
      const ok = this.ctx.guard();
      try {
        const answer = await this.ctx.service.rooms.visibility(roomId, this.ctx.state().clientId, "unlisted");
        if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
      } catch (error) {
        this.ctx.log.error("Failed to update visibility:", loggable(error));
        this.ctx.dialogs.alert(SHARE_FAILED);
        return null;
      }
      if (!ok()) return null;
      this.ctx.set({ visibility: "unlisted" });
      this.ctx.touchRoom(roomId, this.ctx.state().rooms.find((r) => r.id === roomId)?.lastMessage ?? "", true);
    }
    const link = this.ctx.service.rooms.shareLink(roomId);
    try {
      await this.ctx.dialogs.copy(link);
      this.ctx.dialogs.alert(`${SHARE_COPIED}\n\n${link}`);
    } catch {
      this.ctx.dialogs.prompt(SHARE_PROMPT, link);
    }
    return link;
  }

  async fetchMembers(roomId: string): Promise<void> {
    const ok = this.ctx.guard();
    try {
      const answer = await this.ctx.service.members.list(roomId, this.ctx.state().clientId);
      if (!answer.ok || !ok() || this.ctx.isRoomDeleted(roomId) || this.ctx.state().currentRoom !== roomId) return;
      const { members, isOwner, visibility } = readMembersAnswer(answer.body);
      this.ctx.set({
        members,
        // An answer that does not name the room's visibility leaves it unknown.
        membersKnown: visibility !== undefined,
        isOwner,
        visibility: visibility === "unlisted" ? "unlisted" : "private",
      });
    } catch (error) {
      this.ctx.log.error("Failed to fetch members:", loggable(error));
    }
  }

  /** The nickname field of the members panel: this room's and the stored nickname. */
  async changeNickname(text: string): Promise<void> {
    const nickname = text.trim();
    if (!nickname) return;
    // "SYSTEM" marks command output in a room; no member may write under it.
    if (isReservedNickname(nickname)) {
      this.ctx.log.error("Failed to update nickname:", loggable(new Error(RESERVED_NICKNAME)));
      return;
    }
    const roomId = this.ctx.state().currentRoom;
    const clientId = this.ctx.state().clientId;
    if (roomId) {
      try {
        const answer = await this.ctx.service.rooms.nickname(roomId, clientId, nickname);
        if (!answer.ok) throw new Error("Failed to update nickname");
      } catch (error) {
        this.ctx.log.error("Failed to update nickname:", loggable(error));
        return;
      }
    }
    this.ctx.setStoredNickname(clientId, nickname);
    this.ctx.set({ nickname: this.ctx.nicknameFor(this.ctx.state().user, clientId) });
    if (roomId) await this.fetchMembers(roomId);
  }

  /** Ends link sharing of the open room; answers whether it did. */
  async makeRoomPrivate(): Promise<boolean> {
    const roomId = this.ctx.state().currentRoom;
    if (!roomId) return false;
    const ok = this.ctx.guard();
    try {
      const answer = await this.ctx.service.rooms.visibility(roomId, this.ctx.state().clientId, "private");
      if (!answer.ok) {
        this.ctx.dialogs.alert(MAKE_PRIVATE_FAILED);
        return false;
      }
    } catch (error) {
      this.ctx.log.error("Failed to update visibility:", loggable(error));
      this.ctx.dialogs.alert(MAKE_PRIVATE_FAILED);
      return false;
    }
    if (!ok() || this.ctx.state().currentRoom !== roomId) return false;
    this.ctx.set({ visibility: "private" });
    this.ctx.touchRoom(roomId, this.ctx.state().rooms.find((r) => r.id === roomId)?.lastMessage ?? "", false);
    return true;
  }

  /** The owner removes (and bans) a member; answers whether it worked. */
  async kickMember(memberClientId: string): Promise<boolean> {
    const roomId = this.ctx.state().currentRoom;
    if (!roomId) return false;
    let answer: Answer;
    try {
      answer = await this.ctx.service.members.kick(roomId, memberClientId, this.ctx.state().clientId);
    } catch (error) {
      this.ctx.log.error("Failed to kick member:", loggable(error));
      this.ctx.dialogs.alert(KICK_FAILED);
      return false;
    }
    if (!answer.ok) {
      this.ctx.dialogs.alert(kickFailureText(answer.body));
      return false;
    }
    await this.fetchMembers(roomId);
    return true;
  }

  /** A click on a room of the list: join it, then open it. */
  async switchRoom(roomId: string): Promise<boolean> {
    const ok = this.ctx.guard();
    try {
      const answer = await this.joinRoom(roomId);
      if (answer.status === 404) {
        if (ok()) {
          this.ctx.removeRoom(roomId);
          this.ctx.set({ roomNotice: ROOM_GONE_NOTICE });
        }
        return false;
      }
      if (answer.status === 403) {
        if (ok()) this.ctx.handleAccessDenied(roomId, answer);
        return false;
      }
      if (!answer.ok) throw new Error(`HTTP ${answer.status}`);
    } catch (error) {
      this.ctx.log.error("Error switching rooms:", loggable(error));
      if (ok()) this.ctx.set({ roomNotice: SWITCH_FAILED_NOTICE });
      return false;
    }
    if (!ok() || this.ctx.isRoomDeleted(roomId)) return false;
    await this.openRoom(roomId);
    return true;
  }

  /** Deletes a room at the service (the caller has asked the user). */
  async deleteRoom(roomId: string): Promise<void> {
    this.ctx.set({ roomNotice: "" });
    const ok = this.ctx.guard();
    try {
      const answer = await this.ctx.service.rooms.remove(roomId, this.ctx.state().clientId);
      if (!ok()) return;
      if (!answer.ok && answer.status !== 404) {
        this.ctx.set({ roomNotice: answer.status === 403 ? DELETE_NOT_OWNER : DELETE_FAILED });
        return;
      }
      this.ctx.removeRoom(roomId);
    } catch (error) {
      this.ctx.log.error("Failed to delete room:", loggable(error));
      if (ok()) this.ctx.set({ roomNotice: DELETE_FAILED });
    }
  }
}
