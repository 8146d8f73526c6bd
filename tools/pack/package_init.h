// `vantor-pack init`: a starter package that builds and installs as it is. A
// wizard package with a licence page, a read-me offer on the finish page, an
// uninstall entry, every Windows target allowed and one product file, under
// a fresh product GUID.
#pragma once

#include <string>

// Writes the starter package into `folder`, which must not exist or be
// empty; `productName` is its product's name (the folder's name when empty).
// Returns true, or false with the reason in `error`; nothing is left behind
// on failure.
bool PackInit(const std::string& folder, const std::string& productName, std::string* error);
