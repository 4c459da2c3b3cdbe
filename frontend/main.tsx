import "./foundation/main.css";
import { startApp } from "./foundation/startup";
import { placeholderScreens } from "./pages/placeholders";

const root = document.getElementById("root");
if (root) startApp(root, placeholderScreens);
