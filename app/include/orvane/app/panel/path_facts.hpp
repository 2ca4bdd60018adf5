#pragma once

// What a row's paint wants to know of its host path that only the disk can tell: whether it
// exists and its name with links resolved (the file icon), and whether it is a regular file
// the user may execute (the launch glyph). A paint never asks the disk: it reads what the
// cache knows, notes what it does not, and `ask` sends the noted paths to the pool as one
// job; the `landed` callback runs on the UI thread once their facts are in.
//
// At most kFactsLimit paths are kept, the oldest insertion going first. A path is asked once
// while it is kept or asked; `clear` forgets everything so that it is asked again.
//
// UI thread only, but for the probe, which runs on the pool.

#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "orvane/app/panel/job_executor.hpp"

namespace orvane::app::panel {

inline constexpr std::size_t kFactsLimit = 1024;

struct PathFacts {
    // The path with every link resolved, while it exists (and is valid UTF-8).
    std::optional<std::string> resolved;
    // A regular file (links followed) that the current user may execute.
    bool executable = false;
    friend bool operator==(const PathFacts&, const PathFacts&) = default;
};

// Asks the disk; runs on the pool, any thread.
using PathProbe = std::function<PathFacts(const std::string& host_path)>;
// The system: the canonical path, then stat and access with X_OK.
PathFacts probe_host_path(const std::string& host_path);

class PathFactsCache {
  public:
    PathFactsCache(std::shared_ptr<JobExecutor> executor, QObject* receiver,
                   std::function<void()> landed);

    // Null while the path's facts are not in.
    const PathFacts* find(const std::string& host_path) const;
    // Notes the path for the next `ask` unless it is known or already asked.
    void want(const std::string& host_path);
    // One job for the noted paths, if any.
    void ask();
    // Forgets every fact; jobs on their way land on nothing.
    void clear();

    // Replaces the probe and the executor, forgetting every fact.
    void set_probe(PathProbe probe, std::shared_ptr<JobExecutor> executor);

  private:
    void land(std::uint64_t generation, std::vector<std::pair<std::string, PathFacts>> facts);

    std::shared_ptr<JobExecutor> executor_;
    PathProbe probe_ = probe_host_path;
    QPointer<QObject> receiver_;
    std::function<void()> landed_;
    std::unordered_map<std::string, PathFacts> known_;
    std::deque<std::string> order_;
    std::unordered_set<std::string> asked_;
    std::vector<std::string> wanted_;
    std::uint64_t generation_ = 0;
};

}  // namespace orvane::app::panel
