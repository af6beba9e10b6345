// SPDX-License-Identifier: MIT
// Texts of viStatusDesc: the standard meaning of every completion code.
#include <cstdio>
#include <cstring>

#include "api/rm.h"

namespace simvisa {

namespace {

struct StatusEntry {
  ViStatus code;
  const char* text;
};

const StatusEntry statusTexts[] = {
    {VI_SUCCESS, "Operation completed successfully."},
    {VI_SUCCESS_EVENT_EN, "Specified event is already enabled for at least one of the specified mechanisms."},
    {VI_SUCCESS_EVENT_DIS, "Specified event is already disabled for at least one of the specified mechanisms."},
    {VI_SUCCESS_QUEUE_EMPTY, "Operation completed successfully, but queue was already empty."},
    {VI_SUCCESS_TERM_CHAR, "The specified termination character was read."},
    {VI_SUCCESS_MAX_CNT, "The number of bytes read is equal to the input count."},
    {VI_SUCCESS_DEV_NPRESENT, "Session opened successfully, but the device at the specified address is not responding."},
    {VI_SUCCESS_TRIG_MAPPED, "The path from trigSrc to trigDest is already mapped."},
    {VI_SUCCESS_QUEUE_NEMPTY, "Wait terminated successfully on receipt of an event notification. There is still at least one more event occurrence of the requested type(s) available for this session."},
    {VI_SUCCESS_NCHAIN, "Event handled successfully. Do not invoke any other handlers on this session for this event."},
    {VI_SUCCESS_NESTED_SHARED, "Operation completed successfully, and this session has nested shared locks."},
    {VI_SUCCESS_NESTED_EXCLUSIVE, "Operation completed successfully, and this session has nested exclusive locks."},
    {VI_SUCCESS_SYNC, "Asynchronous operation request was actually performed synchronously."},
    {VI_WARN_QUEUE_OVERFLOW, "VISA received more event information of the specified type than the configured queue size could hold."},
    {VI_WARN_CONFIG_NLOADED, "The specified configuration either does not exist or could not be loaded; VISA-specified defaults are used."},
    {VI_WARN_NULL_OBJECT, "The specified object reference is uninitialized."},
    {VI_WARN_NSUP_ATTR_STATE, "Although the specified state of the attribute is valid, it is not supported by this resource implementation."},
    {VI_WARN_UNKNOWN_STATUS, "The status code passed to the operation could not be interpreted."},
    {VI_WARN_NSUP_BUF, "The specified buffer is not supported."},
    {VI_WARN_EXT_FUNC_NIMPL, "The operation succeeded, but a lower level driver did not implement the extended functionality."},
    {VI_ERROR_SYSTEM_ERROR, "Unknown system error (miscellaneous error)."},
    {VI_ERROR_INV_OBJECT, "The given session or object reference is invalid."},
    {VI_ERROR_RSRC_LOCKED, "Specified type of lock cannot be obtained or specified operation cannot be performed, because the resource is locked."},
    {VI_ERROR_INV_EXPR, "Invalid expression specified for search."},
    {VI_ERROR_RSRC_NFOUND, "Insufficient location information or the device or resource is not present in the system."},
    {VI_ERROR_INV_RSRC_NAME, "Invalid resource reference specified. Parsing error."},
    {VI_ERROR_INV_ACC_MODE, "Invalid access mode."},
    {VI_ERROR_TMO, "Timeout expired before operation completed."},
    {VI_ERROR_CLOSING_FAILED, "Unable to deallocate the previously allocated data structures corresponding to this session or object reference."},
    {VI_ERROR_INV_DEGREE, "Specified degree is invalid."},
    {VI_ERROR_INV_JOB_ID, "Specified job identifier is invalid."},
    {VI_ERROR_NSUP_ATTR, "The specified attribute is not defined or supported by the referenced session, event, or find list."},
    {VI_ERROR_NSUP_ATTR_STATE, "The specified state of the attribute is not valid, or is not supported as defined by the session, event, or find list."},
    {VI_ERROR_ATTR_READONLY, "The specified attribute is read-only."},
    {VI_ERROR_INV_LOCK_TYPE, "The specified type of lock is not supported by this resource."},
    {VI_ERROR_INV_ACCESS_KEY, "The access key to the resource associated with this session is invalid."},
    {VI_ERROR_INV_EVENT, "Specified event type is not supported by the resource."},
    {VI_ERROR_INV_MECH, "Invalid mechanism specified."},
    {VI_ERROR_HNDLR_NINSTALLED, "A handler is not currently installed for the specified event."},
    {VI_ERROR_INV_HNDLR_REF, "The given handler reference is invalid."},
    {VI_ERROR_INV_CONTEXT, "Specified event context is invalid."},
    {VI_ERROR_QUEUE_OVERFLOW, "The event queue for the specified type has overflowed (usually due to previous events not having been closed)."},
    {VI_ERROR_NENABLED, "The session must be enabled for events of the specified type in order to receive them."},
    {VI_ERROR_ABORT, "The operation was aborted."},
    {VI_ERROR_RAW_WR_PROT_VIOL, "Violation of raw write protocol occurred during transfer."},
    {VI_ERROR_RAW_RD_PROT_VIOL, "Violation of raw read protocol occurred during transfer."},
    {VI_ERROR_OUTP_PROT_VIOL, "Device reported an output protocol error during transfer."},
    {VI_ERROR_INP_PROT_VIOL, "Device reported an input protocol error during transfer."},
    {VI_ERROR_BERR, "Bus error occurred during transfer."},
    {VI_ERROR_IN_PROGRESS, "Unable to queue the asynchronous operation because there is already an operation in progress."},
    {VI_ERROR_INV_SETUP, "Some implementation-specific configuration file is corrupt or does not exist."},
    {VI_ERROR_QUEUE_ERROR, "Unable to queue the asynchronous operation (usually due to the I/O completion event not being enabled or insufficient space in the session's queue)."},
    {VI_ERROR_ALLOC, "Insufficient system resources to perform necessary memory allocation."},
    {VI_ERROR_INV_MASK, "Invalid buffer mask specified."},
    {VI_ERROR_IO, "Could not perform operation because of I/O error."},
    {VI_ERROR_INV_FMT, "A format specifier in the format string is invalid."},
    {VI_ERROR_NSUP_FMT, "A format specifier in the format string is not supported."},
    {VI_ERROR_LINE_IN_USE, "The specified trigger line is currently in use."},
    {VI_ERROR_LINE_NRESERVED, "An attempt was made to use a trigger line that is not reserved."},
    {VI_ERROR_NSUP_MODE, "The specified mode is not supported by this VISA implementation."},
    {VI_ERROR_SRQ_NOCCURRED, "Service request has not been received for the session."},
    {VI_ERROR_INV_SPACE, "Invalid address space specified."},
    {VI_ERROR_INV_OFFSET, "Invalid offset specified."},
    {VI_ERROR_INV_WIDTH, "Invalid access width specified."},
    {VI_ERROR_NSUP_OFFSET, "Specified offset is not accessible from this hardware."},
    {VI_ERROR_NSUP_VAR_WIDTH, "Cannot support source and destination widths that are different."},
    {VI_ERROR_WINDOW_NMAPPED, "The specified session is not currently mapped."},
    {VI_ERROR_RESP_PENDING, "A previous response is still pending, causing a multiple query error."},
    {VI_ERROR_NLISTENERS, "No listeners condition is detected (both NRFD and NDAC are deasserted)."},
    {VI_ERROR_NCIC, "The interface associated with this session is not currently the controller in charge."},
    {VI_ERROR_NSYS_CNTLR, "The interface associated with this session is not the system controller."},
    {VI_ERROR_NSUP_OPER, "The given session or object reference does not support this operation."},
    {VI_ERROR_INTR_PENDING, "An interrupt is still pending from a previous call."},
    {VI_ERROR_ASRL_PARITY, "A parity error occurred during transfer."},
    {VI_ERROR_ASRL_FRAMING, "A framing error occurred during transfer."},
    {VI_ERROR_ASRL_OVERRUN, "An overrun error occurred during transfer. A character was not read from the hardware before the next character arrived."},
    {VI_ERROR_TRIG_NMAPPED, "The path from trigSrc to trigDest is not currently mapped."},
    {VI_ERROR_NSUP_ALIGN_OFFSET, "The specified offset is not properly aligned for the access width of the operation."},
    {VI_ERROR_USER_BUF, "A specified user buffer is not valid or cannot be accessed for the required size."},
    {VI_ERROR_RSRC_BUSY, "The resource is valid, but VISA cannot currently access it."},
    {VI_ERROR_NSUP_WIDTH, "Specified width is not supported by this hardware."},
    {VI_ERROR_INV_PARAMETER, "The value of some parameter (which parameter is not known) is invalid."},
    {VI_ERROR_INV_PROT, "The protocol specified is invalid."},
    {VI_ERROR_INV_SIZE, "Invalid size of window specified."},
    {VI_ERROR_WINDOW_MAPPED, "The specified session currently contains a mapped window."},
    {VI_ERROR_NIMPL_OPER, "The given operation is not implemented."},
    {VI_ERROR_INV_LENGTH, "Invalid length specified."},
    {VI_ERROR_INV_MODE, "The specified mode is invalid."},
    {VI_ERROR_SESN_NLOCKED, "The current session did not have a lock on the resource."},
    {VI_ERROR_MEM_NSHARED, "The device does not export any memory."},
    {VI_ERROR_LIBRARY_NFOUND, "A code library required by VISA could not be located or loaded."},
    {VI_ERROR_NSUP_INTR, "The interface cannot generate an interrupt on the requested level or with the requested statusID value."},
    {VI_ERROR_INV_LINE, "The value specified by the line parameter is invalid."},
    {VI_ERROR_FILE_ACCESS, "An error occurred while trying to open the specified file. Possible reasons include an invalid path or lack of access rights."},
    {VI_ERROR_FILE_IO, "An error occurred while performing I/O on the specified file."},
    {VI_ERROR_NSUP_LINE, "One of the specified lines (trigSrc or trigDest) is not supported by this VISA implementation, or the combination of lines is not a valid mapping."},
    {VI_ERROR_NSUP_MECH, "The specified mechanism is not supported for the given event type."},
    {VI_ERROR_INTF_NUM_NCONFIG, "The interface type is valid but the specified interface number is not configured."},
    {VI_ERROR_CONN_LOST, "The connection for the given session has been lost."},
    {VI_ERROR_MACHINE_NAVAIL, "The remote machine does not exist or is not accepting any connections."},
    {VI_ERROR_NPERMISSION, "Access to the resource or remote machine is denied."},
    {VI_ERROR_SERVER_CERT, "The server certificate is not valid."},
    {VI_ERROR_SERVER_CERT_UNTRUSTED, "The server certificate is not signed by a trusted authority."},
    {VI_ERROR_SERVER_CERT_EXPIRED, "The server certificate has expired or is not yet valid."},
    {VI_ERROR_SERVER_CERT_REVOKED, "The server certificate has been revoked."},
    {VI_ERROR_SERVER_CERT_INV_SUBJECT, "The server certificate was issued to another name than the host's."},
    {0, nullptr},
};

}  // namespace

const char* StatusText(ViStatus status) {
  for (const StatusEntry* t = statusTexts; t->text; ++t)
    if (t->code == status) return t->text;
  return nullptr;
}

ViStatus DescribeStatus(ViObject vi, ViStatus status, ViChar desc[]) {
  if (!desc) return VI_ERROR_INV_PARAMETER;
  std::string text;
  ViStatus result = VI_SUCCESS;
  if (const char* known = StatusText(status)) {
    text = known;
    std::string fault = OpenFaultText(status);
    if (!fault.empty()) {
      text.pop_back();  // the full stop
      text += ": " + fault;
    }
    if (status == VI_WARN_CONFIG_NLOADED) {
      // The device file's faults the load went past, first one first (the
      // description holds 255 characters).
      std::string why = SetupWarningText();
      if (!why.empty()) text = "The device file is used without what its faults spoil: " + why;
    }
    if (status == VI_ERROR_INV_SETUP) {
      std::string why = SetupErrorText();
      if (!why.empty()) {
        text.pop_back();  // the full stop
        text += ": " + why;
      }
    }
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Unknown status value 0x%08X.", static_cast<unsigned>(status));
    text = buf;
    result = VI_WARN_UNKNOWN_STATUS;
  }
  (void)vi;
  size_t n = std::min<size_t>(text.size(), 255);
  std::memcpy(desc, text.data(), n);
  desc[n] = 0;
  return result;
}

}  // namespace simvisa
