/*
 * Defines type(), to_val() and from_val() for the shared interface types, one ORVANE_WIT_DEFINE
 * per C++ type. The strings are the interface's own names and need not match the C++ ones:
 * Datetime is the record "instant". Order inside a definition is part of the interface, since
 * record fields, variant cases and enum values are carried by position; the order of the
 * definitions themselves does not matter, because each is built on first use and reaches its
 * members through Wit<M>. The macro names Wit, TypeRef and Val unqualified and opens an unnamed
 * namespace, so its uses belong at namespace scope inside wit.
 */
#include "orvane/plugin_host/wit/common.hpp"

#include "wit/codec_impl.hpp"

namespace orvane::plugin_host::wit {

using detail::field;

// Each name's position is the index of the matching alternative in ErrorCode::value: "access" is
// 0, "quota" is 5 and "other", the last of 37, is 36. A Val with bits 37 is refused with "variant
// error-code expected". A name inserted in the middle shifts every later index, so the
// std::variant must change in the same place; the compiler checks the count but not the order.
// Payloads are not listed here, as they are read from the case structs. The commas in the
// definition are fine because the macro takes it as variadic arguments.
ORVANE_WIT_DEFINE(ErrorCode,
                  detail::variant<ErrorCode>(
                      "error-code", "access", "already", "bad-descriptor", "busy", "deadlock",
                      "quota", "exist", "file-too-large", "illegal-byte-sequence", "in-progress",
                      "interrupted", "invalid", "io", "is-directory", "loop", "too-many-links",
                      "message-size", "name-too-long", "no-device", "no-entry", "no-lock",
                      "insufficient-memory", "insufficient-space", "not-directory", "not-empty",
                      "not-recoverable", "unsupported", "no-tty", "no-such-device", "overflow",
                      "not-permitted", "pipe", "read-only", "invalid-seek", "text-file-busy",
                      "cross-device", "other"))

ORVANE_WIT_DEFINE(DescriptorType,
                  detail::variant<DescriptorType>("descriptor-type", "block-device",
                                                  "character-device", "directory", "fifo",
                                                  "symbolic-link", "regular-file", "socket",
                                                  "other"))

ORVANE_WIT_DEFINE(DescriptorFlags,
                  detail::flags<DescriptorFlags>("descriptor-flags", "read", "write",
                                                 "file-integrity-sync", "data-integrity-sync",
                                                 "requested-write-sync", "mutate-directory"))

ORVANE_WIT_DEFINE(OpenFlags, detail::flags<OpenFlags>("open-flags", "create", "directory",
                                                      "exclusive", "truncate"))

ORVANE_WIT_DEFINE(Datetime, detail::record("instant", field("seconds", &Datetime::seconds),
                                           field("nanoseconds", &Datetime::nanoseconds)))

ORVANE_WIT_DEFINE(NewTimestamp,
                  detail::variant<NewTimestamp>("new-timestamp", "no-change", "now", "timestamp"))

ORVANE_WIT_DEFINE(LogLevel,
                  detail::enumeration<LogLevel>("log-level", "debug", "info", "warn", "error"))

ORVANE_WIT_DEFINE(PermissionKind,
                  detail::variant<PermissionKind>("permission-kind", "preopen-dir", "network-host",
                                                  "credential", "host-exec"))

ORVANE_WIT_DEFINE(Permission, detail::record("permission", field("kind", &Permission::kind),
                                             field("read", &Permission::read),
                                             field("write", &Permission::write),
                                             field("reason", &Permission::reason)))

ORVANE_WIT_DEFINE(StatFields, detail::flags<StatFields>("stat-fields", "size", "times", "mode",
                                                        "owner", "group", "mime", "symlink-target"))

ORVANE_WIT_DEFINE(RemoveFlags, detail::flags<RemoveFlags>("remove-flags", "recursive", "trash"))

ORVANE_WIT_DEFINE(Principal, detail::record("principal", field("id", &Principal::id),
                                            field("name", &Principal::name)))

ORVANE_WIT_DEFINE(FileStat,
                  detail::record("file-stat", field("size", &FileStat::size),
                                 field("atime", &FileStat::atime), field("mtime", &FileStat::mtime),
                                 field("btime", &FileStat::btime), field("ctime", &FileStat::ctime),
                                 field("chmod", &FileStat::chmod),
                                 field("symlink-target", &FileStat::symlink_target),
                                 field("mime-type", &FileStat::mime_type),
                                 field("owner", &FileStat::owner),
                                 field("group", &FileStat::group)))

ORVANE_WIT_DEFINE(StatChange,
                  detail::record("stat-change", field("atime", &StatChange::atime),
                                 field("mtime", &StatChange::mtime),
                                 field("btime", &StatChange::btime),
                                 field("ctime", &StatChange::ctime),
                                 field("chmod", &StatChange::chmod), field("uid", &StatChange::uid),
                                 field("gid", &StatChange::gid)))

ORVANE_WIT_DEFINE(FsKind, detail::enumeration<FsKind>("fs-kind", "local", "remote", "virtual"))

ORVANE_WIT_DEFINE(FsCapabilities,
                  detail::record("fs-capabilities", field("writable", &FsCapabilities::writable),
                                 field("atomic-rename", &FsCapabilities::atomic_rename),
                                 field("trash", &FsCapabilities::trash),
                                 field("chmod", &FsCapabilities::chmod),
                                 field("set-times", &FsCapabilities::set_times),
                                 field("chown", &FsCapabilities::chown)))

ORVANE_WIT_DEFINE(Hint,
                  detail::enumeration<Hint>("hint", "paginated-list", "lazy-metadata",
                                            "move-via-copy", "no-host-trash", "preview-export",
                                            "network-status", "read-only-mount", "stream-backed",
                                            "nested-container", "sequential-read", "random-access"))

ORVANE_WIT_DEFINE(FsInfo, detail::record("fs-info", field("kind", &FsInfo::kind),
                                         field("capabilities", &FsInfo::capabilities),
                                         field("hints", &FsInfo::hints)))

ORVANE_WIT_DEFINE(OpenProgress,
                  detail::record("open-progress", field("progress", &OpenProgress::progress),
                                 field("text-status", &OpenProgress::text_status)))

ORVANE_WIT_DEFINE(OpenIntent,
                  detail::enumeration<OpenIntent>("open-intent", "volume", "container-file"))

ORVANE_WIT_DEFINE(OpenRequest,
                  detail::record("open-request", field("intent", &OpenRequest::intent),
                                 field("parent-mount-id", &OpenRequest::parent_mount_id),
                                 field("parent-path", &OpenRequest::parent_path)))

ORVANE_WIT_DEFINE(ProbeResult,
                  detail::record("probe-result",
                                 field("required-permissions", &ProbeResult::required_permissions)))

ORVANE_WIT_DEFINE(MountTarget, detail::record("mount-target", field("id", &MountTarget::id),
                                              field("uri", &MountTarget::uri)))

ORVANE_WIT_DEFINE(ProtoInfo, detail::record("proto-info", field("id", &ProtoInfo::id)))

ORVANE_WIT_DEFINE(ChromeIcon, detail::variant<ChromeIcon>("chrome-icon", "none", "directory",
                                                          "file", "icon", "svg"))

ORVANE_WIT_DEFINE(ChromeTitle, detail::record("chrome-title", field("title", &ChromeTitle::title),
                                              field("icon", &ChromeTitle::icon)))

}  // namespace orvane::plugin_host::wit
