// What the module and the page are held against pakex-image with: each edit once, as the module
// makes it, as the page is asked for it, and as pakex-image's command line says it.
//   module(image, read): the edit through pakex.mjs, `read(name)` giving a fixture's bytes
//   page: the steps a person takes on the page (see page.test.mjs)
//   cli: pakex-image's arguments, IMAGE standing for the image
export const editCases = [
    {
        title: "a real VGA BIOS added",
        image: "sample.bin",
        module: (image, read) => image.add("vga", "vgabios-stdvga.bin", read("vgabios-stdvga.bin")),
        page: { add: { kind: "vga", file: "vgabios-stdvga.bin" } },
        cli: ["add", "IMAGE", "vga", "vgabios-stdvga.bin"],
    },
    {
        title: "a real VGA BIOS added, packed by the optimising encoder",
        image: "sample-2mbit.bin",
        module: (image, read) => image.add("vga", "vgabios-cirrus.bin", read("vgabios-cirrus.bin"), { best: true }),
        page: { add: { kind: "vga", file: "vgabios-cirrus.bin", best: true } },
        cli: ["add", "IMAGE", "vga", "vgabios-cirrus.bin", "--best"],
    },
    {
        title: "64 KB of code added as an OEM module to a 2 Mbit image",
        image: "sample-2mbit.bin",
        module: (image, read) => image.add("oem1", "code-64k.bin", read("code-64k.bin")),
        page: { add: { kind: "oem1", file: "code-64k.bin" } },
        cli: ["add", "IMAGE", "oem1", "code-64k.bin"],
    },
    {
        title: "a 1 MB module added, whose matches pakex-image searches on several threads and the page on one",
        image: "sample-2mbit.bin",
        module: (image, read) => image.add("oem5", "repeats-1m.bin", read("repeats-1m.bin")),
        page: { add: { kind: "oem5", file: "repeats-1m.bin" } },
        cli: ["add", "IMAGE", "oem5", "repeats-1m.bin"],
    },
    {
        title: "an ACPI table added as a module with its own load address",
        image: "sample.bin",
        module: (image, read) => image.add("other", "acpi-dsdt.aml", read("acpi-dsdt.aml"), { address: "E000:0100" }),
        page: { add: { kind: "other", file: "acpi-dsdt.aml", address: "E000:0100" } },
        cli: ["add", "IMAGE", "other", "acpi-dsdt.aml", "--address", "E000:0100"],
    },
    {
        title: "the logo released by its kind",
        image: "sample.bin",
        module: (image) => image.release("logo"),
        page: { release: 2 },
        cli: ["release", "IMAGE", "logo"],
    },
    {
        title: "the microcode module released by its index in a 2 Mbit image",
        image: "sample-2mbit.bin",
        module: (image) => image.release(3),
        page: { release: 3 },
        cli: ["release", "IMAGE", "--index", "3"],
    },
    {
        title: "the logo set from a PNG of flat colours",
        image: "sample.bin",
        module: (image, read) => image.setLogo(read("bands.png"), { name: "bands.png" }),
        page: { logo: { file: "bands.png" } },
        cli: ["logo", "IMAGE", "--set", "bands.png"],
    },
    {
        title: "the logo set from a PNG of thousands of colours",
        image: "sample-2mbit.bin",
        module: (image, read) => image.setLogo(read("photo.png"), { name: "photo.png" }),
        page: { logo: { file: "photo.png" } },
        cli: ["logo", "IMAGE", "--set", "photo.png"],
    },
    {
        title: "the EPA pattern set from a PNG with transparent parts",
        image: "sample.bin",
        module: (image, read) => image.setLogo(read("translucent.png"), { name: "translucent.png", epa: true }),
        page: { logo: { file: "translucent.png", epa: true } },
        cli: ["logo", "IMAGE", "--set", "translucent.png", "--epa"],
    },
    {
        title: "a microcode update for a new processor added",
        image: "sample.bin",
        module: (image, read) => image.microcodeAdd(read("update-906ea.dat"), { name: "update-906ea.dat" }),
        page: { microcodeAdd: { file: "update-906ea.dat" } },
        cli: ["microcode", "IMAGE", "add", "update-906ea.dat"],
    },
    {
        title: "a newer microcode update replacing the image's own",
        image: "sample-2mbit.bin",
        module: (image, read) => image.microcodeAdd(read("update-652-new.dat"), { name: "update-652-new.dat" }),
        page: { microcodeAdd: { file: "update-652-new.dat" } },
        cli: ["microcode", "IMAGE", "add", "update-652-new.dat"],
    },
    {
        title: "the microcode updates for one processor removed",
        image: "sample.bin",
        module: (image) => image.microcodeRemove(0x686),
        page: { microcodeRemove: { cpuid: 0x686 } },
        cli: ["microcode", "IMAGE", "remove", "686"],
    },
];

// Edits pakex refuses: the outcome names the refusal, and the image stays as it was.
export const refusalCases = [
    {
        title: "a module of a kind the image does not hold released",
        image: "sample.bin",
        module: (image) => image.release("acpi"),
        refusal: "not_found_in_chain",
        cli: ["release", "IMAGE", "acpi"],
    },
    {
        title: "an older microcode update than the image's own added",
        image: "sample.bin",
        module: (image, read) => image.microcodeAdd(read("update-652-old.dat"), { name: "update-652-old.dat" }),
        done: true,  // nothing to do is no refusal; the image stays as it was
        cli: ["microcode", "IMAGE", "add", "update-652-old.dat"],
    },
    {
        title: "a file larger than any module added",
        image: "sample-2mbit.bin",
        module: (image, read) => image.add("oem0", "over-1m.bin", read("over-1m.bin")),
        refusal: "module_too_large",
        cli: ["add", "IMAGE", "oem0", "over-1m.bin"],
    },
    {
        title: "a PNG that is no picture set as the logo",
        image: "sample.bin",
        module: (image, read) => image.setLogo(read("notes.txt"), { name: "notes.txt" }),
        refusal: "not_a_picture",
    },
    {
        title: "the updates of a processor the image has none for removed",
        image: "sample.bin",
        module: (image) => image.microcodeRemove(0x12345),
        refusal: "no_such_update",
        cli: ["microcode", "IMAGE", "remove", "12345"],
    },
];

// Images as the reports must show them, each held against pakex-image's list --json.
export const listedImages = ["sample.bin", "sample-2mbit.bin", "damaged.bin"];
