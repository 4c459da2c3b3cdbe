// What the chat page has open over its column: at most one side panel (members or account)
// and at most one dialog on top, each a record of what it shows. One reducer changes them,
// so a page reset closes everything in one step and no id is carried apart from its dialog.
import type { ErrorDetails } from "../api/errorDetails";
import type { RoomMember } from "../api/members";

export type Panel = "members" | "account";

export interface ReportTarget {
  jobId: string;
  errorType: string;
  errorDetails: ErrorDetails | null;
}

export type Dialog =
  | { kind: "share" }
  | { kind: "kick"; member: RoomMember }
  | { kind: "login"; mode: "login" | "register" }
  | { kind: "verify"; tierLabel: string }
  | { kind: "report"; target: ReportTarget }
  | { kind: "jobDetails"; jobId: string };

export interface Overlays {
  panel: Panel | null;
  dialog: Dialog | null;
}

export type OverlayAction =
  | { type: "panel"; panel: Panel | null }
  | { type: "dialog"; dialog: Dialog | null }
  /** A dialog that takes the place of the panel it was opened from (register from the account panel). */
  | { type: "replace"; dialog: Dialog }
  | { type: "closeAll" };

export const NO_OVERLAYS: Overlays = { panel: null, dialog: null };

export function overlaysReducer(state: Overlays, action: OverlayAction): Overlays {
  switch (action.type) {
    case "panel":
      return state.panel === action.panel ? state : { ...state, panel: action.panel };
    case "dialog":
      return state.dialog === action.dialog ? state : { ...state, dialog: action.dialog };
    case "replace":
      return { panel: null, dialog: action.dialog };
    case "closeAll":
      return state.panel === null && state.dialog === null ? state : NO_OVERLAYS;
  }
}

/** The open dialog when it is of the given kind, else null. */
export function dialogOf<K extends Dialog["kind"]>(state: Overlays, kind: K): Extract<Dialog, { kind: K }> | null {
  return state.dialog?.kind === kind ? (state.dialog as Extract<Dialog, { kind: K }>) : null;
}
