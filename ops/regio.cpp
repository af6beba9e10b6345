// SPDX-License-Identifier: MIT
// Register I/O operations: the Execute callbacks of the In, Out, Map
// Address, Unmap Address, Peek and Poke panels, and the width selectors
// (three toggles with consecutive ids, 8, 16 and 32 bits, exactly one on).
//
// Addresses are pointer-sized: Map's Address and the Peek and Poke Address
// inputs are unsigned 64-bit controls, so the mapped address reaches a
// peek or poke whole. Peek and Poke call VISA only while their Execute
// button is enabled, which is exactly while a window is mapped as far as
// this window knows (a successful Map enables them, any Unmap disables
// them): VISA dereferences the address and cannot report a fault.
#include <cstdint>

#include "callback_args.h"
#include "morven/ops.h"
#include "visaio_ids.h"

namespace {

// The width of the selector whose 8-bit toggle is `first`: 8 if that toggle
// is on, else 16 if the next one is on, else 32.
int SelectedWidth(int panel, int first) {
  if (ReadValue(panel, first) != 0) return 8;
  if (ReadValue(panel, first + 1) != 0) return 16;
  return 32;
}

// Switches toggle `on` of the selector that starts at `first` on and the
// other two off.
void SelectWidth(int panel, int first, int on) {
  for (int i = 0; i < 3; ++i) ui::SetCtrlVal(panel, first + i, first + i == on ? 1 : 0);
}

// A Value control's unsigned data type for the width (the type's range is
// the maximum: 255, 65535, 4294967295).
void SetValueType(int panel, int control, int width) {
  const int dataType = width == 8 ? ui::UI_DT_UINT8 : width == 16 ? ui::UI_DT_UINT16 : ui::UI_DT_UINT32;
  const int64_t maximum = width == 8 ? UINT8_MAX : width == 16 ? UINT16_MAX : UINT32_MAX;
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_DATA_TYPE, dataType);
  ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_MAX_VALUE, maximum);
}

// The width handlers of Out and Poke: their own toggle on, the other two
// off, and the Value input's type and maximum for the width.
void SwitchValueWidth(int panel, int first, int width, int value) {
  SelectWidth(panel, first, first + (width == 8 ? 0 : width == 16 ? 1 : 2));
  SetValueType(panel, value, width);
}

ViBusAddress ReadOffset(int panel, int control) {
  return static_cast<ViBusAddress>(static_cast<uint64_t>(ReadValue(panel, control)));
}

ViAddr ReadAddress(int panel, int control) {
  return reinterpret_cast<ViAddr>(static_cast<uintptr_t>(static_cast<uint64_t>(ReadValue(panel, control))));
}

int64_t AddressValue(ViAddr address) {
  return static_cast<int64_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(address)));
}

// Peek and Poke usable (a window is mapped) or not.
void ShowMapped(int panel, int execute, int notMapped, bool mapped) {
  if (panel <= 0) return;
  ui::SetCtrlAttribute(panel, execute, ui::UI_ATTR_DIMMED, mapped ? 0 : 1);
  ui::SetCtrlAttribute(panel, notMapped, ui::UI_ATTR_VISIBLE, mapped ? 0 : 1);
}

bool Mapped(int panel, int execute) {
  int64_t dimmed = 1;
  return ui::GetCtrlAttribute(panel, execute, ui::UI_ATTR_DIMMED, &dimmed) >= 0 && dimmed == 0;
}

}  // namespace

int DataReadWidth(int panel, int control, int event, void* callbackData, int, int) {
  if (event != ui::UI_EVENT_COMMIT) return 0;
  const auto first = static_cast<int>(reinterpret_cast<intptr_t>(callbackData));
  if (first <= 0 || control < first || control > first + 2) return 0;
  SelectWidth(panel, first, control);
  return 0;
}

int OutWidth8(int panel, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) SwitchValueWidth(panel, OUT_WIDTH8, 8, OUT_VALUE);
  return 0;
}
int OutWidth16(int panel, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) SwitchValueWidth(panel, OUT_WIDTH8, 16, OUT_VALUE);
  return 0;
}
int OutWidth32(int panel, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) SwitchValueWidth(panel, OUT_WIDTH8, 32, OUT_VALUE);
  return 0;
}
int PokeWidth8(int panel, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) SwitchValueWidth(panel, POKE_WIDTH8, 8, POKE_VALUE);
  return 0;
}
int PokeWidth16(int panel, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) SwitchValueWidth(panel, POKE_WIDTH8, 16, POKE_VALUE);
  return 0;
}
int PokeWidth32(int panel, int, int event, void*, int, int) {
  if (event == ui::UI_EVENT_COMMIT) SwitchValueWidth(panel, POKE_WIDTH8, 32, POKE_VALUE);
  return 0;
}

int ExecuteIn(int panel, int, int event, void* callbackData, int, int) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  const auto space = static_cast<ViUInt16>(ReadValue(panel, IN_SPACE));
  const ViBusAddress offset = ReadOffset(panel, IN_OFFSET);
  const int width = SelectedWidth(panel, IN_WIDTH8);
  uint32_t value = 0;
  ViStatus status;
  if (width == 8) {
    ViUInt8 v = 0;
    status = viIn8(record->session, space, offset, &v);
    value = v;
  } else if (width == 16) {
    ViUInt16 v = 0;
    status = viIn16(record->session, space, offset, &v);
    value = v;
  } else {
    ViUInt32 v = 0;
    status = viIn32(record->session, space, offset, &v);
    value = v;
  }
  // What a failed call left in its output is no value read.
  if (status < VI_SUCCESS) value = 0;
  SetValueType(panel, IN_VALUE, width);
  ui::SetCtrlVal(panel, IN_VALUE, value);
  ShowStatus(panel, IN_STATUS, status);
  return 0;
}

int ExecuteOut(int panel, int, int event, void* callbackData, int, int) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  const auto space = static_cast<ViUInt16>(ReadValue(panel, OUT_SPACE));
  const ViBusAddress offset = ReadOffset(panel, OUT_OFFSET);
  const int width = SelectedWidth(panel, OUT_WIDTH8);
  const int64_t value = ReadValue(panel, OUT_VALUE);
  ViStatus status;
  if (width == 8) status = viOut8(record->session, space, offset, static_cast<ViUInt8>(value));
  else if (width == 16) status = viOut16(record->session, space, offset, static_cast<ViUInt16>(value));
  else status = viOut32(record->session, space, offset, static_cast<ViUInt32>(value));
  ShowStatus(panel, OUT_STATUS, status);
  return 0;
}

int ExecuteMap(int panel, int, int event, void* callbackData, int, int) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  const auto space = static_cast<ViUInt16>(ReadValue(panel, MAP_SPACE));
  const ViBusAddress offset = ReadOffset(panel, MAP_OFFSET);
  const auto size = static_cast<ViBusSize>(static_cast<uint64_t>(ReadValue(panel, MAP_SIZE)));
  // The address shown stays when VISA delivers none, and when the call
  // fails (whatever it left in its output maps nothing).
  ViAddr address = ReadAddress(panel, MAP_ADDRESS);
  const ViStatus status = viMapAddress(record->session, space, offset, size, VI_FALSE, VI_NULL, &address);
  ShowStatus(panel, MAP_STATUS, status);
  if (status < VI_SUCCESS) return 0;
  ui::SetCtrlVal(panel, MAP_ADDRESS, AddressValue(address));
  // A peek or poke right after the map reaches the window's first location.
  ShowMapped(record->peekPanel, PEEK_EXECUTE, PEEK_NOT_MAPPED, true);
  ShowMapped(record->pokePanel, POKE_EXECUTE, POKE_NOT_MAPPED, true);
  if (record->peekPanel > 0) ui::SetCtrlVal(record->peekPanel, PEEK_ADDRESS, AddressValue(address));
  if (record->pokePanel > 0) ui::SetCtrlVal(record->pokePanel, POKE_ADDRESS, AddressValue(address));
  return 0;
}

int ExecuteUnmap(int panel, int, int event, void* callbackData, int, int) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  const ViStatus status = viUnmapAddress(record->session);
  ShowStatus(panel, UNMAP_STATUS, status);
  // Whatever VISA answered, no window is known to be mapped any more.
  ShowMapped(record->peekPanel, PEEK_EXECUTE, PEEK_NOT_MAPPED, false);
  ShowMapped(record->pokePanel, POKE_EXECUTE, POKE_NOT_MAPPED, false);
  return 0;
}

int ExecutePeek(int panel, int, int event, void* callbackData, int, int) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record || !Mapped(panel, PEEK_EXECUTE)) return 0;
  const ViAddr address = ReadAddress(panel, PEEK_ADDRESS);
  const int width = SelectedWidth(panel, PEEK_WIDTH8);
  uint32_t value = 0;
  if (width == 8) {
    ViUInt8 v = 0;
    viPeek8(record->session, address, &v);
    value = v;
  } else if (width == 16) {
    ViUInt16 v = 0;
    viPeek16(record->session, address, &v);
    value = v;
  } else {
    ViUInt32 v = 0;
    viPeek32(record->session, address, &v);
    value = v;
  }
  SetValueType(panel, PEEK_VALUE, width);
  ui::SetCtrlVal(panel, PEEK_VALUE, value);
  return 0;
}

int ExecutePoke(int panel, int, int event, void* callbackData, int, int) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record || !Mapped(panel, POKE_EXECUTE)) return 0;
  const ViAddr address = ReadAddress(panel, POKE_ADDRESS);
  const int width = SelectedWidth(panel, POKE_WIDTH8);
  const int64_t value = ReadValue(panel, POKE_VALUE);
  if (width == 8) viPoke8(record->session, address, static_cast<ViUInt8>(value));
  else if (width == 16) viPoke16(record->session, address, static_cast<ViUInt16>(value));
  else viPoke32(record->session, address, static_cast<ViUInt32>(value));
  return 0;
}
