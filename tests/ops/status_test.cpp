// SPDX-License-Identifier: MIT
// The status display's tooltip over the fake VISA library: the code's name
// and the library's description, which is cut to VISA's 256 characters
// however much (or however unterminated) the library writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "fakevisa.h"
#include "morven/ops.h"
#include "visaio_ids.h"

namespace {

std::string g_description;
bool g_terminate = true;

ViStatus Describe(ViObject, ViStatus, ViChar desc[]) {
  std::memcpy(desc, g_description.data(), g_description.size());
  if (g_terminate) desc[g_description.size()] = '\0';
  return VI_SUCCESS;
}

int g_module;

std::string Tooltip(int panel, int control) {
  char tip[8192] = "";
  ui::GetCtrlAttributeText(panel, control, ui::UI_ATTR_TOOLTIP, tip, sizeof tip);
  return tip;
}

TEST(StatusDisplay, TheTooltipNamesTheCodeAndCutsALongDescriptionToVisasLimit) {
  setenv("MORVEN_VISA_LIBRARY", FAKE_VISA_LIBRARY, 1);
  ASSERT_EQ(ui::StartRuntime(ui::UI_VIEW_HEADLESS), 0);
  FakeVisaBehaviour fake;
  fake.viStatusDesc = Describe;
  FakeVisaUse(fake);
  ASSERT_EQ(ui::AttachLibrary(&g_module, kOpsCallbackNames), 0);
  const int panel = ui::LoadPanel(0, VISAIO_UIR, CLEAR, &g_module);
  ASSERT_GT(panel, 0) << ui::LastResourceError();

  g_description = "Timeout expired before operation completed.";
  ShowStatus(panel, CLEAR_STATUS, VI_ERROR_TMO);
  EXPECT_EQ(Tooltip(panel, CLEAR_STATUS), "VI_ERROR_TMO: Timeout expired before operation completed.");

  std::string words;
  while (words.size() < 1500) words += "overlong ";
  for (bool terminate : {true, false}) {
    SCOPED_TRACE(terminate);
    g_description = words;
    g_terminate = terminate;
    ShowStatus(panel, CLEAR_STATUS, VI_ERROR_TMO);
    EXPECT_EQ(Tooltip(panel, CLEAR_STATUS), "VI_ERROR_TMO: " + words.substr(0, 256));
  }
  FakeVisaUse(FakeVisaBehaviour{});
  ui::StopRuntime();
}

}  // namespace
