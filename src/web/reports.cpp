#include "reports.h"

#include "pakex/reports/image_view.h"
#include "pakex/reports/refusal_text.h"
#include "pakex/reports/json.h"
#include "pakex/reports/map.h"
#include "pakex/reports/problems.h"

namespace pakex::web {

namespace {

using reports::ImageView;
using reports::MemberView;

const char* problem_name(reports::ReadProblem problem) {
    switch (problem) {
        case reports::ReadProblem::none: return "none";
        case reports::ReadProblem::too_short: return "too_short";
        case reports::ReadProblem::damaged: return "damaged";
        case reports::ReadProblem::not_this_family: return "not_this_family";
    }
    return "unknown";
}

// What verify finds, and the facts its line for a sound image gives.
nlohmann::ordered_json verify_report(const ImageView& image) {
    nlohmann::ordered_json report;
    report["problems"] = reports::image_problems(image);
    report["sound"] = report["problems"].empty();
    // The members each finding is about, for the page to mark them.
    nlohmann::ordered_json marked = nlohmann::ordered_json::object();
    for (const MemberView& m : image.members) {
        const std::vector<std::string> found = reports::member_problems(m, image);
        if (!found.empty()) marked[std::to_string(m.index)] = found;
    }
    if (image.refused) marked[std::to_string(image.refused->index)] = reports::member_problems(*image.refused, image);
    report["member_problems"] = std::move(marked);
    report["members"] = image.members.size();
    report["kbc_rom_length"] = image.kbc_rom_length ? nlohmann::ordered_json(*image.kbc_rom_length) : nullptr;
    report["checksum_present"] = image.checksum.has_value();
    report["microcode_updates"] = image.microcode.size();
    return report;
}

}  // namespace

nlohmann::ordered_json image_reports(const std::string& name, std::vector<std::uint8_t> bytes) {
    const reports::ImageReading reading = reports::read_image_bytes(name, std::move(bytes));
    nlohmann::ordered_json reports;
    reports["ok"] = reading.image != nullptr;
    if (!reading.image) {
        reports["problem"] = problem_name(reading.problem);
        reports["message"] = reading.message;
        return reports;
    }
    reports["list"] = reports::image_json(*reading.image);
    reports["verify"] = verify_report(*reading.image);
    reports["microcode"] = reports::microcode_document(*reading.image);
    return reports;
}

std::optional<std::string> image_map(const std::string& name, std::vector<std::uint8_t> bytes) {
    const reports::ImageReading reading = reports::read_image_bytes(name, std::move(bytes));
    if (!reading.image) return std::nullopt;
    return reports::map_svg(*reading.image);
}

std::string refusal_words(const edit::EditOutcome& outcome, const std::string& name) {
    return reports::refusal_text(outcome, name);
}

std::string microcode_refusal_words(const edit::EditOutcome& outcome, const std::string& name, const std::string& target) {
    return reports::microcode_refusal_text(outcome, name, target);
}

std::string document_text(const nlohmann::ordered_json& document) { return reports::json_document(document); }

}  // namespace pakex::web
