// SPDX-License-Identifier: MIT
// Block moves, the Move Out element editor and device memory on panels
// loaded from visaio.uir, over the fake VISA library: the behaviour of
// fake_ops.cpp (asynchronous jobs, events) with register-side entries of
// this file added (a 64 KiB memory per address space, the calls recorded).
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_ops.h"
#include "fakevisa.h"
#include "morven/moves.h"
#include "morven/ops.h"
#include "panel_util.h"
#include "visaio_ids.h"

namespace {
std::set<const SessionRecord*> g_liveRecords;
}
bool IsLiveSessionRecord(const SessionRecord* record) { return g_liveRecords.count(record) != 0; }

namespace {

constexpr ViSession kSession = 1;
const ViStatus kQueueError = static_cast<ViStatus>(0xBFFF003B);
const ViStatus kAbort = static_cast<ViStatus>(0xBFFF0030);
const ViStatus kAlloc = static_cast<ViStatus>(0xBFFF003C);
const ViStatus kBusError = static_cast<ViStatus>(0xBFFF0038);  // VI_ERROR_BERR
const ViStatus kNshared = static_cast<ViStatus>(0xBFFF00B0);   // VI_ERROR_MEM_NSHARED
constexpr int64_t kRed = 0xFF0000;
constexpr int64_t kBlack = 0x000000;

// ---------------------------------------------------------------- the register side of the fake
constexpr size_t kSpaceBytes = 0x10000;
std::map<ViUInt16, std::vector<unsigned char>> g_memory;

struct Call {
  std::string name;
  ViUInt16 space = 0, srcWidth = 0, destSpace = 0, destWidth = 0;
  ViBusAddress offset = 0, destOffset = 0;
  ViBusSize length = 0;
  int64_t indexAtCall = -1;  // Move In's Index while VISA was called
};
std::vector<Call> g_calls;
int g_moveInPanel;  // read by the fake at each call
ViStatus g_moveStatus;
int64_t g_moveLimit;  // elements a move transfers before g_moveStatus; -1 all
ViStatus g_memStatus;
ViBusAddress g_memOffset;  // what a successful viMemAlloc gives

unsigned char* Memory(ViUInt16 space) {
  auto& m = g_memory[space];
  if (m.empty()) m.assign(kSpaceBytes, 0);
  return m.data();
}

ViStatus MoveInBytes(const char* name, ViUInt16 space, ViBusAddress offset, ViBusSize length, void* buf,
                     unsigned width) {
  Call c;
  c.name = name;
  c.space = space;
  c.offset = offset;
  c.length = length;
  if (g_moveInPanel) c.indexAtCall = Val(g_moveInPanel, MOVE_IN_INDEX);
  g_calls.push_back(c);
  ViBusSize n = g_moveLimit >= 0 && static_cast<ViBusSize>(g_moveLimit) < length ? g_moveLimit : length;
  if (offset + n * width <= kSpaceBytes) std::memcpy(buf, Memory(space) + offset, n * width);
  return g_moveStatus;
}

ViStatus MoveOutBytes(const char* name, ViUInt16 space, ViBusAddress offset, ViBusSize length, const void* buf,
                      unsigned width) {
  Call c;
  c.name = name;
  c.space = space;
  c.offset = offset;
  c.length = length;
  g_calls.push_back(c);
  if (offset + length * width <= kSpaceBytes) std::memcpy(Memory(space) + offset, buf, length * width);
  return g_moveStatus;
}

ViStatus MoveIn8(ViSession, ViUInt16 sp, ViBusAddress off, ViBusSize n, ViAUInt8 buf) {
  return MoveInBytes("viMoveIn8", sp, off, n, buf, 1);
}
ViStatus MoveIn16(ViSession, ViUInt16 sp, ViBusAddress off, ViBusSize n, ViAUInt16 buf) {
  return MoveInBytes("viMoveIn16", sp, off, n, buf, 2);
}
ViStatus MoveIn32(ViSession, ViUInt16 sp, ViBusAddress off, ViBusSize n, ViAUInt32 buf) {
  return MoveInBytes("viMoveIn32", sp, off, n, buf, 4);
}
ViStatus MoveOut8(ViSession, ViUInt16 sp, ViBusAddress off, ViBusSize n, ViAUInt8 buf) {
  return MoveOutBytes("viMoveOut8", sp, off, n, buf, 1);
}
ViStatus MoveOut16(ViSession, ViUInt16 sp, ViBusAddress off, ViBusSize n, ViAUInt16 buf) {
  return MoveOutBytes("viMoveOut16", sp, off, n, buf, 2);
}
ViStatus MoveOut32(ViSession, ViUInt16 sp, ViBusAddress off, ViBusSize n, ViAUInt32 buf) {
  return MoveOutBytes("viMoveOut32", sp, off, n, buf, 4);
}
ViStatus Move(ViSession, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
              ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length) {
  Call c;
  c.name = "viMove";
  c.space = srcSpace;
  c.offset = srcOffset;
  c.srcWidth = srcWidth;
  c.destSpace = destSpace;
  c.destOffset = destOffset;
  c.destWidth = destWidth;
  c.length = length;
  g_calls.push_back(c);
  return g_moveStatus;
}
// The asynchronous move of fake_ops.cpp, with its arguments recorded.
ViStatus MoveAsync(ViSession vi, ViUInt16 srcSpace, ViBusAddress srcOffset, ViUInt16 srcWidth, ViUInt16 destSpace,
                   ViBusAddress destOffset, ViUInt16 destWidth, ViBusSize length, ViPJobId jobId) {
  Call c;
  c.name = "viMoveAsync";
  c.space = srcSpace;
  c.offset = srcOffset;
  c.srcWidth = srcWidth;
  c.destSpace = destSpace;
  c.destOffset = destOffset;
  c.destWidth = destWidth;
  c.length = length;
  g_calls.push_back(c);
  return fakeops_Behaviour().viMoveAsync(vi, srcSpace, srcOffset, srcWidth, destSpace, destOffset, destWidth, length,
                                         jobId);
}
ViStatus MemAlloc(ViSession, ViBusSize size, ViPBusAddress offset) {
  Call c;
  c.name = "viMemAlloc";
  c.length = size;
  g_calls.push_back(c);
  // A failing library may still leave something in the offset.
  *offset = g_memStatus < 0 ? 0xDEAD : g_memOffset;
  return g_memStatus;
}
ViStatus MemFree(ViSession, ViBusAddress offset) {
  Call c;
  c.name = "viMemFree";
  c.offset = offset;
  g_calls.push_back(c);
  return g_memStatus;
}

void InstallRegisterSide() {
  FakeVisaBehaviour b = fakeops_Behaviour();
  b.viMoveIn8 = MoveIn8;
  b.viMoveIn16 = MoveIn16;
  b.viMoveIn32 = MoveIn32;
  b.viMoveOut8 = MoveOut8;
  b.viMoveOut16 = MoveOut16;
  b.viMoveOut32 = MoveOut32;
  b.viMove = Move;
  b.viMoveAsync = MoveAsync;
  b.viMemAlloc = MemAlloc;
  b.viMemFree = MemFree;
  FakeVisaUse(b);
}

// An allocator that fails.
void* FailingAlloc(size_t, size_t) { return nullptr; }

// ---------------------------------------------------------------- callbacks the resource binds
int StubControl(int, int, int, void*, int, int) { return 0; }
int StubPanel(int, int, void*, int, int) { return 0; }
// Callbacks of other modules that the resource file may name.
const char* const kOtherControlCallbacks[] = {
    "CloseCallback", "MainTimerCallback", "ExecuteGetAttribute", "ExecuteSetAttribute", "ExecuteLock",
    "ExecuteUnlock", "ExecuteIn", "ExecuteOut", "ExecuteMap", "ExecuteUnmap", "ExecutePeek", "ExecutePoke",
    "DataReadWidth", "OutWidth8", "OutWidth16", "OutWidth32", "PokeWidth8", "PokeWidth16", "PokeWidth32",
    "StatusCallback", "AttributeCallback", "EventCallback", nullptr};
std::vector<ui::CallbackName> g_stubTable;
int g_opsModule;
int g_stubModule;

std::string g_startMessage;  // Move In's message while viMoveAsync was called
void SeeStartMessage() {
  if (g_moveInPanel) g_startMessage = Text(g_moveInPanel, MOVE_IN_MESSAGE);
}

class Moves : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("MORVEN_VISA_LIBRARY", FAKE_VISA_LIBRARY, 1);
    ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
    ASSERT_EQ(ui::AttachLibrary(&g_opsModule, kOpsCallbackNames), 0);
    for (const char* const* name = kOtherControlCallbacks; *name; ++name)
      g_stubTable.push_back({*name, reinterpret_cast<void*>(StubControl)});
    g_stubTable.push_back({"SessionCallback", reinterpret_cast<void*>(StubPanel)});
    g_stubTable.push_back({nullptr, nullptr});
    ASSERT_EQ(ui::AttachLibrary(&g_stubModule, g_stubTable.data()), 0);
  }
  static void TearDownTestSuite() {
    fakeops_Reset();
    ui::StopRuntime();
  }

  void SetUp() override {
    fakeops_Reset();
    InstallRegisterSide();
    g_memory.clear();
    g_calls.clear();
    g_moveStatus = VI_SUCCESS;
    g_moveLimit = -1;
    g_memStatus = VI_SUCCESS;
    g_memOffset = 0x8000;
    g_startMessage.clear();
    OpenWindow();
  }
  void TearDown() override {
    CloseWindow();
    SetMoveBufferAlloc(nullptr);
    fakeops_SetHook(nullptr);
    RunUntil([] { return ui::PendingDeferredCalls() == 0; });
    g_moveInPanel = 0;
  }

  // The panels as the hand-over wires them: the record on the panel and its
  // controls, but not yet on Move In's Index.
  int Load(int number) {
    int panel = ui::LoadPanel(0, VISAIO_UIR, number);
    EXPECT_GT(panel, 0) << ui::LastResourceError();
    ui::SetPanelAttributePtr(panel, ui::UI_PANEL_CALLBACK_DATA, r_);
    int controls[64];
    int n = ui::ListCtrls(panel, controls, 64);
    for (int i = 0; i < n && i < 64; ++i)
      if (!(number == MOVE_IN && controls[i] == MOVE_IN_INDEX))
        ui::SetCtrlAttributePtr(panel, controls[i], ui::UI_ATTR_CALLBACK_DATA, r_);
    return panel;
  }

  void OpenWindow() {
    r_ = static_cast<SessionRecord*>(std::calloc(1, sizeof(SessionRecord)));
    r_->labelStyle = 1;
    r_->session = kSession;
    r_->serial = NewSessionRecordSerial();
    r_->moveInWidth = r_->moveOutWidth = 16;
    r_->moveInPanel = in_ = Load(MOVE_IN);
    r_->moveOutPanel = out_ = Load(MOVE_OUT);
    r_->movePanel = move_ = Load(MOVE);
    alloc_ = Load(MEM_ALLOC);
    free_ = Load(MEM_FREE);
    for (int panel : {in_, move_}) {
      ui::AppendListItem(panel, panel == in_ ? MOVE_IN_SPACE : MOVE_SRC_SPACE, "VI_A16_SPACE", 1);
      ui::AppendListItem(panel, panel == in_ ? MOVE_IN_SPACE : MOVE_SRC_SPACE, "VI_A24_SPACE", 2);
    }
    ui::AppendListItem(out_, MOVE_OUT_SPACE, "VI_A16_SPACE", 1);
    ui::AppendListItem(out_, MOVE_OUT_SPACE, "VI_A24_SPACE", 2);
    ui::AppendListItem(move_, MOVE_DEST_SPACE, "VI_A16_SPACE", 1);
    ui::AppendListItem(move_, MOVE_DEST_SPACE, "VI_A24_SPACE", 2);
    g_moveInPanel = in_;
    g_liveRecords.insert(r_);
  }

  // The I/O completion reaches the record's handler, as Enable Event with
  // the handler mechanism (or the descriptive style's hand-over) makes it.
  void EnableCompletions() {
    viInstallHandler(kSession, VI_EVENT_IO_COMPLETION, EventHandler, r_);
    viEnableEvent(kSession, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL);
  }

  void CloseWindow() {
    if (!r_) return;
    g_liveRecords.erase(r_);
    viClose(r_->session);
    for (int panel : {in_, out_, move_, alloc_, free_}) ui::DiscardPanel(panel);
    std::free(r_->moveInBuffer);
    std::free(r_->moveOutBuffer);
    std::free(r_);
    r_ = nullptr;
    g_moveInPanel = 0;
  }

  // What a user does: a value typed or picked, then its commit.
  static void Enter(int panel, int control, int64_t value) {
    ASSERT_GE(ui::SetCtrlVal(panel, control, value), 0);
    ASSERT_EQ(ui::SimulateCommit(panel, control), 0);
  }
  static void Click(int panel, int control) { ASSERT_EQ(ui::SimulateCommit(panel, control), 0); }
  // A selector without its handler bound: the toggles set as they would end up.
  static void PickWidth(int panel, int firstToggle, int width) {
    ui::SetCtrlVal(panel, firstToggle, width == 8);
    ui::SetCtrlVal(panel, firstToggle + 1, width == 16);
    ui::SetCtrlVal(panel, firstToggle + 2, width == 32);
  }
  std::vector<int64_t> MoveOutToggles() const {
    return {Val(out_, MOVE_OUT_WIDTH8), Val(out_, MOVE_OUT_WIDTH16), Val(out_, MOVE_OUT_WIDTH32)};
  }
  void Fill16(ViUInt16 space, ViBusAddress offset, std::vector<uint16_t> values) {
    std::memcpy(Memory(space) + offset, values.data(), values.size() * 2);
  }

  SessionRecord* r_ = nullptr;
  int in_ = 0, out_ = 0, move_ = 0, alloc_ = 0, free_ = 0;
};

// ---------------------------------------------------------------- buffers

unsigned char Pattern(uint32_t i) { return static_cast<unsigned char>(i % 251 + 1); }

TEST_F(Moves, BuffersGrowKeepingTheirBytesAndZeroingTheNewOnesAndNeverWrap) {
  unsigned char* buffer = nullptr;
  uint32_t size = 0;
  struct Step {
    uint64_t need;
    ViStatus status;
    uint32_t size;
  };
  const Step steps[] = {
      {0, VI_SUCCESS, 1024},           {1024, VI_SUCCESS, 1024},       {1025, VI_SUCCESS, 1025},
      {10, VI_SUCCESS, 1025},          {0x100000000ull, kAlloc, 1025}, {0xFFFFFFFFull * 4, kAlloc, 1025},
      {3000, VI_SUCCESS, 3000},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.need);
    uint32_t before = size;
    unsigned char* old = buffer;
    ASSERT_EQ(EnsureMoveBuffer(&buffer, &size, s.need), s.status);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(size, s.size);
    if (s.status < 0) {
      EXPECT_EQ(buffer, old);
    }
    for (uint32_t i = 0; i < before; ++i) ASSERT_EQ(buffer[i], Pattern(i)) << "old byte " << i;
    for (uint32_t i = before; i < size; ++i) ASSERT_EQ(buffer[i], 0) << "new byte " << i;
    for (uint32_t i = 0; i < size; ++i) buffer[i] = Pattern(i);
  }
  // An allocation that fails leaves buffer, contents and size alone.
  SetMoveBufferAlloc(FailingAlloc);
  unsigned char* old = buffer;
  EXPECT_EQ(EnsureMoveBuffer(&buffer, &size, 4000), kAlloc);
  EXPECT_EQ(buffer, old);
  EXPECT_EQ(size, 3000u);
  for (uint32_t i = 0; i < size; ++i) ASSERT_EQ(buffer[i], Pattern(i)) << "byte " << i;
  SetMoveBufferAlloc(nullptr);
  std::free(buffer);
}

// ---------------------------------------------------------------- the Move Out editor

TEST_F(Moves, MoveOutEditorReinterpretsTheSameBytesAtEachWidth) {
  Click(out_, MOVE_OUT_WIDTH8);
  Enter(out_, MOVE_OUT_COUNT, 4);
  EXPECT_FALSE(Dimmed(out_, MOVE_OUT_INDEX));
  EXPECT_EQ(Attr(out_, MOVE_OUT_INDEX, ui::UI_ATTR_MAX_VALUE), 3);
  for (int i = 0; i < 4; ++i) {
    Enter(out_, MOVE_OUT_INDEX, i);
    Enter(out_, MOVE_OUT_VALUE, i + 1);
  }
  struct Step {
    int width;  // the toggle clicked; 0 none
    int64_t index;
    int64_t value;
    int dataType;
    int64_t maximum;
  };
  const Step steps[] = {
      {16, 0, 0x0201, ui::UI_DT_UINT16, 65535},    {0, 1, 0x0403, ui::UI_DT_UINT16, 65535},
      {32, 0, 0x04030201, ui::UI_DT_UINT32, 4294967295LL}, {8, 0, 1, ui::UI_DT_UINT8, 255},
      {0, 3, 4, ui::UI_DT_UINT8, 255},              {8, 2, 3, ui::UI_DT_UINT8, 255},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.width * 100 + s.index);
    ui::SetCtrlVal(out_, MOVE_OUT_INDEX, s.index);
    if (s.width)
      Click(out_, s.width == 8 ? MOVE_OUT_WIDTH8 : s.width == 16 ? MOVE_OUT_WIDTH16 : MOVE_OUT_WIDTH32);
    else
      Click(out_, MOVE_OUT_INDEX);
    EXPECT_EQ(Val(out_, MOVE_OUT_VALUE), s.value);
    EXPECT_EQ(Attr(out_, MOVE_OUT_VALUE, ui::UI_ATTR_DATA_TYPE), s.dataType);
    EXPECT_EQ(Attr(out_, MOVE_OUT_VALUE, ui::UI_ATTR_MAX_VALUE), s.maximum);
    int w = s.width ? s.width : r_->moveOutWidth;
    EXPECT_EQ(MoveOutToggles(), (std::vector<int64_t>{w == 8, w == 16, w == 32})) << "exactly one toggle on";
  }
  EXPECT_EQ(r_->moveOutWidth, 8);
  // Moved out at 8 bits, the device gets the four bytes.
  Enter(out_, MOVE_OUT_SPACE, VI_A24_SPACE);
  Enter(out_, MOVE_OUT_OFFSET, 0x100);
  Click(out_, MOVE_OUT_EXECUTE);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].name, "viMoveOut8");
  EXPECT_EQ(g_calls[0].space, VI_A24_SPACE);
  EXPECT_EQ(g_calls[0].offset, 0x100u);
  EXPECT_EQ(g_calls[0].length, 4u);
  EXPECT_EQ(std::memcmp(Memory(VI_A24_SPACE) + 0x100, "\x01\x02\x03\x04", 4), 0);
  EXPECT_EQ(Val(out_, MOVE_OUT_STATUS), 0);
  EXPECT_EQ(Color(out_, MOVE_OUT_STATUS), kBlack);
}

TEST_F(Moves, MoveOutCountGrowsTheBufferAndKeepsIndexInRange) {
  Click(out_, MOVE_OUT_WIDTH32);
  struct Step {
    int64_t count;
    int64_t indexBefore;  // -1: as it is
    int64_t storeValue;   // stored at Index after the count; -1 none
    bool indexDimmed;
    int64_t maximum;  // of Index afterwards
    int64_t index;
    int64_t value;    // shown after the count (before any store)
    uint32_t bufferSize;
  };
  const Step steps[] = {
      {300, -1, -1, false, 299, 0, 0, 1200},  // 300 x 4 bytes; the new elements are 0
      {300, 299, 0x11223344, false, 299, 299, 0, 1200},
      {1, -1, -1, true, 0, 0, 0, 1200},       // one element: nothing to step through
      {10, -1, -1, false, 9, 0, 0, 1200},
      {10, 7, 77, false, 9, 7, 0, 1200},
      {5, -1, -1, false, 4, 0, 0, 1200},      // Index 7 is past the count: back to 0
      {10, 7, -1, false, 9, 7, 77, 1200},     // the element beyond the smaller count is still there
      {300, 299, -1, false, 299, 299, 0x11223344, 1200},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.count * 1000 + s.indexBefore);
    if (s.indexBefore >= 0) {
      ui::SetCtrlAttribute(out_, MOVE_OUT_INDEX, ui::UI_ATTR_MAX_VALUE, s.indexBefore);
      ui::SetCtrlVal(out_, MOVE_OUT_INDEX, s.indexBefore);
    }
    Enter(out_, MOVE_OUT_COUNT, s.count);
    EXPECT_EQ(Dimmed(out_, MOVE_OUT_INDEX), s.indexDimmed);
    EXPECT_EQ(Attr(out_, MOVE_OUT_INDEX, ui::UI_ATTR_MAX_VALUE), s.maximum);
    EXPECT_EQ(Val(out_, MOVE_OUT_INDEX), s.index);
    EXPECT_EQ(Val(out_, MOVE_OUT_VALUE), s.value);
    EXPECT_EQ(r_->moveOutBufferSize, s.bufferSize);
    if (s.storeValue >= 0) Enter(out_, MOVE_OUT_VALUE, s.storeValue);
  }
}

TEST_F(Moves, MoveOutEditorThatCannotGrowKeepsItsBufferAndWidth) {
  // Four elements at 16 bits in a buffer of 1024 bytes.
  Enter(out_, MOVE_OUT_COUNT, 4);
  for (int i = 0; i < 4; ++i) {
    Enter(out_, MOVE_OUT_INDEX, i);
    Enter(out_, MOVE_OUT_VALUE, 0x1111 * (i + 1));
  }
  unsigned char* buffer = r_->moveOutBuffer;
  ASSERT_EQ(r_->moveOutBufferSize, 1024u);
  std::vector<unsigned char> before(buffer, buffer + 1024);
  SetMoveBufferAlloc(FailingAlloc);

  // Count: cut to the whole elements the buffer holds.
  Enter(out_, MOVE_OUT_COUNT, 600);
  EXPECT_EQ(Val(out_, MOVE_OUT_COUNT), 512);
  EXPECT_EQ(Attr(out_, MOVE_OUT_INDEX, ui::UI_ATTR_MAX_VALUE), 511);
  // Width: 512 elements of 32 bits do not fit, so 16 bits stay in force.
  Enter(out_, MOVE_OUT_INDEX, 1);
  Click(out_, MOVE_OUT_WIDTH32);
  EXPECT_EQ(r_->moveOutWidth, 16);
  EXPECT_EQ(MoveOutToggles(), (std::vector<int64_t>{0, 1, 0}));
  EXPECT_EQ(Attr(out_, MOVE_OUT_VALUE, ui::UI_ATTR_DATA_TYPE), ui::UI_DT_UINT16);
  EXPECT_EQ(Attr(out_, MOVE_OUT_VALUE, ui::UI_ATTR_MAX_VALUE), 65535);
  EXPECT_EQ(Val(out_, MOVE_OUT_VALUE), 0x2222);
  // Value: an element past the buffer is not stored.
  ui::SetCtrlVal(out_, MOVE_OUT_COUNT, 600);
  ui::SetCtrlAttribute(out_, MOVE_OUT_INDEX, ui::UI_ATTR_MAX_VALUE, 599);
  ui::SetCtrlVal(out_, MOVE_OUT_INDEX, 550);
  Enter(out_, MOVE_OUT_VALUE, 0x5555);
  // A count times a width that does not fit the buffer's size type is
  // refused like a failed allocation, never wrapped round.
  SetMoveBufferAlloc(nullptr);
  Enter(out_, MOVE_OUT_COUNT, 0xFFFFFFFFLL);
  EXPECT_EQ(Val(out_, MOVE_OUT_COUNT), 512) << "what 1024 bytes hold at 16 bits";
  EXPECT_EQ(r_->moveOutBuffer, buffer);
  EXPECT_EQ(r_->moveOutBufferSize, 1024u);
  EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + 1024), before);
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(Moves, MoveOutWithoutABufferStoresNothingAndRefusesToMove) {
  SetMoveBufferAlloc(FailingAlloc);
  Enter(out_, MOVE_OUT_VALUE, 5);
  EXPECT_EQ(r_->moveOutBuffer, nullptr);
  Click(out_, MOVE_OUT_EXECUTE);
  EXPECT_EQ(Val(out_, MOVE_OUT_STATUS), kAlloc);
  EXPECT_EQ(Color(out_, MOVE_OUT_STATUS), kRed);
  EXPECT_TRUE(g_calls.empty());
  // Move In likewise: the code in red, Index dimmed, nothing asked of VISA.
  ui::SetCtrlAttribute(in_, MOVE_IN_INDEX, ui::UI_ATTR_DIMMED, 0);
  Click(in_, MOVE_IN_EXECUTE);
  EXPECT_EQ(Val(in_, MOVE_IN_STATUS), kAlloc);
  EXPECT_EQ(Color(in_, MOVE_IN_STATUS), kRed);
  EXPECT_TRUE(Dimmed(in_, MOVE_IN_INDEX));
  EXPECT_TRUE(g_calls.empty());
}

// Count and the width toggles can be set without their handlers (a
// script's set): Move Out still hands VISA a buffer that holds Count
// elements of the width.
TEST_F(Moves, MoveOutGrowsTheBufferToTheCountEvenWhenTheEditorWasBypassed) {
  Enter(out_, MOVE_OUT_COUNT, 4);
  ASSERT_EQ(r_->moveOutBufferSize, 1024u);
  ui::SetCtrlVal(out_, MOVE_OUT_COUNT, 1000);
  PickWidth(out_, MOVE_OUT_WIDTH8, 32);
  Click(out_, MOVE_OUT_EXECUTE);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].name, "viMoveOut32");
  EXPECT_EQ(g_calls[0].length, 1000u);
  EXPECT_GE(r_->moveOutBufferSize, 4000u);
}

// With no element (a resource whose Count may be 0) nothing is shown or
// stored and Index stays dimmed.
TEST_F(Moves, CountZeroShowsAndStoresNothing) {
  ui::SetCtrlAttribute(out_, MOVE_OUT_COUNT, ui::UI_ATTR_MIN_VALUE, 0);
  ui::SetCtrlAttribute(in_, MOVE_IN_COUNT, ui::UI_ATTR_MIN_VALUE, 0);
  Enter(out_, MOVE_OUT_COUNT, 3);
  Enter(out_, MOVE_OUT_VALUE, 9);
  Enter(out_, MOVE_OUT_COUNT, 0);
  EXPECT_EQ(Val(out_, MOVE_OUT_COUNT), 0);
  EXPECT_TRUE(Dimmed(out_, MOVE_OUT_INDEX));
  EXPECT_EQ(Attr(out_, MOVE_OUT_INDEX, ui::UI_ATTR_MAX_VALUE), 2) << "never below the minimum";
  EXPECT_EQ(Val(out_, MOVE_OUT_VALUE), 9) << "nothing shown";
  Enter(out_, MOVE_OUT_VALUE, 5);
  EXPECT_EQ(r_->moveOutBuffer[0], 9) << "nothing stored";

  ui::SetCtrlVal(in_, MOVE_IN_VALUE, 0x77);
  Enter(in_, MOVE_IN_COUNT, 0);
  Click(in_, MOVE_IN_EXECUTE);
  EXPECT_TRUE(Dimmed(in_, MOVE_IN_INDEX));
  EXPECT_EQ(Val(in_, MOVE_IN_VALUE), 0x77);
}

// ---------------------------------------------------------------- Move In

TEST_F(Moves, MoveInShowsTheElementAtIndexAndStepsThroughThem) {
  Fill16(VI_A24_SPACE, 0x200, {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888, 0x9999, 0xAAAA});
  // Before any move in, Index does nothing.
  ui::SetCtrlAttribute(in_, MOVE_IN_INDEX, ui::UI_ATTR_DIMMED, 0);
  ui::SetCtrlVal(in_, MOVE_IN_VALUE, 0x42);
  Click(in_, MOVE_IN_INDEX);
  EXPECT_EQ(Val(in_, MOVE_IN_VALUE), 0x42);

  Enter(in_, MOVE_IN_SPACE, VI_A24_SPACE);
  Enter(in_, MOVE_IN_OFFSET, 0x200);
  struct Step {
    int64_t count;
    int width;
    int64_t indexBefore;  // -1: as it is
    const char* call;
    int64_t indexAtCall;
    bool indexDimmed;
    int64_t value;  // shown at the end
  };
  const Step steps[] = {
      {5, 16, -1, "viMoveIn16", 0, false, 0x1111},
      {10, 16, 4, "viMoveIn16", 4, false, 0x5555},
      {3, 16, 5, "viMoveIn16", 0, false, 0x1111},  // Index 5 is past Count 3: reset before the move
      {1, 16, -1, "viMoveIn16", 0, true, 0x1111},
      {4, 32, -1, "viMoveIn32", 0, false, 0x22221111},
      {4, 8, -1, "viMoveIn8", 0, false, 0x11},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.count * 100 + s.indexBefore);
    g_calls.clear();
    if (s.indexBefore >= 0) {
      ui::SetCtrlAttribute(in_, MOVE_IN_INDEX, ui::UI_ATTR_MAX_VALUE, 9);
      ui::SetCtrlVal(in_, MOVE_IN_INDEX, s.indexBefore);
    }
    ui::SetCtrlVal(in_, MOVE_IN_COUNT, s.count);
    PickWidth(in_, MOVE_IN_WIDTH8, s.width);
    Click(in_, MOVE_IN_EXECUTE);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].name, s.call);
    EXPECT_EQ(g_calls[0].space, VI_A24_SPACE);
    EXPECT_EQ(g_calls[0].offset, 0x200u);
    EXPECT_EQ(g_calls[0].length, static_cast<ViBusSize>(s.count));
    EXPECT_EQ(g_calls[0].indexAtCall, s.indexAtCall);
    EXPECT_EQ(Dimmed(in_, MOVE_IN_INDEX), s.indexDimmed);
    if (!s.indexDimmed) {
      EXPECT_EQ(Attr(in_, MOVE_IN_INDEX, ui::UI_ATTR_MAX_VALUE), s.count - 1);
    }
    EXPECT_EQ(Val(in_, MOVE_IN_VALUE), s.value);
    EXPECT_EQ(Val(in_, MOVE_IN_STATUS), 0);
    EXPECT_EQ(Color(in_, MOVE_IN_STATUS), kBlack);
  }
  // Stepping with Index reads the block at the width it was moved in.
  const int64_t bytes[][2] = {{3, 0x22}, {0, 0x11}, {2, 0x22}};  // 11 11 22 22
  for (const auto& b : bytes) {
    Enter(in_, MOVE_IN_INDEX, b[0]);
    EXPECT_EQ(Val(in_, MOVE_IN_VALUE), b[1]) << b[0];
    EXPECT_EQ(Attr(in_, MOVE_IN_VALUE, ui::UI_ATTR_DATA_TYPE), ui::UI_DT_UINT8);
  }
  PickWidth(in_, MOVE_IN_WIDTH8, 16);  // the toggles alone change nothing shown
  Enter(in_, MOVE_IN_INDEX, 1);
  EXPECT_EQ(Val(in_, MOVE_IN_VALUE), 0x11);
}

TEST_F(Moves, MoveInThatFailsShowsTheCodeAndTheBufferElement) {
  Fill16(VI_A24_SPACE, 0, {0xAAAA, 0xBBBB});
  Enter(in_, MOVE_IN_SPACE, VI_A24_SPACE);
  ui::SetCtrlVal(in_, MOVE_IN_COUNT, 300);
  Click(in_, MOVE_IN_EXECUTE);  // 600 bytes: the buffer's first 1024
  g_moveStatus = kBusError;
  g_moveLimit = 2;
  struct Case {
    int width;
    int64_t index;
    int64_t value;
  };
  // Index 1: what VISA moved before the error; Index 290 at 32 bits: bytes
  // 1160-1163, grown just now, 0.
  const Case cases[] = {{16, 1, 0xBBBB}, {32, 290, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    PickWidth(in_, MOVE_IN_WIDTH8, c.width);
    ui::SetCtrlVal(in_, MOVE_IN_INDEX, c.index);
    Click(in_, MOVE_IN_EXECUTE);
    EXPECT_EQ(Val(in_, MOVE_IN_STATUS), kBusError);
    EXPECT_EQ(Color(in_, MOVE_IN_STATUS), kRed);
    EXPECT_EQ(Val(in_, MOVE_IN_VALUE), c.value);
  }
  EXPECT_EQ(r_->moveInBufferSize, 1200u);
}

TEST_F(Moves, MoveInOfACountThatDoesNotFitIsRefusedAndKeepsTheOldBlock) {
  Fill16(VI_A24_SPACE, 0, {0x1234, 0x5678});
  Enter(in_, MOVE_IN_SPACE, VI_A24_SPACE);
  ui::SetCtrlVal(in_, MOVE_IN_COUNT, 2);
  Click(in_, MOVE_IN_EXECUTE);
  unsigned char* buffer = r_->moveInBuffer;
  g_calls.clear();
  ui::SetCtrlVal(in_, MOVE_IN_COUNT, 0xFFFFFFFFLL);  // x 4 bytes: more than the size type holds
  PickWidth(in_, MOVE_IN_WIDTH8, 32);
  Click(in_, MOVE_IN_EXECUTE);
  EXPECT_EQ(Val(in_, MOVE_IN_STATUS), kAlloc);
  EXPECT_EQ(Color(in_, MOVE_IN_STATUS), kRed);
  EXPECT_TRUE(Dimmed(in_, MOVE_IN_INDEX));
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(r_->moveInBuffer, buffer);
  EXPECT_EQ(r_->moveInBufferSize, 1024u);
  EXPECT_EQ(r_->moveInWidth, 16) << "the block still is the one read at 16 bits";
  ui::SetCtrlAttribute(in_, MOVE_IN_INDEX, ui::UI_ATTR_DIMMED, 0);
  Enter(in_, MOVE_IN_INDEX, 1);
  EXPECT_EQ(Val(in_, MOVE_IN_VALUE), 0x5678);
}

// Offsets are 64-bit (the A64 space, and viMemAlloc's offsets): every bit
// reaches VISA, the top one included.
TEST_F(Moves, SixtyFourBitOffsetsReachVisaWhole) {
  const ViBusAddress kHigh = 0x123456788ull, kTop = 0xFFFFFFFFFFFFFFF0ull;
  Enter(in_, MOVE_IN_OFFSET, static_cast<int64_t>(kHigh));
  Click(in_, MOVE_IN_EXECUTE);
  Enter(out_, MOVE_OUT_OFFSET, static_cast<int64_t>(kTop));
  Click(out_, MOVE_OUT_EXECUTE);
  Enter(move_, MOVE_SRC_OFFSET, static_cast<int64_t>(kTop));
  Enter(move_, MOVE_DEST_OFFSET, static_cast<int64_t>(kHigh));
  Click(move_, MOVE_EXECUTE);
  ASSERT_EQ(g_calls.size(), 3u);
  EXPECT_EQ(g_calls[0].offset, kHigh);
  EXPECT_EQ(g_calls[1].offset, kTop);
  EXPECT_EQ(g_calls[2].offset, kTop);
  EXPECT_EQ(g_calls[2].destOffset, kHigh);
}

// ---------------------------------------------------------------- Move, Mem Alloc, Mem Free

TEST_F(Moves, MoveBetweenTwoLocationsPassesOneWidthCodeForBothSides) {
  Enter(move_, MOVE_SRC_SPACE, VI_A24_SPACE);
  Enter(move_, MOVE_SRC_OFFSET, 0x100);
  Enter(move_, MOVE_DEST_SPACE, VI_A24_SPACE);
  Enter(move_, MOVE_DEST_OFFSET, 0x800);
  Enter(move_, MOVE_COUNT, 16);
  struct Case {
    int width;
    ViUInt16 code;
    ViStatus status;
  };
  const Case cases[] = {{16, 2, VI_SUCCESS}, {8, 1, VI_SUCCESS}, {32, 4, kBusError}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    g_calls.clear();
    g_moveStatus = c.status;
    PickWidth(move_, MOVE_WIDTH8, c.width);
    Click(move_, MOVE_EXECUTE);
    ASSERT_EQ(g_calls.size(), 1u);
    const Call& call = g_calls[0];
    EXPECT_EQ(call.name, "viMove");
    EXPECT_EQ(call.space, VI_A24_SPACE);
    EXPECT_EQ(call.offset, 0x100u);
    EXPECT_EQ(call.srcWidth, c.code);
    EXPECT_EQ(call.destSpace, VI_A24_SPACE);
    EXPECT_EQ(call.destOffset, 0x800u);
    EXPECT_EQ(call.destWidth, c.code);
    EXPECT_EQ(call.length, 16u);
    EXPECT_EQ(Val(move_, MOVE_STATUS), c.status);
    EXPECT_EQ(Color(move_, MOVE_STATUS), c.status < 0 ? kRed : kBlack);
  }
}

TEST_F(Moves, MemAllocShowsTheOffsetAndAFailureShowsZero) {
  struct Case {
    ViStatus status;
    ViBusAddress offset;  // given by the library
    int64_t shown;
  };
  // Offsets in the device's memory are 64-bit: shown whole.
  const Case cases[] = {{VI_SUCCESS, 0x8000, 0x8000},
                        {VI_SUCCESS, 0x123456780ull, 0x123456780LL},
                        {kNshared, 0x8000, 0},
                        {kAlloc, 0x8000, 0}};
  Enter(alloc_, MEM_ALLOC_SIZE, 256);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    g_calls.clear();
    g_memStatus = c.status;
    g_memOffset = c.offset;
    ui::SetCtrlVal(alloc_, MEM_ALLOC_OFFSET, 0x1234);
    Click(alloc_, MEM_ALLOC_EXECUTE);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].length, 256u);
    EXPECT_EQ(Val(alloc_, MEM_ALLOC_OFFSET), c.shown);
    EXPECT_EQ(Val(alloc_, MEM_ALLOC_STATUS), c.status);
    EXPECT_EQ(Color(alloc_, MEM_ALLOC_STATUS), c.status < 0 ? kRed : kBlack);
  }
  g_calls.clear();
  g_memStatus = kNshared;
  Enter(free_, MEM_FREE_OFFSET, 0x123456780LL);
  Click(free_, MEM_FREE_EXECUTE);
  ASSERT_EQ(g_calls.size(), 1u);
  EXPECT_EQ(g_calls[0].name, "viMemFree");
  EXPECT_EQ(g_calls[0].offset, 0x123456780ull);
  EXPECT_EQ(Val(free_, MEM_FREE_STATUS), kNshared);
  EXPECT_EQ(Color(free_, MEM_FREE_STATUS), kRed);
}

// ---------------------------------------------------------------- asynchronous moves

TEST_F(Moves, AsynchronousMoveInRunsAsAJobAndShowsTheElementAtItsEnd) {
  EnableCompletions();
  fakeops_SetHook(SeeStartMessage);
  Enter(in_, MOVE_IN_SPACE, VI_A24_SPACE);
  Enter(in_, MOVE_IN_OFFSET, 0x40);
  ui::SetCtrlVal(in_, MOVE_IN_COUNT, 5);
  PickWidth(in_, MOVE_IN_WIDTH8, 16);
  Enter(in_, MOVE_IN_ASYNC, 1);
  Click(in_, MOVE_IN_EXECUTE);
  ASSERT_NE(r_->jobId, 0u);
  EXPECT_EQ(r_->jobKind, JOB_MOVE_IN);
  EXPECT_EQ(g_startMessage, "Starting asynchronous move...");
  char running[64];
  std::snprintf(running, sizeof running, "Asynchronous job 0x%08X in progress...", static_cast<unsigned>(r_->jobId));
  EXPECT_EQ(Text(in_, MOVE_IN_MESSAGE), running);
  EXPECT_FALSE(Visible(in_, MOVE_IN_EXECUTE));
  EXPECT_TRUE(Visible(in_, MOVE_IN_ABORT));
  for (int c : {MOVE_IN_SPACE, MOVE_IN_OFFSET, MOVE_IN_COUNT, MOVE_IN_WIDTH16, MOVE_IN_INDEX, MOVE_IN_ASYNC})
    EXPECT_TRUE(Dimmed(in_, c)) << c;
  ASSERT_EQ(g_calls.size(), 1u);
  const Call& call = g_calls[0];
  EXPECT_EQ(call.space, VI_A24_SPACE);
  EXPECT_EQ(call.offset, 0x40u);
  EXPECT_EQ(call.srcWidth, 2);
  EXPECT_EQ(call.destSpace, VI_LOCAL_SPACE);
  EXPECT_EQ(call.destOffset, reinterpret_cast<uintptr_t>(r_->moveInBuffer));
  EXPECT_EQ(call.destWidth, 2);
  EXPECT_EQ(call.length, 5u);

  // Execute (hidden, but a script can still reach it) leaves the job's
  // buffer and the running panel alone.
  unsigned char* buffer = r_->moveInBuffer;
  ui::SetCtrlVal(in_, MOVE_IN_COUNT, 2000);
  Click(in_, MOVE_IN_EXECUTE);
  EXPECT_EQ(r_->moveInBuffer, buffer);
  EXPECT_EQ(fakeops_PendingJobs(), 1);
  ui::SetCtrlVal(in_, MOVE_IN_COUNT, 5);

  // A second job on the window is refused; the Move Out editor's Index
  // keeps its look.
  Enter(out_, MOVE_OUT_COUNT, 3);
  Enter(out_, MOVE_OUT_ASYNC, 1);
  Click(out_, MOVE_OUT_EXECUTE);
  EXPECT_EQ(Val(out_, MOVE_OUT_STATUS), kQueueError);
  EXPECT_EQ(Color(out_, MOVE_OUT_STATUS), kRed);
  EXPECT_FALSE(Dimmed(out_, MOVE_OUT_INDEX));
  EXPECT_TRUE(Visible(out_, MOVE_OUT_EXECUTE));
  EXPECT_EQ(r_->jobKind, JOB_MOVE_IN);

  ASSERT_EQ(fakeops_FinishJob("\x34\x12\x78\x56\xBC\x9A\x01\x00\x02\x00", 10, 0), 1);
  ASSERT_TRUE(RunUntil([this] { return r_->jobId == 0; }));
  EXPECT_EQ(Val(in_, MOVE_IN_VALUE), 0x1234);
  EXPECT_EQ(Val(in_, MOVE_IN_STATUS), 0);
  EXPECT_FALSE(Dimmed(in_, MOVE_IN_INDEX));
  EXPECT_EQ(Attr(in_, MOVE_IN_INDEX, ui::UI_ATTR_MAX_VALUE), 4);
  EXPECT_TRUE(Visible(in_, MOVE_IN_EXECUTE));
  EXPECT_FALSE(Visible(in_, MOVE_IN_ABORT));
  EXPECT_FALSE(Visible(in_, MOVE_IN_MESSAGE));
  // Index reaches the block now that it is the panel's again.
  Enter(in_, MOVE_IN_INDEX, 2);
  EXPECT_EQ(Val(in_, MOVE_IN_VALUE), 0x9ABC);
}

TEST_F(Moves, AbortEndsAMoveJobWithTheAbortCode) {
  EnableCompletions();
  struct Case {
    int panel;
    int execute, abort, async, status, message;  // message 0: none
  };
  const Case cases[] = {
      {0, MOVE_EXECUTE, MOVE_ABORT, MOVE_ASYNC, MOVE_STATUS, MOVE_MESSAGE},
      {1, MOVE_OUT_EXECUTE, MOVE_OUT_ABORT, MOVE_OUT_ASYNC, MOVE_OUT_STATUS, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel);
    int panel = c.panel == 0 ? move_ : out_;
    if (c.panel == 1) Enter(out_, MOVE_OUT_COUNT, 4);
    Enter(panel, c.async, 1);
    Click(panel, c.execute);
    ASSERT_NE(r_->jobId, 0u);
    ViJobId job = r_->jobId;
    if (c.message) {
      EXPECT_TRUE(Visible(panel, c.message));
    }
    if (c.panel == 1) {
      EXPECT_EQ(g_calls.back().space, VI_LOCAL_SPACE);
      EXPECT_EQ(g_calls.back().offset, reinterpret_cast<uintptr_t>(r_->moveOutBuffer));
      EXPECT_EQ(g_calls.back().length, 4u);
      // The editor cannot touch the buffer VISA reads from.
      ui::SetCtrlAttribute(out_, MOVE_OUT_VALUE, ui::UI_ATTR_DIMMED, 0);
      unsigned char before = r_->moveOutBuffer[0];
      Enter(out_, MOVE_OUT_VALUE, 0x55);
      EXPECT_EQ(r_->moveOutBuffer[0], before);
      // Nor can Execute, hidden but within a script's reach.
      unsigned char* buffer = r_->moveOutBuffer;
      ui::SetCtrlVal(out_, MOVE_OUT_COUNT, 2000);
      Click(out_, MOVE_OUT_EXECUTE);
      EXPECT_EQ(r_->moveOutBuffer, buffer);
      EXPECT_EQ(Val(out_, MOVE_OUT_STATUS), 0) << "nothing shown while the job runs";
      ui::SetCtrlVal(out_, MOVE_OUT_COUNT, 4);
    }
    Click(panel, c.abort);
    EXPECT_EQ(fakeops_LastTerminated(), job);
    ASSERT_TRUE(RunUntil([this] { return r_->jobId == 0; }));
    EXPECT_EQ(Val(panel, c.status), kAbort);
    EXPECT_EQ(Color(panel, c.status), kRed);
    EXPECT_TRUE(Visible(panel, c.execute));
    EXPECT_FALSE(Visible(panel, c.abort));
    if (c.message) {
      EXPECT_FALSE(Visible(panel, c.message));
    }
  }
}

TEST_F(Moves, AFailedStartKeepsTheWidthOfTheBlockMovedInBefore) {
  EnableCompletions();
  Fill16(VI_A24_SPACE, 0, {0x0102, 0x0304});
  Enter(in_, MOVE_IN_SPACE, VI_A24_SPACE);
  ui::SetCtrlVal(in_, MOVE_IN_COUNT, 2);
  Click(in_, MOVE_IN_EXECUTE);
  const ViStatus kNimpl = static_cast<ViStatus>(0xBFFF0069);  // no viMoveAsync in the library
  fakeops_SetAsyncStart(kNimpl);
  Enter(in_, MOVE_IN_ASYNC, 1);
  PickWidth(in_, MOVE_IN_WIDTH8, 8);
  Click(in_, MOVE_IN_EXECUTE);
  EXPECT_EQ(Val(in_, MOVE_IN_STATUS), kNimpl);
  EXPECT_EQ(r_->jobId, 0u);
  EXPECT_EQ(r_->moveInWidth, 16);
  EXPECT_FALSE(Dimmed(in_, MOVE_IN_INDEX)) << "as it was before the start";
  Enter(in_, MOVE_IN_INDEX, 1);
  EXPECT_EQ(Val(in_, MOVE_IN_VALUE), 0x0304);
}

TEST_F(Moves, AMoveCompletionQueuedForAClosedWindowDoesNothing) {
  EnableCompletions();
  Enter(in_, MOVE_IN_ASYNC, 1);
  ui::SetCtrlVal(in_, MOVE_IN_COUNT, 2);
  Click(in_, MOVE_IN_EXECUTE);
  ASSERT_NE(r_->jobId, 0u);
  ASSERT_EQ(fakeops_FinishJob("\x01\x00\x02\x00", 4, 0), 1);
  ASSERT_TRUE(fakeops_WaitIdle(5000));
  ASSERT_EQ(ui::PendingDeferredCalls(), 1) << "the completion waits in the queue";
  CloseWindow();
  ASSERT_TRUE(RunUntil([] { return ui::PendingDeferredCalls() == 0; }));
}

}  // namespace
