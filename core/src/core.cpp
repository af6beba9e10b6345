// SPDX-License-Identifier: MIT
// The module handle, the loading of "visaio.uir" panels and the window hook.
#include "morven/core.h"

#include <atomic>
#include <string>

#include "morven/platform.h"
#include "morven/ui.h"

namespace {

platform::Module panelModule = nullptr;
int failingPanel = 0;
std::atomic<MorvenWindowHook> windowHook{nullptr};

}  // namespace

void* PanelModule() { return panelModule; }

void SetPanelModule(platform::Module module) { panelModule = module; }

// The directory of the module's files: beside the library in the build
// tree, <prefix>/share/morven once installed (docs/host.md).
std::string PanelModuleDirectory() { return platform::GetModuleDataDirectory(panelModule); }

int LoadVisaioPanel(int parent, int number) {
  if (failingPanel != 0 && number == failingPanel) return ui::UI_ERR_NO_SUCH_RESOURCE;
  const std::string directory = platform::GetModuleDataDirectory(panelModule);
  const std::string path = directory.empty() ? std::string(kVisaioFile) : directory + "/" + kVisaioFile;
  return ui::LoadPanel(parent, path.c_str(), number, panelModule);
}

void FailVisaioPanelLoadsOf(int number) { failingPanel = number; }

void SetWindowHook(MorvenWindowHook hook) { windowHook = hook; }

void CallWindowHook(int code) {
  MorvenWindowHook hook = windowHook.load();
  if (hook) hook(code);
}
