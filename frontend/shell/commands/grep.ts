import { notAvailableYet } from "../command";

export const grep = notAvailableYet("grep");
