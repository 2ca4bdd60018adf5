/*
 * Checks the conversions between the C++ interface types and the generic Val, and the type
 * descriptors that go with them. expect_round_trip() turns a value into a Val, holds it against
 * its descriptor with conforms(), converts it back and compares the two Vals. Another test feeds
 * from_val() Vals of the wrong shape and expects refusals, with one error traced down to the
 * field. The rest pins the descriptors as text, by case names or by index, because a Val stores
 * cases by number and fields by position, so a reordered descriptor would change what a value
 * means.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvane/plugin_host/wit/ui.hpp"
#include "orvane/plugin_host/wit/vfs.hpp"
#include "orvane/plugin_host/wit/world.hpp"
#include "wit_samples.hpp"

namespace orvane::plugin_host::wit {
namespace {

// Whether a Val has the shape its type describes, all the way down.
bool conforms(const Val& v, const ValueType& t, std::string* why) {
    // Writes the reason and returns false, so that a check can report and leave in one statement.
    // The callers up the recursion pass the false on without touching the text, so the message
    // names the innermost mismatch, not the outer record around it.
    auto fail = [&](const std::string& what) {
        *why = what + " in " + t.to_string() + " for " + v.to_string();
        return false;
    };
    // Checked first, because the branches below read bits and items in the way that this kind lays
    // them out.
    if (v.kind != t.kind) return fail("kind");
    switch (t.kind) {
        case TypeKind::Record:
            // The counts must agree before the loop, which uses one index for both the items and
            // the fields.
            if (v.items.size() != t.fields.size()) return fail("field count");
            for (size_t i = 0; i < v.items.size(); ++i) {
                if (!conforms(v.items[i], *t.fields[i].type, why)) return false;
            }
            return true;
        case TypeKind::Variant: {
            // For a variant, bits is the case number. It is checked before it is used as an index
            // on the next line.
            if (v.bits >= t.cases.size()) return fail("case");
            const TypeRef& payload = t.cases[v.bits].type;
            // A null payload type marks a case without a payload. A case with one needs exactly
            // one item, which the last line then checks against the payload's type.
            if (bool(payload) != (v.items.size() == 1)) return fail("payload");
            return !payload || conforms(v.items[0], *payload, why);
        }
        case TypeKind::Enum:
            // An enum carries nothing beyond its number, so the range is the whole check: with two
            // labels, 0 and 1 pass and 2 fails.
            return v.bits < t.labels.size() || fail("case");
        case TypeKind::Option:
            // The discriminant is also the number of items: 0 with none, 1 with one. Any other
            // pairing is refused before items[0] is read.
            if (v.bits > 1 || v.items.size() != v.bits) return fail("option");
            return v.bits == 0 || conforms(v.items[0], *t.element, why);
        case TypeKind::Result: {
            // 0 selects ok and 1 selects err. Any larger number also picks err here, but the next
            // line refuses it before the payload is used. A side may have no type, as the ok side
            // of a result that carries no value.
            const TypeRef& payload = v.bits == 0 ? t.ok : t.err;
            if (v.bits > 1 || bool(payload) != (v.items.size() == 1)) return fail("result");
            return !payload || conforms(v.items[0], *payload, why);
        }
        case TypeKind::List:
            // A list may have any length, so only the items are checked and an empty list
            // conforms.
            for (const Val& item : v.items) {
                if (!conforms(item, *t.element, why)) return false;
            }
            return true;
        case TypeKind::Tuple:
            // Same rule as for a record: the sizes must match before the shared index runs over
            // both.
            if (v.items.size() != t.elements.size()) return fail("tuple size");
            for (size_t i = 0; i < v.items.size(); ++i) {
                if (!conforms(v.items[i], *t.elements[i], why)) return false;
            }
            return true;
        // For the remaining kinds the comparison of kinds at the top is the whole check. Flag bits
        // are not held against the named flags, so descriptor-flags with the unnamed bits 6 and 7
        // conforms.
        default:
            return true;
    }
}

// T is deduced from the argument and selects the Wit<T> under test, so callers spell out the
// interface type, as in OpenFlags{0}. The label goes into each message, since failures are
// reported at lines in this helper and not at the call.
template <class T>
void expect_round_trip(const T& value, const std::string& label) {
    const Val v = Wit<T>::to_val(value);
    std::string why;
    // Needed beside the round trip: to_val and from_val could agree with each other on a wrong
    // shape, and only the descriptor would show it.
    EXPECT_TRUE(conforms(v, *Wit<T>::type(), &why)) << label << ": " << why;
    auto back = Wit<T>::from_val(v);
    // Stops this helper before *back is read. The test that called it goes on with its next value.
    ASSERT_TRUE(back) << label << ": " << back.error().chain();
    // Compared as values, so that a NaN compares by its bits.
    EXPECT_EQ(Wit<T>::to_val(*back), v)
        << label << ": " << v.to_string() << " came back as " << Wit<T>::to_val(*back).to_string();
}

// Leaves the other fields of the stat at their defaults.
FileStat size_only(uint64_t size) {
    FileStat s;
    s.size = size;
    return s;
}

TEST(WitTypes, CommonAndWasiValuesRoundTrip) {
    expect_round_trip(ErrorCode{ErrorCode::Access{}}, "error-code access");
    expect_round_trip(ErrorCode{ErrorCode::CrossDevice{}}, "error-code cross-device");
    // The payload of this case is itself optional, so a case without text and a case with text are
    // two different values. Both have to survive.
    expect_round_trip(ErrorCode{ErrorCode::Other{}}, "error-code other(none)");
    expect_round_trip(ErrorCode{ErrorCode::Other{"disk on fire"}}, "error-code other(some)");
    // An empty string that is present must not come back as an absent one.
    expect_round_trip(DescriptorType{DescriptorType::Other{""}}, "descriptor-type other");
    // The interface names six flags, bits 0 to 5. The mask 0xc0 adds bits 6 and 7, which must come
    // back instead of being dropped.
    expect_round_trip(
        DescriptorFlags{DescriptorFlags::read | DescriptorFlags::mutate_directory | 0xc0},
        "descriptor-flags with unknown bits 6 and 7");
    expect_round_trip(OpenFlags{0}, "no open-flags");
    expect_round_trip(NewTimestamp{NewTimestamp::Timestamp{{-1, 5}}}, "new-timestamp");
    expect_round_trip(LogLevel::Error, "log-level");
    expect_round_trip(Permission{{PermissionKind::HostExec{"git"}}, true, false, "needs \"git\"\n"},
                      "permission");
    // stat-fields names seven flags, so all of them together are bits 0 to 6, which is 0x7f.
    expect_round_trip(StatFields{0x7f}, "every stat field");
    expect_round_trip(full_stat(), "file-stat with every field");
    expect_round_trip(FileStat{}, "file-stat with only the size");
    // Covers both kinds of timestamp case without a payload, a zero that is present next to an
    // absent value, and 4'000'000'000, which fits 32 bits only when unsigned.
    expect_round_trip(StatChange{{NewTimestamp::NoChange{}},
                                 {NewTimestamp::Now{}},
                                 {},
                                 {},
                                 0u,
                                 std::nullopt,
                                 4'000'000'000u},
                      "stat-change");
    // The hints are a list, not a set: the repeated entry and the order have to be kept.
    expect_round_trip(FsInfo{FsKind::Virtual,
                             {true, false, true, false, true, false},
                             {Hint::RandomAccess, Hint::PaginatedList, Hint::RandomAccess}},
                      "fs-info");
    expect_round_trip(OpenProgress{std::numeric_limits<float>::infinity(), "half"},
                      "open-progress");
    expect_round_trip(OpenRequest{OpenIntent::ContainerFile, "m1", std::nullopt}, "open-request");
    expect_round_trip(ProbeResult{}, "probe-result without permissions");
    expect_round_trip(MountTarget{"id", "sftp://host/"}, "mount-target");
    expect_round_trip(ProtoInfo{"zip"}, "proto-info");
    expect_round_trip(ChromeTitle{"t", {ChromeIcon::Svg{"<svg/>"}}}, "chrome-title");
    expect_round_trip(ChromeIcon{ChromeIcon::None{}}, "chrome-icon none");
}

TEST(WitTypes, FileSystemValuesRoundTrip) {
    expect_round_trip(DirectoryEntry{"a b", {DescriptorType::Directory{}}, full_stat()},
                      "directory-entry");
    expect_round_trip(DirectoryEntry{"", {DescriptorType::RegularFile{}}, std::nullopt},
                      "directory-entry without stat");
    // The descriptor travels as a bare handle number, here 7, and the file system info is absent.
    expect_round_trip(OpenStatus{OpenStatus::Ready{{{7}, std::nullopt}}}, "open-status ready");
    expect_round_trip(OpenStatus{OpenStatus::Failed{{ErrorCode::Other{"x"}}}},
                      "open-status failed");
    expect_round_trip(OpenStatus{OpenStatus::Cancelled{}}, "open-status cancelled");
    expect_round_trip(OpenSource{OpenSource::Descriptor{{3}}}, "open-source descriptor");
    // A result whose ok side is a tuple: the payload is one item, and that item holds the two
    // elements.
    const std::tuple<DescriptorType, FileStat> socket{DescriptorType{DescriptorType::Socket{}},
                                                      size_only(1)};
    expect_round_trip(std::expected<std::tuple<DescriptorType, FileStat>, ErrorCode>(socket),
                      "stat result");
    // With void on the ok side, only an error has a payload. The default-constructed expected two
    // statements below is the ok value, which carries no item.
    expect_round_trip(std::expected<void, ErrorCode>(std::unexpect, ErrorCode{ErrorCode::Io{}}),
                      "unit result, error");
    expect_round_trip(std::expected<void, std::string>(), "unit result, ok");
}

TEST(WitTypes, UiValuesRoundTrip) {
    const Dialog dialog{"d", "Title", {UiNode::Row{{"r", {}, std::nullopt}}}, {}, true};
    // Filled by position, in the order of the panel-context record: the selected count is at the
    // top of its range, the entry count is 0, and the list of selected paths is empty.
    const PanelContext ctx{"git",
                           PanelSide::Right,
                           "file",
                           "m",
                           "file:///",
                           "/",
                           "/",
                           true,
                           std::numeric_limits<uint32_t>::max(),
                           0,
                           {},
                           std::nullopt};
    expect_round_trip(dialog, "dialog with an empty row and no footer");
    // A gap of 0 that is present is not the same as no gap.
    expect_round_trip(NodeGroup{"g", {}, 0u}, "gap some(0)");
    expect_round_trip(column_of_every_leaf(), "column of every leaf");
    // The dropdown's own icon is present but has no svg inside, while its item has an icon with
    // text. The optional icon and the optional svg are separate levels, and neither may swallow
    // the other.
    expect_round_trip(
        UiNode{UiNode::Dropdown{
            {"d", "D", UiIcon{}, {{"i", "I", UiIcon{"<svg/>"}, std::nullopt, true}}}}},
        "dropdown");
    expect_round_trip(UiNode{UiNode::Button{{"b", "B", std::nullopt, {"go"}}}}, "button");
    expect_round_trip(UiNode{UiNode::Tag{{"t", "T", std::nullopt, std::nullopt}}}, "tag");
    expect_round_trip(ctx, "panel-context with no cursor and no selection");
    // Wraps the dialog from above, so that its nodes and buttons are also converted a level
    // further down.
    expect_round_trip(HostCommand{HostCommand::ShowDialog{dialog}}, "host-command show-dialog");
    expect_round_trip(
        HostCommand{HostCommand::ConnectMountUri{{"u", "/", PanelTarget::Opposite, std::nullopt}}},
        "host-command connect-mount-uri");
    expect_round_trip(HostCommand{HostCommand::CloseDialog{}}, "host-command close-dialog");
    // A patch without entries is still the patch case and must not turn into another response.
    expect_round_trip(DialogResponse{DialogResponse::Patch{{}}}, "empty patch");
    expect_round_trip(
        DialogResponse{DialogResponse::Patch{
            {{"n", {BindingValue::Progress{{50, false}}}}, {"m", {BindingValue::Disabled{true}}}}}},
        "patch");
    expect_round_trip(DialogResponse{DialogResponse::HostCommand{{HostCommand::GoUp{}}}},
                      "response command");
    expect_round_trip(DialogEvent{DialogEvent::FieldChanged{{"f", {FieldValue::Number{-1}}}}},
                      "field-changed");
    expect_round_trip(DialogEvent{DialogEvent::Dismissed{DismissReason::Backdrop}}, "dismissed");
    expect_round_trip(DialogEvent{DialogEvent::Button{{{"a"}, {"x", ""}}}}, "button event");
    // Given with "b" before "a", so a conversion that sorted the names would be noticed.
    expect_round_trip(
        std::vector<EntryDecoration>{{"b", EntryTone::Ignored}, {"a", EntryTone::Untracked}},
        "decorations");
    expect_round_trip(ActivationRequest{{{{PermissionKind::PreopenDir{"/tmp"}}, true, true, "r"}}},
                      "activation-request");
    expect_round_trip(PluginError{PluginError::NetworkError{"down"}}, "plugin-error");
    expect_round_trip(PanelChrome{{}, {{UiNode::Label{{"l", ""}}}}}, "panel-chrome");
    // The absent value of an optional command.
    expect_round_trip(std::optional<HostCommand>(), "no command");
}

// The counterpart of the round trips: from_val has to check what it is given and return an error
// for a Val that does not fit, instead of reading past the cases or items that are there.
TEST(WitTypes, FromValRefusesValuesOfAnotherShape) {
    // `ok` records whether the conversion succeeded, so each row is expected to hold false. All
    // conversions run while the table is built, before the loop looks at the first of them.
    struct Case {
        const char* label;
        bool ok;
    };
    // The numbers are each the first one out of range: error-code has 37 cases, so 36 is the last
    // and 37 is refused; likewise 11 for ui-node, 8 for host-command and 2 for panel-side.
    // Chrome-icon case 3 is icon, which needs a string, and case 0 is none, which takes nothing.
    // 0xd800 is a surrogate, which is not a Unicode scalar value.
    const std::vector<Case> cases = {
        {"option discriminant 2",
         bool(Wit<std::optional<HostCommand>>::from_val(Val{TypeKind::Option, 2, {}, {}, {}}))},
        {"error-code case 37", bool(Wit<ErrorCode>::from_val(Val::variant(37, std::nullopt)))},
        {"ui-node case 11", bool(Wit<UiNode>::from_val(Val::variant(11, std::nullopt)))},
        {"host-command case 8", bool(Wit<HostCommand>::from_val(Val::variant(8, std::nullopt)))},
        {"panel-side case 2", bool(Wit<PanelSide>::from_val(Val::enumeration(2)))},
        {"payload missing", bool(Wit<ChromeIcon>::from_val(Val::variant(3, std::nullopt)))},
        {"payload where none belongs",
         bool(Wit<ChromeIcon>::from_val(Val::variant(0, Val::string("x"))))},
        {"record too short", bool(Wit<Datetime>::from_val(Val::record({Val::s64(1)})))},
        {"field of the wrong kind",
         bool(Wit<Datetime>::from_val(Val::record({Val::s64(1), Val::s32(2)})))},
        {"surrogate char", bool(Wit<char32_t>::from_val(Val::character(0xd800)))},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(c.ok) << c.label;
    // Starts from a good value and damages one place in it, so that just that place can be the
    // cause of the error.
    Val stat = Wit<FileStat>::to_val(full_stat());
    // Index 8 is owner, counting from size at 0; items[0] is the content of the option, and
    // items[1] is the name after the id. The string there is replaced by a number.
    stat.items[8].items[0].items[1] = Val::u32(1);  // owner's name
    auto nested = Wit<FileStat>::from_val(stat);
    ASSERT_FALSE(nested);
    // The chain runs from the outer record to the inner one and names the field at each level. The
    // option between them adds no part of its own.
    EXPECT_EQ(nested.error().chain(), "file-stat.owner: principal.name: string expected, got 1");
}

// The descriptors, as WIT-like text: fields, cases and flags in the interface's order.
struct Described {
    TypeRef type;
    std::string text;
};

// Compares whole texts, so a renamed, moved, added or retyped field shows up in the message. It
// uses EXPECT, so one run reports each row that differs.
void expect_descriptions(const std::vector<Described>& table) {
    for (const auto& d : table)
        EXPECT_EQ(d.type->to_string(), d.text);
}

// Nested types are printed in full inside the outer one: a change to instant or principal also
// alters the text of file-stat, and both expectations then have to follow.
TEST(WitTypes, CommonAndWasiDescriptors) {
    expect_descriptions({
        {Wit<DescriptorType>::type(),
         "variant descriptor-type { block-device, character-device, directory, fifo, "
         "symbolic-link, regular-file, socket, other(option<string>) }"},
        {Wit<DescriptorFlags>::type(),
         "flags descriptor-flags { read, write, file-integrity-sync, data-integrity-sync, "
         "requested-write-sync, mutate-directory }"},
        {Wit<OpenFlags>::type(), "flags open-flags { create, directory, exclusive, truncate }"},
        {Wit<NewTimestamp>::type(),
         "variant new-timestamp { no-change, now, timestamp(record instant { seconds: s64, "
         "nanoseconds: u32 }) }"},
        {Wit<LogLevel>::type(), "enum log-level { debug, info, warn, error }"},
        {Wit<Permission>::type(),
         "record permission { kind: variant permission-kind { preopen-dir(string), "
         "network-host(string), credential(string), host-exec(string) }, read: bool, write: "
         "bool, reason: string }"},
        {Wit<StatFields>::type(),
         "flags stat-fields { size, times, mode, owner, group, mime, symlink-target }"},
        {Wit<RemoveFlags>::type(), "flags remove-flags { recursive, trash }"},
        {Wit<FileStat>::type(),
         "record file-stat { size: u64, atime: option<record instant { seconds: s64, "
         "nanoseconds: u32 }>, mtime: option<record instant { seconds: s64, nanoseconds: u32 "
         "}>, btime: option<record instant { seconds: s64, nanoseconds: u32 }>, ctime: "
         "option<record instant { seconds: s64, nanoseconds: u32 }>, chmod: option<u32>, "
         "symlink-target: option<string>, mime-type: option<string>, owner: option<record "
         "principal { id: u32, name: string }>, group: option<record principal { id: u32, "
         "name: string }> }"},
        {Wit<FsCapabilities>::type(),
         "record fs-capabilities { writable: bool, atomic-rename: bool, trash: bool, chmod: "
         "bool, set-times: bool, chown: bool }"},
        {Wit<Hint>::type(),
         "enum hint { paginated-list, lazy-metadata, move-via-copy, no-host-trash, "
         "preview-export, network-status, read-only-mount, stream-backed, nested-container, "
         "sequential-read, random-access }"},
        {Wit<FsKind>::type(), "enum fs-kind { local, remote, virtual }"},
        {Wit<OpenRequest>::type(),
         "record open-request { intent: enum open-intent { volume, container-file }, "
         "parent-mount-id: option<string>, parent-path: option<string> }"},
        {Wit<ChromeIcon>::type(),
         "variant chrome-icon { none, directory, file, icon(string), svg(string) }"},
    });
    const auto& error_code = *Wit<ErrorCode>::type();
    // Stops the test if the count is off, because the lines below index up to 36.
    ASSERT_EQ(error_code.cases.size(), 37u);
    EXPECT_EQ(error_code.cases[0].name, "access");
    // Chosen positions stand in for the full text: together with the count, an inserted or dropped
    // case ahead of one of them shifts its name.
    EXPECT_EQ(error_code.cases[19].name, "no-entry");
    EXPECT_EQ(error_code.cases[26].name, "unsupported");
    EXPECT_EQ(error_code.cases[35].name, "cross-device");
    EXPECT_EQ(error_code.cases[36].name, "other");
    EXPECT_EQ(error_code.cases[36].type->to_string(), "option<string>");
}

TEST(WitTypes, FileSystemDescriptors) {
    // The text of error-code is taken from its own descriptor instead of being repeated, so this
    // row checks only where it sits in open-status. The descriptor inside ready is an owned
    // handle, printed with the full name of its resource.
    expect_descriptions({
        {Wit<OpenStatus>::type(),
         "variant open-status { in-progress(record open-progress { progress: f32, "
         "text-status: option<string> }), ready(record open-ready { descriptor: "
         "own<orvane:vfs/filesystem#descriptor>, fs-info: option<record fs-info { kind: enum "
         "fs-kind { local, remote, virtual }, capabilities: record fs-capabilities { writable: "
         "bool, atomic-rename: bool, trash: bool, chmod: bool, set-times: bool, chown: bool }, "
         "hints: list<enum hint { paginated-list, lazy-metadata, move-via-copy, no-host-trash, "
         "preview-export, network-status, read-only-mount, stream-backed, nested-container, "
         "sequential-read, random-access }> }> }), failed(" +
             Wit<ErrorCode>::type()->to_string() + "), cancelled }"},
    });
}

TEST(WitTypes, UiDescriptors) {
    expect_descriptions({
        {Wit<LeafNode>::type(),
         "variant leaf-node { spacer(record spacer { id: string, size: u32 }), label(record "
         "label { id: string, text: string }), input(record input { id: string, label: "
         "option<string>, value: string, placeholder: option<string>, disabled: bool }), "
         "number-input(record number-input { id: string, label: option<string>, value: "
         "option<s64>, min: option<s64>, max: option<s64>, disabled: bool }), checkbox(record "
         "checkbox { id: string, label: string, checked: bool, disabled: bool }), "
         "progress(record progress { id: string, value: f32, indeterminate: bool, label: "
         "option<string> }) }"},
        {Wit<MenuItem>::type(),
         "record menu-item { id: string, label: string, icon: option<record ui-icon { svg: "
         "option<string> }>, action: option<record action-ref { value: string }>, checked: "
         "bool }"},
        {Wit<PanelContext>::type(),
         "record panel-context { plugin-id: string, panel: enum panel-side { left, right }, "
         "mount-scheme: string, mount-id: string, mount-uri: string, cwd: string, "
         "display-path: string, writable: bool, selected-count: u32, entry-count: u32, "
         "selected-vpaths: list<string>, focused-vpath: option<string> }"},
        {Wit<MountUriRequest>::type(),
         "record mount-uri-request { uri: string, cwd: string, panel-target: option<enum "
         "panel-target { current, opposite }>, tab-target: option<enum tab-target { current, "
         "new }> }"},
        {Wit<EntryDecoration>::type(),
         "record entry-decoration { name: string, tone: enum entry-tone { untracked, "
         "modified, staged, conflict, ignored } }"},
        {Wit<FieldValue>::type(),
         "variant field-value { text(string), number(s64), checked(bool) }"},
        {Wit<DismissReason>::type(), "enum dismiss-reason { escape, backdrop }"},
    });
    // Gives just the case names, in index order. It serves the variants whose payloads would make
    // the full text very long; a change inside a payload is not seen by these comparisons.
    auto names = [](const TypeRef& t) {
        std::vector<std::string> out;
        for (const auto& c : t->cases)
            out.push_back(c.name);
        return out;
    };
    using V = std::vector<std::string>;
    // The six leaf kinds stand at 5 to 10, after the five that only a ui-node has, in the same
    // order as in leaf-node, where they start at 0.
    EXPECT_EQ(names(Wit<UiNode>::type()),
              (V{"tag", "button", "dropdown", "row", "column", "spacer", "label", "input",
                 "number-input", "checkbox", "progress"}));
    EXPECT_EQ(names(Wit<HostCommand>::type()),
              (V{"activate-panel", "begin-create-dir", "begin-rename", "go-up", "connect-mount-uri",
                 "reload-panel", "show-dialog", "close-dialog"}));
    EXPECT_EQ(names(Wit<DialogResponse>::type()),
              (V{"keep", "replace", "patch", "close", "host-command"}));
    EXPECT_EQ(names(Wit<BindingValue>::type()),
              (V{"text", "number", "checked", "progress", "label", "disabled"}));
    EXPECT_EQ(names(Wit<DialogEvent>::type()), (V{"field-changed", "button", "dismissed"}));
    EXPECT_EQ(
        names(Wit<PluginError>::type()),
        (V{"not-found", "permission-denied", "not-supported", "already-exists", "is-directory",
           "not-directory", "invalid-argument", "io", "network-error", "other"}));
    // A leaf of a row is the same record as the ui-node case of the same name.
    EXPECT_TRUE(component::same_structure(*Wit<UiNode>::type()->cases[5].type,
                                          *Wit<LeafNode>::type()->cases[0].type));
    // Two separate C++ types, whose descriptors must nevertheless agree in structure.
    EXPECT_TRUE(
        component::same_structure(*Wit<ActivationRequest>::type(), *Wit<ProbeResult>::type()));
}

// The order is part of what is tested: interfaces and functions are addressed by index below, so
// moving an entry in the tables breaks these expectations even if no name is lost.
TEST(WitTypes, TheWorldsFunctionsInLookupOrder) {
    std::vector<std::pair<std::string, size_t>> counts;
    for (const auto& i : world_exports())
        counts.emplace_back(i.name, i.functions.size());
    // Pins the order of the three interfaces as well as their sizes, 30 functions in all.
    EXPECT_EQ(counts, (std::vector<std::pair<std::string, size_t>>{{"orvane:vfs/filesystem", 19},
                                                                   {"orvane:vfs/vfs-plugin", 4},
                                                                   {"orvane:ui/ui-plugin", 7}}));
    const auto& fs = world_exports()[0].functions;
    EXPECT_EQ(fs[0].name, "[method]read-directory-result.read-stat-all");
    // Index 18 is the last of the 19 functions, as index 6 below is the last of 7. With the counts
    // fixed, checking the ends catches a shifted list.
    EXPECT_EQ(fs[18].name, "[method]descriptor.scan-directories-at");
    EXPECT_EQ(world_exports()[2].functions[6].name, "[method]instance.handle-dialog-event");
    const auto& dialog_event = world_exports()[2].functions[6];
    std::vector<std::string> params;
    for (const auto& p : dialog_event.params)
        params.push_back(p.name);
    // A method takes the instance it is called on as its first parameter, so self is listed ahead
    // of the three real arguments.
    EXPECT_EQ(params, (std::vector<std::string>{"self", "ctx", "dialog-id", "event"}));
    // A null result type means that the function has no result, which is not the same as a result
    // with an empty payload.
    EXPECT_EQ(world_imports()[0].functions[0].result, nullptr) << "log returns nothing";
}

}  // namespace
}  // namespace orvane::plugin_host::wit
