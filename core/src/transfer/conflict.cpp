/*
 * Settles what happens when a transfer meets a name that is already taken. wait_for_decision
 * publishes the question in the shared state and polls for the answer, plain_decision reduces that
 * answer to Skip, Replace or Rename, and unique_dest_path finds a free name for a rename by
 * applying unique_dest_name until entry_exists says no.
 */
#include "orvane/core/transfer/conflict.hpp"

#include <limits>
#include <optional>
#include <thread>

#include "orvane/core/transfer/worker.hpp"
#include "orvane/i18n/messages.hpp"

namespace orvane::core::transfer {

namespace {

// Decimal digits with at most one leading "+", fitting 32 bits; leading zeros allowed.
std::optional<std::uint32_t> copy_number(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after every digit, so value never grows far enough to overflow its 64 bits.
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

}  // namespace

ConflictDecision plain_decision(ConflictDecision decision) {
    switch (decision) {
        case ConflictDecision::Skip:
        case ConflictDecision::SkipAll:
            return ConflictDecision::Skip;
        case ConflictDecision::Replace:
        case ConflictDecision::ReplaceAll:
            return ConflictDecision::Replace;
        default:
            return ConflictDecision::Rename;
    }
}

ConflictDecision wait_for_decision(const SharedState& shared, Receiver<ConflictDecision>& decisions,
                                   const std::atomic<bool>& cancel, const vfs::Mount& src_fs,
                                   const vfs::VPath& src_path, const vfs::Mount& dst_fs,
                                   const vfs::VPath& dst_path, std::uint8_t& sticky,
                                   bool multi_item) {
    // An earlier answer for all items is returned at once, without a question or a look at the
    // cancel flag.
    if (sticky != kNoStickyDecision) return static_cast<ConflictDecision>(sticky);
    if (cancel.load(std::memory_order_relaxed)) return ConflictDecision::Skip;
    // A second press of a button meant for an earlier question never answers this one.
    while (decisions.try_recv()) {
    }
    {
        // The block releases the lock before the wait, so others can read the question while this
        // thread sleeps.
        auto inner = shared->lock();
        inner->phase = TransferPhase::AwaitingDecision;
        inner->multi_item = multi_item;
        inner->pending_conflict =
            PendingConflict{src_fs.display_path(src_path), dst_fs.display_path(dst_path)};
        const auto name = dst_path.file_name();
        inner->current = name ? std::string(*name) : std::string();
    }
    while (!cancel.load(std::memory_order_relaxed)) {
        auto got = decisions.try_recv();
        if (got) {
            const auto value = static_cast<std::uint8_t>(*got);
            // The "all" answers are 3 to 5 and are kept as their plain forms 0 to 2: 4 is stored
            // as 1. The caller still gets the answer as sent, hence plain_decision.
            if (value >= 3 && value <= 5) sticky = static_cast<std::uint8_t>(value - 3);
            auto inner = shared->lock();
            inner->pending_conflict.reset();
            inner->phase = TransferPhase::Running;
            return *got;
        }
        if (got.error() == RecvError::Closed) return ConflictDecision::Skip;
        std::this_thread::sleep_for(kWaitStep);
    }
    shared->lock()->pending_conflict.reset();
    return ConflictDecision::Skip;
}

std::string unique_dest_name(std::string_view name) {
    std::string_view stem = name;
    std::string_view extension;
    const std::size_t dot = name.rfind('.');
    // A leading or final dot starts no extension: ".profile" and "name." are all stem, while
    // "a.tar.gz" splits into "a.tar" and ".gz".
    if (dot != std::string_view::npos && dot != 0 && dot + 1 != name.size() &&
        name.find('/', dot) == std::string_view::npos) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    const std::string plain = i18n::messages::conflict_copy_suffix();
    if (stem.ends_with(plain)) {
        return std::string(stem.substr(0, stem.size() - plain.size())) +
               i18n::messages::conflict_copy_suffix_numbered(2) + std::string(extension);
    }
    // Numbered suffixes are recognised in both languages, so a copy named under the other locale
    // counts on instead of gaining a second suffix. The number must run to the end of the stem; 7
    // becomes 8, written in the current locale's text.
    for (const char* tag : {"en", "ru"}) {
        const std::string pattern = i18n::messages::conflict_copy_suffix_for_locale(tag) + " ";
        const std::size_t at = stem.rfind(pattern);
        if (at == std::string_view::npos) continue;
        const auto n = copy_number(stem.substr(at + pattern.size()));
        // The largest number has no successor that the numbered text can take.
        if (!n || *n == std::numeric_limits<std::uint32_t>::max()) continue;
        return std::string(stem.substr(0, at)) +
               i18n::messages::conflict_copy_suffix_numbered(*n + 1) + std::string(extension);
    }
    return std::string(stem) + plain + std::string(extension);
}

std::expected<vfs::VPath, std::string> unique_dest_path(const vfs::Mount& mount,
                                                        const vfs::VPath& dir,
                                                        std::string_view name) {
    // The given name itself is never tried, since the caller has already found it taken.
    std::string candidate = unique_dest_name(name);
    for (;;) {
        auto path = dir.join(candidate);
        if (!path) return std::unexpected(fs_error_text(path.error()));
        auto taken = entry_exists(mount, *path);
        if (!taken) return std::unexpected(fs_error_text(taken.error()));
        if (!*taken) return std::move(*path);
        // Each try builds on the last candidate, so the names go from the plain suffix to number
        // 2, then 3 and onward.
        candidate = unique_dest_name(candidate);
    }
}

vfs::FsExpected<bool> entry_exists(const vfs::Mount& mount, const vfs::VPath& path) {
    // lstat does not follow links, so a dangling link still counts as taken.
    auto st = mount.lstat(path);
    if (st) return true;
    if (st.error().kind() == vfs::FsError::NotFound) return false;
    // Other errors are passed on, because treating them as "not there" would call an unreadable
    // name free.
    return std::unexpected(std::move(st).error());
}

}  // namespace orvane::core::transfer
