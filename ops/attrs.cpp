// SPDX-License-Identifier: MIT
// Attribute operations: the Execute callbacks of the Get Attribute and Set
// Attribute panels, and the Set Attribute list's callback that prepares the
// value controls for the chosen attribute. Every attribute is looked up in
// the attribute table by its id (the list entry's value); the table's type
// code says how wide the value is, how it is shown and whether it is text.
#include <cstring>

#include "callback_args.h"
#include "morven/nametables.h"
#include "morven/ops.h"
#include "visa_text.h"
#include "visaio_ids.h"

namespace {

// The row of the attribute selected in the list, or nullptr (no entry, or
// an id the table does not know).
const AttributeTableEntry* SelectedRow(int panel, int list) {
  int64_t value = 0;
  if (ui::GetCtrlVal(panel, list, &value) < 0) return nullptr;
  return FindAttributeEntry(static_cast<ViAttr>(value));
}

// ---------------------------------------------------------------- value layouts
constexpr uint32_t kTextCode = ATTR_TYPE_STRING;              // 0x005
constexpr uint32_t kBooleanCode = ATTR_BOOLEAN | ATTR_TYPE_UINT16;  // 0x106

// How a numeric attribute's value lies in memory: its width in bytes and
// whether it is signed.
struct NumericLayout {
  int bytes;
  bool isSigned;
};

// The layout of a numeric type code (decimal or hexadecimal display with one
// of the six integer types); false for text, booleans and codes without one.
bool NumericLayoutOf(uint32_t typeCode, NumericLayout* layout) {
  const uint32_t display = typeCode & ~ATTR_TYPE_MASK;
  if (display != ATTR_DECIMAL && display != ATTR_HEX) return false;
  switch (typeCode & ATTR_TYPE_MASK) {
    case ATTR_TYPE_INT8: *layout = {1, true}; return true;
    case ATTR_TYPE_INT32: *layout = {4, true}; return true;
    case ATTR_TYPE_INT16: *layout = {2, true}; return true;
    case ATTR_TYPE_UINT16: *layout = {2, false}; return true;
    case ATTR_TYPE_UINT32: *layout = {4, false}; return true;
    case ATTR_TYPE_UINT8: *layout = {1, false}; return true;
    default: return false;
  }
}

// A value as VISA reads and writes it. The attribute's width is at the
// start; the rest is room for a library that writes a wider value than the
// attribute has, so that it never reaches other data.
struct AttributeValue {
  unsigned char bytes[16] = {};

  // The value's `n` bytes, zero-extended.
  uint32_t Raw(int n) const {
    uint32_t v = 0;
    if (n == 1) {
      v = bytes[0];
    } else if (n == 2) {
      uint16_t v16;
      std::memcpy(&v16, bytes, sizeof v16);
      v = v16;
    } else {
      std::memcpy(&v, bytes, sizeof v);
    }
    return v;
  }
  // Stores the low `n` bytes of `v` as the value; the room behind stays 0.
  void Store(int n, uint32_t v) {
    std::memset(bytes, 0, sizeof bytes);
    if (n == 1) {
      bytes[0] = static_cast<unsigned char>(v);
    } else if (n == 2) {
      const auto v16 = static_cast<uint16_t>(v);
      std::memcpy(bytes, &v16, sizeof v16);
    } else {
      std::memcpy(bytes, &v, sizeof v);
    }
  }
};

// A value of the layout widened to 64 bits: signed types sign-extended,
// unsigned ones zero-extended.
int64_t Widen(NumericLayout layout, uint32_t raw) {
  if (!layout.isSigned) return raw;
  switch (layout.bytes) {
    case 1: return static_cast<int8_t>(raw);
    case 2: return static_cast<int16_t>(raw);
    default: return static_cast<int32_t>(raw);
  }
}

// ---------------------------------------------------------------- Get Attribute
// Shows the value display that suits the type code and hides the others; a
// numeric display gets the code's data type and format.
void ShowByType(int panel, uint32_t typeCode) {
  const bool text = typeCode == kTextCode;
  const bool boolean = !text && (typeCode & ATTR_BOOLEAN) != 0;
  const bool numeric = !text && !boolean;
  ui::SetCtrlAttribute(panel, GET_ATTR_TEXT_VALUE, ui::UI_ATTR_VISIBLE, text);
  ui::SetCtrlAttribute(panel, GET_ATTR_BOOL_VALUE, ui::UI_ATTR_VISIBLE, boolean);
  ui::SetCtrlAttribute(panel, GET_ATTR_NUM_VALUE, ui::UI_ATTR_VISIBLE, numeric);
  if (numeric) {
    ui::SetCtrlAttribute(panel, GET_ATTR_NUM_VALUE, ui::UI_ATTR_DATA_TYPE, typeCode & ATTR_TYPE_MASK);
    ui::SetCtrlAttribute(panel, GET_ATTR_NUM_VALUE, ui::UI_ATTR_FORMAT,
                         (typeCode & ATTR_DECIMAL) ? ui::UI_FMT_DECIMAL : ui::UI_FMT_HEX);
  }
}

// Reads the attribute into a zeroed value and shows it in the boolean or
// numeric display given (0: none). Text attributes and codes without a
// layout are not read: VI_ERROR_INV_PARAMETER.
ViStatus ReadAndShow(ViSession session, const AttributeTableEntry& row, int panel, int boolDisplay,
                     int numDisplay) {
  AttributeValue value;
  NumericLayout layout{};
  if (row.typeCode == kBooleanCode) {
    ViStatus status = viGetAttribute(session, row.attributeId, value.bytes);
    if (boolDisplay) ui::SetCtrlVal(panel, boolDisplay, value.Raw(2) != 0);
    return status;
  }
  if (NumericLayoutOf(row.typeCode, &layout)) {
    ViStatus status = viGetAttribute(session, row.attributeId, value.bytes);
    if (numDisplay) ui::SetCtrlVal(panel, numDisplay, Widen(layout, value.Raw(layout.bytes)));
    return status;
  }
  return VI_ERROR_INV_PARAMETER;
}

// ---------------------------------------------------------------- Set Attribute
// Makes the Set Attribute panel's value controls those of the row's type.
void PrepareSetControls(int panel, uint32_t typeCode) {
  const bool boolean = (typeCode & ATTR_BOOLEAN) != 0;
  ui::SetCtrlAttribute(panel, SET_ATTR_NEW_BOOL, ui::UI_ATTR_VISIBLE, boolean);
  ui::SetCtrlAttribute(panel, SET_ATTR_CUR_BOOL, ui::UI_ATTR_VISIBLE, boolean);
  ui::SetCtrlAttribute(panel, SET_ATTR_NEW_VALUE, ui::UI_ATTR_VISIBLE, !boolean);
  ui::SetCtrlAttribute(panel, SET_ATTR_CUR_VALUE, ui::UI_ATTR_VISIBLE, !boolean);
  if (boolean) return;
  const int64_t format = (typeCode & ATTR_DECIMAL) ? ui::UI_FMT_DECIMAL : ui::UI_FMT_HEX;
  for (int control : {SET_ATTR_NEW_VALUE, SET_ATTR_CUR_VALUE}) {
    ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_DATA_TYPE, typeCode & ATTR_TYPE_MASK);
    ui::SetCtrlAttribute(panel, control, ui::UI_ATTR_FORMAT, format);
  }
}

}  // namespace

int ExecuteGetAttrribute(int panel, int control, int event, void* callbackData, int eventData1,
                         int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  const AttributeTableEntry* row = SelectedRow(panel, GET_ATTR_ATTRIBUTE);
  if (!row) {
    ui::SetCtrlValText(panel, GET_ATTR_TEXT_VALUE, "");
    ui::SetCtrlAttribute(panel, GET_ATTR_TEXT_VALUE, ui::UI_ATTR_VISIBLE, 1);
    ui::SetCtrlAttribute(panel, GET_ATTR_NUM_VALUE, ui::UI_ATTR_VISIBLE, 0);
    ShowStatus(panel, GET_ATTR_STATUS, VI_ERROR_INV_PARAMETER);
    return 0;
  }
  ShowByType(panel, row->typeCode);
  ViStatus status;
  if (row->typeCode == kTextCode) {
    VisaTextBuffer text;
    status = viGetAttribute(record->session, row->attributeId, text.Data());
    if (status < VI_SUCCESS) text.Clear();
    ui::SetCtrlValText(panel, GET_ATTR_TEXT_VALUE, text.Text());
  } else {
    status = ReadAndShow(record->session, *row, panel, GET_ATTR_BOOL_VALUE, GET_ATTR_NUM_VALUE);
  }
  ShowStatus(panel, GET_ATTR_STATUS, status);
  return 0;
}

int SetAttributeChange(int panel, int control, int event, void* callbackData, int eventData1,
                       int eventData2) {
  if (event == ui::UI_EVENT_RIGHT_CLICK)
    return AttributeCallback(panel, control, event, callbackData, eventData1, eventData2);
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  const AttributeTableEntry* row = SelectedRow(panel, SET_ATTR_ATTRIBUTE);
  if (!row) return 0;
  PrepareSetControls(panel, row->typeCode);
  // The current value, for comparison with the one to write; the status of
  // this read is not shown (the status display keeps the last write's).
  if (row->typeCode != kTextCode) ReadAndShow(record->session, *row, panel, SET_ATTR_CUR_BOOL, SET_ATTR_CUR_VALUE);
  return 0;
}

int ExecuteSetAttribute(int panel, int control, int event, void* callbackData, int eventData1,
                        int eventData2) {
  SessionRecord* record = RecordOf(event, callbackData);
  if (!record) return 0;
  const AttributeTableEntry* row = SelectedRow(panel, SET_ATTR_ATTRIBUTE);
  ViStatus status = VI_ERROR_INV_PARAMETER;
  AttributeValue value;
  NumericLayout layout{};
  if (!row) {
    // nothing to write
  } else if (row->typeCode == kBooleanCode) {
    int64_t on = 0;
    ui::GetCtrlVal(panel, SET_ATTR_NEW_BOOL, &on);
    const auto state = static_cast<uint16_t>(on);
    value.Store(2, state);
    status = viSetAttribute(record->session, row->attributeId, state);
    viGetAttribute(record->session, row->attributeId, value.bytes);
    ui::SetCtrlVal(panel, SET_ATTR_CUR_BOOL, value.Raw(2) != 0);
  } else if (NumericLayoutOf(row->typeCode, &layout)) {
    int64_t typed = 0;
    ui::GetCtrlVal(panel, SET_ATTR_NEW_VALUE, &typed);
    // The typed value in the attribute's width, widened by its type: signed
    // ones sign-extended, unsigned ones masked to their width.
    const auto raw = static_cast<uint32_t>(typed);
    const int64_t widened = Widen(layout, layout.bytes == 4 ? raw : raw & ((1u << (8 * layout.bytes)) - 1));
    value.Store(layout.bytes, static_cast<uint32_t>(widened));
    status = viSetAttribute(record->session, row->attributeId, static_cast<ViAttrState>(widened));
    viGetAttribute(record->session, row->attributeId, value.bytes);
    ui::SetCtrlVal(panel, SET_ATTR_CUR_VALUE, Widen(layout, value.Raw(layout.bytes)));
  }
  ShowStatus(panel, SET_ATTR_STATUS, status);
  return 0;
}
