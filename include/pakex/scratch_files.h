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

inline constexpr std::array<const char*, 12> kScratchFiles = {
    kScratchArchive, kDecodedFile, kMemberCopy, kSlotMemberCopy, kPayloadCopy, kMicrocodeData,
    kConvertedBitmap, kConvertedMib, "VORELEPA.BIN", "CPUCODE.BIN", "HPM.BIN", "ACPITBL.BIN",
};

// The scratch file that `path` names (the same file, however it is spelled), or nullptr.
const char* scratch_file_named_by(const std::string& path);

}  // namespace pakex
