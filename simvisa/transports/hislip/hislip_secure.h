// SPDX-License-Identifier: MIT
// The secure connection of HiSLIP 2.0 on the client side: TLS on both
// channels (hislip_secure.cpp), started with AsyncStartTLS and StartTLS
// right after the channels are initialized, and the SASL login on the
// synchronous channel that follows (hislip_sasl.cpp). hislip.cpp calls
// StartSecure once from Open, before the asynchronous channel's reader
// starts; from then on the channels send and receive through their layers.
//
// Policy: encryption whenever the server offers it; a server certificate
// that does not verify against the system's trust store and
// MORVEN_VISA_CA_FILE, or whose name is not the host's, is refused; a
// server that requires encryption this client cannot give is refused.
// Credentials come from the credentials file (CredentialsFile) and never
// reach a trace, a log or a text of `why`.
#pragma once

#include <morven/visa.h>

#include <memory>
#include <string>
#include <vector>

#include "transports/hislip/hislip.h"
#include "transports/lan/lan.h"

namespace simvisa::hislip {

// The TLS layers of both channels; the channels point at them.
struct SecureSession {
  std::unique_ptr<SecureLayer> sync, async;
  SecureSession();
  ~SecureSession();
};

// initControl: InitializeResponse's control code; asyncControl:
// AsyncInitializeResponse's. Sets what `info` shows of the connection.
ViStatus StartSecure(const std::string& host, TcpChannel& sync, TcpChannel& async, uint8_t initControl,
                     uint8_t asyncControl, Clock::time_point deadline, std::unique_ptr<SecureSession>* out,
                     LanInstr* info, std::string* why);

// The SASL login on the synchronous channel (hislip_sasl.cpp): asks for the
// server's mechanisms and logs in with the credentials of `host`. No login
// when the server asks for none. *mechanism: the one used ("" none).
ViStatus Login(const std::string& host, TcpChannel& sync, bool encrypted, Clock::time_point deadline,
               std::string* mechanism, std::string* why);

// The credentials file: MORVEN_VISA_CREDENTIALS, else
// $XDG_CONFIG_HOME/morven/credentials (~/.config/morven/credentials).
std::string CredentialsFile();
// The login and password of `host` in the file (.netrc syntax). VI_SUCCESS
// found; VI_SUCCESS with *found false when there is none; VI_ERROR_FILE_ACCESS
// when the file may be read by others than its owner.
ViStatus FindCredentials(const std::string& file, const std::string& host, bool* found, std::string* login,
                         std::string* password, std::string* why);

// One whole message of a channel (payloads up to 64 KiB), and a message sent.
ViStatus SendControl(TcpChannel& ch, uint8_t type, uint8_t control, uint32_t param, const std::string& payload,
                     Clock::time_point deadline);
ViStatus RecvControl(TcpChannel& ch, Header* h, std::string* payload, Clock::time_point deadline);

}  // namespace simvisa::hislip
