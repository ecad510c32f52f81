// The texts of the header report that the C library would not write the same
// way on every platform.
#ifndef RAWPEEL_DDF_REPORT_TEXT_H_
#define RAWPEEL_DDF_REPORT_TEXT_H_

#include <cstdint>
#include <string>

// The sampling frequency as printf's "%10.7g" would write it, but with a
// three-digit exponent everywhere ("    1e+007") and "inf", "-inf" or "nan"
// for values that are not finite.
std::string format_sampling_frequency(double frequency);

// A time stamp in local time as "Www Mmm dd hh:mm:ss yyyy" (24 characters),
// English names whatever the locale, day of the month with a leading zero.
// Empty when the platform cannot convert it.
std::string format_date_text(std::int64_t seconds_since_epoch);

#endif  // RAWPEEL_DDF_REPORT_TEXT_H_
