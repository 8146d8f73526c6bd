// The line scan of the message catalogue (message_catalog): the catalogue
// file is read through a fixed window, and each window is searched for the
// line of one message number. The catalogue comes with the package, so this
// is pure text work with no Windows header, built and fuzzed on the host too.
#pragma once

#include <cstdint>

// Characters of a message number at the start of its line ("0007").
constexpr uint32_t kCatalogueKeyBytes = 4;

enum class CatalogueScanResult {
    Found,     // the line is at *lineStart, *lineLength bytes long
    NotFound,  // the window held the end of the file and no such line
    ReadOn,    // read the next window *advance bytes further on
};

// Searches the `got` bytes of `window` (read from the catalogue; `atEnd`
// when they reach the end of the file) for a line that starts with `key`.
// Lines end at CR LF, CR, LF or a zero byte; the line ends found are zeroed
// in the window. A line that does not end inside a window that is not the
// last is read again from its start by the next window. A window without any
// line end holds a line longer than the window: its own key gives the line
// cut at the window's end; otherwise `*skipping` is set and the next window
// passes over the rest of that line. `*advance` is always more than 0 with
// ReadOn.
CatalogueScanResult CatalogueScanWindow(char* window, uint32_t got, bool atEnd, const char* key, bool* skipping,
                                        uint32_t* advance, uint32_t* lineStart, uint32_t* lineLength);
