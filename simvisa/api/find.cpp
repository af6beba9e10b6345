// SPDX-License-Identifier: MIT
// viFindRsrc and viFindNext: the search expression (VISA's regular
// expression over resource names, and the attribute expression in braces),
// matched against the device file's resources, the resources the
// transports list, and what discovery finds.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "api/rm.h"
#include "devices/devfile_text.h"
#include "discovery/discovery.h"
#include "transports/transport.h"

namespace simvisa {

namespace {

struct FindList : Object {
  FindList() : Object(ObjKind::FindList) {}
  std::mutex mutex;
  std::vector<std::string> names;
  size_t next = 0;
};

// ------------------------------------------------------------ expressions

// The resource part of a search expression (VISA's regular expression:
// ? * + [] [^] | () and \ escapes), matched without regard to case. The
// pattern becomes a Thompson automaton that is run over the name with a set
// of states, so that matching takes time linear in the name whatever the
// pattern (no backtracking).
class RsrcPattern {
 public:
  // False when expr is not a valid expression.
  bool Parse(const std::string& expr) {
    expr_ = &expr;
    pos_ = 0;
    states_.clear();
    const int match = NewState(State::Match);
    Fragment f;
    if (!ParseAlt(0, &f) || pos_ != expr.size()) return false;
    states_[f.end].eps.push_back(match);
    start_ = f.start;
    return true;
  }

  bool Matches(const std::string& name) const {
    std::vector<size_t> mark(states_.size(), 0);  // step + 1 at which a state was added
    std::vector<int> current, next, stack;
    Add(start_, 1, &mark, &current, &stack);
    for (size_t i = 0; i < name.size() && !current.empty(); ++i) {
      next.clear();
      const auto c = static_cast<unsigned char>(name[i]);
      for (int s : current)
        if (Consumes(states_[s], c)) Add(states_[s].out, i + 2, &mark, &next, &stack);
      current.swap(next);
    }
    for (int s : current)
      if (states_[s].type == State::Match) return true;
    return false;
  }

 private:
  // Nested groups deeper than this are refused (the parser recurses).
  static constexpr int kMaxNesting = 100;

  struct State {
    enum Type { Char, Any, Class, Split, Match };
    Type type = Split;
    unsigned char c = 0;       // Char
    bool negate = false;       // Class
    std::string set;           // Class: pairs of first and last byte of each range
    int out = -1;              // Char, Any, Class: the state after the byte
    std::vector<int> eps;      // Split: the states reached without a byte
  };
  // A piece of the automaton: entered at start, left through the Split end.
  struct Fragment {
    int start = -1;
    int end = -1;
  };

  static State Make(State::Type type) {
    State s;
    s.type = type;
    return s;
  }
  int NewState(State::Type type) {
    states_.push_back(Make(type));
    return static_cast<int>(states_.size()) - 1;
  }
  // A state that consumes one byte, followed by a Split end.
  Fragment Atom(State state) {
    Fragment f;
    f.end = NewState(State::Split);
    state.out = f.end;
    states_.push_back(std::move(state));
    f.start = static_cast<int>(states_.size()) - 1;
    return f;
  }

  bool ParseAlt(int depth, Fragment* out) {
    Fragment first;
    if (!ParseSeq(depth, &first)) return false;
    if (pos_ >= expr_->size() || (*expr_)[pos_] != '|') {
      *out = first;
      return true;
    }
    Fragment alt;
    alt.start = NewState(State::Split);
    alt.end = NewState(State::Split);
    states_[alt.start].eps.push_back(first.start);
    states_[first.end].eps.push_back(alt.end);
    while (pos_ < expr_->size() && (*expr_)[pos_] == '|') {
      ++pos_;
      Fragment f;
      if (!ParseSeq(depth, &f)) return false;
      states_[alt.start].eps.push_back(f.start);
      states_[f.end].eps.push_back(alt.end);
    }
    *out = alt;
    return true;
  }

  bool ParseSeq(int depth, Fragment* out) {
    const std::string& e = *expr_;
    Fragment seq;
    seq.start = seq.end = NewState(State::Split);
    Fragment last;  // the piece a following * or + repeats
    bool haveLast = false;
    auto append = [&](const Fragment& f) {
      if (haveLast) {
        states_[seq.end].eps.push_back(last.start);
        seq.end = last.end;
      }
      last = f;
      haveLast = true;
    };
    while (pos_ < e.size() && e[pos_] != '|' && e[pos_] != ')') {
      const char c = e[pos_];
      if (c == '*' || c == '+') {
        if (!haveLast) return false;  // nothing to repeat
        // last becomes: enter -> last ... -> back to last or leave.
        Fragment rep;
        rep.start = c == '*' ? NewState(State::Split) : last.start;
        rep.end = NewState(State::Split);
        if (c == '*') states_[rep.start].eps = {last.start, rep.end};
        states_[last.end].eps.push_back(last.start);
        states_[last.end].eps.push_back(rep.end);
        last = rep;
        ++pos_;
        continue;
      }
      if (c == '?') {
        append(Atom(Make(State::Any)));
        ++pos_;
      } else if (c == '(') {
        if (depth >= kMaxNesting) return false;
        ++pos_;
        Fragment group;
        if (!ParseAlt(depth + 1, &group)) return false;
        if (pos_ >= e.size() || e[pos_] != ')') return false;
        ++pos_;
        append(group);
      } else if (c == '[') {
        const size_t close = e.find(']', pos_ + 2);
        if (close == std::string::npos) return false;
        State cls = Make(State::Class);
        std::string_view items(e.data() + pos_ + 1, close - pos_ - 1);
        if (items.size() > 1 && items[0] == '^') {
          cls.negate = true;
          items.remove_prefix(1);
        }
        for (size_t k = 0; k < items.size();) {
          if (k + 2 < items.size() && items[k + 1] == '-') {
            if (items[k] > items[k + 2]) return false;  // a range backwards
            cls.set += items[k];
            cls.set += items[k + 2];
            k += 3;
          } else {
            cls.set += items[k];
            cls.set += items[k];
            ++k;
          }
        }
        append(Atom(std::move(cls)));
        pos_ = close + 1;
      } else {
        if (c == '\\' && ++pos_ >= e.size()) return false;
        State ch = Make(State::Char);
        ch.c = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(e[pos_])));
        append(Atom(std::move(ch)));
        ++pos_;
      }
    }
    if (haveLast) {
      states_[seq.end].eps.push_back(last.start);
      seq.end = last.end;
    }
    *out = seq;
    return true;
  }

  static bool InSet(const std::string& set, unsigned char c) {
    for (size_t i = 0; i + 1 < set.size(); i += 2)
      if (static_cast<unsigned char>(set[i]) <= c && c <= static_cast<unsigned char>(set[i + 1])) return true;
    return false;
  }
  static bool Consumes(const State& s, unsigned char c) {
    switch (s.type) {
      case State::Char: return std::tolower(c) == s.c;
      case State::Any: return true;
      case State::Class: {
        const bool in = InSet(s.set, c) || InSet(s.set, static_cast<unsigned char>(std::tolower(c))) ||
                        InSet(s.set, static_cast<unsigned char>(std::toupper(c)));
        return in != s.negate;
      }
      default: return false;
    }
  }
  // Adds state s and every state it reaches without a byte to list (only the
  // states that consume a byte, and Match), once per step.
  void Add(int s, size_t step, std::vector<size_t>* mark, std::vector<int>* list, std::vector<int>* stack) const {
    stack->assign(1, s);
    while (!stack->empty()) {
      const int t = stack->back();
      stack->pop_back();
      if ((*mark)[t] == step) continue;
      (*mark)[t] = step;
      if (states_[t].type == State::Split) {
        for (auto it = states_[t].eps.rbegin(); it != states_[t].eps.rend(); ++it) stack->push_back(*it);
      } else {
        list->push_back(t);
      }
    }
  }

  const std::string* expr_ = nullptr;
  size_t pos_ = 0;
  std::vector<State> states_;
  int start_ = -1;
};

// Attribute expression: comparisons of attributes with numbers or quoted
// texts, joined by && and ||, negated by !, grouped by parentheses.
class AttrExpr {
 public:
  AttrExpr(const std::string& text, Session& s) : t_(text), s_(s) {}
  // -1: syntax error, 0 false, 1 true.
  int Eval() {
    bool v;
    if (!Or(&v)) return -1;
    Skip();
    if (p_ != t_.size()) return -1;
    return v ? 1 : 0;
  }

 private:
  void Skip() {
    while (p_ < t_.size() && std::isspace(static_cast<unsigned char>(t_[p_]))) ++p_;
  }
  bool Eat(const char* tok) {
    Skip();
    size_t n = std::strlen(tok);
    if (t_.compare(p_, n, tok) == 0) {
      p_ += n;
      return true;
    }
    return false;
  }
  bool Or(bool* v) {
    if (!And(v)) return false;
    while (Eat("||")) {
      bool r;
      if (!And(&r)) return false;
      *v = *v || r;
    }
    return true;
  }
  bool And(bool* v) {
    if (!Not(v)) return false;
    while (Eat("&&")) {
      bool r;
      if (!Not(&r)) return false;
      *v = *v && r;
    }
    return true;
  }
  bool Not(bool* v) {
    if (Eat("!") ) {
      if (t_.compare(p_, 1, "=") == 0) return false;
      if (!Nested([&] { return Not(v); })) return false;
      *v = !*v;
      return true;
    }
    if (Eat("(")) {
      if (!Nested([&] { return Or(v); })) return false;
      return Eat(")");
    }
    return Compare(v);
  }
  // Negations and groups nest at most kMaxNesting deep (the parser recurses).
  template <typename F>
  bool Nested(F parse) {
    if (depth_ >= kMaxNesting) return false;
    ++depth_;
    const bool ok = parse();
    --depth_;
    return ok;
  }
  bool Compare(bool* v) {
    Skip();
    size_t start = p_;
    while (p_ < t_.size() && (std::isalnum(static_cast<unsigned char>(t_[p_])) || t_[p_] == '_')) ++p_;
    std::string name = t_.substr(start, p_ - start);
    if (name.empty()) return false;
    const char* ops[] = {"==", "!=", ">=", "<=", ">", "<"};
    int op = -1;
    for (int i = 0; i < 6 && op < 0; ++i)
      if (Eat(ops[i])) op = i;
    if (op < 0) return false;
    Skip();
    const AttrDesc* d = FindAttrDescByName(name);
    const AttrDesc* sd = d ? SessionAttrDesc(s_, d->id) : nullptr;
    if (p_ < t_.size() && t_[p_] == '"') {
      size_t close = t_.find('"', p_ + 1);
      if (close == std::string::npos) return false;
      std::string want = t_.substr(p_ + 1, close - p_ - 1);
      p_ = close + 1;
      if (op > 1) return false;
      std::string have;
      bool known = sd && sd->type == AttrType::Str;
      if (known) have = s_.attrs[sd->storeId].text;
      bool eq = known && CaseEq(have, want);
      *v = known && (op == 0 ? eq : !eq);
      return true;
    }
    start = p_;
    if (p_ < t_.size() && (t_[p_] == '-' || t_[p_] == '+')) ++p_;
    while (p_ < t_.size() && std::isalnum(static_cast<unsigned char>(t_[p_]))) ++p_;
    std::string num = t_.substr(start, p_ - start);
    char* end = nullptr;
    long long want = std::strtoll(num.c_str(), &end, 0);
    if (num.empty() || (end && *end)) return false;
    if (!sd || sd->type == AttrType::Str) {
      *v = false;
      return true;
    }
    uint64_t raw = s_.attrs[sd->storeId].num;
    long long have = static_cast<long long>(raw);
    switch (op) {
      case 0: *v = have == want; break;
      case 1: *v = have != want; break;
      case 2: *v = have >= want; break;
      case 3: *v = have <= want; break;
      case 4: *v = have > want; break;
      default: *v = have < want; break;
    }
    return true;
  }
  static bool CaseEq(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
  }

  static constexpr int kMaxNesting = 100;

  const std::string& t_;
  Session& s_;
  size_t p_ = 0;
  int depth_ = 0;
};

// A session-like object for looking at a listed resource's attributes.
void PrepareProbe(const std::shared_ptr<RmState>& state, const devfile::ResourceDef& r, Session* s) {
  s->rsrc = r.parsed;
  s->rdef = &r;
  s->device = state->file->DeviceOf(r);
  s->transport = &kSimTransport;
  s->messageBased = IsMessageBased(r.parsed.intfType, &r);
  InitAttributes(*s);
}

}  // namespace

ViStatus FindRsrc(ViSession sesn, ViConstString expr, ViPFindList vi, ViPUInt32 retCnt, ViChar desc[]) {
  if (vi) *vi = VI_NULL;
  if (retCnt) *retCnt = 0;
  std::shared_ptr<RmState> state = RmStateOf(sesn);
  if (!state) return VI_ERROR_INV_OBJECT;
  if (!expr) return VI_ERROR_INV_EXPR;
  std::string text = expr;
  std::string attrPart;
  size_t brace = text.find('{');
  if (brace != std::string::npos) {
    if (text.back() != '}') return VI_ERROR_INV_EXPR;
    attrPart = text.substr(brace + 1, text.size() - brace - 2);
    text = text.substr(0, brace);
    while (!text.empty() && text.back() == ' ') text.pop_back();
  }
  RsrcPattern pattern;
  if (text.empty() || !pattern.Parse(text)) return VI_ERROR_INV_EXPR;
  auto list = std::make_shared<FindList>();
  const devfile::DeviceFile& file = *state->file;
  for (size_t i = 0; i < file.ResourceCount(); ++i) {
    const devfile::ResourceDef& r = file.ResourceAt(i);
    if (!pattern.Matches(r.parsed.canonical) || state->config->RealBoard(r.parsed)) continue;
    if (!attrPart.empty()) {
      Session probe;
      PrepareProbe(state, r, &probe);
      int v = AttrExpr(attrPart, probe).Eval();
      if (v < 0) return VI_ERROR_INV_EXPR;
      if (v == 0) continue;
    }
    list->names.push_back(r.parsed.canonical);
  }
  // The machine's own ports and instruments, as the transports list them;
  // one the file lists stays simulated.
  for (const TransportRow* row = kTransportTable; row->transport; ++row) {
    if (!row->transport->list) continue;
    for (const std::string& real : row->transport->list()) {
      if (file.FindResource(real) || !pattern.Matches(real)) continue;
      if (!attrPart.empty()) {
        Session probe;
        if (!devfile::ParseRsrcName(real, &probe.rsrc)) continue;
        probe.transport = row->transport;
        InitAttributes(probe);
        int v = AttrExpr(attrPart, probe).Eval();
        if (v < 0) return VI_ERROR_INV_EXPR;
        if (v == 0) continue;
      }
      list->names.push_back(real);
    }
  }
  // A search whose expression begins with a finder's interface also lists
  // the instruments that answer its discovery (after those above, each once).
  for (const Finder* finder = kFinders; finder->find; ++finder) {
    size_t n = std::strlen(finder->prefix);
    if (text.size() < n || devfile::ToUpper(std::string_view(text).substr(0, n)) != finder->prefix) continue;
    for (const std::string& found : finder->find()) {
      devfile::RsrcName parsed;
      if (!devfile::ParseRsrcName(found, &parsed) || !pattern.Matches(parsed.canonical)) continue;
      if (std::find(list->names.begin(), list->names.end(), parsed.canonical) != list->names.end()) continue;
      if (!attrPart.empty()) {
        Session probe;
        probe.rsrc = parsed;
        probe.transport = FindTransport(parsed);
        InitAttributes(probe);
        if (AttrExpr(attrPart, probe).Eval() <= 0) continue;
      }
      list->names.push_back(parsed.canonical);
    }
  }
  if (list->names.empty()) return VI_ERROR_RSRC_NFOUND;
  CopyName(desc, list->names[0]);
  list->next = 1;
  if (retCnt) *retCnt = static_cast<ViUInt32>(list->names.size());
  if (vi) {
    list->rm = sesn;
    ViObject handle = VI_NULL;
    ViStatus st = RegisterOwnedObject(list, &handle);
    if (st < VI_SUCCESS) return st;
    // The manager's viClose may have taken the list already.
    if (list->closed.load()) return VI_ERROR_INV_OBJECT;
    *vi = handle;
  }
  return VI_SUCCESS;
}

ViStatus FindNext(ViFindList vi, ViChar desc[]) {
  std::shared_ptr<Object> object = FindObject(vi);
  if (!object || object->kind != ObjKind::FindList) return VI_ERROR_INV_OBJECT;
  auto* list = static_cast<FindList*>(object.get());
  std::lock_guard<std::mutex> lock(list->mutex);
  if (list->next >= list->names.size()) return VI_ERROR_RSRC_NFOUND;
  CopyName(desc, list->names[list->next++]);
  return VI_SUCCESS;
}

}  // namespace simvisa
