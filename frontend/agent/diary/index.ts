export * from "./diary";
