/*
 * Types for listing directories and opening file systems, together with empty tag structs that
 * give each resource handle its own C++ type. An open starts from an OpenSource, and its course is
 * told by OpenStatus, which ends in Ready, Failed or Cancelled.
 */
#pragma once

// The types of orvane:vfs and the resources of the plug-in interface.

#include "orvane/plugin_host/wit/common.hpp"

namespace orvane::plugin_host::wit {

// Resource tags: the resource each handle type stands for.
struct FsDescriptorResource {
    // The text before # is the interface, the text after it the resource. Two tags here end in
    // "descriptor", so the interface part is needed to tell them apart.
    static constexpr const char* resource = "orvane:vfs/filesystem#descriptor";
};
struct ReadDirectoryResultResource {
    static constexpr const char* resource = "orvane:vfs/filesystem#read-directory-result";
};
struct ProtoResource {
    static constexpr const char* resource = "orvane:vfs/vfs-plugin#proto";
};
struct ContainerFileResource {
    static constexpr const char* resource = "orvane:host/container-file#descriptor";
};
struct UiInstanceResource {
    static constexpr const char* resource = "orvane:ui/ui-plugin#instance";
};

// ---- orvane:vfs/filesystem

struct DirectoryEntry {
    std::string name;
    DescriptorType type;
    std::optional<FileStat> stat;
    bool operator==(const DirectoryEntry&) const = default;
};

// Holds the descriptor as an own handle, in contrast to OpenSource, which borrows its file.
struct OpenReady {
    Own<FsDescriptorResource> descriptor;
    std::optional<FsInfo> fs_info;
    bool operator==(const OpenReady&) const = default;
};

struct OpenStatus {
    struct InProgress {
        OpenProgress value;
        bool operator==(const InProgress&) const = default;
    };
    struct Ready {
        OpenReady value;
        bool operator==(const Ready&) const = default;
    };
    struct Failed {
        ErrorCode value;
        bool operator==(const Failed&) const = default;
    };
    ORVANE_WIT_CASE(Cancelled);
    // InProgress comes first, so a default-constructed status reads as an open at progress 0.
    std::variant<InProgress, Ready, Failed, Cancelled> value;
    bool operator==(const OpenStatus&) const = default;
};

// ---- orvane:vfs/vfs-plugin

struct OpenSource {
    struct Uri {
        std::string value;
        bool operator==(const Uri&) const = default;
    };
    struct Descriptor {
        Borrow<ContainerFileResource> value;
        bool operator==(const Descriptor&) const = default;
    };
    std::variant<Uri, Descriptor> value;
    bool operator==(const OpenSource&) const = default;
};

ORVANE_WIT_TYPE(DirectoryEntry);
ORVANE_WIT_TYPE(OpenReady);
ORVANE_WIT_TYPE(OpenStatus);
ORVANE_WIT_TYPE(OpenSource);

}  // namespace orvane::plugin_host::wit
