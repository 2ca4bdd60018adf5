// What the update dialog shows for each state of the update check, when the overlay duty
// opens, closes or rebuilds it, the dismissal under forced and optional replies, and the
// download address check.

#include <gtest/gtest.h>

#include <ostream>

#include "orvane/app/dialogs/update_model.hpp"

namespace orvane::app::dialogs::update {
namespace {

using backend::update::CheckUpdateResponse;
using backend::update::Motd;
using backend::update::ReleaseInfo;
using backend::update::UpdateStatus;

// Runs the update dialog's decision functions on hand-built check states and compares the results
// with tables, with no widget involved. The release and reply helpers make the states, and the
// tests then switch on the flags they need, such as checking or show_dialog. The first test fixes
// header, body and footer for a state. The next two fix the recorded shape and how the overlay
// duty uses it to open, close or rebuild. The last two cover the dismissal, which changes the
// state it is given, and the filter for download addresses.
ReleaseInfo release(std::optional<std::string> changelog = "- faster copies") {
    ReleaseInfo r;
    r.version = "0.0.2";
    r.title = "Spring release";
    r.download_url = "https://example.org/orvane.tar.gz";
    r.changelog = std::move(changelog);
    return r;
}

// Fills in last_reply and leaves the flags at their defaults, so a state made here counts as
// neither checking nor requested until the test says so.
UpdateCheckState with_reply(UpdateStatus status, std::optional<ReleaseInfo> rel,
                            std::optional<Motd> motd = std::nullopt) {
    UpdateCheckState s;
    s.last_reply = CheckUpdateResponse{status, std::move(rel), std::move(motd)};
    return s;
}

// Gives the footer as text, so that a failed comparison prints "Close" or "Download" instead of a
// bare enum number.
const char* name(Footer f) {
    switch (f) {
        case Footer::Empty: return "Empty";
        case Footer::CloseError: return "CloseError";
        case Footer::Close: return "Close";
        case Footer::Download: return "Download";
        case Footer::DownloadSkipRemind: return "DownloadSkipRemind";
    }
    return "?";
}

TEST(UpdateDialogParts, HeaderBodyAndFooterFollowTheState) {
    struct Case {
        const char* name;
        UpdateCheckState state;
        bool header;
        bool required_badge;
        bool spinner;
        bool error;
        bool motd;
        bool motd_framed;
        bool changelog;
        bool full_height;
        Footer footer;
    };
    UpdateCheckState checking;
    checking.checking = true;
    UpdateCheckState failed;
    failed.failed = true;
    UpdateCheckState forced_checking = with_reply(UpdateStatus::force_required, release());
    // A check running over a known reply shows no spinner. With a forced reply the footer is
    // emptied meanwhile, while the optional one below keeps its download, skip and remind buttons.
    forced_checking.checking = true;
    UpdateCheckState available_rechecking = with_reply(UpdateStatus::available, release());
    available_rechecking.checking = true;
    const Motd motd{"m1", "**Hello**"};

    // The columns follow the fields of Case. A message is framed when it stands beside a release
    // and unframed when alone, and the message alone is also the one case without full height. An
    // absent changelog and an empty one give the same result, and an "available" reply that lacks
    // its release is shown like no update.
    const std::vector<Case> cases = {
        {"first check running", checking, false, false, true, false, false, false, false, true,
         Footer::Empty},
        {"failed", failed, false, false, false, true, false, false, false, true, Footer::CloseError},
        {"nothing known", UpdateCheckState{}, false, false, false, false, false, false, false, true,
         Footer::Close},
        {"forced while checking", forced_checking, true, true, false, false, false, false, true,
         true, Footer::Empty},
        {"not available", with_reply(UpdateStatus::not_available, std::nullopt), false, false,
         false, false, false, false, false, true, Footer::Close},
        {"available", with_reply(UpdateStatus::available, release()), true, false, false, false,
         false, false, true, true, Footer::DownloadSkipRemind},
        {"available, checking again", available_rechecking, true, false, false, false, false,
         false, true, true, Footer::DownloadSkipRemind},
        {"required", with_reply(UpdateStatus::required, release()), true, true, false, false,
         false, false, true, true, Footer::Download},
        {"forced", with_reply(UpdateStatus::force_required, release()), true, true, false, false,
         false, false, true, true, Footer::Download},
        {"message only", with_reply(UpdateStatus::not_available, std::nullopt, motd), false,
         false, false, false, true, false, false, false, Footer::Close},
        {"release and message", with_reply(UpdateStatus::available, release(), motd), true,
         false, false, false, true, true, true, true, Footer::DownloadSkipRemind},
        {"release without changelog", with_reply(UpdateStatus::available, release(std::nullopt)),
         true, false, false, false, false, false, false, true, Footer::DownloadSkipRemind},
        {"release with an empty changelog", with_reply(UpdateStatus::available, release("")),
         true, false, false, false, false, false, false, true, Footer::DownloadSkipRemind},
        {"available without a release", with_reply(UpdateStatus::available, std::nullopt), false,
         false, false, false, false, false, false, true, Footer::Close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Header h = header_for(c.state);
        EXPECT_EQ(h.shown, c.header);
        // Badge and texts are compared just where a header is expected. Those states are built by
        // release(), so version "0.0.2" must come out as "v0.0.2".
        if (c.header) {
            EXPECT_EQ(h.required_badge, c.required_badge);
            EXPECT_EQ(h.title, "Spring release");
            EXPECT_EQ(h.version_line, "v0.0.2");
        }
        const Body b = body_for(c.state);
        EXPECT_EQ(b.spinner, c.spinner);
        EXPECT_EQ(b.error, c.error);
        EXPECT_EQ(b.motd.has_value(), c.motd);
        // Without a message the frame flag is left unchecked, as the table's value for it then
        // means nothing.
        if (c.motd) {
            EXPECT_EQ(b.motd_framed, c.motd_framed);
        }
        EXPECT_EQ(b.changelog.has_value(), c.changelog);
        EXPECT_EQ(b.full_height, c.full_height);
        EXPECT_STREQ(name(footer_for(c.state)), name(c.footer));
    }
}

TEST(UpdateDialogShapeRule, TheShapeIsRecordedAndAChangeAsksForARebuild) {
    const UpdateCheckState message_only =
        with_reply(UpdateStatus::not_available, std::nullopt, Motd{"m", "hi"});
    const UpdateCheckState available = with_reply(UpdateStatus::available, release());
    const UpdateCheckState forced = with_reply(UpdateStatus::force_required, release());

    // The first half turns false for a forced reply, the second for a message without a release.
    // The second half agrees with the full_height column of the table above.
    EXPECT_EQ(shape_for(UpdateCheckState{}), (UpdateDialogShape{true, true}));
    EXPECT_EQ(shape_for(message_only), (UpdateDialogShape{true, false}));
    EXPECT_EQ(shape_for(forced), (UpdateDialogShape{false, true}));

    // The recorded shape is compared with the one the new state would get. A message that becomes
    // a release differs in the second half, an optional update that becomes forced in the first,
    // and either is enough for a rebuild.
    EXPECT_FALSE(needs_rebuild(shape_for(available), available));
    EXPECT_TRUE(needs_rebuild(shape_for(message_only), available));
    EXPECT_TRUE(needs_rebuild(shape_for(available), message_only));
    EXPECT_TRUE(needs_rebuild(shape_for(available), forced));
    // An unknown half counts as a mismatch.
    EXPECT_TRUE(needs_rebuild(UpdateDialogShape{true, std::nullopt}, available));
    EXPECT_TRUE(needs_rebuild(UpdateDialogShape{}, available));
}

TEST(UpdateDialogDuty, OpensClosesRebuildsAndHoldsBackTheTransferDialog) {
    struct Case {
        const char* name;
        UpdateCheckState state;
        // The input tells, in this order, whether the update dialog is open, whether some dialog
        // is shown, and the shape recorded when the update dialog was built.
        DutyInput input;
        bool schedule_open, close, rebuild, transfer_duty;
    };
    UpdateCheckState requested = with_reply(UpdateStatus::available, release());
    requested.show_dialog = true;
    // show_dialog stays unset here: a forced reply has to open the dialog without being asked for.
    UpdateCheckState forced = with_reply(UpdateStatus::force_required, release());
    // Used for its shape alone, as the record of a dialog that was opened for a message before a
    // release arrived.
    UpdateCheckState requested_motd =
        with_reply(UpdateStatus::not_available, std::nullopt, Motd{"m", "hi"});
    requested_motd.show_dialog = true;
    const UpdateDialogShape optional_shape = shape_for(requested);

    // The last column says whether the transfer dialog may have its turn. A forced update holds it
    // back even while the update dialog is closed, whereas a requested one does so once it is
    // open. An open dialog that is no longer wanted is closed, and the turn passes on in the same
    // result.
    const std::vector<Case> cases = {
        {"nothing asked", UpdateCheckState{}, {}, false, false, false, true},
        {"forced, closed", forced, {}, true, false, false, false},
        {"forced, another dialog shown", forced, {false, true, {}}, false, false, false, false},
        // Opened while optional, then forced: not rebuilt, and nothing else opens.
        {"forced, open", forced, {true, true, optional_shape}, false, false, false, false},
        {"requested, closed", requested, {}, true, false, false, true},
        {"requested, another dialog shown", requested, {false, true, {}}, false, false, false, true},
        {"requested, open and matching", requested, {true, true, optional_shape}, false, false,
         false, false},
        {"message only turned available", requested, {true, true, shape_for(requested_motd)},
         false, false, true, false},
        {"no longer asked for", with_reply(UpdateStatus::available, release()),
         {true, true, optional_shape}, false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Duty d = update_duty(c.state, c.input);
        EXPECT_EQ(d.schedule_open, c.schedule_open);
        EXPECT_EQ(d.close, c.close);
        EXPECT_EQ(d.rebuild, c.rebuild);
        EXPECT_EQ(d.transfer_duty, c.transfer_duty);
    }
}

// dismiss() returns whether it took effect. With force_required it returns false and both flags
// stay true; with the other three statuses it returns true and both are cleared.
TEST(UpdateDialogDismiss, AForcedUpdateKeepsItsFlagsAnOptionalOneClearsThem) {
    for (UpdateStatus status : {UpdateStatus::available, UpdateStatus::required,
                                UpdateStatus::not_available, UpdateStatus::force_required}) {
        SCOPED_TRACE(to_string(status));
        UpdateCheckState s = with_reply(status, release());
        s.show_dialog = true;
        s.manual = true;
        const bool forced = status == UpdateStatus::force_required;
        EXPECT_EQ(dismiss(s), !forced);
        EXPECT_EQ(s.show_dialog, forced);
        EXPECT_EQ(s.manual, forced);
    }
}

TEST(DownloadUrl, OnlyAnAbsoluteHttpsAddressWithAHostPasses) {
    struct Case {
        const char* text;
        bool passes;
    };
    const Case cases[] = {
        {"https://example.org/orvane-0.0.2.tar.gz", true},
        {"HTTPS://example.org/a", true},
        {"https://example.org:8443/a?b=c", true},
        {"http://example.org/a", false},
        {"file:///etc/passwd", false},
        {"/downloads/orvane.tar.gz", false},
        {"downloads/orvane.tar.gz", false},
        {"-https://example.org/a", false},
        {"--help", false},
        {"javascript:alert(1)", false},
        {"orvane-handler://run", false},
        {"smb://server/share", false},
        {"https:///no-host", false},
        {"https:example.org", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checked_download_url(c.text).has_value(), c.passes) << "\"" << c.text << "\"";
    // What passes is handed on as parsed; a raw space is not a URL at all.
    EXPECT_EQ(checked_download_url("https://example.org/a%20b"), "https://example.org/a%20b");
    EXPECT_FALSE(checked_download_url("https://example.org/a b"));
}

}  // namespace
}  // namespace orvane::app::dialogs::update
