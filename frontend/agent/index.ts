// The agent runtime's public surface for the chat page and the views above it.
export * from "./grammar/execGrammar";
export * from "./loop/agentLoop";
export * from "./loop/messageQueue";
export * from "./chatCommands/chatCommands";
export * from "./settings";
export * from "./prompt";
export * from "./byom";
export * from "./diary";
