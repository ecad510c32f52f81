/*
 * Cuts the version field off the front of an object's text and checks its place and form.
 */
#include "json_text.h"

#include <gtest/gtest.h>

#include <regex>

std::string without_version(const std::string& object) {
  const std::string opening = R"({"rawpeel_version": ")";
  const std::size_t version_end = object.find('"', opening.size());
  if (object.compare(0, opening.size(), opening) != 0 ||
      version_end == std::string::npos) {
    ADD_FAILURE() << "no version field first: " << object.substr(0, 80);
    return object;
  }
  const std::string version = object.substr(opening.size(), version_end - opening.size());
  EXPECT_TRUE(std::regex_match(version, std::regex("[0-9]+\\.[0-9]+\\.[0-9]+")))
      << version;
  std::string rest = object.substr(version_end + 1);
  // An object with no other field has no comma here; only its closing brace is left, and the
  // result is "{}".
  if (rest.compare(0, 2, ", ") == 0) rest.erase(0, 2);
  return "{" + rest;
}
