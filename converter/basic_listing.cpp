#include "converter/basic_listing.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "converter/basic_tokeniser.h"
#include "converter/basic_tokens.h"

namespace {

constexpr uint8_t kQuote = '"';
constexpr uint8_t kFor = 0xE3, kNext = 0xED, kRepeat = 0xF5, kUntil = 0xFD;

// The loops open before each line, for LISTO's indentation. A NEXT or UNTIL
// that opens a line closes its loop before the line is indented, so that it
// stands under its FOR or REPEAT.
class Indentation {
 public:
  explicit Indentation(unsigned listo) : listo_(listo) {}

  unsigned before(const ProgramLine& line) {
    std::size_t i = 0;
    while (i < line.size && line.content[i] == ' ') ++i;
    uint8_t first = i < line.size ? line.content[i] : 0;
    closedFirst_ = (first == kNext && fors_ > 0) || (first == kUntil && repeats_ > 0);
    if (closedFirst_) close(first);
    return (listo_ & listo::kIndentFor ? 2 * fors_ : 0) + (listo_ & listo::kIndentRepeat ? 2 * repeats_ : 0);
  }

  void token(uint8_t token) {
    if (token == kFor) ++fors_;
    if (token == kRepeat) ++repeats_;
    if (token != kNext && token != kUntil) return;
    if (closedFirst_)
      closedFirst_ = false;  // already counted
    else
      close(token);
  }

 private:
  void close(uint8_t token) {
    unsigned& open = token == kNext ? fors_ : repeats_;
    if (open > 0) --open;
  }

  unsigned listo_;
  unsigned fors_ = 0, repeats_ = 0;
  bool closedFirst_ = false;
};

}  // namespace

namespace {

// Each token's keyword, looked up once.
const std::array<std::string_view, 256>& keywords() {
  static const auto table = [] {
    std::array<std::string_view, 256> keywords{};
    for (unsigned token = 0x80; token < 0x100; ++token) keywords[token] = basic::keywordOf(static_cast<uint8_t>(token));
    return keywords;
  }();
  return table;
}

// Lists the lines into `out`, or only counts what it would write when `out`
// is null: a large listing is measured first, so that it is written into
// memory allocated once.
std::size_t list(const std::vector<ProgramLine>& lines, unsigned listo, std::string_view lineEnd, char* out) {
  const auto& keyword = keywords();
  Indentation indentation(listo);
  std::size_t size = 0;
  auto put = [&](const char* from, std::size_t count) {
    if (out) out = std::copy(from, from + count, out);
    size += count;
  };
  auto spaces = [&](std::size_t count) {
    if (out) out = std::fill_n(out, count, ' ');
    size += count;
  };
  for (const ProgramLine& line : lines) {
    unsigned indent = indentation.before(line);
    char number[8];
    auto end = std::to_chars(number, number + sizeof number, line.number).ptr;
    spaces(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, 5 - (end - number))));
    put(number, static_cast<std::size_t>(end - number));
    spaces((listo & listo::kSpaceAfterNumber ? 1 : 0) + indent);
    bool quoted = false;
    const uint8_t* c = line.content;
    const uint8_t* stop = c + line.size;
    for (; c < stop; ++c) {
      uint8_t byte = *c;
      if (byte == kQuote) quoted = !quoted;
      if (quoted || byte < 0x80) {
        if (out) *out++ = static_cast<char>(byte);
        ++size;
        continue;
      }
      if (byte == basic::kLineNumberToken) {
        // LIST reads the three bytes that follow; a line that ends sooner
        // gives nothing for them.
        if (stop - c > 3) {
          end = std::to_chars(number, number + sizeof number, basic::lineNumberOf(c[1], c[2], c[3])).ptr;
          put(number, static_cast<std::size_t>(end - number));
          c += 3;
        }
        continue;
      }
      indentation.token(byte);
      put(keyword[byte].data(), keyword[byte].size());
    }
    put(lineEnd.data(), lineEnd.size());
  }
  return size;
}

}  // namespace

void appendListing(const std::vector<ProgramLine>& lines, unsigned listo, std::string_view lineEnd,
                   std::string& text) {
  std::size_t used = text.size();
  text.resize(used + list(lines, listo, lineEnd, nullptr));
  list(lines, listo, lineEnd, text.data() + used);
}

namespace {

// Why a line's listing would not type back to it, if it would not.
const char* untypeable(const ProgramLine& line, std::string& text, std::vector<uint8_t>& scratch) {
  text.clear();
  appendListing({line}, 0, "", text);
  const uint8_t* content = line.content;
  const uint8_t* end = content + line.size;
  if (std::find(content, end, '\n') != end)
    return "holds a line-end byte (10): typed back, it splits in two";
  if (!typesBackTo(text, line, scratch)) return "lists as text that types back as other bytes";
  auto control = [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < ' ' || byte == 127;
  };
  if (std::find_if(text.begin(), text.end(), control) != text.end())
    return "holds control bytes: -tokenise keeps them, but BASIC's prompt cannot take them";
  return nullptr;
}

}  // namespace

Listed listProgram(const std::vector<uint8_t>& program, bool pc, unsigned listo, std::string_view lineEnd) {
  ProgramLines read = pc ? readPc(program) : readBbc(program);
  if (!pc && read.outcome != Outcome::Whole) {
    // Taken for PCBBCBASIC's only when that reads it cleanly, end marker
    // and all: an empty file is no program of either.
    ProgramLines other = readPc(program);
    if (other.outcome == Outcome::Whole && other.messages.empty()) read = std::move(other);
  }
  Listed listed;
  listed.outcome = read.outcome;
  listed.messages = std::move(read.messages);
  if (read.outcome == Outcome::NotAProgram) return listed;
  if (read.lastCut) read.lines.pop_back();  // LIST gives only whole lines
  appendListing(read.lines, listo, lineEnd, listed.text);

  std::string text;
  std::vector<uint8_t> scratch;
  for (const ProgramLine& line : read.lines)
    if (const char* why = untypeable(line, text, scratch))
      listed.notes.push_back("line " + std::to_string(line.number) + " " + why);
  listed.trailing = read.trailing;
  if (read.outcome == Outcome::Partial)
    listed.notes.push_back("the listing stops at offset " + std::to_string(read.stoppedAt) +
                           (read.lines.empty() ? std::string(", before the program's first line")
                                               : ", after line " + std::to_string(read.lines.back().number)));
  return listed;
}
