/*
 * Builds small WebAssembly modules and components byte by byte and checks which manifest, or which
 * error text, the bundle reader gives for them. The builders nest: section frames a payload,
 * module and component put a preamble before their sections, and the nested_ functions wrap a
 * whole binary as a section of another. Most cases go through outcome, which reduces a result to
 * one string so that tables can compare successes and failures alike. The largest input is read in
 * a child process with resource limits, and the path tests use real files.
 */
#include "orvane/plugin_host/manifest_bundle.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using orvane::plugin_host::read_manifest_bundle_from_wasm_bytes;
using orvane::plugin_host::read_manifest_bundle_from_wasm_path;
using Bin = std::vector<std::uint8_t>;

// ---- A small builder of WebAssembly binaries.

Bin leb(std::uint32_t v) {
    // Unsigned LEB128: seven bits per byte, lowest first, with the high bit set while more follow.
    // 300 becomes 0xAC 0x02. The loop runs at least once, so 0 becomes a single zero byte.
    Bin out;
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v) b |= 0x80;
        out.push_back(b);
    } while (v);
    return out;
}

Bin text(std::string_view s) {
    return Bin(s.begin(), s.end());
}

Bin cat(std::initializer_list<Bin> parts) {
    Bin out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bin section(std::uint8_t id, const Bin& content) {
    // The size counts the content alone, without the id byte or the size field itself.
    return cat({{id}, leb(content.size()), content});
}

Bin custom(std::string_view name, std::string_view payload) {
    // A custom section has id 0 and starts with a length-prefixed name. The payload has no length
    // of its own and runs to the section's end: custom("x", "") is 00 02 01 78.
    return section(0, cat({leb(name.size()), text(name), text(payload)}));
}

Bin module(std::initializer_list<Bin> sections) {
    // Four magic bytes, then version 1 and layer 0, as two bytes each. This preamble is eight
    // bytes long, which the error offsets further down count on.
    return cat({{0x00, 'a', 's', 'm', 0x01, 0x00, 0x00, 0x00}, cat(sections)});
}

Bin component(std::initializer_list<Bin> sections) {
    // The same magic with layer 1, which marks a component instead of a core module.
    return cat({{0x00, 'a', 's', 'm', 0x0d, 0x00, 0x01, 0x00}, cat(sections)});
}

Bin nested_module(const Bin& m) {
    // In a component, section id 1 holds a core module and id 4 a component, each a complete
    // binary with its own preamble. In a module, id 1 is the type section instead.
    return section(1, m);
}
Bin nested_component(const Bin& c) {
    return section(4, c);
}

// A type section with one function type () -> (), so modules are not only custom sections.
const Bin kTypeSection = section(1, {0x01, 0x60, 0x00, 0x00});

constexpr std::string_view kManifest =
    R"({"id":"demo","name":"Demo","version":"1.2.3","required-grants":[{"network":{"hosts":["*"]}}]})";
constexpr std::string_view kOtherManifest =
    R"({"id":"demo","name":"Demo","version":"1.2.4","required-grants":[]})";

std::string outcome(const Bin& bytes) {
    auto bundle = read_manifest_bundle_from_wasm_bytes(bytes);
    // Gives the error's outermost message, or else the id and version. The two sample manifests
    // differ in version, so the string also tells which one was read.
    if (!bundle) return bundle.error().to_string();
    return bundle->manifest.id + " " + bundle->manifest.version;
}

TEST(ManifestBundle, FindsTheManifestInModulesAndComponents) {
    const Bin core = module({kTypeSection, custom("manifest", kManifest)});
    auto bundle = read_manifest_bundle_from_wasm_bytes(core);
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_EQ(bundle->manifest.id, "demo");
    EXPECT_EQ(bundle->manifest.required_grants.size(), 1u);
    ASSERT_TRUE(bundle->manifest_json);
    // The raw bytes are kept beside the parsed manifest, exactly as they stood in the section.
    EXPECT_EQ(std::string(bundle->manifest_json->begin(), bundle->manifest_json->end()), kManifest);

    struct Case {
        const char* what;
        Bin bytes;
        std::string expected;
    };
    // Sections count as distinct by their bytes, across all nesting levels: identical copies
    // collapse into one, so three sections holding two different texts count as 2. The count comes
    // before parsing, since "{}" is no valid manifest and still yields the ambiguity error. Names
    // match exactly, including case. For {"id":"x"}, column 10 is the closing brace of the
    // ten-character text.
    const std::vector<Case> cases = {
        {"component", component({custom("manifest", kManifest)}), "demo 1.2.3"},
        {"nested module",
         component({custom("other", "x"),
                    nested_module(module({kTypeSection, custom("manifest", kManifest)}))}),
         "demo 1.2.3"},
        {"nested component",
         component({nested_component(
             component({nested_module(module({custom("manifest", kManifest)}))}))}),
         "demo 1.2.3"},
        {"repeated identical sections",
         component({custom("manifest", kManifest),
                    nested_module(module({custom("manifest", kManifest)})),
                    custom("manifest", kManifest)}),
         "demo 1.2.3"},
        {"two differing sections",
         component({custom("manifest", kManifest),
                    nested_module(module({custom("manifest", kOtherManifest)})),
                    custom("manifest", kManifest)}),
         "ambiguous manifest: found 2 distinct custom sections named manifest"},
        {"three differing sections",
         component({custom("manifest", kManifest), custom("manifest", kOtherManifest),
                    custom("manifest", "{}")}),
         "ambiguous manifest: found 3 distinct custom sections named manifest"},
        {"no section", component({custom("other", "x"), nested_module(module({kTypeSection}))}),
         "no custom section named manifest"},
        {"empty module", module({}), "no custom section named manifest"},
        {"name in other case",
         module({custom("Manifest", kManifest), custom("manifest.json", kManifest)}),
         "no custom section named manifest"},
        {"bad manifest", module({custom("manifest", R"({"id":"x"})")}),
         "manifest JSON: missing field `name` at line 1 column 10"},
        {"empty manifest", module({custom("manifest", "")}),
         "manifest JSON: EOF while parsing a value at line 1 column 0"},
        {"bad grant",
         module({custom("manifest", R"({"id":"","name":"","version":"","required-grants":[{}]})")}),
         "manifest JSON: empty grant-declaration"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.bytes), c.expected) << c.what;
}

TEST(ManifestBundle, NestedRangesBeyondTheInputAreRefused) {
    const Bin inner = module({custom("manifest", kManifest)});
    // A nested section that claims more bytes than the file holds.
    const Bin long_module = cat({component({}), {0x01}, leb(inner.size() + 10), inner});
    EXPECT_EQ(outcome(long_module), "module section range out of bounds");
    // One byte too many is already refused, so the check is exact at the boundary.
    const Bin long_component = cat({component({}), {0x04}, leb(inner.size() + 1), inner});
    EXPECT_EQ(outcome(long_component), "component section range out of bounds");
    // Inside a nested component, measured against that component's bytes.
    const Bin deeper = cat({{0x01}, leb(inner.size() + 1), inner});
    // The pad section follows the nested component, so the one byte claimed too many does exist in
    // the whole file. A check against the file's end would accept it; the nested component's own
    // end must be the limit.
    const Bin outer =
        component({nested_component(cat({component({}), deeper})), custom("pad", "pad")});
    EXPECT_EQ(outcome(outer), "module section range out of bounds");
}

TEST(ManifestBundle, MalformedBinariesGiveErrors) {
    struct Case {
        const char* what;
        Bin bytes;
        std::string expected;
    };
    // Offsets count from the start of the whole input, also inside nested binaries. After an
    // eight-byte preamble the section id is at 0x8 and its size at 0x9. A var_u32 has at most five
    // bytes, so both bad sizes fail at the fifth, 0xd: one still has its continuation bit set, the
    // other has more than the four bits left of 32. A nested binary starts at 0xa, which puts its
    // version field at 0xe.
    const std::vector<Case> cases = {
        {"empty", {}, "unexpected end-of-file (at offset 0x0)"},
        {"not wasm", text("{\"id\":1}xxxxxx"),
         "magic header not detected: bad magic number (at offset 0x0)"},
        {"unknown version",
         {0x00, 'a', 's', 'm', 0x02, 0x00, 0x00, 0x00},
         "unknown binary version and encoding combination: 0x02000000 (at offset 0x4)"},
        {"section beyond end", cat({module({}), {0x00, 0x20, 0x01}}),
         "unexpected end-of-file (at offset 0xb)"},
        {"overlong size", cat({module({}), {0x00, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}}),
         "invalid var_u32: integer representation too long (at offset 0xd)"},
        {"size too large", cat({module({}), {0x00, 0xff, 0xff, 0xff, 0xff, 0x7f}}),
         "invalid var_u32: integer too large (at offset 0xd)"},
        {"unknown module section", cat({module({}), {0x0e, 0x00}}),
         "malformed section id: 14 (at offset 0x8)"},
        {"unknown component section", cat({component({}), {0x0d, 0x00}}),
         "unknown component section: 13 (at offset 0x8)"},
        {"name beyond section", cat({module({}), {0x00, 0x02, 0x09, 'm'}}),
         "unexpected end-of-file (at offset 0xc)"},
        {"bad name", cat({module({}), {0x00, 0x02, 0x01, 0xff}}),
         "malformed UTF-8 encoding (at offset 0xb)"},
        {"component in a module section", component({nested_module(component({}))}),
         "expected a core module, found a component (at offset 0xe)"},
        {"module in a component section", component({nested_component(module({}))}),
         "expected a component, found a core module (at offset 0xe)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(outcome(c.bytes), c.expected) << c.what;
}

TEST(ManifestBundle, EveryTruncatedPrefixIsAnError) {
    // The only manifest sits in the last nested binary, so no proper prefix holds it.
    const Bin full = component(
        {custom("other", "x"), nested_module(module({kTypeSection, custom("note", "n")})),
         nested_component(component(
             {custom("x", ""), nested_module(module({custom("manifest", kManifest)}))}))});
    // The whole input must succeed first, or the failures below would prove nothing about
    // truncation.
    ASSERT_EQ(outcome(full), "demo 1.2.3");
    for (std::size_t n = 0; n < full.size(); ++n) {
        // A cut at a section boundary can leave a well-formed binary, such as the bare preamble at
        // 8 bytes. That still has to fail, for want of a manifest.
        const Bin prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
        auto bundle = read_manifest_bundle_from_wasm_bytes(prefix);
        EXPECT_FALSE(bundle) << "prefix of " << n << " bytes";
    }
}

// What the reader answers for `bytes`, read in a child held to a processor time and an
// address space far beyond what the reading needs: a runaway reader fails the case.
std::string outcome_bounded(const Bin& bytes) {
    constexpr rlim_t kSeconds = 10;
    constexpr rlim_t kAddressSpaceBudget = rlim_t{1} << 30;  // beyond what is mapped already
    rlim_t mapped = 0;
    // The first field of statm is the process's total mapped size in pages. The limit on address
    // space counts what the child inherits, so this is added to the budget.
    std::ifstream("/proc/self/statm") >> mapped;
    mapped *= static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    int out[2];
    if (::pipe(out) != 0) return "no pipe";
    const pid_t child = ::fork();
    if (child < 0) return "no fork";
    if (child == 0) {
        ::close(out[0]);
        // The limits are set after the fork and so bind the child alone. The soft limit raises
        // SIGXCPU at 10 seconds, the hard one kills at 11.
        const rlimit cpu{kSeconds, kSeconds + 1};  // SIGXCPU first
        const rlimit space{mapped + kAddressSpaceBudget, mapped + kAddressSpaceBudget};
        ::setrlimit(RLIMIT_CPU, &cpu);
        ::setrlimit(RLIMIT_AS, &space);
        const std::string answer = outcome(bytes);
        // A short write gives exit status 1, so a cut-off answer is not taken for a real one.
        const bool written =
            ::write(out[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(out[1]);
    std::string answer;
    char buffer[4096];
    // read returns 0 only when no write end is open any more, which is why the parent closes its
    // own first. Draining before waitpid keeps a child with a long answer from blocking on a full
    // pipe.
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A killed or failed child becomes a text of its own, which matches no expected answer and
    // shows up in the failure message.
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    if (WEXITSTATUS(status) != 0) return "exit status " + std::to_string(WEXITSTATUS(status));
    return answer;
}

TEST(ManifestBundle, ManyDistinctSectionsAreCountedWithinABound) {
    // 64,000 sections of sixteen digits each, differing only at their end, half of them in
    // a nested module, and the first thousand once more.
    constexpr int kSections = 64'000;
    auto numbered = [](int n) {
        const std::string digits = std::to_string(n);
        // Padding to sixteen digits makes the payloads equally long with long common beginnings: 7
        // becomes 0000000000000007.
        return custom("manifest", std::string(16 - digits.size(), '0') + digits);
    };
    Bin inner = module({});
    Bin bytes = component({});
    // The last thousand rounds repeat numbers 0 to 999. Comparing each new section with all
    // earlier distinct ones would take about two billion comparisons here, which is what the
    // processor time limit is there to catch.
    for (int i = 0; i < kSections + 1000; ++i) {
        const Bin one = numbered(i % kSections);
        // Odd numbers go into the nested module. 64,000 is even, so a repeated number lands in the
        // same binary as its first copy.
        Bin& into = i % 2 != 0 ? inner : bytes;
        into.insert(into.end(), one.begin(), one.end());
    }
    // Wrapped only now, because the section's size has to cover everything appended to inner.
    const Bin nested = nested_module(inner);
    bytes.insert(bytes.end(), nested.begin(), nested.end());
    EXPECT_EQ(outcome_bounded(bytes),
              "ambiguous manifest: found 64000 distinct custom sections named manifest");
}

TEST(ManifestBundle, ReadsFromAPath) {
    // mkstemp writes the chosen name over the X's, so this has to be a writable array.
    char name[] = "/tmp/orvane-manifest-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    const Bin bytes = component({custom("manifest", kManifest)});
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    auto bundle = read_manifest_bundle_from_wasm_path(name);
    // Removed before the assertions, so a failing one leaves no file behind.
    std::remove(name);
    ASSERT_TRUE(bundle) << bundle.error();
    EXPECT_EQ(bundle->manifest.name, "Demo");

    auto missing = read_manifest_bundle_from_wasm_path("/nonexistent/dir/p.wasm");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "read wasm plugin /nonexistent/dir/p.wasm");
    // to_string gives the outermost message alone, while chain appends the cause from the system.
    EXPECT_EQ(missing.error().chain(),
              "read wasm plugin /nonexistent/dir/p.wasm: No such file or directory (os error 2)");

    auto directory = read_manifest_bundle_from_wasm_path("/");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error().to_string(), "read wasm plugin /");
}

}  // namespace
