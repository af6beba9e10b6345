// SPDX-License-Identifier: MIT
// Baud rates that termios has no B constant for, through Linux's termios2
// (BOTHER). Its own file: the kernel's termios definitions clash with the C
// library's <termios.h>.
#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace simvisa {

bool SetOtherBaud(int fd, uint32_t baud) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return false;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  if (::ioctl(fd, TCSETS2, &t) != 0) return false;
  struct termios2 back {};
  return ::ioctl(fd, TCGETS2, &back) == 0 && back.c_ospeed == baud && back.c_ispeed == baud;
}

uint32_t GetInputBaud(int fd) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ispeed;
}

uint32_t GetOutputBaud(int fd) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

}  // namespace simvisa
