#pragma once

// Events the grid model raises while it parses output, and the queue that keeps the two kinds
// the session acts on. The queue is shared by the model's listener and the session; both run
// on the owner thread, the lock only keeps the listener shareable.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "orvane/vfs_types/poisonable_mutex.hpp"

namespace orvane::terminal {

enum class ClipboardKind : uint8_t { Clipboard, Selection };

struct TerminalCoreEvent {
    enum class Kind : uint8_t {
        ClipboardStore,
        PtyWrite,
        Title,
        ResetTitle,
        Bell,
        ClipboardLoad,
        ColorRequest,
        TextAreaSizeRequest,
        CursorBlinkingChange,
    };
    TerminalCoreEvent(Kind k, ClipboardKind c = ClipboardKind::Clipboard, std::string t = {})
        : kind(k), clipboard(c), text(std::move(t)) {}

    Kind kind;
    ClipboardKind clipboard;
    std::string text;
};

using EventQueue = vfs_types::PoisonableMutex<std::vector<TerminalCoreEvent>>;

inline std::shared_ptr<EventQueue> make_event_queue() {
    return std::make_shared<EventQueue>("terminal events");
}

// The grid model's listener: keeps clipboard stores and pty writes, drops every other event.
class EventProxy {
  public:
    explicit EventProxy(std::shared_ptr<EventQueue> queue) : queue_(std::move(queue)) {}
    void send_event(TerminalCoreEvent event) const;

  private:
    std::shared_ptr<EventQueue> queue_;
};

// The system clipboard as the terminal uses it; the host supplies it.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual void store_text(const std::string& text) = 0;
    // None when the clipboard holds no text.
    virtual std::optional<std::string> load_text() = 0;
};

}  // namespace orvane::terminal
