// pakex.mjs under Node, held against pakex-image on the same files: the same documents, and each
// edit the same bytes.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { join } from "node:path";

import { editCases, listedImages, refusalCases } from "./cases.mjs";
import { Fixtures, webDir } from "./fixtures.mjs";

let pakex;
let fixtures;
before(async () => {
    ({ load: pakex } = await import(join(webDir(), "pakex.mjs")));
    pakex = await pakex();
    fixtures = new Fixtures();
});
after(() => fixtures?.remove());

const open = (name) => pakex.open(fixtures.read(name), name);
const read = (name) => fixtures.read(name);
const same = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;

describe("reports", () => {
    for (const name of listedImages) {
        test(`list() of ${name} is pakex-image's list --json`, () => {
            assert.deepEqual(open(name).list(), fixtures.list(name));
        });
    }

    test("verify() finds what pakex-image verify finds in a damaged image", () => {
        const verified = open("damaged.bin").verify();
        const run = fixtures.pakexImage(["verify", "damaged.bin"]);
        assert.equal(run.status, 1);
        const lines = run.stdout.trim().split("\n").slice(0, -1).map((line) => line.replace(/^damaged\.bin: /, ""));
        assert.equal(verified.sound, false);
        assert.deepEqual(verified.problems, lines);
        // The VGA member is the one marked.
        assert.deepEqual(Object.keys(verified.member_problems), ["1"]);
    });

    test("verify() of a sound image finds nothing and counts what pakex-image counts", () => {
        const verified = open("sample.bin").verify();
        assert.equal(verified.sound, true);
        assert.deepEqual(verified.problems, []);
        assert.match(fixtures.pakexImage(["verify", "sample.bin"]).stdout,
                     new RegExp(`sound: ${verified.members} members, checksum ok, ${verified.microcode_updates} microcode updates`));
    });

    test("map() is the SVG of pakex-image map", () => {
        for (const name of ["sample-2mbit.bin", "damaged.bin"]) {
            assert.equal(fixtures.pakexImage(["map", name, "map.svg"]).status, 0);
            assert.equal(open(name).map(), fixtures.read("map.svg").toString("utf8"), name);
        }
    });

    test("microcode() is pakex-image's microcode list --json", () => {
        assert.deepEqual(open("sample.bin").microcode(), JSON.parse(fixtures.pakexImage(["microcode", "sample.bin", "list", "--json"]).stdout));
    });

    test("extract() gives what pakex-image extract writes", () => {
        const image = open("sample.bin");
        for (const index of [1, 2, 3]) {
            assert.equal(fixtures.pakexImage(["extract", "sample.bin", "--index", String(index), "out.bin"]).status, 0);
            const extracted = image.extract(index);
            assert.equal(extracted.done, true);
            assert.ok(same(extracted.bytes, fixtures.read("out.bin")), `member ${index}`);
        }
        assert.equal(image.extract(9).refusal, "not_found_in_chain");
        assert.equal(open("damaged.bin").extract(1).refusal, "crc_failed");
    });

    test("a file that is no image of this family is refused when opened, in words", () => {
        const cases = [["notes.txt", "not_this_family"], ["vgabios-stdvga.bin", "not_this_family"], ["short.bin", "too_short"]];
        fixtures.write("short.bin", read("sample.bin").subarray(0, 1000));
        for (const [name, refusal] of cases) {
            const image = open(name);
            assert.equal(image.opened.done, false, name);
            assert.equal(image.opened.refusal, refusal, name);
            assert.match(image.opened.message, new RegExp(name.replace(".", "\\.")));
            // Every method then gives the same refusal, and no edit is made.
            assert.deepEqual(image.list(), image.opened);
            assert.deepEqual(image.add("vga", "x", new Uint8Array(10)), image.opened);
            assert.equal(image.canUndo, false);
        }
    });
});

describe("edits give pakex-image's bytes", () => {
    for (const c of editCases) {
        test(c.title, () => {
            const image = open(c.image);
            const outcome = c.module(image, read);
            assert.equal(outcome.done, true, outcome.message);
            assert.equal(outcome.changed, true);
            const expected = fixtures.edited(c.image, c.cli);
            assert.equal(expected.refused, false);
            assert.ok(same(image.bytes(), expected.bytes), "the bytes differ from pakex-image's");
            // The reports follow the edit.
            assert.deepEqual(image.list().members.length, pakex.open(expected.bytes, c.image).list().members.length);
        });
    }

    test("undo gives the original bytes back, redo the edit again, and a new edit drops what was undone", () => {
        const image = open("sample.bin");
        const original = image.bytes();
        image.add("vga", "vgabios-stdvga.bin", read("vgabios-stdvga.bin"));
        const added = image.bytes();
        image.release("logo");
        assert.equal(image.undo().done, true);
        assert.ok(same(image.bytes(), added));
        assert.equal(image.undo().done, true);
        assert.ok(same(image.bytes(), original));
        assert.deepEqual(image.list(), fixtures.list("sample.bin"));
        assert.equal(image.undo().refusal, "nothing_to_undo");
        assert.equal(image.redo().done, true);
        assert.ok(same(image.bytes(), added));
        image.microcodeRemove(0x686);
        assert.equal(image.canRedo, false);
        assert.equal(image.redo().refusal, "nothing_to_redo");
    });

    test("replace() is a release and an add, as one edit", () => {
        const image = open("sample.bin");
        const outcome = image.replace(1, "vga", "vgabios-stdvga.bin", read("vgabios-stdvga.bin"));
        assert.equal(outcome.done, true, outcome.message);
        const expected = fixtures.editedInSteps("sample.bin", [["release", "IMAGE", "--index", "1"],
                                                               ["add", "IMAGE", "vga", "vgabios-stdvga.bin"]]);
        assert.ok(same(image.bytes(), expected));
        image.undo();
        assert.ok(same(image.bytes(), read("sample.bin")));
        // Refused at the add (no such kind's content is an option ROM): nothing changes.
        assert.equal(image.replace(1, "vga", "notes.txt", read("notes.txt")).refusal, "not_option_rom");
        assert.ok(same(image.bytes(), read("sample.bin")));
        assert.equal(image.canRedo, true);
    });

    test("bytes() is a copy the caller may change", () => {
        const image = open("sample.bin");
        image.bytes().fill(0);
        assert.ok(same(image.bytes(), read("sample.bin")));
    });
});

describe("refusals are outcomes and leave the image as it was", () => {
    for (const c of refusalCases) {
        test(c.title, () => {
            const image = open(c.image);
            const outcome = c.module(image, read);
            if (c.done) {
                assert.equal(outcome.done, true);
                assert.equal(outcome.changed, false);
            } else {
                assert.equal(outcome.done, false);
                assert.equal(outcome.refusal, c.refusal);
                assert.ok(outcome.message.length > 0);
            }
            assert.ok(same(image.bytes(), read(c.image)));
            assert.equal(image.canUndo, false);
            if (c.cli) {
                const cli = fixtures.edited(c.image, c.cli);
                assert.ok(same(cli.bytes, read(c.image)));
                // In pakex-image's words: its message is the outcome's, after its own prefix.
                if (!c.done) assert.ok(cli.stderr.includes(outcome.message), `${cli.stderr} / ${outcome.message}`);
            }
        });
    }

    test("a wrong call is an exception, not an outcome", () => {
        const image = open("sample.bin");
        assert.throws(() => image.add("no-such-kind", "x", new Uint8Array(4)), /no kind of module/);
        assert.throws(() => image.release({}), TypeError);
    });
});

describe("the logo", () => {
    test("logo() shows the logo as pakex-image logo writes it", () => {
        const image = open("sample.bin");
        image.setLogo(read("bands.png"), { name: "bands.png" });
        const shown = image.logo();
        assert.equal(shown.done, true);
        assert.deepEqual([shown.width, shown.height], [96, 64]);
        // The bands' colours are all kept: the board shows the picture as it was drawn.
        const original = [[0, 0, 0], [255, 255, 255], [200, 30, 30], [30, 60, 200], [250, 210, 0]];
        const seen = new Set();
        for (let i = 0; i < shown.rgb.length; i += 3) seen.add(`${shown.rgb[i]},${shown.rgb[i + 1]},${shown.rgb[i + 2]}`);
        assert.equal(seen.size, original.length);
    });

    test("a preview makes the logo without applying it", () => {
        const image = open("sample.bin");
        const preview = image.setLogo(read("photo.png"), { name: "photo.png", preview: true });
        assert.equal(preview.done, true);
        assert.deepEqual([preview.logo.width, preview.logo.height], [160, 100]);
        assert.ok(same(image.bytes(), read("sample.bin")));
        assert.equal(image.canUndo, false);
    });

    test("RGBA pixels from another decoder give the bytes of the same picture as a PNG", () => {
        const width = 96, height = 64;
        const image = open("sample.bin");
        const viaPng = open("sample.bin");
        viaPng.setLogo(read("bands.png"), { name: "bands.png" });
        // The PNG's own pixels, as a browser's decoder gives them.
        const rgba = new Uint8Array(width * height * 4);
        const colours = [[0, 0, 0], [255, 255, 255], [200, 30, 30], [30, 60, 200], [250, 210, 0]];
        for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) rgba.set([...colours[Math.floor((x + y) / 32) % 5], 255], (y * width + x) * 4);
        assert.equal(image.setLogo({ width, height, data: rgba }, { name: "bands.png" }).done, true);
        assert.ok(same(image.bytes(), viaPng.bytes()));
        assert.equal(image.setLogo({ width, height: height + 1, data: rgba }).refusal, "not_a_picture");
    });
});
