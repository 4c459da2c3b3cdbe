import type { Root } from "react-dom/client";
import { renderRoot } from "../foundation/AppRoot";
import { App, type AppScreens } from "./App";
import { placeholderScreens } from "./placeholders";

/** Starts the page: the route table with its screens, inside the shared providers. */
export function startApp(container: Element, screens: AppScreens = placeholderScreens): Root {
  return renderRoot(container, <App screens={screens} />);
}
