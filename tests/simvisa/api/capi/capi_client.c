// SPDX-License-Identifier: MIT
/* A C client of the whole standard C API: it names every function, type and
 * constant of <visa.h> and <visatype.h>, so it compiles with -std=c99
 * -pedantic -Werror only where each is declared with the standard's form,
 * and it links only where the library defines every function. It then
 * checks what a client relies on at run time: the standard's widths, the
 * 32/64-bit attribute ids, the older names, viGetDefaultRM, and the status
 * codes of the operations no resource here supports. */
#include <stdio.h>
#include <string.h>

#include <visa.h>
#include <visatype.h>

/* Compile-time checks (C99 has no static_assert): a negative array size. */
#define CHECK_TYPE(cond, name) typedef char check_##name[(cond) ? 1 : -1]
CHECK_TYPE(sizeof(ViSession) == 4, session);
CHECK_TYPE(sizeof(ViStatus) == 4 && (ViStatus)-1 < 0, status);
CHECK_TYPE(sizeof(ViAttr) == 4, attr);
CHECK_TYPE(sizeof(ViBoolean) == 2, boolean);
CHECK_TYPE(sizeof(ViInt64) == 8 && sizeof(ViUInt64) == 8, int64);
CHECK_TYPE(sizeof(ViAttrState) == sizeof(void*), attr_state);
CHECK_TYPE(sizeof(ViBusAddress) == sizeof(void*) && sizeof(ViBusSize) == sizeof(void*), bus);
CHECK_TYPE(sizeof(ViBusAddress64) == 8, bus64);
CHECK_TYPE(VI_ERROR_TMO < 0 && VI_SUCCESS_MAX_CNT > 0, signs);

/* Every type, once each: one object of each declared. */
static ViAAddr type_ViAAddr;
static ViAAttr type_ViAAttr;
static ViABoolean type_ViABoolean;
static ViABuf type_ViABuf;
static ViAByte type_ViAByte;
static ViAChar type_ViAChar;
static ViAEventType type_ViAEventType;
static ViAInt16 type_ViAInt16;
static ViAInt32 type_ViAInt32;
static ViAInt64 type_ViAInt64;
static ViAInt8 type_ViAInt8;
static ViAObject type_ViAObject;
static ViAReal32 type_ViAReal32;
static ViAReal64 type_ViAReal64;
static ViARsrc type_ViARsrc;
static ViASession type_ViASession;
static ViAStatus type_ViAStatus;
static ViAString type_ViAString;
static ViAUInt16 type_ViAUInt16;
static ViAUInt32 type_ViAUInt32;
static ViAUInt64 type_ViAUInt64;
static ViAUInt8 type_ViAUInt8;
static ViAVersion type_ViAVersion;
static ViAccessMode type_ViAccessMode;
static ViAddr type_ViAddr;
static ViAttr type_ViAttr;
static ViAttrState type_ViAttrState;
static ViAttrState32 type_ViAttrState32;
static ViBoolean type_ViBoolean;
static ViBuf type_ViBuf;
static ViBusAddress type_ViBusAddress;
static ViBusAddress64 type_ViBusAddress64;
static ViBusSize type_ViBusSize;
static ViByte type_ViByte;
static ViChar type_ViChar;
static ViConstBuf type_ViConstBuf;
static ViConstKeyId type_ViConstKeyId;
static ViConstRsrc type_ViConstRsrc;
static ViConstString type_ViConstString;
static ViEvent type_ViEvent;
static ViEventFilter type_ViEventFilter;
static ViEventType type_ViEventType;
static ViFindList type_ViFindList;
static ViInt16 type_ViInt16;
static ViInt32 type_ViInt32;
static ViInt64 type_ViInt64;
static ViInt8 type_ViInt8;
static ViJobId type_ViJobId;
static ViKeyId type_ViKeyId;
static ViObject type_ViObject;
static ViPAccessMode type_ViPAccessMode;
static ViPAddr type_ViPAddr;
static ViPAttr type_ViPAttr;
static ViPAttrState type_ViPAttrState;
static ViPBoolean type_ViPBoolean;
static ViPBuf type_ViPBuf;
static ViPBusAddress type_ViPBusAddress;
static ViPBusAddress64 type_ViPBusAddress64;
static ViPBusSize type_ViPBusSize;
static ViPByte type_ViPByte;
static ViPChar type_ViPChar;
static ViPEvent type_ViPEvent;
static ViPEventType type_ViPEventType;
static ViPFindList type_ViPFindList;
static ViPInt16 type_ViPInt16;
static ViPInt32 type_ViPInt32;
static ViPInt64 type_ViPInt64;
static ViPInt8 type_ViPInt8;
static ViPJobId type_ViPJobId;
static ViPKeyId type_ViPKeyId;
static ViPObject type_ViPObject;
static ViPReal32 type_ViPReal32;
static ViPReal64 type_ViPReal64;
static ViPRsrc type_ViPRsrc;
static ViPSession type_ViPSession;
static ViPStatus type_ViPStatus;
static ViPString type_ViPString;
static ViPUInt16 type_ViPUInt16;
static ViPUInt32 type_ViPUInt32;
static ViPUInt64 type_ViPUInt64;
static ViPUInt8 type_ViPUInt8;
static ViPVersion type_ViPVersion;
static ViReal32 type_ViReal32;
static ViReal64 type_ViReal64;
static ViRsrc type_ViRsrc;
static ViSession type_ViSession;
static ViStatus type_ViStatus;
static ViString type_ViString;
static ViUInt16 type_ViUInt16;
static ViUInt32 type_ViUInt32;
static ViUInt64 type_ViUInt64;
static ViUInt8 type_ViUInt8;
static ViVersion type_ViVersion;
static ViHndlr type_ViHndlr;

static void UseTypes(void) {
  (void)type_ViAAddr;
  (void)type_ViAAttr;
  (void)type_ViABoolean;
  (void)type_ViABuf;
  (void)type_ViAByte;
  (void)type_ViAChar;
  (void)type_ViAEventType;
  (void)type_ViAInt16;
  (void)type_ViAInt32;
  (void)type_ViAInt64;
  (void)type_ViAInt8;
  (void)type_ViAObject;
  (void)type_ViAReal32;
  (void)type_ViAReal64;
  (void)type_ViARsrc;
  (void)type_ViASession;
  (void)type_ViAStatus;
  (void)type_ViAString;
  (void)type_ViAUInt16;
  (void)type_ViAUInt32;
  (void)type_ViAUInt64;
  (void)type_ViAUInt8;
  (void)type_ViAVersion;
  (void)type_ViAccessMode;
  (void)type_ViAddr;
  (void)type_ViAttr;
  (void)type_ViAttrState;
  (void)type_ViAttrState32;
  (void)type_ViBoolean;
  (void)type_ViBuf;
  (void)type_ViBusAddress;
  (void)type_ViBusAddress64;
  (void)type_ViBusSize;
  (void)type_ViByte;
  (void)type_ViChar;
  (void)type_ViConstBuf;
  (void)type_ViConstKeyId;
  (void)type_ViConstRsrc;
  (void)type_ViConstString;
  (void)type_ViEvent;
  (void)type_ViEventFilter;
  (void)type_ViEventType;
  (void)type_ViFindList;
  (void)type_ViInt16;
  (void)type_ViInt32;
  (void)type_ViInt64;
  (void)type_ViInt8;
  (void)type_ViJobId;
  (void)type_ViKeyId;
  (void)type_ViObject;
  (void)type_ViPAccessMode;
  (void)type_ViPAddr;
  (void)type_ViPAttr;
  (void)type_ViPAttrState;
  (void)type_ViPBoolean;
  (void)type_ViPBuf;
  (void)type_ViPBusAddress;
  (void)type_ViPBusAddress64;
  (void)type_ViPBusSize;
  (void)type_ViPByte;
  (void)type_ViPChar;
  (void)type_ViPEvent;
  (void)type_ViPEventType;
  (void)type_ViPFindList;
  (void)type_ViPInt16;
  (void)type_ViPInt32;
  (void)type_ViPInt64;
  (void)type_ViPInt8;
  (void)type_ViPJobId;
  (void)type_ViPKeyId;
  (void)type_ViPObject;
  (void)type_ViPReal32;
  (void)type_ViPReal64;
  (void)type_ViPRsrc;
  (void)type_ViPSession;
  (void)type_ViPStatus;
  (void)type_ViPString;
  (void)type_ViPUInt16;
  (void)type_ViPUInt32;
  (void)type_ViPUInt64;
  (void)type_ViPUInt8;
  (void)type_ViPVersion;
  (void)type_ViReal32;
  (void)type_ViReal64;
  (void)type_ViRsrc;
  (void)type_ViSession;
  (void)type_ViStatus;
  (void)type_ViString;
  (void)type_ViUInt16;
  (void)type_ViUInt32;
  (void)type_ViUInt64;
  (void)type_ViUInt8;
  (void)type_ViVersion;
  (void)type_ViHndlr;
}

struct Constant {
  const char* name;
  long long value;
};

/* Every constant, by name; ended by an all-zero row. */
static const struct Constant kConstants[] = {
    {"VI_SPEC_VERSION", (long long)(VI_SPEC_VERSION)},
    {"VI_FIND_BUFLEN", (long long)(VI_FIND_BUFLEN)},
    {"VI_SUCCESS_EVENT_EN", (long long)(VI_SUCCESS_EVENT_EN)},
    {"VI_SUCCESS_EVENT_DIS", (long long)(VI_SUCCESS_EVENT_DIS)},
    {"VI_SUCCESS_QUEUE_EMPTY", (long long)(VI_SUCCESS_QUEUE_EMPTY)},
    {"VI_SUCCESS_TERM_CHAR", (long long)(VI_SUCCESS_TERM_CHAR)},
    {"VI_SUCCESS_MAX_CNT", (long long)(VI_SUCCESS_MAX_CNT)},
    {"VI_SUCCESS_DEV_NPRESENT", (long long)(VI_SUCCESS_DEV_NPRESENT)},
    {"VI_SUCCESS_TRIG_MAPPED", (long long)(VI_SUCCESS_TRIG_MAPPED)},
    {"VI_SUCCESS_QUEUE_NEMPTY", (long long)(VI_SUCCESS_QUEUE_NEMPTY)},
    {"VI_SUCCESS_NCHAIN", (long long)(VI_SUCCESS_NCHAIN)},
    {"VI_SUCCESS_NESTED_SHARED", (long long)(VI_SUCCESS_NESTED_SHARED)},
    {"VI_SUCCESS_NESTED_EXCLUSIVE", (long long)(VI_SUCCESS_NESTED_EXCLUSIVE)},
    {"VI_SUCCESS_SYNC", (long long)(VI_SUCCESS_SYNC)},
    {"VI_WARN_QUEUE_OVERFLOW", (long long)(VI_WARN_QUEUE_OVERFLOW)},
    {"VI_WARN_CONFIG_NLOADED", (long long)(VI_WARN_CONFIG_NLOADED)},
    {"VI_WARN_NULL_OBJECT", (long long)(VI_WARN_NULL_OBJECT)},
    {"VI_WARN_NSUP_ATTR_STATE", (long long)(VI_WARN_NSUP_ATTR_STATE)},
    {"VI_WARN_UNKNOWN_STATUS", (long long)(VI_WARN_UNKNOWN_STATUS)},
    {"VI_WARN_NSUP_BUF", (long long)(VI_WARN_NSUP_BUF)},
    {"VI_WARN_EXT_FUNC_NIMPL", (long long)(VI_WARN_EXT_FUNC_NIMPL)},
    {"VI_ERROR_SYSTEM_ERROR", (long long)(VI_ERROR_SYSTEM_ERROR)},
    {"VI_ERROR_INV_OBJECT", (long long)(VI_ERROR_INV_OBJECT)},
    {"VI_ERROR_INV_SESSION", (long long)(VI_ERROR_INV_SESSION)},
    {"VI_ERROR_RSRC_LOCKED", (long long)(VI_ERROR_RSRC_LOCKED)},
    {"VI_ERROR_INV_EXPR", (long long)(VI_ERROR_INV_EXPR)},
    {"VI_ERROR_RSRC_NFOUND", (long long)(VI_ERROR_RSRC_NFOUND)},
    {"VI_ERROR_INV_RSRC_NAME", (long long)(VI_ERROR_INV_RSRC_NAME)},
    {"VI_ERROR_INV_ACC_MODE", (long long)(VI_ERROR_INV_ACC_MODE)},
    {"VI_ERROR_TMO", (long long)(VI_ERROR_TMO)},
    {"VI_ERROR_CLOSING_FAILED", (long long)(VI_ERROR_CLOSING_FAILED)},
    {"VI_ERROR_INV_DEGREE", (long long)(VI_ERROR_INV_DEGREE)},
    {"VI_ERROR_INV_JOB_ID", (long long)(VI_ERROR_INV_JOB_ID)},
    {"VI_ERROR_NSUP_ATTR", (long long)(VI_ERROR_NSUP_ATTR)},
    {"VI_ERROR_NSUP_ATTR_STATE", (long long)(VI_ERROR_NSUP_ATTR_STATE)},
    {"VI_ERROR_ATTR_READONLY", (long long)(VI_ERROR_ATTR_READONLY)},
    {"VI_ERROR_INV_LOCK_TYPE", (long long)(VI_ERROR_INV_LOCK_TYPE)},
    {"VI_ERROR_INV_ACCESS_KEY", (long long)(VI_ERROR_INV_ACCESS_KEY)},
    {"VI_ERROR_INV_EVENT", (long long)(VI_ERROR_INV_EVENT)},
    {"VI_ERROR_INV_MECH", (long long)(VI_ERROR_INV_MECH)},
    {"VI_ERROR_HNDLR_NINSTALLED", (long long)(VI_ERROR_HNDLR_NINSTALLED)},
    {"VI_ERROR_INV_HNDLR_REF", (long long)(VI_ERROR_INV_HNDLR_REF)},
    {"VI_ERROR_INV_CONTEXT", (long long)(VI_ERROR_INV_CONTEXT)},
    {"VI_ERROR_QUEUE_OVERFLOW", (long long)(VI_ERROR_QUEUE_OVERFLOW)},
    {"VI_ERROR_NENABLED", (long long)(VI_ERROR_NENABLED)},
    {"VI_ERROR_ABORT", (long long)(VI_ERROR_ABORT)},
    {"VI_ERROR_RAW_WR_PROT_VIOL", (long long)(VI_ERROR_RAW_WR_PROT_VIOL)},
    {"VI_ERROR_RAW_RD_PROT_VIOL", (long long)(VI_ERROR_RAW_RD_PROT_VIOL)},
    {"VI_ERROR_OUTP_PROT_VIOL", (long long)(VI_ERROR_OUTP_PROT_VIOL)},
    {"VI_ERROR_INP_PROT_VIOL", (long long)(VI_ERROR_INP_PROT_VIOL)},
    {"VI_ERROR_BERR", (long long)(VI_ERROR_BERR)},
    {"VI_ERROR_IN_PROGRESS", (long long)(VI_ERROR_IN_PROGRESS)},
    {"VI_ERROR_INV_SETUP", (long long)(VI_ERROR_INV_SETUP)},
    {"VI_ERROR_QUEUE_ERROR", (long long)(VI_ERROR_QUEUE_ERROR)},
    {"VI_ERROR_ALLOC", (long long)(VI_ERROR_ALLOC)},
    {"VI_ERROR_INV_MASK", (long long)(VI_ERROR_INV_MASK)},
    {"VI_ERROR_IO", (long long)(VI_ERROR_IO)},
    {"VI_ERROR_INV_FMT", (long long)(VI_ERROR_INV_FMT)},
    {"VI_ERROR_NSUP_FMT", (long long)(VI_ERROR_NSUP_FMT)},
    {"VI_ERROR_LINE_IN_USE", (long long)(VI_ERROR_LINE_IN_USE)},
    {"VI_ERROR_LINE_NRESERVED", (long long)(VI_ERROR_LINE_NRESERVED)},
    {"VI_ERROR_NSUP_MODE", (long long)(VI_ERROR_NSUP_MODE)},
    {"VI_ERROR_SRQ_NOCCURRED", (long long)(VI_ERROR_SRQ_NOCCURRED)},
    {"VI_ERROR_INV_SPACE", (long long)(VI_ERROR_INV_SPACE)},
    {"VI_ERROR_INV_OFFSET", (long long)(VI_ERROR_INV_OFFSET)},
    {"VI_ERROR_INV_WIDTH", (long long)(VI_ERROR_INV_WIDTH)},
    {"VI_ERROR_NSUP_OFFSET", (long long)(VI_ERROR_NSUP_OFFSET)},
    {"VI_ERROR_NSUP_VAR_WIDTH", (long long)(VI_ERROR_NSUP_VAR_WIDTH)},
    {"VI_ERROR_WINDOW_NMAPPED", (long long)(VI_ERROR_WINDOW_NMAPPED)},
    {"VI_ERROR_RESP_PENDING", (long long)(VI_ERROR_RESP_PENDING)},
    {"VI_ERROR_NLISTENERS", (long long)(VI_ERROR_NLISTENERS)},
    {"VI_ERROR_NCIC", (long long)(VI_ERROR_NCIC)},
    {"VI_ERROR_NSYS_CNTLR", (long long)(VI_ERROR_NSYS_CNTLR)},
    {"VI_ERROR_NSUP_OPER", (long long)(VI_ERROR_NSUP_OPER)},
    {"VI_ERROR_INTR_PENDING", (long long)(VI_ERROR_INTR_PENDING)},
    {"VI_ERROR_ASRL_PARITY", (long long)(VI_ERROR_ASRL_PARITY)},
    {"VI_ERROR_ASRL_FRAMING", (long long)(VI_ERROR_ASRL_FRAMING)},
    {"VI_ERROR_ASRL_OVERRUN", (long long)(VI_ERROR_ASRL_OVERRUN)},
    {"VI_ERROR_TRIG_NMAPPED", (long long)(VI_ERROR_TRIG_NMAPPED)},
    {"VI_ERROR_NSUP_ALIGN_OFFSET", (long long)(VI_ERROR_NSUP_ALIGN_OFFSET)},
    {"VI_ERROR_USER_BUF", (long long)(VI_ERROR_USER_BUF)},
    {"VI_ERROR_RSRC_BUSY", (long long)(VI_ERROR_RSRC_BUSY)},
    {"VI_ERROR_NSUP_WIDTH", (long long)(VI_ERROR_NSUP_WIDTH)},
    {"VI_ERROR_INV_PARAMETER", (long long)(VI_ERROR_INV_PARAMETER)},
    {"VI_ERROR_INV_PROT", (long long)(VI_ERROR_INV_PROT)},
    {"VI_ERROR_INV_SIZE", (long long)(VI_ERROR_INV_SIZE)},
    {"VI_ERROR_WINDOW_MAPPED", (long long)(VI_ERROR_WINDOW_MAPPED)},
    {"VI_ERROR_NIMPL_OPER", (long long)(VI_ERROR_NIMPL_OPER)},
    {"VI_ERROR_INV_LENGTH", (long long)(VI_ERROR_INV_LENGTH)},
    {"VI_ERROR_INV_MODE", (long long)(VI_ERROR_INV_MODE)},
    {"VI_ERROR_SESN_NLOCKED", (long long)(VI_ERROR_SESN_NLOCKED)},
    {"VI_ERROR_MEM_NSHARED", (long long)(VI_ERROR_MEM_NSHARED)},
    {"VI_ERROR_LIBRARY_NFOUND", (long long)(VI_ERROR_LIBRARY_NFOUND)},
    {"VI_ERROR_NSUP_INTR", (long long)(VI_ERROR_NSUP_INTR)},
    {"VI_ERROR_INV_LINE", (long long)(VI_ERROR_INV_LINE)},
    {"VI_ERROR_FILE_ACCESS", (long long)(VI_ERROR_FILE_ACCESS)},
    {"VI_ERROR_FILE_IO", (long long)(VI_ERROR_FILE_IO)},
    {"VI_ERROR_NSUP_LINE", (long long)(VI_ERROR_NSUP_LINE)},
    {"VI_ERROR_NSUP_MECH", (long long)(VI_ERROR_NSUP_MECH)},
    {"VI_ERROR_INTF_NUM_NCONFIG", (long long)(VI_ERROR_INTF_NUM_NCONFIG)},
    {"VI_ERROR_CONN_LOST", (long long)(VI_ERROR_CONN_LOST)},
    {"VI_ERROR_MACHINE_NAVAIL", (long long)(VI_ERROR_MACHINE_NAVAIL)},
    {"VI_ERROR_NPERMISSION", (long long)(VI_ERROR_NPERMISSION)},
    {"VI_ATTR_RSRC_CLASS", (long long)(VI_ATTR_RSRC_CLASS)},
    {"VI_ATTR_RSRC_NAME", (long long)(VI_ATTR_RSRC_NAME)},
    {"VI_ATTR_RSRC_IMPL_VERSION", (long long)(VI_ATTR_RSRC_IMPL_VERSION)},
    {"VI_ATTR_RSRC_LOCK_STATE", (long long)(VI_ATTR_RSRC_LOCK_STATE)},
    {"VI_ATTR_MAX_QUEUE_LENGTH", (long long)(VI_ATTR_MAX_QUEUE_LENGTH)},
    {"VI_ATTR_USER_DATA_32", (long long)(VI_ATTR_USER_DATA_32)},
    {"VI_ATTR_USER_DATA_64", (long long)(VI_ATTR_USER_DATA_64)},
    {"VI_ATTR_FDC_CHNL", (long long)(VI_ATTR_FDC_CHNL)},
    {"VI_ATTR_FDC_MODE", (long long)(VI_ATTR_FDC_MODE)},
    {"VI_ATTR_FDC_GEN_SIGNAL_EN", (long long)(VI_ATTR_FDC_GEN_SIGNAL_EN)},
    {"VI_ATTR_FDC_USE_PAIR", (long long)(VI_ATTR_FDC_USE_PAIR)},
    {"VI_ATTR_SEND_END_EN", (long long)(VI_ATTR_SEND_END_EN)},
    {"VI_ATTR_TERMCHAR", (long long)(VI_ATTR_TERMCHAR)},
    {"VI_ATTR_TMO_VALUE", (long long)(VI_ATTR_TMO_VALUE)},
    {"VI_ATTR_GPIB_READDR_EN", (long long)(VI_ATTR_GPIB_READDR_EN)},
    {"VI_ATTR_IO_PROT", (long long)(VI_ATTR_IO_PROT)},
    {"VI_ATTR_DMA_ALLOW_EN", (long long)(VI_ATTR_DMA_ALLOW_EN)},
    {"VI_ATTR_ASRL_BAUD", (long long)(VI_ATTR_ASRL_BAUD)},
    {"VI_ATTR_ASRL_DATA_BITS", (long long)(VI_ATTR_ASRL_DATA_BITS)},
    {"VI_ATTR_ASRL_PARITY", (long long)(VI_ATTR_ASRL_PARITY)},
    {"VI_ATTR_ASRL_STOP_BITS", (long long)(VI_ATTR_ASRL_STOP_BITS)},
    {"VI_ATTR_ASRL_FLOW_CNTRL", (long long)(VI_ATTR_ASRL_FLOW_CNTRL)},
    {"VI_ATTR_RD_BUF_OPER_MODE", (long long)(VI_ATTR_RD_BUF_OPER_MODE)},
    {"VI_ATTR_RD_BUF_SIZE", (long long)(VI_ATTR_RD_BUF_SIZE)},
    {"VI_ATTR_WR_BUF_OPER_MODE", (long long)(VI_ATTR_WR_BUF_OPER_MODE)},
    {"VI_ATTR_WR_BUF_SIZE", (long long)(VI_ATTR_WR_BUF_SIZE)},
    {"VI_ATTR_SUPPRESS_END_EN", (long long)(VI_ATTR_SUPPRESS_END_EN)},
    {"VI_ATTR_TERMCHAR_EN", (long long)(VI_ATTR_TERMCHAR_EN)},
    {"VI_ATTR_DEST_ACCESS_PRIV", (long long)(VI_ATTR_DEST_ACCESS_PRIV)},
    {"VI_ATTR_DEST_BYTE_ORDER", (long long)(VI_ATTR_DEST_BYTE_ORDER)},
    {"VI_ATTR_SRC_ACCESS_PRIV", (long long)(VI_ATTR_SRC_ACCESS_PRIV)},
    {"VI_ATTR_SRC_BYTE_ORDER", (long long)(VI_ATTR_SRC_BYTE_ORDER)},
    {"VI_ATTR_SRC_INCREMENT", (long long)(VI_ATTR_SRC_INCREMENT)},
    {"VI_ATTR_DEST_INCREMENT", (long long)(VI_ATTR_DEST_INCREMENT)},
    {"VI_ATTR_WIN_ACCESS_PRIV", (long long)(VI_ATTR_WIN_ACCESS_PRIV)},
    {"VI_ATTR_WIN_BYTE_ORDER", (long long)(VI_ATTR_WIN_BYTE_ORDER)},
    {"VI_ATTR_GPIB_ATN_STATE", (long long)(VI_ATTR_GPIB_ATN_STATE)},
    {"VI_ATTR_GPIB_ADDR_STATE", (long long)(VI_ATTR_GPIB_ADDR_STATE)},
    {"VI_ATTR_GPIB_CIC_STATE", (long long)(VI_ATTR_GPIB_CIC_STATE)},
    {"VI_ATTR_GPIB_NDAC_STATE", (long long)(VI_ATTR_GPIB_NDAC_STATE)},
    {"VI_ATTR_GPIB_SRQ_STATE", (long long)(VI_ATTR_GPIB_SRQ_STATE)},
    {"VI_ATTR_GPIB_SYS_CNTRL_STATE", (long long)(VI_ATTR_GPIB_SYS_CNTRL_STATE)},
    {"VI_ATTR_GPIB_HS488_CBL_LEN", (long long)(VI_ATTR_GPIB_HS488_CBL_LEN)},
    {"VI_ATTR_CMDR_LA", (long long)(VI_ATTR_CMDR_LA)},
    {"VI_ATTR_VXI_DEV_CLASS", (long long)(VI_ATTR_VXI_DEV_CLASS)},
    {"VI_ATTR_MAINFRAME_LA", (long long)(VI_ATTR_MAINFRAME_LA)},
    {"VI_ATTR_MANF_NAME", (long long)(VI_ATTR_MANF_NAME)},
    {"VI_ATTR_MODEL_NAME", (long long)(VI_ATTR_MODEL_NAME)},
    {"VI_ATTR_VXI_VME_INTR_STATUS", (long long)(VI_ATTR_VXI_VME_INTR_STATUS)},
    {"VI_ATTR_VXI_TRIG_STATUS", (long long)(VI_ATTR_VXI_TRIG_STATUS)},
    {"VI_ATTR_VXI_VME_SYSFAIL_STATE", (long long)(VI_ATTR_VXI_VME_SYSFAIL_STATE)},
    {"VI_ATTR_WIN_BASE_ADDR_32", (long long)(VI_ATTR_WIN_BASE_ADDR_32)},
    {"VI_ATTR_WIN_BASE_ADDR_64", (long long)(VI_ATTR_WIN_BASE_ADDR_64)},
    {"VI_ATTR_WIN_SIZE_32", (long long)(VI_ATTR_WIN_SIZE_32)},
    {"VI_ATTR_WIN_SIZE_64", (long long)(VI_ATTR_WIN_SIZE_64)},
    {"VI_ATTR_ASRL_AVAIL_NUM", (long long)(VI_ATTR_ASRL_AVAIL_NUM)},
    {"VI_ATTR_MEM_BASE_32", (long long)(VI_ATTR_MEM_BASE_32)},
    {"VI_ATTR_MEM_BASE_64", (long long)(VI_ATTR_MEM_BASE_64)},
    {"VI_ATTR_ASRL_CTS_STATE", (long long)(VI_ATTR_ASRL_CTS_STATE)},
    {"VI_ATTR_ASRL_DCD_STATE", (long long)(VI_ATTR_ASRL_DCD_STATE)},
    {"VI_ATTR_ASRL_DISCARD_NULL", (long long)(VI_ATTR_ASRL_DISCARD_NULL)},
    {"VI_ATTR_ASRL_DSR_STATE", (long long)(VI_ATTR_ASRL_DSR_STATE)},
    {"VI_ATTR_ASRL_DTR_STATE", (long long)(VI_ATTR_ASRL_DTR_STATE)},
    {"VI_ATTR_ASRL_END_IN", (long long)(VI_ATTR_ASRL_END_IN)},
    {"VI_ATTR_ASRL_END_OUT", (long long)(VI_ATTR_ASRL_END_OUT)},
    {"VI_ATTR_ASRL_REPLACE_CHAR", (long long)(VI_ATTR_ASRL_REPLACE_CHAR)},
    {"VI_ATTR_ASRL_RI_STATE", (long long)(VI_ATTR_ASRL_RI_STATE)},
    {"VI_ATTR_ASRL_RTS_STATE", (long long)(VI_ATTR_ASRL_RTS_STATE)},
    {"VI_ATTR_ASRL_XON_CHAR", (long long)(VI_ATTR_ASRL_XON_CHAR)},
    {"VI_ATTR_ASRL_XOFF_CHAR", (long long)(VI_ATTR_ASRL_XOFF_CHAR)},
    {"VI_ATTR_WIN_ACCESS", (long long)(VI_ATTR_WIN_ACCESS)},
    {"VI_ATTR_RM_SESSION", (long long)(VI_ATTR_RM_SESSION)},
    {"VI_ATTR_VXI_LA", (long long)(VI_ATTR_VXI_LA)},
    {"VI_ATTR_MANF_ID", (long long)(VI_ATTR_MANF_ID)},
    {"VI_ATTR_MEM_SIZE_32", (long long)(VI_ATTR_MEM_SIZE_32)},
    {"VI_ATTR_MEM_SIZE_64", (long long)(VI_ATTR_MEM_SIZE_64)},
    {"VI_ATTR_MEM_SPACE", (long long)(VI_ATTR_MEM_SPACE)},
    {"VI_ATTR_MODEL_CODE", (long long)(VI_ATTR_MODEL_CODE)},
    {"VI_ATTR_SLOT", (long long)(VI_ATTR_SLOT)},
    {"VI_ATTR_INTF_INST_NAME", (long long)(VI_ATTR_INTF_INST_NAME)},
    {"VI_ATTR_IMMEDIATE_SERV", (long long)(VI_ATTR_IMMEDIATE_SERV)},
    {"VI_ATTR_INTF_PARENT_NUM", (long long)(VI_ATTR_INTF_PARENT_NUM)},
    {"VI_ATTR_RSRC_SPEC_VERSION", (long long)(VI_ATTR_RSRC_SPEC_VERSION)},
    {"VI_ATTR_INTF_TYPE", (long long)(VI_ATTR_INTF_TYPE)},
    {"VI_ATTR_GPIB_PRIMARY_ADDR", (long long)(VI_ATTR_GPIB_PRIMARY_ADDR)},
    {"VI_ATTR_GPIB_SECONDARY_ADDR", (long long)(VI_ATTR_GPIB_SECONDARY_ADDR)},
    {"VI_ATTR_RSRC_MANF_NAME", (long long)(VI_ATTR_RSRC_MANF_NAME)},
    {"VI_ATTR_RSRC_MANF_ID", (long long)(VI_ATTR_RSRC_MANF_ID)},
    {"VI_ATTR_INTF_NUM", (long long)(VI_ATTR_INTF_NUM)},
    {"VI_ATTR_TRIG_ID", (long long)(VI_ATTR_TRIG_ID)},
    {"VI_ATTR_GPIB_REN_STATE", (long long)(VI_ATTR_GPIB_REN_STATE)},
    {"VI_ATTR_GPIB_UNADDR_EN", (long long)(VI_ATTR_GPIB_UNADDR_EN)},
    {"VI_ATTR_DEV_STATUS_BYTE", (long long)(VI_ATTR_DEV_STATUS_BYTE)},
    {"VI_ATTR_FILE_APPEND_EN", (long long)(VI_ATTR_FILE_APPEND_EN)},
    {"VI_ATTR_VXI_TRIG_SUPPORT", (long long)(VI_ATTR_VXI_TRIG_SUPPORT)},
    {"VI_ATTR_TCPIP_ADDR", (long long)(VI_ATTR_TCPIP_ADDR)},
    {"VI_ATTR_TCPIP_HOSTNAME", (long long)(VI_ATTR_TCPIP_HOSTNAME)},
    {"VI_ATTR_TCPIP_PORT", (long long)(VI_ATTR_TCPIP_PORT)},
    {"VI_ATTR_TCPIP_DEVICE_NAME", (long long)(VI_ATTR_TCPIP_DEVICE_NAME)},
    {"VI_ATTR_TCPIP_NODELAY", (long long)(VI_ATTR_TCPIP_NODELAY)},
    {"VI_ATTR_TCPIP_KEEPALIVE", (long long)(VI_ATTR_TCPIP_KEEPALIVE)},
    {"VI_ATTR_TCPIP_HISLIP_OVERLAP_EN", (long long)(VI_ATTR_TCPIP_HISLIP_OVERLAP_EN)},
    {"VI_ATTR_TCPIP_HISLIP_VERSION", (long long)(VI_ATTR_TCPIP_HISLIP_VERSION)},
    {"VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB", (long long)(VI_ATTR_TCPIP_HISLIP_MAX_MESSAGE_KB)},
    {"VI_ATTR_TCPIP_IS_HISLIP", (long long)(VI_ATTR_TCPIP_IS_HISLIP)},
    {"VI_ATTR_4882_COMPLIANT", (long long)(VI_ATTR_4882_COMPLIANT)},
    {"VI_ATTR_USB_SERIAL_NUM", (long long)(VI_ATTR_USB_SERIAL_NUM)},
    {"VI_ATTR_USB_INTFC_NUM", (long long)(VI_ATTR_USB_INTFC_NUM)},
    {"VI_ATTR_USB_PROTOCOL", (long long)(VI_ATTR_USB_PROTOCOL)},
    {"VI_ATTR_USB_MAX_INTR_SIZE", (long long)(VI_ATTR_USB_MAX_INTR_SIZE)},
    {"VI_ATTR_USB_BULK_OUT_PIPE", (long long)(VI_ATTR_USB_BULK_OUT_PIPE)},
    {"VI_ATTR_USB_BULK_IN_PIPE", (long long)(VI_ATTR_USB_BULK_IN_PIPE)},
    {"VI_ATTR_USB_INTR_IN_PIPE", (long long)(VI_ATTR_USB_INTR_IN_PIPE)},
    {"VI_ATTR_USB_CLASS", (long long)(VI_ATTR_USB_CLASS)},
    {"VI_ATTR_USB_SUBCLASS", (long long)(VI_ATTR_USB_SUBCLASS)},
    {"VI_ATTR_USB_ALT_SETTING", (long long)(VI_ATTR_USB_ALT_SETTING)},
    {"VI_ATTR_USB_END_IN", (long long)(VI_ATTR_USB_END_IN)},
    {"VI_ATTR_USB_NUM_INTFCS", (long long)(VI_ATTR_USB_NUM_INTFCS)},
    {"VI_ATTR_USB_NUM_PIPES", (long long)(VI_ATTR_USB_NUM_PIPES)},
    {"VI_ATTR_USB_BULK_OUT_STATUS", (long long)(VI_ATTR_USB_BULK_OUT_STATUS)},
    {"VI_ATTR_USB_BULK_IN_STATUS", (long long)(VI_ATTR_USB_BULK_IN_STATUS)},
    {"VI_ATTR_USB_INTR_IN_STATUS", (long long)(VI_ATTR_USB_INTR_IN_STATUS)},
    {"VI_ATTR_USB_CTRL_PIPE", (long long)(VI_ATTR_USB_CTRL_PIPE)},
    {"VI_ATTR_ASRL_CONNECTED", (long long)(VI_ATTR_ASRL_CONNECTED)},
    {"VI_ATTR_ASRL_BREAK_STATE", (long long)(VI_ATTR_ASRL_BREAK_STATE)},
    {"VI_ATTR_ASRL_BREAK_LEN", (long long)(VI_ATTR_ASRL_BREAK_LEN)},
    {"VI_ATTR_ASRL_ALLOW_TRANSMIT", (long long)(VI_ATTR_ASRL_ALLOW_TRANSMIT)},
    {"VI_ATTR_ASRL_WIRE_MODE", (long long)(VI_ATTR_ASRL_WIRE_MODE)},
    {"VI_ATTR_PXI_DEV_NUM", (long long)(VI_ATTR_PXI_DEV_NUM)},
    {"VI_ATTR_PXI_FUNC_NUM", (long long)(VI_ATTR_PXI_FUNC_NUM)},
    {"VI_ATTR_PXI_SUB_MANF_ID", (long long)(VI_ATTR_PXI_SUB_MANF_ID)},
    {"VI_ATTR_PXI_SUB_MODEL_CODE", (long long)(VI_ATTR_PXI_SUB_MODEL_CODE)},
    {"VI_ATTR_PXI_BUS_NUM", (long long)(VI_ATTR_PXI_BUS_NUM)},
    {"VI_ATTR_PXI_CHASSIS", (long long)(VI_ATTR_PXI_CHASSIS)},
    {"VI_ATTR_PXI_SLOTPATH", (long long)(VI_ATTR_PXI_SLOTPATH)},
    {"VI_ATTR_PXI_SLOT_LBUS_LEFT", (long long)(VI_ATTR_PXI_SLOT_LBUS_LEFT)},
    {"VI_ATTR_PXI_SLOT_LBUS_RIGHT", (long long)(VI_ATTR_PXI_SLOT_LBUS_RIGHT)},
    {"VI_ATTR_PXI_TRIG_BUS", (long long)(VI_ATTR_PXI_TRIG_BUS)},
    {"VI_ATTR_PXI_STAR_TRIG_BUS", (long long)(VI_ATTR_PXI_STAR_TRIG_BUS)},
    {"VI_ATTR_PXI_STAR_TRIG_LINE", (long long)(VI_ATTR_PXI_STAR_TRIG_LINE)},
    {"VI_ATTR_PXI_SRC_TRIG_BUS", (long long)(VI_ATTR_PXI_SRC_TRIG_BUS)},
    {"VI_ATTR_PXI_DEST_TRIG_BUS", (long long)(VI_ATTR_PXI_DEST_TRIG_BUS)},
    {"VI_ATTR_PXI_MEM_TYPE_BAR0", (long long)(VI_ATTR_PXI_MEM_TYPE_BAR0)},
    {"VI_ATTR_PXI_MEM_TYPE_BAR1", (long long)(VI_ATTR_PXI_MEM_TYPE_BAR1)},
    {"VI_ATTR_PXI_MEM_TYPE_BAR2", (long long)(VI_ATTR_PXI_MEM_TYPE_BAR2)},
    {"VI_ATTR_PXI_MEM_TYPE_BAR3", (long long)(VI_ATTR_PXI_MEM_TYPE_BAR3)},
    {"VI_ATTR_PXI_MEM_TYPE_BAR4", (long long)(VI_ATTR_PXI_MEM_TYPE_BAR4)},
    {"VI_ATTR_PXI_MEM_TYPE_BAR5", (long long)(VI_ATTR_PXI_MEM_TYPE_BAR5)},
    {"VI_ATTR_PXI_MEM_BASE_BAR0_32", (long long)(VI_ATTR_PXI_MEM_BASE_BAR0_32)},
    {"VI_ATTR_PXI_MEM_BASE_BAR1_32", (long long)(VI_ATTR_PXI_MEM_BASE_BAR1_32)},
    {"VI_ATTR_PXI_MEM_BASE_BAR2_32", (long long)(VI_ATTR_PXI_MEM_BASE_BAR2_32)},
    {"VI_ATTR_PXI_MEM_BASE_BAR3_32", (long long)(VI_ATTR_PXI_MEM_BASE_BAR3_32)},
    {"VI_ATTR_PXI_MEM_BASE_BAR4_32", (long long)(VI_ATTR_PXI_MEM_BASE_BAR4_32)},
    {"VI_ATTR_PXI_MEM_BASE_BAR5_32", (long long)(VI_ATTR_PXI_MEM_BASE_BAR5_32)},
    {"VI_ATTR_PXI_MEM_BASE_BAR0_64", (long long)(VI_ATTR_PXI_MEM_BASE_BAR0_64)},
    {"VI_ATTR_PXI_MEM_BASE_BAR1_64", (long long)(VI_ATTR_PXI_MEM_BASE_BAR1_64)},
    {"VI_ATTR_PXI_MEM_BASE_BAR2_64", (long long)(VI_ATTR_PXI_MEM_BASE_BAR2_64)},
    {"VI_ATTR_PXI_MEM_BASE_BAR3_64", (long long)(VI_ATTR_PXI_MEM_BASE_BAR3_64)},
    {"VI_ATTR_PXI_MEM_BASE_BAR4_64", (long long)(VI_ATTR_PXI_MEM_BASE_BAR4_64)},
    {"VI_ATTR_PXI_MEM_BASE_BAR5_64", (long long)(VI_ATTR_PXI_MEM_BASE_BAR5_64)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR0_32", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR0_32)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR1_32", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR1_32)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR2_32", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR2_32)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR3_32", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR3_32)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR4_32", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR4_32)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR5_32", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR5_32)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR0_64", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR0_64)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR1_64", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR1_64)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR2_64", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR2_64)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR3_64", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR3_64)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR4_64", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR4_64)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR5_64", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR5_64)},
    {"VI_ATTR_PXI_IS_EXPRESS", (long long)(VI_ATTR_PXI_IS_EXPRESS)},
    {"VI_ATTR_PXI_SLOT_LWIDTH", (long long)(VI_ATTR_PXI_SLOT_LWIDTH)},
    {"VI_ATTR_PXI_MAX_LWIDTH", (long long)(VI_ATTR_PXI_MAX_LWIDTH)},
    {"VI_ATTR_PXI_ACTUAL_LWIDTH", (long long)(VI_ATTR_PXI_ACTUAL_LWIDTH)},
    {"VI_ATTR_PXI_DSTAR_BUS", (long long)(VI_ATTR_PXI_DSTAR_BUS)},
    {"VI_ATTR_PXI_DSTAR_SET", (long long)(VI_ATTR_PXI_DSTAR_SET)},
    {"VI_ATTR_JOB_ID", (long long)(VI_ATTR_JOB_ID)},
    {"VI_ATTR_EVENT_TYPE", (long long)(VI_ATTR_EVENT_TYPE)},
    {"VI_ATTR_SIGP_STATUS_ID", (long long)(VI_ATTR_SIGP_STATUS_ID)},
    {"VI_ATTR_RECV_TRIG_ID", (long long)(VI_ATTR_RECV_TRIG_ID)},
    {"VI_ATTR_INTR_STATUS_ID", (long long)(VI_ATTR_INTR_STATUS_ID)},
    {"VI_ATTR_STATUS", (long long)(VI_ATTR_STATUS)},
    {"VI_ATTR_RET_COUNT_32", (long long)(VI_ATTR_RET_COUNT_32)},
    {"VI_ATTR_BUFFER", (long long)(VI_ATTR_BUFFER)},
    {"VI_ATTR_RET_COUNT_64", (long long)(VI_ATTR_RET_COUNT_64)},
    {"VI_ATTR_RECV_INTR_LEVEL", (long long)(VI_ATTR_RECV_INTR_LEVEL)},
    {"VI_ATTR_OPER_NAME", (long long)(VI_ATTR_OPER_NAME)},
    {"VI_ATTR_VXI_TRIG_LINES_EN", (long long)(VI_ATTR_VXI_TRIG_LINES_EN)},
    {"VI_ATTR_VXI_TRIG_DIR", (long long)(VI_ATTR_VXI_TRIG_DIR)},
    {"VI_ATTR_GPIB_RECV_CIC_STATE", (long long)(VI_ATTR_GPIB_RECV_CIC_STATE)},
    {"VI_ATTR_RECV_TCPIP_ADDR", (long long)(VI_ATTR_RECV_TCPIP_ADDR)},
    {"VI_ATTR_USB_RECV_INTR_SIZE", (long long)(VI_ATTR_USB_RECV_INTR_SIZE)},
    {"VI_ATTR_USB_RECV_INTR_DATA", (long long)(VI_ATTR_USB_RECV_INTR_DATA)},
    {"VI_ATTR_PXI_RECV_INTR_SEQ", (long long)(VI_ATTR_PXI_RECV_INTR_SEQ)},
    {"VI_ATTR_PXI_RECV_INTR_DATA", (long long)(VI_ATTR_PXI_RECV_INTR_DATA)},
    {"VI_ATTR_USER_DATA", (long long)(VI_ATTR_USER_DATA)},
    {"VI_ATTR_RET_COUNT", (long long)(VI_ATTR_RET_COUNT)},
    {"VI_ATTR_WIN_BASE_ADDR", (long long)(VI_ATTR_WIN_BASE_ADDR)},
    {"VI_ATTR_WIN_SIZE", (long long)(VI_ATTR_WIN_SIZE)},
    {"VI_ATTR_MEM_BASE", (long long)(VI_ATTR_MEM_BASE)},
    {"VI_ATTR_MEM_SIZE", (long long)(VI_ATTR_MEM_SIZE)},
    {"VI_ATTR_PXI_MEM_BASE_BAR0", (long long)(VI_ATTR_PXI_MEM_BASE_BAR0)},
    {"VI_ATTR_PXI_MEM_BASE_BAR1", (long long)(VI_ATTR_PXI_MEM_BASE_BAR1)},
    {"VI_ATTR_PXI_MEM_BASE_BAR2", (long long)(VI_ATTR_PXI_MEM_BASE_BAR2)},
    {"VI_ATTR_PXI_MEM_BASE_BAR3", (long long)(VI_ATTR_PXI_MEM_BASE_BAR3)},
    {"VI_ATTR_PXI_MEM_BASE_BAR4", (long long)(VI_ATTR_PXI_MEM_BASE_BAR4)},
    {"VI_ATTR_PXI_MEM_BASE_BAR5", (long long)(VI_ATTR_PXI_MEM_BASE_BAR5)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR0", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR0)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR1", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR1)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR2", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR2)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR3", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR3)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR4", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR4)},
    {"VI_ATTR_PXI_MEM_SIZE_BAR5", (long long)(VI_ATTR_PXI_MEM_SIZE_BAR5)},
    {"VI_EVENT_IO_COMPLETION", (long long)(VI_EVENT_IO_COMPLETION)},
    {"VI_EVENT_TRIG", (long long)(VI_EVENT_TRIG)},
    {"VI_EVENT_SERVICE_REQ", (long long)(VI_EVENT_SERVICE_REQ)},
    {"VI_EVENT_CLEAR", (long long)(VI_EVENT_CLEAR)},
    {"VI_EVENT_EXCEPTION", (long long)(VI_EVENT_EXCEPTION)},
    {"VI_EVENT_GPIB_CIC", (long long)(VI_EVENT_GPIB_CIC)},
    {"VI_EVENT_GPIB_TALK", (long long)(VI_EVENT_GPIB_TALK)},
    {"VI_EVENT_GPIB_LISTEN", (long long)(VI_EVENT_GPIB_LISTEN)},
    {"VI_EVENT_VXI_VME_SYSFAIL", (long long)(VI_EVENT_VXI_VME_SYSFAIL)},
    {"VI_EVENT_VXI_VME_SYSRESET", (long long)(VI_EVENT_VXI_VME_SYSRESET)},
    {"VI_EVENT_VXI_SIGP", (long long)(VI_EVENT_VXI_SIGP)},
    {"VI_EVENT_VXI_VME_INTR", (long long)(VI_EVENT_VXI_VME_INTR)},
    {"VI_EVENT_PXI_INTR", (long long)(VI_EVENT_PXI_INTR)},
    {"VI_EVENT_ASRL_BREAK", (long long)(VI_EVENT_ASRL_BREAK)},
    {"VI_EVENT_ASRL_TERMCHAR", (long long)(VI_EVENT_ASRL_TERMCHAR)},
    {"VI_EVENT_ASRL_CTS", (long long)(VI_EVENT_ASRL_CTS)},
    {"VI_EVENT_ASRL_DSR", (long long)(VI_EVENT_ASRL_DSR)},
    {"VI_EVENT_ASRL_DCD", (long long)(VI_EVENT_ASRL_DCD)},
    {"VI_EVENT_ASRL_RI", (long long)(VI_EVENT_ASRL_RI)},
    {"VI_EVENT_ASRL_CHAR", (long long)(VI_EVENT_ASRL_CHAR)},
    {"VI_EVENT_TCPIP_CONNECT", (long long)(VI_EVENT_TCPIP_CONNECT)},
    {"VI_EVENT_USB_INTR", (long long)(VI_EVENT_USB_INTR)},
    {"VI_ALL_ENABLED_EVENTS", (long long)(VI_ALL_ENABLED_EVENTS)},
    {"VI_TMO_IMMEDIATE", (long long)(VI_TMO_IMMEDIATE)},
    {"VI_TMO_INFINITE", (long long)(VI_TMO_INFINITE)},
    {"VI_NO_LOCK", (long long)(VI_NO_LOCK)},
    {"VI_EXCLUSIVE_LOCK", (long long)(VI_EXCLUSIVE_LOCK)},
    {"VI_SHARED_LOCK", (long long)(VI_SHARED_LOCK)},
    {"VI_LOAD_CONFIG", (long long)(VI_LOAD_CONFIG)},
    {"VI_NO_SEC_ADDR", (long long)(VI_NO_SEC_ADDR)},
    {"VI_ASRL_PAR_NONE", (long long)(VI_ASRL_PAR_NONE)},
    {"VI_ASRL_PAR_ODD", (long long)(VI_ASRL_PAR_ODD)},
    {"VI_ASRL_PAR_EVEN", (long long)(VI_ASRL_PAR_EVEN)},
    {"VI_ASRL_PAR_MARK", (long long)(VI_ASRL_PAR_MARK)},
    {"VI_ASRL_PAR_SPACE", (long long)(VI_ASRL_PAR_SPACE)},
    {"VI_ASRL_STOP_ONE", (long long)(VI_ASRL_STOP_ONE)},
    {"VI_ASRL_STOP_ONE5", (long long)(VI_ASRL_STOP_ONE5)},
    {"VI_ASRL_STOP_TWO", (long long)(VI_ASRL_STOP_TWO)},
    {"VI_ASRL_FLOW_NONE", (long long)(VI_ASRL_FLOW_NONE)},
    {"VI_ASRL_FLOW_XON_XOFF", (long long)(VI_ASRL_FLOW_XON_XOFF)},
    {"VI_ASRL_FLOW_RTS_CTS", (long long)(VI_ASRL_FLOW_RTS_CTS)},
    {"VI_ASRL_FLOW_DTR_DSR", (long long)(VI_ASRL_FLOW_DTR_DSR)},
    {"VI_ASRL_END_NONE", (long long)(VI_ASRL_END_NONE)},
    {"VI_ASRL_END_LAST_BIT", (long long)(VI_ASRL_END_LAST_BIT)},
    {"VI_ASRL_END_TERMCHAR", (long long)(VI_ASRL_END_TERMCHAR)},
    {"VI_ASRL_END_BREAK", (long long)(VI_ASRL_END_BREAK)},
    {"VI_ASRL_WIRE_485_4", (long long)(VI_ASRL_WIRE_485_4)},
    {"VI_ASRL_WIRE_485_2_DTR_ECHO", (long long)(VI_ASRL_WIRE_485_2_DTR_ECHO)},
    {"VI_ASRL_WIRE_485_2_DTR_CTRL", (long long)(VI_ASRL_WIRE_485_2_DTR_CTRL)},
    {"VI_ASRL_WIRE_485_2_AUTO", (long long)(VI_ASRL_WIRE_485_2_AUTO)},
    {"VI_ASRL_WIRE_232_DTE", (long long)(VI_ASRL_WIRE_232_DTE)},
    {"VI_ASRL_WIRE_232_DCE", (long long)(VI_ASRL_WIRE_232_DCE)},
    {"VI_ASRL_WIRE_232_AUTO", (long long)(VI_ASRL_WIRE_232_AUTO)},
    {"VI_STATE_ASSERTED", (long long)(VI_STATE_ASSERTED)},
    {"VI_STATE_UNASSERTED", (long long)(VI_STATE_UNASSERTED)},
    {"VI_STATE_UNKNOWN", (long long)(VI_STATE_UNKNOWN)},
    {"VI_BIG_ENDIAN", (long long)(VI_BIG_ENDIAN)},
    {"VI_LITTLE_ENDIAN", (long long)(VI_LITTLE_ENDIAN)},
    {"VI_DATA_PRIV", (long long)(VI_DATA_PRIV)},
    {"VI_DATA_NPRIV", (long long)(VI_DATA_NPRIV)},
    {"VI_PROG_PRIV", (long long)(VI_PROG_PRIV)},
    {"VI_PROG_NPRIV", (long long)(VI_PROG_NPRIV)},
    {"VI_BLCK_PRIV", (long long)(VI_BLCK_PRIV)},
    {"VI_BLCK_NPRIV", (long long)(VI_BLCK_NPRIV)},
    {"VI_D64_PRIV", (long long)(VI_D64_PRIV)},
    {"VI_D64_NPRIV", (long long)(VI_D64_NPRIV)},
    {"VI_D64_2EVME", (long long)(VI_D64_2EVME)},
    {"VI_D64_SST160", (long long)(VI_D64_SST160)},
    {"VI_D64_SST267", (long long)(VI_D64_SST267)},
    {"VI_D64_SST320", (long long)(VI_D64_SST320)},
    {"VI_WIDTH_8", (long long)(VI_WIDTH_8)},
    {"VI_WIDTH_16", (long long)(VI_WIDTH_16)},
    {"VI_WIDTH_32", (long long)(VI_WIDTH_32)},
    {"VI_WIDTH_64", (long long)(VI_WIDTH_64)},
    {"VI_QUEUE", (long long)(VI_QUEUE)},
    {"VI_HNDLR", (long long)(VI_HNDLR)},
    {"VI_SUSPEND_HNDLR", (long long)(VI_SUSPEND_HNDLR)},
    {"VI_ALL_MECH", (long long)(VI_ALL_MECH)},
    {"VI_ANY_HNDLR", (long long)(VI_ANY_HNDLR)},
    {"VI_TRIG_ALL", (long long)(VI_TRIG_ALL)},
    {"VI_TRIG_SW", (long long)(VI_TRIG_SW)},
    {"VI_TRIG_TTL0", (long long)(VI_TRIG_TTL0)},
    {"VI_TRIG_TTL1", (long long)(VI_TRIG_TTL1)},
    {"VI_TRIG_TTL2", (long long)(VI_TRIG_TTL2)},
    {"VI_TRIG_TTL3", (long long)(VI_TRIG_TTL3)},
    {"VI_TRIG_TTL4", (long long)(VI_TRIG_TTL4)},
    {"VI_TRIG_TTL5", (long long)(VI_TRIG_TTL5)},
    {"VI_TRIG_TTL6", (long long)(VI_TRIG_TTL6)},
    {"VI_TRIG_TTL7", (long long)(VI_TRIG_TTL7)},
    {"VI_TRIG_ECL0", (long long)(VI_TRIG_ECL0)},
    {"VI_TRIG_ECL1", (long long)(VI_TRIG_ECL1)},
    {"VI_TRIG_ECL2", (long long)(VI_TRIG_ECL2)},
    {"VI_TRIG_ECL3", (long long)(VI_TRIG_ECL3)},
    {"VI_TRIG_ECL4", (long long)(VI_TRIG_ECL4)},
    {"VI_TRIG_ECL5", (long long)(VI_TRIG_ECL5)},
    {"VI_TRIG_STAR_SLOT1", (long long)(VI_TRIG_STAR_SLOT1)},
    {"VI_TRIG_STAR_SLOT2", (long long)(VI_TRIG_STAR_SLOT2)},
    {"VI_TRIG_STAR_SLOT3", (long long)(VI_TRIG_STAR_SLOT3)},
    {"VI_TRIG_STAR_SLOT4", (long long)(VI_TRIG_STAR_SLOT4)},
    {"VI_TRIG_STAR_SLOT5", (long long)(VI_TRIG_STAR_SLOT5)},
    {"VI_TRIG_STAR_SLOT6", (long long)(VI_TRIG_STAR_SLOT6)},
    {"VI_TRIG_STAR_SLOT7", (long long)(VI_TRIG_STAR_SLOT7)},
    {"VI_TRIG_STAR_SLOT8", (long long)(VI_TRIG_STAR_SLOT8)},
    {"VI_TRIG_STAR_SLOT9", (long long)(VI_TRIG_STAR_SLOT9)},
    {"VI_TRIG_STAR_SLOT10", (long long)(VI_TRIG_STAR_SLOT10)},
    {"VI_TRIG_STAR_SLOT11", (long long)(VI_TRIG_STAR_SLOT11)},
    {"VI_TRIG_STAR_SLOT12", (long long)(VI_TRIG_STAR_SLOT12)},
    {"VI_TRIG_STAR_INSTR", (long long)(VI_TRIG_STAR_INSTR)},
    {"VI_TRIG_PANEL_IN", (long long)(VI_TRIG_PANEL_IN)},
    {"VI_TRIG_PANEL_OUT", (long long)(VI_TRIG_PANEL_OUT)},
    {"VI_TRIG_STAR_VXI0", (long long)(VI_TRIG_STAR_VXI0)},
    {"VI_TRIG_STAR_VXI1", (long long)(VI_TRIG_STAR_VXI1)},
    {"VI_TRIG_STAR_VXI2", (long long)(VI_TRIG_STAR_VXI2)},
    {"VI_TRIG_TTL8", (long long)(VI_TRIG_TTL8)},
    {"VI_TRIG_TTL9", (long long)(VI_TRIG_TTL9)},
    {"VI_TRIG_TTL10", (long long)(VI_TRIG_TTL10)},
    {"VI_TRIG_TTL11", (long long)(VI_TRIG_TTL11)},
    {"VI_TRIG_PROT_DEFAULT", (long long)(VI_TRIG_PROT_DEFAULT)},
    {"VI_TRIG_PROT_ON", (long long)(VI_TRIG_PROT_ON)},
    {"VI_TRIG_PROT_OFF", (long long)(VI_TRIG_PROT_OFF)},
    {"VI_TRIG_PROT_SYNC", (long long)(VI_TRIG_PROT_SYNC)},
    {"VI_TRIG_PROT_RESERVE", (long long)(VI_TRIG_PROT_RESERVE)},
    {"VI_TRIG_PROT_UNRESERVE", (long long)(VI_TRIG_PROT_UNRESERVE)},
    {"VI_READ_BUF", (long long)(VI_READ_BUF)},
    {"VI_WRITE_BUF", (long long)(VI_WRITE_BUF)},
    {"VI_READ_BUF_DISCARD", (long long)(VI_READ_BUF_DISCARD)},
    {"VI_WRITE_BUF_DISCARD", (long long)(VI_WRITE_BUF_DISCARD)},
    {"VI_IO_IN_BUF", (long long)(VI_IO_IN_BUF)},
    {"VI_IO_OUT_BUF", (long long)(VI_IO_OUT_BUF)},
    {"VI_IO_IN_BUF_DISCARD", (long long)(VI_IO_IN_BUF_DISCARD)},
    {"VI_IO_OUT_BUF_DISCARD", (long long)(VI_IO_OUT_BUF_DISCARD)},
    {"VI_FLUSH_ON_ACCESS", (long long)(VI_FLUSH_ON_ACCESS)},
    {"VI_FLUSH_WHEN_FULL", (long long)(VI_FLUSH_WHEN_FULL)},
    {"VI_FLUSH_DISABLE", (long long)(VI_FLUSH_DISABLE)},
    {"VI_NMAPPED", (long long)(VI_NMAPPED)},
    {"VI_USE_OPERS", (long long)(VI_USE_OPERS)},
    {"VI_DEREF_ADDR", (long long)(VI_DEREF_ADDR)},
    {"VI_DEREF_ADDR_BYTE_SWAP", (long long)(VI_DEREF_ADDR_BYTE_SWAP)},
    {"VI_UNKNOWN_LA", (long long)(VI_UNKNOWN_LA)},
    {"VI_UNKNOWN_SLOT", (long long)(VI_UNKNOWN_SLOT)},
    {"VI_UNKNOWN_LEVEL", (long long)(VI_UNKNOWN_LEVEL)},
    {"VI_UNKNOWN_CHASSIS", (long long)(VI_UNKNOWN_CHASSIS)},
    {"VI_INTF_GPIB", (long long)(VI_INTF_GPIB)},
    {"VI_INTF_VXI", (long long)(VI_INTF_VXI)},
    {"VI_INTF_GPIB_VXI", (long long)(VI_INTF_GPIB_VXI)},
    {"VI_INTF_ASRL", (long long)(VI_INTF_ASRL)},
    {"VI_INTF_PXI", (long long)(VI_INTF_PXI)},
    {"VI_INTF_TCPIP", (long long)(VI_INTF_TCPIP)},
    {"VI_INTF_USB", (long long)(VI_INTF_USB)},
    {"VI_PROT_NORMAL", (long long)(VI_PROT_NORMAL)},
    {"VI_PROT_FDC", (long long)(VI_PROT_FDC)},
    {"VI_PROT_HS488", (long long)(VI_PROT_HS488)},
    {"VI_PROT_4882_STRS", (long long)(VI_PROT_4882_STRS)},
    {"VI_PROT_USBTMC_VENDOR", (long long)(VI_PROT_USBTMC_VENDOR)},
    {"VI_FDC_NORMAL", (long long)(VI_FDC_NORMAL)},
    {"VI_FDC_STREAM", (long long)(VI_FDC_STREAM)},
    {"VI_LOCAL_SPACE", (long long)(VI_LOCAL_SPACE)},
    {"VI_A16_SPACE", (long long)(VI_A16_SPACE)},
    {"VI_A24_SPACE", (long long)(VI_A24_SPACE)},
    {"VI_A32_SPACE", (long long)(VI_A32_SPACE)},
    {"VI_A64_SPACE", (long long)(VI_A64_SPACE)},
    {"VI_PXI_ALLOC_SPACE", (long long)(VI_PXI_ALLOC_SPACE)},
    {"VI_PXI_CFG_SPACE", (long long)(VI_PXI_CFG_SPACE)},
    {"VI_PXI_BAR0_SPACE", (long long)(VI_PXI_BAR0_SPACE)},
    {"VI_PXI_BAR1_SPACE", (long long)(VI_PXI_BAR1_SPACE)},
    {"VI_PXI_BAR2_SPACE", (long long)(VI_PXI_BAR2_SPACE)},
    {"VI_PXI_BAR3_SPACE", (long long)(VI_PXI_BAR3_SPACE)},
    {"VI_PXI_BAR4_SPACE", (long long)(VI_PXI_BAR4_SPACE)},
    {"VI_PXI_BAR5_SPACE", (long long)(VI_PXI_BAR5_SPACE)},
    {"VI_OPAQUE_SPACE", (long long)(VI_OPAQUE_SPACE)},
    {"VI_PXI_ADDR_NONE", (long long)(VI_PXI_ADDR_NONE)},
    {"VI_PXI_ADDR_MEM", (long long)(VI_PXI_ADDR_MEM)},
    {"VI_PXI_ADDR_IO", (long long)(VI_PXI_ADDR_IO)},
    {"VI_PXI_ADDR_CFG", (long long)(VI_PXI_ADDR_CFG)},
    {"VI_PXI_LBUS_UNKNOWN", (long long)(VI_PXI_LBUS_UNKNOWN)},
    {"VI_PXI_LBUS_NONE", (long long)(VI_PXI_LBUS_NONE)},
    {"VI_PXI_LBUS_STAR_TRIG_BUS_0", (long long)(VI_PXI_LBUS_STAR_TRIG_BUS_0)},
    {"VI_PXI_LBUS_STAR_TRIG_BUS_1", (long long)(VI_PXI_LBUS_STAR_TRIG_BUS_1)},
    {"VI_PXI_LBUS_STAR_TRIG_BUS_2", (long long)(VI_PXI_LBUS_STAR_TRIG_BUS_2)},
    {"VI_PXI_LBUS_STAR_TRIG_BUS_3", (long long)(VI_PXI_LBUS_STAR_TRIG_BUS_3)},
    {"VI_PXI_LBUS_STAR_TRIG_BUS_4", (long long)(VI_PXI_LBUS_STAR_TRIG_BUS_4)},
    {"VI_PXI_LBUS_STAR_TRIG_BUS_5", (long long)(VI_PXI_LBUS_STAR_TRIG_BUS_5)},
    {"VI_PXI_LBUS_STAR_TRIG_BUS_6", (long long)(VI_PXI_LBUS_STAR_TRIG_BUS_6)},
    {"VI_PXI_LBUS_STAR_TRIG_BUS_7", (long long)(VI_PXI_LBUS_STAR_TRIG_BUS_7)},
    {"VI_PXI_LBUS_STAR_TRIG_BUS_8", (long long)(VI_PXI_LBUS_STAR_TRIG_BUS_8)},
    {"VI_PXI_LBUS_STAR_TRIG_BUS_9", (long long)(VI_PXI_LBUS_STAR_TRIG_BUS_9)},
    {"VI_PXI_STAR_TRIG_CONTROLLER", (long long)(VI_PXI_STAR_TRIG_CONTROLLER)},
    {"VI_PXI_LBUS_SCXI", (long long)(VI_PXI_LBUS_SCXI)},
    {"VI_USB_PIPE_STATE_UNKNOWN", (long long)(VI_USB_PIPE_STATE_UNKNOWN)},
    {"VI_USB_PIPE_READY", (long long)(VI_USB_PIPE_READY)},
    {"VI_USB_PIPE_STALLED", (long long)(VI_USB_PIPE_STALLED)},
    {"VI_USB_END_NONE", (long long)(VI_USB_END_NONE)},
    {"VI_USB_END_SHORT", (long long)(VI_USB_END_SHORT)},
    {"VI_USB_END_SHORT_OR_COUNT", (long long)(VI_USB_END_SHORT_OR_COUNT)},
    {"VI_GPIB_REN_DEASSERT", (long long)(VI_GPIB_REN_DEASSERT)},
    {"VI_GPIB_REN_ASSERT", (long long)(VI_GPIB_REN_ASSERT)},
    {"VI_GPIB_REN_DEASSERT_GTL", (long long)(VI_GPIB_REN_DEASSERT_GTL)},
    {"VI_GPIB_REN_ASSERT_ADDRESS", (long long)(VI_GPIB_REN_ASSERT_ADDRESS)},
    {"VI_GPIB_REN_ASSERT_LLO", (long long)(VI_GPIB_REN_ASSERT_LLO)},
    {"VI_GPIB_REN_ASSERT_ADDRESS_LLO", (long long)(VI_GPIB_REN_ASSERT_ADDRESS_LLO)},
    {"VI_GPIB_REN_ADDRESS_GTL", (long long)(VI_GPIB_REN_ADDRESS_GTL)},
    {"VI_GPIB_ATN_DEASSERT", (long long)(VI_GPIB_ATN_DEASSERT)},
    {"VI_GPIB_ATN_ASSERT", (long long)(VI_GPIB_ATN_ASSERT)},
    {"VI_GPIB_ATN_DEASSERT_HANDSHAKE", (long long)(VI_GPIB_ATN_DEASSERT_HANDSHAKE)},
    {"VI_GPIB_ATN_ASSERT_IMMEDIATE", (long long)(VI_GPIB_ATN_ASSERT_IMMEDIATE)},
    {"VI_GPIB_HS488_DISABLED", (long long)(VI_GPIB_HS488_DISABLED)},
    {"VI_GPIB_HS488_NIMPL", (long long)(VI_GPIB_HS488_NIMPL)},
    {"VI_GPIB_UNADDRESSED", (long long)(VI_GPIB_UNADDRESSED)},
    {"VI_GPIB_TALKER", (long long)(VI_GPIB_TALKER)},
    {"VI_GPIB_LISTENER", (long long)(VI_GPIB_LISTENER)},
    {"VI_VXI_CMD16", (long long)(VI_VXI_CMD16)},
    {"VI_VXI_CMD16_RESP16", (long long)(VI_VXI_CMD16_RESP16)},
    {"VI_VXI_RESP16", (long long)(VI_VXI_RESP16)},
    {"VI_VXI_CMD32", (long long)(VI_VXI_CMD32)},
    {"VI_VXI_CMD32_RESP16", (long long)(VI_VXI_CMD32_RESP16)},
    {"VI_VXI_CMD32_RESP32", (long long)(VI_VXI_CMD32_RESP32)},
    {"VI_VXI_RESP32", (long long)(VI_VXI_RESP32)},
    {"VI_ASSERT_SIGNAL", (long long)(VI_ASSERT_SIGNAL)},
    {"VI_ASSERT_USE_ASSIGNED", (long long)(VI_ASSERT_USE_ASSIGNED)},
    {"VI_ASSERT_IRQ1", (long long)(VI_ASSERT_IRQ1)},
    {"VI_ASSERT_IRQ2", (long long)(VI_ASSERT_IRQ2)},
    {"VI_ASSERT_IRQ3", (long long)(VI_ASSERT_IRQ3)},
    {"VI_ASSERT_IRQ4", (long long)(VI_ASSERT_IRQ4)},
    {"VI_ASSERT_IRQ5", (long long)(VI_ASSERT_IRQ5)},
    {"VI_ASSERT_IRQ6", (long long)(VI_ASSERT_IRQ6)},
    {"VI_ASSERT_IRQ7", (long long)(VI_ASSERT_IRQ7)},
    {"VI_UTIL_ASSERT_SYSRESET", (long long)(VI_UTIL_ASSERT_SYSRESET)},
    {"VI_UTIL_ASSERT_SYSFAIL", (long long)(VI_UTIL_ASSERT_SYSFAIL)},
    {"VI_UTIL_DEASSERT_SYSFAIL", (long long)(VI_UTIL_DEASSERT_SYSFAIL)},
    {"VI_VXI_CLASS_MEMORY", (long long)(VI_VXI_CLASS_MEMORY)},
    {"VI_VXI_CLASS_EXTENDED", (long long)(VI_VXI_CLASS_EXTENDED)},
    {"VI_VXI_CLASS_MESSAGE", (long long)(VI_VXI_CLASS_MESSAGE)},
    {"VI_VXI_CLASS_REGISTER", (long long)(VI_VXI_CLASS_REGISTER)},
    {"VI_VXI_CLASS_OTHER", (long long)(VI_VXI_CLASS_OTHER)},
    {"VI_NORMAL", (long long)(VI_NORMAL)},
    {"VI_FDC", (long long)(VI_FDC)},
    {"VI_HS488", (long long)(VI_HS488)},
    {"VI_ASRL488", (long long)(VI_ASRL488)},
    {"VI_ASRL_IN_BUF", (long long)(VI_ASRL_IN_BUF)},
    {"VI_ASRL_OUT_BUF", (long long)(VI_ASRL_OUT_BUF)},
    {"VI_ASRL_IN_BUF_DISCARD", (long long)(VI_ASRL_IN_BUF_DISCARD)},
    {"VI_ASRL_OUT_BUF_DISCARD", (long long)(VI_ASRL_OUT_BUF_DISCARD)},
    {"VI_NULL", (long long)(VI_NULL)},
    {"VI_TRUE", (long long)(VI_TRUE)},
    {"VI_FALSE", (long long)(VI_FALSE)},
    {"VI_SUCCESS", (long long)(VI_SUCCESS)},
    {0, 0},
};

typedef void (*AnyFunction)(void);
struct Function {
  const char* name;
  AnyFunction address;
};

/* Every function, by name; ended by an all-zero row. */
static const struct Function kFunctions[] = {
    {"viOpenDefaultRM", (AnyFunction)viOpenDefaultRM},
    {"viFindRsrc", (AnyFunction)viFindRsrc},
    {"viFindNext", (AnyFunction)viFindNext},
    {"viParseRsrc", (AnyFunction)viParseRsrc},
    {"viParseRsrcEx", (AnyFunction)viParseRsrcEx},
    {"viOpen", (AnyFunction)viOpen},
    {"viClose", (AnyFunction)viClose},
    {"viSetAttribute", (AnyFunction)viSetAttribute},
    {"viGetAttribute", (AnyFunction)viGetAttribute},
    {"viStatusDesc", (AnyFunction)viStatusDesc},
    {"viTerminate", (AnyFunction)viTerminate},
    {"viLock", (AnyFunction)viLock},
    {"viUnlock", (AnyFunction)viUnlock},
    {"viEnableEvent", (AnyFunction)viEnableEvent},
    {"viDisableEvent", (AnyFunction)viDisableEvent},
    {"viDiscardEvents", (AnyFunction)viDiscardEvents},
    {"viWaitOnEvent", (AnyFunction)viWaitOnEvent},
    {"viInstallHandler", (AnyFunction)viInstallHandler},
    {"viUninstallHandler", (AnyFunction)viUninstallHandler},
    {"viRead", (AnyFunction)viRead},
    {"viReadAsync", (AnyFunction)viReadAsync},
    {"viReadToFile", (AnyFunction)viReadToFile},
    {"viWrite", (AnyFunction)viWrite},
    {"viWriteAsync", (AnyFunction)viWriteAsync},
    {"viWriteFromFile", (AnyFunction)viWriteFromFile},
    {"viAssertTrigger", (AnyFunction)viAssertTrigger},
    {"viReadSTB", (AnyFunction)viReadSTB},
    {"viClear", (AnyFunction)viClear},
    {"viSetBuf", (AnyFunction)viSetBuf},
    {"viFlush", (AnyFunction)viFlush},
    {"viBufWrite", (AnyFunction)viBufWrite},
    {"viBufRead", (AnyFunction)viBufRead},
    {"viPrintf", (AnyFunction)viPrintf},
    {"viVPrintf", (AnyFunction)viVPrintf},
    {"viSPrintf", (AnyFunction)viSPrintf},
    {"viVSPrintf", (AnyFunction)viVSPrintf},
    {"viScanf", (AnyFunction)viScanf},
    {"viVScanf", (AnyFunction)viVScanf},
    {"viSScanf", (AnyFunction)viSScanf},
    {"viVSScanf", (AnyFunction)viVSScanf},
    {"viQueryf", (AnyFunction)viQueryf},
    {"viVQueryf", (AnyFunction)viVQueryf},
    {"viIn8", (AnyFunction)viIn8},
    {"viOut8", (AnyFunction)viOut8},
    {"viIn16", (AnyFunction)viIn16},
    {"viOut16", (AnyFunction)viOut16},
    {"viIn32", (AnyFunction)viIn32},
    {"viOut32", (AnyFunction)viOut32},
    {"viIn64", (AnyFunction)viIn64},
    {"viOut64", (AnyFunction)viOut64},
    {"viMoveIn8", (AnyFunction)viMoveIn8},
    {"viMoveOut8", (AnyFunction)viMoveOut8},
    {"viMoveIn16", (AnyFunction)viMoveIn16},
    {"viMoveOut16", (AnyFunction)viMoveOut16},
    {"viMoveIn32", (AnyFunction)viMoveIn32},
    {"viMoveOut32", (AnyFunction)viMoveOut32},
    {"viMoveIn64", (AnyFunction)viMoveIn64},
    {"viMoveOut64", (AnyFunction)viMoveOut64},
    {"viMove", (AnyFunction)viMove},
    {"viMoveAsync", (AnyFunction)viMoveAsync},
    {"viMapAddress", (AnyFunction)viMapAddress},
    {"viUnmapAddress", (AnyFunction)viUnmapAddress},
    {"viPeek8", (AnyFunction)viPeek8},
    {"viPoke8", (AnyFunction)viPoke8},
    {"viPeek16", (AnyFunction)viPeek16},
    {"viPoke16", (AnyFunction)viPoke16},
    {"viPeek32", (AnyFunction)viPeek32},
    {"viPoke32", (AnyFunction)viPoke32},
    {"viPeek64", (AnyFunction)viPeek64},
    {"viPoke64", (AnyFunction)viPoke64},
    {"viMemAlloc", (AnyFunction)viMemAlloc},
    {"viMemFree", (AnyFunction)viMemFree},
    {"viIn8Ex", (AnyFunction)viIn8Ex},
    {"viOut8Ex", (AnyFunction)viOut8Ex},
    {"viIn16Ex", (AnyFunction)viIn16Ex},
    {"viOut16Ex", (AnyFunction)viOut16Ex},
    {"viIn32Ex", (AnyFunction)viIn32Ex},
    {"viOut32Ex", (AnyFunction)viOut32Ex},
    {"viIn64Ex", (AnyFunction)viIn64Ex},
    {"viOut64Ex", (AnyFunction)viOut64Ex},
    {"viMoveIn8Ex", (AnyFunction)viMoveIn8Ex},
    {"viMoveOut8Ex", (AnyFunction)viMoveOut8Ex},
    {"viMoveIn16Ex", (AnyFunction)viMoveIn16Ex},
    {"viMoveOut16Ex", (AnyFunction)viMoveOut16Ex},
    {"viMoveIn32Ex", (AnyFunction)viMoveIn32Ex},
    {"viMoveOut32Ex", (AnyFunction)viMoveOut32Ex},
    {"viMoveIn64Ex", (AnyFunction)viMoveIn64Ex},
    {"viMoveOut64Ex", (AnyFunction)viMoveOut64Ex},
    {"viMoveEx", (AnyFunction)viMoveEx},
    {"viMoveAsyncEx", (AnyFunction)viMoveAsyncEx},
    {"viMapAddressEx", (AnyFunction)viMapAddressEx},
    {"viMemAllocEx", (AnyFunction)viMemAllocEx},
    {"viMemFreeEx", (AnyFunction)viMemFreeEx},
    {"viGpibControlREN", (AnyFunction)viGpibControlREN},
    {"viGpibControlATN", (AnyFunction)viGpibControlATN},
    {"viGpibSendIFC", (AnyFunction)viGpibSendIFC},
    {"viGpibCommand", (AnyFunction)viGpibCommand},
    {"viGpibPassControl", (AnyFunction)viGpibPassControl},
    {"viVxiCommandQuery", (AnyFunction)viVxiCommandQuery},
    {"viVxiServantResponse", (AnyFunction)viVxiServantResponse},
    {"viAssertUtilSignal", (AnyFunction)viAssertUtilSignal},
    {"viAssertIntrSignal", (AnyFunction)viAssertIntrSignal},
    {"viMapTrigger", (AnyFunction)viMapTrigger},
    {"viUnmapTrigger", (AnyFunction)viUnmapTrigger},
    {"viPxiReserveTriggers", (AnyFunction)viPxiReserveTriggers},
    {"viUsbControlOut", (AnyFunction)viUsbControlOut},
    {"viUsbControlIn", (AnyFunction)viUsbControlIn},
    {0, 0},
};

/* Names that the standard makes equal to another of their group. */
static const char* const kAliases[] = {
    "VI_ERROR_INV_SESSION", "VI_ATTR_USER_DATA", "VI_ATTR_RET_COUNT", "VI_ATTR_WIN_BASE_ADDR",
    "VI_ATTR_WIN_SIZE", "VI_ATTR_MEM_BASE", "VI_ATTR_MEM_SIZE", "VI_ATTR_PXI_MEM_BASE_BAR0",
    "VI_ATTR_PXI_MEM_BASE_BAR1", "VI_ATTR_PXI_MEM_BASE_BAR2", "VI_ATTR_PXI_MEM_BASE_BAR3",
    "VI_ATTR_PXI_MEM_BASE_BAR4", "VI_ATTR_PXI_MEM_BASE_BAR5", "VI_ATTR_PXI_MEM_SIZE_BAR0",
    "VI_ATTR_PXI_MEM_SIZE_BAR1", "VI_ATTR_PXI_MEM_SIZE_BAR2", "VI_ATTR_PXI_MEM_SIZE_BAR3",
    "VI_ATTR_PXI_MEM_SIZE_BAR4", "VI_ATTR_PXI_MEM_SIZE_BAR5", 0};

static int IsAlias(const char* name) {
  int i;
  for (i = 0; kAliases[i]; ++i)
    if (strcmp(kAliases[i], name) == 0) return 1;
  return 0;
}

/* The groups whose values must differ: status codes, attribute ids, event types. */
static const char* Group(const char* name) {
  static const char* const groups[] = {"VI_SUCCESS", "VI_WARN_", "VI_ERROR_", "VI_ATTR_", "VI_EVENT_", 0};
  int i;
  for (i = 0; groups[i]; ++i)
    if (strncmp(name, groups[i], strlen(groups[i])) == 0) return groups[i];
  return 0;
}

static int failures = 0;

static void Expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "capi_client: %s\n", what);
    ++failures;
  }
}

static void ExpectStatus(ViStatus got, ViStatus want, const char* what) {
  if (got != want) {
    fprintf(stderr, "capi_client: %s: 0x%08lX, expected 0x%08lX\n", what, (unsigned long)(ViUInt32)got,
            (unsigned long)(ViUInt32)want);
    ++failures;
  }
}

static void CheckDistinct(void) {
  int i, j;
  for (i = 0; kConstants[i].name; ++i) {
    const char* g = Group(kConstants[i].name);
    if (!g || IsAlias(kConstants[i].name)) continue;
    for (j = i + 1; kConstants[j].name; ++j) {
      if (IsAlias(kConstants[j].name) || Group(kConstants[j].name) != g) continue;
      if (kConstants[i].value == kConstants[j].value) {
        fprintf(stderr, "capi_client: %s and %s share 0x%llX\n", kConstants[i].name, kConstants[j].name,
                (unsigned long long)kConstants[i].value);
        ++failures;
      }
    }
  }
}

int main(void) {
  ViSession rm = VI_NULL;
  ViSession instr = VI_NULL;
  ViInt16 buses[1] = {0};
  ViInt16 lines[1] = {VI_TRIG_TTL0};
  ViInt16 failureIndex = 0;
  ViAttrState state = 0;
  ViChar desc[256];
  int i;

  UseTypes();
  CheckDistinct();
  for (i = 0; kFunctions[i].name; ++i) Expect(kFunctions[i].address != 0, kFunctions[i].name);

  /* The plain names of the two-form attributes are the 64-bit ids on a 64-bit build. */
  if (sizeof(void*) == 8) {
    Expect(VI_ATTR_USER_DATA == VI_ATTR_USER_DATA_64, "VI_ATTR_USER_DATA is the _64 id");
    Expect(VI_ATTR_RET_COUNT == VI_ATTR_RET_COUNT_64, "VI_ATTR_RET_COUNT is the _64 id");
  }
  Expect(VI_ASRL_IN_BUF == VI_IO_IN_BUF && VI_ASRL488 == VI_PROT_4882_STRS, "the older names");

  ExpectStatus(viGetDefaultRM(&rm), VI_SUCCESS, "viGetDefaultRM");
  ExpectStatus(viOpen(rm, "GPIB0::5::INSTR", VI_NO_LOCK, 2000, &instr), VI_SUCCESS, "viOpen");
  ExpectStatus(viPxiReserveTriggers(instr, 1, buses, lines, &failureIndex), VI_ERROR_NSUP_OPER,
               "viPxiReserveTriggers on GPIB");
  ExpectStatus(viVxiServantResponse(instr, 0, 0), VI_ERROR_NSUP_OPER, "viVxiServantResponse on GPIB");
  ExpectStatus(viGetAttribute(instr, VI_ATTR_PXI_TRIG_BUS, &state), VI_ERROR_NSUP_ATTR, "PXI trigger bus on GPIB");
  ExpectStatus(viGetAttribute(instr, VI_ATTR_USB_BULK_OUT_PIPE, &state), VI_ERROR_NSUP_ATTR,
               "USB bulk-out pipe on GPIB");
  ExpectStatus(viEnableEvent(instr, VI_EVENT_ASRL_BREAK, VI_QUEUE, VI_NULL), VI_ERROR_INV_EVENT,
               "serial break event on GPIB");
  ExpectStatus(viPxiReserveTriggers(VI_NULL, 0, buses, lines, &failureIndex), VI_ERROR_INV_OBJECT,
               "viPxiReserveTriggers without a session");
  ExpectStatus(viStatusDesc(instr, VI_ERROR_NSUP_OPER, desc), VI_SUCCESS, "viStatusDesc");
  Expect(strlen(desc) > 0, "a description of VI_ERROR_NSUP_OPER");
  viClose(instr);
  viClose(rm);
  if (failures == 0) printf("capi_client: %d constants, %d functions\n", (int)(sizeof kConstants / sizeof kConstants[0]) - 1,
                            (int)(sizeof kFunctions / sizeof kFunctions[0]) - 1);
  return failures == 0 ? 0 : 1;
}
