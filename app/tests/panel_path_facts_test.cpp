/*
 * Checks how a host path becomes a resolved target and an executable flag, first against real
 * files in a temporary folder, then through a cache whose probe is replaced. In the cache tests,
 * paths are queued with want, handed over as one blocking job by ask, and can be found only once
 * the fake executor settles. The replaced probe records the paths it is given and the landing
 * callback counts delivered batches, which tells a kept answer from a second probe.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QObject>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "orvane/app/panel/path_facts.hpp"
#include "panel_fake_executor.hpp"

namespace orvane::app::panel {
namespace {

TEST(PathFacts, TheSystemProbeResolvesLinksAndTellsExecutables) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The temporary folder may itself lie behind a link, and the probe answers with resolved
    // paths, so the expected ones must start from a canonical root.
    const std::filesystem::path root = std::filesystem::canonical(dir.path().toStdString());
    std::ofstream(root / "tool") << "#!/bin/sh\n";
    ::chmod((root / "tool").c_str(), 0755);
    std::ofstream(root / "notes.txt") << "x";
    std::filesystem::create_symlink(root / "notes.txt", root / "link");
    std::filesystem::create_symlink(root / "gone", root / "dangling");

    struct Case {
        const char* name;
        std::optional<std::string> resolved;
        bool executable;
    };
    const Case cases[] = {
        {"tool", (root / "tool").string(), true},
        {"notes.txt", (root / "notes.txt").string(), false},
        {"link", (root / "notes.txt").string(), false},
        {"dangling", std::nullopt, false},
        {"missing", std::nullopt, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(probe_host_path((root / c.name).string()), (PathFacts{c.resolved, c.executable}))
            << c.name;
    // A folder normally carries the execute bit too, and must still not count as an executable.
    EXPECT_EQ(probe_host_path(root.string()), (PathFacts{root.string(), false}));
}

class FactsCache : public ::testing::Test {
  protected:
    FactsCache() {
        cache_.set_probe(
            [this](const std::string& path) {
                probed_.push_back(path);
                return PathFacts{path + "!", path == "/x"};
            },
            executor_);
    }
    ui::ManualTime time_;
    std::shared_ptr<testing::FakeExecutor> executor_ =
        std::make_shared<testing::FakeExecutor>(time_);
    QObject receiver_;
    int landings_ = 0;
    // Built from the executor, the receiver and the counter, so those must stay declared above it.
    PathFactsCache cache_{executor_, &receiver_, [this] { ++landings_; }};
    std::vector<std::string> probed_;
};

TEST_F(FactsCache, OneJobPerAskAndAPathIsAskedOnceWhileKept) {
    cache_.want("/x");
    cache_.want("/y");
    cache_.want("/x");
    cache_.ask();
    cache_.ask();  // nothing new
    EXPECT_EQ(executor_->blocking_started, 1u);
    // Asked but not in: not asked again.
    cache_.want("/y");
    cache_.ask();
    EXPECT_EQ(executor_->blocking_started, 1u);
    EXPECT_EQ(cache_.find("/x"), nullptr);

    executor_->settle();
    EXPECT_EQ(landings_, 1);
    EXPECT_EQ(probed_, (std::vector<std::string>{"/x", "/y"}));
    ASSERT_NE(cache_.find("/x"), nullptr);
    EXPECT_EQ(*cache_.find("/x"), (PathFacts{"/x!", true}));
    EXPECT_EQ(*cache_.find("/y"), (PathFacts{"/y!", false}));

    cache_.want("/x");
    cache_.ask();
    EXPECT_EQ(executor_->blocking_started, 1u);
}

TEST_F(FactsCache, AClearAsksAgainAndDropsTheBatchOnItsWay) {
    cache_.want("/x");
    cache_.ask();
    // The job is already on its way here; its late result must not fill the emptied cache.
    cache_.clear();
    executor_->settle();
    EXPECT_EQ(cache_.find("/x"), nullptr);
    EXPECT_EQ(landings_, 0);

    cache_.want("/x");
    cache_.ask();
    executor_->settle();
    EXPECT_NE(cache_.find("/x"), nullptr);
    // The dropped batch still ran its probe, so "/x" was probed twice.
    EXPECT_EQ(probed_.size(), 2u);
}

TEST_F(FactsCache, TheOldestGoesAtTheLimit) {
    // The inclusive bound asks for one path more than the limit, so exactly "/0" has to go.
    for (std::size_t i = 0; i <= kFactsLimit; ++i)
        cache_.want("/" + std::to_string(i));
    cache_.ask();
    executor_->settle();
    EXPECT_EQ(cache_.find("/0"), nullptr);
    EXPECT_NE(cache_.find("/1"), nullptr);
    EXPECT_NE(cache_.find("/" + std::to_string(kFactsLimit)), nullptr);
}

}  // namespace
}  // namespace orvane::app::panel
