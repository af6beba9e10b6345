// SPDX-License-Identifier: MIT
// Message matching of simulated devices (see devfile.h): a query against
// the device's dialogues, property getters and setters (with their value
// checks), status registers, error queues and channel groups, and the
// errors a query the device does not know records.
#include <algorithm>
#include <cmath>

#include "devices/devfile_impl.h"

namespace devfile {

std::shared_ptr<const CompiledSetters> CompileSetters(const DeviceDef& def) {
  auto compiled = std::make_shared<CompiledSetters>();
  for (const Property& p : def.properties) {
    SetterPattern sp;
    if (p.hasSetter) CompileSetter(p.setterQ, &sp, nullptr);  // checked at load
    compiled->device.push_back(std::move(sp));
  }
  for (const ChannelGroup& g : def.channels) {
    std::vector<SetterPattern> group;
    for (const Property& p : g.properties) {
      SetterPattern sp;
      if (p.hasSetter) CompileSetter(p.setterQ, &sp, nullptr);
      group.push_back(std::move(sp));
    }
    compiled->channels.push_back(std::move(group));
  }
  return compiled;
}

// Validates a value against the property's specs; the converted value in *out.
bool Validate(const Property& p, const Value& in, Value* out) {
  if (p.type == ValueType::None) {
    *out = in;
    return true;
  }
  Value v;
  if (!ConvertTo(p.type, in, &v)) return false;
  if (p.type != ValueType::Str) {
    double d = std::holds_alternative<long long>(v) ? static_cast<double>(std::get<long long>(v)) : std::get<double>(v);
    if (std::isnan(d) && (p.min || p.max)) return false;
    if (p.min && d < *p.min) return false;
    if (p.max && d > *p.max) return false;
  }
  if (!p.valid.empty()) {
    bool found = false;
    for (const std::string& s : p.valid) {
      Value c;
      if (ConvertTo(p.type, Value(s), &c) && c == v) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  *out = std::move(v);
  return true;
}

namespace {

std::string ReplaceChId(const std::string& s, const std::string& id) {
  std::string r = s;
  size_t pos = 0;
  while ((pos = r.find("{ch_id}", pos)) != std::string::npos) {
    r.replace(pos, 7, id);
    pos += id.size();
  }
  return r;
}

// The message-matching part of the device. Runs with impl.mu held.
struct Matcher {
  const DeviceDef& def;
  Device::Impl& im;

  // A response was found (*resp may still be empty = no response).
  using Response = std::optional<Bytes>;

  void RecordError(const char* key) {
    for (size_t i = 0; i < def.error.statusRegisters.size(); ++i) {
      auto b = def.error.statusRegisters[i].bits.find(key);
      if (b != def.error.statusRegisters[i].bits.end()) im.registers[i] |= b->second;
    }
    for (size_t i = 0; i < def.error.errorQueues.size(); ++i) {
      const ErrorQueueDef& q = def.error.errorQueues[i];
      auto t = q.texts.find(key);
      if (t == q.texts.end()) continue;
      std::list<Bytes>& queue = im.queues[i];
      if (queue.size() < q.limit) {
        queue.push_back(t->second);
      } else if (!queue.empty()) {
        queue.back() = kQueueOverflowEntry;  // further errors are lost, as on an instrument
      }
    }
  }

  bool Getter(const Property& p, const Value& v, Response* resp) {
    std::string s;
    if (!PyFormat(p.getterR, v, &s)) {
      RecordError("command_error");
      *resp = def.error.commandError;
      return true;
    }
    *resp = DecodeText(s);
    return true;
  }

  // Setter of property p with compiled pattern sp; value slot *slot.
  // 0: no match, 1: handled (*resp), 2: matched but rejected with no e.
  int Setter(const Property& p, const SetterPattern& sp, const Bytes& q, Value* slot, std::string* ch,
             Response* resp) {
    Value v;
    if (!MatchSetter(sp, q, &v, ch)) return 0;
    Value ok;
    if (Validate(p, v, &ok)) {
      *slot = std::move(ok);
      *resp = p.setterR;
      return 1;
    }
    if (p.setterE) {
      *resp = p.setterE;
      return 1;
    }
    return 2;
  }

  bool Match(const Bytes& q, Response* resp) {
    for (const Dialogue& d : def.dialogues) {
      if (d.q != q) continue;
      if (!d.fault.empty()) {
        // No reply can be made: an error for the device's error registers,
        // nothing for the controller to read.
        RecordError("command_error");
        *resp = std::nullopt;
        return true;
      }
      if (d.r && d.r->find("RANDOM") != Bytes::npos) {
        std::string s;
        if (PyFormat(*d.r, Value(0.0), &s)) {
          *resp = s;
          return true;
        }
      }
      *resp = d.r;
      return true;
    }
    for (size_t i = 0; i < def.properties.size(); ++i) {
      const Property& p = def.properties[i];
      if (p.hasGetter && p.getterQ == q) return Getter(p, im.props[i], resp);
    }
    for (size_t i = 0; i < def.error.statusRegisters.size(); ++i) {
      if (def.error.statusRegisters[i].q != q) continue;
      *resp = std::to_string(im.registers[i]);
      im.registers[i] = 0;
      return true;
    }
    for (size_t i = 0; i < def.error.errorQueues.size(); ++i) {
      if (def.error.errorQueues[i].q != q) continue;
      if (im.queues[i].empty()) {
        *resp = def.error.errorQueues[i].emptyResponse;
      } else {
        *resp = im.queues[i].front();
        im.queues[i].pop_front();
      }
      return true;
    }
    for (size_t i = 0; i < def.properties.size(); ++i) {
      const Property& p = def.properties[i];
      if (!p.hasSetter) continue;
      std::string ch;
      if (Setter(p, im.setters->device[i], q, &im.props[i], &ch, resp) == 1) return true;
    }
    return MatchChannels(q, resp);
  }

  // Channel groups: dialogues and getters per channel id; setters with {ch_id}.
  bool MatchChannels(const Bytes& q, Response* resp) {
    for (size_t g = 0; g < def.channels.size(); ++g) {
      const ChannelGroup& grp = def.channels[g];
      Device::Impl::ChannelState& st = im.channels[g];
      const std::vector<SetterPattern>& setters = im.setters->channels[g];
      std::vector<size_t> ids;
      if (grp.canSelect) {
        for (size_t c = 0; c < grp.ids.size(); ++c) ids.push_back(c);
      } else {
        // The channel chosen by the device's selected_channel property.
        for (size_t i = 0; i < def.properties.size(); ++i) {
          if (def.properties[i].name != "selected_channel") continue;
          std::string sel = PyStr(im.props[i]);
          for (size_t c = 0; c < grp.ids.size(); ++c)
            if (grp.ids[c] == sel) ids.push_back(c);
        }
        if (ids.empty()) continue;
      }
      for (size_t c : ids) {
        const std::string& id = grp.ids[c];
        for (const Dialogue& d : grp.dialogues) {
          if (DecodeText(ReplaceChId(d.q, id)) == q) {
            *resp = d.r;
            return true;
          }
        }
        for (size_t i = 0; i < grp.properties.size(); ++i) {
          const Property& p = grp.properties[i];
          if (p.hasGetter && DecodeText(ReplaceChId(p.getterQ, id)) == q) return Getter(p, st.props[c][i], resp);
        }
      }
      for (size_t i = 0; i < grp.properties.size(); ++i) {
        const Property& p = grp.properties[i];
        if (!p.hasSetter) continue;
        Value v;
        std::string ch;
        if (!MatchSetter(setters[i], q, &v, &ch)) continue;
        size_t c = ids.empty() ? 0 : ids[0];
        if (setters[i].chGroup) {
          auto it = std::find(grp.ids.begin(), grp.ids.end(), ch);
          if (it == grp.ids.end()) continue;
          c = static_cast<size_t>(it - grp.ids.begin());
        }
        if (grp.ids.empty()) continue;
        Value ok;
        if (Validate(p, v, &ok)) {
          st.props[c][i] = std::move(ok);
          *resp = p.setterR;
          return true;
        }
        if (p.setterE) {
          *resp = p.setterE;
          return true;
        }
        RecordError("command_error");
        *resp = def.error.commandError;
        return true;
      }
    }
    return false;
  }

  // One query: its response (if any) to the output queue.
  void Process(const Bytes& q, Clock::time_point readyAt, const Eom& eom) {
    Response resp;
    if (!Match(q, &resp)) {
      RecordError("command_error");
      resp = def.error.commandError;
    }
    // An empty response with an empty response eom has no byte to read.
    if (resp && !(resp->empty() && eom.r.empty())) im.output.push_back({*resp + eom.r, 0, readyAt});
  }
};

}  // namespace

void ProcessQuery(const DeviceDef& def, Device::Impl& im, const Bytes& q, Clock::time_point readyAt, const Eom& eom) {
  Matcher{def, im}.Process(q, readyAt, eom);
}

void RecordError(const DeviceDef& def, Device::Impl& im, const char* key) { Matcher{def, im}.RecordError(key); }

}  // namespace devfile
