// "My Account": who is signed in, the e-mail address and its verification,
// the two settings that apply at once, the token balance and the model tiers
// this user can use.
import { useState } from "react";
import type { Settings } from "../../foundation/settings";
import { Button } from "../../foundation/ui/Button";
import type { ChatUser, TokenBalance } from "../controllers/records";
import { tierAvailability, type ModelTier } from "../model/tiers";
import "./chatPage.css";

export const EMAIL_UPDATED = "Email updated! Please check your inbox.";
export const EMAIL_UPDATE_ERROR = "Error updating email";

export interface AccountPanelProps {
  open: boolean;
  user: ChatUser | null;
  settings: Pick<Settings, "theme" | "useRealUsername">;
  balance: TokenBalance | null;
  onClose: () => void;
  onLogout: () => void;
  onRegister: () => void;
  onVerify: (tierLabel: string) => void;
  onUnavailableTier: (tier: ModelTier) => void;
  onEmailUpdated: (email: string) => void;
  updateSettings: (patch: Partial<Settings>) => void;
  /** PUT of the new address; the page sends it through the service client and hands back its answer. */
  sendEmailChange: (email: string) => Promise<{ ok: boolean; body: unknown }>;
}

const grouped = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0).toLocaleString();

export function themeButton(theme: string | undefined): "dark" | "classic" | "light" {
  if (theme === "classic" || theme === "light") return theme;
  return "dark";
}

/**
 * What a failed change said: the answer's `error` or `message`, else a fixed
 * text. It is always shown as an error, whatever its words.
 */
export function emailChangeError(body: unknown): string {
  // Not a record (an error page, say): the fixed text says enough.
  if (body && typeof body === "object" && !Array.isArray(body)) {
    const said = (body as Record<string, unknown>).error ?? (body as Record<string, unknown>).message;
    if (typeof said === "string" && said.trim() !== "") return said.trim().slice(0, 300);
  }
  return EMAIL_UPDATE_ERROR;
}

function EmailCard({
  user,
  onVerify,
  onEmailUpdated,
  sendEmailChange,
}: Pick<AccountPanelProps, "onVerify" | "onEmailUpdated" | "sendEmailChange"> & { user: ChatUser }) {
  const email = typeof user.email === "string" ? user.email : "";
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState("");
  const [status, setStatus] = useState<{ text: string; error: boolean } | null>(null);
  const [saving, setSaving] = useState(false);

  async function save() {
    const next = text.trim();
    if (next === "" || next === email) {
      setEditing(false);
      return;
    }
    setSaving(true);
    try {
      const response = await sendEmailChange(next);
      if (response.ok) {
        setStatus({ text: EMAIL_UPDATED, error: false });
        setEditing(false);
        onEmailUpdated(next);
      } else {
        setStatus({ text: emailChangeError(response.body), error: true });
      }
    } catch {
      setStatus({ text: EMAIL_UPDATE_ERROR, error: true });
    } finally {
      setSaving(false);
    }
  }

  return (
    <div className="account-card email-card">
      <div className="email-card-head">
        <span className="account-label">Email</span>
        {user.email_verified === true ? (
          <span className="email-verified">✓ Verified</span>
        ) : (
          <span className="email-unverified">
            ⚠️ Unverified{" "}
            <Button variant="ghost" className="verify-button" onClick={() => onVerify("Advanced")}>
              Verify →
            </Button>
          </span>
        )}
      </div>
      {editing ? (
        <div className="email-edit">
          <input
            type="email"
            aria-label="Email"
            value={text}
            disabled={saving}
            onChange={(event) => setText(event.target.value)}
          />
          <Button variant="primary" busy={saving} onClick={() => void save()}>
            Save
          </Button>
          <Button disabled={saving} onClick={() => setEditing(false)}>
            Cancel
          </Button>
        </div>
      ) : (
        <div className="email-view">
          <span className="email-address">{email}</span>
          <Button
            variant="link"
            onClick={() => {
              setText(email);
              setEditing(true);
              setStatus(null);
            }}
          >
            Edit
          </Button>
        </div>
      )}
      {status && (
        <p
          className={status.error ? "email-status email-status-error" : "email-status"}
          role={status.error ? "alert" : "status"}
        >
          {status.text}
        </p>
      )}
    </div>
  );
}

export function AccountPanel(props: AccountPanelProps) {
  const { user, settings, balance } = props;
  const name = user && typeof user.username === "string" && user.username ? user.username : "User";
  const initialSource =
    user && typeof user.username === "string" && user.username
      ? user.username
      : user && typeof user.email === "string" && user.email
        ? user.email
        : "?";
  const max = Math.max(1, typeof balance?.max_balance === "number" ? balance.max_balance : 1);
  const fill = Math.min(100, ((typeof balance?.balance === "number" ? balance.balance : 0) / max) * 100);
  const fillRef = (element: HTMLElement | null) => element?.style.setProperty("--fill", `${Math.max(0, fill)}%`);
  const chosen = themeButton(settings.theme);
  return (
    <aside
      className={"members-sidebar account-panel" + (props.open ? " open" : "")}
      aria-label="My Account"
      aria-hidden={!props.open}
    >
      <div className="panel-header">
        <h2>My Account</h2>
        <button type="button" className="panel-close" aria-label="Close" onClick={props.onClose}>
          ×
        </button>
      </div>
      <section className="account-card account-profile">
        {user ? (
          <>
            <div className="account-avatar">{initialSource[0].toUpperCase()}</div>
            <div className="account-name">{name}</div>
            <EmailCard
              user={user}
              onVerify={props.onVerify}
              onEmailUpdated={props.onEmailUpdated}
              sendEmailChange={props.sendEmailChange}
            />
            <Button onClick={props.onLogout}>Sign Out</Button>
          </>
        ) : (
          <>
            <div className="account-avatar account-avatar-anonymous">?</div>
            <div className="account-name">Anonymous User</div>
            <div className="account-card">
              <p>Create an account to save your rooms across devices and get more tokens.</p>
              <Button variant="primary" onClick={props.onRegister}>
                Sign Up / Register
              </Button>
            </div>
          </>
        )}
      </section>
      <section className="account-card">
        <h3>App Settings</h3>
        {user && (
          <label className="account-switch-row">
            <span>Use Real Username</span>
            <input
              type="checkbox"
              role="switch"
              className="account-switch"
              checked={settings.useRealUsername !== false}
              onChange={() => props.updateSettings({ useRealUsername: !(settings.useRealUsername !== false) })}
            />
          </label>
        )}
        <div className="account-theme">
          <span>Global Theme</span>
          <div className="account-theme-buttons">
            {(
              [
                ["dark", "Dark"],
                ["classic", "Classic"],
                ["light", "Light"],
              ] as const
            ).map(([value, label]) => (
              <Button
                key={value}
                variant={chosen === value ? "primary" : "secondary"}
                aria-pressed={chosen === value}
                onClick={() => props.updateSettings({ theme: value })}
              >
                {label}
              </Button>
            ))}
          </div>
        </div>
      </section>
      <section className="account-card">
        <h3>Token Balance</h3>
        <div className="account-balance">
          <span>Remaining</span>
          <strong>{grouped(balance?.balance)}</strong>
        </div>
        <div className="balance-bar">
          <div className="balance-bar-fill" ref={fillRef} />
        </div>
        <div className="account-totals">
          <span>Total spent: {grouped(balance?.total_spent)}</span>
          <span>Max: {grouped(balance?.max_balance)}</span>
        </div>
      </section>
      <section className="account-card">
        <h3>Model Access</h3>
        <ul className="tier-list">
          {tierAvailability(user as Parameters<typeof tierAvailability>[0]).map(({ model, available, reason }) =>
            available ? (
              <li key={model.id} className="tier-row" title={model.label}>
                <span>{model.label}</span>
                <span className="tier-cost">{model.costMultiplier}x tokens</span>
              </li>
            ) : (
              <li key={model.id}>
                <button
                  type="button"
                  className="tier-row tier-locked"
                  title={`${reason ?? ""} (Click to unlock)`}
                  onClick={() => props.onUnavailableTier(model)}
                >
                  <span>
                    🔒 {model.label} <u>Unlock</u>
                  </span>
                  <span className="tier-cost">{model.costMultiplier}x tokens</span>
                </button>
              </li>
            ),
          )}
        </ul>
      </section>
    </aside>
  );
}
