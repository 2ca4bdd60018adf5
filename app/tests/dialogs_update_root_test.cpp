// The root view's dismissal and skip of the update dialog under forced and optional
// replies, without a window: the request flags, and the version file written off the UI
// thread.

#include <gtest/gtest.h>

#include "orvane/app/root_view.hpp"
#include "update_gate_fixture.hpp"

namespace orvane::app::testing {
namespace {

using backend::update::CheckUpdateResponse;
using backend::update::ReleaseInfo;
using backend::update::UpdateStatus;

// Puts a reply and both request flags straight into the state, calls the root view's skip or
// dismissal, and then compares the flags and the version file. settle() has to come between the
// call and the read, because the file is written on another thread.
class UpdateDismissal : public UpdateGateFixture {
  protected:
    void reply(UpdateStatus status) {
        ReleaseInfo release;
        release.version = "0.0.2";
        state().last_reply = CheckUpdateResponse{status, release, std::nullopt};
        state().show_dialog = true;
        state().manual = true;
    }
    backend::VersionFile versions() {
        // A file that cannot be loaded reads as an empty VersionFile, so the comparison fails with
        // values instead of the test breaking off.
        return backend::load_version_file(data_dir_).value_or(backend::VersionFile{});
    }
};

TEST_F(UpdateDismissal, SkipStoresTheVersionEvenWhenForcedButOnlyAnOptionalUpdateIsDismissed) {
    build();
    for (UpdateStatus status : {UpdateStatus::force_required, UpdateStatus::available}) {
        SCOPED_TRACE(to_string(status));
        // Clears the file in each round; otherwise the "0.0.2" stored by the forced round would
        // satisfy the second one.
        ASSERT_TRUE(backend::save_version_file(data_dir_, {}));
        reply(status);
        root_->skip_update_version("0.0.2");
        settle();
        EXPECT_EQ(versions().skipped_version, "0.0.2");
        const bool forced = status == UpdateStatus::force_required;
        EXPECT_EQ(state().show_dialog, forced);
        EXPECT_EQ(state().manual, forced);
    }
}

TEST_F(UpdateDismissal, AnEmptyVersionIsNotStoredAndDismissWritesNothing) {
    build();
    // Both fields are filled, so a write that dropped either of them would show.
    ASSERT_TRUE(backend::save_version_file(data_dir_, {"0.0.1", "m1"}));
    reply(UpdateStatus::available);
    root_->skip_update_version("");
    settle();
    EXPECT_EQ(versions(), (backend::VersionFile{"0.0.1", "m1"}));
    EXPECT_FALSE(state().show_dialog);

    // The skip above has cleared the flags, so they are set again for the dismissal.
    reply(UpdateStatus::available);
    root_->dismiss_update_dialog();
    settle();
    EXPECT_EQ(versions(), (backend::VersionFile{"0.0.1", "m1"}));
    EXPECT_FALSE(state().show_dialog || state().manual);
}

}  // namespace
}  // namespace orvane::app::testing
