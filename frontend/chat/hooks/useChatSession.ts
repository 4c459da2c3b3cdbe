// The chat page's binding of the session controller: one controller for the
// component's life, started on mount with its window events, disposed after
// unmount; the component re-renders on every state change.

import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import { ChatSessionController, type ChatSessionEnv, type ChatSessionState } from "../controllers/chatSession";
import { attachPageEvents, pageSessionEnv } from "../controllers/pageSession";

export interface ChatSessionBinding {
  state: ChatSessionState;
  controller: ChatSessionController;
}

export function useChatSession(overrides: Partial<ChatSessionEnv> = {}): ChatSessionBinding {
  // Made once; later changes of `overrides` do not make a new session.
  const [controller] = useState(() => new ChatSessionController(pageSessionEnv(overrides)));
  const disposal = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    // A development re-mount follows its unmount at once: keep the session
    // rather than lose its first check and start over.
    if (disposal.current !== null) clearTimeout(disposal.current);
    disposal.current = null;
    const detach = attachPageEvents(controller);
    controller.start();
    return () => {
      detach();
      disposal.current = setTimeout(() => controller.dispose(), 0);
    };
  }, [controller]);
  const state = useSyncExternalStore(controller.subscribe, controller.getSnapshot);
  return { state, controller };
}
