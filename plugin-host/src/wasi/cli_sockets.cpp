// wasi:cli for a plug-in, which is no command: nothing of the host's environment reaches
// it. wasi:sockets held shut: the host grants no network.

#include <fmt/format.h>

#include "orvane/plugin_host/wasi.hpp"
#include "orvane/plugin_host/wit/world.hpp"
#include "wasi/host_streams.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host {
namespace {

using component::HostCall;
using component::Val;
using Result = std::expected<std::optional<Val>, Error>;

// Answers the guest's command-line and socket imports without showing it anything of the host.
// link_wasi_cli_sockets hands an interface, a name and a body to def, which finds the signature in
// the wit::wasi_imports() table, so the names here must match that table. Environment calls answer
// with empty values, exit calls return an Error, output streams are read and thrown away, and
// sockets are refused. Where a stream is involved, its callback and the future returned to the
// guest share one StreamOutcome, through which the result of the stream reaches the future.
std::expected<void, Error> def(component::Linker& linker, const char* iface,
                               const std::string& name, component::HostFunction f) {
    for (const auto& i : wit::wasi_imports()) {
        if (i.name != iface) continue;
        for (const auto& d : i.functions) {
            if (d.name == name)
                return linker.define_func(iface, name, {d.params, d.result, d.async}, std::move(f));
        }
    }
    // A name absent from the table stops the linking here, at its registration, rather than at a
    // guest's later call.
    return std::unexpected(Error(fmt::format("no host descriptor for {} {}", iface, name)));
}

Result none(HostCall&, std::vector<Val>&) {
    return Val::option(std::nullopt);
}

// The first case of both socket error codes.
Result access_denied(HostCall&, std::vector<Val>&) {
    // The refusal is a value the guest can handle; std::unexpected would fail the call itself.
    return Val::err(Val::variant(0, std::nullopt));
}

// Standard output and error lead nowhere: the host reads what the guest writes to the end,
// keeps none of it, and answers ok.
Result discard(HostCall& call, std::vector<Val>& args, const char* iface) {
    // Shared ownership, because the consumer and the future go on using it after this function has
    // returned.
    auto outcome = std::make_shared<wasi_detail::StreamOutcome>();
    PH_TRY_VOID(call.instance.consume(
        args.at(0).as_handle(),
        [outcome](wasm::Store&, component::CopySource& from,
                  bool finish) -> std::expected<component::StepResult, Error> {
            // Calling finish with no code settles the outcome as a success.
            if (finish) {
                outcome->finish();
                return component::StepResult::Completed;
            }
            // All that is offered is taken, and Completed rather than Dropped keeps the stream
            // open for the next write.
            PH_TRY(bytes, from.read_bytes(from.count));
            (void)bytes;
            return component::StepResult::Completed;
        }));
    // The type is looked up by interface, since stdout and stderr share this body.
    PH_TRY(future, call.instance.produce(wasi_detail::wasi_result_type(iface, "write-via-stream"),
                                         wasi_detail::future_of(outcome)));
    return Val::handle(component::TypeKind::Future, future);
}

}  // namespace

std::expected<void, Error> link_wasi_cli_sockets(component::Linker& linker) {
    const char* const env = "wasi:cli/environment@0.3.0";
    PH_TRY_VOID(def(linker, env, "get-environment",
                    [](HostCall&, std::vector<Val>&) -> Result { return Val::list({}); }));
    PH_TRY_VOID(def(linker, env, "get-arguments",
                    [](HostCall&, std::vector<Val>&) -> Result { return Val::list({}); }));
    PH_TRY_VOID(def(linker, env, "get-initial-cwd", none));

    // Exit ends the running call as a trap does, and the instance is locked down with it.
    const char* const exit = "wasi:cli/exit@0.3.0";
    PH_TRY_VOID(def(linker, exit, "exit", [](HostCall&, std::vector<Val>& args) -> Result {
        // Case 0 prints as ok, any other as error; even a successful exit returns an Error,
        // because the guest must not go on running after it.
        return std::unexpected(Error(fmt::format("guest exited with status {}",
                                                 args.at(0).case_index() == 0 ? "ok" : "error")));
    }));
    PH_TRY_VOID(
        def(linker, exit, "exit-with-code", [](HostCall&, std::vector<Val>& args) -> Result {
            return std::unexpected(
                Error(fmt::format("guest exited with code {}", args.at(0).bits)));
        }));

    // Standard input is connected to nothing: it ends at once.
    const char* const in = "wasi:cli/stdin@0.3.0";
    PH_TRY_VOID(
        def(linker, in, "read-via-stream", [in](HostCall& call, std::vector<Val>&) -> Result {
            auto outcome = std::make_shared<wasi_detail::StreamOutcome>();
            // Settled as a success before the future is made: an empty input is no failure.
            outcome->finish();
            // Element 0 of the result type is the stream, element 1 the future made below.
            PH_TRY(stream, call.instance.produce(
                               wasi_detail::wasi_result_type(in, "read-via-stream", 0),
                               [](wasm::Store&, component::CopyDest&, const component::Waker&,
                                  bool) -> std::expected<component::StepResult, Error> {
                                   // Dropped at the first call, whatever room is offered, ends the
                                   // stream without a byte.
                                   return component::StepResult::Dropped;
                               }));
            PH_TRY(future,
                   call.instance.produce(wasi_detail::wasi_result_type(in, "read-via-stream", 1),
                                         wasi_detail::future_of(outcome)));
            return wasi_detail::stream_and_future(stream, future);
        }));
    for (const char* out : {"wasi:cli/stdout@0.3.0", "wasi:cli/stderr@0.3.0"}) {
        PH_TRY_VOID(def(linker, out, "write-via-stream",
                        [out](HostCall& call, std::vector<Val>& args) -> Result {
                            // The captured pointer is to a string literal, so it stays valid after
                            // the loop is over.
                            return discard(call, args, out);
                        }));
    }

    PH_TRY_VOID(def(linker, "wasi:cli/terminal-stdin@0.3.0", "get-terminal-stdin", none));
    PH_TRY_VOID(def(linker, "wasi:cli/terminal-stdout@0.3.0", "get-terminal-stdout", none));
    PH_TRY_VOID(def(linker, "wasi:cli/terminal-stderr@0.3.0", "get-terminal-stderr", none));

    const char* const sockets = "wasi:sockets/types@0.3.0";
    PH_TRY_VOID(def(linker, sockets, "[static]tcp-socket.create", access_denied));
    PH_TRY_VOID(def(linker, sockets, "[static]udp-socket.create", access_denied));
    // Their handle's check refuses every call first: the guest can hold no socket.
    for (const auto& i : wit::wasi_imports()) {
        if (i.name != sockets) continue;
        for (const auto& f : i.functions) {
            // The two static functions registered above lack this prefix and so are not defined
            // twice. Methods come from the table, so one added there gets a refusing body with no
            // change here.
            if (!f.name.starts_with("[method]")) continue;
            // The name is copied into the closure, which lives on in the linker.
            auto unreachable = [name = f.name](HostCall&, std::vector<Val>&) -> Result {
                return std::unexpected(Error(fmt::format("{}: no socket exists", name)));
            };
            PH_TRY_VOID(def(linker, sockets, f.name, unreachable));
        }
    }
    PH_TRY_VOID(
        def(linker, "wasi:sockets/ip-name-lookup@0.3.0", "resolve-addresses", access_denied));
    return {};
}

}  // namespace orvane::plugin_host
