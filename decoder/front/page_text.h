#pragma once

#include <cstdint>
#include <string>

// Text for the report's page and data: names made printable and escaped,
// numbers and times written as the page shows them.
namespace report {

// Bytes that are not printable ASCII as \xNN, so that any cassette name can
// be shown.
std::string printable(const std::string& text);
// Printable, and escaped for XML text and attributes.
std::string xml(const std::string& text);
// A JSON string: quotes and backslashes escaped, other bytes outside
// printable ASCII as \u00NN.
std::string json(const std::string& text);
// Lower-case hexadecimal, as the listing writes numbers.
std::string hex(uint32_t value);
// floor(sample * 1000 / rate) milliseconds as h:mm:ss.mmm.
std::string timeOf(int64_t sample, int rate);

// The step between the ticks of a time axis over a recording this long: 1,
// 2 or 5 times a power of ten seconds, or of minutes, the first that gives
// at most 10 ticks counting the one at 0 (5 or more, but for a recording
// shorter than 4 s).
double tickStep(double seconds);
// A tick's label, whole seconds as m:ss.
std::string tickLabel(double seconds);

}  // namespace report
