#pragma once

// The plug-in world as the host expects it: each interface with its functions, in the
// order the host looks them up, with their parameter and result types. Methods take their
// resource first, as the borrowed parameter "self".

#include <string>
#include <string_view>
#include <vector>

#include "orvane/plugin_host/component/value.hpp"

namespace orvane::plugin_host::wit {

struct FunctionDesc {
    std::string name;  // "[method]descriptor.stat", "get-proto"
    std::vector<component::Field> params;
    component::TypeRef result;  // null: no result
    bool async = false;
};

struct InterfaceDesc {
    std::string name;                    // "orvane:vfs/filesystem"
    std::vector<std::string> resources;  // in declaration order
    std::vector<FunctionDesc> functions;
};

// orvane:vfs/filesystem, orvane:vfs/vfs-plugin, orvane:ui/ui-plugin: 19, 4 and 7 functions.
const std::vector<InterfaceDesc>& world_exports();
// orvane:host/plugin-host and orvane:host/container-file.
const std::vector<InterfaceDesc>& world_imports();
// The function of that name among the world's imports; a name the world lacks is a mistake
// in the host's own code and stops the program.
const FunctionDesc& world_import(std::string_view interface, std::string_view name);
// The WASI 0.3.0 interfaces whose functions the host defines, as the pinned WIT has them.
const std::vector<InterfaceDesc>& wasi_imports();

}  // namespace orvane::plugin_host::wit
