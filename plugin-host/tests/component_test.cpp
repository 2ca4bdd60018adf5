/*
 * Takes component binaries through reading, validating and compiling, and compares the interfaces
 * found in them with the host's own descriptors. Guests read from disk are the good inputs; the
 * broken ones are made by cutting or patching those bytes or by assembling small components byte
 * by byte. `views_of` turns a guest into a list of instance views, and `expect_interface` looks up
 * one descriptor in that list and compares it function by function. The last test shares one
 * compiled component between two threads and needs the engine's compile count read before they
 * start.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "guest_files.hpp"
#include "orvane/plugin_host/component/binary.hpp"
#include "orvane/plugin_host/host.hpp"
#include "orvane/plugin_host/plugin.hpp"
#include "orvane/plugin_host/wit/world.hpp"

namespace orvane::plugin_host {
namespace {

// Every committed component guest.
const std::vector<std::string> kComponents = {"manifest_top",
                                              "manifest_nested",
                                              "manifest_both",
                                              "manifest_differ",
                                              "manifest_renamed",
                                              "world_dummy",
                                              "world_full",
                                              "world_no_ui",
                                              "world_no_vfs",
                                              "world_no_dialog_event",
                                              "values",
                                              "faults",
                                              "link_wasi_types",
                                              "link_wasi02",
                                              "link_wasi_func",
                                              "link_unknown",
                                              "link_missing_func",
                                              "wasi_fs",
                                              "wasi_io",
                                              "wasi_wait",
                                              "wasi_all"};
// Core modules, which the first test expects to be refused: they share the file magic with
// components but differ in the header fields after it.
const std::vector<std::string> kCoreModules = {"engine_basic", "engine_globals", "link_table",
                                               "link_fixup",   "link_main",      "world_dummy.core",
                                               "wasi_all.core"};

TEST(Component, EveryCommittedComponentDecodesValidatesAndCompiles) {
    for (const auto& name : kComponents) {
        auto compiled = host().compile(guest_path(name));
        ASSERT_TRUE(compiled) << name << ": " << compiled.error().chain();
        // The WAT components that only import hold no core module.
        if (!name.starts_with("link_")) {
            EXPECT_GE((*compiled)->module_count(), 1u) << name;
        }
    }
    for (const auto& name : kCoreModules) {
        auto compiled = host().compile(guest_path(name));
        ASSERT_FALSE(compiled) << name;
        // Only the start is compared, because the message goes on with the offset at which the
        // header was refused.
        EXPECT_TRUE(compiled.error().message().starts_with(
            "load wasm component: a core module, not a component"))
            << name << ": " << compiled.error();
    }
}

// One interface the toolchain built from the WIT against the host's descriptor of it. With
// `all`, the host describes every function of it.
void expect_interface(const std::vector<component::InstanceView>& views,
                      const wit::InterfaceDesc& want, bool imported, bool all) {
    const component::InstanceView* found = nullptr;
    for (const auto& v : views) {
        // The direction is compared as well as the name, since a component can import and export
        // an interface of the same name.
        if (v.name == want.name && v.imported == imported) found = &v;
    }
    // The ASSERTs in here end only this helper, so the loops that call it go on and report the
    // remaining interfaces too.
    ASSERT_NE(found, nullptr) << want.name;
    EXPECT_EQ(found->resources, want.resources) << want.name;
    // The host looks functions up by name, in its own order.
    if (all) {
        // Every wanted function is looked up below, which would not notice extra ones on the
        // toolchain's side. Equal counts close that gap.
        ASSERT_EQ(found->functions.size(), want.functions.size()) << want.name;
    }
    for (const auto& expected : want.functions) {
        const component::FunctionView* match = nullptr;
        for (const auto& f : found->functions) {
            if (f.name == expected.name) match = &f;
        }
        ASSERT_NE(match, nullptr) << want.name << " lacks " << expected.name;
        const auto& have = *match;
        // Has to stop on a difference, because the loop below uses the expected count to index the
        // guest's parameters.
        ASSERT_EQ(have.params.size(), expected.params.size()) << expected.name;
        for (size_t p = 0; p < expected.params.size(); ++p) {
            EXPECT_EQ(have.params[p].name, expected.params[p].name) << expected.name;
            // The two types come from separate sources, one decoded from the guest and one built
            // by the host, so they are compared by structure and not by identity.
            EXPECT_TRUE(component::same_structure(*have.params[p].type, *expected.params[p].type))
                << expected.name << " parameter " << expected.params[p].name
                << "\n  toolchain: " << have.params[p].type->to_string()
                << "\n  host:      " << expected.params[p].type->to_string();
        }
        // Both must have a result or both must lack one. This comes first because the comparison
        // below dereferences the two.
        ASSERT_EQ(bool(have.result), bool(expected.result)) << expected.name;
        if (expected.result) {
            EXPECT_TRUE(component::same_structure(*have.result, *expected.result))
                << expected.name << " result\n  toolchain: " << have.result->to_string()
                << "\n  host:      " << expected.result->to_string();
        }
        EXPECT_EQ(have.async, expected.async) << expected.name;
    }
}

// Decodes the guest and describes its instances without compiling it. Errors are thrown, since
// ASSERT can't be used in a function that returns a value.
std::vector<component::InstanceView> views_of(const std::string& guest) {
    auto bytes = guest_bytes(guest);
    auto decoded = component::decode_component(bytes);
    if (!decoded) throw std::runtime_error(decoded.error().message());
    auto views = component::describe_instances(**decoded);
    if (!views) throw std::runtime_error(views.error().message());
    return *views;
}

// The world the toolchain built from the WIT against the host's own descriptors: drift
// between the WIT files and the C++ types fails here.
TEST(Component, TheWorldsInterfacesMatchTheHostsDescriptors) {
    // One guest holds both directions. Exports and imports are both checked with `all` set, so a
    // function added on one side only is a failure as well.
    const auto views = views_of("world_dummy");
    for (const auto& i : wit::world_exports())
        expect_interface(views, i, false, true);
    for (const auto& i : wit::world_imports())
        expect_interface(views, i, true, true);
}

// Every WASI interface of the pinned WIT against the host's descriptors, so that a change on
// either side fails here.
TEST(Component, ThePinnedWasiMatchesTheHostsDefinitions) {
    const auto views = views_of("wasi_all");
    // Gathers the names as `interface#function`, so that one run lists everything the host lacks
    // instead of stopping at the first gap.
    std::set<std::string> missing, described;
    size_t interfaces = 0;
    for (const auto& v : views) {
        if (!v.imported || !v.name.starts_with("wasi:")) continue;
        ++interfaces;
        // Stays null when the host has no descriptor for the interface; every function of it then
        // counts as missing.
        const wit::InterfaceDesc* host_desc = nullptr;
        for (const auto& i : wit::wasi_imports()) {
            if (i.name == v.name) host_desc = &i;
        }
        for (const auto& f : v.functions) {
            bool have = false;
            if (host_desc) {
                for (const auto& g : host_desc->functions)
                    have = have || g.name == f.name;
            }
            if (!have) missing.insert(v.name + "#" + f.name);
        }
        // `all` is off because functions the host lacks are already in `missing`; this call checks
        // the ones it does describe.
        if (host_desc) expect_interface(views, *host_desc, true, false);
    }
    // Guards the loop itself: if no view passed the filter, `missing` would be empty too and the
    // test would prove nothing.
    EXPECT_EQ(interfaces, 21u);
    EXPECT_EQ(missing, std::set<std::string>{});
    // The opposite direction: a host descriptor whose interface the guest doesn't import would
    // never be reached by the loop above.
    for (const auto& i : wit::wasi_imports()) {
        bool found = false;
        for (const auto& v : views)
            found = found || (v.imported && v.name == i.name);
        EXPECT_TRUE(found) << i.name << " is not in the pinned WIT";
    }
}

// The linker defines what the descriptors describe: a component importing every WASI
// interface, each with all its functions, links against it.
TEST(Component, AGuestOfEveryWasiInterfaceLinksAgainstThePluginLinker) {
    const auto linker = build_plugin_linker();
    // Needs just the component and the linker, so the imports are checked without a store or an
    // instance.
    auto checked = component::Instance::check_imports(
        *compiled_guest("wasi_all")->shared_component(), *linker);
    EXPECT_TRUE(checked) << checked.error().message();
}

TEST(Component, TheDumpOfASmallGuest) {
    auto bytes = guest_bytes("manifest_top");
    auto decoded = component::decode_component(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    // A file that can't be opened reads as an empty string, so a missing golden file shows up as a
    // difference in the comparison below. A deliberate change to the dump's format needs this file
    // changed with it.
    std::ifstream golden(std::string(ORVANE_GUESTS_DIR) + "/manifest_top.dump");
    const std::string want{std::istreambuf_iterator<char>(golden),
                           std::istreambuf_iterator<char>()};
    EXPECT_EQ(component::dump(**decoded), want);
}

// Overwrites bytes in a copy and keeps the length, so offsets elsewhere stay as they were. The
// caller must make sure that `at` plus the replacement's length lies within the input.
std::vector<uint8_t> with_bytes(std::vector<uint8_t> bytes, size_t at,
                                std::vector<uint8_t> replacement) {
    std::copy(replacement.begin(), replacement.end(), bytes.begin() + at);
    return bytes;
}

// A component with one core module whose body the caller gives.
std::vector<uint8_t> component_around(std::vector<uint8_t> module) {
    // The eight-byte component header followed by section id 1, a core module. The size byte comes
    // at offset 9 and the module at offset 10, which is the 0xa in the message expected for an
    // invalid body.
    std::vector<uint8_t> out{0, 'a', 's', 'm', 0x0d, 0, 1, 0, 1};
    out.push_back(uint8_t(module.size()));  // the test modules stay below 128 bytes
    out.insert(out.end(), module.begin(), module.end());
    return out;
}

// `(component (type (func)) (core module ...) (core instance ...) (alias ...) (canon lift ...))`,
// the function type async when the options are.
// built by hand for the async cases: text is not compiled at test time.
std::vector<uint8_t> lift_component(uint8_t option_count, std::vector<uint8_t> options) {
    std::vector<uint8_t> out{0, 'a', 's', 'm', 0x0d, 0, 1, 0};
    // `f` does nothing and `c` returns 0. Each section's second byte is the length of what follows
    // it, 8, 3, 9 and 9 here, and has to be changed together with the content.
    const std::vector<uint8_t> module{
        0,    'a', 's', 'm',  1,   0,    0,    0, 1,    8, 2,
        0x60, 0,   0,   0x60, 0,   1,    0x7f,                     // types () -> (), () -> i32
        3,    3,   2,   0,    1,                                   // two functions
        7,    9,   2,   1,    'f', 0,    0,    1, 'c',  0, 1,      // exports f, c
        10,   9,   2,   2,    0,   0x0b, 4,    0, 0x41, 0, 0x0b};  // bodies
    out.push_back(1);
    out.push_back(uint8_t(module.size()));
    out.insert(out.end(), module.begin(), module.end());
    const std::vector<uint8_t> instance{2, 4, 1, 0, 0, 0};  // core instance: instantiate module 0
    out.insert(out.end(), instance.begin(), instance.end());
    // Two aliases of six bytes each plus the count make the 13. Their order sets the indexes: `f`
    // becomes core function 0, which is lifted below, and `c` becomes core function 1, which a
    // callback option can name.
    const std::vector<uint8_t> aliases{6, 13, 2, 0, 0, 1, 0, 1, 'f', 0, 0, 1, 0, 1, 'c'};
    out.insert(out.end(), aliases.begin(), aliases.end());
    // func () -> (), async for the async options
    const bool async = !options.empty() && (options[0] == 0x06 || options[0] == 0x07);
    // The two forms differ only in the opcode byte, so the section length of 5 holds for both.
    const std::vector<uint8_t> type{7, 5, 1, uint8_t(async ? 0x43 : 0x40), 0, 1, 0};
    out.insert(out.end(), type.begin(), type.end());
    // lift core func 0 with the options, type 0
    std::vector<uint8_t> canon{1, 0, 0, 0, option_count};
    // The number of options is passed apart from their bytes because an option can take more than
    // one: {0x07, 1} is a single callback option naming core function 1. The 0 after the options
    // is the index of the function type.
    canon.insert(canon.end(), options.begin(), options.end());
    canon.push_back(0);
    out.push_back(8);
    // Computed, because it depends on the options: the five leading bytes, two for a callback and
    // the type index make 8.
    out.push_back(uint8_t(canon.size()));
    out.insert(out.end(), canon.begin(), canon.end());
    return out;
}

TEST(Component, CompileFailuresNameTheFaultAndItsOffset) {
    // Tested apart from the table because it fails on the path, before there are any bytes to
    // report an offset in. The message names the file, and the reason is kept as the cause.
    auto missing = host().compile("/nonexistent/plugin.wasm");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "read wasm plugin /nonexistent/plugin.wasm");
    ASSERT_NE(missing.error().cause(), nullptr);

    const auto top = guest_bytes("manifest_top");
    // The header of a core module and nothing else. It is a valid empty module, so it must be
    // refused for its kind and not for its content.
    const std::vector<uint8_t> empty_module{0, 'a', 's', 'm', 1, 0, 0, 0};
    struct Case {
        const char* label;
        std::vector<uint8_t> bytes;
        std::string message;
    };
    // The offsets count from the start of the input. In the hand-written type sections the header
    // takes 0 to 7, the section id 8, the size 9 and the count 10, so the first type is at 0xb and
    // its element type at 0xc. The invalid body adds two numbers with none on the stack, a fault
    // found only when the core module is compiled.
    const std::vector<Case> cases = {
        {"a bare core module", guest_bytes("engine_basic"),
         "a core module, not a component (at offset 0x4)"},
        {"a section cut short", std::vector<uint8_t>(top.begin(), top.end() - 40), "section of"},
        {"a wrong version", with_bytes(top, 4, {0x0c}),
         "unknown component version 0xc (at offset 0x4)"},
        {"a wrong layer", with_bytes(top, 6, {2}), "unknown binary layer 2 (at offset 0x6)"},
        {"an invalid core module body",
         component_around({0, 'a', 's', 'm', 1, 0,  0, 0, 1, 4, 1,    0x60, 0,
                           0, 3,   2,   1,   0, 10, 5, 1, 3, 0, 0x6a, 0x0b}),
         "core module at offset 0xa: WasmModuleObject::Compile(): Compiling function #0 failed"},
        {"a use of error-context",
         {0, 'a', 's', 'm', 0x0d, 0, 1, 0, 7, 3, 1, 0x70, 0x64},
         "error-context is not supported (at offset 0xb)"},
        {"a callback without async", lift_component(1, {0x07, 1}),
         "cannot specify callback without async"},
        {"an empty module is no component", empty_module, "a core module, not a component"},
        // A type opcode's high bit does not make it a primitive (0xf3 is not string).
        {"a type opcode with its high bit set",
         {0, 'a', 's', 'm', 0x0d, 0, 1, 0, 7, 2, 1, 0xf3},
         "invalid type opcode 0xf3 (at offset 0xb)"},
        // -129 shares bool's low seven bits; only -64 to -1 are primitives.
        {"a value type below the primitives",
         {0, 'a', 's', 'm', 0x0d, 0, 1, 0, 7, 4, 1, 0x70, 0xff, 0x7e},
         "invalid value type -129 (at offset 0xc)"},
    };
    for (const auto& c : cases) {
        auto compiled = host().compile_bytes(c.bytes);
        ASSERT_FALSE(compiled) << c.label;
        const std::string& got = compiled.error().message();
        EXPECT_TRUE(got.starts_with("load wasm component: ")) << c.label << ": " << got;
        EXPECT_NE(got.find(c.message), std::string::npos)
            << c.label << "\n  want: " << c.message << "\n  got:  " << got;
        // Checked for every case, because some of the expected texts above, such as "section of",
        // leave the offset out.
        EXPECT_NE(got.find("offset 0x"), std::string::npos) << c.label << ": " << got;
    }
}

// Every prefix of each guest, and random byte changes, end in an error or a valid
// result: never a crash, a hang or a sanitizer report.
TEST(Component, HostileBytesNeverCrashTheReader) {
    // A fixed seed gives the same changes on each run, so a failure can be repeated.
    std::mt19937 random(1234);
    for (const auto& name : kComponents) {
        const auto bytes = guest_bytes(name);
        // Runs from the empty input to one byte short of the whole. A cut that falls between two
        // sections can still decode, which is why validation is run on such a prefix too.
        for (size_t n = 0; n < bytes.size(); ++n) {
            auto decoded = component::decode_component(std::span(bytes).first(n));
            if (decoded) (void)component::validate(**decoded);
        }
        for (int round = 0; round < 100; ++round) {
            auto changed = bytes;
            // One to four changes. They may hit the same byte or write the value already there, so
            // a round can also leave the guest valid.
            const int changes = 1 + int(random() % 4);
            for (int k = 0; k < changes; ++k)
                changed[random() % changed.size()] = uint8_t(random());
            auto decoded = component::decode_component(changed);
            // The feature check is given only components that passed validation.
            if (decoded && component::validate(**decoded))
                (void)component::check_host_features(**decoded);
        }
    }
    // Counts that claim more than the input holds are refused before any allocation.
    const std::vector<uint8_t> huge{0, 'a', 's',  'm',  0x0d, 0,    1,   0,
                                    7, 5,   0xff, 0xff, 0xff, 0xff, 0x0f};
    auto decoded = component::decode_component(huge);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), "count exceeds the bytes left (at offset 0xa)");
    // The section size at offset 9 is zero spread over six bytes, while a 32-bit number may take
    // at most five in this encoding. The length is refused although the value itself would fit.
    const std::vector<uint8_t> overlong{0, 'a',  's',  'm',  0x0d, 0,    1,   0,
                                        7, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
    decoded = component::decode_component(overlong);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), "integer representation too long (at offset 0x9)");
}

TEST(Component, TwoThreadsInstantiateOnePluginsModulesEachCompiledOnce) {
    auto compiled = host().compile(guest_path("manifest_top"));
    ASSERT_TRUE(compiled) << compiled.error();
    // Read after the compile, so that any increase by the end can only come from instantiating.
    const auto before = host().engine()->stats().modules_compiled;
    std::vector<std::thread> threads;
    std::atomic<int> ran{0};
    for (int t = 0; t < 2; ++t) {
        // Captures by reference, which holds because both threads are joined before the locals go
        // out of scope.
        threads.emplace_back([&] {
            // Each thread has a store of its own; only the compiled module is shared between them.
            auto store = *host().engine()->new_store();
            const auto& module = *(*compiled)->component().modules[0].compiled;
            auto instance = store->instantiate(module, {});
            // A failure in a thread just leaves `ran` short of 2, and the check after the joins
            // reports it.
            if (!instance) return;
            auto run = store->call(store->get_export(*instance, "run")->func(), {});
            if (run && run->at(0).i32 == 7) ++ran;
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(host().engine()->stats().modules_compiled, before);
    EXPECT_TRUE((*compiled)->component().modules[0].bytes.empty())
        << "the file's bytes are released";
}

}  // namespace
}  // namespace orvane::plugin_host
