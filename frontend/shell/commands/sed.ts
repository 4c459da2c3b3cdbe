import { notAvailableYet } from "../command";

export const sed = notAvailableYet("sed");
