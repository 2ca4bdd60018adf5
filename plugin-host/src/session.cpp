#include "orvane/plugin_host/session.hpp"

#include <utility>

namespace orvane::plugin_host {

MountSessionRegistry::MountSessionRegistry() : sessions_("mount session registry mutex poisoned") {}

std::shared_ptr<MountSessionRegistry> MountSessionRegistry::make() {
    return std::shared_ptr<MountSessionRegistry>(new MountSessionRegistry());
}

void MountSessionRegistry::register_session(std::shared_ptr<MountSession> session) {
    std::string uri = session->uri;
    sessions_.lock()->insert_or_assign(std::move(uri), session);
    // The caller's handle goes only now, after the lock: a last handle would otherwise
    // destroy the session, and its instance, under the registry's lock.
    session.reset();
}

std::shared_ptr<MountSession> MountSessionRegistry::find(const std::string& uri) const {
    auto sessions = sessions_.lock();
    auto found = sessions->find(uri);
    return found == sessions->end() ? nullptr : found->second.lock();
}

}  // namespace orvane::plugin_host
