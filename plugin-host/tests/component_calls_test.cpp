// Calls into hand-written component guests through the plug-in linker: every value type of
// the plug-in interface in and out of guest memory, the host's plug-in interface called from
// inside an export, guest resources and lent host resources, and guests that break the
// canonical ABI's rules.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>

#include "guest_files.hpp"
#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/host_state.hpp"
#include "orvane/plugin_host/wit/ui.hpp"
#include "orvane/plugin_host/wit/vfs.hpp"
#include "wit_samples.hpp"

namespace orvane::plugin_host {
namespace {

using component::TypeKind;
using component::Val;
using wit::Wit;

// One guest instantiated against the plug-in linker, with store data of its own.
struct Guest {
    // Compiles, makes a store, then instantiates. A failure throws, because gtest's ASSERT macros
    // return from the function and can't be used in a constructor; gtest reports the escaped
    // exception as a failed test.
    explicit Guest(const std::string& name) {
        auto compiled = compiled_guest(name);
        auto store = host().engine()->new_store();
        if (!store) throw std::runtime_error(store.error().message());
        // The instance is given this Guest's own handle table and the address of its state. Tests
        // add host handles through `g.state.table`, and those are the handles the instance then
        // finds in its arguments.
        auto made = component::Instance::make(compiled->shared_component(), host().linker(),
                                              std::move(*store), state.table, &state);
        if (!made) throw std::runtime_error(name + ": " + made.error().chain());
        instance = std::move(*made);
    }

    // Throws for a missing export, so a mistyped name fails with its text instead of an empty
    // optional being dereferenced.
    component::Func func(const std::string& iface, const std::string& name) const {
        auto f = instance->func(iface, name);
        if (!f) throw std::runtime_error("no export " + iface + " " + name);
        return *f;
    }

    // The result has two layers: the outer expected holds the error of a failed call, the optional
    // inside it the function's result value. Tests therefore check the outer one first and read
    // the value as `**got`.
    std::expected<std::optional<Val>, Error> call(const std::string& iface, const std::string& name,
                                                  std::vector<Val> args = {}) {
        return instance->call(func(iface, name), args);
    }

    // Members are destroyed in reverse order of declaration, so this one has to stay above
    // `instance`. Swapped, the table would go first while the instance still refers to it.
    HostState state;  // outlives the instance
    std::unique_ptr<component::Instance> instance;
};

// The first three interfaces are called on the `values` guest, the last one on the `faults` guest.
constexpr const char* kEcho = "test:values/echo";
constexpr const char* kCalls = "test:values/calls";
constexpr const char* kCounters = "test:values/counters";
constexpr const char* kFaults = "test:values/faults";

// Sends the list through the guest's memory and expects it back unchanged. Compared as
// Vals, so that NaNs compare by their bits.
template <class T>
void expect_echo(Guest& g, const char* export_name, const std::vector<T>& values) {
    // The whole vector travels as a single list argument. With several elements in one list, a
    // wrong element size or alignment shifts the second and later elements, which a single value
    // would not show.
    auto got = g.call(kEcho, export_name, {Wit<std::vector<T>>::to_val(values)});
    // A failed ASSERT returns only from this helper; the test that called it goes on to its next
    // export.
    ASSERT_TRUE(got) << export_name << ": " << got.error().chain();
    ASSERT_TRUE(*got) << export_name;
    auto back = Wit<std::vector<T>>::from_val(**got);
    ASSERT_TRUE(back) << export_name << ": " << back.error().chain();
    // Both sides are built with `to_val`, the left one from values that have already been through
    // `from_val`. A fault in the conversion back to C++ types therefore shows here too, which
    // comparing the raw answer would miss.
    EXPECT_EQ(Wit<std::vector<T>>::to_val(*back), Wit<std::vector<T>>::to_val(values))
        << export_name << "\n  sent: " << Wit<std::vector<T>>::to_val(values).to_string()
        << "\n  got:  " << (*got)->to_string();
}

wit::PanelContext panel_context(wit::PanelSide side) {
    wit::PanelContext c;
    c.plugin_id = "demo";
    c.panel = side;
    c.mount_scheme = "sftp";
    c.mount_id = "m1";
    c.mount_uri = "sftp://h/";
    c.cwd = "/home";
    c.display_path = "h:/home";
    c.writable = true;
    // The count need not agree with the two paths below: nothing here interprets it. The largest
    // 32-bit value shows up any narrowing on the way.
    c.selected_count = std::numeric_limits<uint32_t>::max();
    c.entry_count = 3;
    // The second path ends in a three-byte UTF-8 character, so it has 9 bytes but 7 characters. A
    // length counted in characters would cut it short.
    c.selected_vpaths = {"/home/a", "/home/\xe2\x82\xac"};
    c.focused_vpath = "/home/a";
    return c;
}

TEST(ComponentCalls, EveryInterfaceValueCrossesGuestMemoryUnchanged) {
    Guest g("values");
    using wit::ErrorCode;
    using TypeOrError = std::expected<wit::DescriptorType, ErrorCode>;
    // Both arms of the result carry a variant of their own. `Other` is sent as an error with and
    // without a text, and as a descriptor type with an empty one, since these must not collapse
    // into each other.
    expect_echo<TypeOrError>(g, "error-codes",
                             {TypeOrError(std::unexpect, ErrorCode{ErrorCode::Access{}}),
                              TypeOrError(std::unexpect, ErrorCode{ErrorCode::CrossDevice{}}),
                              TypeOrError(std::unexpect, ErrorCode{ErrorCode::Other{}}),
                              TypeOrError(std::unexpect, ErrorCode{ErrorCode::Other{"on fire"}}),
                              TypeOrError(wit::DescriptorType{wit::DescriptorType::Other{""}}),
                              TypeOrError(wit::DescriptorType{wit::DescriptorType::Socket{}})});
    // 0xc3 sets bits 0, 1, 6 and 7, so both ends of the low byte have to survive, along with the
    // empty set and a set made from named flags.
    expect_echo<wit::DescriptorFlags>(
        g, "flag-sets",
        {wit::DescriptorFlags{0},
         wit::DescriptorFlags{wit::DescriptorFlags::read | wit::DescriptorFlags::mutate_directory},
         wit::DescriptorFlags{0xc3}});
    // The two booleans differ within each record and swap between the records, so one byte
    // standing in for both can't pass. Quotes and a newline in the text must arrive unescaped.
    expect_echo<wit::Permission>(
        g, "permissions",
        {{{wit::PermissionKind::PreopenDir{"/data"}}, true, false, "browse \"it\"\n"},
         {{wit::PermissionKind::HostExec{""}}, false, true, ""}});
    // A present `0u` sits next to an absent value, so the two must stay distinct. The last number,
    // 4,000,000,000, is above 2,147,483,647 and would turn negative if it were treated as signed,
    // while the timestamp's -1 needs its sign kept.
    expect_echo<std::tuple<wit::FileStat, wit::StatChange>>(
        g, "stats",
        {{wit::full_stat(), wit::StatChange{}},
         {wit::FileStat{}, wit::StatChange{{wit::NewTimestamp::Now{}},
                                           {wit::NewTimestamp::Timestamp{{-1, 5}}},
                                           {},
                                           {},
                                           0u,
                                           std::nullopt,
                                           4'000'000'000u}}});
    // One entry has its optional stat and one lacks it; the second also has an empty name, so a
    // zero-length string is followed by more data.
    expect_echo<wit::DirectoryEntry>(g, "entries",
                                     {{"a b", {wit::DescriptorType::Directory{}}, wit::full_stat()},
                                      {"", {wit::DescriptorType::RegularFile{}}, std::nullopt}});
    expect_echo<std::tuple<wit::FsInfo, wit::ChromeTitle>>(
        g, "infos",
        {{wit::FsInfo{wit::FsKind::Virtual,
                      {true, false, true, false, true, false},
                      {wit::Hint::RandomAccess, wit::Hint::PaginatedList}},
          wit::ChromeTitle{"t", {wit::ChromeIcon::Svg{"<svg/>"}}}},
         {wit::FsInfo{}, wit::ChromeTitle{"", {wit::ChromeIcon::None{}}}}});
    using wit::UiNode;
    // `Row` ends in `0u` here and in `nullopt` in the dialog below: a present zero and an absent
    // value are different answers. The icons likewise come absent, default-made and with a text.
    expect_echo<UiNode>(
        g, "nodes",
        {wit::column_of_every_leaf(), UiNode{UiNode::Row{{"r", {}, 0u}}},
         UiNode{UiNode::Dropdown{
             {"d", "D", wit::UiIcon{}, {{"i", "I", wit::UiIcon{"<svg/>"}, std::nullopt, true}}}}},
         UiNode{UiNode::Button{{"b", "B", std::nullopt, {"go"}}}},
         UiNode{UiNode::Tag{{"t", "T", std::nullopt, std::nullopt}}}});
    // Left at its defaults on purpose, as the counterpart of the context with its fields filled
    // in.
    wit::PanelContext bare;
    expect_echo<wit::PanelContext>(g, "contexts", {panel_context(wit::PanelSide::Right), bare});
    // Sent twice below, as the payload of `ShowDialog` and as that of `Replace`.
    const wit::Dialog dialog{"d", "Title", {UiNode::Row{{"r", {}, std::nullopt}}}, {}, true};
    using wit::HostCommand;
    // In the canonical ABI a variant takes the room of its largest case. Putting the bare
    // `CloseDialog` in one list with a whole dialog checks that small cases are still laid out at
    // the full size.
    expect_echo<std::optional<HostCommand>>(
        g, "commands",
        {std::nullopt, HostCommand{HostCommand::ShowDialog{dialog}},
         HostCommand{
             HostCommand::ConnectMountUri{{"u", "/", wit::PanelTarget::Opposite, std::nullopt}}},
         HostCommand{HostCommand::ActivatePanel{wit::PanelSide::Right}},
         HostCommand{HostCommand::CloseDialog{}}});
    using wit::DialogEvent;
    using wit::DialogResponse;
    // Each element pairs an event with an unrelated response, so two variants lie side by side in
    // one tuple. `Patch` comes once with no bindings and once with two.
    expect_echo<std::tuple<DialogEvent, DialogResponse>>(
        g, "responses",
        {{DialogEvent{DialogEvent::FieldChanged{{"f", {wit::FieldValue::Number{-1}}}}},
          DialogResponse{DialogResponse::Patch{{}}}},
         {DialogEvent{DialogEvent::Dismissed{wit::DismissReason::Backdrop}},
          DialogResponse{DialogResponse::Patch{{{"n", {wit::BindingValue::Progress{{50, false}}}},
                                                {"m", {wit::BindingValue::Disabled{true}}}}}}},
         {DialogEvent{DialogEvent::Button{{{"a"}, {"x", ""}}}},
          DialogResponse{DialogResponse::HostCommand{{HostCommand::GoUp{}}}}},
         {DialogEvent{DialogEvent::Dismissed{wit::DismissReason::Escape}},
          DialogResponse{DialogResponse::Replace{dialog}}}});
    // The decorations are listed as "b" before "a": their order has to be kept, not sorted. The
    // second element has everything empty.
    expect_echo<std::tuple<wit::PanelChrome, std::vector<wit::EntryDecoration>>>(
        g, "chrome",
        {{wit::PanelChrome{{}, {{UiNode::Label{{"l", ""}}}}},
          {{"b", wit::EntryTone::Ignored}, {"a", wit::EntryTone::Untracked}}},
         {wit::PanelChrome{}, {}}});
}

// A started call's results stay its own while later calls of the instance run.
TEST(ComponentCalls, AStartedCallKeepsItsResultsWhileLaterCallsRun) {
    Guest g("values");
    // One flag bit per call, 1, 2 and 4, so that an answer tells which call it belongs to.
    auto flags = [](uint32_t bits) {
        return Wit<std::vector<wit::DescriptorFlags>>::to_val({wit::DescriptorFlags{bits}});
    };
    const component::Func echo = g.func(kEcho, "flag-sets");
    const std::vector<Val> args{flags(1)};
    // The result is not taken until two more calls of the same export have gone through the same
    // instance. If it were read from guest memory only then, it could show the bits of a later
    // call.
    auto first = g.instance->start(echo, args);
    ASSERT_TRUE(first) << first.error().chain();
    for (uint32_t bits : {2u, 4u}) {
        const std::vector<Val> later{flags(bits)};
        auto got = g.instance->call(echo, later);
        ASSERT_TRUE(got && *got) << bits;
        EXPECT_EQ(**got, flags(bits));
    }
    // The call has to report that it finished before its result is taken out of it.
    ASSERT_TRUE(first->done());
    auto kept = first->take_result();
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(**kept, flags(1));
}

TEST(ComponentCalls, NumbersAtTheirExtremesCrossAsFlatValues) {
    // Eight numbers fit within the canonical ABI's limit of 16 flat parameters, so they go in as
    // plain core values instead of through memory. The tuple that comes back is more than one flat
    // value and is returned through memory, so both ways are covered.
    Guest g("values");
    using Numbers = std::tuple<int64_t, uint64_t, float, double, char32_t, int8_t, uint16_t, bool>;
    // The rows sit at the edges of each type: the smallest subnormal float, lost if it is flushed
    // to zero; U+10FFFF, the highest character; U+D7FF, the last one below the surrogates; and 1
    // << 63, where only the top bit of an unsigned number is set.
    const std::vector<Numbers> cases = {
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<uint64_t>::max(),
         std::numeric_limits<float>::denorm_min(), -0.0, U'\U0010FFFF', -128, 65535, true},
        {std::numeric_limits<int64_t>::max(), 0, -std::numeric_limits<float>::infinity(),
         std::numeric_limits<double>::max(), U'\0', 127, 0, false},
        {-1, uint64_t(1) << 63, std::nanf(""), std::nan(""), U'\uD7FF', 0, 1, true},
    };
    for (const Numbers& n : cases) {
        const Val sent = Wit<Numbers>::to_val(n);
        // The function takes eight separate parameters, not a tuple, so the tuple's items are
        // passed as the argument list.
        auto got = g.call(kEcho, "numbers", sent.items);
        ASSERT_TRUE(got) << got.error().chain();
        auto back = Wit<Numbers>::from_val(**got);
        ASSERT_TRUE(back) << back.error().chain();
        EXPECT_EQ(std::get<0>(*back), std::get<0>(n));
        EXPECT_EQ(std::get<1>(*back), std::get<1>(n));
        // A NaN equals nothing, itself included, so the third row needs its own check. Only being
        // a NaN is required here, not the exact bits, which may change on the way.
        EXPECT_EQ(std::isnan(std::get<2>(*back)), std::isnan(std::get<2>(n)));
        if (!std::isnan(std::get<2>(n))) {
            EXPECT_EQ(std::get<2>(*back), std::get<2>(n));
        }
        EXPECT_EQ(std::isnan(std::get<3>(*back)), std::isnan(std::get<3>(n)));
        if (!std::isnan(std::get<3>(n))) {
            EXPECT_EQ(std::get<3>(*back), std::get<3>(n));
            // -0.0 compares equal to 0.0, so the sign of the first row's double is checked apart
            // from its value.
            EXPECT_EQ(std::signbit(std::get<3>(*back)), std::signbit(std::get<3>(n)));
        }
        EXPECT_EQ(std::get<4>(*back), std::get<4>(n));
        EXPECT_EQ(std::get<5>(*back), std::get<5>(n));
        EXPECT_EQ(std::get<6>(*back), std::get<6>(n));
        EXPECT_EQ(std::get<7>(*back), std::get<7>(n));
    }
    // A surrogate is no char: refused before the guest runs, and the instance stays usable.
    std::vector<Val> args = Wit<Numbers>::to_val(cases[0]).items;
    // Index 4 is the `char32_t`. 0xd800 is one above U+D7FF, which the third row has just sent
    // with success, so the limit is tested from both sides.
    args[4] = Val::character(char32_t(0xd800));
    auto refused = g.call(kEcho, "numbers", args);
    ASSERT_FALSE(refused);
    EXPECT_FALSE(g.instance->locked()) << refused.error().message();
    EXPECT_TRUE(g.call(kEcho, "numbers", Wit<Numbers>::to_val(cases[1]).items));
}

TEST(ComponentCalls, TheGuestCallsThePluginHostInterfaceFromAnExport) {
    Guest g("values");
    // `level` is sent as the raw case number of the log level; `line` is everything the host is
    // expected to write to stderr for it.
    struct LogCase {
        uint32_t level;
        std::string message;
        std::string line;
    };
    // The message is written as it stands: the inner newline and the quotes are not escaped, and
    // an empty message still gives the prefix and a line end.
    const std::vector<LogCase> logs = {
        {0, "dbg", "wasm-plugin [LogLevel::Debug]: dbg\n"},
        {1, "x", "wasm-plugin [LogLevel::Info]: x\n"},
        {2, "careful", "wasm-plugin [LogLevel::Warn]: careful\n"},
        {3, "two\nlines \"as is\"", "wasm-plugin [LogLevel::Error]: two\nlines \"as is\"\n"},
        {2, "", "wasm-plugin [LogLevel::Warn]: \n"},
    };
    for (const auto& c : logs) {
        testing::internal::CaptureStderr();
        auto logged = g.call(kCalls, "call-log", {Val::u32(c.level), Val::string(c.message)});
        // The capture is read before the ASSERT. A failing ASSERT leaves the test, and a capture
        // still open then would swallow the output of later tests.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
        ASSERT_TRUE(logged) << logged.error().chain();
    }

    // Every case of host-command is refused with the same text; none reaches anything.
    for (uint32_t command_case = 0; command_case < 8; ++command_case) {
        auto answer = g.call(kCalls, "call-apply", {Val::u32(command_case)});
        ASSERT_TRUE(answer) << command_case << ": " << answer.error().chain();
        // The answer is an optional text. Comparing the optional itself with the literal below
        // means that an absent text fails the check instead of being dereferenced.
        auto text = Wit<std::optional<std::string>>::from_val(**answer);
        ASSERT_TRUE(text);
        EXPECT_EQ(*text, "plugin-host apply-command called without bridge") << command_case;
    }
    for (uint32_t side : {0u, 1u}) {
        // The guest reports a boolean, which is false for both valid sides.
        auto some = g.call(kCalls, "call-panel", {Val::u32(side)});
        ASSERT_TRUE(some) << some.error().chain();
        EXPECT_EQ(**some, Val::boolean(false)) << "side " << side;
    }
}

// An argument outside its cases traps the guest inside the import: nothing is written, the
// export fails with the text and the instance is locked.
TEST(ComponentCalls, ImportArgumentsOutsideTheirCasesTrapTheGuest) {
    struct Case {
        const char* export_name;
        std::vector<Val> args;
    };
    // Each number is the first one past the valid cases the test above goes through: 4 after the
    // log levels 0 to 3, 8 after the commands 0 to 7, and 2 after the sides 0 and 1.
    const std::vector<Case> cases = {
        {"call-log", {Val::u32(4), Val::string("never shown")}},
        {"call-apply", {Val::u32(8)}},
        {"call-panel", {Val::u32(2)}},
    };
    for (const auto& c : cases) {
        // A new guest for each case, because the trap locks the instance. With a shared one, the
        // second case would fail for the lock and not for its argument.
        Guest g("values");
        testing::internal::CaptureStderr();
        auto trapped = g.call(kCalls, c.export_name, c.args);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.export_name;
        ASSERT_FALSE(trapped) << c.export_name;
        EXPECT_NE(trapped.error().message().find("discriminant"), std::string::npos)
            << c.export_name << ": " << trapped.error().message();
        EXPECT_TRUE(g.instance->locked()) << c.export_name;
        // 0 is a valid side, so this call can fail only because of the lock left by the trap.
        auto again = g.call(kCalls, "call-panel", {Val::u32(0)});
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().message(), "cannot enter component instance");
    }
}

TEST(ComponentCalls, GuestResourcesComeAsOwnHandlesAndGoWithTheirDestructors) {
    Guest g("values");
    // Throws on an error because a lambda that returns a value can't use ASSERT. It reads the raw
    // `bits`, which serves plain numbers and handle indexes alike.
    auto u32_of = [](const std::expected<std::optional<Val>, Error>& r) {
        if (!r) throw std::runtime_error(r.error().chain());
        return uint32_t((*r)->bits);
    };
    auto live = [&] { return u32_of(g.call(kCounters, "live")); };
    // The handle goes in as a borrow, so the host still owns it afterwards. The outcome is
    // returned unopened, because one call below is expected to fail.
    auto bump = [&](uint32_t h) {
        return g.call(kCounters, "[method]counter.bump", {Val::handle(TypeKind::Borrow, h)});
    };

    // Two ways to get an own handle: from an ordinary function and from the resource's
    // constructor. The starts 5 and 10 lie far enough apart that the bumps below, 6 and 7 against
    // 11, show that each handle reaches its own counter.
    const uint32_t a = u32_of(g.call(kCounters, "make", {Val::u32(5)}));
    const uint32_t b = u32_of(g.call(kCounters, "[constructor]counter", {Val::u32(10)}));
    EXPECT_NE(a, b);
    EXPECT_EQ(live(), 2u);
    EXPECT_EQ(u32_of(bump(a)), 6u);
    EXPECT_EQ(u32_of(bump(a)), 7u);
    EXPECT_EQ(u32_of(bump(b)), 11u);

    // The host drops its handle: the guest's destructor runs, the index is free again.
    ASSERT_TRUE(g.instance->drop(a));
    EXPECT_EQ(live(), 1u);
    // From here on `a` and `c` are the same number, which now names the new counter. A handle kept
    // after its drop may therefore reach a different resource.
    const uint32_t c = u32_of(g.call(kCounters, "make", {Val::u32(1)}));
    EXPECT_EQ(c, a) << "the freed handle index is used again";
    EXPECT_EQ(u32_of(bump(c)), 2u);

    // An own handle passed into the guest leaves the host's table.
    EXPECT_EQ(u32_of(g.call(kCounters, "take", {Val::handle(TypeKind::Own, c)})), 2u);
    // `make` brought the count from 1 to 2, and `take` brought it back to 1: the guest destroyed
    // the counter it was given, and only `b` is left.
    EXPECT_EQ(live(), 1u);
    // The stale handle is refused while the arguments are checked, before the guest is entered.
    // That is why the instance is not locked and `b` goes on from 11 to 12.
    auto gone = bump(c);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), "argument `self`: unknown handle index " + std::to_string(c));
    EXPECT_FALSE(g.instance->locked());
    EXPECT_EQ(u32_of(bump(b)), 12u);
}

TEST(ComponentCalls, AHostResourceLentToTheGuestIsDroppedThereBeforeTheCallEnds) {
    Guest g("values");
    const component::Func peek = g.func(kCounters, "peek");
    // The type is read from the signature of `peek` itself, so the handle added below has exactly
    // the type the call checks for.
    const component::ResourceTypeRef& file_type = peek.type().params[0].type->rt;
    ASSERT_TRUE(file_type && file_type->host_defined);
    // 42 is the host's own number for the resource. The guest is passed the table index, and the
    // table leads back from the index to the 42.
    const uint32_t file = g.state.table.add_own(file_type, 42);
    for (int round = 0; round < 4; ++round) {
        const std::vector<Val> args{Val::handle(TypeKind::Borrow, file)};
        // Rounds 0 and 2 use `call`, rounds 1 and 3 `call_direct`. Each way runs twice with the
        // same handle, so the second pass would meet a lend that the first one failed to end.
        auto got = round % 2 ? g.instance->call_direct(peek, args) : g.instance->call(peek, args);
        ASSERT_TRUE(got) << round << ": " << got.error().chain();
    }
    // The host's own handle is still there after the lends.
    EXPECT_EQ(*g.state.table.rep(file_type, file), 42u);

    // A counter handle where the file is expected.
    const uint32_t counter = uint32_t((*g.call(kCounters, "make", {Val::u32(0)}))->bits);
    auto mismatched =
        g.instance->call(peek, std::vector<Val>{Val::handle(TypeKind::Borrow, counter)});
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error().message(), "argument `file`: mismatched resource types");
    EXPECT_FALSE(g.instance->locked());
    // Every lend ended with its call: the host can take its handle back.
    EXPECT_EQ(g.state.table.take_own(file_type, file), 42u);
}

// Each answer breaks one rule: the call fails with a text, and the instance is locked.
TEST(ComponentCalls, MisbehavingGuestsFailTheCallAndLockTheInstance) {
    // `lend_file` adds a borrowed host file to the arguments and `arg` a plain value; each case
    // sets at most one of them, as its export takes at most one parameter.
    struct Case {
        const char* export_name;
        std::string text;  // part of the failure's text
        bool lend_file = false;
        std::optional<Val> arg = std::nullopt;
    };
    // The realloc case needs a string argument: to pass a string in, the host asks the guest's
    // realloc for room, and it is that answer which is out of bounds. The other memory and
    // discriminant faults lie in what the export returns.
    const std::vector<Case> cases = {
        {"option-discriminant", "invalid variant discriminant"},
        {"error-code-discriminant", "invalid variant discriminant"},
        {"ui-node-discriminant", "invalid variant discriminant"},
        {"host-command-discriminant", "invalid variant discriminant"},
        {"string-out-of-bounds", "out of bounds"},
        {"invalid-utf8", "invalid utf-8"},
        {"misaligned-return-area", "unaligned pointer"},
        {"realloc-out-of-bounds", "realloc return: beyond end of memory", false,
         Val::string("abc")},
        {"dangling-handle", "unknown handle index"},
        {"keep-borrow", "borrow handles still remain at the end of the call", true},
    };
    // Through a started call and straight, as the plug-in's own blocking calls go.
    for (const bool direct : {false, true}) {
        for (const auto& c : cases) {
            // A new guest for each case and each way of calling, since every case ends with a
            // locked instance.
            Guest g("faults");
            // A good call first shows that the instance works, so the lock found below was caused
            // by the faulty export.
            ASSERT_EQ((*g.call(kFaults, "fine"))->bits, 7u);
            std::vector<Val> args;
            if (c.arg) args.push_back(*c.arg);
            if (c.lend_file) {
                // The type comes from the export's own first parameter, so that the lent file
                // passes the type check and the call gets as far as the borrow that is not given
                // back.
                const auto& type = g.func(kFaults, c.export_name).type().params[0].type->rt;
                args.push_back(Val::handle(TypeKind::Borrow, g.state.table.add_own(type, 1)));
            }
            auto failed = direct ? g.instance->call_direct(g.func(kFaults, c.export_name), args)
                                 : g.call(kFaults, c.export_name, args);
            ASSERT_FALSE(failed) << c.export_name << " direct " << direct;
            EXPECT_NE(failed.error().message().find(c.text), std::string::npos)
                << c.export_name << " direct " << direct << "\n  want: " << c.text
                << "\n  got:  " << failed.error().message();
            EXPECT_TRUE(g.instance->locked()) << c.export_name << " direct " << direct;
            // The same export that returned 7 above is now refused, so the lock holds for the
            // whole instance and not just for the export that failed.
            auto next = direct ? g.instance->call_direct(g.func(kFaults, "fine"), {})
                               : g.call(kFaults, "fine");
            ASSERT_FALSE(next) << c.export_name << " direct " << direct;
            EXPECT_EQ(next.error().message(), "cannot enter component instance")
                << c.export_name << " direct " << direct;
        }
    }
}

TEST(ComponentCalls, TheLinkerFindsSemverCompatibleVersions) {
    component::Linker linker;
    for (const char* name : {"a:b/c@0.3.0", "a:b/d@1.0.0", "a:b/e@0.3.0-rc1", "a:b/plain"})
        ASSERT_TRUE(linker.define_instance(name));
    // A null second name means that nothing may be found. Below 1.0 the minor number must match,
    // so 0.3.9 finds 0.3.0 but 0.4.0 does not; from 1.0 on the major number decides, so 1.7.2
    // finds 1.0.0. Pre-releases and names without a version match only themselves.
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"a:b/c@0.3.0", "a:b/c@0.3.0"}, {"a:b/c@0.3.1", "a:b/c@0.3.0"},
        {"a:b/c@0.3.9", "a:b/c@0.3.0"}, {"a:b/c@0.4.0", nullptr},
        {"a:b/c@1.3.0", nullptr},       {"a:b/d@1.7.2", "a:b/d@1.0.0"},
        {"a:b/d@2.0.0", nullptr},       {"a:b/e@0.3.0-rc1", "a:b/e@0.3.0-rc1"},
        {"a:b/e@0.3.0-rc2", nullptr},   {"a:b/e@0.3.0", nullptr},
        {"a:b/c@0.3.1-rc1", nullptr},   {"a:b/plain", "a:b/plain"},
        {"a:b/plain@0.1.0", nullptr},   {"a:b/c", nullptr},
    };
    for (const auto& [imported, found] : cases) {
        // The two lookups are compared by address: the compatible name must lead to the very
        // instance that was defined, not to a copy.
        const auto* got = linker.find(imported);
        const auto* want = found ? linker.find(found) : nullptr;
        EXPECT_EQ(got, want) << imported;
        if (found) {
            // Without this check two null results would compare equal, and a definition that can't
            // be found even by its exact name would pass.
            EXPECT_NE(want, nullptr) << found;
        }
    }
}

// A host resource the guest keeps goes with the instance: its host destructor runs once,
// and the host's own table no longer has it.
TEST(ComponentCalls, DroppingAnInstanceReleasesTheHostResourcesItHolds) {
    // Static, so the destructor below can use it without a capture. It is set to 0 again because a
    // static keeps its value when the test is repeated in one process.
    static std::atomic<int> released{0};
    released = 0;
    auto file_type = std::make_shared<component::ResourceType>();
    file_type->name = "orvane:host/container-file#descriptor";
    file_type->host_defined = true;
    // Adds the rep instead of 1, so the total shows both which resource was released and how
    // often: rep 5 released once gives 5, twice gives 10.
    file_type->host_destructor = [](uint32_t rep) { released += int(rep); };
    // A linker of the test's own, because the file resource has to be the type made above, with
    // the counting destructor. Everything the `faults` guest imports must then be defined here by
    // hand.
    component::Linker linker;
    // These instances are defined with nothing in them; the guest's imports only have to find them
    // by name.
    for (const char* types : {"orvane:common/types", "orvane:ui/ui-primitives", "orvane:ui/ui-node",
                              "orvane:ui/ui-dialog", "orvane:ui/types"}) {
        ASSERT_TRUE(linker.define_instance(types));
    }
    const char* const wasi = "wasi:filesystem/types@0.3.0";
    // A second resource type, also exported as `descriptor`. It is a separate object, so its
    // handles are not interchangeable with those of `file_type`.
    auto wasi_descriptor = std::make_shared<component::ResourceType>();
    wasi_descriptor->name = std::string(wasi) + "#descriptor";
    wasi_descriptor->host_defined = true;
    ASSERT_TRUE(linker.define_instance(wasi));
    ASSERT_TRUE(linker.define_resource(wasi, "descriptor", wasi_descriptor));
    ASSERT_TRUE(linker.define_instance("orvane:host/container-file"));
    ASSERT_TRUE(linker.define_resource("orvane:host/container-file", "descriptor", file_type));

    auto compiled = host().compile(guest_path("faults"));
    ASSERT_TRUE(compiled) << compiled.error().chain();
    // Declared outside the block, so that the instance is destroyed while the table it was given
    // still exists.
    component::HandleTable table;
    {
        auto made = component::Instance::make((*compiled)->shared_component(), linker,
                                              *host().engine()->new_store(), table);
        ASSERT_TRUE(made) << made.error().chain();
        auto& instance = **made;
        const uint32_t kept = table.add_own(file_type, 5);
        // Passed as an own handle, so ownership moves into the guest, which keeps it after the
        // call returns.
        auto held = instance.call(*instance.func(kFaults, "hold"),
                                  std::vector<Val>{Val::handle(TypeKind::Own, kept)});
        ASSERT_TRUE(held) << held.error().chain();
        EXPECT_EQ(table.type_of(kept), nullptr) << "the handle moved into the guest";
        // Moving the handle is not a release: the destructor must not have run while the guest
        // holds the file.
        EXPECT_EQ(released.load(), 0);
    }
    // The block's end destroyed the instance, which must have released the file it held with rep
    // 5.
    EXPECT_EQ(released.load(), 5);
}

}  // namespace
}  // namespace orvane::plugin_host
