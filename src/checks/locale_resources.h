// The language variants of a package: up to five, each with its own message
// catalogue and licence, read-me and update texts. The variant of the user's
// language (or the first one) is written over the default work items, its
// compressed items expanded, and recorded as LocaleVariant.
#pragma once

#include <cstdint>

#include "base/installer_state.h"

// Items of variant n (1 to 5): catalogue 520 + n, licence 525 + n, read-me
// 530 + n, update text 540 + n.
constexpr int32_t kLocaleFirstVariant = 521;
constexpr int kLocaleVariants = 5;

// The chosen variant of `config` for the user's language index
// `uiLanguage`: 1 to 5, or 0 when the package has none. `matched` tells
// whether its Id named that language (only then do its text items count as
// compressed when their keys say so).
int LocaleChooseVariant(const wchar_t* config, int32_t uiLanguage, bool* matched);

// The whole step on `state` (LocaleInstall on): the variant chosen, its
// items written over the catalogue at MessageCatalogPath and the licence,
// read-me and update work files, LocaleVariant set. A relaunched child, whose
// parent wrote the items, only takes the variant. Every failure leaves the
// default item, but a text item that fails to expand is removed (its work
// path emptied). Always returns 0.
int32_t LocaleApplyResources(InstallerState* state);
