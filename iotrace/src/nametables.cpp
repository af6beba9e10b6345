// SPDX-License-Identifier: MIT
// The VISA name tables and their lookups.
#include "morven/nametables.h"

#include <cstdio>

const StatusNameEntry statusNameTable[] = {
    {"VI_SUCCESS", VI_SUCCESS},
    {"VI_SUCCESS_EVENT_EN", VI_SUCCESS_EVENT_EN},
    {"VI_SUCCESS_EVENT_DIS", VI_SUCCESS_EVENT_DIS},
    {"VI_SUCCESS_QUEUE_EMPTY", VI_SUCCESS_QUEUE_EMPTY},
    {"VI_SUCCESS_TERM_CHAR", VI_SUCCESS_TERM_CHAR},
    {"VI_SUCCESS_MAX_CNT", VI_SUCCESS_MAX_CNT},
    {"VI_SUCCESS_QUEUE_NEMPTY", VI_SUCCESS_QUEUE_NEMPTY},
    {"VI_SUCCESS_NESTED_SHARED", VI_SUCCESS_NESTED_SHARED},
    {"VI_SUCCESS_NESTED_EXCLUSIVE", VI_SUCCESS_NESTED_EXCLUSIVE},
    {"VI_SUCCESS_SYNC", VI_SUCCESS_SYNC},
    {"VI_SUCCESS_DEV_NPRESENT", VI_SUCCESS_DEV_NPRESENT},
    {"VI_WARN_CONFIG_NLOADED", VI_WARN_CONFIG_NLOADED},
    {"VI_WARN_NSUP_ATTR_STATE", VI_WARN_NSUP_ATTR_STATE},
    {"VI_WARN_UNKNOWN_STATUS", VI_WARN_UNKNOWN_STATUS},
    {"VI_WARN_NSUP_BUF", VI_WARN_NSUP_BUF},
    {"VI_ERROR_SYSTEM_ERROR", VI_ERROR_SYSTEM_ERROR},
    {"VI_ERROR_INV_SESSION", VI_ERROR_INV_SESSION},
    {"VI_ERROR_RSRC_LOCKED", VI_ERROR_RSRC_LOCKED},
    {"VI_ERROR_INV_EXPR", VI_ERROR_INV_EXPR},
    {"VI_ERROR_RSRC_NFOUND", VI_ERROR_RSRC_NFOUND},
    {"VI_ERROR_INV_RSRC_NAME", VI_ERROR_INV_RSRC_NAME},
    {"VI_ERROR_INV_ACC_MODE", VI_ERROR_INV_ACC_MODE},
    {"VI_ERROR_TMO", VI_ERROR_TMO},
    {"VI_ERROR_CLOSING_FAILED", VI_ERROR_CLOSING_FAILED},
    {"VI_ERROR_INV_DEGREE", VI_ERROR_INV_DEGREE},
    {"VI_ERROR_INV_JOB_ID", VI_ERROR_INV_JOB_ID},
    {"VI_ERROR_NSUP_ATTR", VI_ERROR_NSUP_ATTR},
    {"VI_ERROR_NSUP_ATTR_STATE", VI_ERROR_NSUP_ATTR_STATE},
    {"VI_ERROR_ATTR_READONLY", VI_ERROR_ATTR_READONLY},
    {"VI_ERROR_INV_LOCK_TYPE", VI_ERROR_INV_LOCK_TYPE},
    {"VI_ERROR_INV_ACCESS_KEY", VI_ERROR_INV_ACCESS_KEY},
    {"VI_ERROR_INV_EVENT", VI_ERROR_INV_EVENT},
    {"VI_ERROR_INV_MECH", VI_ERROR_INV_MECH},
    {"VI_ERROR_HNDLR_NINSTALLED", VI_ERROR_HNDLR_NINSTALLED},
    {"VI_ERROR_INV_HNDLR_REF", VI_ERROR_INV_HNDLR_REF},
    {"VI_ERROR_INV_CONTEXT", VI_ERROR_INV_CONTEXT},
    {"VI_ERROR_ABORT", VI_ERROR_ABORT},
    {"VI_ERROR_RAW_WR_PROT_VIOL", VI_ERROR_RAW_WR_PROT_VIOL},
    {"VI_ERROR_RAW_RD_PROT_VIOL", VI_ERROR_RAW_RD_PROT_VIOL},
    {"VI_ERROR_OUTP_PROT_VIOL", VI_ERROR_OUTP_PROT_VIOL},
    {"VI_ERROR_INP_PROT_VIOL", VI_ERROR_INP_PROT_VIOL},
    {"VI_ERROR_BERR", VI_ERROR_BERR},
    {"VI_ERROR_INV_SETUP", VI_ERROR_INV_SETUP},
    {"VI_ERROR_QUEUE_ERROR", VI_ERROR_QUEUE_ERROR},
    {"VI_ERROR_ALLOC", VI_ERROR_ALLOC},
    {"VI_ERROR_INV_MASK", VI_ERROR_INV_MASK},
    {"VI_ERROR_IO", VI_ERROR_IO},
    {"VI_ERROR_INV_FMT", VI_ERROR_INV_FMT},
    {"VI_ERROR_NSUP_FMT", VI_ERROR_NSUP_FMT},
    {"VI_ERROR_LINE_IN_USE", VI_ERROR_LINE_IN_USE},
    {"VI_ERROR_SRQ_NOCCURRED", VI_ERROR_SRQ_NOCCURRED},
    {"VI_ERROR_INV_SPACE", VI_ERROR_INV_SPACE},
    {"VI_ERROR_INV_OFFSET", VI_ERROR_INV_OFFSET},
    {"VI_ERROR_NSUP_OFFSET", VI_ERROR_NSUP_OFFSET},
    {"VI_ERROR_WINDOW_NMAPPED", VI_ERROR_WINDOW_NMAPPED},
    {"VI_ERROR_NLISTENERS", VI_ERROR_NLISTENERS},
    {"VI_ERROR_NCIC", VI_ERROR_NCIC},
    {"VI_ERROR_NSUP_OPER", VI_ERROR_NSUP_OPER},
    {"VI_ERROR_ASRL_PARITY", VI_ERROR_ASRL_PARITY},
    {"VI_ERROR_ASRL_FRAMING", VI_ERROR_ASRL_FRAMING},
    {"VI_ERROR_ASRL_OVERRUN", VI_ERROR_ASRL_OVERRUN},
    {"VI_ERROR_NSUP_WIDTH", VI_ERROR_NSUP_WIDTH},
    {"VI_ERROR_INV_PARAMETER", VI_ERROR_INV_PARAMETER},
    {"VI_ERROR_INV_PROT", VI_ERROR_INV_PROT},
    {"VI_ERROR_INV_SIZE", VI_ERROR_INV_SIZE},
    {"VI_ERROR_WINDOW_MAPPED", VI_ERROR_WINDOW_MAPPED},
    {"VI_ERROR_NIMPL_OPER", VI_ERROR_NIMPL_OPER},
    {"VI_ERROR_INV_LENGTH", VI_ERROR_INV_LENGTH},
    {"VI_ERROR_SESN_NLOCKED", VI_ERROR_SESN_NLOCKED},
    {"VI_ERROR_MEM_NSHARED", VI_ERROR_MEM_NSHARED},
    {"VI_ERROR_NSUP_ALIGN_OFFSET", VI_ERROR_NSUP_ALIGN_OFFSET},
    {"VI_ERROR_USER_BUF", VI_ERROR_USER_BUF},
    {"VI_ERROR_RSRC_BUSY", VI_ERROR_RSRC_BUSY},
    {"VI_ERROR_NENABLED", VI_ERROR_NENABLED},
    {"VI_ERROR_RESP_PENDING", VI_ERROR_RESP_PENDING},
    {"VI_ERROR_NSYS_CNTLR", VI_ERROR_NSYS_CNTLR},
    {"VI_ERROR_INV_MODE", VI_ERROR_INV_MODE},
    {"VI_ERROR_LIBRARY_NFOUND", VI_ERROR_LIBRARY_NFOUND},
    {nullptr, 0},
};

const EventTableEntry eventTable[] = {
    {"VI_ALL_ENABLED_EVENTS", "All Enabled Events", VI_ALL_ENABLED_EVENTS, 0x03FFU},
    {"VI_EVENT_IO_COMPLETION", "I/O Completion", VI_EVENT_IO_COMPLETION, 0x03FFU},
    {"VI_EVENT_EXCEPTION", "Error Exception", VI_EVENT_EXCEPTION, 0x03FFU},
    {"VI_EVENT_SERVICE_REQ", "Service Request", VI_EVENT_SERVICE_REQ, 0x000BU},
    {"VI_EVENT_VXI_SIGP", "VXI Signal or Interrupt", VI_EVENT_VXI_SIGP, 0x0006U},
    {"VI_EVENT_VXI_VME_INTR", "VXI or VME Interrupt", VI_EVENT_VXI_VME_INTR, 0x0026U},
    {"VI_EVENT_TRIG", "Trigger", VI_EVENT_TRIG, 0x0006U},
    {"VI_EVENT_PXI_INTR", "PXI Interrupt", VI_EVENT_PXI_INTR, 0x0200U},
    {nullptr, nullptr, 0, 0},
};

// Attribute ids are the 32-bit ones for the attributes that also have a
// 64-bit form (VI_ATTR_USER_DATA, VI_ATTR_WIN_BASE_ADDR, VI_ATTR_WIN_SIZE,
// VI_ATTR_MEM_BASE, VI_ATTR_MEM_SIZE, the PXI BAR bases and sizes).
const AttributeTableEntry attributeTable[] = {
    {"VI_ATTR_USER_DATA", "User Data", 0x3FFF0007U, 0x407U, 0x03FF0001U},
    {"VI_ATTR_RSRC_NAME", "Resource Name", 0xBFFF0002U, 0x005U, 0x03FF0000U},
    {"VI_ATTR_RSRC_MANF_NAME", "Resource Manufacturer Name", 0xBFFF0174U, 0x005U, 0x03FF0000U},
    {"VI_ATTR_RSRC_MANF_ID", "Resource Manufacturer ID", 0x3FFF0175U, 0x406U, 0x03FF0000U},
    {"VI_ATTR_RSRC_IMPL_VERSION", "Version of Implementation", 0x3FFF0003U, 0x407U, 0x03FF0000U},
    {"VI_ATTR_RSRC_SPEC_VERSION", "Version of Specification", 0x3FFF0170U, 0x407U, 0x03FF0000U},
    {"VI_ATTR_RSRC_LOCK_STATE", "Resource Lock State", 0x3FFF0004U, 0x207U, 0x03FF0000U},
    {"VI_ATTR_MAX_QUEUE_LENGTH", "Maximum Queue Length", 0x3FFF0005U, 0x207U, 0x03FF0001U},
    {"VI_ATTR_INTF_TYPE", "Interface Type", 0x3FFF0171U, 0x206U, 0x03FF0000U},
    {"VI_ATTR_INTF_NUM", "Interface Number", 0x3FFF0176U, 0x206U, 0x03FF0000U},
    {"VI_ATTR_INTF_INST_NAME", "Interface Name", 0xBFFF00E9U, 0x005U, 0x03FF0000U},
    {"VI_ATTR_FDC_CHNL", "Fast Data Channel Number", 0x3FFF000DU, 0x206U, 0x000A0001U},
    {"VI_ATTR_FDC_MODE", "Fast Data Channel Mode", 0x3FFF000FU, 0x206U, 0x000A0001U},
    {"VI_ATTR_FDC_GEN_SIGNAL_EN", "Fast Data Channel Signals", 0x3FFF0011U, 0x106U, 0x000A0001U},
    {"VI_ATTR_FDC_USE_PAIR", "Fast Data Channel Pairs", 0x3FFF0013U, 0x106U, 0x000A0001U},
    {"VI_ATTR_SEND_END_EN", "Send End on Writes", 0x3FFF0016U, 0x106U, 0x004B0001U},
    {"VI_ATTR_TMO_VALUE", "Timeout Value", 0x3FFF001AU, 0x207U, 0x027F0001U},
    {"VI_ATTR_TERMCHAR", "Termination Character", 0x3FFF0018U, 0x408U, 0x004B0001U},
    {"VI_ATTR_TERMCHAR_EN", "Termination Char Enable", 0x3FFF0038U, 0x106U, 0x004B0001U},
    {"VI_ATTR_IO_PROT", "IO Protocol", 0x3FFF001CU, 0x206U, 0x004B0001U},
    {"VI_ATTR_SUPPRESS_END_EN", "Suppress End on Reads", 0x3FFF0036U, 0x106U, 0x004B0001U},
    {"VI_ATTR_WIN_BASE_ADDR", "Window Base Address", 0x3FFF0098U, 0x407U, 0x03BE0000U},
    {"VI_ATTR_WIN_SIZE", "Window Size", 0x3FFF009AU, 0x407U, 0x03BE0000U},
    {"VI_ATTR_WIN_ACCESS", "Window Access", 0x3FFF00C3U, 0x206U, 0x03BE0000U},
    {"VI_ATTR_VXI_LA", "VXI Logical Address", 0x3FFF00D5U, 0x202U, 0x01BE0000U},
    {"VI_ATTR_CMDR_LA", "Commander Logical Address", 0x3FFF006BU, 0x202U, 0x001E0000U},
    {"VI_ATTR_MAINFRAME_LA", "Mainframe Logical Address", 0x3FFF0070U, 0x202U, 0x003E0000U},
    {"VI_ATTR_MANF_ID", "Manufacturer Identification", 0x3FFF00D9U, 0x406U, 0x023E0000U},
    {"VI_ATTR_MEM_SPACE", "VXI Memory Address Space", 0x3FFF00DEU, 0x206U, 0x003E0000U},
    {"VI_ATTR_MEM_BASE", "VXI Memory Base Address", 0x3FFF00ADU, 0x407U, 0x003E0000U},
    {"VI_ATTR_MEM_SIZE", "VXI Memory Size", 0x3FFF00DDU, 0x407U, 0x003E0000U},
    {"VI_ATTR_MODEL_CODE", "Model Code", 0x3FFF00DFU, 0x406U, 0x023E0000U},
    {"VI_ATTR_SLOT", "Slot", 0x3FFF00E8U, 0x202U, 0x023E0000U},
    {"VI_ATTR_IMMEDIATE_SERV", "Immediate Servant", 0x3FFF0100U, 0x106U, 0x001E0000U},
    {"VI_ATTR_DEST_ACCESS_PRIV", "Address Modifier (Dest.)", 0x3FFF0039U, 0x206U, 0x01BE0001U},
    {"VI_ATTR_DEST_BYTE_ORDER", "Byte Order (Dest.)", 0x3FFF003AU, 0x206U, 0x01BE0001U},
    {"VI_ATTR_DEST_INCREMENT", "Increment Destination Count", 0x3FFF0041U, 0x201U, 0x03BE0001U},
    {"VI_ATTR_SRC_ACCESS_PRIV", "Address Modifier (Source)", 0x3FFF003CU, 0x206U, 0x01BE0001U},
    {"VI_ATTR_SRC_BYTE_ORDER", "Byte Order (Source)", 0x3FFF003DU, 0x206U, 0x01BE0001U},
    {"VI_ATTR_SRC_INCREMENT", "Increment Source Count", 0x3FFF0040U, 0x201U, 0x03BE0001U},
    {"VI_ATTR_WIN_ACCESS_PRIV", "Address Modifier (Window)", 0x3FFF0045U, 0x206U, 0x01BE0001U},
    {"VI_ATTR_WIN_BYTE_ORDER", "Byte Order (Window)", 0x3FFF0047U, 0x206U, 0x01BE0001U},
    {"VI_ATTR_INTF_PARENT_NUM", "Interface Number of Parent", 0x3FFF0101U, 0x206U, 0x01180000U},
    {"VI_ATTR_GPIB_PRIMARY_ADDR", "GPIB Primary Address", 0x3FFF0172U, 0x206U, 0x01190000U},
    {"VI_ATTR_GPIB_SECONDARY_ADDR", "GPIB Secondary Address", 0x3FFF0173U, 0x206U, 0x01190000U},
    {"VI_ATTR_GPIB_READDR_EN", "GPIB Readdressing", 0x3FFF001BU, 0x106U, 0x00190001U},
    {"VI_ATTR_GPIB_UNADDR_EN", "GPIB Unaddressing", 0x3FFF0184U, 0x106U, 0x00190001U},
    {"VI_ATTR_TRIG_ID", "Trigger Identifier", 0x3FFF0177U, 0x202U, 0x00010000U},
    {"VI_ATTR_TRIG_ID", "Trigger Identifier", 0x3FFF0177U, 0x202U, 0x001E0001U},
    {"VI_ATTR_ASRL_AVAIL_NUM", "Bytes at Serial Port", 0x3FFF00ACU, 0x207U, 0x00400000U},
    {"VI_ATTR_ASRL_BAUD", "Serial Baud Rate", 0x3FFF0021U, 0x207U, 0x00400001U},
    {"VI_ATTR_ASRL_DATA_BITS", "Serial Data Bits", 0x3FFF0022U, 0x206U, 0x00400001U},
    {"VI_ATTR_ASRL_PARITY", "Serial Parity", 0x3FFF0023U, 0x206U, 0x00400001U},
    {"VI_ATTR_ASRL_STOP_BITS", "Serial Stop Bits", 0x3FFF0024U, 0x206U, 0x00400001U},
    {"VI_ATTR_ASRL_FLOW_CNTRL", "Serial Flow Control", 0x3FFF0025U, 0x206U, 0x00400001U},
    {"VI_ATTR_ASRL_END_IN", "Serial End Mode for Reads", 0x3FFF00B3U, 0x206U, 0x00400001U},
    {"VI_ATTR_ASRL_END_OUT", "Serial End Mode for Writes", 0x3FFF00B4U, 0x206U, 0x00400001U},
    {"VI_ATTR_ASRL_CTS_STATE", "Modem Clear-To-Send", 0x3FFF00AEU, 0x202U, 0x00400000U},
    {"VI_ATTR_ASRL_DCD_STATE", "Modem Data-Carrier-Detect", 0x3FFF00AFU, 0x202U, 0x00400000U},
    {"VI_ATTR_ASRL_DSR_STATE", "Modem Data-Set-Ready", 0x3FFF00B1U, 0x202U, 0x00400000U},
    {"VI_ATTR_ASRL_DTR_STATE", "Modem Data-Terminal-Ready", 0x3FFF00B2U, 0x202U, 0x00400001U},
    {"VI_ATTR_ASRL_RI_STATE", "Modem Ring-Indicator", 0x3FFF00BFU, 0x202U, 0x00400000U},
    {"VI_ATTR_ASRL_RTS_STATE", "Modem Request-To-Send", 0x3FFF00C0U, 0x202U, 0x00400001U},
    {"VI_ATTR_PXI_DEV_NUM", "PXI Device Number", 0x3FFF0201U, 0x206U, 0x02000000U},
    {"VI_ATTR_PXI_FUNC_NUM", "PXI Function Number", 0x3FFF0202U, 0x206U, 0x02000000U},
    {"VI_ATTR_PXI_SUB_MANF_ID", "PXI Subsystem Vendor ID", 0x3FFF0203U, 0x206U, 0x02000000U},
    {"VI_ATTR_PXI_SUB_MODEL_CODE", "PXI Subsystem Device ID", 0x3FFF0204U, 0x206U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_TYPE_BAR0", "BAR 0 Memory Type", 0x3FFF0211U, 0x206U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_TYPE_BAR1", "BAR 1 Memory Type", 0x3FFF0212U, 0x206U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_TYPE_BAR2", "BAR 2 Memory Type", 0x3FFF0213U, 0x206U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_TYPE_BAR3", "BAR 3 Memory Type", 0x3FFF0214U, 0x206U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_TYPE_BAR4", "BAR 4 Memory Type", 0x3FFF0215U, 0x206U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_TYPE_BAR5", "BAR 5 Memory Type", 0x3FFF0216U, 0x206U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_BASE_BAR0", "BAR 0 Memory Base", 0x3FFF0221U, 0x407U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_BASE_BAR1", "BAR 1 Memory Base", 0x3FFF0222U, 0x407U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_BASE_BAR2", "BAR 2 Memory Base", 0x3FFF0223U, 0x407U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_BASE_BAR3", "BAR 3 Memory Base", 0x3FFF0224U, 0x407U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_BASE_BAR4", "BAR 4 Memory Base", 0x3FFF0225U, 0x407U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_BASE_BAR5", "BAR 5 Memory Base", 0x3FFF0226U, 0x407U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_SIZE_BAR0", "BAR 0 Memory Size", 0x3FFF0231U, 0x407U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_SIZE_BAR1", "BAR 1 Memory Size", 0x3FFF0232U, 0x407U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_SIZE_BAR2", "BAR 2 Memory Size", 0x3FFF0233U, 0x407U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_SIZE_BAR3", "BAR 3 Memory Size", 0x3FFF0234U, 0x407U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_SIZE_BAR4", "BAR 4 Memory Size", 0x3FFF0235U, 0x407U, 0x02000000U},
    {"VI_ATTR_PXI_MEM_SIZE_BAR5", "BAR 5 Memory Size", 0x3FFF0236U, 0x407U, 0x02000000U},
    {"VI_ATTR_ASRL_XON_CHAR", "Handshaking XON Character", 0x3FFF00C1U, 0x408U, 0x00400001U},
    {"VI_ATTR_ASRL_XOFF_CHAR", "Handshaking XOFF Character", 0x3FFF00C2U, 0x408U, 0x00400001U},
    {"VI_ATTR_ASRL_REPLACE_CHAR", "Error Replacement Character", 0x3FFF00BEU, 0x408U, 0x00400001U},
    {"VI_ATTR_GPIB_REN_STATE", "Remote Enable Line State", 0x3FFF0181U, 0x106U, 0x00010000U},
    {nullptr, nullptr, 0, 0, 0},
};

// The attributes of event contexts (what viGetAttribute answers of a
// context a handler or viWaitOnEvent was given).
const AttributeTableEntry eventAttributeTable[] = {
    {"VI_ATTR_EVENT_TYPE", "Event Type", 0x3FFF4010U, 0x407U, 0},
    {"VI_ATTR_STATUS", "Status", 0x3FFF4025U, 0x401U, 0},
    {"VI_ATTR_JOB_ID", "Job ID", 0x3FFF4006U, 0x407U, 0},
    {"VI_ATTR_RET_COUNT_32", "Return Count", 0x3FFF4026U, 0x207U, 0},
    {"VI_ATTR_RET_COUNT_64", "Return Count (64-bit)", 0x3FFF4028U, 0x209U, 0},
    {"VI_ATTR_BUFFER", "Buffer", 0x3FFF4027U, 0x409U, 0},
    {"VI_ATTR_OPER_NAME", "Operation Name", 0xBFFF4042U, 0x005U, 0},
    {"VI_ATTR_SIGP_STATUS_ID", "Signal Status ID", 0x3FFF4011U, 0x406U, 0},
    {"VI_ATTR_RECV_TRIG_ID", "Received Trigger ID", 0x3FFF4012U, 0x202U, 0},
    {"VI_ATTR_INTR_STATUS_ID", "Interrupt Status ID", 0x3FFF4023U, 0x407U, 0},
    {"VI_ATTR_RECV_INTR_LEVEL", "Received Interrupt Level", 0x3FFF4041U, 0x202U, 0},
    {"VI_ATTR_GPIB_RECV_CIC_STATE", "Received CIC State", 0x3FFF4193U, 0x106U, 0},
    {"VI_ATTR_RECV_TCPIP_ADDR", "Received TCPIP Address", 0xBFFF4198U, 0x005U, 0},
    {"VI_ATTR_USB_RECV_INTR_SIZE", "Received Interrupt Size", 0x3FFF41B0U, 0x206U, 0},
    {"VI_ATTR_PXI_RECV_INTR_SEQ", "Received Interrupt Sequence", 0x3FFF4240U, 0x207U, 0},
    {"VI_ATTR_PXI_RECV_INTR_DATA", "Received Interrupt Data", 0x3FFF4241U, 0x407U, 0},
    {nullptr, nullptr, 0, 0, 0},
};

// The library's further codes (its viStatusDesc texts; VI_ERROR_INV_OBJECT is
// VI_ERROR_INV_SESSION's code, named there), in the order of
// their values' kinds: successes, warnings, errors.
const StatusNameEntry traceStatusNameTable[] = {
    {"VI_SUCCESS_TRIG_MAPPED", VI_SUCCESS_TRIG_MAPPED},
    {"VI_SUCCESS_NCHAIN", VI_SUCCESS_NCHAIN},
    {"VI_WARN_QUEUE_OVERFLOW", VI_WARN_QUEUE_OVERFLOW},
    {"VI_WARN_NULL_OBJECT", VI_WARN_NULL_OBJECT},
    {"VI_WARN_EXT_FUNC_NIMPL", VI_WARN_EXT_FUNC_NIMPL},
    {"VI_ERROR_QUEUE_OVERFLOW", VI_ERROR_QUEUE_OVERFLOW},
    {"VI_ERROR_IN_PROGRESS", VI_ERROR_IN_PROGRESS},
    {"VI_ERROR_LINE_NRESERVED", VI_ERROR_LINE_NRESERVED},
    {"VI_ERROR_NSUP_MODE", VI_ERROR_NSUP_MODE},
    {"VI_ERROR_INV_WIDTH", VI_ERROR_INV_WIDTH},
    {"VI_ERROR_NSUP_VAR_WIDTH", VI_ERROR_NSUP_VAR_WIDTH},
    {"VI_ERROR_INTR_PENDING", VI_ERROR_INTR_PENDING},
    {"VI_ERROR_TRIG_NMAPPED", VI_ERROR_TRIG_NMAPPED},
    {"VI_ERROR_NSUP_INTR", VI_ERROR_NSUP_INTR},
    {"VI_ERROR_INV_LINE", VI_ERROR_INV_LINE},
    {"VI_ERROR_FILE_ACCESS", VI_ERROR_FILE_ACCESS},
    {"VI_ERROR_FILE_IO", VI_ERROR_FILE_IO},
    {"VI_ERROR_NSUP_LINE", VI_ERROR_NSUP_LINE},
    {"VI_ERROR_NSUP_MECH", VI_ERROR_NSUP_MECH},
    {"VI_ERROR_INTF_NUM_NCONFIG", VI_ERROR_INTF_NUM_NCONFIG},
    {"VI_ERROR_CONN_LOST", VI_ERROR_CONN_LOST},
    {"VI_ERROR_MACHINE_NAVAIL", VI_ERROR_MACHINE_NAVAIL},
    {"VI_ERROR_NPERMISSION", VI_ERROR_NPERMISSION},
    {"VI_ERROR_SERVER_CERT", VI_ERROR_SERVER_CERT},
    {"VI_ERROR_SERVER_CERT_UNTRUSTED", VI_ERROR_SERVER_CERT_UNTRUSTED},
    {"VI_ERROR_SERVER_CERT_EXPIRED", VI_ERROR_SERVER_CERT_EXPIRED},
    {"VI_ERROR_SERVER_CERT_REVOKED", VI_ERROR_SERVER_CERT_REVOKED},
    {"VI_ERROR_SERVER_CERT_INV_SUBJECT", VI_ERROR_SERVER_CERT_INV_SUBJECT},
    {nullptr, 0},
};

// The secure HiSLIP attributes of a TCPIP INSTR session: of no panel's
// interface class, read-only.
const AttributeTableEntry traceAttributeTable[] = {
    {"VI_ATTR_TCPIP_HISLIP_ENCRYPTION_EN", "HiSLIP Encryption", 0x3FFF0304U, 0x106U, 0},
    {"VI_ATTR_TCPIP_SERVER_CERT_ISSUER_NAME", "Server Certificate Issuer", 0xBFFF0270U, 0x005U, 0},
    {"VI_ATTR_TCPIP_SERVER_CERT_SUBJECT_NAME", "Server Certificate Subject", 0xBFFF0271U, 0x005U, 0},
    {"VI_ATTR_TCPIP_SERVER_CERT_EXPIRATION_DATE", "Server Certificate Expiration", 0xBFFF0272U, 0x005U, 0},
    {"VI_ATTR_TCPIP_SERVER_CERT_IS_PERPETUAL", "Server Certificate Is Perpetual", 0x3FFF0273U, 0x106U, 0},
    {"VI_ATTR_TCPIP_SASL_MECHANISM", "SASL Mechanism", 0xBFFF0274U, 0x005U, 0},
    {"VI_ATTR_TCPIP_TLS_CIPHER_SUITE", "TLS Cipher Suite", 0xBFFF0275U, 0x005U, 0},
    {nullptr, nullptr, 0, 0, 0},
};

const char* GetStatusName(ViStatus status) {
  for (const StatusNameEntry* entry = statusNameTable; entry->name; ++entry)
    if (entry->code == status) return entry->name;
  return "<Unknown>";
}

const char* GetTraceStatusName(ViStatus status) {
  for (const StatusNameEntry* entry = statusNameTable; entry->name; ++entry)
    if (entry->code == status) return entry->name;
  for (const StatusNameEntry* entry = traceStatusNameTable; entry->name; ++entry)
    if (entry->code == status) return entry->name;
  return "<Unknown>";
}

const AttributeTableEntry* FindTraceAttributeEntry(ViAttr attributeId) {
  if (const AttributeTableEntry* row = FindAttributeEntry(attributeId)) return row;
  if (const AttributeTableEntry* row = FindEventAttributeEntry(attributeId)) return row;
  for (const AttributeTableEntry* row = traceAttributeTable; row->name; ++row)
    if (row->attributeId == attributeId) return row;
  return nullptr;
}

const AttributeTableEntry* FindAttributeEntry(ViAttr attributeId) {
  for (const AttributeTableEntry* row = attributeTable; row->name; ++row)
    if (row->attributeId == attributeId) return row;
  return nullptr;
}

const AttributeTableEntry* FindEventAttributeEntry(ViAttr attributeId) {
  for (const AttributeTableEntry* row = eventAttributeTable; row->name; ++row)
    if (row->attributeId == attributeId) return row;
  return nullptr;
}

const EventTableEntry* FindEventEntry(ViEventType eventType) {
  for (const EventTableEntry* row = eventTable; row->name; ++row)
    if (row->eventType == eventType) return row;
  return nullptr;
}

const char* GetEventTypeName(ViEventType eventType) {
  if (const EventTableEntry* row = FindEventEntry(eventType)) return row->name;
  thread_local char formatted[16];
  std::snprintf(formatted, sizeof formatted, "0x%08lX", static_cast<unsigned long>(eventType));
  return formatted;
}
