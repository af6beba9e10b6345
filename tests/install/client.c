// SPDX-License-Identifier: MIT
/* A C program written for any VISA library: asks GPIB0::5::INSTR for its
 * identity and prints the answer. Built against the installed header and
 * libmorvenvisa.so with pkg-config or find_package(MorvenVisa) alone. */
#include <stdio.h>
#include <string.h>

#include <visa.h>

static int Fail(const char* what, ViStatus status) {
  fprintf(stderr, "client: %s failed: 0x%08lX\n", what, (unsigned long)(ViUInt32)status);
  return 1;
}

int main(void) {
  ViSession rm = VI_NULL;
  ViSession instr = VI_NULL;
  ViStatus status = viOpenDefaultRM(&rm);
  if (status < VI_SUCCESS) return Fail("viOpenDefaultRM", status);
  status = viOpen(rm, "GPIB0::5::INSTR", VI_NULL, 2000, &instr);
  if (status < VI_SUCCESS) return Fail("viOpen", status);
  const char query[] = "*IDN?\n";
  ViUInt32 written = 0;
  status = viWrite(instr, (ViConstBuf)query, (ViUInt32)strlen(query), &written);
  if (status < VI_SUCCESS) return Fail("viWrite", status);
  unsigned char answer[256];
  ViUInt32 count = 0;
  status = viRead(instr, answer, sizeof answer - 1, &count);
  if (status < VI_SUCCESS) return Fail("viRead", status);
  answer[count] = '\0';
  printf("%s", (const char*)answer);
  viClose(instr);
  viClose(rm);
  return 0;
}
