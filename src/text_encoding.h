// Texts from a recording or a command line, which may be in any encoding,
// made fit for formats that must be UTF-8.
#ifndef RAWPEEL_TEXT_ENCODING_H_
#define RAWPEEL_TEXT_ENCODING_H_

#include <string>

// True for strict UTF-8: no overlong forms, no surrogates, nothing past
// U+10FFFF.
bool is_valid_utf8(const std::string& text);

// `text` itself when it is valid UTF-8; otherwise each byte taken as a
// Latin-1 letter, in UTF-8.
std::string utf8_or_latin1(const std::string& text);

#endif  // RAWPEEL_TEXT_ENCODING_H_
