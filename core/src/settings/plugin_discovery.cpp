/*
 * Finds plug-in wasm files and chooses one file for each manifest id. Candidates come from the
 * user folder, then the given locations, then the bundled folder, and Finder drops paths that lead
 * to a file already found. Each manifest is then read, the files are grouped by id, and
 * pick_newest_candidate chooses within a group. A file whose manifest cannot be read is logged and
 * left out without stopping the others.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <system_error>

#include "orvane/core/settings/plugin_paths.hpp"
#include "orvane/plugin_host/manifest_bundle.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::core {

namespace fs = std::filesystem;

namespace {

// The text after the last dot of the file name; a name that only starts with a dot has
// none. Case-sensitive.
bool has_wasm_extension(const fs::path& path) {
    const std::string name = path.filename().string();
    if (name == "..") return false;
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 &&
           name.compare(dot + 1, std::string::npos, "wasm") == 0;
}

// The error_code overload returns false for a missing or unreachable path where the other overload
// could throw.
bool is_file_no_throw(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_folder_no_throw(const fs::path& path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

std::string shown(const fs::path& path) {
    return vfs_types::utf8_lossy(path.native());
}

struct FoundFile {
    fs::path path;
    WasmPluginSource source;
};

// Found files in discovery order; each canonical form once.
class Finder {
  public:
    void add(fs::path path, WasmPluginSource source) {
        // The first path to a file wins and keeps its source, so the order of the add calls
        // matters. The path is stored as given; the canonical form serves only as the key.
        if (!seen_.insert(canonical_or_same(path)).second) return;
        found_.push_back({std::move(path), source});
    }
    void add_folder(const fs::path& dir, WasmPluginSource source) {
        for (auto& file : wasm_files_in_dir(dir))
            add(std::move(file), source);
    }
    std::vector<FoundFile> take() { return std::move(found_); }

  private:
    std::set<fs::path, bool (*)(const fs::path&, const fs::path&)> seen_{path_component_less};
    std::vector<FoundFile> found_;
};

// A version beats none and a higher version beats a lower one. With equal versions, or none on
// both sides, the source with the smaller enumerator value wins.
bool better_than(const WasmFileCandidate& candidate, const WasmFileCandidate& best) {
    if (candidate.version && best.version) {
        const auto order = compare_versions(*candidate.version, *best.version);
        if (order != 0) return order > 0;
        return candidate.source < best.source;
    }
    if (candidate.version) return true;
    if (best.version) return false;
    return candidate.source < best.source;
}

}  // namespace

std::vector<fs::path> wasm_files_in_dir(const fs::path& dir) {
    std::vector<fs::path> out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    // A failure while stepping ends the walk but keeps the files found so far.
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (has_wasm_extension(path) && is_file_no_throw(path)) out.push_back(path);
    }
    // Directory order is unspecified, so sorting makes the discovery order repeatable.
    std::sort(out.begin(), out.end(), path_component_less);
    return out;
}

std::optional<fs::path> pick_newest_candidate(std::span<const WasmFileCandidate> candidates) {
    if (candidates.empty()) return std::nullopt;
    const WasmFileCandidate* best = &candidates.front();
    // better_than is false for a full tie, so the earlier candidate stays.
    for (const auto& candidate : candidates.subspan(1))
        if (better_than(candidate, *best)) best = &candidate;
    return best->path;
}

std::vector<fs::path> enumerate_wasm_files(std::span<const std::string> locations) {
    Finder finder;
    if (auto user = user_plugins_dir()) finder.add_folder(*user, WasmPluginSource::User);
    for (const auto& location : locations) {
        fs::path path = expand_plugin_path(location);
        // A location ending in ".wasm" is tried only as a file; a folder with such a name is not
        // scanned.
        if (has_wasm_extension(path)) {
            if (is_file_no_throw(path)) finder.add(std::move(path), WasmPluginSource::Settings);
        } else if (is_folder_no_throw(path)) {
            finder.add_folder(path, WasmPluginSource::Settings);
        }
    }
    if (auto bundled = bundled_plugins_dir())
        finder.add_folder(*bundled, WasmPluginSource::Bundled);

    std::map<std::string, std::vector<WasmFileCandidate>> by_id;
    for (auto& found : finder.take()) {
        auto bundle = plugin_host::read_manifest_bundle_from_wasm_path(found.path);
        if (!bundle) {
            fmt::print(stderr, "wasm plugin manifest skipped ({}): {}\n", shown(found.path),
                       bundle.error().to_string());
            continue;
        }
        const std::string& version_text = bundle->manifest.version;
        auto version = SemVer::parse(version_text);
        // The file stays a candidate without a version, so it loses to any versioned file of the
        // same id but is still chosen if it is alone.
        if (!version)
            fmt::print(stderr, "wasm plugin version skipped ({}): invalid semver '{}'\n",
                       shown(found.path), version_text);
        by_id[bundle->manifest.id].push_back(
            WasmFileCandidate{std::move(found.path), std::move(version), found.source});
    }

    std::vector<fs::path> chosen;
    for (const auto& [id, candidates] : by_id)
        if (auto path = pick_newest_candidate(candidates)) chosen.push_back(std::move(*path));
    std::sort(chosen.begin(), chosen.end(), path_component_less);
    return chosen;
}

bool is_bundled_wasm_path(const fs::path& path) {
    auto bundled = bundled_plugins_dir();
    if (!bundled) return false;
    const fs::path file = canonical_or_same(path);
    const fs::path folder = canonical_or_same(*bundled);
    // Both paths are canonical here, so links are resolved where possible. Comparing components
    // keeps "/a/plugins2/x.wasm" out of "/a/plugins", and the folder does not count as inside
    // itself.
    return !same_components(file, folder) && path_starts_with(file, folder);
}

}  // namespace orvane::core
