// The files of the web tests, made in a fresh directory by the native build's own tools and by
// files.mjs, and pakex-image run on them there, so that every name is the same short name for
// pakex-image, for the module and for the page.
//
// The environment names the programs: PAKEX_IMAGE (pakex-image), MAKE_SAMPLE_IMAGE
// (make-sample-image) and PAKEX_WEB_DIR (the page's files, build-wasm/web).
import { execFileSync, spawnSync } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import * as files from "./files.mjs";

function setting(name) {
    const value = process.env[name];
    if (!value) throw new Error(`${name} must name ${name === "PAKEX_WEB_DIR" ? "the page's directory" : "a program"}`);
    return value;
}

export const webDir = () => setting("PAKEX_WEB_DIR");

// A copy of the image with one byte of a member's data changed: its CRC no longer holds.
function damaged(image, offset) {
    const copy = Buffer.from(image);
    copy[offset] ^= 0xff;
    return copy;
}

// Real option ROMs and tables from Debian's seabios package.
const seabios = "/usr/share/seabios";

export class Fixtures {
    constructor() {
        this.dir = mkdtempSync(join(tmpdir(), "pakex-web-"));
        const sample = (name, ...options) => execFileSync(setting("MAKE_SAMPLE_IMAGE"), [...options, join(this.dir, name)]);
        sample("sample.bin");
        sample("sample-2mbit.bin", "--2mbit");
        // Inside the VGA member's data (stored, -lh0-): the member that starts the chain.
        const vga = this.list("sample.bin").members.find((m) => m.kind === "VGA");
        this.write("damaged.bin", damaged(this.read("sample.bin"), vga.offset + vga.header_size + 2 + 100));
        this.write("notes.txt", Buffer.from("These are my notes about the board, not a BIOS image.\n".repeat(2000)));
        for (const rom of ["vgabios-stdvga.bin", "vgabios-cirrus.bin"]) copyFileSync(join(seabios, rom), join(this.dir, rom));
        copyFileSync(join(seabios, "acpi-dsdt.aml"), join(this.dir, "acpi-dsdt.aml"));
        this.write("code-64k.bin", files.codeLike(64 * 1024));
        this.write("over-1m.bin", Buffer.alloc(0x110000, 0x90));  // more than any module decodes to
        // A module as large as one can be, whose matches pakex-image searches on several threads.
        this.write("repeats-1m.bin", Buffer.concat(Array(350).fill(files.codeLike(3000))).subarray(0, 1 << 20));
        this.write("bands.png", files.bandsPicture());
        this.write("photo.png", files.photoPicture());
        this.write("translucent.png", files.translucentPicture());
        // A processor the sample has no update for, and one older than the sample's 652h update.
        this.write("update-906ea.dat", files.microcodeUpdate({ signature: 0x906ea, revision: 0xf4, flags: 0x22 }));
        this.write("update-652-old.dat", files.microcodeUpdate({ signature: 0x652, revision: 0x10, flags: 0x10 }));
        this.write("update-652-new.dat", files.microcodeUpdate({ signature: 0x652, revision: 0x40, flags: 0x10 }));
    }

    path(name) { return join(this.dir, name); }
    read(name) { return readFileSync(this.path(name)); }
    write(name, bytes) { writeFileSync(this.path(name), bytes); }
    remove() { rmSync(this.dir, { recursive: true, force: true }); }

    // pakex-image run in the fixtures' directory: its status and output.
    pakexImage(args) {
        const run = spawnSync(setting("PAKEX_IMAGE"), args, { cwd: this.dir });
        return { status: run.status, stdout: run.stdout.toString("latin1"), stderr: run.stderr.toString("latin1") };
    }

    list(name) {
        const run = this.pakexImage(["list", "--json", name]);
        if (run.status !== 0) throw new Error(`pakex-image list ${name}: ${run.stderr}`);
        return JSON.parse(run.stdout);
    }

    // The image pakex-image makes of `image` by one run for each edit of `steps`, one after the
    // other.
    editedInSteps(image, steps) {
        const between = `steps-${Math.random().toString(16).slice(2)}.bin`;
        copyFileSync(this.path(image), this.path(between));
        for (const args of steps) {
            const result = this.edited(between, args);
            if (result.refused) throw new Error(`pakex-image ${args.join(" ")} refused: ${result.stderr}`);
            this.write(between, result.bytes);
        }
        const bytes = this.read(between);
        rmSync(this.path(between));
        return bytes;
    }

    // The image pakex-image makes of `image` with the edit `args` (IMAGE standing for it), or
    // the image itself when it refuses (status 1, the image unchanged).
    edited(image, args) {
        const out = `edited-${Math.random().toString(16).slice(2)}.bin`;
        const run = this.pakexImage([...args.map((a) => (a === "IMAGE" ? image : a)), "-o", out]);
        if (run.status === 1) return { refused: true, bytes: this.read(image), stderr: run.stderr };
        if (run.status !== 0) throw new Error(`pakex-image ${args.join(" ")}: ${run.stderr}`);
        // An edit that changes nothing writes nothing.
        if (!existsSync(this.path(out))) return { refused: false, bytes: this.read(image) };
        const bytes = this.read(out);
        rmSync(this.path(out));
        return { refused: false, bytes };
    }
}
