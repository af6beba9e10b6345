// SPDX-License-Identifier: MIT
// Attribute and lock operations on the Get Attribute, Set Attribute, Lock
// and Unlock panels of visaio.uir, over the fake VISA library answering
// each attribute with the bytes a test gives (also more than VISA promises,
// and text without a terminating zero) and recording what reaches viLock.
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakevisa.h"
#include "morven/nametables.h"
#include "morven/ops.h"
#include "panel_util.h"
#include "visaio_ids.h"

namespace {
std::set<const SessionRecord*> g_liveRecords;
}
bool IsLiveSessionRecord(const SessionRecord* record) { return g_liveRecords.count(record) != 0; }

namespace {

constexpr ViSession kSession = 7;
constexpr auto E(uint32_t code) { return static_cast<ViStatus>(code); }
const ViStatus kInvParameter = E(0xBFFF0078);
const ViStatus kNsupAttr = E(0xBFFF001D);
const ViStatus kReadonly = E(0xBFFF001F);
const ViStatus kInvSession = E(0xBFFF000E);
const ViStatus kNotLocked = E(0xBFFF009C);
const ViStatus kTmo = E(0xBFFF0015);

// ---------------------------------------------------------------- the fake library's answers
struct Answer {
  std::string bytes;  // written to the caller's variable as they are
  ViStatus status;
};
std::map<ViAttr, Answer> g_answers;  // an attribute without an answer: VI_ERROR_NSUP_ATTR
int g_getCalls, g_setCalls;
ViAttr g_setAttr;
ViAttrState g_setState;
ViStatus g_setStatus;

struct LockCall {
  ViAccessMode type;
  ViUInt32 timeout;
  std::string key;
  bool panelDimmed;
};
std::vector<LockCall> g_locks;
std::string g_grantedKey;  // written with its zero unless g_grantedRaw
bool g_grantedRaw;
ViStatus g_lockStatus, g_unlockStatus;
int g_lockPanel;

ViStatus FakeGetAttribute(ViObject, ViAttr attr, void* out) {
  ++g_getCalls;
  auto a = g_answers.find(attr);
  if (a == g_answers.end()) return kNsupAttr;
  std::memcpy(out, a->second.bytes.data(), a->second.bytes.size());
  return a->second.status;
}
ViStatus FakeSetAttribute(ViObject, ViAttr attr, ViAttrState state) {
  ++g_setCalls;
  g_setAttr = attr;
  g_setState = state;
  return g_setStatus;
}
ViStatus FakeLock(ViSession, ViAccessMode type, ViUInt32 timeout, ViConstKeyId requested, ViChar access[]) {
  int64_t dimmed = 0;
  ui::GetPanelAttribute(g_lockPanel, ui::UI_PANEL_DIMMED, &dimmed);
  g_locks.push_back({type, timeout, requested ? requested : "(null)", dimmed != 0});
  std::memcpy(access, g_grantedKey.data(), g_grantedKey.size());
  if (!g_grantedRaw) access[g_grantedKey.size()] = '\0';
  return g_lockStatus;
}
ViStatus FakeUnlock(ViSession) { return g_unlockStatus; }

// What reaches the right-click menu of the attribute lists: the link
// (tests/ops/CMakeLists.txt) sends the operations' calls of
// AttributeCallback here, whichever module provides it. It records them and
// swallows the click.
struct MenuCall {
  int panel, control, event;
  void* data;
  int eventData1, eventData2;
};
std::vector<MenuCall> g_menuCalls;

}  // namespace

extern "C" int __wrap__Z17AttributeCallbackiiiPvii(int panel, int control, int event, void* callbackData,
                                                    int eventData1, int eventData2) {
  g_menuCalls.push_back({panel, control, event, callbackData, eventData1, eventData2});
  return 1;
}

namespace {

template <class T>
std::string Bytes(T value) {
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

int g_module;

class Attrs : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("MORVEN_VISA_LIBRARY", FAKE_VISA_LIBRARY, 1);
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    ASSERT_EQ(ui::AttachLibrary(&g_module, kOpsCallbackNames), 0);
    FakeVisaBehaviour b;
    b.viGetAttribute = FakeGetAttribute;
    b.viSetAttribute = FakeSetAttribute;
    b.viLock = FakeLock;
    b.viUnlock = FakeUnlock;
    FakeVisaUse(b);
  }
  static void TearDownTestSuite() {
    FakeVisaUse(FakeVisaBehaviour{});
    ui::StopRuntime();
  }

  void SetUp() override {
    g_answers.clear();
    g_getCalls = g_setCalls = 0;
    g_setAttr = 0;
    g_setState = 0;
    g_setStatus = VI_SUCCESS;
    g_locks.clear();
    g_grantedKey.clear();
    g_grantedRaw = false;
    g_lockStatus = g_unlockStatus = VI_SUCCESS;
    g_menuCalls.clear();
    record_ = static_cast<SessionRecord*>(std::calloc(1, sizeof(SessionRecord)));
    record_->labelStyle = 1;
    record_->session = kSession;
    g_liveRecords.insert(record_);
    get_ = Load(GET_ATTR);
    set_ = Load(SET_ATTR);
    lock_ = g_lockPanel = Load(LOCK);
    unlock_ = Load(UNLOCK);
    // As the build leaves them: one value display of Get Attribute and the
    // numeric controls of Set Attribute shown.
    ui::SetCtrlAttribute(get_, GET_ATTR_TEXT_VALUE, ui::UI_ATTR_VISIBLE, 0);
    ui::SetCtrlAttribute(get_, GET_ATTR_BOOL_VALUE, ui::UI_ATTR_VISIBLE, 0);
    ui::SetCtrlAttribute(set_, SET_ATTR_NEW_BOOL, ui::UI_ATTR_VISIBLE, 0);
    ui::SetCtrlAttribute(set_, SET_ATTR_CUR_BOOL, ui::UI_ATTR_VISIBLE, 0);
  }
  void TearDown() override {
    for (int p : {get_, set_, lock_, unlock_}) ui::DiscardPanel(p);
    g_liveRecords.erase(record_);
    std::free(record_);
  }

  // A panel wired as the hand-over wires it: the record on the panel and on
  // every control.
  int Load(int number) {
    int panel = ui::LoadPanel(0, VISAIO_UIR, number, &g_module);
    EXPECT_GT(panel, 0) << ui::LastResourceError();
    ui::SetPanelAttributePtr(panel, ui::UI_PANEL_CALLBACK_DATA, record_);
    int controls[64];
    int n = ui::ListCtrls(panel, controls, 64);
    for (int i = 0; i < n && i < 64; ++i) ui::SetCtrlAttributePtr(panel, controls[i], ui::UI_ATTR_CALLBACK_DATA, record_);
    return panel;
  }

  // An entry for the attribute (its VISA name, its id) in the panel's list,
  // selected.
  static void Select(int panel, int list, ViAttr id) {
    const AttributeTableEntry* row = FindAttributeEntry(id);
    ASSERT_EQ(ui::AppendListItem(panel, list, row ? row->name : "not in the table", id), 0);
    int count = 0;
    ui::GetNumListItems(panel, list, &count);
    ASSERT_EQ(ui::SetCtrlIndex(panel, list, count - 1), 0);
  }

  SessionRecord* record_ = nullptr;
  int get_ = 0, set_ = 0, lock_ = 0, unlock_ = 0;
};

// ---------------------------------------------------------------- Get Attribute

enum Shown { NUMERIC, TEXT, BOOLEAN };

TEST_F(Attrs, GetAttributeShowsEachTypeInItsDisplay) {
  struct Case {
    const char* what;
    ViAttr id;
    std::string bytes;
    ViStatus status;
    Shown shown;
    int64_t value;  // numeric and boolean
    const char* text;
    int dataType, format;
  };
  const Case cases[] = {
      {"time-out, unsigned 32-bit decimal", VI_ATTR_TMO_VALUE, Bytes<uint32_t>(5000), VI_SUCCESS, NUMERIC, 5000, "",
       ui::UI_DT_UINT32, ui::UI_FMT_DECIMAL},
      {"logical address 0xFFFF, signed 16-bit", VI_ATTR_VXI_LA, Bytes<uint16_t>(0xFFFF), VI_SUCCESS, NUMERIC, -1, "",
       ui::UI_DT_INT16, ui::UI_FMT_DECIMAL},
      {"increment -1, signed 32-bit", VI_ATTR_DEST_INCREMENT, Bytes<int32_t>(-1), VI_SUCCESS, NUMERIC, -1, "",
       ui::UI_DT_INT32, ui::UI_FMT_DECIMAL},
      {"manufacturer id, unsigned 16-bit hex", VI_ATTR_MANF_ID, Bytes<uint16_t>(0xFFF0), VI_SUCCESS, NUMERIC, 0xFFF0,
       "", ui::UI_DT_UINT16, ui::UI_FMT_HEX},
      {"termination character, unsigned 8-bit hex", VI_ATTR_TERMCHAR, Bytes<uint8_t>(0x8A), VI_SUCCESS, NUMERIC, 0x8A,
       "", ui::UI_DT_UINT8, ui::UI_FMT_HEX},
      {"a library writing 4 bytes for an 8-bit value", VI_ATTR_TERMCHAR, Bytes<uint32_t>(0x1234560A), VI_SUCCESS,
       NUMERIC, 0x0A, "", ui::UI_DT_UINT8, ui::UI_FMT_HEX},
      {"a failed numeric read shows the zeroed value", VI_ATTR_TMO_VALUE, "", kNsupAttr, NUMERIC, 0, "",
       ui::UI_DT_UINT32, ui::UI_FMT_DECIMAL},
      {"REN state 2 is on", VI_ATTR_GPIB_REN_STATE, Bytes<uint16_t>(2), VI_SUCCESS, BOOLEAN, 1, "", 0, 0},
      {"REN state 0x100 is on", VI_ATTR_GPIB_REN_STATE, Bytes<uint16_t>(0x100), VI_SUCCESS, BOOLEAN, 1, "", 0, 0},
      {"REN state 0 is off", VI_ATTR_GPIB_REN_STATE, Bytes<uint16_t>(0), VI_SUCCESS, BOOLEAN, 0, "", 0, 0},
      {"resource name", VI_ATTR_RSRC_NAME, std::string("GPIB0::5::INSTR", 16), VI_SUCCESS, TEXT, 0, "GPIB0::5::INSTR",
       0, 0},
      {"a failed resource-name read shows empty text", VI_ATTR_RSRC_NAME, std::string("left behind", 12), kInvSession,
       TEXT, 0, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_answers = {{c.id, {c.bytes, c.status}}};
    Select(get_, GET_ATTR_ATTRIBUTE, c.id);
    ASSERT_EQ(ui::SimulateCommit(get_, GET_ATTR_EXECUTE), 0);
    EXPECT_EQ(Visible(get_, GET_ATTR_NUM_VALUE), c.shown == NUMERIC);
    EXPECT_EQ(Visible(get_, GET_ATTR_TEXT_VALUE), c.shown == TEXT);
    EXPECT_EQ(Visible(get_, GET_ATTR_BOOL_VALUE), c.shown == BOOLEAN);
    if (c.shown == NUMERIC) {
      EXPECT_EQ(Val(get_, GET_ATTR_NUM_VALUE), c.value);
      EXPECT_EQ(Attr(get_, GET_ATTR_NUM_VALUE, ui::UI_ATTR_DATA_TYPE), c.dataType);
      EXPECT_EQ(Attr(get_, GET_ATTR_NUM_VALUE, ui::UI_ATTR_FORMAT), c.format);
    } else if (c.shown == BOOLEAN) {
      EXPECT_EQ(Val(get_, GET_ATTR_BOOL_VALUE), c.value);
    } else {
      EXPECT_EQ(Text(get_, GET_ATTR_TEXT_VALUE), c.text);
    }
    EXPECT_EQ(Val(get_, GET_ATTR_STATUS), c.status);
    EXPECT_EQ(Color(get_, GET_ATTR_STATUS), c.status < 0 ? 0xFF0000 : 0x000000);
  }
}

// VISA gives a text attribute 256 bytes with its zero; a library that
// returns a longer text, or none of the zero, shows its first 255
// characters, and nothing is read or written past what the system owns
// (the sanitizer builds check the second half).
TEST_F(Attrs, TextLongerThanTheBufferOrUnterminatedShowsItsFirst255Characters) {
  std::string text;
  for (int i = 0; i < 300; ++i) text.push_back(static_cast<char>('A' + i % 26));
  for (size_t length : {size_t{255}, size_t{256}, size_t{300}}) {
    SCOPED_TRACE(length);
    g_answers = {{VI_ATTR_INTF_INST_NAME, {text.substr(0, length), VI_SUCCESS}}};  // no zero at the end
    Select(get_, GET_ATTR_ATTRIBUTE, VI_ATTR_INTF_INST_NAME);
    ASSERT_EQ(ui::SimulateCommit(get_, GET_ATTR_EXECUTE), 0);
    EXPECT_EQ(Text(get_, GET_ATTR_TEXT_VALUE), text.substr(0, 255));
    EXPECT_EQ(Val(get_, GET_ATTR_STATUS), VI_SUCCESS);
  }
  // A short text after a long one: the buffer starts empty each time.
  g_answers = {{VI_ATTR_INTF_INST_NAME, {std::string("GPIB0", 6), VI_SUCCESS}}};
  ASSERT_EQ(ui::SimulateCommit(get_, GET_ATTR_EXECUTE), 0);
  EXPECT_EQ(Text(get_, GET_ATTR_TEXT_VALUE), "GPIB0");
}

TEST_F(Attrs, GetAttributeOfAnIdNotInTheTableOrOfAnEmptyListCallsNoVisa) {
  ui::SetCtrlAttribute(get_, GET_ATTR_TEXT_VALUE, ui::UI_ATTR_VISIBLE, 0);
  ui::SetCtrlValText(get_, GET_ATTR_TEXT_VALUE, "old text");
  ASSERT_EQ(ui::SimulateCommit(get_, GET_ATTR_EXECUTE), 0);  // the list is empty
  Select(get_, GET_ATTR_ATTRIBUTE, 0x3FFF0FFF);
  ASSERT_EQ(ui::SimulateCommit(get_, GET_ATTR_EXECUTE), 0);
  EXPECT_EQ(g_getCalls, 0);
  EXPECT_EQ(Val(get_, GET_ATTR_STATUS), kInvParameter);
  EXPECT_EQ(Color(get_, GET_ATTR_STATUS), 0xFF0000);
  EXPECT_TRUE(Visible(get_, GET_ATTR_TEXT_VALUE));
  EXPECT_EQ(Text(get_, GET_ATTR_TEXT_VALUE), "");
  EXPECT_FALSE(Visible(get_, GET_ATTR_NUM_VALUE));
}

// ---------------------------------------------------------------- Set Attribute

TEST_F(Attrs, SetAttributeListSwitchesBetweenBooleanAndNumericControls) {
  g_answers = {{VI_ATTR_TERMCHAR_EN, {Bytes<uint16_t>(1), VI_SUCCESS}},
               {VI_ATTR_TMO_VALUE, {Bytes<uint32_t>(2000), VI_SUCCESS}},
               {VI_ATTR_TERMCHAR, {Bytes<uint8_t>(0x0D), VI_SUCCESS}}};
  ui::SetCtrlVal(set_, SET_ATTR_STATUS, 0x1234);
  ui::SetCtrlVal(set_, SET_ATTR_NEW_VALUE, 77);
  struct Step {
    ViAttr id;
    bool boolean;
    int64_t current;
    int dataType, format;
  };
  const Step steps[] = {
      {VI_ATTR_TERMCHAR_EN, true, 1, 0, 0},
      {VI_ATTR_TMO_VALUE, false, 2000, ui::UI_DT_UINT32, ui::UI_FMT_DECIMAL},
      {VI_ATTR_TERMCHAR_EN, true, 1, 0, 0},
      {VI_ATTR_TERMCHAR, false, 0x0D, ui::UI_DT_UINT8, ui::UI_FMT_HEX},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(FindAttributeEntry(s.id)->name);
    Select(set_, SET_ATTR_ATTRIBUTE, s.id);
    ASSERT_EQ(ui::SimulateCommit(set_, SET_ATTR_ATTRIBUTE), 0);
    EXPECT_EQ(Visible(set_, SET_ATTR_NEW_BOOL), s.boolean);
    EXPECT_EQ(Visible(set_, SET_ATTR_CUR_BOOL), s.boolean);
    EXPECT_EQ(Visible(set_, SET_ATTR_NEW_VALUE), !s.boolean);
    EXPECT_EQ(Visible(set_, SET_ATTR_CUR_VALUE), !s.boolean);
    if (s.boolean) {
      EXPECT_EQ(Val(set_, SET_ATTR_CUR_BOOL), s.current);
    } else {
      EXPECT_EQ(Val(set_, SET_ATTR_CUR_VALUE), s.current);
      for (int control : {SET_ATTR_NEW_VALUE, SET_ATTR_CUR_VALUE}) {
        EXPECT_EQ(Attr(set_, control, ui::UI_ATTR_DATA_TYPE), s.dataType);
        EXPECT_EQ(Attr(set_, control, ui::UI_ATTR_FORMAT), s.format);
      }
    }
    EXPECT_EQ(Val(set_, SET_ATTR_STATUS), 0x1234) << "the read's status is not shown";
  }
  EXPECT_EQ(g_setCalls, 0) << "choosing an attribute writes nothing";
  EXPECT_EQ(Val(set_, SET_ATTR_NEW_VALUE), 77) << "the typed value is kept";
}

TEST_F(Attrs, SetAttributeWritesTheValueInItsWidthAndShowsTheReadBack) {
  struct Case {
    const char* what;
    ViAttr id;
    bool chooseFirst;     // commit the list entry before typing
    int64_t typed;        // new-value input, or the switch for booleans
    ViAttrState written;  // what viSetAttribute gets
    std::string readBack;
    ViStatus setStatus;
    int64_t shown;
  };
  const ViAttrState minusOne = static_cast<ViAttrState>(-1);
  const Case cases[] = {
      {"time-out 5000", VI_ATTR_TMO_VALUE, true, 5000, 5000, Bytes<uint32_t>(5000), VI_SUCCESS, 5000},
      {"trigger id -1, sign-extended", VI_ATTR_TRIG_ID, true, -1, minusOne, Bytes<int16_t>(-1), VI_SUCCESS, -1},
      {"trigger id typed as 0xFFFF before the type is chosen", VI_ATTR_TRIG_ID, false, 0xFFFF, minusOne,
       Bytes<int16_t>(-1), VI_SUCCESS, -1},
      {"termination character 0x10A masked to 8 bits", VI_ATTR_TERMCHAR, false, 0x10A, 0x0A, Bytes<uint8_t>(0x0A),
       VI_SUCCESS, 0x0A},
      {"increment -1, 32-bit signed", VI_ATTR_DEST_INCREMENT, true, -1, minusOne, Bytes<int32_t>(-1), VI_SUCCESS, -1},
      {"boolean on", VI_ATTR_TERMCHAR_EN, true, 1, 1, Bytes<uint16_t>(1), VI_SUCCESS, 1},
      {"boolean off", VI_ATTR_TERMCHAR_EN, true, 0, 0, Bytes<uint16_t>(0), VI_SUCCESS, 0},
      {"refused write, read back fails: the new value stays", VI_ATTR_TMO_VALUE, true, 300, 300, "", kReadonly, 300},
      {"refused write, read back gives the old value", VI_ATTR_ASRL_BAUD, true, 7, 7, Bytes<uint32_t>(9600), kReadonly,
       9600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const AttributeTableEntry* row = FindAttributeEntry(c.id);
    ASSERT_NE(row, nullptr);
    const bool boolean = (row->typeCode & ATTR_BOOLEAN) != 0;
    ui::ClearListCtrl(set_, SET_ATTR_ATTRIBUTE);
    Select(set_, SET_ATTR_ATTRIBUTE, c.id);
    // The panel as the resource gives it until a choice is committed.
    ui::SetCtrlAttribute(set_, SET_ATTR_NEW_VALUE, ui::UI_ATTR_DATA_TYPE, ui::UI_DT_UINT32);
    if (c.chooseFirst) {
      g_answers.clear();
      ASSERT_EQ(ui::SimulateCommit(set_, SET_ATTR_ATTRIBUTE), 0);
    }
    ui::SetCtrlVal(set_, boolean ? SET_ATTR_NEW_BOOL : SET_ATTR_NEW_VALUE, c.typed);
    g_answers = {{c.id, {c.readBack, kNsupAttr}}};
    if (!c.readBack.empty()) g_answers[c.id].status = VI_SUCCESS;
    g_setStatus = c.setStatus;
    g_setCalls = 0;
    ASSERT_EQ(ui::SimulateCommit(set_, SET_ATTR_EXECUTE), 0);
    ASSERT_EQ(g_setCalls, 1);
    EXPECT_EQ(g_setAttr, c.id);
    EXPECT_EQ(g_setState, c.written);
    EXPECT_EQ(Val(set_, boolean ? SET_ATTR_CUR_BOOL : SET_ATTR_CUR_VALUE), c.shown);
    EXPECT_EQ(Val(set_, SET_ATTR_STATUS), c.setStatus);
    EXPECT_EQ(Color(set_, SET_ATTR_STATUS), c.setStatus < 0 ? 0xFF0000 : 0x000000);
  }
}

TEST_F(Attrs, SetAttributeOfTextOrUnknownAttributesCallsNoVisa) {
  for (ViAttr id : {static_cast<ViAttr>(VI_ATTR_RSRC_NAME), static_cast<ViAttr>(0x3FFF0FFF)}) {
    SCOPED_TRACE(id);
    ui::ClearListCtrl(set_, SET_ATTR_ATTRIBUTE);
    Select(set_, SET_ATTR_ATTRIBUTE, id);
    ASSERT_EQ(ui::SimulateCommit(set_, SET_ATTR_EXECUTE), 0);
    EXPECT_EQ(Val(set_, SET_ATTR_STATUS), kInvParameter);
    EXPECT_EQ(Color(set_, SET_ATTR_STATUS), 0xFF0000);
  }
  EXPECT_EQ(g_setCalls + g_getCalls, 0);
}

TEST_F(Attrs, RightClickOnTheSetAttributeListGoesToTheAttributeMenu) {
  Select(set_, SET_ATTR_ATTRIBUTE, VI_ATTR_TMO_VALUE);
  int top = 0, left = 0;
  ui::GetCtrlBoundingRect(set_, SET_ATTR_ATTRIBUTE, &top, &left, nullptr, nullptr);
  EXPECT_EQ(ui::SimulateClick(set_, SET_ATTR_ATTRIBUTE, 2, top + 5, left + 7), 1) << "the menu's result comes back";
  ASSERT_EQ(g_menuCalls.size(), 1u);
  const MenuCall& m = g_menuCalls[0];
  EXPECT_EQ(m.panel, set_);
  EXPECT_EQ(m.control, SET_ATTR_ATTRIBUTE);
  EXPECT_EQ(m.event, ui::UI_EVENT_RIGHT_CLICK);
  EXPECT_EQ(m.data, record_);
  EXPECT_EQ(m.eventData1, top + 5);
  EXPECT_EQ(m.eventData2, left + 7);
  EXPECT_EQ(g_getCalls, 0) << "a right click prepares nothing";
}

// ---------------------------------------------------------------- locks

TEST_F(Attrs, LockOptionsActAsAPairAndDimTheRequestedKeyForExclusive) {
  ASSERT_EQ(ui::SimulateCommit(lock_, LOCK_SHARED), 0);
  EXPECT_EQ(Val(lock_, LOCK_SHARED), 1);
  EXPECT_EQ(Val(lock_, LOCK_EXCLUSIVE), 0);
  EXPECT_FALSE(Dimmed(lock_, LOCK_REQUESTED_KEY));
  ASSERT_EQ(ui::SimulateCommit(lock_, LOCK_EXCLUSIVE), 0);
  EXPECT_EQ(Val(lock_, LOCK_SHARED), 0);
  EXPECT_EQ(Val(lock_, LOCK_EXCLUSIVE), 1);
  EXPECT_TRUE(Dimmed(lock_, LOCK_REQUESTED_KEY));
}

TEST_F(Attrs, LockPassesTheDecodedKeyAndShowsTheGrantedKeyWithEscapes) {
  struct Case {
    const char* what;
    bool shared;
    const char* typed;
    uint32_t timeout;
    std::string key;  // what viLock gets
    std::string granted;
    bool grantedRaw;  // written without its zero
    ViStatus status;
    std::string shown;
    ViAccessMode type;
  };
  const std::string longKey(300, 'k');
  const Case cases[] = {
      {"shared, a control byte typed as an escape", true, "bench\\x01key", 2000, "bench\x01key", "bench\x01key", false,
       VI_SUCCESS, "bench\\x01key", VI_SHARED_LOCK},
      {"an escaped zero ends the key", true, "ab\\x00cd", 0, "ab", "granted", false, VI_SUCCESS, "granted",
       VI_SHARED_LOCK},
      {"exclusive still passes the decoded text", false, "x\\ty", 0, "x\ty", "", false, VI_SUCCESS, "",
       VI_EXCLUSIVE_LOCK},
      {"exclusive with an empty key", false, "", 5, "", "", false, VI_SUCCESS, "", VI_EXCLUSIVE_LOCK},
      {"granted key with CR LF and DEL shown on one line", true, "", 0, "", "K\r\n\x7f", false, VI_SUCCESS,
       "K\\r\\n\\x7f", VI_SHARED_LOCK},
      {"time-out: red, nothing granted", true, "k", 100, "k", "", false, kTmo, "", VI_SHARED_LOCK},
      {"a granted key of 300 bytes without a zero shows 255", true, "", 0, "", longKey, true, VI_SUCCESS,
       std::string(255, 'k'), VI_SHARED_LOCK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(ui::SimulateCommit(lock_, c.shared ? LOCK_SHARED : LOCK_EXCLUSIVE), 0);
    ui::SetCtrlValText(lock_, LOCK_REQUESTED_KEY, c.typed);
    ui::SetCtrlVal(lock_, LOCK_TIMEOUT, c.timeout);
    ui::SetCtrlValText(lock_, LOCK_ACCESS_KEY, "old key");
    g_grantedKey = c.granted;
    g_grantedRaw = c.grantedRaw;
    g_lockStatus = c.status;
    g_locks.clear();
    ASSERT_EQ(ui::SimulateCommit(lock_, LOCK_EXECUTE), 0);
    ASSERT_EQ(g_locks.size(), 1u);
    EXPECT_EQ(g_locks[0].type, c.type);
    EXPECT_EQ(g_locks[0].timeout, c.timeout);
    EXPECT_EQ(g_locks[0].key, c.key);
    EXPECT_EQ(g_locks[0].panelDimmed, c.timeout != 0) << "dimmed only while a time-out may block";
    int64_t dimmed = 1;
    ui::GetPanelAttribute(lock_, ui::UI_PANEL_DIMMED, &dimmed);
    EXPECT_EQ(dimmed, 0);
    EXPECT_EQ(Text(lock_, LOCK_ACCESS_KEY), c.shown);
    EXPECT_EQ(Val(lock_, LOCK_STATUS), c.status);
    EXPECT_EQ(Color(lock_, LOCK_STATUS), c.status < 0 ? 0xFF0000 : 0x000000);
  }
}

TEST_F(Attrs, UnlockShowsItsStatus) {
  for (ViStatus status : {kNotLocked, static_cast<ViStatus>(VI_SUCCESS)}) {
    g_unlockStatus = status;
    ASSERT_EQ(ui::SimulateCommit(unlock_, UNLOCK_EXECUTE), 0);
    EXPECT_EQ(Val(unlock_, UNLOCK_STATUS), status);
    EXPECT_EQ(Color(unlock_, UNLOCK_STATUS), status < 0 ? 0xFF0000 : 0x000000);
  }
}

}  // namespace

namespace {

// Every row of the attribute table, read with the same four bytes: the
// display its type code calls for, in the type's width and base.
TEST_F(Attrs, EveryAttributeOfTheTableIsShownByItsTypeCode) {
  struct Shows {
    Shown shown;
    int64_t value;
    int dataType, format;
  };
  // 0xFFFFFF80 as each layout takes it.
  const std::map<uint32_t, Shows> byCode = {
      {0x005, {TEXT, 0, 0, 0}},
      {0x106, {BOOLEAN, 1, 0, 0}},
      {0x201, {NUMERIC, -128, ui::UI_DT_INT32, ui::UI_FMT_DECIMAL}},
      {0x202, {NUMERIC, -128, ui::UI_DT_INT16, ui::UI_FMT_DECIMAL}},
      {0x206, {NUMERIC, 0xFF80, ui::UI_DT_UINT16, ui::UI_FMT_DECIMAL}},
      {0x207, {NUMERIC, 0xFFFFFF80, ui::UI_DT_UINT32, ui::UI_FMT_DECIMAL}},
      {0x406, {NUMERIC, 0xFF80, ui::UI_DT_UINT16, ui::UI_FMT_HEX}},
      {0x407, {NUMERIC, 0xFFFFFF80, ui::UI_DT_UINT32, ui::UI_FMT_HEX}},
      {0x408, {NUMERIC, 0x80, ui::UI_DT_UINT8, ui::UI_FMT_HEX}},
  };
  int rows = 0;
  for (const AttributeTableEntry* row = attributeTable; row->name; ++row, ++rows) {
    SCOPED_TRACE(row->name);
    auto expected = byCode.find(row->typeCode);
    ASSERT_NE(expected, byCode.end()) << "type code 0x" << std::hex << row->typeCode;
    const Shows& s = expected->second;
    g_answers = {{row->attributeId, {s.shown == TEXT ? std::string(row->name) + '\0' : Bytes<uint32_t>(0xFFFFFF80),
                                     VI_SUCCESS}}};
    ui::ClearListCtrl(get_, GET_ATTR_ATTRIBUTE);
    Select(get_, GET_ATTR_ATTRIBUTE, row->attributeId);
    ASSERT_EQ(ui::SimulateCommit(get_, GET_ATTR_EXECUTE), 0);
    EXPECT_EQ(Val(get_, GET_ATTR_STATUS), VI_SUCCESS);
    EXPECT_EQ(Visible(get_, GET_ATTR_NUM_VALUE), s.shown == NUMERIC);
    EXPECT_EQ(Visible(get_, GET_ATTR_TEXT_VALUE), s.shown == TEXT);
    EXPECT_EQ(Visible(get_, GET_ATTR_BOOL_VALUE), s.shown == BOOLEAN);
    if (s.shown == TEXT) {
      EXPECT_EQ(Text(get_, GET_ATTR_TEXT_VALUE), row->name);
    } else if (s.shown == BOOLEAN) {
      EXPECT_EQ(Val(get_, GET_ATTR_BOOL_VALUE), 1);
    } else {
      EXPECT_EQ(Val(get_, GET_ATTR_NUM_VALUE), s.value);
      EXPECT_EQ(Attr(get_, GET_ATTR_NUM_VALUE, ui::UI_ATTR_DATA_TYPE), s.dataType);
      EXPECT_EQ(Attr(get_, GET_ATTR_NUM_VALUE, ui::UI_ATTR_FORMAT), s.format);
    }
  }
  EXPECT_EQ(rows, 89);
}

}  // namespace
