// Conversion between the record buffers' single-byte text (Windows-1252) and
// the databases' UTF-8.
//
// Every Windows-1252 byte has a UTF-8 form (the five bytes the code page
// leaves undefined map to the C1 control characters of the same value), so
// buffer text always reaches the database intact. A UTF-8 character with no
// single-byte form, and any byte sequence that is not valid UTF-8, becomes
// one '?' each: the text keeps one character per character, and nothing
// else in the record is touched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorve::host {

std::string Cp1252ToUtf8(std::string_view text);

// `replaced`, when given, is set to true if any character had to become '?'.
std::string Utf8ToCp1252(std::string_view text, bool* replaced = nullptr);

// True when `text` is valid UTF-8 (no overlong forms, surrogates or values
// above U+10FFFF).
bool IsUtf8(std::string_view text);

// `utf8` with every character that could drive a terminal written as an
// escape (cli/output/terminal_text.h, TerminalSafe, says which and how).
std::string EscapeForTerminal(std::string_view utf8);

// Appends the UTF-8 form of `text` to `out` (reusing its storage).
void AppendCp1252AsUtf8(std::string_view text, std::string& out);

// Writes the single-byte form of at most `capacity` characters of `text` to
// `out` and returns how many bytes it wrote (one per character, so a cut
// never splits a character). `replaced`, when given, is set to true if any
// character had to become '?' and is left alone otherwise.
std::size_t Utf8ToCp1252Into(std::string_view text, char* out,
                             std::size_t capacity, bool* replaced = nullptr);

}  // namespace zorve::host
