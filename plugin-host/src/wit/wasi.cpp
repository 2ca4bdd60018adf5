// The host's descriptors of the WASI 0.3.0 functions it defines, as the pinned WIT declares
// them.

#include "orvane/plugin_host/wit/common.hpp"
#include "orvane/plugin_host/wit/world.hpp"

namespace orvane::plugin_host::wit {
namespace {

using component::Field;

// Covers only types without parts; lists, records, handles and the like go through their own
// ValueType builders below.
TypeRef prim(TypeKind k) {
    return ValueType::primitive(k);
}

}  // namespace

// Returns signatures only: each function is a name, a parameter list, a result type and an async
// flag. The table is built on the first call, and C++ makes that initialisation happen once even
// with several threads. The returned reference stays valid for the rest of the program, so callers
// may keep pointers into it.
const std::vector<InterfaceDesc>& wasi_imports() {
    // The lambda is called on the spot, so its many helper locals vanish once the table exists.
    // The helper lambdas capture those locals by reference and must not outlive this body.
    static const std::vector<InterfaceDesc> imports = [] {
        const TypeRef u64 = prim(TypeKind::U64);
        const TypeRef str = prim(TypeKind::String);
        // Types that have a C++ counterpart are taken from its Wit description, which keeps the
        // signature in step with the values the host handles. The types spelled out by hand below
        // are used here purely as descriptions.
        const TypeRef instant = Wit<Datetime>::type();
        const TypeRef error_code = Wit<ErrorCode>::type();
        const TypeRef descriptor_type = Wit<DescriptorType>::type();
        const TypeRef descriptor_flags = Wit<DescriptorFlags>::type();
        const TypeRef open_flags = Wit<OpenFlags>::type();
        const TypeRef new_timestamp = Wit<NewTimestamp>::type();
        // A set of flags with a single member, so it occupies one bit: 1 means symlink-follow is
        // set and 0 means it is not.
        const TypeRef path_flags = ValueType::flags("path-flags", {"symlink-follow"});
        // The timestamps are optional, so a file without one of them can still be described; type,
        // link count and size must be present. Field order is part of the layout.
        const TypeRef stat = ValueType::record(
            "descriptor-stat", {{"type", descriptor_type},
                                {"link-count", u64},
                                {"size", u64},
                                {"data-access-timestamp", ValueType::option(instant)},
                                {"data-modification-timestamp", ValueType::option(instant)},
                                {"status-change-timestamp", ValueType::option(instant)}});
        // Type comes before name here, unlike the record of the same WIT name in vfs.cpp, which is
        // why this one is not taken from Wit<DirectoryEntry>.
        const TypeRef entry =
            ValueType::record("directory-entry", {{"type", descriptor_type}, {"name", str}});
        // Cases travel as their index, from "normal" as 0 to "no-reuse" as 5, so the order must
        // stay as it is.
        const TypeRef advice = ValueType::enumeration(
            "advice", {"normal", "sequential", "random", "will-need", "dont-need", "no-reuse"});
        // Two 64-bit halves carry a 128-bit hash, since WIT has no integer wider than 64 bits.
        const TypeRef hash =
            ValueType::record("metadata-hash-value", {{"lower", u64}, {"upper", u64}});
        // A null type stands for "no payload", so this is a result whose success carries nothing
        // and whose failure carries the filesystem error code. It serves both as a direct result
        // and inside the futures that close a stream.
        const TypeRef unit = ValueType::result(nullptr, error_code);
        // Counterpart of unit for calls that hand something back on success; the error side is the
        // same.
        auto res = [&](TypeRef ok) { return ValueType::result(std::move(ok), error_code); };

        const std::string types = "wasi:filesystem/types@0.3.0";
        const std::string d = types + "#descriptor";
        // A borrowed handle is lent for the call and the caller keeps it. The type is reused for
        // other descriptor arguments, such as new-descriptor in link-at and rename-at.
        const TypeRef self = ValueType::borrow(d);
        // Builds one descriptor method. For example, m("stat-at", ...) yields
        // "[method]descriptor.stat-at" with the parameters self, path-flags and path. The async
        // flag has no default here, so each entry has to state it.
        auto m = [&](std::string name, std::vector<Field> params, TypeRef result, bool async) {
            // The component model expects self as the first parameter of a method, hence the
            // insertion at the front rather than an append.
            params.insert(params.begin(), Field{"self", self});
            return FunctionDesc{"[method]descriptor." + std::move(name), std::move(params),
                                std::move(result), async};
        };
        // The braces hold the interface name, the resources it defines and an empty function list,
        // which is filled in the next statement.
        InterfaceDesc fs{types, {"descriptor"}, {}};
        // The calls that are not async are the ones that return a stream or a future: they hand it
        // over at once, and the future reports success or the error code later. read-directory,
        // for instance, gives a stream of entries plus such a future. The remaining calls are
        // async and deliver their outcome as the result itself. is-same-object yields a plain
        // bool, so it has no way to report an error.
        fs.functions = {
            m("read-via-stream", {{"offset", u64}},
              ValueType::tuple({ValueType::stream(prim(TypeKind::U8)), ValueType::future(unit)}),
              false),
            m("write-via-stream",
              {{"data", ValueType::stream(prim(TypeKind::U8))}, {"offset", u64}},
              ValueType::future(unit), false),
            m("append-via-stream", {{"data", ValueType::stream(prim(TypeKind::U8))}},
              ValueType::future(unit), false),
            m("advise", {{"offset", u64}, {"length", u64}, {"advice", advice}}, unit, true),
            m("sync-data", {}, unit, true),
            m("get-flags", {}, res(descriptor_flags), true),
            m("get-type", {}, res(descriptor_type), true),
            m("set-size", {{"size", u64}}, unit, true),
            m("set-times",
              {{"data-access-timestamp", new_timestamp},
               {"data-modification-timestamp", new_timestamp}},
              unit, true),
            m("read-directory", {},
              ValueType::tuple({ValueType::stream(entry), ValueType::future(unit)}), false),
            m("sync", {}, unit, true),
            m("create-directory-at", {{"path", str}}, unit, true),
            m("stat", {}, res(stat), true),
            m("stat-at", {{"path-flags", path_flags}, {"path", str}}, res(stat), true),
            m("set-times-at",
              {{"path-flags", path_flags},
               {"path", str},
               {"data-access-timestamp", new_timestamp},
               {"data-modification-timestamp", new_timestamp}},
              unit, true),
            m("link-at",
              {{"old-path-flags", path_flags},
               {"old-path", str},
               {"new-descriptor", self},
               {"new-path", str}},
              unit, true),
            m("open-at",
              {{"path-flags", path_flags},
               {"path", str},
               {"open-flags", open_flags},
               {"flags", descriptor_flags}},
              res(ValueType::own(d)), true),
            m("readlink-at", {{"path", str}}, res(str), true),
            m("remove-directory-at", {{"path", str}}, unit, true),
            m("rename-at", {{"old-path", str}, {"new-descriptor", self}, {"new-path", str}}, unit,
              true),
            m("symlink-at", {{"old-path", str}, {"new-path", str}}, unit, true),
            m("unlink-file-at", {{"path", str}}, unit, true),
            m("is-same-object", {{"other", self}}, prim(TypeKind::Bool), true),
            m("metadata-hash", {}, res(hash), true),
            m("metadata-hash-at", {{"path-flags", path_flags}, {"path", str}}, res(hash), true),
        };
        // The resource list is empty because the descriptor belongs to the types interface; this
        // one only hands out owned handles to it, each paired with a path string.
        InterfaceDesc preopens{"wasi:filesystem/preopens@0.3.0", {}, {}};
        preopens.functions = {
            {"get-directories",
             {},
             ValueType::list(ValueType::tuple({ValueType::own(d), str})),
             false},
        };
        const TypeRef bytes = ValueType::list(prim(TypeKind::U8));
        // Readings are a bare u64, whereas the system clock returns a datetime. A null result
        // means the function returns nothing, so the two waits signal only by completing; they are
        // async because completion is what the guest waits for.
        InterfaceDesc monotonic{"wasi:clocks/monotonic-clock@0.3.0", {}, {}};
        monotonic.functions = {
            {"now", {}, u64, false},
            {"get-resolution", {}, u64, false},
            {"wait-until", {{"when", u64}}, nullptr, true},
            {"wait-for", {{"how-long", u64}}, nullptr, true},
        };
        // The time is a datetime, but the resolution is a u64 just as for the monotonic clock.
        InterfaceDesc system{"wasi:clocks/system-clock@0.3.0", {}, {}};
        system.functions = {
            {"now", {}, instant, false},
            {"get-resolution", {}, u64, false},
        };
        InterfaceDesc random{"wasi:random/random@0.3.0", {}, {}};
        random.functions = {
            {"get-random-bytes", {{"max-len", u64}}, bytes, false},
            {"get-random-u64", {}, u64, false},
        };
        // The signatures match those of the random interface, yet the function names differ, so an
        // entry cannot be moved from one to the other by changing the interface name alone.
        InterfaceDesc insecure{"wasi:random/insecure@0.3.0", {}, {}};
        insecure.functions = {
            {"get-insecure-random-bytes", {{"max-len", u64}}, bytes, false},
            {"get-insecure-random-u64", {}, u64, false},
        };
        // The seed is a pair of u64 values, 128 bits in total, returned as a tuple and not as a
        // byte list.
        InterfaceDesc seed{"wasi:random/insecure-seed@0.3.0", {}, {}};
        seed.functions = {
            {"get-insecure-seed", {}, ValueType::tuple({u64, u64}), false},
        };
        // Environment variables are a list of string pairs, so order and repeated keys can be
        // represented. The initial directory is optional, which lets the host report that there is
        // none.
        InterfaceDesc environment{"wasi:cli/environment@0.3.0", {}, {}};
        environment.functions = {
            {"get-environment", {}, ValueType::list(ValueType::tuple({str, str})), false},
            {"get-arguments", {}, ValueType::list(str), false},
            {"get-initial-cwd", {}, ValueType::option(str), false},
        };
        // The status of exit is a result with no payload on either side, so it can say only
        // success or failure. exit-with-code takes a u8 and therefore covers 0 to 255.
        InterfaceDesc exit{"wasi:cli/exit@0.3.0", {}, {}};
        exit.functions = {
            {"exit", {{"status", ValueType::result(nullptr, nullptr)}}, nullptr, false},
            {"exit-with-code", {{"status-code", prim(TypeKind::U8)}}, nullptr, false},
        };
        // Shares the name "error-code" with the filesystem, socket and name-lookup errors but is a
        // type of its own with three cases. Using one in place of another would give the indices a
        // different meaning.
        const TypeRef cli_code =
            ValueType::enumeration("error-code", {"io", "illegal-byte-sequence", "pipe"});
        // Completion of a standard stream: a future that resolves to success without a payload or
        // to one of the three codes above.
        const TypeRef cli_done = ValueType::future(ValueType::result(nullptr, cli_code));
        const TypeRef byte_stream = ValueType::stream(prim(TypeKind::U8));
        // The trailing underscore avoids stdin, which the C library defines as a macro. The guest
        // receives the byte stream here together with the future that tells how reading ended.
        InterfaceDesc stdin_{"wasi:cli/stdin@0.3.0", {}, {}};
        stdin_.functions = {
            {"read-via-stream", {}, ValueType::tuple({byte_stream, cli_done}), false},
        };
        auto output = [&](const char* which) {
            InterfaceDesc i{std::string("wasi:cli/") + which + "@0.3.0", {}, {}};
            i.functions = {{"write-via-stream", {{"data", byte_stream}}, cli_done, false}};
            return i;
        };
        auto terminal = [&](const char* which, const char* resource, const char* fn) {
            InterfaceDesc i{std::string("wasi:cli/terminal-") + which + "@0.3.0", {}, {}};
            i.functions = {
                {fn,
                 {},
                 ValueType::option(ValueType::own(std::string("wasi:cli/terminal-") + resource +
                                                  "@0.3.0#terminal-" + resource)),
                 false}};
            return i;
        };
        // Only "other" carries data, an optional message; the null entries are bare cases. The
        // order fixes the indices, from 0 for "access-denied" to 14 for "other".
        const TypeRef socket_error =
            ValueType::variant("error-code", {{"access-denied", nullptr},
                                              {"not-supported", nullptr},
                                              {"invalid-argument", nullptr},
                                              {"out-of-memory", nullptr},
                                              {"timeout", nullptr},
                                              {"invalid-state", nullptr},
                                              {"address-not-bindable", nullptr},
                                              {"address-in-use", nullptr},
                                              {"remote-unreachable", nullptr},
                                              {"connection-refused", nullptr},
                                              {"connection-broken", nullptr},
                                              {"connection-reset", nullptr},
                                              {"connection-aborted", nullptr},
                                              {"datagram-too-large", nullptr},
                                              {"other", ValueType::option(str)}});
        const TypeRef family = ValueType::enumeration("ip-address-family", {"ipv4", "ipv6"});
        const std::string sockets = "wasi:sockets/types@0.3.0";
        InterfaceDesc socket_types{sockets, {"tcp-socket", "udp-socket"}, {}};
        // create is a static function and has no self, so it is added directly and not through
        // socket_method below. Each kind returns an owned handle to its own resource, for example
        // "[static]udp-socket.create" for udp-socket.
        for (const char* kind : {"tcp-socket", "udp-socket"}) {
            socket_types.functions.push_back(
                {std::string("[static]") + kind + ".create",
                 {{"address-family", family}},
                 ValueType::result(ValueType::own(sockets + "#" + kind), socket_error),
                 false});
        }
        const TypeRef u8 = prim(TypeKind::U8), u16 = prim(TypeKind::U16), u32 = prim(TypeKind::U32),
                      boolean = prim(TypeKind::Bool);
        // Four u8 values make the 32 bits of an IPv4 address; the IPv6 tuple below uses eight u16
        // groups for its 128 bits.
        const TypeRef ipv4 = ValueType::tuple({u8, u8, u8, u8});
        const TypeRef ipv6 = ValueType::tuple({u16, u16, u16, u16, u16, u16, u16, u16});
        // An address without a port, as name lookup returns it. The socket calls use the variant
        // below, which adds the port and, for IPv6, the flow info and scope id.
        const TypeRef ip_address =
            ValueType::variant("ip-address", {{"ipv4", ipv4}, {"ipv6", ipv6}});
        const TypeRef socket_address = ValueType::variant(
            "ip-socket-address",
            {{"ipv4", ValueType::record("ipv4-socket-address", {{"port", u16}, {"address", ipv4}})},
             {"ipv6",
              ValueType::record(
                  "ipv6-socket-address",
                  {{"port", u16}, {"flow-info", u32}, {"address", ipv6}, {"scope-id", u32}})}});
        // The methods past `create`: no socket is ever made, so none of them can be reached,
        // but a guest that imports them links.
        auto socket_res = [&](TypeRef ok) {
            return ValueType::result(std::move(ok), socket_error);
        };
        // Passing null leaves the success side without a payload, as unit does for the filesystem,
        // but with the socket error type.
        const TypeRef socket_unit = socket_res(nullptr);
        // Appends straight to socket_types, unlike m above, which returns its entry. The call
        // order below is thus the order in the table. The async flag defaults to false, so a call
        // that may wait has to pass true.
        auto socket_method = [&](const char* kind, const char* name, std::vector<Field> params,
                                 TypeRef result, bool async = false) {
            // The tag is built from kind, so a TCP method takes a TCP handle and a UDP method a
            // UDP one.
            params.insert(params.begin(), Field{"self", ValueType::borrow(sockets + "#" + kind)});
            socket_types.functions.push_back({std::string("[method]") + kind + "." + name,
                                              std::move(params), std::move(result), async});
        };
        // Adds a getter and a setter for each option. With "receive-buffer-size" it appends
        // get-receive-buffer-size and set-receive-buffer-size, so the two options passed for each
        // socket kind give four entries.
        auto buffer_options = [&](const char* kind, std::vector<std::string> options) {
            for (const auto& o : options) {
                // The joined string is a temporary that lives until the end of this statement;
                // that is long enough, because socket_method copies the name into its own string
                // before it returns.
                socket_method(kind, ("get-" + o).c_str(), {}, socket_res(u64));
                socket_method(kind, ("set-" + o).c_str(), {{"value", u64}}, socket_unit);
            }
        };
        // The outcome of a whole transfer, delivered after the call that started it has returned.
        const TypeRef done = ValueType::future(socket_unit);
        // Used for both directions: as the argument of send and as part of the result of receive.
        const TypeRef bytes_in = ValueType::stream(u8);
        socket_method("tcp-socket", "bind", {{"local-address", socket_address}}, socket_unit);
        // Marked async because the result depends on the remote side; bind and listen are not.
        socket_method("tcp-socket", "connect", {{"remote-address", socket_address}}, socket_unit,
                      true);
        // Success yields a stream of owned TCP sockets, so each accepted connection arrives as an
        // item and belongs to the guest.
        socket_method("tcp-socket", "listen", {},
                      socket_res(ValueType::stream(ValueType::own(sockets + "#tcp-socket"))));
        // The future is returned bare and not inside a result, so even an immediate failure has to
        // be reported through it. receive does the same beside its stream.
        socket_method("tcp-socket", "send", {{"data", bytes_in}}, done);
        socket_method("tcp-socket", "receive", {}, ValueType::tuple({bytes_in, done}));
        socket_method("tcp-socket", "get-local-address", {}, socket_res(socket_address));
        socket_method("tcp-socket", "get-remote-address", {}, socket_res(socket_address));
        // This query and get-address-family return a plain value with no error side, unlike the
        // address getters above.
        socket_method("tcp-socket", "get-is-listening", {}, boolean);
        socket_method("tcp-socket", "get-address-family", {}, family);
        socket_method("tcp-socket", "set-listen-backlog-size", {{"value", u64}}, socket_unit);
        socket_method("tcp-socket", "get-keep-alive-enabled", {}, socket_res(boolean));
        socket_method("tcp-socket", "set-keep-alive-enabled", {{"value", boolean}}, socket_unit);
        // Widths differ among these options: the idle time and the interval are u64, the
        // keep-alive count is u32 and the hop limit is u8. Getter and setter must agree on the
        // type.
        socket_method("tcp-socket", "get-keep-alive-idle-time", {}, socket_res(u64));
        socket_method("tcp-socket", "set-keep-alive-idle-time", {{"value", u64}}, socket_unit);
        socket_method("tcp-socket", "get-keep-alive-interval", {}, socket_res(u64));
        socket_method("tcp-socket", "set-keep-alive-interval", {{"value", u64}}, socket_unit);
        socket_method("tcp-socket", "get-keep-alive-count", {}, socket_res(u32));
        socket_method("tcp-socket", "set-keep-alive-count", {{"value", u32}}, socket_unit);
        socket_method("tcp-socket", "get-hop-limit", {}, socket_res(u8));
        socket_method("tcp-socket", "set-hop-limit", {{"value", u8}}, socket_unit);
        buffer_options("tcp-socket", {"receive-buffer-size", "send-buffer-size"});
        socket_method("udp-socket", "bind", {{"local-address", socket_address}}, socket_unit);
        // Not async, in contrast to TCP: connecting a UDP socket only fixes the peer and involves
        // no handshake.
        socket_method("udp-socket", "connect", {{"remote-address", socket_address}}, socket_unit);
        socket_method("udp-socket", "disconnect", {}, socket_unit);
        // A datagram goes out as a unit, so the data is a list and not a stream. The address is
        // optional, which allows for a socket whose peer was already set by connect.
        socket_method(
            "udp-socket", "send",
            {{"data", ValueType::list(u8)}, {"remote-address", ValueType::option(socket_address)}},
            socket_unit, true);
        // Each call yields one datagram together with an address, since packets from different
        // senders can arrive on one socket.
        socket_method("udp-socket", "receive", {},
                      socket_res(ValueType::tuple({ValueType::list(u8), socket_address})), true);
        socket_method("udp-socket", "get-local-address", {}, socket_res(socket_address));
        socket_method("udp-socket", "get-remote-address", {}, socket_res(socket_address));
        socket_method("udp-socket", "get-address-family", {}, family);
        socket_method("udp-socket", "get-unicast-hop-limit", {}, socket_res(u8));
        socket_method("udp-socket", "set-unicast-hop-limit", {{"value", u8}}, socket_unit);
        buffer_options("udp-socket", {"receive-buffer-size", "send-buffer-size"});
        // Has an error type of its own, with cases that tell temporary from permanent resolver
        // failures. Success is a list of addresses without ports, as one name can have several.
        InterfaceDesc lookup{"wasi:sockets/ip-name-lookup@0.3.0", {}, {}};
        lookup.functions = {
            {"resolve-addresses",
             {{"name", str}},
             ValueType::result(
                 ValueType::list(ip_address),
                 ValueType::variant("error-code", {{"access-denied", nullptr},
                                                   {"invalid-argument", nullptr},
                                                   {"name-unresolvable", nullptr},
                                                   {"temporary-resolver-failure", nullptr},
                                                   {"permanent-resolver-failure", nullptr},
                                                   {"other", ValueType::option(str)}})),
             true},
        };
        // The braces copy the interfaces as they are now, so anything added to socket_types or
        // another local after this point would be lost. The helper calls contribute two output and
        // three terminal interfaces, which brings the table to 17.
        return std::vector<InterfaceDesc>{fs,
                                          preopens,
                                          monotonic,
                                          system,
                                          random,
                                          insecure,
                                          seed,
                                          environment,
                                          exit,
                                          stdin_,
                                          output("stdout"),
                                          output("stderr"),
                                          terminal("stdin", "input", "get-terminal-stdin"),
                                          terminal("stdout", "output", "get-terminal-stdout"),
                                          terminal("stderr", "output", "get-terminal-stderr"),
                                          socket_types,
                                          lookup};
    }();
    return imports;
}

}  // namespace orvane::plugin_host::wit
