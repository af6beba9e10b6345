// SPDX-License-Identifier: MIT
// The run-time state of a simulated device (Device::Impl) and the calls the
// parts of the model make on one another: devfile.cpp (queues, properties,
// status byte, registers, memory pool), devfile_match.cpp (matching
// messages to responses), devfile_events.cpp (raising events, the timer).
// Internal to the model.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "devices/devfile.h"
#include "devices/devfile_text.h"

namespace devfile {

using Clock = std::chrono::steady_clock;

// Reaches the private parts of a Device from the model's helpers.
struct DeviceAccess {
  static Device::Impl& Of(Device* d) { return *d->impl_; }
};

struct CompiledSetters {
  std::vector<SetterPattern> device;                 // parallel to def.properties (unused without setter)
  std::vector<std::vector<SetterPattern>> channels;  // [channel group][property]
};

// Per resource only what changes at run time; what the device file says is
// read from the shared DeviceDef. Lists rather than deques for the queues:
// an empty std::deque already holds a block of its own, for each of
// 100,000 resources.
struct Device::Impl {
  std::mutex mu;
  std::condition_variable cv;
  Bytes input;
  struct Out {
    Bytes data;
    size_t pos = 0;
    Clock::time_point readyAt;
  };
  std::list<Out> output;
  uint64_t clearGen = 0;
  std::vector<Value> props;                 // parallel to def.properties
  std::shared_ptr<const CompiledSetters> setters;
  struct ChannelState {
    std::vector<std::vector<Value>> props;  // [channel id][property]
  };
  std::vector<ChannelState> channels;       // parallel to def.channels
  std::vector<uint32_t> registers;          // parallel to def.error.statusRegisters
  std::vector<std::list<Bytes>> queues;     // parallel to def.error.errorQueues
  uint8_t stickyStb = 0;
  std::map<uint64_t, uint64_t> allocs;      // memory pool: offset -> size

  std::recursive_mutex sinkMu;  // held while the sink runs
  EventSink sink;
  std::atomic<uint64_t> sinkGen{0};
};

// --- devfile_match.cpp; called with im.mu held

// Validates a value against the property's specs; the converted value in *out.
bool Validate(const Property& p, const Value& in, Value* out);
// One query: its response (if any) to the output queue.
void ProcessQuery(const DeviceDef& def, Device::Impl& im, const Bytes& q, Clock::time_point readyAt, const Eom& eom);
// Sets the status-register bits and queues the error texts of `key`.
void RecordError(const DeviceDef& def, Device::Impl& im, const char* key);

// --- devfile_events.cpp; called without im.mu

// Raises each event now or, with a delay, from the timer.
void RaiseAll(Device* dev, const std::vector<const EventDef*>& events);
// Forgets the device's timed events and waits until none of them is being raised.
void PurgeTimedEvents(Device* dev);

}  // namespace devfile
