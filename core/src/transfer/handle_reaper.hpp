#pragma once

// HandleReaper: joins cancelled workers off the UI thread. The task manager hands it a
// handle whose cancel flag is already set; the reaper's own thread, started on first use,
// joins the handles one after another. Destroying it waits until every handle it was
// given has been joined.
//
// Threads: reap is called from the UI thread; mutex_ guards queue_ and stopping_.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "orvane/core/transfer/transfer.hpp"

namespace orvane::core::transfer {

class HandleReaper {
  public:
    HandleReaper() = default;
    ~HandleReaper();
    HandleReaper(const HandleReaper&) = delete;
    HandleReaper& operator=(const HandleReaper&) = delete;

    void reap(DetachedHandle handle);

  private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<DetachedHandle> queue_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace orvane::core::transfer
