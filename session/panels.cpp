// SPDX-License-Identifier: MIT
// The spare session window and its operation panels: the 17 build steps that
// make the window ahead of need, the main timer that runs them one per tick,
// the configuration of a complete window for a session's interface class at
// hand-over, and the discard of everything prebuilt.
#include <cstdint>

#include "morven/core.h"
#include "morven/extensions.h"
#include "morven/nametables.h"
#include "morven/session.h"
#include "morven/ui.h"
#include "morven/visa.h"
#include "prefs.h"
#include "tabctrl.h"
#include "visaio_ids.h"

namespace {

constexpr int kStepCount = BUILD_STEP_COUNT;
// Once this step has run, what is left of the build is quick: completing the
// window for a hand-over shows the busy panel only before it.
constexpr int kLastLongStep = BUILD_IN_OUT;
constexpr int kGrey = 0xC0C0C0;
constexpr int kPanelSlots = 34;  // resource numbers 1..33

enum Page { GENERAL = 0, BASIC_IO = 1, REGISTER_IO = 2 };

// ---------------------------------------------------------------- spare-window state
uint32_t builtMask = 0;
int windowPanel = 0;
int windowTabs = 0;
int pagePanels[3] = {};
int pageTabs[3] = {};
int operationPanels[kPanelSlots] = {};  // by resource number
int busyPanel = 0;
int mainPanel = 0;

// ---------------------------------------------------------------- tables
struct OperationPanel {
  int16_t step;
  int16_t resource;
  int16_t page;
  const char* visaCaption;         // label style 1
  const char* descriptiveCaption;  // label style 2
  bool addedInStep;                // its tab is made by the build step, else at hand-over
};

const OperationPanel kOperationPanels[] = {
    {BUILD_GET_ATTR, GET_ATTR, GENERAL, " viGetAttribute", " Property (Read)", true},
    {BUILD_SET_ATTR_LOCK, SET_ATTR, GENERAL, " viSetAttribute", " Property (Write)", true},
    {BUILD_SET_ATTR_LOCK, LOCK, GENERAL, "   viLock  ", "    Lock   ", true},
    {BUILD_UNLOCK_HANDLER, UNLOCK, GENERAL, "  viUnlock ", "   Unlock  ", true},
    {BUILD_UNLOCK_HANDLER, HANDLER, GENERAL, " viEventHandler", nullptr, false},
    {BUILD_ENABLE_DISABLE_EVENT, ENABLE_EVENT, GENERAL, " viEnableEvent", " Enable Event", false},
    {BUILD_ENABLE_DISABLE_EVENT, DISABLE_EVENT, GENERAL, " viDisableEvent", " Disable Event", false},
    {BUILD_DISCARD_WAIT_EVENT, DISCARD_EVENTS, GENERAL, " viDiscardEvents", " Discard Events", false},
    {BUILD_DISCARD_WAIT_EVENT, WAIT_EVENT, GENERAL, " viWaitOnEvent", " Wait on Event", false},
    {BUILD_READ_WRITE, READ, BASIC_IO, "  viRead ", "   Read  ", false},
    {BUILD_READ_WRITE, WRITE, BASIC_IO, "  viWrite ", "   Write  ", false},
    {BUILD_TRIGGER_STB_CLEAR, ASSERT_TRIG, BASIC_IO, " viAssertTrigger", " Assert Trigger", false},
    {BUILD_TRIGGER_STB_CLEAR, READ_STB, BASIC_IO, " viReadSTB", " Read STB", false},
    {BUILD_TRIGGER_STB_CLEAR, CLEAR, BASIC_IO, "  viClear ", "  Clear ", false},
    {BUILD_BUFFERS_QUERY_REN, SET_BUF, BASIC_IO, " viSetBuf ", " Set Buffer Size", false},
    {BUILD_BUFFERS_QUERY_REN, FLUSH, BASIC_IO, "  viFlush ", " Flush Buffer", false},
    {BUILD_BUFFERS_QUERY_REN, CMD_QUERY, BASIC_IO, " viVxiCommandQuery ", " Command/Query", false},
    {BUILD_BUFFERS_QUERY_REN, CONTROL_REN, BASIC_IO, " viGpibControlREN ", " Remote/Local", false},
    {BUILD_IN_OUT, IN, REGISTER_IO, "    viIn   ", "     In    ", true},
    {BUILD_IN_OUT, OUT, REGISTER_IO, "   viOut  ", "    Out   ", true},
    {BUILD_MAP_UNMAP, MAP, REGISTER_IO, " viMapAddress", " Map Address", true},
    {BUILD_MAP_UNMAP, UNMAP, REGISTER_IO, " viUnmapAddress", " Unmap Address", true},
    {BUILD_PEEK_POKE, PEEK, REGISTER_IO, "  viPeek ", "   Peek  ", true},
    {BUILD_PEEK_POKE, POKE, REGISTER_IO, "  viPoke ", "   Poke  ", true},
    {BUILD_MOVES, MOVE_IN, REGISTER_IO, " viMoveIn ", "  Move In ", true},
    {BUILD_MOVES, MOVE_OUT, REGISTER_IO, " viMoveOut ", "  Move Out ", true},
    {BUILD_MOVES, MOVE, REGISTER_IO, "  viMove  ", "   Move  ", false},
    {BUILD_MEMORY, MEM_ALLOC, REGISTER_IO, " viMemAlloc ", " Mem Alloc ", false},
    {BUILD_MEMORY, MEM_FREE, REGISTER_IO, " viMemFree ", " Mem Free ", false},
    {0, 0, 0, nullptr, nullptr, false},
};

// The controls of each operation panel that lead to the session (wired with
// the record at hand-over), and the first toggle of its width selector. Move
// In's Index is left out: ExecuteMoveIn gives it the record when a move in
// has run, and MoveInIndex does nothing before. Move Out's width toggles are
// part of its buffer editor and carry the record like its Count, Index and
// Value.
constexpr int kWiredControls = 12;
struct PanelWiring {
  int16_t resource;
  int16_t controls[kWiredControls];  // ended by 0
  int16_t firstWidthToggle;
};

const PanelWiring kWiring[] = {
    {GET_ATTR, {GET_ATTR_ATTRIBUTE, GET_ATTR_EXECUTE, GET_ATTR_STATUS}, 0},
    {SET_ATTR, {SET_ATTR_ATTRIBUTE, SET_ATTR_EXECUTE, SET_ATTR_STATUS}, 0},
    {LOCK, {LOCK_EXECUTE, LOCK_STATUS}, 0},
    {UNLOCK, {UNLOCK_EXECUTE, UNLOCK_STATUS}, 0},
    {HANDLER, {HANDLER_LOG, HANDLER_CLEAR_LIST}, 0},
    {ENABLE_EVENT, {ENABLE_EVENT_EVENT, ENABLE_EVENT_EXECUTE, ENABLE_EVENT_STATUS}, 0},
    {DISABLE_EVENT, {DISABLE_EVENT_EVENT, DISABLE_EVENT_EXECUTE, DISABLE_EVENT_STATUS}, 0},
    {DISCARD_EVENTS, {DISCARD_EVENTS_EVENT, DISCARD_EVENTS_EXECUTE, DISCARD_EVENTS_STATUS}, 0},
    {WAIT_EVENT, {WAIT_EVENT_EVENT, WAIT_EVENT_RESULT, WAIT_EVENT_EXECUTE, WAIT_EVENT_STATUS}, 0},
    {READ, {READ_EXECUTE, READ_ABORT, READ_STATUS}, 0},
    {WRITE, {WRITE_DATA, WRITE_EXECUTE, WRITE_ABORT, WRITE_STATUS}, 0},
    {ASSERT_TRIG, {ASSERT_TRIG_PROTOCOL, ASSERT_TRIG_EXECUTE, ASSERT_TRIG_STATUS}, 0},
    {READ_STB, {READ_STB_EXECUTE, READ_STB_STATUS}, 0},
    {CLEAR, {CLEAR_EXECUTE, CLEAR_STATUS}, 0},
    {SET_BUF, {SET_BUF_BUFFER, SET_BUF_EXECUTE, SET_BUF_STATUS}, 0},
    {FLUSH, {FLUSH_BUFFER, FLUSH_EXECUTE, FLUSH_STATUS}, 0},
    {CMD_QUERY, {CMD_QUERY_MODE, CMD_QUERY_EXECUTE, CMD_QUERY_STATUS}, 0},
    {CONTROL_REN, {CONTROL_REN_MODE, CONTROL_REN_EXECUTE, CONTROL_REN_STATUS}, 0},
    {IN, {IN_SPACE, IN_EXECUTE, IN_STATUS}, IN_WIDTH8},
    {OUT, {OUT_SPACE, OUT_EXECUTE, OUT_STATUS}, OUT_WIDTH8},
    {MAP, {MAP_SPACE, MAP_EXECUTE, MAP_STATUS}, 0},
    {UNMAP, {UNMAP_EXECUTE, UNMAP_STATUS}, 0},
    {PEEK, {PEEK_EXECUTE}, PEEK_WIDTH8},
    {POKE, {POKE_EXECUTE}, POKE_WIDTH8},
    {MOVE_IN, {MOVE_IN_SPACE, MOVE_IN_EXECUTE, MOVE_IN_ABORT, MOVE_IN_STATUS}, MOVE_IN_WIDTH8},
    {MOVE_OUT,
     {MOVE_OUT_SPACE, MOVE_OUT_COUNT, MOVE_OUT_INDEX, MOVE_OUT_VALUE, MOVE_OUT_WIDTH8, MOVE_OUT_WIDTH16,
      MOVE_OUT_WIDTH32, MOVE_OUT_EXECUTE, MOVE_OUT_ABORT, MOVE_OUT_STATUS},
     0},
    {MOVE, {MOVE_SRC_SPACE, MOVE_DEST_SPACE, MOVE_EXECUTE, MOVE_ABORT, MOVE_STATUS}, MOVE_WIDTH8},
    {MEM_ALLOC, {MEM_ALLOC_EXECUTE, MEM_ALLOC_STATUS}, 0},
    {MEM_FREE, {MEM_FREE_EXECUTE, MEM_FREE_STATUS}, 0},
    {0, {0}, 0},
};

struct ListEntry {
  const char* text;
  int value;
};

const ListEntry kVxiSpaces[] = {{"VI_A16_SPACE", 1}, {"VI_A24_SPACE", 2}, {"VI_A32_SPACE", 3}, {nullptr, 0}};
const ListEntry kPxiSpaces[] = {{"VI_PXI_CFG_SPACE", 10},  {"VI_PXI_BAR0_SPACE", 11}, {"VI_PXI_BAR1_SPACE", 12},
                                {"VI_PXI_BAR2_SPACE", 13}, {"VI_PXI_BAR3_SPACE", 14}, {"VI_PXI_BAR4_SPACE", 15},
                                {"VI_PXI_BAR5_SPACE", 16}, {nullptr, 0}};

struct TriggerProtocol {
  const char* visaText;
  const char* descriptiveText;
  int value;
  uint16_t classBits;  // 0: always offered
};

const TriggerProtocol kTriggerProtocols[] = {
    {"VI_TRIG_PROT_DEFAULT", "Default", 0, 0},
    {"VI_TRIG_PROT_ON", "On", 1, INTF_TRIGGER_PROTOCOL},
    {"VI_TRIG_PROT_OFF", "Off", 2, INTF_TRIGGER_PROTOCOL},
    {"VI_TRIG_PROT_SYNC", "Sync Pulse", 5, INTF_TRIGGER_PROTOCOL},
    {nullptr, nullptr, 0, 0},
};

const int kBasicIoPanels[] = {READ, WRITE, ASSERT_TRIG, READ_STB, CLEAR, SET_BUF, FLUSH, CMD_QUERY, CONTROL_REN, 0};
const int kRegisterIoPanels[] = {IN, OUT, MAP, UNMAP, PEEK, POKE, MOVE_IN, MOVE_OUT, MOVE, MEM_ALLOC, MEM_FREE, 0};

// ---------------------------------------------------------------- helpers
bool Has(uint16_t interfaceClass, uint16_t bits) {
  return (interfaceClass & bits) != 0;
}

SessionRecord* SpareRecord() {
  void* data = nullptr;
  if (windowPanel <= 0 || ui::GetPanelAttributePtr(windowPanel, ui::UI_PANEL_CALLBACK_DATA, &data) < 0) return nullptr;
  return static_cast<SessionRecord*>(data);
}

const OperationPanel* FindOperation(int resource) {
  for (const OperationPanel* p = kOperationPanels; p->resource != 0; ++p)
    if (p->resource == resource) return p;
  return nullptr;
}

const char* CaptionOf(const OperationPanel& op, int labelStyle) {
  return labelStyle == 1 || op.descriptiveCaption == nullptr ? op.visaCaption : op.descriptiveCaption;
}

int LoadOperationPanel(int resource) {
  const OperationPanel* op = FindOperation(resource);
  if (op == nullptr) return 0;
  int panel = LoadVisaioPanel(pagePanels[op->page], resource);
  operationPanels[resource] = panel > 0 ? panel : 0;
  return operationPanels[resource];
}

// Makes the tab of an operation panel on its page.
void AddOperationPage(int resource, int labelStyle) {
  const OperationPanel* op = FindOperation(resource);
  int panel = operationPanels[resource];
  if (op == nullptr || panel <= 0) return;
  AddTabPage(pagePanels[op->page], pageTabs[op->page], CaptionOf(*op, labelStyle), panel);
}

void NewRow(Page page) {
  StartNewTabRow(pagePanels[page], pageTabs[page]);
}

void DiscardOperationPanel(int resource) {
  if (operationPanels[resource] > 0) ui::DiscardPanel(operationPanels[resource]);
  operationPanels[resource] = 0;
}

void Wire(int resource, SessionRecord* record) {
  int panel = operationPanels[resource];
  if (panel <= 0) return;
  ui::SetPanelAttributePtr(panel, ui::UI_PANEL_CALLBACK_DATA, record);
  for (const PanelWiring* w = kWiring; w->resource != 0; ++w) {
    if (w->resource != resource) continue;
    for (int i = 0; i < kWiredControls && w->controls[i] != 0; ++i)
      ui::SetCtrlAttributePtr(panel, w->controls[i], ui::UI_ATTR_CALLBACK_DATA, record);
    if (w->firstWidthToggle != 0) {
      void* first = reinterpret_cast<void*>(static_cast<intptr_t>(w->firstWidthToggle));
      for (int i = 0; i < 3; ++i)
        ui::SetCtrlAttributePtr(panel, w->firstWidthToggle + i, ui::UI_ATTR_CALLBACK_DATA, first);
    }
    break;
  }
}

void FillAddressSpaces(int panel, int control, uint16_t interfaceClass) {
  if (panel <= 0) return;
  const ListEntry* entries = Has(interfaceClass, INTF_VXI_ANY) ? kVxiSpaces : Has(interfaceClass, INTF_PXI) ? kPxiSpaces : nullptr;
  for (const ListEntry* e = entries; e != nullptr && e->text != nullptr; ++e)
    ui::AppendListItem(panel, control, e->text, e->value);
}

void FillAttributes(int panel, int control, uint16_t interfaceClass, bool writableOnly) {
  if (panel <= 0) return;
  for (const AttributeTableEntry* row = attributeTable; row->name != nullptr; ++row) {
    if ((AttributeInterfaceMask(*row) & interfaceClass) == 0) continue;
    if (writableOnly && !IsAttributeWritable(*row)) continue;
    ui::AppendListItem(panel, control, useVisaId ? row->name : row->description, row->attributeId);
  }
}

void FillEvents(int panel, int control, uint16_t interfaceClass, bool withAllEnabled) {
  if (panel <= 0) return;
  const EventTableEntry* row = eventTable;
  if (!withAllEnabled && row->name != nullptr) ++row;
  for (; row->name != nullptr; ++row) {
    if ((row->interfaceMask & interfaceClass) == 0) continue;
    ui::AppendListItem(panel, control, useVisaId ? row->name : row->description, row->eventType);
  }
}

void FillTriggerProtocols(int panel, int control, uint16_t interfaceClass, int labelStyle) {
  if (panel <= 0) return;
  for (const TriggerProtocol* p = kTriggerProtocols; p->visaText != nullptr; ++p) {
    if (p->classBits != 0 && !Has(interfaceClass, p->classBits)) continue;
    ui::AppendListItem(panel, control, labelStyle == 1 ? p->visaText : p->descriptiveText, p->value);
  }
}

int HeightOf(int panel) {
  int64_t v = 0;
  ui::GetPanelAttribute(panel, ui::UI_PANEL_HEIGHT, &v);
  return static_cast<int>(v);
}

int WidthOf(int panel) {
  int64_t v = 0;
  ui::GetPanelAttribute(panel, ui::UI_PANEL_WIDTH, &v);
  return static_cast<int>(v);
}

// ---------------------------------------------------------------- build steps
bool BuildWindow() {
  int panel = LoadVisaioPanel(0, SESSION);
  if (panel <= 0) return false;
  SessionRecord* record = NewSessionRecord();
  if (record == nullptr) {
    ui::DiscardPanel(panel);
    return false;
  }
  if (ui::SetPanelAttributePtr(panel, ui::UI_PANEL_CALLBACK_DATA, record) < 0) {
    FreeSessionRecord(record);
    ui::DiscardPanel(panel);
    return false;
  }
  windowPanel = panel;
  ui::SetCtrlAttribute(panel, SESSION_PLACEHOLDER, ui::UI_ATTR_VISIBLE, 0);
  windowTabs = NewTabGroup(panel, 3, 0);
  SetTabGroupTextColor(panel, windowTabs, textColor);
  SetTabGroupSize(panel, windowTabs, HeightOf(panel) - 3, WidthOf(panel));
  ui::SetPanelAttribute(panel, ui::UI_PANEL_BACKCOLOR, groupColor);
  record->labelStyle = useVisaId ? 1 : 2;
  return true;
}

// Height of the area a page gets inside the window's page frame.
int PageAreaHeight() {
  int64_t height = 0;
  ui::GetCtrlAttribute(windowPanel, windowTabs, ui::UI_ATTR_HEIGHT, &height);
  return static_cast<int>(height) - 4;
}

// The window's page frame moves down by its first tab's height and keeps
// its height, which would leave its lower part, and the pages in it, below
// the window's bottom edge. Once the first tab is placed the frame is made to
// end at the window's bottom edge instead.
void FitWindowPageFrame() {
  int64_t top = 0;
  ui::GetCtrlAttribute(windowPanel, windowTabs, ui::UI_ATTR_TOP, &top);
  SetTabGroupSize(windowPanel, windowTabs, HeightOf(windowPanel) - static_cast<int>(top),
                  WidthOf(windowPanel));
}

bool BuildPage(Page page) {
  int panel = LoadVisaioPanel(windowPanel, PAGE);
  if (panel <= 0) return false;
  pagePanels[page] = panel;
  // A page gets the height of the window's page area (which the layout pass
  // gives it anyway), so that its own tab control is sized for it.
  if (page != GENERAL) ui::SetPanelAttribute(panel, ui::UI_PANEL_HEIGHT, PageAreaHeight());
  pageTabs[page] = NewTabGroup(panel, 30, 3);
  SetTabGroupTextColor(panel, pageTabs[page], textColor);
  ui::SetPanelAttribute(panel, ui::UI_PANEL_BACKCOLOR, operColor);
  if (page == GENERAL) {
    AddTabPage(windowPanel, windowTabs, " Template", panel);
    FitWindowPageFrame();
    ui::SetPanelAttribute(panel, ui::UI_PANEL_HEIGHT, PageAreaHeight());
  }
  SetTabGroupSize(panel, pageTabs[page], HeightOf(panel) - 55, WidthOf(panel) - 10);
  return true;
}

// Loads the operation panels of step n (and makes the tabs the step makes).
void LoadStepPanels(int n, SessionRecord* record) {
  for (const OperationPanel* op = kOperationPanels; op->resource != 0; ++op) {
    if (op->step != n) continue;
    if (op->resource == HANDLER && record->labelStyle != 1) {
      operationPanels[HANDLER] = 0;
      continue;
    }
    LoadOperationPanel(op->resource);
    if (op->addedInStep) AddOperationPage(op->resource, record->labelStyle);
  }
}

bool RunStep(int n) {
  if (n == BUILD_WINDOW) return BuildWindow();
  SessionRecord* record = SpareRecord();
  if (record == nullptr) return false;
  if (n >= BUILD_GENERAL_PAGE && n <= BUILD_REGISTER_IO_PAGE) return BuildPage(static_cast<Page>(n - BUILD_GENERAL_PAGE));

  if (n == BUILD_MOVES) NewRow(REGISTER_IO);
  LoadStepPanels(n, record);
  switch (n) {
    case BUILD_GET_ATTR:
      if (int p = operationPanels[GET_ATTR]) {
        ui::SetCtrlAttribute(p, GET_ATTR_TEXT_VALUE, ui::UI_ATTR_VISIBLE, 0);
        ui::SetCtrlAttribute(p, GET_ATTR_BOOL_VALUE, ui::UI_ATTR_VISIBLE, 0);
      }
      break;
    case BUILD_SET_ATTR_LOCK:
      if (int p = operationPanels[SET_ATTR]) {
        ui::SetCtrlAttribute(p, SET_ATTR_NEW_BOOL, ui::UI_ATTR_VISIBLE, 0);
        ui::SetCtrlAttribute(p, SET_ATTR_CUR_BOOL, ui::UI_ATTR_VISIBLE, 0);
      }
      break;
    case BUILD_UNLOCK_HANDLER:
      record->handlerPanel = operationPanels[HANDLER];
      break;
    case BUILD_ENABLE_DISABLE_EVENT:
      if (record->labelStyle == 2) {
        if (int p = operationPanels[ENABLE_EVENT]) ui::SetCtrlAttribute(p, ENABLE_EVENT_HANDLER, ui::UI_ATTR_DIMMED, 1);
        if (int p = operationPanels[DISABLE_EVENT]) ui::SetCtrlAttribute(p, DISABLE_EVENT_HANDLER, ui::UI_ATTR_DIMMED, 1);
      }
      break;
    case BUILD_READ_WRITE:
      record->readPanel = operationPanels[READ];
      record->writePanel = operationPanels[WRITE];
      if (record->readPanel) ui::SetCtrlAttribute(record->readPanel, READ_ABORT, ui::UI_ATTR_VISIBLE, 0);
      if (record->writePanel) ui::SetCtrlAttribute(record->writePanel, WRITE_ABORT, ui::UI_ATTR_VISIBLE, 0);
      break;
    case BUILD_PEEK_POKE:
      record->peekPanel = operationPanels[PEEK];
      record->pokePanel = operationPanels[POKE];
      break;
    case BUILD_MOVES:
      record->moveInWidth = 16;
      record->moveOutWidth = 16;
      record->moveInPanel = operationPanels[MOVE_IN];
      record->moveOutPanel = operationPanels[MOVE_OUT];
      record->movePanel = operationPanels[MOVE];
      if (record->movePanel) ui::SetCtrlAttribute(record->movePanel, MOVE_ABORT, ui::UI_ATTR_VISIBLE, 0);
      break;
    default:
      break;
  }
  return true;
}

// ---------------------------------------------------------------- hand-over configuration
void ConfigureBasicIo(SessionRecord* record, uint16_t k) {
  int style = record->labelStyle;
  if (Has(k, INTF_MESSAGE_BASED)) {
    AddOperationPage(READ, style);
    AddOperationPage(WRITE, style);
    Wire(READ, record);
    Wire(WRITE, record);
    if (style == 2) {
      if (int p = operationPanels[READ]) ui::SetCtrlVal(p, READ_ASYNC, 1);
      if (int p = operationPanels[WRITE]) ui::SetCtrlVal(p, WRITE_ASYNC, 1);
      if (ViHndlr handler = CompletionHandler()) {
        viInstallHandler(record->session, VI_EVENT_IO_COMPLETION, handler, record);
        viEnableEvent(record->session, VI_EVENT_IO_COMPLETION, VI_HNDLR, VI_NULL);
      }
    }
  } else {
    DiscardOperationPanel(READ);
    DiscardOperationPanel(WRITE);
    record->readPanel = 0;
    record->writePanel = 0;
  }
  if (Has(k, INTF_TRIGGER)) {
    AddOperationPage(ASSERT_TRIG, style);
    Wire(ASSERT_TRIG, record);
    FillTriggerProtocols(operationPanels[ASSERT_TRIG], ASSERT_TRIG_PROTOCOL, k, style);
  } else {
    DiscardOperationPanel(ASSERT_TRIG);
  }
  if (Has(k, INTF_MESSAGE_BASED)) {
    AddOperationPage(READ_STB, style);
    AddOperationPage(CLEAR, style);
    Wire(READ_STB, record);
    Wire(CLEAR, record);
  } else {
    DiscardOperationPanel(READ_STB);
    DiscardOperationPanel(CLEAR);
  }
  if (Has(k, INTF_COMMAND_QUERY)) {
    NewRow(BASIC_IO);
    AddOperationPage(CMD_QUERY, style);
    Wire(CMD_QUERY, record);
  } else {
    DiscardOperationPanel(CMD_QUERY);
  }
  if (Has(k, INTF_REMOTE_LOCAL)) {
    NewRow(BASIC_IO);
    AddOperationPage(CONTROL_REN, style);
    Wire(CONTROL_REN, record);
  } else {
    DiscardOperationPanel(CONTROL_REN);
  }
  if (Has(k, INTF_BUFFERS)) {
    NewRow(BASIC_IO);
    AddOperationPage(SET_BUF, style);
    AddOperationPage(FLUSH, style);
    Wire(SET_BUF, record);
    Wire(FLUSH, record);
  } else {
    DiscardOperationPanel(SET_BUF);
    DiscardOperationPanel(FLUSH);
  }
}

void ConfigureRegisterIo(SessionRecord* record, uint16_t k) {
  int style = record->labelStyle;
  Wire(IN, record);
  Wire(OUT, record);
  Wire(MOVE_IN, record);
  Wire(MOVE_OUT, record);
  FillAddressSpaces(operationPanels[IN], IN_SPACE, k);
  FillAddressSpaces(operationPanels[OUT], OUT_SPACE, k);
  FillAddressSpaces(operationPanels[MOVE_IN], MOVE_IN_SPACE, k);
  FillAddressSpaces(operationPanels[MOVE_OUT], MOVE_OUT_SPACE, k);
  if (Has(k, INTF_NO_MEMORY_SPACE)) {
    Wire(MOVE, record);
    FillAddressSpaces(operationPanels[MOVE], MOVE_SRC_SPACE, k);
    FillAddressSpaces(operationPanels[MOVE], MOVE_DEST_SPACE, k);
  }
  if (style == 2) {
    if (int p = operationPanels[MOVE_IN]) ui::SetCtrlAttribute(p, MOVE_IN_ASYNC, ui::UI_ATTR_DIMMED, 1);
    if (int p = operationPanels[MOVE_OUT]) ui::SetCtrlAttribute(p, MOVE_OUT_ASYNC, ui::UI_ATTR_DIMMED, 1);
    if (int p = operationPanels[MOVE]) ui::SetCtrlAttribute(p, MOVE_ASYNC, ui::UI_ATTR_DIMMED, 1);
  }
  Wire(MAP, record);
  Wire(UNMAP, record);
  Wire(PEEK, record);
  Wire(POKE, record);
  FillAddressSpaces(operationPanels[MAP], MAP_SPACE, k);

  bool memory = false;
  if (Has(k, INTF_DEVICE_MEMORY)) {
    ViBusAddress offset = 0;
    ViStatus probe = viMemAlloc(record->session, 1, &offset);
    if (probe >= 0) viMemFree(record->session, offset);
    memory = probe != VI_ERROR_NSUP_OPER;
  }
  if (memory) {
    AddOperationPage(MEM_ALLOC, style);
    AddOperationPage(MEM_FREE, style);
    Wire(MEM_ALLOC, record);
    Wire(MEM_FREE, record);
  } else {
    DiscardOperationPanel(MEM_ALLOC);
    DiscardOperationPanel(MEM_FREE);
  }
  if (Has(k, INTF_NO_MEMORY_SPACE)) {
    AddOperationPage(MOVE, style);
    Wire(MOVE, record);
  } else {
    DiscardOperationPanel(MOVE);
    record->movePanel = 0;
  }
}

}  // namespace

// ---------------------------------------------------------------- interface
int16_t RunBuildStep(int n) {
  if (n < 0 || n >= kStepCount) return 0;
  uint32_t bit = 1u << n;
  if (builtMask & bit) return 0;
  if (n > 0 && !(builtMask & (1u << (n - 1)))) return 0;
  if (!RunStep(n)) return 0;
  builtMask |= bit;
  return 1;
}

int16_t CompleteSpareWindow() {
  bool busy = !(builtMask & (1u << kLastLongStep));
  if (busy) {
    if (busyPanel <= 0) {
      int panel = LoadVisaioPanel(0, BUSY);
      busyPanel = panel > 0 ? panel : 0;
    }
    if (busyPanel > 0) {
      ui::DisplayPanel(busyPanel);
      ui::ProcessDrawEvents();
    }
  }
  for (int n = 0; n < kStepCount; ++n) {
    if (builtMask & (1u << n)) continue;
    if (!RunBuildStep(n)) {
      if (busy && busyPanel > 0) ui::HidePanel(busyPanel);
      return 0;
    }
  }
  if (busy && busyPanel > 0) ui::HidePanel(busyPanel);
  return 1;
}

int SpareWindowPanel() {
  return windowPanel;
}

uint32_t SpareBuiltMask() {
  return builtMask;
}

int SparePagePanel(int page) {
  return page >= 0 && page < 3 ? pagePanels[page] : 0;
}

int SpareOperationPanel(int resource) {
  return resource > 0 && resource < kPanelSlots ? operationPanels[resource] : 0;
}

void ConfigureHandOver(SessionRecord* record, uint16_t k) {
  if (record == nullptr) return;
  int style = record->labelStyle;

  Wire(GET_ATTR, record);
  FillAttributes(operationPanels[GET_ATTR], GET_ATTR_ATTRIBUTE, k, false);
  Wire(SET_ATTR, record);
  FillAttributes(operationPanels[SET_ATTR], SET_ATTR_ATTRIBUTE, k, true);
  Wire(LOCK, record);
  Wire(UNLOCK, record);
  if (style == 1) {
    AddOperationPage(HANDLER, style);
    Wire(HANDLER, record);
  }
  NewRow(GENERAL);
  AddOperationPage(ENABLE_EVENT, style);
  Wire(ENABLE_EVENT, record);
  FillEvents(operationPanels[ENABLE_EVENT], ENABLE_EVENT_EVENT, k, false);
  AddOperationPage(DISABLE_EVENT, style);
  Wire(DISABLE_EVENT, record);
  FillEvents(operationPanels[DISABLE_EVENT], DISABLE_EVENT_EVENT, k, true);
  AddOperationPage(DISCARD_EVENTS, style);
  Wire(DISCARD_EVENTS, record);
  FillEvents(operationPanels[DISCARD_EVENTS], DISCARD_EVENTS_EVENT, k, true);
  AddOperationPage(WAIT_EVENT, style);
  Wire(WAIT_EVENT, record);
  FillEvents(operationPanels[WAIT_EVENT], WAIT_EVENT_EVENT, k, true);
  ui::SetPanelAttribute(pagePanels[GENERAL], ui::UI_PANEL_BACKCOLOR, kGrey);

  if (Has(k, INTF_TRIGGER)) {
    AddTabPage(windowPanel, windowTabs, " Basic I/O", pagePanels[BASIC_IO]);
    ConfigureBasicIo(record, k);
    ui::SetPanelAttribute(pagePanels[BASIC_IO], ui::UI_PANEL_BACKCOLOR, kGrey);
  } else {
    for (const int* r = kBasicIoPanels; *r != 0; ++r) DiscardOperationPanel(*r);
    record->readPanel = 0;
    record->writePanel = 0;
  }
  if (Has(k, INTF_REGISTER_IO)) {
    AddTabPage(windowPanel, windowTabs, " Register I/O", pagePanels[REGISTER_IO]);
    ConfigureRegisterIo(record, k);
    ui::SetPanelAttribute(pagePanels[REGISTER_IO], ui::UI_PANEL_BACKCOLOR, kGrey);
  } else {
    for (const int* r = kRegisterIoPanels; *r != 0; ++r) DiscardOperationPanel(*r);
    record->peekPanel = record->pokePanel = 0;
    record->moveInPanel = record->moveOutPanel = record->movePanel = 0;
  }
  ui::SetPanelAttribute(windowPanel, ui::UI_PANEL_BACKCOLOR, kGrey);
}

void ReleaseSpareWindow() {
  windowPanel = 0;
  windowTabs = 0;
  for (int i = 0; i < 3; ++i) pagePanels[i] = pageTabs[i] = 0;
  for (int& p : operationPanels) p = 0;
  builtMask = 0;
}

void DiscardBusyPanel() {
  if (busyPanel > 0) ui::DiscardPanel(busyPanel);
  busyPanel = 0;
}

void DiscardAllPrebuiltPanels() {
  for (int& p : operationPanels) {
    if (p > 0) ui::DiscardPanel(p);
    p = 0;
  }
  DiscardBusyPanel();
  for (int i = 0; i < 3; ++i) {
    if (pagePanels[i] > 0) ui::DiscardPanel(pagePanels[i]);
    pagePanels[i] = pageTabs[i] = 0;
  }
  int window = windowPanel;
  windowPanel = 0;
  windowTabs = 0;
  if (window > 0) ui::DiscardPanel(window);  // frees the record through SessionCallback
  builtMask = 0;
}

void SetMainPanel(int panel) {
  mainPanel = panel > 0 ? panel : 0;
}

void ArmMainTimer() {
  if (mainPanel > 0) ui::SetCtrlAttribute(mainPanel, MAIN_TIMER, ui::UI_ATTR_ENABLED, 1);
}

bool MainTimerArmed() {
  int64_t enabled = 0;
  return mainPanel > 0 && ui::GetCtrlAttribute(mainPanel, MAIN_TIMER, ui::UI_ATTR_ENABLED, &enabled) >= 0 && enabled != 0;
}

int MainTimerCallback(int panel, int control, int event, void* callbackData, int eventData1, int eventData2) {
  if (event != ui::UI_EVENT_TIMER_TICK) return 0;
  int n = 0;
  while (n < kStepCount && (builtMask & (1u << n))) ++n;
  bool ran = RunBuildStep(n) != 0;
  if (!ran || n == kStepCount - 1) ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_ENABLED, 0);
  return 0;
}

namespace {
template <class F>
void* Entry(F function) {
  return reinterpret_cast<void*>(function);
}
}  // namespace

const ui::CallbackName kSessionCallbackNames[] = {
    {"SessionCallback", Entry(SessionCallback)},
    {"CloseCallback", Entry(CloseCallback)},
    {"MainTimerCallback", Entry(MainTimerCallback)},
    {nullptr, nullptr},
};

void RegisterSessionWindows() {
  RegisterCallbackNames(kSessionCallbackNames);
  RegisterScriptCommands(kSessionScriptCommands);
}
