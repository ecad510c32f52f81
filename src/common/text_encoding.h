// Texts from a recording or a command line, which may be in any encoding,
// made fit for formats that must be UTF-8.
#ifndef RAWPEEL_COMMON_TEXT_ENCODING_H_
#define RAWPEEL_COMMON_TEXT_ENCODING_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// True for strict UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF, no sequence cut short.
bool is_valid_utf8(std::string_view text);

// For the first bytes of a longer text: how many of them are valid UTF-8
// once a character that the cut split is dropped from their end; nothing
// when they are not UTF-8 even so.
std::optional<std::size_t> utf8_length_of_cut_text(std::string_view cut_text);

// `text` itself when it is valid UTF-8; otherwise each byte taken as a
// Latin-1 letter, in UTF-8.
std::string utf8_or_latin1(std::string_view text);

// True when the two texts are the same but for the case of ASCII letters:
// how the tool compares a value from a list (a format, a codec, an order)
// and the extension of a name.
bool equal_ignoring_case(std::string_view first, std::string_view second);

#endif  // RAWPEEL_COMMON_TEXT_ENCODING_H_
