#include "driver.h"
#include "pakex/console.h"

namespace pakex {

namespace {

// The short form names the program as given; the long form, for names of 20 characters or
// more, shows the drive letter and the base name only.
struct ProgramName {
    bool long_form;
    std::string as_given;
    char drive;
    std::string base;
};

ProgramName program_name(const std::string& program) {
    const auto slash = program.find_last_of("\\/");
    return {program.size() > 19, program, program.empty() ? ' ' : program[0],
            slash == std::string::npos ? program : program.substr(slash + 1)};
}

void print_named(platform::Console& console, const ProgramName& name, const char* short_format, const char* long_format) {
    if (name.long_form) console.printf(long_format, name.drive, name.base.c_str());
    else console.printf(short_format, name.as_given.c_str());
}

}  // namespace

void print_usage(platform::Console& console, const std::string& program) {
    const ProgramName name = program_name(program);
    console.print("Syntax:\n");
    print_named(console, name, "     %s InputFile [/other] [8000:0] [RomFile|Release|Extract]\n",
                "     %c:\\...\\%s InputFile [/other] [8000:0] [RomFile|Release|Extract]\n");
    print_named(console, name, "     %s InputFile [/D|logo|vga....] [RomFile|Release|Extract]\n",
                "     %c:\\...\\%s InputFile [/D|logo|vga....] [RomFile|Release|Extract]\n");
    console.print("          InputFile   : System BIOS to be added with Option ROMs\n");
    console.print("          /D          : For display all combined ROMs informations in BIOS\n");
    console.print("          /ncr|aha|blg: Add NCR,AHA78XX,Buslogic SCSI ROM to System BIOS\n");
    console.print("          /vga        : Add VGA BIOS ROM to System BIOS\n");
    console.print("          /logo\t\t : Add OEM LOGO BitMap to System BIOS\n");
    console.print("          /other      : Add special OEM ROM to System BIOS\n");
    console.print("          /pci        : Add PCI BIOS ROM to System BIOS\n");
    console.print("          /cpucode, /epa, /acpitbl");
    console.print(", /vsa, /hpm, /hpc, /fnt0 - 5, /mib, /KBC\n");
    console.print("          /err        : Return error code after executed\n");
    console.print("          /isa        : Add ISA BIOS ROM to System BIOS.(/isa Filename [xxxx:0])\n");
    console.print("          RomFile   : File name of option ROM to add-in\n");
    console.print("          Release   : Release option ROM in current system BIOS\n");
    console.print("          Extract   : Extract option ROM to File in current system BIOS\n");
    console.print("                      <<< Examples >>>\n");
    if (name.long_form) {
        const char* b = name.base.c_str();
        console.printf("            %c:\\...\\%s 5k7tc000.bin /D\n", name.drive, b);
        console.printf("            %c:\\...\\%s 5k7tc000.bin /vga VGA.BIN /ncr release\n", name.drive, b);
        console.printf("            %c:\\...\\%s 5k7tc000.bin /vga VGA.BIN /pci extract\n", name.drive, b);
        console.printf("            %c:\\...\\%s 5k7tc000.bin /other 8000:0 YYY.ROM", name.drive, b);
    } else {
        const char* p = name.as_given.c_str();
        console.printf("            %s 5k7tc000.bin /D\n", p);
        console.printf("            %s 5k7tc000.bin /vga VGA.BIN /pci aha7850.bin\n", p);
        console.printf("            %s 5k7tc000.bin /other 8000:0 YYY.ROM\n", p);
        console.printf("            %s 5k7tc000.bin /pci extract", p);
    }
}

}  // namespace pakex
