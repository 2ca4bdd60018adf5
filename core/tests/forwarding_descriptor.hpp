/*
 * Wraps a descriptor so that a test can subclass the wrapper, override a few operations and leave
 * the rest to the wrapped object. Futures and streams come back just as the inner descriptor made
 * them, so whatever is opened through them is not wrapped in turn. Calls that the inner descriptor
 * makes on itself stay inside it and do not reach an override here. Rename is the one operation
 * that may swap an argument, because its target can be the wrapper itself.
 */
#pragma once

// A descriptor that hands every operation to another, for test mounts that script a few
// operations of an in-memory one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orvane/vfs_types/descriptor.hpp"

namespace orvane::core::testing {

using namespace vfs_types;

// Every operation goes to the inner descriptor; a rename onto the wrapper itself goes to
// the inner one, which knows only its own kind. Tests override what they script.
class ForwardingDescriptor : public Descriptor {
  public:
    // Shares ownership of the inner descriptor, which must not be null: the methods go through the
    // pointer without a check.
    explicit ForwardingDescriptor(std::shared_ptr<const Descriptor> inner)
        : inner_(std::move(inner)) {}
    ChromeTitle chrome_title() const override { return inner_->chrome_title(); }
    std::optional<std::filesystem::path> host_path() const override { return inner_->host_path(); }
    FuturePtr<FsResult<DescriptorType>> get_type() const override { return inner_->get_type(); }
    FuturePtr<FsResult<DescriptorFlags>> get_flags() const override { return inner_->get_flags(); }
    FuturePtr<FsResult<void>> remove(bool r, bool t) const override { return inner_->remove(r, t); }
    FuturePtr<FsResult<DescriptorStat>> stat() const override { return inner_->stat(); }
    FuturePtr<FsResult<void>> set_stat(const StatChange& c) const override {
        return inner_->set_stat(c);
    }
    FuturePtr<FsResult<void>> sync() const override { return inner_->sync(); }
    ByteStreamPair read_stream(std::uint64_t o) const override { return inner_->read_stream(o); }
    FuturePtr<FsResult<void>> write_stream(StreamPtr<ByteChunk> d, std::uint64_t o) const override {
        // The stream is moved on, so an override that wants to look at the data must do so before
        // it forwards the call.
        return inner_->write_stream(std::move(d), o);
    }
    FuturePtr<FsResult<void>> remove_at(std::string_view p, bool r, bool t) const override {
        return inner_->remove_at(p, r, t);
    }
    FuturePtr<FsResult<void>> remove_all(std::span<const std::string> n, bool r,
                                         bool t) const override {
        return inner_->remove_all(n, r, t);
    }
    FuturePtr<FsResult<void>> rename_at(std::string_view o, const Descriptor& target,
                                        std::string_view n) const override {
        // Targets are compared by address. A rename within one wrapped folder names the wrapper as
        // its own target and becomes a rename of the inner descriptor onto itself; a different
        // target, even another wrapper, goes through as given.
        return inner_->rename_at(o, &target == this ? *inner_ : target, n);
    }
    StreamPtr<OpenStatus> open_at(std::string_view p, OpenFlags of, DescriptorFlags f,
                                  const std::optional<StatChange>& c) const override {
        return inner_->open_at(p, of, f, c);
    }
    FuturePtr<FsResult<DescriptorStat>> stat_at(std::string_view p) const override {
        return inner_->stat_at(p);
    }
    FuturePtr<FsResult<void>> set_stat_at(std::string_view p, const StatChange& c) const override {
        return inner_->set_stat_at(p, c);
    }
    FuturePtr<FsResult<void>> create_directory_at(
        std::string_view p, bool r, const std::optional<StatChange>& c) const override {
        return inner_->create_directory_at(p, r, c);
    }
    ReadDirectoryPair read_directory_at(std::string_view p, StatMask m) const override {
        return inner_->read_directory_at(p, m);
    }
    DirStreamPair scan_directories_at(std::span<const std::string> p, StatMask m) const override {
        return inner_->scan_directories_at(p, m);
    }

  protected:
    // Protected, so that an override can do its scripted part and still call the real operation.
    std::shared_ptr<const Descriptor> inner_;
};

}  // namespace orvane::core::testing
