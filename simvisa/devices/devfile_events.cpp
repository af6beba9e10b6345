// SPDX-License-Identifier: MIT
// Events of simulated devices (see devfile.h): raising one (status-byte
// bits, then the device's sink), the sink of a device, and the one timer
// thread of the library that raises periodic and delayed events.
#include <algorithm>
#include <thread>

#include "devices/devfile_impl.h"

namespace devfile {

// ============================================================ event timer

namespace {

// One thread for the whole library that raises periodic and delayed events.
// The timer object is never destroyed (devices may outlive any static
// object); its thread is detached and ends by itself once nothing has been
// scheduled for a while, so that it never runs on into the process's exit
// on its own account.
class EventTimer {
 public:
  struct Item {
    Clock::time_point at;
    Device* dev;
    const EventDef* ev;
    uint64_t gen;   // sink generation of the device when scheduled (periodic)
    bool periodic;
  };

  void Schedule(const Item& item) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!running_) {
      try {
        std::thread([this] { Run(); }).detach();
        running_ = true;
      } catch (...) {
        return;  // no thread: timed events are not raised
      }
    }
    items_.push_back(item);
    cv_.notify_all();
  }

  // Forgets the device's items and waits until none of its events is being raised.
  void Purge(Device* dev) {
    std::unique_lock<std::mutex> lk(mu_);
    items_.erase(std::remove_if(items_.begin(), items_.end(), [dev](const Item& i) { return i.dev == dev; }),
                 items_.end());
    idle_.wait(lk, [&] { return current_ != dev; });
  }

  // Raises one event (defined in the Device section below).
  static void Raise(Device* dev, const EventDef* ev, uint64_t gen, bool periodic);
  // Whether the device's sink is still the one of generation `gen`.
  static bool SinkIsStill(Device* dev, uint64_t gen);

 private:
  void Run() {
    std::unique_lock<std::mutex> lk(mu_);
    while (true) {
      if (items_.empty()) {
        if (!cv_.wait_for(lk, std::chrono::seconds(2), [&] { return !items_.empty(); })) {
          running_ = false;
          return;
        }
        continue;
      }
      auto it = std::min_element(items_.begin(), items_.end(),
                                 [](const Item& a, const Item& b) { return a.at < b.at; });
      if (Clock::now() < it->at) {
        Clock::time_point at = it->at;  // the list may grow while we wait
        cv_.wait_until(lk, at);
        continue;
      }
      Item item = *it;
      items_.erase(it);
      if (item.periodic) {
        // A periodic event of a sink that has since been removed or
        // replaced ends here (the new sink scheduled its own).
        if (!SinkIsStill(item.dev, item.gen)) continue;
        // Period 0: raised again as soon as this one has been handed on.
        Item next = item;
        next.at = std::max(item.at + std::chrono::milliseconds(item.ev->periodMs), Clock::now());
        items_.push_back(next);
      }
      current_ = item.dev;
      lk.unlock();
      Raise(item.dev, item.ev, item.gen, item.periodic);
      lk.lock();
      current_ = nullptr;
      idle_.notify_all();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::vector<Item> items_;
  Device* current_ = nullptr;
  bool running_ = false;
};

EventTimer& Timer() {
  static EventTimer* timer = new EventTimer;  // never destroyed, see above
  return *timer;
}

}  // namespace

bool EventTimer::SinkIsStill(Device* dev, uint64_t gen) { return DeviceAccess::Of(dev).sinkGen.load() == gen; }

// Raises an event now: status-byte bits, then the sink.
void EventTimer::Raise(Device* dev, const EventDef* ev, uint64_t gen, bool periodic) {
  Device::Impl& im = DeviceAccess::Of(dev);
  if (periodic && gen != im.sinkGen.load()) return;
  if (ev->stbSet) {
    std::lock_guard<std::mutex> lk(im.mu);
    im.stickyStb |= ev->stbSet;
  }
  std::lock_guard<std::recursive_mutex> lk(im.sinkMu);
  if (im.sink) {
    try {
      im.sink(RaisedEvent{ev});
    } catch (...) {
      // a sink must not throw; nothing to report to
    }
  }
}

// Raises each event now or, with a delay, from the timer.
void RaiseAll(Device* dev, const std::vector<const EventDef*>& events) {
  for (const EventDef* ev : events) {
    if (ev->delayMs > 0)
      Timer().Schedule({Clock::now() + std::chrono::milliseconds(ev->delayMs), dev, ev, 0, false});
    else
      EventTimer::Raise(dev, ev, 0, false);
  }
}

void PurgeTimedEvents(Device* dev) { Timer().Purge(dev); }

void Device::SetEventSink(EventSink sink) {
  bool periodic = false;
  {
    std::lock_guard<std::recursive_mutex> lk(impl_->sinkMu);
    impl_->sink = std::move(sink);
    periodic = static_cast<bool>(impl_->sink);
    ++impl_->sinkGen;
  }
  if (!periodic) return;
  uint64_t gen = impl_->sinkGen.load();
  for (const EventDef& ev : def_->events)
    if (ev.cause == EventCause::Periodic)
      Timer().Schedule({Clock::now() + std::chrono::milliseconds(ev.periodMs), this, &ev, gen, true});
}

}  // namespace devfile
