// Debian's Chromium, headless, driven by playwright-core (which downloads no browser of its own).
// PAKEX_CHROMIUM names the browser; by default the chromium on PATH.
import { accessSync, constants } from "node:fs";
import { delimiter, join } from "node:path";

import { chromium } from "playwright-core";

// Chromium reaches out on its own for updates, sync and the like: these keep it from that, so
// that every request a test sees is the page's.
const quiet = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
               "--disable-component-update", "--disable-sync", "--disable-default-apps"];

// The first program of that name on PATH (playwright-core takes only a full path).
function onPath(name) {
    for (const dir of (process.env.PATH ?? "").split(delimiter)) {
        try {
            accessSync(join(dir, name), constants.X_OK);
            return join(dir, name);
        } catch {
            // not in this directory
        }
    }
    throw new Error(`${name} is not on PATH: install Debian's chromium, or name a browser in PAKEX_CHROMIUM`);
}

export function launchChromium() {
    return chromium.launch({ executablePath: process.env.PAKEX_CHROMIUM || onPath("chromium"), args: quiet });
}
