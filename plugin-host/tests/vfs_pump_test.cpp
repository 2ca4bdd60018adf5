// The pumps between a scripted guest (guests/pumps.wat) and host readers: byte, entry,
// listing and open-status streams with their futures in every order, early drops, traps,
// a loop that cannot go on, a poisoned instance, messages taken without the store, the
// producer that feeds guest reads, the write completion, and the message queue itself.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "guest_files.hpp"
#include "orvane/plugin_host/vfs/pump.hpp"

namespace orvane::plugin_host::vfs::guest_runtime {
namespace {

using component::StepResult;
using component::TypeKind;
using component::Val;
using component::ValueType;
using vfs_types::Waker;

// The runtime's wording is part of these tests. The deadlock text is searched for inside a longer
// message, while the unwritten text is also compared as the whole error message in the listing and
// write completion tests, so there it must match to the letter.
constexpr const char* kDeadlock = "deadlock detected: event loop cannot make further progress";
constexpr const char* kUnwritten = "cannot drop future write end without first writing a value";

// Script steps of the guest.
uint32_t step(uint32_t op, uint32_t arg = 0) {
    // The op takes the low byte and the argument the bits above it, as the shift binds tighter
    // than the or: step(Bytes, 10) is 1 | 10 << 8 = 2561. An op must stay below 256, and an
    // argument keeps only its low 24 bits.
    return op | arg << 8;
}
// These numbers travel to the guest inside the script words, so they cannot be renumbered on this
// side alone. The enum is unscoped so that a name passes into step() without a cast.
enum Op : uint32_t {
    Bytes = 1,
    CloseBytes = 2,
    DoneOk = 3,
    DoneErr = 4,
    DoneDrop = 5,
    Entries = 6,
    CloseEntries = 7,
    ListingOk = 8,
    ListingErr = 9,
    ListingDrop = 10,
    Progress = 11,
    Ready = 12,
    Failed = 13,
    CloseStatuses = 14,
    Return = 15,
    Trap = 16,
    Turn = 17,
};
// Guest error cases.
constexpr uint32_t kIo = 12, kNoEntry = 19;

// One guest instance with what a test needs to drive it. The order of use is: make the handles and
// start the pump, give the script to run(), then poll the pump, whose loop() callback makes the
// guest advance. The log function and the loop both capture this, so an object must stay where it
// was built.
struct PumpGuest {
    PumpGuest() {
        component::Linker linker;
        // Checks in a constructor cannot be the fatal ASSERT kind, which returns from the
        // function. What the fixture cannot go on without throws instead, and the test framework
        // reports the exception as a failure.
        EXPECT_TRUE(linker.define_instance("host"));
        EXPECT_TRUE(linker.define_func(
            "host", "log",
            component::FunctionType{{{"v", ValueType::primitive(TypeKind::U32)}}, nullptr, false},
            component::HostFunction([this](component::HostCall&, std::vector<Val>& args)
                                        -> std::expected<std::optional<Val>, Error> {
                // Tests read this list after they drop a guest resource: the number logged tells
                // which resource the handle stood for.
                logged.push_back(uint32_t(args.at(0).as_unsigned()));
                return std::nullopt;
            })));
        auto store = host().engine()->new_store();
        if (!store) throw std::runtime_error(store.error().message());
        auto made = component::Instance::make(compiled_guest("pumps")->shared_component(), linker,
                                              std::move(*store), table);
        if (!made) throw std::runtime_error(made.error().chain());
        instance = std::move(*made);
    }

    // Calls a guest export that makes a stream or future and gives the bare number of its handle.
    // It returns a value, so a failure throws rather than asserts.
    uint32_t handle(const std::string& name) {
        auto got = instance->call(*instance->func(name), {});
        if (!got || !*got) throw std::runtime_error(name + " failed");
        return uint32_t((*got)->bits);
    }
    uint64_t results() {
        auto got = instance->call(*instance->func("results"), {});
        if (!got || !*got) throw std::runtime_error("results failed");
        return (*got)->bits;
    }

    // Starts the script's task; it runs only while someone runs the loop.
    void run(const std::vector<uint32_t>& script) {
        // The script goes over as one list of u32 words. Starting the call runs nothing yet, so a
        // pump made before or after this line still sees the first write.
        std::vector<Val> words;
        for (uint32_t w : script)
            words.push_back(Val::u32(w));
        const Val args[] = {Val::list(std::move(words))};
        auto started = instance->start(*instance->func("run"), args);
        if (!started) throw std::runtime_error(started.error().message());
        task = *started;
    }
    // Runs the loop until the task is done (it may have returned early).
    void finish_task() {
        // Waits for the task count and not for the call's result, because a script with a Return
        // step goes on writing after it has returned. It runs the instance directly and not
        // through loop(), so the run counter stays untouched.
        ASSERT_TRUE(instance->run_until([&] { return instance->tasks() == 0; }));
    }

    // The store lock stands in for the instance's: a run while another thread holds it fails.
    RunLoop loop() {
        return [this](const std::function<bool()>& done) -> vfs_types::FsResult<void> {
            // Counted before the lock is tried, so an attempt that fails counts as well. A test
            // that expects zero runs thus also catches a pump that asked for the loop and was
            // refused.
            ++runs;
            // Trying instead of waiting turns a needless run into a "store held" error. With a
            // blocking lock, the test whose holder thread waits for the reader would hang for
            // good.
            std::unique_lock lock(store, std::try_to_lock);
            if (!lock) return std::unexpected(ErrorCode::other("store held"));
            auto ran = instance->run_until(done);
            if (!ran) return std::unexpected(ErrorCode::other(ran.error().message()));
            return {};
        };
    }

    vfs_types::ByteStreamPair bytes() {
        // Hands both handles to the pump, which owns the reading from here on. The loop is passed
        // along so that polling the stream can run the guest.
        auto pair = start_byte_pump(*instance, {handle("bytes-new")}, {handle("done-new")}, loop());
        if (!pair) throw std::runtime_error(pair.error().debug_string());
        return std::move(*pair);
    }
    vfs_types::DirStreamPair entries() {
        auto pair =
            start_dir_pump(*instance, {handle("entries-new")}, {handle("done-new")}, loop());
        if (!pair) throw std::runtime_error(pair.error().debug_string());
        return std::move(*pair);
    }

    std::vector<uint32_t> logged;
    // Declared before the instance, so it is destroyed after it; the instance was made with this
    // table.
    component::HandleTable table;
    std::unique_ptr<component::Instance> instance;
    // Keeps the pending call as long as the fixture lives. The tests learn of the task's end from
    // the instance's task count instead.
    std::optional<component::PendingCall> task;
    std::mutex store;
    std::atomic<int> runs = 0;
};

// Terms as text, so that a failure shows which one came.
std::string show(const TermValue& t) {
    return t ? "success" : t.error().debug_string();
}
std::string show(const ReadDirTermValue& t) {
    // A success shows as one fixed word, so comparing two shown values says nothing about which
    // listing came. The listing test looks into the result itself for that.
    return t ? "listing" : t.error().debug_string();
}
// The same text as the two overloads above give for an error, which lets a test compare a term
// with a bare error code.
std::string show(const ErrorCode& e) {
    return e.debug_string();
}

using Chunks = std::vector<std::vector<uint8_t>>;

Chunks drain(vfs_types::Stream<ByteChunk>& stream) {
    std::vector<std::vector<uint8_t>> chunks;
    for (;;) {
        auto next = stream.poll_next(Waker::idle());
        // A pump runs the loop inside its own poll, so it answers with an item or the end and the
        // idle waker is enough. Should a poll be pending after all, the check fails and the next
        // line leaves the loop, as there is no item.
        EXPECT_FALSE(next.is_pending());
        if (!next.has_item()) return chunks;
        auto bytes = next.item().bytes();
        // Copies the bytes out, since the chunk belongs to the poll result and goes with it at the
        // end of the round.
        chunks.emplace_back(bytes.begin(), bytes.end());
    }
}

std::vector<vfs_types::DirectoryEntry> drain(vfs_types::Stream<vfs_types::DirectoryEntry>& stream) {
    std::vector<vfs_types::DirectoryEntry> entries;
    for (;;) {
        auto next = stream.poll_next(Waker::idle());
        EXPECT_FALSE(next.is_pending());
        if (!next.has_item()) return entries;
        entries.push_back(std::move(next).take_item());
    }
}

// The guest numbers its bytes on from one write to the next, so expected chunks do too: iota(3,
// 10) gives 3 to 12, right after the 0, 1, 2 of iota(0, 3). Values wrap at 256.
std::vector<uint8_t> iota(uint8_t from, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(from + i);
    return v;
}

std::vector<std::string> names(const std::vector<vfs_types::DirectoryEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        out.push_back(e.name);
    return out;
}

TEST(Pumps, ByteChunksComeInTheGuestsBatchesAndTheTermAfterTheEndInEitherOrder) {
    struct Case {
        const char* what;
        std::vector<uint32_t> script;
        // An empty {} in the tables below stands for success, the default value of the term;
        // errors are spelled out with std::unexpected.
        TermValue term;
    };
    // The four scripts must look the same to the reader: 3 bytes, then 10. The write of nothing
    // must not show up as an empty chunk, and the order of completion and close must not change
    // the term.
    const Case cases[] = {
        {"completion before the stream closes",
         {step(Bytes, 3), step(Bytes, 10), step(DoneOk), step(CloseBytes)},
         {}},
        {"an error after the stream closed",
         {step(Bytes, 3), step(Bytes, 10), step(CloseBytes), step(DoneErr, kNoEntry)},
         std::unexpected(ErrorCode::NoEntry)},
        {"a write of nothing between two",
         {step(Bytes, 3), step(Bytes, 0), step(Bytes, 10), step(CloseBytes), step(DoneOk)},
         {}},
        {"the task returns first and goes on writing",
         {step(Return), step(Bytes, 3), step(Turn), step(Bytes, 10), step(DoneErr, kIo),
          step(CloseBytes)},
         std::unexpected(ErrorCode::Io)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PumpGuest g;
        auto pair = g.bytes();
        g.run(c.script);
        // The stream is drained first because its polls drive the guest. Chunks are compared one
        // by one, so a pump that merged 3 and 10 bytes into a chunk of 13 would fail.
        EXPECT_EQ(drain(*pair.stream), (Chunks{iota(0, 3), iota(3, 10)}));
        EXPECT_EQ(show(vfs_types::block_on(*pair.completion)), show(TermValue(c.term)));
        // Starting the script runs nothing, so the data above can only have come through the loop
        // callback.
        EXPECT_GT(g.runs.load(), 0);
    }
}

TEST(Pumps, ARunThatFailsEndsTheStreamAfterTheItemsBeforeIt) {
    struct Case {
        const char* what;
        std::vector<uint32_t> script;
        std::string text;
    };
    // In the trap case the guest has already written a success when it traps. The term must still
    // be the failure of the run, or a reader would take the cut-off data for complete.
    const Case cases[] = {
        {"a trap", {step(Bytes, 2), step(DoneOk), step(Trap)}, "unreachable"},
        {"a guest that stops writing", {step(Bytes, 2)}, kDeadlock},
        // The runtime traps a guest that drops a future it never wrote.
        {"a completion dropped unwritten", {step(Bytes, 2), step(DoneDrop)}, kUnwritten},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PumpGuest g;
        auto pair = g.bytes();
        g.run(c.script);
        // The two bytes written before the failure still arrive; the stream then ends plainly, and
        // only the term carries the error.
        EXPECT_EQ(drain(*pair.stream), Chunks{iota(0, 2)});
        auto term = vfs_types::block_on(*pair.completion);
        ASSERT_FALSE(term);
        EXPECT_EQ(term.error().kind(), ErrorCode::Other);
        EXPECT_NE(term.error().message().value_or("").find(c.text), std::string::npos)
            << term.error().debug_string();
    }
}

TEST(Pumps, APoisonedInstanceEndsEveryPumpWithIo) {
    PumpGuest g;
    // Fails at once without touching the instance, and no script is started. What remains to test
    // is how each kind of pump turns a failed run into its own ending.
    const RunLoop poisoned = [](const std::function<bool()>&) -> vfs_types::FsResult<void> {
        return std::unexpected(ErrorCode::Io);
    };
    auto bytes =
        start_byte_pump(*g.instance, {g.handle("bytes-new")}, {g.handle("done-new")}, poisoned);
    ASSERT_TRUE(bytes);
    EXPECT_TRUE(drain(*bytes->stream).empty());
    EXPECT_EQ(show(vfs_types::block_on(*bytes->completion)),
              show(TermValue(std::unexpected(ErrorCode::Io))));

    // The null callback is acceptable here since no listing result ever arrives to be wrapped.
    auto listing = start_read_dir_pump(*g.instance, {g.handle("entries-new")},
                                       {g.handle("listing-new")}, poisoned, nullptr);
    ASSERT_TRUE(listing);
    EXPECT_TRUE(drain(*listing->stream).empty());
    EXPECT_EQ(show(vfs_types::block_on(*listing->result)),
              show(ReadDirTermValue(std::unexpected(ErrorCode::Io))));

    auto open = start_open_pump(*g.instance, {g.handle("statuses-new")}, poisoned, nullptr, nullptr,
                                nullptr);
    ASSERT_TRUE(open);
    // An open pump has no term beside its stream, so the error has to come as one last Failed
    // status, with the end right behind it.
    auto first = (*open)->poll_next(Waker::idle());
    ASSERT_TRUE(first.has_item());
    auto* failed = std::get_if<vfs_types::OpenStatus::Failed>(&first.item().value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, ErrorCode::Io);
    EXPECT_TRUE((*open)->poll_next(Waker::idle()).is_ended());
}

TEST(Pumps, QueuedMessagesAreTakenWithoutTheStoreWhileAnotherThreadHoldsIt) {
    PumpGuest g;
    auto pair = g.bytes();
    // The last turn lets the runtime tell the consumer of the close.
    g.run({step(Bytes, 4), step(Bytes, 1), step(DoneOk), step(CloseBytes), step(Turn)});
    g.finish_task();  // everything the guest wrote now waits in the queue

    std::atomic<bool> held = false, release = false;
    std::thread holder([&] {
        // The mutex is held by another thread because trying a lock one's own thread already holds
        // is undefined. The held flag makes sure the drain starts only after the lock is taken.
        std::lock_guard lock(g.store);
        held = true;
        while (!release)
            std::this_thread::yield();
    });
    while (!held)
        std::this_thread::yield();
    EXPECT_EQ(drain(*pair.stream), (Chunks{iota(0, 4), iota(4, 1)}));
    EXPECT_EQ(show(vfs_types::block_on(*pair.completion)), show(TermValue(TermValue())));
    // The checks above are the kind that carry on after a failure, so this line is reached and the
    // holder can be joined. A fatal check before it would leave a running thread behind, which
    // ends the program.
    release = true;
    holder.join();
    // Zero even though the guest did run: finish_task() does not count, and the pump found chunks,
    // term and end in the queue.
    EXPECT_EQ(g.runs.load(), 0);
}

TEST(Pumps, ADroppedPumpInterruptsItsTermAndTheGuestFindsItsReaderGone) {
    PumpGuest g;
    auto pair = g.bytes();
    g.run({step(Bytes, 2), step(Bytes, 2), step(Bytes, 2), step(DoneOk), step(CloseBytes)});
    // Takes two of the three chunks, so at the drop the guest has got neither to its completion
    // nor to its close.
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(pair.stream->poll_next(Waker::idle()).has_item());
    pair.stream.reset();
    // The success the guest writes later comes too late: with the pump gone, nobody could say that
    // the data was read to its end, so the waiting side is told of an interruption.
    EXPECT_EQ(show(vfs_types::block_on(*pair.completion)),
              show(TermValue(std::unexpected(ErrorCode::Interrupted))));
    // Lets the guest run into the dropped reader. Read from the high byte, 0x000100 is then 00 and
    // 00 for the chunks taken, 01 for the third write, whose reader is gone, and 00 for the
    // completion.
    g.finish_task();
    // Copy results, the last write in the low byte: two completed, then dropped.
    // and its completion written.
    EXPECT_EQ(g.results(), 0x000100u);
}

TEST(Pumps, ADroppedPumpWhoseTermCameBeforeItsEndPublishesThatTerm) {
    PumpGuest g;
    auto pair = g.bytes();
    // The script never closes the stream, so the pump cannot reach a normal end. The error is
    // written between the two chunks, with a turn of the loop to let it arrive first.
    g.run({step(Bytes, 2), step(DoneErr, kIo), step(Turn), step(Bytes, 2)});
    ASSERT_TRUE(pair.stream->poll_next(Waker::idle()).has_item());
    // The second chunk comes after the term: the pump holds it, the end is still to come.
    ASSERT_TRUE(pair.stream->poll_next(Waker::idle()).has_item());
    // At this point the pump knows the guest's term but has not published it. The drop must hand
    // over that Io; Interrupted is only for a pump that has no term yet.
    pair.stream.reset();
    EXPECT_EQ(show(vfs_types::block_on(*pair.completion)),
              show(TermValue(std::unexpected(ErrorCode::Io))));
}

TEST(Pumps, EntriesConvertAsTheyArriveInBatches) {
    PumpGuest g;
    auto pair = g.entries();
    g.run({step(Entries, 2), step(Entries, 3), step(CloseEntries), step(DoneOk)});
    auto entries = drain(*pair.stream);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    for (size_t k = 0; k < entries.size(); ++k) {
        SCOPED_TRACE(k);
        // The guest alternates its entries: number 2 is a file of size 2, number 3 a directory
        // without a size. The numbering runs on over both batches, so a batch that started again
        // at "a" would show in the names.
        EXPECT_EQ(entries[k].is_dir, k % 2 == 1);
        ASSERT_TRUE(entries[k].stat);
        EXPECT_EQ(entries[k].stat->size, k % 2 ? std::nullopt : std::optional<uint64_t>(k));
        // The first part is negative on purpose: a conversion that lost the sign would give
        // another time.
        EXPECT_EQ(entries[k].stat->mtime, (vfs_types::Timestamp{-1, 500'000'000}));
    }
    EXPECT_EQ(show(vfs_types::block_on(*pair.completion)), show(TermValue(TermValue())));
}

// Stands in for the plug-in's listing result: it only keeps the guest handle.
class HeldListing final : public vfs_types::ReadDirectoryResult {
  public:
    explicit HeldListing(uint32_t handle) : handle(handle) {}
    // Never called by the tests; it is there because the base class demands it.
    vfs_types::DirStreamPair read_stat_all(vfs_types::StatMask) const override { return {}; }
    // Destroying this object does not drop the guest's resource. The test does that itself, to see
    // which one it was.
    uint32_t handle;
};

TEST(Pumps, AListingGivesItsEntriesThenItsResultOrError) {
    struct Case {
        const char* what;
        std::vector<uint32_t> script;
        std::vector<std::string> names;
        std::optional<ErrorCode> error;  // none: the listing result
    };
    // In the third script the second batch must not come through: an error ends a listing at once.
    // The byte pump differs, as it goes on giving chunks after an error term until the stream
    // closes.
    const Case cases[] = {
        {"the result before the stream's end",
         {step(Entries, 2), step(ListingOk, 9), step(Entries, 1), step(CloseEntries)},
         {"a", "b", "c"},
         std::nullopt},
        {"the result after the end",
         {step(Entries, 1), step(CloseEntries), step(Turn), step(ListingOk, 9)},
         {"a"},
         std::nullopt},
        {"an error while entries still come: the listing ends there",
         {step(Entries, 2), step(ListingErr, kNoEntry), step(Entries, 2), step(CloseEntries)},
         {"a", "b"},
         ErrorCode::NoEntry},
        {"the listing future dropped unwritten: the runtime traps the guest",
         {step(Entries, 1), step(CloseEntries), step(ListingDrop)},
         {"a"},
         ErrorCode::other(kUnwritten)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PumpGuest g;
        // Counts how often the pump turned a guest handle into a host object: once for a result,
        // not at all for an error.
        int wrapped = 0;
        auto pair =
            start_read_dir_pump(*g.instance, {g.handle("entries-new")}, {g.handle("listing-new")},
                                g.loop(), [&](wit::Own<wit::ReadDirectoryResultResource> r) {
                                    ++wrapped;
                                    return std::make_shared<HeldListing>(r.handle);
                                });
        ASSERT_TRUE(pair);
        g.run(c.script);
        EXPECT_EQ(names(drain(*pair->stream)), c.names);
        auto result = vfs_types::block_on(*pair->result);
        if (c.error) {
            EXPECT_EQ(show(result), show(*c.error));
            EXPECT_EQ(wrapped, 0);
            continue;
        }
        ASSERT_TRUE(result) << result.error().debug_string();
        EXPECT_EQ(wrapped, 1);
        // Back to the test's own class to get at the guest handle it kept.
        const auto* held = dynamic_cast<const HeldListing*>(result->get());
        ASSERT_TRUE(held);
        // Dropping the handle makes the guest log 1009 for the listing made with 9. The log holds
        // just this one number, so nothing dropped the resource earlier.
        ASSERT_TRUE(g.instance->drop(held->handle));
        EXPECT_EQ(g.logged, std::vector<uint32_t>{1009});
    }
}

TEST(Pumps, AnOpenRegistersItsSessionOnceWithTheFirstReadyStatus) {
    PumpGuest g;
    auto sessions = MountSessionRegistry::make();
    auto session = std::make_shared<MountSession>();
    // The registry finds a session by this string.
    session->uri = "memfs://one";
    // Declared before the pump, whose callback writes to it, and so destroyed after it.
    std::vector<std::pair<uint32_t, std::shared_ptr<MountSession>>> made;
    auto pump = start_open_pump(
        *g.instance, {g.handle("statuses-new")}, g.loop(),
        [&](wit::Own<wit::FsDescriptorResource> d, std::shared_ptr<MountSession> s) {
            made.emplace_back(d.handle, std::move(s));
            // An empty descriptor will do, as the test looks only at the kind of status and at
            // what the callback was given.
            return std::shared_ptr<const vfs_types::Descriptor>();
        },
        sessions, session);
    ASSERT_TRUE(pump);
    g.run({step(Progress), step(Progress), step(Ready, 5), step(Ready, 6), step(CloseStatuses)});
    std::vector<size_t> kinds;
    for (;;) {
        auto next = (*pump)->poll_next(Waker::idle());
        ASSERT_FALSE(next.is_pending());
        if (next.is_ended()) break;
        kinds.push_back(next.item().value.index());
        if (auto* p = std::get_if<vfs_types::OpenStatus::InProgress>(&next.item().value)) {
            EXPECT_EQ(p->progress, 0.5f);
        }
    }
    // Positions in the status variant: two InProgress at 0, then two ready statuses at 1.
    EXPECT_EQ(kinds, (std::vector<size_t>{0, 0, 1, 1}));
    ASSERT_EQ(made.size(), 2u);
    // Only the first ready status carries the session; the second gets null, so that one mount is
    // not tied to two descriptors.
    EXPECT_EQ(made[0].second, session);
    EXPECT_EQ(made[1].second, nullptr);
    EXPECT_EQ(sessions->find("memfs://one"), session);
    // Drops in the order the descriptors came, which the log then shows as 5 and 6.
    for (const auto& [handle, s] : made)
        ASSERT_TRUE(g.instance->drop(handle));
    EXPECT_EQ(g.logged, (std::vector<uint32_t>{5, 6}));
}

TEST(Pumps, AFailedOpenGivesItsErrorAsAStatus) {
    PumpGuest g;
    auto pump = start_open_pump(*g.instance, {g.handle("statuses-new")}, g.loop(), nullptr, nullptr,
                                nullptr);
    ASSERT_TRUE(pump);
    g.run({step(Failed, kNoEntry), step(CloseStatuses)});
    auto first = (*pump)->poll_next(Waker::idle());
    ASSERT_TRUE(first.has_item());
    auto* failed = std::get_if<vfs_types::OpenStatus::Failed>(&first.item().value);
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, ErrorCode::NoEntry);
    EXPECT_TRUE((*pump)->poll_next(Waker::idle()).is_ended());
}

TEST(Pumps, ASetUpTheRuntimeRefusesLeavesNoPump) {
    PumpGuest g;
    // Kept in a variable to be offered twice. Each attempt below gets a new completion future, so
    // the stream handle alone is the reason for the refusal.
    const uint32_t stream = g.handle("bytes-new");
    auto first = start_byte_pump(*g.instance, {stream}, {g.handle("done-new")}, g.loop());
    ASSERT_TRUE(first);
    // The stream went to the first pump: the handle is no readable end any more.
    auto again = start_byte_pump(*g.instance, {stream}, {g.handle("done-new")}, g.loop());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), ErrorCode::Other);
    EXPECT_TRUE(again.error().message());
}

TEST(Pumps, AWriteCompletionEndsWithTheGuestsValue) {
    struct Case {
        const char* what;
        std::vector<uint32_t> script;
        TermValue want;
    };
    const Case cases[] = {
        {"success", {step(Turn), step(DoneOk)}, {}},
        {"an error", {step(Turn), step(DoneErr, kIo)}, std::unexpected(ErrorCode::Io)},
        {"dropped unwritten: the runtime traps the guest",
         {step(DoneDrop)},
         std::unexpected(ErrorCode::other(kUnwritten))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PumpGuest g;
        const uint32_t done = g.handle("done-new");
        g.run(c.script);
        // No loop callback here: the function is given the instance and runs it until the future
        // has a value or the run fails.
        EXPECT_EQ(show(await_write_completion(*g.instance, {done})), show(c.want));
    }
    // Kept out of the table because a trap's message holds more than the one known word, so it is
    // searched and not compared whole.
    PumpGuest trapped;
    const uint32_t done = trapped.handle("done-new");
    trapped.run({step(Trap)});
    auto got = await_write_completion(*trapped.instance, {done});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind(), ErrorCode::Other);
    EXPECT_NE(got.error().message().value_or("").find("unreachable"), std::string::npos);
}

// A run that must not happen: every message is already queued or the queue is closed.
vfs_types::FsResult<void> no_run(const std::function<bool()>&) {
    // Records the failure without leaving the function, which has to return a value; the error
    // returned then lets the pump end instead of asking again.
    ADD_FAILURE() << "the pump ran the loop";
    return std::unexpected(ErrorCode::other("no run"));
}

TEST(Pumps, AQueueClosedWithoutATermEndsEachPumpAsItsKindDoes) {
    {
        // The only sender is moved into a small scope below and dies there, which closes the queue
        // while the message sent before is still in it.
        auto [sender, receiver] = message_queue<PumpMsg<uint8_t>>();
        sender.send({PumpMsg<uint8_t>::Items{ByteChunk::copy_of(iota(1, 3))}});
        { auto gone = std::move(sender); }
        auto term = std::make_shared<SharedTerm>();
        BytePump pump(std::move(receiver), Wake::make(), make_stop_flag(), term, no_run);
        EXPECT_EQ(drain(pump), Chunks{iota(1, 3)});
        // For bytes, a close without a term counts as success.
        EXPECT_EQ(show(term->wait()), "success");
    }
    {
        auto [sender, receiver] = message_queue<PumpMsg<wit::DirectoryEntry>>();
        sender.send(
            {PumpMsg<wit::DirectoryEntry>::Items{{{"x", {wit::DescriptorType::Fifo{}}, {}}}}});
        { auto gone = std::move(sender); }
        auto term = std::make_shared<SharedReadDirTerm>();
        ReadDirPump pump(std::move(receiver), Wake::make(), make_stop_flag(), term, no_run,
                         nullptr);
        EXPECT_EQ(names(drain(pump)), std::vector<std::string>{"x"});
        // A listing has to deliver a result object, so the same close is an error here, though the
        // entry before it still came.
        EXPECT_EQ(show(term->wait()), "Other(Some(\"listing stream ended without result\"))");
    }
    {
        auto [sender, receiver] = message_queue<PumpMsg<wit::OpenStatus>>();
        { auto gone = std::move(sender); }
        OpenPump pump(std::move(receiver), Wake::make(), make_stop_flag(), no_run, nullptr, nullptr,
                      nullptr);
        // With no term to settle, the open pump just ends and adds no Failed status.
        EXPECT_TRUE(pump.poll_next(Waker::idle()).is_ended());
    }
}

// ---- the producer, read by the streams guest

struct Reader {
    // The guest imports both host functions, so the linker has to define both, with exactly these
    // types, before an instance can be made. The producer tests do not go through "source", which
    // answers with an error.
    Reader() {
        component::Linker linker;
        EXPECT_TRUE(linker.define_instance("host"));
        const auto u32 = ValueType::primitive(TypeKind::U32);
        EXPECT_TRUE(linker.define_func(
            "host", "log", component::FunctionType{{{"v", u32}}, nullptr, false},
            component::HostFunction(
                [](component::HostCall&, std::vector<Val>&)
                    -> std::expected<std::optional<Val>, Error> { return std::nullopt; })));
        const auto bytes = ValueType::stream(ValueType::primitive(TypeKind::U8));
        const auto done =
            ValueType::future(ValueType::result(nullptr, ValueType::primitive(TypeKind::U8)));
        EXPECT_TRUE(linker.define_func(
            "host", "source", component::FunctionType{{}, ValueType::tuple({bytes, done}), false},
            component::HostFunction([](component::HostCall&, std::vector<Val>&)
                                        -> std::expected<std::optional<Val>, Error> {
                return std::unexpected(Error("not here"));
            })));
        auto store = host().engine()->new_store();
        auto made = component::Instance::make(compiled_guest("streams")->shared_component(), linker,
                                              std::move(*store), table);
        if (!made) throw std::runtime_error(made.error().chain());
        instance = std::move(*made);
    }
    void take(component::Producer producer) {
        // Wraps the host's producer as the readable end of a byte stream and passes that handle to
        // the guest, which then reads from it. A failed check leaves only this function, not the
        // test that called it.
        auto in = instance->produce(ValueType::stream(ValueType::primitive(TypeKind::U8)),
                                    std::move(producer));
        ASSERT_TRUE(in);
        ASSERT_TRUE(instance->call(*instance->func("take"),
                                   std::vector{Val::handle(TypeKind::Stream, *in)}));
    }
    // The copy result of one guest read: count << 4 | code (1: the stream ended).
    uint32_t read(uint32_t room) {
        // Four bytes read give 4 << 4 = 64; a stream that ended with nothing read gives 1.
        auto got = instance->call(*instance->func("read"), std::vector{Val::u32(room)});
        if (!got || !*got) throw std::runtime_error("read failed");
        return uint32_t((*got)->bits);
    }
    // The bytes of all the guest's reads so far, joined in order.
    std::vector<uint8_t> got() {
        auto v = instance->call(*instance->func("got"), {});
        std::vector<uint8_t> out;
        for (const Val& b : (*v)->items)
            out.push_back(uint8_t(b.bits));
        return out;
    }
    component::HandleTable table;
    std::unique_ptr<component::Instance> instance;
};

vfs_types::StreamPtr<ByteChunk> chunks(std::vector<std::vector<uint8_t>> parts, int* polls) {
    auto left = std::make_shared<std::vector<std::vector<uint8_t>>>(std::move(parts));
    // The position lives in the closure, and the counter belongs to the caller and must outlive
    // the stream. The poll that reports the end is counted as well.
    return vfs_types::fn_stream<ByteChunk>([left, polls, next = size_t(0)](const Waker&) mutable {
        ++*polls;
        if (next == left->size()) return vfs_types::StreamPoll<ByteChunk>::ended();
        return vfs_types::StreamPoll<ByteChunk>::item(ByteChunk::copy_of((*left)[next++]));
    });
}

TEST(Producer, AGuestReadTakesFromOneChunkAtMostItsRoom) {
    Reader r;
    int polls = 0;
    std::optional<TermValue> result;
    // The third argument is a completion that is ready from the start. Its error must still wait
    // until the data has been read to its end.
    auto producer = std::make_shared<ByteChunkProducer>(
        chunks({iota(0, 10), iota(10, 3)}, &polls), [&](TermValue v) { result = v; },
        vfs_types::ready_future<TermValue>(std::unexpected(ErrorCode::NoEntry)));
    r.take(byte_chunk_producer(producer));
    EXPECT_EQ(r.read(0), 0u);  // a read of nothing leaves the data alone
    EXPECT_EQ(polls, 0);
    EXPECT_EQ(r.read(4), 4u << 4);
    EXPECT_EQ(r.read(4), 4u << 4);
    EXPECT_EQ(r.read(4), 2u << 4);  // the rest of the first chunk
    EXPECT_EQ(polls, 1);
    // The read before this one had room for 4 but gave only the 2 bytes left of the first chunk.
    // The second chunk is fetched by a read of its own: 10 bytes go as 4, 4, 2, then 3.
    EXPECT_EQ(r.read(4), 3u << 4);
    EXPECT_FALSE(result);
    EXPECT_EQ(r.read(4), 1u);  // the data ended: the completion's value goes to the slot
    EXPECT_EQ(result, TermValue(std::unexpected(ErrorCode::NoEntry)));
    EXPECT_EQ(r.got(), iota(0, 13));
}

TEST(Producer, AReadWaitsForDataThatIsNotThereYet) {
    Reader r;
    std::thread waker;
    int polls = 0;
    auto data = vfs_types::fn_stream<ByteChunk>([&](const Waker& wake) {
        // The first poll answers pending and starts a thread that wakes the reader later; the
        // second gives the data, the third the end. The waker is copied into the thread because
        // the reference lasts only for the call.
        if (polls++ == 0) {
            waker = std::thread([wake] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                wake.wake();
            });
            return vfs_types::StreamPoll<ByteChunk>::pending();
        }
        if (polls == 2)
            return vfs_types::StreamPoll<ByteChunk>::item(ByteChunk::copy_of(iota(7, 2)));
        return vfs_types::StreamPoll<ByteChunk>::ended();
    });
    r.take(byte_chunk_producer(std::make_shared<ByteChunkProducer>(std::move(data))));
    // The guest's read does not return empty-handed on pending: it sleeps until the wake and polls
    // again.
    EXPECT_EQ(r.read(8), 2u << 4);
    waker.join();
    EXPECT_EQ(r.read(8), 1u);
    EXPECT_EQ(r.got(), iota(7, 2));
}

TEST(Producer, AReaderThatGoesFirstInterruptsTheResultOnce) {
    Reader r;
    int polls = 0;
    std::vector<TermValue> results;
    ByteChunkProducer producer(chunks({iota(0, 4)}, &polls),
                               [&](TermValue v) { results.push_back(v); });
    component::CopyDest none;
    // Calls the producer as the runtime would when the guest's end is gone, with the last argument
    // true and no room to copy into.
    auto answer = producer.step(r.instance->store(), none, component::Waker(), true);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, StepResult::Cancelled);
    // A later result must be ignored, since the interruption has already been reported. The list
    // would show a second call.
    producer.finish_with({});
    EXPECT_EQ(results, std::vector<TermValue>{std::unexpected(ErrorCode::Interrupted)});
    EXPECT_EQ(polls, 0);
}

// ---- the queue, the wake and the term cells

TEST(MessageQueue, ATakeAnswersAMessageEmptyOrClosed) {
    using K = Taken<int>::Kind;
    auto [sender, receiver] = message_queue<int>();
    EXPECT_EQ(receiver.take().kind, K::Empty);
    {
        // A copy is a second sender. Its end at the close of this scope must not close the queue
        // while the first one lives.
        Sender<int> second = sender;
        EXPECT_TRUE(second.send(1));
        EXPECT_TRUE(sender.send(2));
    }
    auto first = receiver.take();
    ASSERT_EQ(first.kind, K::Message);
    EXPECT_EQ(first.message, 1);
    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.take().message, 2);  // what was sent still comes after the senders went
    EXPECT_EQ(receiver.take().kind, K::Closed);
}

TEST(MessageQueue, ASendWhoseReceiverIsGoneIsDropped) {
    auto [sender, receiver] = message_queue<std::shared_ptr<int>>();
    // The use count serves as a probe: a message that stays in the queue or leaks keeps it above
    // 1.
    auto left = std::make_shared<int>(1);
    EXPECT_TRUE(sender.send(left));
    { auto gone = std::move(receiver); }
    EXPECT_EQ(left.use_count(), 1);  // the queued message went with the receiver
    // Refused, and the copy made for the call is released rather than kept.
    EXPECT_FALSE(sender.send(left));
    EXPECT_EQ(left.use_count(), 1);
}

TEST(Wake, APokeCallsTheLastWakerOnce) {
    auto wake = Wake::make();
    int first = 0, second = 0;
    wake->poke();  // nothing registered: nothing happens
    wake->register_waker([&] { ++first; });
    // Takes the place of the first waker. Of the three pokes, the first finds none, the second
    // calls and removes this one, and the third finds none again.
    wake->register_waker([&] { ++second; });
    wake->poke();
    wake->poke();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
}

TEST(WakeDeathTest, AWakeAWakerFailedInStopsTheProgram) {
    auto wake = Wake::make();
    wake->register_waker([] { throw std::runtime_error("waker failed"); });
    // The exception leaves poke() and marks the wake as broken, so a later poke stops the program
    // instead of going on with a half-changed state.
    EXPECT_THROW(wake->poke(), std::runtime_error);
    // The dying statement runs in a child process, so this test itself carries on.
    EXPECT_DEATH(wake->poke(), "wake");
}

// A value whose copy fails: the waiter that copies it poisons the cell.
struct Fragile {
    // Declaring the copy constructor takes away the implicit default and move constructors, and
    // the test needs both to put a value into the cell.
    Fragile() = default;
    Fragile(const Fragile&) { throw std::runtime_error("copy failed"); }
    Fragile(Fragile&&) = default;
};

TEST(TermCellDeathTest, ACellAThreadFailedInStopsTheProgramWithItsText) {
    TermCell<Fragile> cell("read dir term");
    cell.set(Fragile());
    // Setting only moved the value; waiting copies it out and throws inside the cell. From then on
    // the cell stops the program with the name it was made with.
    EXPECT_THROW(cell.wait(), std::runtime_error);
    EXPECT_DEATH(cell.set(Fragile()), "read dir term");
}

TEST(TermFutureDeathTest, ATermFutureYieldsOnceAndBlocksUntilTheTermIsSet) {
    auto term = std::make_shared<SharedTerm>();
    auto future = term_future(term);
    std::thread setter([term] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        term->set(std::unexpected(ErrorCode::Busy));
    });
    // Although this is a poll with an idle waker, it does not answer pending: it blocks for the
    // roughly 20 ms until the other thread sets the term.
    EXPECT_EQ(future->poll(Waker::idle()), TermValue(std::unexpected(ErrorCode::Busy)));
    // Joined before the death check, which may fork the process and should not do so beside a
    // running thread.
    setter.join();
    EXPECT_DEATH(future->poll(Waker::idle()), "term future polled after it completed");
}

}  // namespace
}  // namespace orvane::plugin_host::vfs::guest_runtime
