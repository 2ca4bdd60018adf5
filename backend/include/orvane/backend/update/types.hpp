#pragma once

// The records of the update check: what is asked, what comes back, and the guard that
// keeps one check in flight.

#include <expected>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::vfs::json {
class Reader;
}

namespace orvane::backend::update {

// "linux-" and the build's architecture.
std::string platform_id();

// The request body; members are written in this order.
struct CheckUpdateRequest {
    std::string version;
    std::string channel;
    std::string platform;
    // The device id.
    std::string hash;

    // This build's version, channel and platform, with the device id.
    static CheckUpdateRequest for_device(std::string device_id);
};

// The JSON body of the request.
std::string request_body(const CheckUpdateRequest& request);

enum class UpdateStatus { available, not_available, required, force_required };

// "available", "not_available", "required", "force_required".
std::string_view to_string(UpdateStatus status);
std::ostream& operator<<(std::ostream& os, UpdateStatus status);

struct ReleaseInfo {
    std::string version;
    std::string channel;
    std::string platform;
    std::string title;
    std::string page_url;
    std::string download_url;
    std::optional<std::string> icon_url;
    std::optional<std::string> changelog;
};

struct Motd {
    std::string id;
    std::string message;
};

struct CheckUpdateResponse {
    UpdateStatus update = UpdateStatus::not_available;
    // The reply's "new" member.
    std::optional<ReleaseInfo> new_release;
    std::optional<Motd> motd;
};

bool json_read(vfs::json::Reader& r, UpdateStatus& out);
bool json_read(vfs::json::Reader& r, ReleaseInfo& out);
bool json_read(vfs::json::Reader& r, Motd& out);
bool json_read(vfs::json::Reader& r, CheckUpdateResponse& out);

// The whole reply text as one response; only white space may follow it. Fails with the
// JSON reader's text.
std::expected<CheckUpdateResponse, std::string> parse_check_update_response(std::string_view text);

// The single-flight guard. Copies share one flag; every member may be called from any
// thread, and the lock is held only to test and set, or clear, the flag.
class SharedCheckUpdate {
  public:
    SharedCheckUpdate();

    // Sets the flag and gives true when it was clear; false when a check is in flight.
    bool try_start();
    void finish();

  private:
    struct Flag {
        std::mutex mutex;
        bool in_flight = false;
    };
    std::shared_ptr<Flag> flag_;
};

}  // namespace orvane::backend::update
