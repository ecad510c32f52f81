// The report of a run as one JSON object, for scripts.
#ifndef RAWPEEL_JSON_REPORT_H_
#define RAWPEEL_JSON_REPORT_H_

#include <cstdint>
#include <optional>
#include <string>

#include "run_record.h"

// The object, on one line without a line break. A header field appears only
// once it was read whole; texts that are not valid UTF-8 are taken byte by
// byte as Latin-1, so that the object is always valid JSON.
std::string json_report(const RunRecord& record);

// `text` as a JSON string, quotes included.
std::string json_string(const std::string& text);

// The shortest decimal that reads back as `value`; null when not finite.
std::string json_number(double value);

#endif  // RAWPEEL_JSON_REPORT_H_
