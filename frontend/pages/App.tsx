import { lazy, Suspense, useLayoutEffect, useState, type ComponentType } from "react";
import { HashRouter, Navigate, Route, Routes } from "react-router-dom";
import { useAppSettings } from "../foundation/AppSettingsContext";
import { isDebugPage } from "../foundation/debug";
import { readItem, writeItem } from "../foundation/storage";
import { BAN_INFO_KEY, DISCLAIMER_KEY } from "../foundation/storageKeys";
import { applyTheme } from "../foundation/theme";
import "./App.css";

// A fixed room drawn by the message view, for development on a debug page only.
const MessagesPreview = lazy(() => import("./MessagesPreview"));

/** The screens the route table shows; tests hand in their own. */
export interface AppScreens {
  ChatPage: ComponentType;
  ContactPage: ComponentType;
  VerifyEmailPage: ComponentType;
  ResetPasswordPage: ComponentType;
  ShareRoute: ComponentType;
  BanPage: ComponentType;
  DisclaimerModal: ComponentType<{ onAccept: () => void }>;
  SettingsPanel: ComponentType<{ onClose: () => void }>;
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

function SettingsButton({ SettingsPanel }: { SettingsPanel: AppScreens["SettingsPanel"] }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button
        type="button"
        className="settings-button"
        title="Settings"
        aria-label="Settings"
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
          {/* Links of the account pages name the chat and the site's about page; in this
              application both are the home route, never a room called "chat" or "about". */}
          <Route path="/chat" element={<Navigate to="/" replace />} />
          <Route path="/about" element={<Navigate to="/" replace />} />
          {isDebugPage() && <Route path="/dev/messages" element={<MessagesPreview />} />}
          <Route path="/:sessionId" element={home} />
          <Route path="*" element={<Navigate to="/" replace />} />
        </Routes>
      </Suspense>
      <SettingsButton SettingsPanel={screens.SettingsPanel} />
    </HashRouter>
  );
}
