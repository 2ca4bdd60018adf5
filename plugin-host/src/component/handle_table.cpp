#include "orvane/plugin_host/component/handle_table.hpp"

#include <fmt/format.h>

namespace orvane::plugin_host::component {

HandleTable::~HandleTable() {
    for (const Entry& e : entries_) {
        if (e.type && e.own && e.type->host_defined && e.type->host_destructor)
            e.type->host_destructor(e.rep);
    }
}

uint32_t HandleTable::add(Entry entry) {
    if (!free_.empty()) {
        const uint32_t index = free_.back();
        free_.pop_back();
        entries_[index] = std::move(entry);
        return index;
    }
    entries_.push_back(std::move(entry));
    return uint32_t(entries_.size() - 1);
}

uint32_t HandleTable::add_own(ResourceTypeRef type, uint32_t rep) {
    Entry e;
    e.type = std::move(type);
    e.rep = rep;
    e.own = true;
    return add(std::move(e));
}

uint32_t HandleTable::add_borrow(ResourceTypeRef type, uint32_t rep, CallScope& scope) {
    ++scope.borrows;
    Entry e;
    e.type = std::move(type);
    e.rep = rep;
    e.scope = &scope;
    return add(std::move(e));
}

std::expected<HandleTable::Entry*, Error> HandleTable::find(const ResourceTypeRef& type,
                                                            uint32_t index) {
    if (index == 0 || index >= entries_.size() || entries_[index].free()) {
        return std::unexpected(Error(fmt::format("unknown handle index {}", index)));
    }
    Entry& e = entries_[index];
    if (!e.type)
        return std::unexpected(Error(fmt::format("handle index {} is not a resource", index)));
    if (e.type != type) {
        auto kind = [](const ResourceTypeRef& t) {
            return t && t->host_defined ? "host-defined resource" : "guest-defined resource";
        };
        const bool same_kind = bool(type && type->host_defined) == e.type->host_defined;
        return std::unexpected(Error(
            fmt::format("handle index {} used with the wrong type, expected {} but found {}{}",
                        index, kind(type), same_kind ? "a different " : "", kind(e.type))));
    }
    return &e;
}

std::expected<uint32_t, Error> HandleTable::take_own(const ResourceTypeRef& type, uint32_t index) {
    auto e = find(type, index);
    if (!e) return std::unexpected(e.error());
    if (!(*e)->own)
        return std::unexpected(
            Error(fmt::format("handle index {} is a borrow, not an own handle", index)));
    if ((*e)->lends) return std::unexpected(Error("cannot remove owned resource while borrowed"));
    const uint32_t rep = (*e)->rep;
    **e = Entry{};
    free_.push_back(index);
    return rep;
}

std::expected<uint32_t, Error> HandleTable::lend(const ResourceTypeRef& type, uint32_t index,
                                                 CallScope& scope) {
    auto e = find(type, index);
    if (!e) return std::unexpected(e.error());
    if ((*e)->own) {
        ++(*e)->lends;
        if (!scope.first_lent)
            scope.first_lent = index;
        else
            scope.more_lent.push_back(index);
    }
    return (*e)->rep;
}

std::expected<uint32_t, Error> HandleTable::rep(const ResourceTypeRef& type, uint32_t index) const {
    auto* self = const_cast<HandleTable*>(this);
    auto e = self->find(type, index);
    if (!e) return std::unexpected(e.error());
    return (*e)->rep;
}

std::expected<HandleTable::Dropped, Error> HandleTable::drop(const ResourceTypeRef& type,
                                                             uint32_t index) {
    auto e = find(type, index);
    if (!e) return std::unexpected(e.error());
    if ((*e)->own && (*e)->lends)
        return std::unexpected(Error("cannot remove owned resource while borrowed"));
    const Dropped dropped{(*e)->rep, (*e)->own};
    if (!(*e)->own && (*e)->scope) --(*e)->scope->borrows;
    **e = Entry{};
    free_.push_back(index);
    return dropped;
}

std::expected<void, Error> HandleTable::end_call(CallScope& scope) {
    auto give_back = [&](uint32_t index) {
        if (index < entries_.size() && entries_[index].lends) --entries_[index].lends;
    };
    if (scope.first_lent) give_back(scope.first_lent);
    for (uint32_t index : scope.more_lent)
        give_back(index);
    scope.first_lent = 0;
    scope.more_lent.clear();
    if (scope.borrows)
        return std::unexpected(Error("borrow handles still remain at the end of the call"));
    return {};
}

const ResourceTypeRef* HandleTable::type_of(uint32_t index, bool* own) const {
    if (index == 0 || index >= entries_.size() || !entries_[index].type) return nullptr;
    if (own) *own = entries_[index].own;
    return &entries_[index].type;
}

size_t HandleTable::live() const {
    size_t n = 0;
    for (const Entry& e : entries_)
        n += e.free() ? 0 : 1;
    return n;
}

uint32_t HandleTable::add_object(HandleKind kind, std::shared_ptr<void> object) {
    Entry e;
    e.kind = kind;
    e.object = std::move(object);
    return add(std::move(e));
}

std::expected<HandleTable::Object, Error> HandleTable::object(uint32_t index) const {
    if (index == 0 || index >= entries_.size() || entries_[index].free())
        return std::unexpected(Error(fmt::format("unknown handle index {}", index)));
    const Entry& e = entries_[index];
    if (!e.object)
        return std::unexpected(Error(fmt::format("handle index {} is a resource", index)));
    return Object{e.kind, e.object.get()};
}

std::expected<std::shared_ptr<void>, Error> HandleTable::remove_object(uint32_t index) {
    auto found = object(index);
    if (!found) return std::unexpected(found.error());
    std::shared_ptr<void> out = std::move(entries_[index].object);
    entries_[index] = Entry{};
    free_.push_back(index);
    return out;
}

}  // namespace orvane::plugin_host::component
