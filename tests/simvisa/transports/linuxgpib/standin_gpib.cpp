// SPDX-License-Identifier: MIT
// A stand-in libgpib.so.0 for the tests of the library's linux-gpib
// transport: the calls of linux-gpib's C API that it uses, over two
// instruments of its own on board 0 (primary 22; primary 5 secondary 3,
// 0x63 to ibdev). Each call is noted in a log the test reads through
// standin_log(); standin_* are the test's own controls.
//
// The instruments take messages ended by EOI (or by LF without EOI):
//   *IDN?        "MORVEN,GPIB<primary>,0,1.0\n"
//   ECHO <bytes> answers <bytes>
//   SRQ          request bit (0x40) in the status byte
//   CLR? TRG?    device clears / triggers so far
//   REN?         REMOTE, LOCAL or LOCKOUT as the message found it
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

constexpr int ERR = 0x8000, TIMO = 0x4000, END = 0x2000, RQS = 0x0800, CMPL = 0x0100;
constexpr int EDVR = 0, ENOL = 2, EARG = 4, EABO = 6;
constexpr long long kTimeoutUs[] = {0,       10,       30,        100,       300,        1000,
                                    3000,    10000,    30000,     100000,    300000,     1000000,
                                    3000000, 10000000, 30000000,  100000000, 300000000,  1000000000};

struct Instrument {
  std::string name;
  std::string in, out;
  int stb = 0;
  int clears = 0, triggers = 0;
  std::string remote = "LOCAL", was = "LOCAL";

  void Message(const std::string& m) {
    std::string text = m;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (m.rfind("ECHO ", 0) == 0) out = m.substr(5);
    else if (text == "*IDN?") out = "MORVEN,GPIB" + name + ",0,1.0\n";
    else if (text == "SRQ") stb |= 0x40;
    else if (text == "CLR?") out = std::to_string(clears) + "\n";
    else if (text == "TRG?") out = std::to_string(triggers) + "\n";
    else if (text == "REN?") out = was + "\n";
  }
  void Receive(const char* data, long n, bool eoi) {
    if (in.empty()) was = remote;
    if (remote == "LOCAL") remote = "REMOTE";
    in.append(data, static_cast<size_t>(n));
    if (eoi || (!in.empty() && in.back() == '\n')) {
      std::string m;
      m.swap(in);
      Message(m);
    }
  }
};

struct Desc {
  int board, pad, sad, timo, eot, eos;
};

std::mutex mu;
std::string callLog;
Instrument dmm{"22"}, other{"5-3"};
std::map<int, Desc> descs;
int nextUd = 100;
thread_local int sta = 0, err = 0;
thread_local long cntl = 0;

Instrument* DeviceAt(int pad, int sad) {
  if (pad == 22 && sad == 0) return &dmm;
  if (pad == 5 && sad == 0x63) return &other;
  return nullptr;
}

void Note(const std::string& line) { callLog += line + "\n"; }

int Done(int status, int error = 0, long count = 0) {
  sta = status | CMPL;
  if (status & ERR) err = error;
  cntl = count;
  return sta;
}

Desc* Find(int ud) {
  auto it = descs.find(ud);
  return it == descs.end() ? nullptr : &it->second;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) const char* standin_log() {
  static std::string copy;
  std::lock_guard<std::mutex> lock(mu);
  copy = callLog;
  return copy.c_str();
}

__attribute__((visibility("default"))) int ibdev(int board, int pad, int sad, int timo, int eot, int eos) {
  std::lock_guard<std::mutex> lock(mu);
  Note("ibdev " + std::to_string(board) + " " + std::to_string(pad) + " " + std::to_string(sad) + " " +
       std::to_string(timo) + " " + std::to_string(eot) + " " + std::to_string(eos));
  if (board != 0) {
    Done(ERR, EDVR);
    return -1;
  }
  int ud = nextUd++;
  descs[ud] = {board, pad, sad, timo, eot, eos};
  Done(0);
  return ud;
}

__attribute__((visibility("default"))) int ibonl(int ud, int online) {
  std::lock_guard<std::mutex> lock(mu);
  Note("ibonl " + std::to_string(online));
  if (!online) descs.erase(ud);
  return Done(0);
}

__attribute__((visibility("default"))) int ibtmo(int ud, int timo) {
  std::lock_guard<std::mutex> lock(mu);
  Note("ibtmo " + std::to_string(timo));
  Desc* d = Find(ud);
  if (!d || timo < 0 || timo > 17) return Done(ERR, EARG);
  d->timo = timo;
  return Done(0);
}

__attribute__((visibility("default"))) int ibeot(int ud, int eot) {
  std::lock_guard<std::mutex> lock(mu);
  Note("ibeot " + std::to_string(eot));
  if (Desc* d = Find(ud)) d->eot = eot;
  return Done(0);
}

__attribute__((visibility("default"))) int ibeos(int ud, int eos) {
  std::lock_guard<std::mutex> lock(mu);
  char text[32];
  std::snprintf(text, sizeof text, "ibeos 0x%x", eos);
  Note(text);
  if (Desc* d = Find(ud)) d->eos = eos;
  return Done(0);
}

__attribute__((visibility("default"))) int ibwrt(int ud, const void* data, long n) {
  std::lock_guard<std::mutex> lock(mu);
  Desc* d = Find(ud);
  if (!d) return Done(ERR, EARG);
  Instrument* dev = DeviceAt(d->pad, d->sad);
  if (!dev) return Done(ERR, ENOL);
  dev->Receive(static_cast<const char*>(data), n, d->eot != 0);
  return Done(0, 0, n);
}

__attribute__((visibility("default"))) int ibrd(int ud, void* buffer, long n) {
  std::unique_lock<std::mutex> lock(mu);
  Desc* d = Find(ud);
  if (!d) return Done(ERR, EARG);
  Instrument* dev = DeviceAt(d->pad, d->sad);
  if (!dev) return Done(ERR, ENOL);
  if (dev->out.empty()) {
    long long us = kTimeoutUs[d->timo];
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::microseconds(us ? us : 1000000));
    return Done(ERR | TIMO, EABO);
  }
  auto* out = static_cast<char*>(buffer);
  long got = 0;
  bool end = false;
  while (got < n && !dev->out.empty()) {
    char c = dev->out[0];
    dev->out.erase(0, 1);
    out[got++] = c;
    if (dev->out.empty()) end = true;
    if ((d->eos & 0x400) && static_cast<unsigned char>(c) == (d->eos & 0xFF)) {
      end = true;
      break;
    }
  }
  return Done(end ? END : 0, 0, got);
}

__attribute__((visibility("default"))) int ibrsp(int ud, char* result) {
  std::lock_guard<std::mutex> lock(mu);
  Note("ibrsp");
  Desc* d = Find(ud);
  Instrument* dev = d ? DeviceAt(d->pad, d->sad) : nullptr;
  if (!dev) return Done(ERR, ENOL);
  *result = static_cast<char>(dev->stb);
  dev->stb &= ~0x40;
  return Done(0);
}

__attribute__((visibility("default"))) int ibclr(int ud) {
  std::lock_guard<std::mutex> lock(mu);
  Note("ibclr");
  Desc* d = Find(ud);
  Instrument* dev = d ? DeviceAt(d->pad, d->sad) : nullptr;
  if (!dev) return Done(ERR, ENOL);
  ++dev->clears;
  dev->out.clear();
  return Done(0);
}

__attribute__((visibility("default"))) int ibtrg(int ud) {
  std::lock_guard<std::mutex> lock(mu);
  Note("ibtrg");
  Desc* d = Find(ud);
  Instrument* dev = d ? DeviceAt(d->pad, d->sad) : nullptr;
  if (!dev) return Done(ERR, ENOL);
  ++dev->triggers;
  return Done(0);
}

__attribute__((visibility("default"))) int ibloc(int ud) {
  std::lock_guard<std::mutex> lock(mu);
  Note("ibloc");
  Desc* d = Find(ud);
  Instrument* dev = d ? DeviceAt(d->pad, d->sad) : nullptr;
  if (dev && dev->remote != "LOCKOUT") dev->remote = "LOCAL";
  return Done(0);
}

__attribute__((visibility("default"))) int ibsre(int board, int enable) {
  std::lock_guard<std::mutex> lock(mu);
  Note("ibsre " + std::to_string(board) + " " + std::to_string(enable));
  if (!enable) dmm.remote = other.remote = "LOCAL";
  return Done(0);
}

__attribute__((visibility("default"))) int ibsic(int board) {
  std::lock_guard<std::mutex> lock(mu);
  Note("ibsic " + std::to_string(board));
  return Done(0);
}

__attribute__((visibility("default"))) int ibwait(int ud, int mask) {
  std::lock_guard<std::mutex> lock(mu);
  if (mask) Note("ibwait " + std::to_string(mask));
  Desc* d = Find(ud);
  Instrument* dev = d ? DeviceAt(d->pad, d->sad) : nullptr;
  return Done(dev && (dev->stb & 0x40) ? RQS : 0);
}

__attribute__((visibility("default"))) int ibln(int board, int pad, int sad, short* found) {
  std::lock_guard<std::mutex> lock(mu);
  *found = board == 0 && DeviceAt(pad, sad) ? 1 : 0;
  return Done(0);
}

__attribute__((visibility("default"))) int ThreadIbsta() { return sta; }
__attribute__((visibility("default"))) int ThreadIberr() { return err; }
__attribute__((visibility("default"))) long ThreadIbcntl() { return cntl; }

}  // extern "C"
