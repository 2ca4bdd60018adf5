// The DSN, the report file and the envelope: plain text in, plain text out.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "orvane/app/crash/sentry.hpp"

namespace orvane::app::sentry {

namespace {

constexpr std::string_view kFileMagic = "orvane-crash 1";

// The buffer holds "0x", two digits for each byte of the value and the closing zero, which is 19
// characters for an 8-byte address. Digits are not padded, so 255 becomes "0xff". parse_report
// insists on the "0x" prefix, so the two must change together.
std::string hex(std::uintptr_t value) {
    char buffer[2 + 2 * sizeof value + 1];
    std::snprintf(buffer, sizeof buffer, "0x%llx", static_cast<unsigned long long>(value));
    return buffer;
}

// Messages stay on one line: backslashes and line breaks are escaped.
std::string escape_line(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else out += c;
    }
    return out;
}

// Reverses escape_line in one pass. Both characters of an escape are consumed together, so an
// escaped backslash followed by the letter n gives a backslash and an n, not a line break. An
// unknown escape yields its second character, and a lone backslash at the very end is kept as it
// is.
std::string unescape_line(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const char next = text[++i];
        out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
    return out;
}

// Exactly 32 lowercase hex digits; capitals and dashes are refused.
bool is_hex_id(std::string_view id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

// ---- The DSN

std::expected<Dsn, std::string> parse_dsn(std::string_view text) {
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos || scheme_end == 0) return std::unexpected("not a URL");
    Dsn dsn;
    dsn.scheme = std::string(text.substr(0, scheme_end));
    // The comparison is case-sensitive, so "HTTPS" is refused.
    if (dsn.scheme != "http" && dsn.scheme != "https")
        return std::unexpected("unsupported scheme \"" + dsn.scheme + "\"");
    std::string_view rest = text.substr(scheme_end + 3);
    const auto at = rest.find('@');
    const auto first_slash = rest.find('/');
    if (at == std::string_view::npos || (first_slash != std::string_view::npos && at > first_slash))
        return std::unexpected("no public key");
    std::string_view userinfo = rest.substr(0, at);
    // Whatever follows a colon in the user part is dropped: "abc:def" gives the key "abc". Without
    // a colon, find returns npos and the whole user part is the key.
    dsn.public_key = std::string(userinfo.substr(0, userinfo.find(':')));
    if (dsn.public_key.empty()) return std::unexpected("no public key");
    rest = rest.substr(at + 1);
    const auto slash = rest.find('/');
    // A port stays in the host, as in "host:9000", and so reaches envelope_url unchanged.
    dsn.host = std::string(rest.substr(0, slash));
    if (dsn.host.empty()) return std::unexpected("no host");
    std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const auto last = path.rfind('/');
    if (last == std::string_view::npos) return std::unexpected("no project id");
    dsn.project_id = std::string(path.substr(last + 1));
    dsn.path = std::string(path.substr(0, last));
    if (dsn.project_id.empty()) return std::unexpected("no project id");
    return dsn;
}

std::string Dsn::envelope_url() const {
    return scheme + "://" + host + path + "/api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header() const {
    return "Sentry sentry_version=7, sentry_client=" + std::string(kClient) +
           ", sentry_key=" + public_key;
}

// ---- The report file

std::string report_text(const Report& report) {
    // The format is the magic line, one "key value" line per field, one line per frame in stored
    // order, and a closing "end". Free text passes through escape_line, since a raw line break in
    // a message would start a new line that parse_report could take for another field.
    std::string text(kFileMagic);
    text += "\nevent_id " + report.event_id;
    text += "\nrelease " + escape_line(report.release);
    text += "\nenvironment " + escape_line(report.environment);
    text += "\nlocale " + escape_line(report.locale);
    text += "\nos " + escape_line(report.os);
    text += "\ntimestamp " + std::to_string(report.timestamp);
    text += "\ntype " + escape_line(report.type);
    text += "\nmessage " + escape_line(report.message);
    for (std::uintptr_t frame : report.frames) text += "\nframe " + hex(frame);
    text += "\nend\n";
    return text;
}

std::expected<Report, std::string> parse_report(std::string_view text) {
    Report report;
    std::istringstream in{std::string(text)};
    std::string line;
    // The magic must match the whole first line, its number included, so a change to kFileMagic
    // makes files written earlier unreadable here.
    if (!std::getline(in, line) || line != kFileMagic) return std::unexpected("not a crash report");
    bool ended = false;
    while (std::getline(in, line)) {
        // The "end" line proves that the file was written to its last line. Without it the report
        // counts as truncated, however many fields were read; text after it is ignored.
        if (line == "end") {
            ended = true;
            break;
        }
        // The key ends at the first space, and later spaces belong to the value. A line without a
        // space has an empty value. Unknown keys are skipped, a repeated field overwrites the
        // earlier one, and repeated frames add up.
        const auto space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value =
            space == std::string::npos ? std::string() : unescape_line(line.substr(space + 1));
        if (key == "event_id") report.event_id = value;
        else if (key == "release") report.release = value;
        else if (key == "environment") report.environment = value;
        else if (key == "locale") report.locale = value;
        else if (key == "os") report.os = value;
        else if (key == "type") report.type = value;
        else if (key == "message") report.message = value;
        else if (key == "timestamp") {
            // The number must use up the whole value: "12x" stops early, an empty value has no
            // digits and one out of range sets an error, so all three are refused.
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), report.timestamp);
            if (ec != std::errc() || end != value.data() + value.size())
                return std::unexpected("bad timestamp");
        } else if (key == "frame") {
            std::uintptr_t frame = 0;
            // from_chars does not accept a "0x" prefix in base 16, so it is checked here and
            // stepped over below.
            if (!value.starts_with("0x")) return std::unexpected("bad frame");
            const auto [end, ec] =
                std::from_chars(value.data() + 2, value.data() + value.size(), frame, 16);
            if (ec != std::errc() || end != value.data() + value.size())
                return std::unexpected("bad frame");
            report.frames.push_back(frame);
        }
    }
    if (!ended) return std::unexpected("truncated crash report");
    if (!is_hex_id(report.event_id)) return std::unexpected("bad event id");
    return report;
}

// ---- The envelope

std::string build_envelope(const Report& report) {
    using json = nlohmann::ordered_json;
    json frames = json::array();
    // The service lists the outermost call first.
    for (auto it = report.frames.rbegin(); it != report.frames.rend(); ++it)
        frames.push_back(json{{"instruction_addr", hex(*it)}});
    json exception{{"type", report.type}, {"value", report.message}};
    // A report without frames gets no stacktrace key at all, rather than one with an empty list.
    if (!frames.empty()) exception["stacktrace"] = json{{"frames", frames}};
    const json event{
        {"event_id", report.event_id},
        {"timestamp", report.timestamp},
        {"platform", "native"},
        {"level", "fatal"},
        {"release", report.release},
        {"environment", report.environment},
        {"tags", json{{"locale", report.locale}, {"os", report.os}}},
        {"exception", json{{"values", json::array({exception})}}},
    };
    // A message may carry a file name that is not UTF-8; the strict dump would throw on
    // the sender's thread at every start while the report waits.
    const std::string body = event.dump(-1, ' ', false, json::error_handler_t::replace);
    const json header{{"event_id", report.event_id}};
    // The length counts the bytes of the finished body. It has to be taken after the dump, because
    // escapes and replaced invalid bytes change the size.
    const json item{{"type", "event"}, {"length", body.size()}};
    // Three lines: the envelope header, the item header and the event. The JSON dump is compact
    // and escapes line breaks inside strings, so each part stays on its own line.
    return header.dump() + "\n" + item.dump() + "\n" + body + "\n";
}

// ---- Sending

bool send_report(backend::HttpTransport& transport, const Dsn& dsn, const Report& report,
                 std::chrono::milliseconds timeout) {
    // The result tells the caller whether it is finished with the report, not whether the service
    // accepted it. Both 2xx and 4xx return true, since a refused report would be refused again. No
    // response, or another status such as 503, returns false, so the report can be tried later.
    backend::HttpRequest request;
    request.url = dsn.envelope_url();
    request.headers = {{"X-Sentry-Auth", dsn.auth_header()},
                       {"Content-Type", "application/x-sentry-envelope"}};
    request.body = build_envelope(report);
    // Connecting gets at most five seconds of the total: the 10 seconds that send_pending passes
    // become 5 to connect and 10 overall, while a total of 3 seconds applies to both.
    request.connect_timeout = std::min(timeout, std::chrono::milliseconds(5'000));
    request.total_timeout = timeout;
    const auto response = transport.post(request);
    if (!response) return false;
    return (response->status >= 200 && response->status <= 299) ||
           (response->status >= 400 && response->status <= 499);
}

void send_pending(backend::HttpTransport& transport, const Dsn& dsn,
                  const std::filesystem::path& folder, std::string_view own_event_id,
                  const std::atomic<bool>* stop) {
    namespace fs = std::filesystem;
    // The error code keeps these calls from throwing; a folder that cannot be opened gives an
    // empty loop.
    std::error_code ec;
    std::vector<std::pair<fs::file_time_type, fs::path>> reports;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() != ".crash" || !entry.is_regular_file(ec)) continue;
        // The report named after own_event_id is left alone: it is not sent, deleted or counted
        // against the limit.
        if (!own_event_id.empty() && entry.path().stem() == own_event_id) continue;
        reports.emplace_back(entry.last_write_time(ec), entry.path());
    }
    // Pairs sort by time first and by path on a tie, so the oldest report is at the front. The
    // trimming below drops from that end, and the rest are sent oldest first.
    std::sort(reports.begin(), reports.end());
    while (reports.size() > kKeptReports) {
        fs::remove(reports.front().second, ec);
        reports.erase(reports.begin());
    }
    for (const auto& [time, path] : reports) {
        // Checked between reports, so a send already under way runs to its end or its timeout.
        // Reports not yet reached stay in the folder for a later call.
        if (stop && stop->load()) return;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        const auto report = parse_report(text.str());
        // A damaged report can never be sent.
        if (!report || send_report(transport, dsn, *report, std::chrono::seconds(10)))
            fs::remove(path, ec);
    }
}

}  // namespace orvane::app::sentry
