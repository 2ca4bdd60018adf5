/*
 * Looks up facts about host paths (canonical form, whether they can be executed) in a background
 * job and keeps a bounded set of them for quick lookup. Callers queue paths with want(), send the
 * batch with ask(), and read results with find() once landed_ has been called. A generation number
 * ties a batch to the contents it was asked for, so results from before a clear() are dropped.
 */
#include "orvane/app/panel/path_facts.hpp"

#include <QFileInfo>

#include "orvane/app/panel/launch_kind.hpp"
#include "orvane/vfs_types/utf8.hpp"

namespace orvane::app::panel {

PathFacts probe_host_path(const std::string& host_path) {
    PathFacts facts;
    std::string canonical =
        QFileInfo(QString::fromStdString(host_path)).canonicalFilePath().toStdString();
    // canonicalFilePath() is empty for a path that does not exist, which leaves resolved
    // untouched.
    if (!canonical.empty() && vfs_types::is_valid_utf8(canonical))
        facts.resolved = std::move(canonical);
    facts.executable = list::host_path_executable(host_path);
    return facts;
}

PathFactsCache::PathFactsCache(std::shared_ptr<JobExecutor> executor, QObject* receiver,
                               std::function<void()> landed)
    : executor_(std::move(executor)), receiver_(receiver), landed_(std::move(landed)) {}

// Null means not known yet. The pointer must not be kept past the next land() or clear(), which
// may erase the entry.
const PathFacts* PathFactsCache::find(const std::string& host_path) const {
    const auto it = known_.find(host_path);
    return it == known_.end() ? nullptr : &it->second;
}

void PathFactsCache::want(const std::string& host_path) {
    if (known_.contains(host_path) || !asked_.insert(host_path).second) return;
    wanted_.push_back(host_path);
}

void PathFactsCache::ask() {
    if (wanted_.empty()) return;
    executor_->run_blocking([executor = executor_, probe = probe_, receiver = receiver_,
                             generation = generation_, paths = std::move(wanted_), this] {
        std::vector<std::pair<std::string, PathFacts>> facts;
        facts.reserve(paths.size());
        for (const std::string& path : paths)
            facts.emplace_back(path, probe(path));
        // The receiver owns the cache: a hand-back whose receiver is gone is dropped.
        executor->post(receiver, [this, generation, facts = std::move(facts)]() mutable {
            land(generation, std::move(facts));
        });
    });
    // The capture moved from wanted_, which leaves its content unspecified, so it is emptied
    // before the next batch.
    wanted_.clear();
}

void PathFactsCache::land(std::uint64_t generation,
                          std::vector<std::pair<std::string, PathFacts>> facts) {
    if (generation != generation_) return;
    for (auto& [path, fact] : facts) {
        // Forgetting the request lets the path be asked for again after an eviction.
        asked_.erase(path);
        if (known_.contains(path)) continue;
        // The path that landed first goes first; a lookup does not renew its place.
        if (known_.size() >= kFactsLimit && !order_.empty()) {
            known_.erase(order_.front());
            order_.pop_front();
        }
        // The copy into order_ has to come before path is moved into the map.
        order_.push_back(path);
        known_.emplace(std::move(path), std::move(fact));
    }
    if (landed_) landed_();
}

void PathFactsCache::clear() {
    ++generation_;
    known_.clear();
    order_.clear();
    asked_.clear();
    wanted_.clear();
}

void PathFactsCache::set_probe(PathProbe probe, std::shared_ptr<JobExecutor> executor) {
    probe_ = std::move(probe);
    executor_ = std::move(executor);
    clear();
}

}  // namespace orvane::app::panel
