// The page's way into pakex: one C entry point that pakex.mjs calls with a request (a JSON
// object naming the operation and its arguments), the image's bytes and one more input, and that
// answers with a reply: a JSON document and bytes.
//
// Every call starts from the bytes it is given, as one run of pakex-image starts from its file:
// an edit opens a fresh session (a fresh encoder) on them, makes the edit as pakex-image's
// command of that name makes it, recomputes the checksum when it was done, and gives the image
// back. Nothing is kept between calls, nothing is printed and no file is touched; a refusal is
// part of the reply, and only a request the module should never have made is an "error".
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pakex/edit.h"
#include "pakex/kind_table.h"
#include "pakex/logo_image.h"
#include "pakex/member_header.h"
#include "pakex/microcode_update.h"
#include "reports.h"

namespace pakex::web {

using Bytes = std::vector<std::uint8_t>;

struct Reply {
    std::string text;  // a JSON document
    Bytes bytes;       // the image after an edit, a module's data, a map, pixels
};

// A request the module got wrong (a missing field, a kind that does not exist): not a refusal of
// pakex's but a fault of the caller's, which pakex.mjs throws.
struct BadRequest {
    std::string what;
};

namespace {

using json = nlohmann::ordered_json;

struct Call {
    const json& request;
    std::span<const std::uint8_t> image;
    std::span<const std::uint8_t> input;

    std::string name() const { return request.value("name", std::string("image.bin")); }
    template <typename T>
    T need(const char* field) const {
        if (!request.contains(field)) throw BadRequest{std::string("the request has no ") + field};
        return request.at(field).get<T>();
    }
    // A field the request may leave out or give as null.
    template <typename T>
    std::optional<T> maybe(const char* field) const {
        if (!request.contains(field) || request.at(field).is_null()) return std::nullopt;
        return request.at(field).get<T>();
    }
};

// A refusal as the module hands it on: its name and its words. The interface's refusals go by
// refusal_name; a check of the binding's own, made before the interface is asked as pakex-image
// makes it, has a name of its own and pakex-image's words.
json refusal_json(const char* reason, const std::string& message) {
    json j;
    j["done"] = false;
    j["refusal"] = reason;
    j["message"] = message;
    return j;
}

json refusal_json(const edit::EditOutcome& outcome, const Call& call) {
    return refusal_json(edit::refusal_name(outcome.refusal), refusal_words(outcome, call.name()));
}

// An edit under way: the session on the call's image, or why there is none.
struct Edit {
    edit::EditOutcome opened;  // before the session, which is made into it
    std::unique_ptr<edit::EditSession> session;

    explicit Edit(const Call& call)
        : session(edit::EditSession::from_bytes(Bytes(call.image.begin(), call.image.end()), call.name(), opened)) {}
};

// What a finished edit replies: the outcome, and the image as it now is when it was done (the
// checksum recomputed, as every edit of pakex-image ends). A microcode edit's refusal is worded
// as pakex-image's microcode command words it, for the `microcode_target` of a remove.
Reply finish(Edit& edit, const edit::EditOutcome& outcome, const Call& call, json extra = json::object(),
             const std::optional<std::string>& microcode_target = std::nullopt) {
    Reply reply;
    if (!outcome.done()) {
        const std::string name = call.name();
        const std::string words = microcode_target ? microcode_refusal_words(outcome, name, *microcode_target)
                                                   : refusal_words(outcome, name);
        reply.text = document_text(refusal_json(edit::refusal_name(outcome.refusal), words));
        return reply;
    }
    edit.session->update_checksum();
    json j;
    j["done"] = true;
    j["changed"] = edit.session->modified();
    for (auto& [key, value] : extra.items()) j[key] = value;
    reply.text = document_text(j);
    reply.bytes = edit.session->bytes();
    return reply;
}

Reply refused(const json& refusal) { return {document_text(refusal), {}}; }

std::uint8_t kind_code(const std::string& name) {
    const std::optional<std::uint8_t> code = edit::kind_named(name);
    if (!code || *code == kDisplay) throw BadRequest{name + " is no kind of module"};
    return *code;
}

// --- Reports

Reply reports(const Call& call) {
    return {document_text(image_reports(call.name(), Bytes(call.image.begin(), call.image.end()))), {}};
}

Reply map(const Call& call) {
    const std::optional<std::string> svg = image_map(call.name(), Bytes(call.image.begin(), call.image.end()));
    if (!svg) return refused(refusal_json("not_an_image", call.name() + " is no image pakex can read"));
    return {document_text({{"done", true}}), Bytes(svg->begin(), svg->end())};
}

// The kinds a module can be added as, for the page's menu: each with its name, the listing's
// short name and whether it takes a load address.
Reply kinds(const Call&) {
    json list = json::array();
    for (int code = 1; code <= kKindCount; ++code) {
        const Kind& k = kind(static_cast<std::uint8_t>(code));
        if (code == kDisplay) continue;
        const edit::AddressUse use = edit::address_use(static_cast<std::uint8_t>(code));
        const char* address = use == edit::AddressUse::required   ? "required"
                              : use == edit::AddressUse::optional ? "optional"
                                                                  : "none";
        // The word pakex-image takes: the option without its slash.
        std::string word = std::string(k.option).substr(1);
        for (char& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        list.push_back({{"name", word}, {"label", k.short_name}, {"address", address}});
    }
    return {document_text({{"kinds", list}}), {}};
}

// --- Edits

Reply add_module(const Call& call, std::uint8_t code, const std::string& module_name, std::span<const std::uint8_t> content,
                 const std::optional<std::string>& address) {
    edit::AddRequest request;
    request.kind = code;
    request.name = module_name;
    // `add --best`: the optimising encoder.
    if (call.request.value("best", false)) request.packing = lzh::Packing::best;
    if (address && !edit::take_address(request, *address))
        return refused(refusal_json("no_address", *address + " is no load address SEG:OFF in hexadecimal"));
    Edit edit(call);
    if (!edit.opened.done()) return refused(refusal_json(edit.opened, call));
    edit::MemorySource source(content);
    request.source = &source;
    edit::QuietEvents quiet;
    return finish(edit, edit.session->add(request, quiet), call);
}

Reply add(const Call& call) {
    const std::uint8_t code = kind_code(call.need<std::string>("kind"));
    const std::optional<std::string> address = call.maybe<std::string>("address");
    const edit::AddressUse use = edit::address_use(code);
    if (use == edit::AddressUse::required && !address)
        return refused(refusal_json("no_address", "a module of kind other needs its load address SEG:OFF"));
    if (address && use == edit::AddressUse::none)
        return refused(refusal_json("no_address", "only isa and other modules take a load address"));
    // As pakex-image reads the file: no further than one byte past the largest module, which
    // shows the interface that the input is larger.
    const std::span<const std::uint8_t> content = call.input.first(std::min<std::size_t>(call.input.size(), member::kLargestModule + 1));
    return add_module(call, code, call.need<std::string>("module_name"), content, address);
}

// The member a release or an extract names: by its kind, or by its index in the listing.
std::optional<edit::FoundMember> named_member(Edit& edit, const Call& call, edit::EditOutcome& outcome) {
    if (call.request.contains("index")) return edit.session->find_row(call.need<int>("index"), outcome);
    return edit.session->find_kind(kind_code(call.need<std::string>("kind")), std::nullopt, outcome);
}

Reply release(const Call& call) {
    Edit edit(call);
    if (!edit.opened.done()) return refused(refusal_json(edit.opened, call));
    edit::EditOutcome outcome;
    const std::optional<edit::FoundMember> found = named_member(edit, call, outcome);
    if (found) edit.session->release(*found);
    return finish(edit, outcome, call);
}

Reply extract(const Call& call) {
    Edit edit(call);
    if (!edit.opened.done()) return refused(refusal_json(edit.opened, call));
    edit::EditOutcome outcome;
    std::optional<edit::FoundMember> found = named_member(edit, call, outcome);
    std::optional<Bytes> data;
    if (found) data = edit.session->extract(*found, outcome);
    if (!data) return refused(refusal_json(outcome, call));
    return {document_text({{"done", true}, {"index", found->row}, {"size", data->size()}}), std::move(*data)};
}

// --- The logo

bool is_bmp(std::span<const std::uint8_t> bytes) { return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M'; }

// The picture of the call as pixels: a PNG as libpng reads it, or RGBA pixels the caller decoded.
logo::Picture picture_of(const Call& call) {
    if (call.request.value("rgba", false)) {
        return logo::read_rgba(call.input.data(), call.input.size(), call.need<std::uint32_t>("width"),
                               call.need<std::uint32_t>("height"), logo::kMaxWidth, logo::kMaxHeight,
                               member::kLargestModule);
    }
    return logo::read_png(call.input.data(), call.input.size(), logo::kMaxWidth, logo::kMaxHeight,
                          member::kLargestModule);
}

// `logo IMAGE --set PICTURE [--epa]`: a BMP is taken as it is, any other picture made into the
// logo bitmap by the converter png2bmp uses, then added as the logo (or EPA) module.
Reply set_logo(const Call& call) {
    const bool epa = call.request.value("epa", false);
    const std::string picture_name = call.need<std::string>("picture_name");
    if (!call.request.value("rgba", false) && is_bmp(call.input))
        return add_module(call, epa ? kEpa : kLogo, picture_name, call.input, std::nullopt);
    const logo::Picture picture = picture_of(call);
    if (!picture.ok()) return refused(refusal_json("not_a_picture", picture_name + ": " + picture.error));
    const logo::Bitmap bitmap = logo::to_logo_bmp(picture.image, epa ? logo::Form::epa : logo::Form::logo, false);
    if (!bitmap.ok()) return refused(refusal_json("not_a_picture", picture_name + ": " + bitmap.error));
    return add_module(call, epa ? kEpa : kLogo, picture_name, bitmap.bmp, std::nullopt);
}

// The logo (or EPA pattern) as the board shows it: RGB pixels, the top row first.
Reply logo_pixels(const Call& call) {
    const bool epa = call.request.value("epa", false);
    Edit edit(call);
    if (!edit.opened.done()) return refused(refusal_json(edit.opened, call));
    edit::EditOutcome outcome;
    const std::optional<edit::FoundMember> found = edit.session->find_kind(epa ? kEpa : kLogo, std::nullopt, outcome);
    std::optional<Bytes> data;
    if (found) data = edit.session->extract(*found, outcome);
    if (!data) return refused(refusal_json(outcome, call));
    logo::Picture picture = logo::planar_to_rgb(data->data(), data->size());
    if (!picture.ok()) return refused(refusal_json("not_a_picture", picture.error));
    json j{{"done", true}, {"index", found->row}, {"width", picture.image.width}, {"height", picture.image.height}};
    return {document_text(j), std::move(picture.image.rgb)};
}

// --- CPU microcode

json header_json(const microcode::Header& h) {
    return {{"cpuid", h.signature}, {"flags", h.processor_flags}, {"revision", h.revision}, {"date", h.date}};
}

json change_json(const edit::MicrocodeChange& change) {
    json merged = json::array();
    for (const microcode::MergeNote& note : change.merged) {
        const char* action = note.action == microcode::MergeAction::appended ? "added"
                             : note.action == microcode::MergeAction::kept   ? "kept"
                                                                             : "replaced";
        json others = json::array();
        for (const microcode::Header& h : note.others) others.push_back(header_json(h));
        merged.push_back({{"action", action}, {"update", header_json(note.added)}, {"others", others}});
    }
    json removed = json::array();
    for (const microcode::Header& h : change.removed) removed.push_back(header_json(h));
    return {{"merged", merged}, {"removed", removed}, {"released", change.released}};
}

Reply microcode_finish(Edit& edit, const edit::EditOutcome& outcome, const edit::MicrocodeChange& change, const Call& call,
                       const std::string& target) {
    if (outcome.done() && !change.changed) {
        // Nothing was added (every update kept what the image has): pakex-image writes nothing.
        json j{{"done", true}, {"changed", false}, {"microcode", change_json(change)}};
        return {document_text(j), Bytes(call.image.begin(), call.image.end())};
    }
    return finish(edit, outcome, call, {{"microcode", change_json(change)}}, target);
}

// CPUID[:FLAGS] as pakex-image's microcode remove is given it.
std::string target_text(std::uint32_t cpuid, const std::optional<std::uint32_t>& flags) {
    char text[32];
    if (flags)
        std::snprintf(text, sizeof text, "%X:%X", cpuid, *flags);
    else
        std::snprintf(text, sizeof text, "%X", cpuid);
    return text;
}

Reply microcode_add(const Call& call) {
    const std::string update_name = call.need<std::string>("update_name");
    const microcode::ParsedFile parsed = microcode::parse_update_file(call.input.data(), call.input.size(), update_name);
    if (!parsed.error.empty()) return refused(refusal_json("not_an_update", parsed.error));
    Edit edit(call);
    if (!edit.opened.done()) return refused(refusal_json(edit.opened, call));
    edit::MicrocodeChange change;
    const edit::EditOutcome outcome = edit.session->add_microcode(parsed.updates, call.request.value("force", false), change);
    return microcode_finish(edit, outcome, change, call, "");
}

Reply microcode_remove(const Call& call) {
    const std::optional<std::uint32_t> flags = call.maybe<std::uint32_t>("flags");
    Edit edit(call);
    if (!edit.opened.done()) return refused(refusal_json(edit.opened, call));
    const auto cpuid = call.need<std::uint32_t>("cpuid");
    edit::MicrocodeChange change;
    const edit::EditOutcome outcome = edit.session->remove_microcode(cpuid, flags, change);
    return microcode_finish(edit, outcome, change, call, target_text(cpuid, flags));
}

// --- The table of operations

struct Operation {
    const char* name;
    Reply (*run)(const Call&);
};

constexpr Operation kOperations[] = {
    {"reports", reports},
    {"map", map},
    {"kinds", kinds},
    {"add", add},
    {"release", release},
    {"extract", extract},
    {"set_logo", set_logo},
    {"logo", logo_pixels},
    {"microcode_add", microcode_add},
    {"microcode_remove", microcode_remove},
};

Reply error_reply(const std::string& what) { return {nlohmann::json{{"error", what}}.dump(), {}}; }

Reply dispatch(const char* request_text, std::span<const std::uint8_t> image, std::span<const std::uint8_t> input) {
    const json request = json::parse(request_text, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return error_reply("the request is no JSON object");
    const std::string op = request.value("op", std::string());
    for (const Operation& operation : kOperations) {
        if (op == operation.name) return operation.run(Call{request, image, input});
    }
    return error_reply("no operation " + op);
}

}  // namespace

}  // namespace pakex::web

// The C interface pakex.mjs calls. A reply is the caller's until it gives it to
// pakex_reply_free; its text and bytes live as long as it does.
extern "C" {

EMSCRIPTEN_KEEPALIVE pakex::web::Reply* pakex_call(const char* request, const std::uint8_t* image, std::size_t image_size,
                                                   const std::uint8_t* input, std::size_t input_size) {
    using pakex::web::Reply;
    try {
        return new Reply(pakex::web::dispatch(request, {image, image_size}, {input, input_size}));
    } catch (const pakex::web::BadRequest& bad) {
        return new Reply(pakex::web::error_reply(bad.what));
    } catch (const std::exception& e) {
        return new Reply(pakex::web::error_reply(e.what()));
    }
}

EMSCRIPTEN_KEEPALIVE const char* pakex_reply_text(const pakex::web::Reply* reply) { return reply->text.c_str(); }
EMSCRIPTEN_KEEPALIVE std::size_t pakex_reply_text_size(const pakex::web::Reply* reply) { return reply->text.size(); }
EMSCRIPTEN_KEEPALIVE const std::uint8_t* pakex_reply_bytes(const pakex::web::Reply* reply) { return reply->bytes.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t pakex_reply_bytes_size(const pakex::web::Reply* reply) { return reply->bytes.size(); }
EMSCRIPTEN_KEEPALIVE void pakex_reply_free(pakex::web::Reply* reply) { delete reply; }

}
