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

}  // namespace report
