/*
 * Exercises how a RuntimePool shares plugin instances between requests. The preopens of a request
 * become a sorted LoadConfigKey, and requests with equal keys get the same PooledRuntime for as
 * long as somebody holds it. The tests compare the returned pointers, count the pool's entries and
 * read back through /proc which directories an instance really opened, so they need Linux. The
 * pool does not keep its runtimes alive, so a test must hold the shared_ptr it got while it
 * expects sharing. Failed creation, the common linker, racing threads and the UI instance handle
 * are covered too.
 */
#include "orvane/plugin_host/runtime_pool.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <barrier>
#include <thread>

#include "guest_files.hpp"
#include "temp_dir.hpp"

namespace orvane::plugin_host {
namespace {

using Preopens = std::vector<PreopenEntry>;

// A new PluginHost is wrapped around the engine of the common test host, so a pool starts with its
// linker unbuilt although the engine is reused.
RuntimePool make_pool(std::string id = "demo") {
    return RuntimePool(PluginHost::from_engine(host().engine()), compiled_guest("world_full"),
                       std::move(id));
}

// What the instance's WASI context opened, in its order: (host directory, guest path,
// read-only), the host directory read back from the descriptor.
std::vector<std::tuple<std::string, std::string, bool>> opened(const PooledRuntime& runtime) {
    std::vector<std::tuple<std::string, std::string, bool>> out;
    for (const auto& p : runtime.plugin()->state().wasi->preopens()) {
        char target[4096];
        const std::string link = "/proc/self/fd/" + std::to_string(p.fd);
        // readlink writes no terminating zero, so the string takes its length from n. A failed
        // call gives -1 and is listed as "?", which matches no expected path.
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        out.emplace_back(n < 0 ? std::string("?") : std::string(target, size_t(n)), p.guest_path,
                         p.read_only);
    }
    return out;
}

// Throws where a test would assert, because gtest's ASSERT macros work only in functions that
// return void. gtest reports the exception as a failure of the running test.
std::shared_ptr<PooledRuntime> get(RuntimePool& pool, const Preopens& preopens) {
    auto got = get_or_create_runtime(pool, preopens);
    if (!got) throw std::runtime_error("get_or_create_runtime: " + got.error());
    return *got;
}

TEST(LoadConfigKey, SortsByHostPathThenGuestPathThenFlagByteForByte) {
    // The input is shuffled so that every level of the order decides something: "/a" comes before
    // "/ab" as its prefix, "/" before "/x" for the same host path, and false before true when both
    // paths are equal.
    const auto key = LoadConfigKey::from_preopens({{"/b", "/", false},
                                                   {"/a", "/x", true},
                                                   {"/ab", "/", false},
                                                   {"/a", "/", true},
                                                   {"/\xc3\xa9", "/", false},
                                                   {"/a", "/", false},
                                                   {"/z", "/", false}});
    // 0xc3 (of U+00E9) sorts after every ASCII byte.
    const std::vector<LoadConfigEntry> want{
        {"/a", "/", false}, {"/a", "/", true},  {"/a", "/x", true},        {"/ab", "/", false},
        {"/b", "/", false}, {"/z", "/", false}, {"/\xc3\xa9", "/", false},
    };
    EXPECT_EQ(key.entries, want);
}

TEST(LoadConfigKey, HostPathsThatAreNotUtf8BecomeReplacementCharacters) {
    // The same bad byte goes into both paths to show that they are treated differently: in the
    // host path 0xff becomes U+FFFD (bytes EF BF BD), in the guest path it stays as it is.
    const auto key = LoadConfigKey::from_preopens({{"/x\xff", "/\xff", false}});
    ASSERT_EQ(key.entries.size(), 1u);
    EXPECT_EQ(key.entries[0].host_path, "/x\xEF\xBF\xBD");
    EXPECT_EQ(key.entries[0].guest_path, "/\xff");
    // The hash works on the converted entries, so a path that already holds U+FFFD hashes like one
    // that was converted to it.
    EXPECT_EQ(
        LoadConfigKeyHash{}(key),
        LoadConfigKeyHash{}(LoadConfigKey::from_preopens({{"/x\xEF\xBF\xBD", "/\xff", false}})));
}

TEST(RuntimePool, TheSameDirectoriesInAnyOrderShareOneInstanceMadeInTheFirstCallersOrder) {
    TempDir tmp;
    const std::string a = tmp.dir("a"), b = tmp.dir("b");
    RuntimePool pool = make_pool();

    // The directories come in the reverse of their sorted order, so the last check can tell the
    // caller's order from the key's.
    auto first = get(pool, {{b, "/", true}, {a, "/", false}});
    auto again = get(pool, {{b, "/", true}, {a, "/", false}});
    auto reordered = get(pool, {{a, "/", false}, {b, "/", true}});
    EXPECT_EQ(again, first);
    EXPECT_EQ(reordered, first);
    EXPECT_EQ(pool.entry_count(), 1u);
    // Sorting serves the lookup alone. The instance opens its directories as the first request
    // listed them, and the reordered request does not change that.
    EXPECT_EQ(opened(*first), (std::vector<std::tuple<std::string, std::string, bool>>{
                                  {b, "/", true}, {a, "/", false}}));
}

TEST(RuntimePool, KeysThatDifferInAnyPartGetInstancesOfTheirOwn) {
    TempDir tmp;
    const std::string a = tmp.dir("a"), b = tmp.dir("b");
    struct Case {
        const char* label;
        Preopens one, other;
    };
    // Each case changes one thing against a plain request. The entry given twice shows that keys
    // are not freed of duplicates: it makes a key of two entries, and the directory is opened
    // twice.
    const std::vector<Case> cases{
        {"read-only flag", {{a, "/", false}}, {{a, "/", true}}},
        {"guest path", {{a, "/", false}}, {{a, "/a", false}}},
        {"host path", {{a, "/", false}}, {{b, "/", false}}},
        {"one more entry", {{a, "/", false}}, {{a, "/", false}, {b, "/", false}}},
        {"the same entry twice", {{a, "/", false}}, {{a, "/", false}, {a, "/", false}}},
        {"no entries", {}, {{a, "/", false}}},
    };
    for (const Case& c : cases) {
        // A pool for each case keeps the expected count at 2 whatever the cases before it made.
        RuntimePool pool = make_pool();
        auto one = get(pool, c.one);
        auto other = get(pool, c.other);
        EXPECT_NE(one->plugin(), other->plugin()) << c.label;
        EXPECT_EQ(opened(*one).size(), c.one.size()) << c.label;
        EXPECT_EQ(opened(*other).size(), c.other.size()) << c.label;
        EXPECT_EQ(pool.entry_count(), 2u) << c.label;
        // Both runtimes are still held here, so asking again must find them and not build new
        // ones.
        EXPECT_EQ(get(pool, c.one), one) << c.label;
        EXPECT_EQ(get(pool, c.other), other) << c.label;
    }
}

TEST(RuntimePool, AnInstanceGoesWithItsLastHolderAndTheKeyThenGetsANewOne) {
    TempDir tmp;
    const Preopens preopens{{tmp.dir("a"), "/", false}};
    RuntimePool pool = make_pool();

    auto runtime = get(pool, preopens);
    auto holder = runtime;
    // The watch is on the plugin instance and not on the PooledRuntime around it, so it shows when
    // the instance itself is destroyed.
    std::weak_ptr<PluginInner> instance = runtime->plugin();
    runtime.reset();
    EXPECT_FALSE(instance.expired()) << "another holder keeps it";
    // The runtime from get and the pointer from lock are temporaries that end with this statement,
    // which leaves holder as the last owner again.
    EXPECT_EQ(get(pool, preopens)->plugin(), instance.lock());
    holder.reset();
    EXPECT_TRUE(instance.expired()) << "the pool must not keep an unused instance";

    // The expired entry may still sit under this key. The new runtime takes its place, so the
    // count is 1 and not 2.
    auto fresh = get(pool, preopens);
    EXPECT_EQ(opened(*fresh).size(), 1u);
    EXPECT_EQ(pool.entry_count(), 1u) << "the dead entry is replaced";
    EXPECT_EQ(get(pool, preopens), fresh);
}

TEST(RuntimePool, NoPreopensIsAKeyOfItsOwnWithoutAnyDirectory) {
    RuntimePool pool = make_pool();
    auto bare = get(pool, {});
    EXPECT_TRUE(opened(*bare).empty());
    EXPECT_EQ(get(pool, {}), bare);
}

TEST(RuntimePool, AnInstanceThatCannotBeMadeFailsWithItsTextAndLeavesThePoolAsItWas) {
    TempDir tmp;
    const std::string a = tmp.dir("a");
    const std::string missing = (tmp.path() / "missing").string();
    RuntimePool pool = make_pool();

    // The first directory exists and the second does not, so creation fails halfway. The text
    // names the directory that could not be opened, and no entry is left for the key.
    auto failed = get_or_create_runtime(pool, {{a, "/", false}, {missing, "/", false}});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "wasi preopen " + missing + ": No such file or directory");
    EXPECT_EQ(pool.entry_count(), 0u);

    // The same request succeeds once the directory exists, so the pool does not remember the
    // failure.
    std::filesystem::create_directory(missing);
    auto fixed = get_or_create_runtime(pool, {{a, "/", false}, {missing, "/", false}});
    ASSERT_TRUE(fixed) << fixed.error();
    EXPECT_EQ(opened(**fixed).size(), 2u);
}

TEST(RuntimePool, AllInstancesOfAPoolShareOneLinkerBuiltAtTheFirst) {
    TempDir tmp;
    RuntimePool pool = make_pool();
    EXPECT_FALSE(pool.host().linker_built());
    // The counter is static and other tests raise it too, so only its growth is compared: three
    // instances with three different keys add one build.
    const uint64_t before = PluginHost::linker_builds();
    auto one = get(pool, {});
    auto two = get(pool, {{tmp.dir("a"), "/", true}});
    auto three = get(pool, {{tmp.dir("b"), "/", true}});
    EXPECT_TRUE(pool.host().linker_built());
    EXPECT_EQ(PluginHost::linker_builds(), before + 1);
}

TEST(RuntimePool, InstancesCarryThePluginsId) {
    RuntimePool pool = make_pool("org.example.demo");
    EXPECT_EQ(get(pool, {})->plugin_id(), "org.example.demo");
}

TEST(RuntimePool, ThreadsThatMissTogetherAllGetAWorkingRuntimeAndThePoolKeepsOne) {
    TempDir tmp;
    const Preopens preopens{{tmp.dir("a"), "/", false}};
    RuntimePool pool = make_pool();
    constexpr int kThreads = 4;
    // Releases the threads together so that their lookups are likely to miss at the same time.
    // That is not guaranteed, and the checks below hold either way.
    std::barrier start(kThreads);
    std::vector<std::shared_ptr<PooledRuntime>> got(kThreads);
    std::vector<std::string> errors(kThreads);
    {
        // The jthreads join when this scope closes, so got and errors are complete before they are
        // read. Each thread writes only to its own index, which needs no lock.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                auto r = get_or_create_runtime(pool, preopens);
                if (r)
                    got[i] = *r;
                else
                    errors[i] = r.error();
            });
        }
    }
    for (int i = 0; i < kThreads; ++i) {
        ASSERT_TRUE(got[i]) << errors[i];
        EXPECT_EQ(opened(*got[i]).size(), 1u);
    }
    EXPECT_EQ(pool.entry_count(), 1u);
    // Which thread's runtime stays in the pool is not fixed, so it is enough that it is one of
    // those handed out. The vector keeps them all alive, so the entry cannot have expired.
    auto kept = get(pool, preopens);
    EXPECT_NE(std::find(got.begin(), got.end(), kept), got.end());
}

TEST(PooledRuntime, HoldsTheUiInstanceItIsGivenForEveryHolder) {
    RuntimePool pool = make_pool();
    auto runtime = get(pool, {});
    EXPECT_EQ(runtime->ui_instance(), std::nullopt);
    runtime->set_ui_instance(UiInstanceHandle{7});
    // The runtime is still held, so this lookup returns the same object, and the handle set
    // through one pointer is seen through the other.
    EXPECT_EQ(get(pool, {})->ui_instance(), UiInstanceHandle{7});
    runtime->set_ui_instance(UiInstanceHandle{9});
    EXPECT_EQ(runtime->ui_instance(), UiInstanceHandle{9});
    runtime->set_ui_instance(std::nullopt);
    EXPECT_EQ(runtime->ui_instance(), std::nullopt);
}

}  // namespace
}  // namespace orvane::plugin_host
