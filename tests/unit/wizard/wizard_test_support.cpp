/*
 * Gives each wizard test a freshly initialised global installer state with catalogue path,
 * gradient function and progress bar class in place, and looks up expected texts in that same
 * catalogue.
 */
#include "wizard_test_support.h"

#include "base/installer_state.h"
#include "base/message_catalog.h"
#include "wizard/progress_dialog.h"

#include "test_support.h"

namespace vt {

namespace {

// Wine maps Z: to the Unix root by default, so an absolute Unix source path opens as a Windows
// path.
std::wstring CataloguePath() { return FromAnsi("Z:" VANTOR_SOURCE_DIR "/tools/pack/catalog/en.txt"); }

}  // namespace

void WizardTest::SetUp() {
    InstallerStateInitialize(&g_Installer);
    g_Installer.Instance = GetModuleHandleW(nullptr);
    lstrcpynW(g_Installer.MessageCatalogPath, CataloguePath().c_str(), kPathChars);
    g_Installer.GradientFillModule = LoadLibraryW(L"msimg32.dll");
    ASSERT_NE(g_Installer.GradientFillModule, nullptr);
    g_Installer.GradientFillFn = GetProcAddress(g_Installer.GradientFillModule, "GradientFill");
    g_Installer.GradientFillAvailable = g_Installer.GradientFillFn != nullptr;
    ASSERT_TRUE(g_Installer.GradientFillAvailable);
    ASSERT_FALSE(Catalogue(kMsgTitleProgress).empty()) << "catalogue not found";
    ASSERT_TRUE(ProgressBarRegisterClass(g_Installer.Instance));
}

void WizardTest::TearDown() {
    ProgressBarUnregisterClass(g_Installer.Instance);
    // GoogleTest runs TearDown even after a failed assertion in SetUp, so the module can be null
    // here.
    if (g_Installer.GradientFillModule != nullptr) FreeLibrary(g_Installer.GradientFillModule);
    // Reset last, because the steps above still read the instance and module handle from the
    // state.
    InstallerStateInitialize(&g_Installer);
}

std::wstring Catalogue(int number) {
    wchar_t text[kMessageChars];
    return MessageLookup(CataloguePath().c_str(), text, number, kMessageChars);
}

}  // namespace vt
