#pragma once

// The future that WASI pairs with a host stream: it answers once the stream has ended, with
// ok or the error that ended it.

#include <memory>
#include <optional>
#include <utility>

#include "orvane/plugin_host/component/instance.hpp"
#include "orvane/plugin_host/wit/world.hpp"

namespace orvane::plugin_host::wasi_detail {

// How a stream ended, shared by the stream's side and its future's producer.
struct StreamOutcome {
    bool done = false;
    std::optional<component::Val> error;  // the error-code value; none: ok
    component::Waker reader;              // the future's read, waiting for the end

    void finish(std::optional<component::Val> why = std::nullopt) {
        if (done) return;
        done = true;
        error = std::move(why);
        if (auto wake = std::exchange(reader, {})) wake();
    }
};

inline component::Producer future_of(std::shared_ptr<StreamOutcome> outcome) {
    return [outcome](wasm::Store&, component::CopyDest& to, const component::Waker& wake,
                     bool finish) -> std::expected<component::StepResult, Error> {
        if (finish) {
            outcome->reader = {};
            return component::StepResult::Completed;
        }
        if (!outcome->done) {
            outcome->reader = wake;
            return component::StepResult::NotReady;
        }
        auto put = to.write({outcome->error ? component::Val::err(*outcome->error)
                                            : component::Val::ok(std::nullopt)});
        if (!put) return std::unexpected(put.error());
        return component::StepResult::Completed;
    };
}

// The type of a WASI function's result, or of its `i`th tuple element.
inline component::TypeRef wasi_result_type(std::string_view iface, std::string_view name,
                                           std::optional<size_t> element = std::nullopt) {
    for (const auto& i : wit::wasi_imports()) {
        if (i.name != iface) continue;
        for (const auto& f : i.functions) {
            if (f.name != name) continue;
            return element ? f.result->elements.at(*element) : f.result;
        }
    }
    return nullptr;
}

// The stream handle and its future's handle as the guest receives them.
inline component::Val stream_and_future(uint32_t stream, uint32_t future) {
    return component::Val::tuple({component::Val::handle(component::TypeKind::Stream, stream),
                                  component::Val::handle(component::TypeKind::Future, future)});
}

}  // namespace orvane::plugin_host::wasi_detail
