import { Suspense, useLayoutEffect, useState, type ComponentType } from "react";
import { HashRouter, Navigate, Route, Routes } from "react-router-dom";
import { useAppSettings } from "./AppSettingsContext";
import { readItem, writeItem } from "./storage";
import { applyTheme } from "./theme";

export const BAN_INFO_KEY = "ostrilon_ban_info";
export const DISCLAIMER_KEY = "ostrilon_disclaimer_accepted";

/**
 * The screens the route table shows. They belong to the chat and account
 * parts of the page, which sit above this one, so they are handed in.
 */
export interface AppScreens {
  ChatPage: ComponentType;
  ContactPage: ComponentType;
  VerifyEmailPage: ComponentType;
  ResetPasswordPage: ComponentType;
  ShareRoute: ComponentType;
  BanPage: ComponentType;
  DisclaimerModal: ComponentType<{ onAccept: () => void }>;
  SettingsPanel: ComponentType<{ onClose: () => void }>;
  /** The file workspace on a page of its own, until the chat page shows it. */
  FilesPage?: ComponentType;
}

function HomeRoute({ screens }: { screens: AppScreens }) {
  const [accepted, setAccepted] = useState(() => readItem(DISCLAIMER_KEY) === "true");
  const { BanPage, ChatPage, DisclaimerModal } = screens;
  if (readItem(BAN_INFO_KEY)) return <BanPage />;
  if (accepted) return <ChatPage />;
  return (
    <DisclaimerModal
      onAccept={() => {
        writeItem(DISCLAIMER_KEY, "true");
        setAccepted(true);
      }}
    />
  );
}

const SETTINGS_BUTTON_STYLE = {
  position: "fixed",
  bottom: 20,
  left: 20,
  width: 48,
  height: 48,
  borderRadius: "50%",
  background: "#2a2a3e",
  color: "white",
  border: "1px solid #444",
  boxShadow: "0 4px 12px rgba(0,0,0,0.3)",
  fontSize: 24,
  zIndex: 9998,
  cursor: "pointer",
  display: "flex",
  alignItems: "center",
  justifyContent: "center",
  padding: 0,
} as const;

function SettingsButton({ SettingsPanel }: { SettingsPanel: AppScreens["SettingsPanel"] }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        className="settings-button"
        title="Settings"
        aria-label="Settings"
        style={SETTINGS_BUTTON_STYLE}
        onClick={() => setOpen(true)}
      >
        {"\u2699\uFE0F"}
      </button>
      {open && (
        <Suspense fallback={null}>
          <SettingsPanel onClose={() => setOpen(false)} />
        </Suspense>
      )}
    </>
  );
}

function useTheme(theme: string) {
  useLayoutEffect(() => applyTheme(theme), [theme]);
}

export function App({ screens }: { screens: AppScreens }) {
  const { settings } = useAppSettings();
  useTheme(settings.theme);
  // Before the router reads the address: an address without a route starts
  // at the home route, with no extra history entry.
  useState(() => {
    if (!window.location.hash) window.history.replaceState(window.history.state, "", "#/");
  });
  const { ContactPage, VerifyEmailPage, ResetPasswordPage, ShareRoute, BanPage } = screens;
  const home = <HomeRoute screens={screens} />;
  return (
    <HashRouter future={{ v7_startTransition: true, v7_relativeSplatPath: true }}>
      <Suspense fallback={null}>
        <Routes>
          <Route path="/" element={home} />
          <Route path="/contact" element={<ContactPage />} />
          <Route path="/verify-email" element={<VerifyEmailPage />} />
          <Route path="/reset-password" element={<ResetPasswordPage />} />
          <Route path="/share/:roomId" element={<ShareRoute />} />
          <Route path="/banned" element={<BanPage />} />
          {screens.FilesPage && <Route path="/files" element={<screens.FilesPage />} />}
          <Route path="/:sessionId" element={home} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Routes>
      </Suspense>
      <SettingsButton SettingsPanel={screens.SettingsPanel} />
    </HashRouter>
  );
}
