// The engine on V8: one platform per process, one isolate per store, each module compiled
// once in the engine's own isolate and brought into every store with FromCompiledModule.
// Built as a module of its own, opened by the engine loader on first use, so that a
// process that runs no plug-in never maps V8.
//
// Threads: a store's isolate is entered under v8::Locker on the calling thread, so a store
// may be used from any thread; the locker serialises concurrent callers. A thread's hold
// (enter() to leave()) keeps its locker afterwards, under a v8::Unlocker, so the thread's
// next hold finds its V8 state as it left it instead of setting it up again; the isolate
// stays entered too where that keeps V8's stack of entries in order (see leave()). The
// engine's compile isolate is guarded the same way.

#include <fmt/format.h>
#include <libplatform/libplatform.h>
#include <v8.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <unordered_map>

#include "orvane/plugin_host/wasm/budget_clock.hpp"
#include "wasm/v8_module_host.hpp"
#include "orvane/plugin_host/wasm/engine.hpp"
#include "wasm/try.hpp"

namespace orvane::plugin_host::wasm {
namespace {

// How much of the calling thread's stack guest code may use. Every thread that calls into
// a store has at least this much left (glibc threads get 8 MiB).
constexpr uintptr_t kGuestStackBudget = 512 * 1024;

// The process-wide V8 platform, set up on first use and kept for the process's life.
struct Runtime {
    std::unique_ptr<v8::Platform> platform;
    bool trap_handler = false;
};

Runtime& runtime() {
    static Runtime* instance = [] {
        auto* rt = new Runtime;
        // A thread that gave its store up keeps guest frames on its stack that the code
        // collector does not look at: old code stays.
        // A protection key on code would open it only to this thread and the threads it
        // starts from now on, while any thread that already runs may call into a store:
        // code is write-protected by page permissions instead, as where keys are lacking.
        // Flags are read when V8 starts, so they are set first.
        constexpr std::string_view kFlags = "--no-wasm-code-gc --no-wasm-memory-protection-keys";
        v8::V8::SetFlagsFromString(kFlags.data(), kFlags.size());
        rt->platform = v8::platform::NewDefaultPlatform();
        v8::V8::InitializePlatform(rt->platform.get());
        rt->trap_handler = v8::V8::EnableWebAssemblyTrapHandler(true);
        v8::V8::Initialize();
        return rt;
    }();
    return *instance;
}

v8::Local<v8::String> str(v8::Isolate* isolate, std::string_view text) {
    return v8::String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                                   int(text.size()))
        .ToLocalChecked();
}

std::string utf8(v8::Isolate* isolate, v8::Local<v8::Value> value) {
    v8::String::Utf8Value text(isolate, value);
    return *text ? std::string(*text, text.length()) : std::string("(unprintable)");
}

// The text of a caught exception: its message alone ("unreachable"), else its string form.
std::string exception_text(v8::Isolate* isolate, v8::Local<v8::Context> ctx,
                           const v8::TryCatch& caught) {
    v8::Local<v8::Value> exception = caught.Exception();
    if (exception.IsEmpty()) return "wasm execution failed";
    if (exception->IsObject()) {
        v8::Local<v8::Value> message;
        if (exception.As<v8::Object>()->Get(ctx, str(isolate, "message")).ToLocal(&message) &&
            message->IsString()) {
            std::string text = utf8(isolate, message);
            if (!text.empty()) return text;
        }
    }
    return utf8(isolate, exception);
}

class V8Engine;

class V8Module final : public Module {
  public:
    V8Module(ModuleInfo info, v8::CompiledWasmModule compiled)
        : info_(std::move(info)), compiled_(std::move(compiled)) {}
    const ModuleInfo& info() const override { return info_; }
    const v8::CompiledWasmModule& compiled() const { return compiled_; }

  private:
    ModuleInfo info_;
    v8::CompiledWasmModule compiled_;
};

class V8Store;

// Room for one V8 scope object begun and ended by hand. Its end is never implied: once the
// isolate is gone, the object is given up with its memory.
template <class T>
class Slot {
  public:
    Slot() = default;
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    template <class... A>
    void begin(A&&... args) {
        new (bytes_) T(std::forward<A>(args)...);
        live_ = true;
    }
    void end() {
        if (!live_) return;
        live_ = false;
        std::launder(reinterpret_cast<T*>(bytes_))->~T();
    }
    bool live() const { return live_; }

  private:
    alignas(T) unsigned char bytes_[sizeof(T)];
    bool live_ = false;
};

// A store's isolate and what must outlive it. A thread's place in the store (below) can only
// end on that thread, so the isolate goes with the last of the store and the places.
struct IsolateLife {
    v8::Isolate* isolate = nullptr;
    std::unique_ptr<v8::ArrayBuffer::Allocator> allocator;
    std::mutex mutex;
    size_t places = 0;  // under mutex: threads' places not ended yet
    std::atomic<bool> store_gone{false};
    // Under the isolate's lock: threads that let the lock go with the isolate still entered.
    int open_unlocked = 0;
};

// One thread's place in one store. The thread's locker lives from its first hold until the
// thread ends, or the store has ended and the thread next holds any store; between holds an
// unlocker leaves the isolate to the others, and V8 keeps the thread's state aside (without
// copying it while no other thread came in). Touched by its thread only.
struct ThreadHold {
    std::shared_ptr<IsolateLife> life;
    bool parks = true;  // false: ends with its hold (its thread's places have ended already)
    Slot<v8::Locker> locker;
    Slot<v8::Unlocker> unlocker;  // between the thread's holds
    // During one: the isolate entered. Each call opens its own handle and context scopes.
    Slot<v8::Isolate::Scope> scope;
    // The scope was the thread's outermost entry of any isolate when it began.
    bool outermost = false;

    // Takes the lock once more, so that the locker ends on its own thread.
    void end() {
        if (unlocker.live()) {
            unlocker.end();
            if (scope.live()) --life->open_unlocked;
        }
        scope.end();
        locker.end();
        bool last;
        {
            std::lock_guard lock(life->mutex);
            --life->places;
            last = life->store_gone && life->places == 0;
        }
        if (last) life->isolate->Dispose();
    }
};

// This thread's places, ended with it, kept in the host's slot for the thread. A store held
// or ended later on the thread (in the destructors of statics, say) finds none.
struct ThreadHolds {
    std::vector<std::unique_ptr<ThreadHold>> holds;
    ~ThreadHolds() {
        for (const auto& hold : holds)
            hold->end();
        holds.clear();
    }
};

ThreadHolds* this_threads_holds(ModuleThreadSlot& slot) {
    if (slot.ended) return nullptr;
    if (!slot.state) {
        slot.state = new ThreadHolds;
        slot.end = [](void* holds) { delete static_cast<ThreadHolds*>(holds); };
    }
    return static_cast<ThreadHolds*>(slot.state);
}

struct HostFuncData {
    V8Store* store;
    FuncType type;
    HostFunc func;
};

class V8Store final : public Store {
  public:
    V8Store(std::shared_ptr<V8Engine> engine);
    ~V8Store() override;
    std::expected<void, Error> init();

    std::expected<Instance, Error> instantiate(const Module& module,
                                               std::span<const Import> imports) override;
    std::optional<Extern> get_export(Instance instance, std::string_view name) override;
    Func new_host_func(FuncType type, HostFunc func) override;
    const FuncType& func_type(Func func) const override;
    std::expected<void, Error> call_into(Func func, std::span<const Value> args,
                                         std::vector<Value>& results) override;
    void enter() override;
    void leave() override;
    void release_while(const std::function<void()>& wait) override;
    std::span<uint8_t> memory_data(Memory memory) override;
    std::expected<uint64_t, Error> memory_grow(Memory memory, uint64_t pages) override;
    uint64_t table_size(Table table) override;
    std::expected<Value, Error> table_get(Table table, uint64_t index) override;
    std::expected<void, Error> table_set(Table table, uint64_t index, Value value) override;
    std::expected<uint64_t, Error> table_grow(Table table, uint64_t delta, Value init) override;
    const GlobalType& global_type(Global global) const override;
    Value global_get(Global global) override;
    std::expected<void, Error> global_set(Global global, Value value) override;

    static void host_trampoline(const v8::FunctionCallbackInfo<v8::Value>& info);

    void interrupt() override {
        interrupted_ = true;
        isolate_->TerminateExecution();
    }
    bool interrupted() const override { return interrupted_; }

    size_t stack_left() const override {
        if (depth_ == 0) return kGuestStackBudget;
        char here;
        const auto at = reinterpret_cast<uintptr_t>(&here);
        return at > stack_limit_ ? at - stack_limit_ : 0;
    }

  private:
    // The isolate's lock for a call, unless this thread's hold has it already: V8 would only
    // find out that it does.
    struct CallLock {
        Slot<v8::Locker> locker;
        explicit CallLock(V8Store& s) {
            if (!s.this_thread_holds()) locker.begin(s.isolate_);
        }
        ~CallLock() { locker.end(); }
        CallLock(const CallLock&) = delete;
        CallLock& operator=(const CallLock&) = delete;
    };
    // Everything a V8 call needs, in the order V8 wants it.
    struct Entered {
        CallLock locker;
        v8::Isolate::Scope isolate_scope;
        v8::HandleScope handles;
        v8::Local<v8::Context> ctx;
        v8::Context::Scope context_scope;
        explicit Entered(V8Store& s)
            : locker(s),
              isolate_scope(s.isolate_),
              handles(s.isolate_),
              ctx(s.context_.Get(s.isolate_)),
              context_scope(ctx) {}
    };
    // The outermost entry on a thread fixes the stack limit for that thread.
    struct Depth {
        V8Store& store;
        explicit Depth(V8Store& s) : store(s) {
            if (store.depth_++ == 0) {
                char here;
                store.stack_limit_ = reinterpret_cast<uintptr_t>(&here) - kGuestStackBudget;
                store.isolate_->SetStackLimit(store.stack_limit_);
            }
        }
        ~Depth() { --store.depth_; }
    };

    struct Item {
        ExternKind kind;
        v8::Global<v8::Object> object;
        FuncType func;
        GlobalType global;
    };

    uint32_t add_item(ExternKind kind, v8::Local<v8::Object> object, const ExternType* type);
    const Item* item(ExternKind kind, uint32_t index) const;
    std::expected<v8::Local<v8::Value>, Error> to_js(v8::Local<v8::Context> ctx, const Value& v);
    std::expected<Value, Error> from_js(v8::Local<v8::Context> ctx, v8::Local<v8::Value> js,
                                        ValType type);
    Error failure(v8::Local<v8::Context> ctx, const v8::TryCatch& caught);
    // Throws a host function's exception again, now that no guest frame is left above.
    void rethrow_held() {
        if (!held_exception_) return;
        host_error_.reset();
        std::rethrow_exception(std::exchange(held_exception_, nullptr));
    }
    std::expected<v8::Local<v8::Value>, Error> invoke_method(v8::Local<v8::Context> ctx,
                                                             v8::Local<v8::Object> self,
                                                             const char* name,
                                                             std::span<v8::Local<v8::Value>> args);

    std::shared_ptr<V8Engine> engine_;
    v8::Isolate* isolate_ = nullptr;
    v8::Global<v8::Context> context_;
    v8::Global<v8::Function> instance_ctor_;
    std::vector<Item> items_;
    std::vector<std::vector<std::pair<std::string, Extern>>> instances_;
    std::vector<std::unique_ptr<HostFuncData>> host_funcs_;
    std::unordered_map<int, std::vector<uint32_t>> funcs_by_hash_;
    // This thread's place, found or made; the places of stores that ended go on the way.
    ThreadHold& this_threads_hold(ModuleThreadSlot& slot);

    std::shared_ptr<IsolateLife> life_;
    // Touched only by the thread that holds the isolate's lock: the place whose scope is
    // open, null while the lock came from elsewhere (a call's own locker), and the count.
    ThreadHold* held_ = nullptr;
    int held_count_ = 0;
    // The thread whose hold has the lock (its host slot stands for it), so that the holds and
    // memory looks within a hold need not ask V8 who holds it.
    std::atomic<const void*> holder_{nullptr};
    bool this_thread_holds() const { return holds(module_thread_slot()); }
    // The same for the calling thread's slot, looked up once by a caller that needs it again.
    bool holds(const ModuleThreadSlot& slot) const {
        return holder_.load(std::memory_order_relaxed) == &slot;
    }
    std::optional<Error> host_error_;
    // An exception a host function threw, kept while the guest's frames unwind.
    std::exception_ptr held_exception_;
    std::atomic<bool> interrupted_{false};
    int depth_ = 0;
    uintptr_t stack_limit_ = 0;
    uint64_t generation_ = 0;  // bumped whenever guest code may have run
    struct MemoryView {
        uint64_t generation = UINT64_MAX;
        std::span<uint8_t> bytes;
        // The memory's buffer: it stays the memory's until a grow detaches it (length 0).
        v8::Global<v8::ArrayBuffer> buffer;
    };
    std::unordered_map<uint32_t, MemoryView> memory_views_;
    static const FuncType kUnknownFuncType;
    static const GlobalType kUnknownGlobalType;
};

const FuncType V8Store::kUnknownFuncType{};
const GlobalType V8Store::kUnknownGlobalType{};

class V8Engine final : public Engine, public std::enable_shared_from_this<V8Engine> {
  public:
    ~V8Engine() override {
        if (!isolate_) return;
        {
            v8::Locker locker(isolate_);
            v8::Isolate::Scope scope(isolate_);
            context_.Reset();
        }
        isolate_->Dispose();
    }

    std::expected<void, Error> init() {
        runtime();
        allocator_.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
        v8::Isolate::CreateParams params;
        params.array_buffer_allocator = allocator_.get();
        isolate_ = v8::Isolate::New(params);
        if (!isolate_) return std::unexpected(Error("create the wasm compiler isolate"));
        v8::Locker locker(isolate_);
        v8::Isolate::Scope scope(isolate_);
        v8::HandleScope handles(isolate_);
        context_.Reset(isolate_, v8::Context::New(isolate_));
        return {};
    }

    std::expected<std::shared_ptr<const Module>, Error> compile(
        std::span<const uint8_t> bytes) override {
        PH_TRY(info, read_module_info(bytes));
        std::lock_guard guard(compile_mutex_);
        v8::Locker locker(isolate_);
        v8::Isolate::Scope scope(isolate_);
        v8::HandleScope handles(isolate_);
        v8::Local<v8::Context> ctx = context_.Get(isolate_);
        v8::Context::Scope context_scope(ctx);
        char here;
        isolate_->SetStackLimit(reinterpret_cast<uintptr_t>(&here) - kGuestStackBudget);
        v8::TryCatch caught(isolate_);
        v8::MaybeLocal<v8::WasmModuleObject> compiled =
            v8::WasmModuleObject::Compile(isolate_, {bytes.data(), bytes.size()});
        v8::Local<v8::WasmModuleObject> module;
        if (!compiled.ToLocal(&module)) {
            return std::unexpected(Error(exception_text(isolate_, ctx, caught)));
        }
        ++modules_compiled_;
        return std::make_shared<V8Module>(std::move(info), module->GetCompiledModule());
    }

    std::expected<std::unique_ptr<Store>, Error> new_store() override {
        auto store = std::make_unique<V8Store>(shared_from_this());
        PH_TRY_VOID(store->init());
        ++stores_created_;
        return store;
    }

    EngineStats stats() const override {
        return {modules_compiled_.load(), stores_created_.load(), runtime().trap_handler};
    }

  private:
    std::unique_ptr<v8::ArrayBuffer::Allocator> allocator_;
    v8::Isolate* isolate_ = nullptr;
    v8::Global<v8::Context> context_;
    std::mutex compile_mutex_;
    std::atomic<uint64_t> modules_compiled_{0};
    std::atomic<uint64_t> stores_created_{0};
};

V8Store::V8Store(std::shared_ptr<V8Engine> engine) : engine_(std::move(engine)) {}

std::expected<void, Error> V8Store::init() {
    life_ = std::make_shared<IsolateLife>();
    life_->allocator.reset(v8::ArrayBuffer::Allocator::NewDefaultAllocator());
    v8::Isolate::CreateParams params;
    params.array_buffer_allocator = life_->allocator.get();
    isolate_ = v8::Isolate::New(params);
    if (!isolate_) return std::unexpected(Error("create a wasm store"));
    // A store makes no promise, so nothing is ever queued: V8 need not look at the queue at
    // the end of every call.
    isolate_->SetMicrotasksPolicy(v8::MicrotasksPolicy::kExplicit);
    life_->isolate = isolate_;
    v8::Locker locker(isolate_);
    v8::Isolate::Scope scope(isolate_);
    v8::HandleScope handles(isolate_);
    v8::Local<v8::Context> ctx = v8::Context::New(isolate_);
    context_.Reset(isolate_, ctx);
    v8::Context::Scope context_scope(ctx);
    v8::Local<v8::Value> wasm, ctor;
    if (!ctx->Global()->Get(ctx, str(isolate_, "WebAssembly")).ToLocal(&wasm) ||
        !wasm->IsObject() ||
        !wasm.As<v8::Object>()->Get(ctx, str(isolate_, "Instance")).ToLocal(&ctor) ||
        !ctor->IsFunction()) {
        return std::unexpected(Error("the wasm runtime offers no WebAssembly.Instance"));
    }
    instance_ctor_.Reset(isolate_, ctor.As<v8::Function>());
    return {};
}

V8Store::~V8Store() {
    if (!isolate_) return;
    // This thread's place ends with the store (unless the thread's places ended already).
    if (ThreadHolds* holds = this_threads_holds(module_thread_slot())) {
        auto& mine = holds->holds;
        for (auto it = mine.begin(); it != mine.end(); ++it) {
            if ((*it)->life != life_) continue;
            (*it)->end();
            mine.erase(it);
            break;
        }
    }
    held_ = nullptr;
    holder_.store(nullptr, std::memory_order_relaxed);
    size_t others;
    {
        std::lock_guard lock(life_->mutex);
        others = life_->places;
    }
    {
        v8::Locker locker(isolate_);
        v8::Isolate::Scope scope(isolate_);
        items_.clear();
        memory_views_.clear();
        instance_ctor_.Reset();
        context_.Reset();
        // The isolate waits for other threads' places to end: its guest memory goes now.
        if (others) isolate_->LowMemoryNotification();
    }
    bool now;
    {
        std::lock_guard lock(life_->mutex);
        life_->store_gone = true;
        now = life_->places == 0;
    }
    if (now) isolate_->Dispose();
}

uint32_t V8Store::add_item(ExternKind kind, v8::Local<v8::Object> object, const ExternType* type) {
    Item it{kind, v8::Global<v8::Object>(isolate_, object), {}, {}};
    if (type && kind == ExternKind::Func) it.func = type->func;
    if (type && kind == ExternKind::Global) it.global = type->global;
    items_.push_back(std::move(it));
    const uint32_t index = uint32_t(items_.size() - 1);
    if (kind == ExternKind::Func) funcs_by_hash_[object->GetIdentityHash()].push_back(index);
    return index;
}

const V8Store::Item* V8Store::item(ExternKind kind, uint32_t index) const {
    if (index >= items_.size() || items_[index].kind != kind) return nullptr;
    return &items_[index];
}

Error V8Store::failure(v8::Local<v8::Context> ctx, const v8::TryCatch& caught) {
    if (host_error_) {
        Error e = std::move(*host_error_);
        host_error_.reset();
        return e;
    }
    return Error(exception_text(isolate_, ctx, caught));
}

std::expected<v8::Local<v8::Value>, Error> V8Store::to_js(v8::Local<v8::Context> ctx,
                                                          const Value& v) {
    switch (v.type) {
        case ValType::I32:
            return v8::Integer::New(isolate_, v.i32).As<v8::Value>();
        case ValType::I64:
            return v8::BigInt::New(isolate_, v.i64).As<v8::Value>();
        case ValType::F32:
            return v8::Number::New(isolate_, double(v.f32)).As<v8::Value>();
        case ValType::F64:
            return v8::Number::New(isolate_, v.f64).As<v8::Value>();
        case ValType::FuncRef: {
            if (v.ref == Value::null_ref) return v8::Null(isolate_).As<v8::Value>();
            const Item* it = item(ExternKind::Func, v.ref);
            if (!it) return std::unexpected(Error("unknown function reference"));
            return it->object.Get(isolate_).As<v8::Value>();
        }
        case ValType::ExternRef:
            if (v.ref == Value::null_ref) return v8::Null(isolate_).As<v8::Value>();
            return std::unexpected(Error("external references are not supported"));
        case ValType::V128:
            break;
    }
    return std::unexpected(Error("v128 values cannot cross to the host"));
}

std::expected<Value, Error> V8Store::from_js(v8::Local<v8::Context> ctx, v8::Local<v8::Value> js,
                                             ValType type) {
    switch (type) {
        case ValType::I32: {
            int32_t out;
            if (!js->Int32Value(ctx).To(&out)) return std::unexpected(Error("not an i32 value"));
            return Value::from_i32(out);
        }
        case ValType::I64: {
            v8::Local<v8::BigInt> big;
            if (!js->ToBigInt(ctx).ToLocal(&big)) return std::unexpected(Error("not an i64 value"));
            return Value::from_i64(big->Int64Value());
        }
        case ValType::F32: {
            double out;
            if (!js->NumberValue(ctx).To(&out)) return std::unexpected(Error("not an f32 value"));
            return Value::from_f32(float(out));
        }
        case ValType::F64: {
            double out;
            if (!js->NumberValue(ctx).To(&out)) return std::unexpected(Error("not an f64 value"));
            return Value::from_f64(out);
        }
        case ValType::FuncRef: {
            if (js->IsNull()) return Value::from_ref(type, Value::null_ref);
            if (!js->IsFunction()) return std::unexpected(Error("not a function reference"));
            v8::Local<v8::Object> fn = js.As<v8::Object>();
            auto found = funcs_by_hash_.find(fn->GetIdentityHash());
            if (found != funcs_by_hash_.end()) {
                for (uint32_t index : found->second) {
                    if (items_[index].object.Get(isolate_)->StrictEquals(fn)) {
                        return Value::from_ref(type, index);
                    }
                }
            }
            return Value::from_ref(type, add_item(ExternKind::Func, fn, nullptr));
        }
        case ValType::ExternRef:
            if (js->IsNull()) return Value::from_ref(type, Value::null_ref);
            return std::unexpected(Error("external references are not supported"));
        case ValType::V128:
            break;
    }
    return std::unexpected(Error("v128 values cannot cross to the host"));
}

std::expected<v8::Local<v8::Value>, Error> V8Store::invoke_method(
    v8::Local<v8::Context> ctx, v8::Local<v8::Object> self, const char* name,
    std::span<v8::Local<v8::Value>> args) {
    v8::TryCatch caught(isolate_);
    v8::Local<v8::Value> method, result;
    if (!self->Get(ctx, str(isolate_, name)).ToLocal(&method) || !method->IsFunction()) {
        return std::unexpected(Error(fmt::format("no method {}", name)));
    }
    if (!method.As<v8::Function>()
             ->Call(ctx, self, int(args.size()), args.data())
             .ToLocal(&result)) {
        return std::unexpected(failure(ctx, caught));
    }
    return result;
}

std::expected<Instance, Error> V8Store::instantiate(const Module& module,
                                                    std::span<const Import> imports) {
    Entered e(*this);
    Depth depth(*this);
    ++generation_;
    const auto& m = static_cast<const V8Module&>(module);
    v8::Local<v8::WasmModuleObject> module_object;
    if (!v8::WasmModuleObject::FromCompiledModule(isolate_, m.compiled()).ToLocal(&module_object)) {
        return std::unexpected(Error("bring the compiled module into the store"));
    }
    v8::Local<v8::Object> import_object = v8::Object::New(isolate_);
    for (const ImportType& wanted : m.info().imports) {
        const Import* given = nullptr;
        for (const Import& candidate : imports) {
            if (candidate.module == wanted.module && candidate.name == wanted.name) {
                given = &candidate;
                break;
            }
        }
        if (!given) {
            return std::unexpected(
                Error(fmt::format("missing import `{}` `{}`", wanted.module, wanted.name)));
        }
        const Item* it = item(given->item.kind, given->item.index);
        if (!it || given->item.kind != wanted.type.kind) {
            return std::unexpected(Error(fmt::format("import `{}` `{}` is not a {}", wanted.module,
                                                     wanted.name, to_string(wanted.type.kind))));
        }
        v8::Local<v8::Value> ns;
        auto key = str(isolate_, wanted.module);
        if (!import_object->Get(e.ctx, key).ToLocal(&ns) || !ns->IsObject()) {
            ns = v8::Object::New(isolate_);
            if (import_object->Set(e.ctx, key, ns).IsNothing()) {
                return std::unexpected(Error("build the import object"));
            }
        }
        if (ns.As<v8::Object>()
                ->Set(e.ctx, str(isolate_, wanted.name), it->object.Get(isolate_))
                .IsNothing()) {
            return std::unexpected(Error("build the import object"));
        }
    }
    v8::TryCatch caught(isolate_);
    v8::Local<v8::Value> argv[] = {module_object, import_object};
    v8::Local<v8::Object> instance;
    const bool made = instance_ctor_.Get(isolate_)->NewInstance(e.ctx, 2, argv).ToLocal(&instance);
    ++generation_;
    rethrow_held();
    if (!made) return std::unexpected(failure(e.ctx, caught));
    // A start function whose host call failed may still leave an instance object behind.
    if (host_error_ || caught.HasCaught()) return std::unexpected(failure(e.ctx, caught));
    v8::Local<v8::Value> exports_value;
    if (!instance->Get(e.ctx, str(isolate_, "exports")).ToLocal(&exports_value) ||
        !exports_value->IsObject()) {
        return std::unexpected(Error("the instance has no exports object"));
    }
    auto exports = exports_value.As<v8::Object>();
    std::vector<std::pair<std::string, Extern>> found;
    found.reserve(m.info().exports.size());
    for (const ExportType& ex : m.info().exports) {
        if (ex.type.kind == ExternKind::Tag) continue;
        v8::Local<v8::Value> value;
        if (!exports->Get(e.ctx, str(isolate_, ex.name)).ToLocal(&value) || !value->IsObject()) {
            return std::unexpected(Error(fmt::format("export `{}` is missing", ex.name)));
        }
        const uint32_t index = add_item(ex.type.kind, value.As<v8::Object>(), &ex.type);
        found.emplace_back(ex.name, Extern{ex.type.kind, index});
    }
    instances_.push_back(std::move(found));
    return Instance{uint32_t(instances_.size() - 1)};
}

std::optional<Extern> V8Store::get_export(Instance instance, std::string_view name) {
    if (instance.index >= instances_.size()) return std::nullopt;
    for (const auto& [export_name, ext] : instances_[instance.index]) {
        if (export_name == name) return ext;
    }
    return std::nullopt;
}

Func V8Store::new_host_func(FuncType type, HostFunc func) {
    Entered e(*this);
    host_funcs_.push_back(
        std::make_unique<HostFuncData>(HostFuncData{this, type, std::move(func)}));
    auto data = v8::External::New(isolate_, host_funcs_.back().get());
    v8::Local<v8::Function> fn =
        v8::Function::New(e.ctx, &V8Store::host_trampoline, data).ToLocalChecked();
    ExternType et;
    et.kind = ExternKind::Func;
    et.func = std::move(type);
    return Func{add_item(ExternKind::Func, fn, &et)};
}

void V8Store::host_trampoline(const v8::FunctionCallbackInfo<v8::Value>& info) {
    auto* data = static_cast<HostFuncData*>(info.Data().As<v8::External>()->Value());
    V8Store& store = *data->store;
    v8::Isolate* isolate = store.isolate_;
    v8::Local<v8::Context> ctx = isolate->GetCurrentContext();
    // Host time is not the guest's: its budget stands still here.
    BudgetCount host_time(false);
    ++store.generation_;
    auto raise = [&](Error error) {
        std::string text = error.message();
        store.host_error_ = std::move(error);
        isolate->ThrowException(v8::Exception::Error(str(isolate, text)));
    };
    const FuncType& type = data->type;
    // Most host functions take and give a few values: those stay on the stack.
    constexpr size_t kInline = 16;
    Value inline_params[kInline], inline_results[kInline];
    std::vector<Value> heap_params, heap_results;
    std::span<Value> params(inline_params, type.params.size());
    std::span<Value> results(inline_results, type.results.size());
    if (type.params.size() > kInline) {
        heap_params.resize(type.params.size());
        params = heap_params;
    }
    if (type.results.size() > kInline) {
        heap_results.resize(type.results.size());
        results = heap_results;
    }
    for (size_t i = 0; i < type.params.size(); ++i) {
        auto v = store.from_js(ctx, info[int(i)], type.params[i]);
        if (!v) return raise(v.error());
        params[i] = *v;
    }
    for (size_t i = 0; i < type.results.size(); ++i)
        results[i] = Value::zero(type.results[i]);
    try {
        auto done = data->func(store, params, results);
        if (!done) return raise(std::move(done).error());
    } catch (const std::exception& ex) {
        if (!store.held_exception_) store.held_exception_ = std::current_exception();
        return raise(Error(fmt::format("host function failed: {}", ex.what())));
    } catch (...) {
        if (!store.held_exception_) store.held_exception_ = std::current_exception();
        return raise(Error("host function failed"));
    }
    ++store.generation_;
    if (results.empty()) return;
    if (results.size() == 1) {
        auto js = store.to_js(ctx, results[0]);
        if (!js) return raise(js.error());
        info.GetReturnValue().Set(*js);
        return;
    }
    std::vector<v8::Local<v8::Value>> values;
    for (const Value& r : results) {
        auto js = store.to_js(ctx, r);
        if (!js) return raise(js.error());
        values.push_back(*js);
    }
    info.GetReturnValue().Set(v8::Array::New(isolate, values.data(), values.size()));
}

ThreadHold& V8Store::this_threads_hold(ModuleThreadSlot& slot) {
    ThreadHolds* holds = this_threads_holds(slot);
    if (!holds) {
        auto* hold = new ThreadHold;
        hold->life = life_;
        hold->parks = false;
        std::lock_guard lock(life_->mutex);
        ++life_->places;
        return *hold;
    }
    auto& mine = holds->holds;
    ThreadHold* found = nullptr;
    for (auto it = mine.begin(); it != mine.end();) {
        if ((*it)->life == life_) {
            found = it->get();
        } else if ((*it)->life->store_gone.load(std::memory_order_acquire)) {
            (*it)->end();
            it = mine.erase(it);
            continue;
        }
        ++it;
    }
    if (found) return *found;
    auto hold = std::make_unique<ThreadHold>();
    hold->life = life_;
    {
        std::lock_guard lock(life_->mutex);
        ++life_->places;
    }
    mine.push_back(std::move(hold));
    return *mine.back();
}

void V8Store::enter() {
    // Held by this thread already: a nested pair. Otherwise the lock is taken first, waiting
    // for other threads' holds and calls to end; held_ and the count are only touched under it.
    ModuleThreadSlot& slot = module_thread_slot();
    if (holds(slot)) {
        ++held_count_;
        return;
    }
    if (!v8::Locker::IsLocked(isolate_)) {
        ThreadHold& hold = this_threads_hold(slot);
        if (hold.unlocker.live())
            hold.unlocker.end();
        else
            hold.locker.begin(isolate_);
        if (hold.scope.live()) {
            --life_->open_unlocked;
        } else {
            hold.outermost = v8::Isolate::TryGetCurrent() == nullptr;
            hold.scope.begin(isolate_);
        }
        held_ = &hold;
        holder_.store(&slot, std::memory_order_relaxed);
    }
    ++held_count_;
}

void V8Store::leave() {
    if (--held_count_ > 0 || !held_) return;
    ThreadHold& hold = *std::exchange(held_, nullptr);
    holder_.store(nullptr, std::memory_order_relaxed);
    if (!hold.parks) {
        hold.end();
        delete &hold;
        return;
    }
    // The isolate stays entered between the holds of one thread, which saves V8's entry and
    // exit, only while the entries stay nested: V8 keeps one stack of them per isolate, and
    // one per thread of the isolates entered. So only the thread's outermost entry stays,
    // and only while no other thread has let the lock go with the isolate entered; entries
    // made meanwhile end within their own holds.
    if (!hold.outermost || life_->open_unlocked > 0) hold.scope.end();
    if (hold.scope.live()) ++life_->open_unlocked;
    hold.unlocker.begin(isolate_);
}

void V8Store::release_while(const std::function<void()>& wait) {
    if (!v8::Locker::IsLocked(isolate_)) return wait();
    // The next thread in starts its own calls and holds; ours come back with the lock.
    ThreadHold* const held = std::exchange(held_, nullptr);
    const void* const holder = holder_.exchange(nullptr, std::memory_order_relaxed);
    const int held_count = std::exchange(held_count_, 0);
    const int depth = std::exchange(depth_, 0);
    const uintptr_t limit = stack_limit_;
    ++life_->open_unlocked;
    {
        v8::Unlocker unlocker(isolate_);
        wait();
    }
    --life_->open_unlocked;
    held_ = held;
    holder_.store(holder, std::memory_order_relaxed);
    held_count_ = held_count;
    depth_ = depth;
    stack_limit_ = limit;
    if (depth_) isolate_->SetStackLimit(stack_limit_);
    ++generation_;
}

const FuncType& V8Store::func_type(Func func) const {
    const Item* it = item(ExternKind::Func, func.index);
    return it ? it->func : kUnknownFuncType;
}

// A call's refusals, built apart so that formatting them stays off the call's path.
[[gnu::noinline, gnu::cold]] Error arity_error(size_t takes, size_t given) {
    return Error(fmt::format("function takes {} arguments, {} given", takes, given));
}

[[gnu::noinline, gnu::cold]] Error argument_error(size_t i, ValType given, ValType takes) {
    return Error(fmt::format("argument {} is {}, the function takes {}", i, to_string(given),
                             to_string(takes)));
}

std::expected<void, Error> V8Store::call_into(Func func, std::span<const Value> args,
                                             std::vector<Value>& results) {
    results.clear();
    Entered e(*this);
    Depth depth(*this);
    const Item* it = item(ExternKind::Func, func.index);
    if (!it) return std::unexpected(Error("call of an unknown function"));
    const FuncType& type = it->func;
    if (args.size() != type.params.size()) {
        return std::unexpected(arity_error(type.params.size(), args.size()));
    }
    constexpr size_t kInline = 16;
    v8::Local<v8::Value> inline_argv[kInline];
    std::vector<v8::Local<v8::Value>> heap_argv;
    v8::Local<v8::Value>* argv = inline_argv;
    if (args.size() > kInline) {
        heap_argv.resize(args.size());
        argv = heap_argv.data();
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].type != type.params[i]) {
            return std::unexpected(argument_error(i, args[i].type, type.params[i]));
        }
        PH_TRY(js, to_js(e.ctx, args[i]));
        argv[i] = js;
    }
    if (interrupted_) return std::unexpected(Error("wasm execution interrupted"));
    v8::Local<v8::Function> fn = it->object.Get(isolate_).As<v8::Function>();
    v8::TryCatch caught(isolate_);
    ++generation_;
    v8::Local<v8::Value> returned;
    bool ok;
    {
        BudgetCount guest_time(true);
        ok = fn->Call(e.ctx, v8::Undefined(isolate_), int(args.size()), argv).ToLocal(&returned);
    }
    ++generation_;
    rethrow_held();
    if (!ok && interrupted_) {
        host_error_.reset();
        return std::unexpected(Error("wasm execution interrupted"));
    }
    if (!ok) return std::unexpected(failure(e.ctx, caught));
    if (type.results.size() == 1) {
        PH_TRY(v, from_js(e.ctx, returned, type.results[0]));
        results.push_back(v);
    } else if (type.results.size() > 1) {
        if (!returned->IsArray()) return std::unexpected(Error("multi-value result is no array"));
        auto array = returned.As<v8::Array>();
        for (uint32_t i = 0; i < type.results.size(); ++i) {
            v8::Local<v8::Value> element;
            if (!array->Get(e.ctx, i).ToLocal(&element)) {
                return std::unexpected(Error("multi-value result is too short"));
            }
            PH_TRY(v, from_js(e.ctx, element, type.results[i]));
            results.push_back(v);
        }
    }
    return {};
}

std::span<uint8_t> V8Store::memory_data(Memory memory) {
    auto& view = memory_views_[memory.index];
    if (view.generation == generation_) return view.bytes;
    // Under this thread's lock nothing moves the kept buffer, so it is read in place, with no
    // handle made: until a grow detaches it, its length and bytes stay the memory's.
    if (!view.buffer.IsEmpty() && (this_thread_holds() || v8::Locker::IsLocked(isolate_))) {
        // A strong global is a slot as a local is: the same pointer, copied out.
        static_assert(sizeof(v8::Local<v8::ArrayBuffer>) == sizeof(v8::Global<v8::ArrayBuffer>));
        v8::Local<v8::ArrayBuffer> ab;
        std::memcpy(static_cast<void*>(&ab), static_cast<const void*>(&view.buffer), sizeof ab);
        if (const size_t length = ab->ByteLength(); length != 0) {
            view.bytes = {static_cast<uint8_t*>(ab->Data()), length};
            view.generation = generation_;
            return view.bytes;
        }
    }
    Entered e(*this);
    if (!view.buffer.IsEmpty()) {
        v8::Local<v8::ArrayBuffer> ab = view.buffer.Get(isolate_);
        if (ab->ByteLength() != 0) {
            view.bytes = {static_cast<uint8_t*>(ab->Data()), ab->ByteLength()};
            view.generation = generation_;
            return view.bytes;
        }
    }
    const Item* it = item(ExternKind::Memory, memory.index);
    if (!it) return {};
    v8::Local<v8::Value> buffer;
    if (!it->object.Get(isolate_)->Get(e.ctx, str(isolate_, "buffer")).ToLocal(&buffer) ||
        !buffer->IsArrayBuffer()) {
        return {};
    }
    auto ab = buffer.As<v8::ArrayBuffer>();
    view.buffer.Reset(isolate_, ab);
    view.bytes = {static_cast<uint8_t*>(ab->Data()), ab->ByteLength()};
    view.generation = generation_;
    return view.bytes;
}

std::expected<uint64_t, Error> V8Store::memory_grow(Memory memory, uint64_t pages) {
    Entered e(*this);
    const Item* it = item(ExternKind::Memory, memory.index);
    if (!it) return std::unexpected(Error("unknown memory"));
    ++generation_;
    v8::Local<v8::Value> argv[] = {v8::Number::New(isolate_, double(pages))};
    PH_TRY(old, invoke_method(e.ctx, it->object.Get(isolate_), "grow", argv));
    ++generation_;
    return uint64_t(old->NumberValue(e.ctx).FromMaybe(0));
}

uint64_t V8Store::table_size(Table table) {
    Entered e(*this);
    const Item* it = item(ExternKind::Table, table.index);
    if (!it) return 0;
    v8::Local<v8::Value> length;
    if (!it->object.Get(isolate_)->Get(e.ctx, str(isolate_, "length")).ToLocal(&length)) return 0;
    return uint64_t(length->NumberValue(e.ctx).FromMaybe(0));
}

std::expected<Value, Error> V8Store::table_get(Table table, uint64_t index) {
    Entered e(*this);
    const Item* it = item(ExternKind::Table, table.index);
    if (!it) return std::unexpected(Error("unknown table"));
    v8::Local<v8::Value> argv[] = {v8::Number::New(isolate_, double(index))};
    PH_TRY(got, invoke_method(e.ctx, it->object.Get(isolate_), "get", argv));
    return from_js(e.ctx, got, ValType::FuncRef);
}

std::expected<void, Error> V8Store::table_set(Table table, uint64_t index, Value value) {
    Entered e(*this);
    const Item* it = item(ExternKind::Table, table.index);
    if (!it) return std::unexpected(Error("unknown table"));
    PH_TRY(js, to_js(e.ctx, value));
    v8::Local<v8::Value> argv[] = {v8::Number::New(isolate_, double(index)), js};
    PH_TRY(done, invoke_method(e.ctx, it->object.Get(isolate_), "set", argv));
    (void)done;
    return {};
}

std::expected<uint64_t, Error> V8Store::table_grow(Table table, uint64_t delta, Value init) {
    Entered e(*this);
    const Item* it = item(ExternKind::Table, table.index);
    if (!it) return std::unexpected(Error("unknown table"));
    PH_TRY(js, to_js(e.ctx, init));
    v8::Local<v8::Value> argv[] = {v8::Number::New(isolate_, double(delta)), js};
    PH_TRY(old, invoke_method(e.ctx, it->object.Get(isolate_), "grow", argv));
    return uint64_t(old->NumberValue(e.ctx).FromMaybe(0));
}

const GlobalType& V8Store::global_type(Global global) const {
    const Item* it = item(ExternKind::Global, global.index);
    return it ? it->global : kUnknownGlobalType;
}

Value V8Store::global_get(Global global) {
    Entered e(*this);
    const Item* it = item(ExternKind::Global, global.index);
    if (!it) return Value{};
    v8::Local<v8::Value> value;
    if (!it->object.Get(isolate_)->Get(e.ctx, str(isolate_, "value")).ToLocal(&value)) {
        return Value::zero(it->global.type);
    }
    auto v = from_js(e.ctx, value, it->global.type);
    return v ? *v : Value::zero(it->global.type);
}

std::expected<void, Error> V8Store::global_set(Global global, Value value) {
    Entered e(*this);
    const Item* it = item(ExternKind::Global, global.index);
    if (!it) return std::unexpected(Error("unknown global"));
    if (!it->global.mutable_) return std::unexpected(Error("global is immutable"));
    if (value.type != it->global.type) {
        return std::unexpected(Error(fmt::format(
            "global is {}, the value {}", to_string(it->global.type), to_string(value.type))));
    }
    PH_TRY(js, to_js(e.ctx, value));
    v8::TryCatch caught(isolate_);
    if (!it->object.Get(isolate_)->Set(e.ctx, str(isolate_, "value"), js).FromMaybe(false)) {
        return std::unexpected(failure(e.ctx, caught));
    }
    return {};
}

}  // namespace

// The module's one entry, looked up by the loader when the first plug-in needs the engine;
// current is the host's own current_budget_clock, thread_slot its module_thread_slot.
extern "C" __attribute__((visibility("default"))) void orvane_wasm_v8_make_engine(
    std::expected<std::shared_ptr<Engine>, Error>* out, CurrentClock current,
    ThreadSlotOf thread_slot) {
    set_module_host(current, thread_slot);
    auto engine = std::make_shared<V8Engine>();
    if (auto started = engine->init(); !started) {
        *out = std::unexpected(std::move(started.error()));
        return;
    }
    *out = std::move(engine);
}

}  // namespace orvane::plugin_host::wasm
