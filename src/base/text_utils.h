// Small text utilities shared by the preparation code: case-folding
// comparison of wide and single-byte texts, the file name of a path, joining
// paths and the validity test for a folder path typed by the user or read
// from the package. Decimal parsing lives with the configuration reader
// (ParseLeadingNumber in config_reader.h).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// The Base64 decoder is the byte formats' one.
#include "format/base64.h"

// Each text takes part in a comparison with at most this many characters.
constexpr int kTextCompareMaxChars = 280;

// IsValidFolderPath answers.
constexpr int32_t kFolderPathValid = 1;
constexpr int32_t kFolderPathInvalid = 0;

// Compares the first `count` characters of `first` and `second` after folding
// a-z to upper case (no other letters are folded). Each text counts only up
// to its end and at most kTextCompareMaxChars characters. Returns 0 when they
// are equal, else negative or positive as the first differing character of
// `first` is lower or higher. A count below 1 compares nothing and gives 0.
int32_t TextCompareFoldCase(const wchar_t* first, const wchar_t* second, int count);

// The same for single-byte (ANSI) texts, byte by byte. A double-byte
// character - a lead byte 0x81-0x9F or 0xE0-0xFC followed by a trail byte
// 0x40-0x7E or 0x80-0xFC - is kept unchanged, so its trail byte is never
// folded even when it looks like a-z; single bytes a-z are upper-cased.
int32_t TextCompareFoldCaseA(const char* first, const char* second, int count);

// The file name of `path`: the text after its last "\" or "/". Returns a
// pointer into `path`, or to an empty text when the path has no separator or
// ends with one.
const wchar_t* FileNameOfPath(const wchar_t* path);

// Joins `folder` and `name` into `out` (`chars` long, the terminator
// included) with one backslash between them; none is added when `folder` is
// empty or ends with one. Returns false, with `out` emptied, when the result
// does not fit: a cut path would name another file.
bool PathJoin(wchar_t* out, size_t chars, const wchar_t* folder, const wchar_t* name);

// Puts `first` and `second` one after the other into `out` (`chars` long).
// Returns false, with `out` emptied, when they do not fit.
bool TextConcat(wchar_t* out, size_t chars, const wchar_t* first, const wchar_t* second);

// Returns kFolderPathValid when `path` holds none of * ? " < > | /, no
// doubled backslash, and ":" only as its second character followed by "\" or
// the end of the path; the empty path is valid. Else kFolderPathInvalid.
int32_t IsValidFolderPath(const wchar_t* path);
