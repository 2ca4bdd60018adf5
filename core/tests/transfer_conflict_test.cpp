/*
 * Covers two things: finding a free name for a copy, and asking another thread what to do about a
 * target that exists. The naming tests compare names in two locales and let unique_dest_path()
 * probe a directory. The question tests run wait_for_decision() on its own thread, wait for the
 * AwaitingDecision phase, and then send an answer, cancel or drop the sender.
 */
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "orvane/core/transfer/conflict.hpp"
#include "orvane/i18n/locale.hpp"
#include "transfer_test_mount.hpp"

namespace orvane::core::transfer {
namespace {

using testing::eventually;
using testing::make_shared_state;
using testing::MemoryOp;
using testing::TestMount;
using testing::vp;

class LocaleScope {
  public:
    // The locale outlives the test that sets it, so the destructor puts English back for the tests
    // that follow.
    explicit LocaleScope(i18n::Locale locale) { i18n::set_locale(locale); }
    ~LocaleScope() { i18n::set_locale(i18n::Locale::En); }
};

struct NameCase {
    const char* name;
    const char* next;
};

void expect_names(std::initializer_list<NameCase> cases) {
    for (const NameCase& c : cases)
        EXPECT_EQ(unique_dest_name(c.name), c.next) << c.name;
}

TEST(transfer_conflict, CopyNamesInEnglish) {
    LocaleScope en(i18n::Locale::En);
    // A trailing number is raised by one, so 007 gives 8. 4294967295 has no 32-bit successor, so
    // it counts as plain text and gets a new suffix. Only the last dot splits off an extension,
    // and not when it starts or ends the name.
    expect_names({
        {"a.txt", "a copy.txt"},
        {"a copy.txt", "a copy 2.txt"},
        {"a copy 2.txt", "a copy 3.txt"},
        {"a copy 9.txt", "a copy 10.txt"},
        {"README", "README copy"},
        {".profile", ".profile copy"},
        {"archive.", "archive. copy"},
        {"a.tar.gz", "a.tar copy.gz"},
        {"a copy 007.txt", "a copy 8.txt"},
        {"a copy +5", "a copy 6"},
        {"a copy -5", "a copy -5 copy"},
        {"a copy 99999999999", "a copy 99999999999 copy"},
        {"a copy 4294967295", "a copy 4294967295 copy"},
        {"a copy ", "a copy  copy"},
        {"x copy 1 copy 2", "x copy 1 copy 3"},
        {"a copy 2 final.txt", "a copy 2 final copy.txt"},
        {" copy", " copy 2"},
        {"b копия 4.txt", "b copy 5.txt"},
    });
}

TEST(transfer_conflict, CopyNamesInRussian) {
    LocaleScope ru(i18n::Locale::Ru);
    // The English suffix is continued here only with a number: "copy 2" becomes "копия 3", while a
    // bare "copy" is kept as part of the name.
    expect_names({
        {"a.txt", "a копия.txt"},
        {"a копия.txt", "a копия 2.txt"},
        {"a copy 2.txt", "a копия 3.txt"},
        {"a copy.txt", "a copy копия.txt"},
    });
}

TEST(transfer_conflict, UniqueDestPathTakesTheFirstFreeName) {
    TestMount fs;
    fs.fs().add_file("/d/report.txt", "");
    fs.fs().add_file("/d/report copy.txt", "");
    fs.fs().add_file("/d/report copy 2.txt", "");
    // Leaves only the lookups in the log: "copy" and "copy 2" are taken, "copy 3" is free. The
    // given name itself is not looked up.
    fs.fs().clear_calls();
    const auto mount = fs.mount();
    auto path = unique_dest_path(*mount, vp("/d"), "report.txt");
    ASSERT_TRUE(path) << path.error();
    EXPECT_EQ(path->str(), "/d/report copy 3.txt");
    EXPECT_EQ(fs.fs().calls().size(), 3u) << "one check per candidate";

    fs.fs().add_symlink("/d/x copy", "/nowhere");
    EXPECT_EQ(unique_dest_path(*mount, vp("/d"), "x")->str(), "/d/x copy 2")
        << "a dangling link takes its name";

    // A lookup that fails for lack of permission says neither free nor taken, so the search ends
    // with the error.
    fs.fs().fail(MemoryOp::StatAt, "/d/report copy 3.txt", vfs_types::ErrorCode::Access);
    auto failed = unique_dest_path(*mount, vp("/d"), "report.txt");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "permission denied");
}

struct Asking {
    TestMount src{"mem-1", "mem://src"};
    TestMount dst{"mem-2", "mem://dst"};
    SharedState shared = make_shared_state();
    std::atomic<bool> cancel{false};
    std::pair<Sender<ConflictDecision>, Receiver<ConflictDecision>> channel =
        make_channel<ConflictDecision>();
    std::uint8_t sticky = kNoStickyDecision;

    std::future<ConflictDecision> ask() {
        // The thread works on this object's members by reference, so its future must be finished
        // before the object goes.
        return std::async(std::launch::async, [this] {
            return wait_for_decision(shared, channel.second, cancel, *src.mount(), vp("/a"),
                                     *dst.mount(), vp("/out/a"), sticky, true);
        });
    }
    bool asking() {
        return eventually([&] { return shared->lock()->phase == TransferPhase::AwaitingDecision; });
    }
};

TEST(transfer_conflict, AnswerForAllIsReturnedAndRemembered) {
    Asking a;
    a.channel.first.send(ConflictDecision::Skip);  // stale: drained before the question
    auto answer = a.ask();
    ASSERT_TRUE(a.asking());
    {
        auto inner = a.shared->lock();
        EXPECT_EQ(inner->pending_conflict, (PendingConflict{"mem:/a", "mem:/out/a"}));
        EXPECT_EQ(inner->current, "a");
        EXPECT_TRUE(inner->multi_item);
    }
    a.channel.first.send(ConflictDecision::ReplaceAll);
    // The asking call gets ReplaceAll itself; later calls get the plain Replace kept in sticky.
    EXPECT_EQ(answer.get(), ConflictDecision::ReplaceAll);
    EXPECT_EQ(a.sticky, 1);
    EXPECT_EQ(a.shared->lock()->phase, TransferPhase::Running);
    EXPECT_FALSE(a.shared->lock()->pending_conflict.has_value());
    // Later questions are answered at once, without a prompt.
    a.shared->lock()->phase = TransferPhase::Running;
    EXPECT_EQ(a.ask().get(), ConflictDecision::Replace);
    EXPECT_EQ(a.shared->lock()->phase, TransferPhase::Running);
}

TEST(transfer_conflict, CancelOrAClosedChannelAnswersSkip) {
    {
        Asking a;
        auto answer = a.ask();
        ASSERT_TRUE(a.asking());
        a.cancel = true;
        EXPECT_EQ(answer.get(), ConflictDecision::Skip);
        EXPECT_FALSE(a.shared->lock()->pending_conflict.has_value());
    }
    {
        Asking a;
        auto answer = a.ask();
        ASSERT_TRUE(a.asking());
        // This was the only sender, so its replacement closes the channel and no answer can come.
        a.channel.first = Sender<ConflictDecision>();
        EXPECT_EQ(answer.get(), ConflictDecision::Skip);
    }
}

}  // namespace
}  // namespace orvane::core::transfer
