/*
 * Formatting helpers for the report's page and data: escaping for display, XML and JSON, and
 * numbers and times written as text. xml escapes the output of printable, so its result holds only
 * printable ASCII. json escapes the raw bytes by itself.
 */
#include "decoder/front/page_text.h"

#include <cmath>
#include <cstdio>
#include <iterator>

namespace report {

std::string printable(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 32 || c > 126) {
      char hex[5];
      // Example: byte 7 becomes "\x07"; its four characters plus the terminator fill the buffer.
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string xml(const std::string& text) {
  std::string out;
  for (char c : printable(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string json(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c > 127) {
      char hex[7];
      std::snprintf(hex, sizeof hex, "\\u%04X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string hex(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

std::string timeOf(int64_t sample, int rate) {
  if (sample < 0) sample = 0;
  // Example: sample 66150 at 44100 Hz is 1500 ms, written "0:00:01.500".
  int64_t ms = sample * 1000 / rate;
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld.%03lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60), static_cast<long long>(ms / 1000 % 60),
                static_cast<long long>(ms % 1000));
  return text;
}

double tickStep(double seconds) {
  static const double kSteps[] = {1, 2, 5, 10, 20, 50, 60, 120, 300, 600, 1200, 3000, 6000, 12000, 30000};
  // floor(seconds / step) + 1 counts the ticks, including the one at 0. Example: 95 s fails at
  // steps 1, 2 and 5 (20 ticks at 5) and passes at 10, which gives 10 ticks.
  for (double step : kSteps)
    if (std::floor(seconds / step) + 1 <= 10) return step;
  // Beyond 30000-second steps, the step is a multiple of 30000: for 400000 s, ceil(400000 /
  // 270000) = 2 gives 60000.
  return kSteps[std::size(kSteps) - 1] * std::ceil(seconds / (9 * kSteps[std::size(kSteps) - 1]));
}

std::string tickLabel(double seconds) {
  auto whole = static_cast<long long>(std::llround(seconds));
  char text[32];
  // The value is rounded to the nearest second first: 125.6 gives "2:06".
  std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  return text;
}

}  // namespace report
