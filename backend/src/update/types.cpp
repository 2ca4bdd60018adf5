/*
 * Describes the update check on the wire: the request built from this program's constants and the
 * device id, and the strict reading of the reply. Each json_read overload describes one type, and
 * the reader of CheckUpdateResponse relies on the others for its nested values. SharedCheckUpdate
 * stands apart from these and keeps two checks from running at the same time.
 */
#include "orvane/backend/update/types.hpp"

#include <nlohmann/json.hpp>
#include <ostream>

#include "orvane/backend/config.hpp"
#include "orvane/backend/protocol.hpp"
#include "orvane/vfs/json_strict.hpp"

namespace orvane::backend::update {

namespace json = vfs::json;

// Family and architecture joined by a dash, in the form "family-arch".
std::string platform_id() {
    std::string id(kOsFamily);
    id += '-';
    id += kArch;
    return id;
}

// The device id travels under the name "hash".
CheckUpdateRequest CheckUpdateRequest::for_device(std::string device_id) {
    return CheckUpdateRequest{
        .version = std::string(kAppVersion),
        .channel = std::string(kChannel),
        .platform = platform_id(),
        .hash = std::move(device_id),
    };
}

// Keys are written in the order of these assignments.
std::string request_body(const CheckUpdateRequest& request) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["version"] = request.version;
    j["channel"] = request.channel;
    j["platform"] = request.platform;
    j["hash"] = request.hash;
    return pretty_json(j);
}

// These texts are also the ones json_read accepts for UpdateStatus, so a new status has to be
// added in both places.
std::string_view to_string(UpdateStatus status) {
    switch (status) {
        case UpdateStatus::available:
            return "available";
        case UpdateStatus::not_available:
            return "not_available";
        case UpdateStatus::required:
            return "required";
        case UpdateStatus::force_required:
            return "force_required";
    }
    // Reached only by a value outside the enumerators.
    return "not_available";
}

std::ostream& operator<<(std::ostream& os, UpdateStatus status) {
    return os << to_string(status);
}

// The table is built at the first call and then reused, as in the readers below.
bool json_read(json::Reader& r, UpdateStatus& out) {
    static const json::Enum<UpdateStatus> table("UpdateStatus",
                                                {{"available", UpdateStatus::available},
                                                 {"not_available", UpdateStatus::not_available},
                                                 {"required", UpdateStatus::required},
                                                 {"force_required", UpdateStatus::force_required}});
    return table.read(r, out);
}

// The icon and the changelog may be missing; the other fields must be there for the release to be
// read.
bool json_read(json::Reader& r, ReleaseInfo& out) {
    static const auto table = json::Record<ReleaseInfo>("ReleaseInfo")
                                  .required("version", &ReleaseInfo::version)
                                  .required("channel", &ReleaseInfo::channel)
                                  .required("platform", &ReleaseInfo::platform)
                                  .required("title", &ReleaseInfo::title)
                                  .required("page_url", &ReleaseInfo::page_url)
                                  .required("download_url", &ReleaseInfo::download_url)
                                  .optional("icon_url", &ReleaseInfo::icon_url)
                                  .optional("changelog", &ReleaseInfo::changelog);
    return table.read(r, out);
}

bool json_read(json::Reader& r, Motd& out) {
    static const auto table =
        json::Record<Motd>("Motd").required("id", &Motd::id).required("message", &Motd::message);
    return table.read(r, out);
}

// The release sits under the JSON key "new", a reserved word in C++, hence the other member name.
// Update status, release and message are read independently: nothing here demands a release when
// the status is "available", so users of the reply have to test for it.
bool json_read(json::Reader& r, CheckUpdateResponse& out) {
    static const auto table = json::Record<CheckUpdateResponse>("CheckUpdateResponse")
                                  .required("update", &CheckUpdateResponse::update)
                                  .optional("new", &CheckUpdateResponse::new_release)
                                  .optional("motd", &CheckUpdateResponse::motd);
    return table.read(r, out);
}

std::expected<CheckUpdateResponse, std::string> parse_check_update_response(std::string_view text) {
    auto reply = json::read_document<CheckUpdateResponse>(text);
    if (!reply) return std::unexpected(reply.error().to_string());
    return std::move(*reply);
}

// The flag sits behind a shared pointer, so objects that share the pointer guard the same check.
SharedCheckUpdate::SharedCheckUpdate() : flag_(std::make_shared<Flag>()) {}

// Test and set happen under one lock, so of two simultaneous callers only one gets true. That
// caller must call finish on every way out, or later checks are refused.
bool SharedCheckUpdate::try_start() {
    std::lock_guard lock(flag_->mutex);
    if (flag_->in_flight) return false;
    flag_->in_flight = true;
    return true;
}

// Does not check who started the check, so a caller whose try_start gave false must not call it.
void SharedCheckUpdate::finish() {
    std::lock_guard lock(flag_->mutex);
    flag_->in_flight = false;
}

}  // namespace orvane::backend::update
