#include "reports.h"

// pakex-image's own headers, by their path from here: the page reaches into no other front end
// but through this file.
#include "../image_tool/image_edit.h"
#include "../image_tool/image_reader.h"
#include "../image_tool/json_report.h"
#include "../image_tool/map.h"
#include "../image_tool/problems.h"

namespace pakex::web {

namespace {

using image_tool::ImageView;
using image_tool::MemberView;

const char* problem_name(image_tool::ReadProblem problem) {
    switch (problem) {
        case image_tool::ReadProblem::none: return "none";
        case image_tool::ReadProblem::too_short: return "too_short";
        case image_tool::ReadProblem::damaged: return "damaged";
        case image_tool::ReadProblem::not_this_family: return "not_this_family";
    }
    return "unknown";
}

// What verify finds, and the facts its line for a sound image gives.
nlohmann::ordered_json verify_report(const ImageView& image) {
    nlohmann::ordered_json report;
    report["problems"] = image_tool::image_problems(image);
    report["sound"] = report["problems"].empty();
    // The members each finding is about, for the page to mark them.
    nlohmann::ordered_json marked = nlohmann::ordered_json::object();
    for (const MemberView& m : image.members) {
        const std::vector<std::string> found = image_tool::member_problems(m, image);
        if (!found.empty()) marked[std::to_string(m.index)] = found;
    }
    if (image.refused) marked[std::to_string(image.refused->index)] = image_tool::member_problems(*image.refused, image);
    report["member_problems"] = std::move(marked);
    report["members"] = image.members.size();
    report["kbc_rom_length"] = image.kbc_rom_length ? nlohmann::ordered_json(*image.kbc_rom_length) : nullptr;
    report["checksum_present"] = image.checksum.has_value();
    report["microcode_updates"] = image.microcode.size();
    return report;
}

}  // namespace

nlohmann::ordered_json image_reports(const std::string& name, std::vector<std::uint8_t> bytes) {
    const image_tool::ImageReading reading = image_tool::read_image_bytes(name, std::move(bytes));
    nlohmann::ordered_json reports;
    reports["ok"] = reading.image != nullptr;
    if (!reading.image) {
        reports["problem"] = problem_name(reading.problem);
        reports["message"] = reading.message;
        return reports;
    }
    reports["list"] = image_tool::image_json(*reading.image);
    reports["verify"] = verify_report(*reading.image);
    reports["microcode"] = image_tool::microcode_document(*reading.image);
    return reports;
}

std::optional<std::string> image_map(const std::string& name, std::vector<std::uint8_t> bytes) {
    const image_tool::ImageReading reading = image_tool::read_image_bytes(name, std::move(bytes));
    if (!reading.image) return std::nullopt;
    return image_tool::map_svg(*reading.image);
}

std::string refusal_words(const edit::EditOutcome& outcome, const std::string& name) {
    return image_tool::refusal_text(outcome, name);
}

std::string microcode_refusal_words(const edit::EditOutcome& outcome, const std::string& name, const std::string& target) {
    return image_tool::microcode_refusal_text(outcome, name, target);
}

std::string document_text(const nlohmann::ordered_json& document) { return image_tool::json_document(document); }

}  // namespace pakex::web
