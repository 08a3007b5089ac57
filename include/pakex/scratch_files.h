#pragma once
// The scratch files of a run, all in the current directory.
#include <array>
#include <string>

namespace pakex {

inline constexpr const char* kScratchArchive = "bios.rom";
inline constexpr const char* kDecodedFile = "original.tmp";
inline constexpr const char* kMemberCopy = "FILE_BUF.BIN";
inline constexpr const char* kSlotMemberCopy = "FILE_BUF.STV";
inline constexpr const char* kPayloadCopy = "FILE_TEM.STV";
inline constexpr const char* kMicrocodeData = "CPU_FILE.STV";
inline constexpr const char* kConvertedBitmap = "VorelBmp.bmp";
inline constexpr const char* kConvertedMib = "VorelMIB.doc";

// Files any option of a run may overwrite or delete.
inline constexpr std::array<const char*, 8> kWorkingFiles = {
    kScratchArchive, kDecodedFile, kMemberCopy, kSlotMemberCopy, kPayloadCopy, kMicrocodeData,
    kConvertedBitmap, kConvertedMib,
};
// Payloads cut out of the carrier executables: rewritten only by the option of their own kind
// that stands alone, and otherwise ordinary files of the user's.
inline constexpr std::array<const char*, 4> kPayloadFiles = {"VORELEPA.BIN", "CPUCODE.BIN", "HPM.BIN", "ACPITBL.BIN"};

// The scratch file that `path` names (the same file, however it is spelled), or nullptr:
// any of them for the image, which must be none of them; only the working files for the
// inputs and outputs of an option, which may well be a payload the user keeps.
const char* scratch_file_named_by(const std::string& path);
const char* working_file_named_by(const std::string& path);

}  // namespace pakex
