// Streams and futures between a hand-written guest (guests/streams.wat) and the host's
// consumers and producers: byte batches both ways with partial commits, items carrying
// owned resources and strings, futures of results, host streams passed in and returned
// from an import, hostile copy arguments, and waits that only the host can end.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "guest_files.hpp"
#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/wit/vfs.hpp"
#include "orvane/plugin_host/wit/world.hpp"

namespace orvane::plugin_host {
namespace {

using component::CopyDest;
using component::CopySource;
using component::StepResult;
using component::TypeKind;
using component::Val;
using component::ValueType;

// Compared as a whole by the last test, so any change to the engine's wording shows up there.
constexpr const char* kDeadlock = "deadlock detected: event loop cannot make further progress";

component::TypeRef prim(TypeKind k) {
    return ValueType::primitive(k);
}
component::TypeRef byte_stream() {
    return ValueType::stream(prim(TypeKind::U8));
}
// WASI's directory entry, as the host's read-directory produces it.
component::TypeRef wasi_entry() {
    for (const auto& i : wit::wasi_imports()) {
        for (const auto& f : i.functions) {
            // The function's result is a tuple with the stream first, so elements[0] is the stream
            // and its element is the entry type. Taking it from the import table spares the test a
            // second copy of the definition.
            if (f.name == "[method]descriptor.read-directory")
                return f.result->elements[0]->element;
        }
    }
    throw std::runtime_error("no read-directory descriptor");
}

// What a consumer saw: each batch, and whether the end came.
struct Batches {
    std::vector<std::vector<uint8_t>> batches;
    bool finished = false;
    std::optional<Error> failure;
    // The returned function keeps a pointer to this object, so the object must stay where it is
    // until the stream has ended.
    component::Consumer consumer() {
        return [this](wasm::Store&, CopySource& from,
                      bool finish) -> std::expected<StepResult, Error> {
            // This call reports the end of the stream and brings no items. After an ordinary drop
            // the failure is empty; after a trap it holds the error that ended the instance.
            if (finish) {
                finished = true;
                failure = from.failure;
                return StepResult::Completed;
            }
            // Takes all that is offered, so each guest write is recorded as one batch.
            auto bytes = from.read_bytes(from.count);
            if (!bytes) return std::unexpected(bytes.error());
            batches.emplace_back(bytes->begin(), bytes->end());
            return StepResult::Completed;
        };
    }
};

struct Guest {
    Guest() {
        using component::FunctionType;
        // The imports must be defined before the instance is made from the linker. Both callbacks
        // capture this, so a Guest must not be copied or moved.
        component::Linker linker;
        EXPECT_TRUE(linker.define_instance("host"));
        EXPECT_TRUE(linker.define_func(
            "host", "log", FunctionType{{{"v", prim(TypeKind::U32)}}, nullptr, false},
            component::HostFunction([this](component::HostCall&, std::vector<Val>& args)
                                        -> std::expected<std::optional<Val>, Error> {
                logged.push_back(uint32_t(args.at(0).as_unsigned()));
                return std::nullopt;
            })));
        // A result without a success value and with a byte as its error, which lets the import
        // hand the guest a plain error code next to the stream.
        const auto done_type = ValueType::future(ValueType::result(nullptr, prim(TypeKind::U8)));
        EXPECT_TRUE(linker.define_func(
            "host", "source", FunctionType{{}, ValueType::tuple({byte_stream(), done_type}), false},
            component::HostFunction([this, done_type](component::HostCall& call, std::vector<Val>&)
                                        -> std::expected<std::optional<Val>, Error> {
                // source_bytes is copied when the guest calls the import, not when the linker is
                // set up, so a test may fill it after construction.
                auto data = call.instance.produce(byte_stream(), feed(source_bytes));
                if (!data) return std::unexpected(data.error());
                auto done =
                    call.instance.produce(done_type,
                                          [](wasm::Store&, CopyDest& to, const component::Waker&,
                                             bool finish) -> std::expected<StepResult, Error> {
                                              // The producer keeps nothing between calls, so there
                                              // is nothing to release at the end.
                                              if (finish) return StepResult::Completed;
                                              // A future carries a single value, so one write of
                                              // error 4 answers it in full.
                                              auto put = to.write({Val::err(Val::u8(4))});
                                              if (!put) return std::unexpected(put.error());
                                              return StepResult::Completed;
                                          });
                if (!done) return std::unexpected(done.error());
                return Val::tuple(
                    {Val::handle(TypeKind::Stream, *data), Val::handle(TypeKind::Future, *done)});
            })));
        auto store = host().engine()->new_store();
        if (!store) throw std::runtime_error(store.error().message());
        auto made = component::Instance::make(compiled_guest("streams")->shared_component(), linker,
                                              std::move(*store), table);
        if (!made) throw std::runtime_error(made.error().chain());
        instance = std::move(*made);
    }

    // A producer of `bytes`, at most `chunk` per read, ending the stream after them.
    component::Producer feed(std::vector<uint8_t> bytes, uint32_t chunk = 1u << 30) {
        // What is left must survive from one read to the next and shrink on the way. A lambda that
        // is not mutable cannot change its own captures, so the bytes sit behind a shared_ptr.
        auto left = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
        return [left, chunk](wasm::Store&, CopyDest& to, const component::Waker&,
                             bool finish) -> std::expected<StepResult, Error> {
            if (finish) return StepResult::Completed;
            // The end is reported only when a read finds nothing left, so the guest learns of it
            // one read after the last bytes.
            if (left->empty()) return StepResult::Dropped;
            // The smallest of the three limits wins: with room for 16, a chunk of 3 and 8 bytes
            // left, n is 3 and 5 bytes wait for the next read.
            const uint32_t n = std::min({to.room, chunk, uint32_t(left->size())});
            std::copy_n(left->begin(), n, to.bytes.begin());
            left->erase(left->begin(), left->begin() + n);
            // Filling the buffer is not enough: commit tells the stream how many of its bytes
            // count as delivered.
            auto committed = to.commit(n);
            if (!committed) return std::unexpected(committed.error());
            return StepResult::Completed;
        };
    }

    // Returns the error of a trapped call to the test, since several tests expect one. A missing
    // export is a mistake in the test itself and throws.
    std::expected<std::optional<Val>, Error> call(const std::string& name,
                                                  std::vector<Val> args = {}) {
        auto f = instance->func(name);
        if (!f) throw std::runtime_error("no export " + name);
        return instance->call(*f, args);
    }
    // Unlike call, this gives back the pending call without waiting for its end, so a test can do
    // other work first and finish it with run_until.
    component::PendingCall start(const std::string& name, std::vector<Val> args = {}) {
        auto pending = instance->start(*instance->func(name), args);
        if (!pending) throw std::runtime_error(pending.error().message());
        return *pending;
    }
    // For exports that return one number or handle. A trap and an empty result both throw with the
    // export's name, so callers can compare the value directly.
    uint64_t number(const std::string& name, std::vector<Val> args = {}) {
        auto got = call(name, std::move(args));
        if (!got) throw std::runtime_error(name + ": " + got.error().message());
        if (!*got) throw std::runtime_error(name + " gave nothing");
        return (*got)->bits;
    }
    uint32_t handle(const std::string& name) { return uint32_t(number(name)); }
    // Fetches the bytes the guest has collected over all its reads so far, which lets a test check
    // the content after several partial copies.
    std::vector<uint8_t> got() {
        auto v = call("got");
        if (!v || !*v) throw std::runtime_error("got failed");
        std::vector<uint8_t> out;
        for (const Val& b : (*v)->items)
            out.push_back(uint8_t(b.bits));
        return out;
    }

    std::vector<uint32_t> logged;
    std::vector<uint8_t> source_bytes;
    // Declared before the instance, so it is destroyed after it: members go in reverse order, and
    // the instance works with this table to its end.
    component::HandleTable table;
    std::unique_ptr<component::Instance> instance;
};

// The values wrap to 0 after 255, as the cast keeps the low eight bits.
std::vector<uint8_t> iota(uint8_t from, size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t(from + i);
    return v;
}

TEST(Streams, GuestWritesReachTheConsumerAsTheirBatchesThenTheEnd) {
    Guest g;
    Batches seen;
    // The consumer is attached before the first write, so the writes below find a reader and
    // complete at once.
    ASSERT_TRUE(g.instance->consume(g.handle("bytes-new"), seen.consumer()));
    // A copy result holds the item count above its low four bits and the status in them. Three
    // bytes with COMPLETED, which is 0, give 3 << 4 = 48.
    EXPECT_EQ(g.number("bytes-write", {Val::u32(3)}), 3u << 4);
    EXPECT_EQ(g.number("bytes-write", {Val::u32(10)}), 10u << 4);
    EXPECT_EQ(g.number("bytes-write", {Val::u32(1)}), 1u << 4);
    EXPECT_FALSE(seen.finished);
    ASSERT_TRUE(g.call("bytes-drop"));
    // The consumer may hear of the drop only when the event loop runs, so the test drives the loop
    // until the end arrives.
    ASSERT_TRUE(g.instance->run_until([&] { return seen.finished; }));
    EXPECT_FALSE(seen.failure);
    ASSERT_EQ(seen.batches.size(), 3u);
    // The guest goes on counting from one write to the next: 0 to 2, then 3 to 12, then 13. A lost
    // or repeated byte would shift the later batches.
    EXPECT_EQ(seen.batches[0], iota(0, 3));
    EXPECT_EQ(seen.batches[1], iota(3, 10));
    EXPECT_EQ(seen.batches[2], iota(13, 1));
}

TEST(Streams, ItemsWithoutValuesReachTheHostInBatchesItCanHold) {
    // They take no guest memory, so the guest's count bounds nothing: one write of the
    // most a buffer may hold arrives in batches of a bounded size.
    Guest g;
    std::vector<size_t> batches;
    ASSERT_TRUE(g.instance->consume(
        g.handle("units"),
        [&](wasm::Store&, CopySource& from, bool finish) -> std::expected<StepResult, Error> {
            if (finish) return StepResult::Completed;
            auto read = from.read(from.count);
            if (!read) return std::unexpected(read.error());
            batches.push_back(read->size());
            return StepResult::Completed;
        }));
    // 2^28 - 1 is the longest buffer a copy may name; one more item would trap, as the hostile
    // cases below show.
    const uint32_t most = (1u << 28) - 1;
    const uint64_t wrote = g.number("units-write", {Val::u32(most)});
    ASSERT_EQ(batches.size(), 1u);
    EXPECT_LE(batches[0], 1u << 16);
    // The guest is told how many items were taken and not how many it offered, so it can write the
    // rest again. A batch of 65536 gives 65536 << 4 = 1048576.
    EXPECT_EQ(wrote, uint64_t(batches[0]) << 4);
}

TEST(Streams, AProducerFeedsReadsOfMoreAndLessRoomAndKeepsWhatItDidNotCommit) {
    Guest g;
    // Commits at most 3 a read: fewer than a big read's room; the rest waits for later reads.
    auto in = g.instance->produce(byte_stream(), g.feed(iota(50, 10), 3));
    ASSERT_TRUE(in);
    // Moves the readable end of the host's stream into the guest, which reads from it in the calls
    // below.
    ASSERT_TRUE(g.call("take", {Val::handle(TypeKind::Stream, *in)}));
    // The ten bytes go out as 2, 3, 3 and 2. The first read is limited by its own room, the next
    // two by the chunk of 3, and the fourth by what is left.
    EXPECT_EQ(g.number("read", {Val::u32(2)}), 2u << 4);   // less room than the producer has
    EXPECT_EQ(g.number("read", {Val::u32(16)}), 3u << 4);  // more room: a partial commit
    EXPECT_EQ(g.number("read", {Val::u32(16)}), 3u << 4);
    EXPECT_EQ(g.number("read", {Val::u32(16)}), 2u << 4);
    EXPECT_EQ(g.number("read", {Val::u32(16)}), 1u);  // DROPPED: the producer ended it
    // The four pieces join without a gap or a repeat, so bytes that were not committed stayed in
    // the producer.
    EXPECT_EQ(g.got(), iota(50, 10));
}

TEST(Streams, TheWorldsOpenStatusBringsAnOwnedDescriptorAsItsCxxType) {
    Guest g;
    std::vector<Val> items;
    ASSERT_TRUE(g.instance->consume(
        g.handle("vfs-open"),
        [&](wasm::Store&, CopySource& from, bool finish) -> std::expected<StepResult, Error> {
            if (finish) return StepResult::Completed;
            auto read = from.read(from.count);
            if (!read) return std::unexpected(read.error());
            items.insert(items.end(), read->begin(), read->end());
            return StepResult::Completed;
        }));
    EXPECT_EQ(g.number("vfs-open-write"), 1u << 4);
    ASSERT_EQ(items.size(), 1u);
    // Converts the untyped value into the C++ type. A shape that does not fit comes back as an
    // error and is printed by the assertion.
    auto status = wit::Wit<wit::OpenStatus>::from_val(items[0]);
    ASSERT_TRUE(status) << status.error().message();
    const auto* ready = std::get_if<wit::OpenStatus::Ready>(&status->value);
    ASSERT_TRUE(ready);
    ASSERT_TRUE(ready->value.fs_info);
    EXPECT_EQ(ready->value.fs_info->kind, wit::FsKind::Remote);
    EXPECT_TRUE(ready->value.fs_info->capabilities.writable);
    EXPECT_FALSE(ready->value.fs_info->capabilities.trash);
    EXPECT_EQ(ready->value.fs_info->hints, std::vector<wit::Hint>{wit::Hint::StreamBacked});
    // The descriptor moved to the host with the item, so the host now owns this handle and has to
    // drop it.
    const uint32_t descriptor = ready->value.descriptor.handle;
    // Lends the descriptor for one method call. A borrow leaves ownership with the host, so the
    // handle is still valid for the drop below.
    EXPECT_EQ(g.number("[method]descriptor.name", {Val::handle(TypeKind::Borrow, descriptor)}),
              105u);
    // The drop reaches the guest, which logs it. Exactly one entry shows that the resource was
    // released once, and not already when the item was read or the method returned.
    ASSERT_TRUE(g.instance->drop(descriptor));
    EXPECT_EQ(g.logged, std::vector<uint32_t>{5});
}

TEST(Streams, AnItemTheHostDidNotReadStaysWithTheGuest) {
    Guest g;
    std::vector<Val> items;
    ASSERT_TRUE(g.instance->consume(
        g.handle("open-new"),
        [&](wasm::Store&, CopySource& from, bool finish) -> std::expected<StepResult, Error> {
            if (finish) return StepResult::Completed;
            // Reads one item although the guest offers two, to see what becomes of the other.
            auto read = from.read(1);
            if (!read) return std::unexpected(read.error());
            items.insert(items.end(), read->begin(), read->end());
            return StepResult::Completed;
        }));
    EXPECT_EQ(g.number("open-write2"), 1u << 4);  // one of the two went
    ASSERT_EQ(items.size(), 1u);
    // The guest can still use the second descriptor, because a handle leaves its table only when
    // the host reads the item that carries it.
    EXPECT_EQ(g.number("open-second"), 8u);
    EXPECT_EQ(g.table.live(), 1u);  // only the first descriptor moved to the host
}

TEST(Streams, AFutureOfADirectoryReadGivesTheResultOrTheError) {
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "error" : "result");
        Guest g;
        std::optional<Val> value;
        ASSERT_TRUE(g.instance->consume(
            g.handle("dir-future"),
            [&](wasm::Store&, CopySource& from, bool finish) -> std::expected<StepResult, Error> {
                if (finish) return StepResult::Completed;
                // A future has one value, so one item is all there is to read.
                auto read = from.read(1);
                if (!read) return std::unexpected(read.error());
                value = read->at(0);
                return StepResult::Completed;
            }));
        // A future's write result has no count, so success is plain 0 where a stream would give 1
        // << 4.
        EXPECT_EQ(g.number("dir-write", {Val::boolean(fail)}), 0u);  // COMPLETED
        ASSERT_TRUE(value);
        using Got = std::expected<wit::Own<wit::ReadDirectoryResultResource>, wit::ErrorCode>;
        // Two results are nested here: the outer one says whether the value could be converted,
        // the inner one is what the guest sent.
        auto got = wit::Wit<Got>::from_val(*value);
        ASSERT_TRUE(got) << got.error().message();
        if (fail) {
            ASSERT_FALSE(*got);
            EXPECT_EQ(got->error(), wit::ErrorCode{wit::ErrorCode::NoEntry{}});
            // The error case carries no resource, so nothing has to be dropped.
            continue;
        }
        ASSERT_TRUE(*got);
        // The host owns the resource inside the result. Dropping it makes the guest log once,
        // which the next line checks.
        ASSERT_TRUE(g.instance->drop((*got)->handle));
        EXPECT_EQ(g.logged, std::vector<uint32_t>{1009});
    }
}

TEST(Streams, DirectoryEntriesCrossBothWays) {
    Guest g;
    std::vector<Val> out;
    bool ended = false;
    ASSERT_TRUE(g.instance->consume(
        g.handle("entries-new"),
        [&](wasm::Store&, CopySource& from, bool finish) -> std::expected<StepResult, Error> {
            if (finish) {
                ended = true;
                return StepResult::Completed;
            }
            auto read = from.read(from.count);
            if (!read) return std::unexpected(read.error());
            out.insert(out.end(), read->begin(), read->end());
            return StepResult::Completed;
        }));
    EXPECT_EQ(g.number("entries-write"), 2u << 4);
    ASSERT_TRUE(g.instance->run_until([&] { return ended; }));
    ASSERT_EQ(out.size(), 2u);
    // The enumeration is compared by its case index and the optional size by its content; the
    // second entry shows an option without a value.
    EXPECT_EQ(out[0],
              Val::record({Val::string("alpha"), Val::enumeration(0), Val::option(Val::u64(42))}));
    EXPECT_EQ(out[1], Val::record({Val::string("beta"), Val::enumeration(1), Val::option({})}));

    // Host to guest: the names land in memory the reader's realloc gave, three at a read.
    std::vector<Val> entries;
    // Entries 0 and 2 get case 5 and entry 1 gets case 2, all without a payload. Entries 3 and 4
    // share case 7, whose payload is itself optional, once filled and once empty.
    for (int i = 0; i < 5; ++i) {
        // regular-file, directory, and other with and without its name
        const Val type = i == 3   ? Val::variant(7, Val::option(Val::string("door")))
                         : i == 4 ? Val::variant(7, Val::option(std::nullopt))
                                  : Val::variant(i % 2 ? 2 : 5, std::nullopt);
        entries.push_back(Val::record({type, Val::string("name-" + std::to_string(i))}));
    }
    // The producer empties this copy while entries stays whole for the comparison at the end.
    auto left = std::make_shared<std::vector<Val>>(entries);
    auto in = g.instance->produce(
        ValueType::stream(wasi_entry()),
        [left](wasm::Store&, CopyDest& to, const component::Waker&,
               bool finish) -> std::expected<StepResult, Error> {
            if (finish) return StepResult::Completed;
            if (left->empty()) return StepResult::Dropped;
            // Offers no more than the reader has room for. With five entries and three at a read,
            // the calls write 3, then 2, and the next one reports the end.
            const size_t n = std::min<size_t>(to.room, left->size());
            // The entries are removed only after the write succeeded, so a failed write leaves the
            // queue as it was.
            auto put = to.write(std::vector<Val>(left->begin(), left->begin() + ptrdiff_t(n)));
            if (!put) return std::unexpected(put.error());
            left->erase(left->begin(), left->begin() + ptrdiff_t(n));
            return StepResult::Completed;
        });
    ASSERT_TRUE(in);
    auto back = g.call("wentries-read", {Val::handle(TypeKind::Stream, *in)});
    ASSERT_TRUE(back) << back.error().message();
    // Comparing the whole list checks the order, the strings and the nested options at once.
    EXPECT_EQ((*back)->items, entries);
}

TEST(Streams, TheWorldsDirectoryEntryArrivesAsItsCxxType) {
    Guest g;
    std::vector<Val> out;
    ASSERT_TRUE(g.instance->consume(
        g.handle("vfs-entry"),
        [&](wasm::Store&, CopySource& from, bool finish) -> std::expected<StepResult, Error> {
            if (finish) return StepResult::Completed;
            auto read = from.read(from.count);
            if (!read) return std::unexpected(read.error());
            out.insert(out.end(), read->begin(), read->end());
            return StepResult::Completed;
        }));
    EXPECT_EQ(g.number("vfs-entry-write"), 1u << 4);
    ASSERT_EQ(out.size(), 1u);
    // Converts to the world's own entry type, so field order and case numbers of the C++
    // definition are checked against what the guest wrote.
    auto entry = wit::Wit<wit::DirectoryEntry>::from_val(out[0]);
    ASSERT_TRUE(entry) << entry.error().message();
    wit::DirectoryEntry want;
    want.name = "gamma";
    want.type.value = wit::DescriptorType::RegularFile{};
    want.stat = wit::FileStat{};
    want.stat->size = 99;
    EXPECT_EQ(*entry, want);

    // And back into a guest, typed by the world's descriptor; strings through its realloc.
    using Entry = wit::Wit<wit::DirectoryEntry>;
    // Starts from three equal entries and changes two. The second fills optional strings and a
    // nested record in its stat; the third has a type with a string payload and no stat at all.
    std::vector<wit::DirectoryEntry> sent(3, want);
    sent[1].name = "delta";
    sent[1].stat->mime_type = "text/plain";
    sent[1].stat->owner = wit::Principal{7, "root"};
    sent[2].name = "epsilon";
    sent[2].type.value = wit::DescriptorType::Other{"door"};
    sent[2].stat.reset();
    auto left = std::make_shared<std::vector<wit::DirectoryEntry>>(sent);
    auto in = g.instance->produce(ValueType::stream(Entry::type()),
                                  [left](wasm::Store&, CopyDest& to, const component::Waker&,
                                         bool finish) -> std::expected<StepResult, Error> {
                                      if (finish) return StepResult::Completed;
                                      if (left->empty()) return StepResult::Dropped;
                                      std::vector<Val> items;
                                      // Fills the batch up to the reader's room and leaves the
                                      // remaining entries for the next call.
                                      while (!left->empty() && items.size() < to.room) {
                                          items.push_back(Entry::to_val(left->front()));
                                          left->erase(left->begin());
                                      }
                                      auto put = to.write(items);
                                      if (!put) return std::unexpected(put.error());
                                      return StepResult::Completed;
                                  });
    ASSERT_TRUE(in) << in.error().message();
    auto back = g.call("vfs-entries-read", {Val::handle(TypeKind::Stream, *in)});
    ASSERT_TRUE(back) << back.error().message();
    std::vector<wit::DirectoryEntry> received;
    // Each entry is converted back before the comparison, so a mismatch is found in terms of the
    // C++ type and not of raw values.
    for (const Val& v : (*back)->items) {
        auto e = Entry::from_val(v);
        ASSERT_TRUE(e) << e.error().message();
        received.push_back(*e);
    }
    EXPECT_EQ(received, sent);
}

TEST(Streams, HostStreamsGoInAsArgumentsAndComeBackFromAnImport) {
    Guest g;
    auto data = g.instance->produce(byte_stream(), g.feed(iota(1, 20)));
    ASSERT_TRUE(data);
    // One call reads the host's stream to its end and returns the number of bytes, so the
    // producer's end signal must arrive for it to finish.
    EXPECT_EQ(g.number("sink", {Val::handle(TypeKind::Stream, *data)}), 20u);
    EXPECT_EQ(g.got(), iota(1, 20));

    // A second instance takes the other way in: here the guest asks the host's source import for
    // the stream and the future.
    Guest pulling;
    pulling.source_bytes = iota(9, 12);
    // 12 bytes, then the future's error 4: 1000 * (1 + 4).
    EXPECT_EQ(pulling.number("pull"), 5012u);
    EXPECT_EQ(pulling.got(), iota(9, 12));
}

TEST(Streams, CopyResultsAndTrapsOfCancelsDropsAndDoneEnds) {
    struct Case {
        uint32_t which;
        const char* what;
        std::optional<uint32_t> result;  // none: the trap below
        const char* text = nullptr;
    };
    // The expected numbers use the same packing as the copy results above: cancelling after 3 of 8
    // bytes gives (3 << 4) | 2 = 50. Cases without a number must trap with the given text.
    const Case cases[] = {
        {0, "cancel a blocked read", 2u},  // CANCELLED, nothing copied
        {1, "cancel a blocked write", 2u},
        {2, "cancel a read after 3 of 8", (3u << 4) | 2u},  // CANCELLED with its count
        {3, "drop a busy end", std::nullopt, "cannot remove busy stream"},
        {4, "the writer drops under a read", 1u},  // DROPPED
        {5, "read after DROPPED", std::nullopt,
         "cannot read from stream after being notified that the writable end dropped"},
        {6, "write a future twice", std::nullopt,
         "cannot write to future after previous write succeeded"},
        {7, "a future's value", 5u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A trap locks its instance for good, so each case needs a new one.
        Guest g;
        auto got = g.call("copies", {Val::u32(c.which)});
        if (c.result) {
            ASSERT_TRUE(got) << got.error().message();
            EXPECT_EQ((*got)->as_unsigned(), *c.result);
            continue;
        }
        // From here on the case expects a trap. Its text is searched for within the message, since
        // the message may say more around it.
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().message().find(c.text), std::string::npos) << got.error().message();
        EXPECT_TRUE(g.instance->locked());
    }
}

TEST(Streams, HostileCopyArgumentsTrapBeforeAnythingMoves) {
    struct Case {
        uint32_t which;
        const char* text;
    };
    // Each number picks one bad copy in the guest: a pointer, an alignment, a size, a handle or a
    // length that the host must refuse.
    const Case cases[] = {
        {0, "pointer out of bounds of memory"},
        {1, "unaligned pointer"},
        {2, "pointer out of bounds of memory"},  // 32-byte items: the size overflows 32 bits
        {3, "unknown handle index 99"},
        {4, "is not the writable end of a stream"},
        {5, "stream buffer longer than 2^28 - 1 items"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.which);
        Guest g;
        Batches seen;
        // A live consumer is attached so that any byte that did move would show up in its batches.
        ASSERT_TRUE(g.instance->consume(g.handle("bytes-new"), seen.consumer()));
        auto got = g.call("hostile", {Val::u32(c.which)});
        ASSERT_FALSE(got);
        EXPECT_NE(got.error().message().find(c.text), std::string::npos) << got.error().message();
        EXPECT_TRUE(g.instance->locked());
        // The trap ended the consumer's stream rather than leaving it waiting.
        EXPECT_TRUE(seen.finished);
        // The consumer gets the same error as the caller, so host code that watches only the
        // stream can still tell a trap from an ordinary end.
        ASSERT_TRUE(seen.failure);
        EXPECT_EQ(seen.failure->message(), got.error().message());
        EXPECT_TRUE(seen.batches.empty());
    }
}

TEST(Streams, ASyncReadWaitsForAProducerWokenFromAnotherThreadAndKeepsOtherTasksOut) {
    Guest g;
    std::atomic<int> calls = 0;
    std::thread poker;
    auto in =
        g.instance->produce(byte_stream(),
                            [&](wasm::Store&, CopyDest& to, const component::Waker& wake,
                                bool finish) -> std::expected<StepResult, Error> {
                                if (finish) return StepResult::Completed;
                                // The first call has no data: it starts the thread and answers
                                // NotReady, which leaves the guest's read blocked. The wake makes
                                // the host ask again, and the second call delivers the byte.
                                if (calls++ == 0) {
                                    // The waker is captured by value, because the thread uses it
                                    // after this call has returned and its reference parameter is
                                    // gone.
                                    poker = std::thread([wake] {
                                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                        wake();
                                    });
                                    return StepResult::NotReady;
                                }
                                // The guest's read below has room for 4 bytes, so writing one is
                                // within the buffer.
                                to.bytes[0] = 77;
                                auto committed = to.commit(1);
                                if (!committed) return std::unexpected(committed.error());
                                return StepResult::Completed;
                            });
    ASSERT_TRUE(in);
    ASSERT_TRUE(g.call("take", {Val::handle(TypeKind::Stream, *in)}));
    auto tick = g.start("tick");  // ready to run once the read lets it
    // Blocks for about 20 ms until the other thread wakes the producer, then returns with one byte
    // copied.
    EXPECT_EQ(g.number("read", {Val::u32(4)}), 1u << 4);
    // Must happen before poker goes out of scope, since destroying a thread that can still be
    // joined ends the process.
    poker.join();
    // Two calls exactly: one that was not ready and one after the wake, so the host does not poll
    // the producer in between.
    EXPECT_EQ(calls.load(), 2);
    // Shows that the event loop slept while it waited and did not spin.
    EXPECT_GE(g.instance->loop_stats().sleeps, 1u);
    ASSERT_TRUE(g.instance->run_until(tick));
    EXPECT_EQ(g.number("trace"), 12u);  // the read finished before the tick ran
    EXPECT_EQ(g.got(), std::vector<uint8_t>{77});
}

TEST(Streams, AReadThatNobodyCanAnswerIsStuck) {
    Guest g;
    // No producer, timer or other task is left that could finish this read. The loop notices that
    // and fails the call, where waiting would hang the test.
    auto got = g.call("self-read");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), kDeadlock);
}

}  // namespace
}  // namespace orvane::plugin_host
