// SPDX-License-Identifier: MIT
// The library's configuration file, visa.yaml: aliases of resource names
// and the GPIB boards that are real (a Prologix-style adapter on a serial
// port or a TCP port, or a linux-gpib board). Read by viOpenDefaultRM
// together with the device file; the loaded file is the process's current
// one (Current()) for the transports' tests of which names they serve.
//
// Where it is: MORVEN_VISA_CONFIG=FILE; else $XDG_CONFIG_HOME/morven/visa.yaml;
// else HOME (or the user's home folder from the password database when HOME
// is unset)/.config/morven/visa.yaml. A file that does not exist is an empty
// configuration, unless MORVEN_VISA_CONFIG names it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "devices/devfile_rsrcname.h"

namespace libconfig {

enum class BoardKind { Prologix, LinuxGpib };

// One row of `gpib:`.
struct GpibBoard {
  uint16_t board = 0;      // GPIB<board>
  BoardKind kind = BoardKind::Prologix;
  std::string port;        // Prologix: the adapter's port, canonical (ASRL...::INSTR or TCPIP...::SOCKET)
  int minor = 0;           // linux-gpib: the board index of /dev/gpib<minor>
  std::string where;       // "FILE:LINE" of the row, for messages
};

struct Config {
  std::string path;                            // the file read ("" none)
  struct Alias {
    std::string name;    // as the file spells it
    std::string target;  // canonical resource name
  };
  std::map<std::string, Alias> aliases;  // by lower-case name
  std::vector<GpibBoard> boards;

  // The alias's resource name ("" when `name` is no alias; any case).
  std::string Unalias(const std::string& name) const;
  // The alias of a canonical name as the file spells it ("" none; the first
  // in alphabetical order).
  std::string AliasOf(const std::string& canonical) const;
  // The board row of GPIB<board>; null when the board is not in the file.
  const GpibBoard* Board(uint16_t board) const;
  // Whether a resource name is on a board the file names (its GPIB
  // resources are real).
  bool RealBoard(const devfile::RsrcName& rsrc) const;
};

struct LoadResult {
  std::shared_ptr<const Config> config;  // null on failure
  std::string error;                     // "FILE:LINE: what" on failure
};

// The path the configuration is read from ("" when no home folder is known).
// `named` is set when MORVEN_VISA_CONFIG gave it.
std::string ConfigPath(bool* named);
// Reads the file at `path` (`mustExist`: a missing file is an error).
LoadResult LoadConfig(const std::string& path, bool mustExist);
LoadResult LoadConfigText(const std::string& text, const std::string& name);

// The configuration the latest viOpenDefaultRM loaded (an empty one before).
std::shared_ptr<const Config> Current();
void SetCurrent(std::shared_ptr<const Config> config);

}  // namespace libconfig
