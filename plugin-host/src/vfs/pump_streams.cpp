// The pumps and the set-up that connects a guest's streams and futures to them.

#include <fmt/format.h>

#include "orvane/plugin_host/vfs/pump.hpp"

namespace orvane::plugin_host::vfs::guest_runtime {

namespace {

// Merges several lambdas into one visitor; std::visit then picks the call operator that matches
// the message's type, and a message type without a lambda fails to compile.
template <class... F>
struct Overload : F... {
    using F::operator()...;
};

// A guest term without an error becomes the empty, successful TermValue; an error is converted to
// the host's code.
TermValue term_from_guest(GuestTerm value) {
    if (value) return {};
    return std::unexpected(convert::error_code_from_guest(std::move(value.error())));
}

// Keeps just the message text of a runtime error, wrapped as a file-system error that callers of
// the set-up functions can return.
ErrorCode refused(const Error& error) {
    return ErrorCode::other(error.message());
}

// Drops a handle the set-up did not hand over; it may already be gone.
void drop_unused(component::Instance& instance, uint32_t handle) {
    (void)instance.drop(handle);
}

// A queue and the shared parts of one pump.
template <class T>
struct Channel {
    // The consumers get copies of the sender and of the shared wake and stop flag, while the
    // receiver is moved into the pump. The sender kept here goes away when the set-up function
    // returns, so from then on the channel itself no longer holds the queue open.
    Channel() : queue(message_queue<PumpMsg<T>>()) {}
    std::pair<Sender<PumpMsg<T>>, Receiver<PumpMsg<T>>> queue;
    std::shared_ptr<Wake> wake = Wake::make();
    StopFlag stop = make_stop_flag();
};

// Entry streams go through pipe_guest_stream, the others straight to the runtime.
template <class T>
std::expected<void, Error> consume_items(component::Instance& instance, uint32_t stream,
                                         Channel<T>& channel) {
    // Both branches attach an ItemConsumer to the same three channel parts; the entry branch also
    // has to turn pipe_guest_stream's string error back into an Error.
    if constexpr (std::is_same_v<T, wit::DirectoryEntry>) {
        auto piped =
            pipe_guest_stream(instance, stream, channel.queue.first, channel.wake, channel.stop);
        if (!piped) return std::unexpected(Error(std::move(piped.error())));
        return {};
    } else {
        return instance.consume(stream,
                                ItemConsumer<T>(channel.queue.first, channel.wake, channel.stop));
    }
}

// Attaches the stream's ItemConsumer and, with a future, its term consumer.
template <class T, class FutureConsumer>
vfs_types::FsResult<void> attach(component::Instance& instance, Channel<T>& channel,
                                 uint32_t stream, std::optional<uint32_t> future) {
    // The items go first, because a failure here leaves both handles with the set-up and both have
    // to be dropped.
    auto items = consume_items(instance, stream, channel);
    if (!items) {
        drop_unused(instance, stream);
        if (future) drop_unused(instance, *future);
        return std::unexpected(refused(items.error()));
    }
    if (!future) return {};
    auto term = instance.consume(*future, FutureConsumer(channel.queue.first, channel.wake));
    // By now the stream has been handed to its consumer, so the future is the one handle left to
    // drop.
    if (!term) {
        drop_unused(instance, *future);
        return std::unexpected(refused(term.error()));
    }
    return {};
}

}  // namespace

// Takes the channel parts one by one instead of a Channel, which is private to this source file,
// and reports a refusal as plain text.
std::expected<void, std::string> pipe_guest_stream(component::Instance& instance, uint32_t handle,
                                                   Sender<PumpMsg<wit::DirectoryEntry>> sender,
                                                   std::shared_ptr<Wake> wake, StopFlag stop) {
    auto consumed = instance.consume(
        handle,
        ItemConsumer<wit::DirectoryEntry>(std::move(sender), std::move(wake), std::move(stop)));
    if (!consumed) return std::unexpected(consumed.error().to_string());
    return {};
}

// ---- BytePump and DirPump

template <class T>
ItemPump<T>::ItemPump(Receiver<PumpMsg<T>> receiver, std::shared_ptr<Wake> wake, StopFlag stop,
                      std::shared_ptr<SharedTerm> term, RunLoop run)
    : receiver_(std::move(receiver)),
      wake_(std::move(wake)),
      stop_(std::move(stop)),
      term_(std::move(term)),
      run_(std::move(run)) {}

// Dropping the pump early tells the guest's side to stop and settles the term. The flag is raised
// before the poke, so whoever wakes up already sees it. A term received but not yet published is
// used; without one the outcome is Interrupted.
template <class T>
ItemPump<T>::~ItemPump() {
    stop_->exchange(true);
    wake_->poke();
    // A term that came before the stream's end is the stream's outcome all the same.
    if (!finished_)
        term_->set(pending_ ? std::move(*pending_) : std::unexpected(ErrorCode::Interrupted));
}

// Publishes the outcome and ends the stream. With no term received, as when the queue closes
// early, the outcome is success. Setting finished_ keeps the destructor from setting the term a
// second time.
template <class T>
vfs_types::StreamPoll<typename ItemPump<T>::Out> ItemPump<T>::finish() {
    term_->set(pending_ ? std::move(*pending_) : TermValue());
    pending_.reset();
    finished_ = true;
    return vfs_types::StreamPoll<Out>::ended();
}

template <class T>
vfs_types::StreamPoll<typename ItemPump<T>::Out> ItemPump<T>::poll_next(const vfs_types::Waker&) {
    using Poll = vfs_types::StreamPoll<Out>;
    using Msg = PumpMsg<T>;
    // The end of the stream and its term come as separate messages in either order, and the pump
    // finishes once it has both. For Items, Term, End the items go out first, the term waits in
    // pending_, and End triggers finish(). For Items, End, Term it is the term that does.
    for (;;) {
        // Queued entries go out before another message is read, so whenever finish() runs below,
        // items_ is empty and no entry is cut off.
        if (!items_.empty()) {
            Out item = std::move(items_.front());
            items_.pop_front();
            return Poll::item(std::move(item));
        }
        if (finished_) return Poll::ended();
        if (ended_ && pending_) return finish();
        auto next = next_message(receiver_, *wake_, stop_.get(), run_);
        // A failed wait overrides a term received earlier and ends the stream at once, without
        // waiting for End.
        if (!next) {
            pending_ = std::unexpected(next.error());
            ended_ = true;
            return finish();
        }
        if (next->kind == Taken<Msg>::Kind::Closed) return finish();
        std::optional<Poll> answer;
        std::visit(
            Overload{
                [&](typename Msg::Items& batch) {
                    // Bytes skip items_: a batch is passed on whole as one chunk. An empty batch
                    // gives no answer, so the loop reads the next message instead of yielding an
                    // empty chunk. Entries are queued one by one and handed out from the top of
                    // the loop.
                    if constexpr (std::is_same_v<T, uint8_t>) {
                        if (!batch.items.empty()) answer = Poll::item(std::move(batch.items));
                    } else {
                        for (auto& entry : batch.items)
                            items_.push_back(convert::directory_entry_from_guest(std::move(entry)));
                    }
                },
                [&](typename Msg::End&) {
                    ended_ = true;
                    if (pending_) answer = finish();
                },
                [&](typename Msg::Term& term) {
                    // The term alone does not end the stream, since items sent before End may
                    // still follow it.
                    pending_ = term_from_guest(std::move(term.value));
                    if (ended_) answer = finish();
                },
                [&](typename Msg::ReadDir&) {},
            },
            next->message->value);
        if (answer) return std::move(*answer);
    }
}

// The member templates are defined in this source file, so any item type used elsewhere needs its
// instantiation here.
template class ItemPump<uint8_t>;
template class ItemPump<wit::DirectoryEntry>;

// ---- ReadDirPump

ReadDirPump::ReadDirPump(Receiver<PumpMsg<wit::DirectoryEntry>> receiver,
                         std::shared_ptr<Wake> wake, StopFlag stop,
                         std::shared_ptr<SharedReadDirTerm> term, RunLoop run,
                         ReadDirResultFn wrap_result)
    : receiver_(std::move(receiver)),
      wake_(std::move(wake)),
      stop_(std::move(stop)),
      term_(std::move(term)),
      run_(std::move(run)),
      wrap_result_(std::move(wrap_result)) {}

// Same order as in ItemPump: the flag, then the poke. Unless finish() has run, the result future
// is settled with Interrupted, so its cell does not stay without a value.
ReadDirPump::~ReadDirPump() {
    stop_->exchange(true);
    wake_->poke();
    if (!finished_) term_->set(std::unexpected(ErrorCode::Interrupted));
}

// An error wins over a listing, so a wait that fails after the listing came still reports the
// failure. Unlike ItemPump, a stream that closes with neither is an error, because there is no
// listing to return.
vfs_types::StreamPoll<vfs_types::DirectoryEntry> ReadDirPump::finish() {
    if (pending_error_)
        term_->set(std::unexpected(*pending_error_));
    else if (listing_)
        term_->set(listing_);
    else
        term_->set(std::unexpected(ErrorCode::other("listing stream ended without result")));
    listing_.reset();
    finished_ = true;
    return vfs_types::StreamPoll<vfs_types::DirectoryEntry>::ended();
}

vfs_types::StreamPoll<vfs_types::DirectoryEntry> ReadDirPump::poll_next(const vfs_types::Waker&) {
    using Poll = vfs_types::StreamPoll<vfs_types::DirectoryEntry>;
    using Msg = PumpMsg<wit::DirectoryEntry>;
    // Works like ItemPump's loop, with the listing in the place of the term: success needs both
    // End and the listing, in either order, while a failed listing finishes the stream on its own.
    for (;;) {
        if (!items_.empty()) {
            vfs_types::DirectoryEntry item = std::move(items_.front());
            items_.pop_front();
            return Poll::item(std::move(item));
        }
        if (finished_) return Poll::ended();
        if (ended_ && (pending_error_ || listing_)) return finish();
        auto next = next_message(receiver_, *wake_, stop_.get(), run_);
        if (!next) {
            pending_error_ = next.error();
            ended_ = true;
            return finish();
        }
        if (next->kind == Taken<Msg>::Kind::Closed) return finish();
        std::optional<Poll> answer;
        std::visit(
            Overload{
                [&](Msg::Items& batch) {
                    for (auto& entry : batch.items)
                        items_.push_back(convert::directory_entry_from_guest(std::move(entry)));
                },
                [&](Msg::End&) {
                    ended_ = true;
                    if (pending_error_ || listing_) answer = finish();
                },
                [&](Msg::ReadDir& listing) {
                    if (!listing.value) {
                        // The listing failed: it ends here, whatever entries follow.
                        pending_error_ =
                            convert::error_code_from_guest(std::move(listing.value.error()));
                        ended_ = true;
                        answer = finish();
                        return;
                    }
                    // The wrapped listing is held back until End, so the result is published after
                    // the entries have been handed out.
                    listing_ = wrap_result_(*listing.value);
                    if (ended_) answer = finish();
                },
                [&](Msg::Term&) {},
            },
            next->message->value);
        if (answer) return std::move(*answer);
    }
}

// ---- OpenPump

OpenPump::OpenPump(Receiver<PumpMsg<wit::OpenStatus>> receiver, std::shared_ptr<Wake> wake,
                   StopFlag stop, RunLoop run, OpenDescriptorFn make_descriptor,
                   std::shared_ptr<MountSessionRegistry> sessions,
                   std::shared_ptr<MountSession> session)
    : receiver_(std::move(receiver)),
      wake_(std::move(wake)),
      stop_(std::move(stop)),
      run_(std::move(run)),
      make_descriptor_(std::move(make_descriptor)),
      sessions_(std::move(sessions)),
      session_(std::move(session)) {}

// There is no term to settle here; an open stream reports its outcome through its status items.
OpenPump::~OpenPump() {
    stop_->exchange(true);
    wake_->poke();
}

vfs_types::StreamPoll<vfs_types::OpenStatus> OpenPump::poll_next(const vfs_types::Waker&) {
    using Poll = vfs_types::StreamPoll<vfs_types::OpenStatus>;
    using Msg = PumpMsg<wit::OpenStatus>;
    for (;;) {
        if (!items_.empty()) {
            vfs_types::OpenStatus item = std::move(items_.front());
            items_.pop_front();
            return Poll::item(std::move(item));
        }
        if (done_) return Poll::ended();
        auto next = next_message(receiver_, *wake_, stop_.get(), run_);
        // With no completion future to carry the error, it goes out as a last Failed item; done_
        // then makes the following poll return the end.
        if (!next) {
            done_ = true;
            return Poll::item({vfs_types::OpenStatus::Failed{next.error()}});
        }
        if (next->kind == Taken<Msg>::Kind::Closed) {
            done_ = true;
            return Poll::ended();
        }
        auto* batch = std::get_if<Msg::Items>(&next->message->value);
        if (std::holds_alternative<Msg::End>(next->message->value)) {
            done_ = true;
            return Poll::ended();
        }
        // Term and ReadDir messages have no meaning for an open stream and are passed over.
        if (!batch) continue;
        for (wit::OpenStatus& status : batch->items) {
            std::shared_ptr<MountSession> session;
            // The mount session goes to the first Ready status. Of two Ready items, the first
            // descriptor is made with the session and the second with null, because session_ is
            // empty by then. Other statuses leave it in place for a later Ready.
            if (std::holds_alternative<wit::OpenStatus::Ready>(status.value) && session_) {
                session = std::move(session_);
                session_.reset();
                // Registered before the conversion below, so the session is already known to the
                // registry when make_descriptor_ runs. A null registry skips this step.
                if (sessions_) sessions_->register_session(session);
            }
            items_.push_back(convert::open_status_from_guest(
                std::move(status), [&](wit::Own<wit::FsDescriptorResource> descriptor) {
                    return make_descriptor_(descriptor, session);
                }));
        }
    }
}

// ---- set-up

namespace {

// A stream of T and its completion future, read through a Pump that hands its term over.
template <class T, class Pump, class Pair>
vfs_types::FsResult<Pair> start_term_pump(component::Instance& instance, uint32_t stream,
                                          uint32_t done, RunLoop run) {
    // Local to the set-up: on a refusal it is destroyed here, after attach() has dropped the
    // handles that were not taken over.
    Channel<T> channel;
    auto attached = attach<T, TermConsumer<T>>(instance, channel, stream, done);
    if (!attached) return std::unexpected(attached.error());
    auto term = std::make_shared<SharedTerm>();
    Pair pair;
    // Pump and completion future share one term cell: the pump sets it in finish() or in its
    // destructor, and the future reads it.
    pair.stream = std::make_unique<Pump>(std::move(channel.queue.second), channel.wake,
                                         channel.stop, term, std::move(run));
    pair.completion = term_future(term);
    return pair;
}

}  // namespace

vfs_types::FsResult<vfs_types::ByteStreamPair> start_byte_pump(component::Instance& instance,
                                                               wit::Stream<uint8_t> stream,
                                                               wit::Future<GuestTerm> done,
                                                               RunLoop run) {
    return start_term_pump<uint8_t, BytePump, vfs_types::ByteStreamPair>(
        instance, stream.handle, done.handle, std::move(run));
}

vfs_types::FsResult<vfs_types::DirStreamPair> start_dir_pump(
    component::Instance& instance, wit::Stream<wit::DirectoryEntry> stream,
    wit::Future<GuestTerm> done, RunLoop run) {
    return start_term_pump<wit::DirectoryEntry, DirPump, vfs_types::DirStreamPair>(
        instance, stream.handle, done.handle, std::move(run));
}

vfs_types::FsResult<vfs_types::ReadDirectoryPair> start_read_dir_pump(
    component::Instance& instance, wit::Stream<wit::DirectoryEntry> stream,
    wit::Future<GuestListing> listing, RunLoop run, ReadDirResultFn wrap_result) {
    Channel<wit::DirectoryEntry> channel;
    // The listing consumer writes to the same queue as the item consumer, so one receiver sees
    // both the entries and the result. That is what lets the pump combine them without further
    // locking of its own.
    auto attached = attach<wit::DirectoryEntry, ReadDirListingTermConsumer<wit::DirectoryEntry>>(
        instance, channel, stream.handle, listing.handle);
    if (!attached) return std::unexpected(attached.error());
    auto term = std::make_shared<SharedReadDirTerm>();
    vfs_types::ReadDirectoryPair pair;
    pair.stream =
        std::make_unique<ReadDirPump>(std::move(channel.queue.second), channel.wake, channel.stop,
                                      term, std::move(run), std::move(wrap_result));
    pair.result = read_dir_term_future(term);
    return pair;
}

vfs_types::FsResult<vfs_types::StreamPtr<vfs_types::OpenStatus>> start_open_pump(
    component::Instance& instance, wit::Stream<wit::OpenStatus> stream, RunLoop run,
    OpenDescriptorFn make_descriptor, std::shared_ptr<MountSessionRegistry> sessions,
    std::shared_ptr<MountSession> session) {
    Channel<wit::OpenStatus> channel;
    // The empty future makes attach() stop after the items; the TermConsumer type is named because
    // the template needs one, but none is constructed.
    auto attached = attach<wit::OpenStatus, TermConsumer<wit::OpenStatus>>(instance, channel,
                                                                           stream.handle, {});
    if (!attached) return std::unexpected(attached.error());
    return std::make_unique<OpenPump>(std::move(channel.queue.second), channel.wake, channel.stop,
                                      std::move(run), std::move(make_descriptor),
                                      std::move(sessions), std::move(session));
}

// Waits in place instead of returning a future: the instance is run from here until the guest's
// term arrives. No items are expected, hence the NoItem queue.
vfs_types::FsResult<void> await_write_completion(component::Instance& instance,
                                                 wit::Future<GuestTerm> done) {
    using Msg = PumpMsg<NoItem>;
    auto wake = Wake::make();
    auto [sender, receiver] = message_queue<Msg>();
    // The sender is moved, not copied, so the consumer holds the queue's sending end and this
    // function keeps none that could hold it open.
    auto attached = instance.consume(done.handle, TermConsumer<NoItem>(std::move(sender), wake));
    if (!attached) {
        drop_unused(instance, done.handle);
        return std::unexpected(refused(attached.error()));
    }
    MessageWait<Msg> wait(receiver, *wake, nullptr);
    std::optional<Taken<Msg>> got;
    auto ran = instance.run_until([&] {
        // The answer is stored outside the predicate, so evaluating it again after a message was
        // taken does not poll for another one.
        if (!got) got = wait.poll(Wake::Waker());
        return got.has_value();
    });
    if (!ran) return std::unexpected(ErrorCode::other(ran.error().message()));
    // A queue that closes without a term counts as success, as it does in ItemPump::finish().
    if (got->kind == Taken<Msg>::Kind::Closed) return {};
    if (auto* term = std::get_if<Msg::Term>(&got->message->value))
        return term_from_guest(std::move(term->value));
    return {};
}

}  // namespace orvane::plugin_host::vfs::guest_runtime
