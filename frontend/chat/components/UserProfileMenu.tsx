import { Button } from "../../foundation/ui/Button";
import type { ChatUser } from "../controllers/records";
import "./accounts.css";

export interface UserProfileMenuProps {
  user: ChatUser | null;
  onLogout: () => void;
  onOpenAccountSettings: () => void;
}

/** The signed-in user's row: the name, the account settings and "Sign Out". */
export function UserProfileMenu({ user, onLogout, onOpenAccountSettings }: UserProfileMenuProps) {
  if (!user) return null;
  const email = typeof user.email === "string" ? user.email : "";
  const name = typeof user.username === "string" && user.username !== "" ? user.username : email;
  return (
    <div className="user-profile-menu">
      <Button variant="ghost" className="user-profile-name" title={email} onClick={onOpenAccountSettings}>
        {name}
      </Button>
      <Button variant="ghost" title="Account Settings" aria-label="Account Settings" onClick={onOpenAccountSettings}>
        {"\u2699\uFE0F"}
      </Button>
      <Button onClick={onLogout}>Sign Out</Button>
    </div>
  );
}
