import { load } from "./pakex.mjs";
