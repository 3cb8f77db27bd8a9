#include "converter/basic_tokeniser.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "converter/basic_tokens.h"

namespace {

using namespace basic::flags;

bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool isUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool isHexDigit(uint8_t c) { return isDigit(c) || (c >= 'A' && c <= 'F'); }

// The keywords by their first letter, each list in the table's order, so
// that the first match is the table's first.
class KeywordIndex {
 public:
  KeywordIndex() {
    for (const basic::Keyword& keyword : basic::kKeywords) {
      auto& list = byLetter_[static_cast<std::size_t>(keyword.text[0] - 'A')];
      list.keywords[list.count++] = &keyword;
    }
  }

  struct Match {
    const basic::Keyword* keyword = nullptr;
    std::size_t length = 0;  // of the text it took, an abbreviation's full stop included
  };

  // The keyword the text at `at` (an upper-case letter) begins with: the
  // whole keyword, or its first letters and a full stop.
  Match find(const uint8_t* at, const uint8_t* end) const {
    const auto& list = byLetter_[static_cast<std::size_t>(*at - 'A')];
    for (std::size_t k = 0; k < list.count; ++k) {
      std::string_view text = list.keywords[k]->text;
      std::size_t j = 1;
      while (j < text.size() && at + j < end && at[j] == static_cast<uint8_t>(text[j])) ++j;
      if (j == text.size()) return {list.keywords[k], j};
      if (at + j < end && at[j] == '.') return {list.keywords[k], j + 1};
    }
    return {};
  }

 private:
  struct List {
    std::array<const basic::Keyword*, 16> keywords{};
    std::size_t count = 0;
  };
  std::array<List, 26> byLetter_{};
};

const KeywordIndex& keywordIndex() {
  static const KeywordIndex index;
  return index;
}

const uint8_t* skipName(const uint8_t* c, const uint8_t* end) {
  while (c < end && basic::isNameCharacter(*c)) ++c;
  return c;
}

}  // namespace

void tokeniseLine(const uint8_t* c, std::size_t size, std::vector<uint8_t>& out) {
  const uint8_t* end = c + size;
  auto copy = [&out](const uint8_t* from, const uint8_t* to) { out.insert(out.end(), from, to); };
  // Where the tokeniser stands: at the start of a statement (where a '*'
  // makes a command and a pseudo-variable is assigned to), and whether the
  // numbers that come are line numbers. A line's text starts a statement,
  // and a number at its very start is a line number.
  bool start = true;
  bool lineNumbers = true;
  while (c < end) {
    uint8_t byte = *c;
    if (byte == ' ') {  // changes nothing
      out.push_back(byte);
      ++c;
      continue;
    }
    if (byte == ',') {  // line numbers go on after it: ON X GOTO 10,20
      out.push_back(byte);
      ++c;
      continue;
    }
    if (byte == ':') {
      out.push_back(byte);
      ++c;
      start = true;
      lineNumbers = false;
      continue;
    }
    if (byte == '*' && start) {  // a command for the operating system
      copy(c, end);
      return;
    }
    if (byte == '"') {  // a string changes neither: IF A$="Y" THEN 100
      const uint8_t* close = std::find(c + 1, end, '"');
      const uint8_t* after = close < end ? close + 1 : end;
      copy(c, after);
      c = after;
      continue;
    }
    if (isDigit(byte) && lineNumbers) {
      const uint8_t* digits = c;
      unsigned number = 0;
      while (c < end && isDigit(*c) && number <= basic::kHighestLineNumber) number = number * 10 + (*c++ - '0');
      if (c < end && isDigit(*c)) {
        // Too big for a line: the digits stay text, and so do the rest.
        while (c < end && isDigit(*c)) ++c;
        number = basic::kHighestLineNumber + 1;
      }
      if (number > basic::kHighestLineNumber) {
        copy(digits, c);
        start = lineNumbers = false;
        continue;
      }
      std::array<uint8_t, 3> reference = basic::lineNumberBytes(number);
      out.push_back(basic::kLineNumberToken);
      out.insert(out.end(), reference.begin(), reference.end());
      continue;  // changes neither: THEN 1234 OPENIN PTR is still a statement's start
    }
    if (isDigit(byte) || byte == '.') {  // a number: a keyword may follow it (1TO)
      const uint8_t* from = c;
      while (c < end && (isDigit(*c) || *c == '.')) ++c;
      copy(from, c);
      start = lineNumbers = false;
      continue;
    }
    if (byte == '&') {  // hexadecimal, so &DEF is no DEF; it changes neither state
      const uint8_t* from = c++;
      while (c < end && isHexDigit(*c)) ++c;
      copy(from, c);
      continue;
    }
    if (isUpper(byte)) {
      KeywordIndex::Match match = keywordIndex().find(c, end);
      const basic::Keyword* keyword = match.keyword;
      const uint8_t* after = c + match.length;
      if (keyword && (keyword->flags & kConditional) && after < end && basic::isNameCharacter(*after))
        keyword = nullptr;  // TIMER, ENDING: names
      if (keyword) {
        uint8_t token = keyword->token;
        if ((keyword->flags & kPseudoVariable) && start) token = static_cast<uint8_t>(token + basic::kStatementForm);
        out.push_back(token);
        c = after;
        // A keyword changes the two states only as its flags say; one that
        // says nothing (AND, TO, OPENIN, the functions) keeps both, so that
        // 500 AND 10 still takes 10 for a line number.
        if (keyword->flags & kLineNumbers)
          lineNumbers = true;
        else if (keyword->flags & (kMiddle | kStart))
          lineNumbers = false;
        if (keyword->flags & kStart)
          start = true;
        else if (keyword->flags & kMiddle)
          start = false;
        if (keyword->flags & kNameFollows) {
          const uint8_t* name = c;
          c = skipName(c, end);
          copy(name, c);
        }
        if (keyword->flags & kRestIsText) {
          copy(c, end);
          return;
        }
        continue;
      }
    }
    if (basic::isNameCharacter(byte)) {  // a name, keywords inside it and all (ATO)
      const uint8_t* name = c;
      c = skipName(c, end);
      copy(name, c);
      start = lineNumbers = false;
      continue;
    }
    out.push_back(byte);
    ++c;
    start = lineNumbers = false;
  }
}

namespace {

// The text's lines, whatever ends them.
class TextLines {
 public:
  explicit TextLines(const std::vector<uint8_t>& text) : at_(text.data()), end_(text.data() + text.size()) {}

  bool next(const uint8_t*& line, std::size_t& size) {
    if (at_ >= end_) return false;
    const uint8_t* stop = at_;
    while (stop < end_ && *stop != '\n' && *stop != '\r') ++stop;
    line = at_;
    size = static_cast<std::size_t>(stop - at_);
    at_ = stop;
    if (at_ < end_) {
      uint8_t first = *at_++;
      // CR LF and LF CR are one line end; CR CR and LF LF are two.
      if (at_ < end_ && (*at_ == '\n' || *at_ == '\r') && *at_ != first) ++at_;
    }
    return true;
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
};

// The program's lines as they are typed in: sorted by number, the content
// of each in one pool.
class TypedLines {
 public:
  enum class Result { Added, Replaced, PutInOrder };

  Result add(unsigned number, const std::vector<uint8_t>& content) {
    Stored stored{number, pool_.size(), content.size()};
    pool_.insert(pool_.end(), content.begin(), content.end());
    if (lines_.empty() || lines_.back().number < number) {
      lines_.push_back(stored);
      return Result::Added;
    }
    auto at = find(number);
    if (at != lines_.end() && at->number == number) {
      *at = stored;
      return Result::Replaced;
    }
    lines_.insert(at, stored);
    return Result::PutInOrder;
  }

  bool remove(unsigned number) {
    auto at = find(number);
    if (at == lines_.end() || at->number != number) return false;
    lines_.erase(at);
    return true;
  }

  unsigned highest() const { return lines_.empty() ? 0 : lines_.back().number; }

  std::vector<ProgramLine> lines() const {
    std::vector<ProgramLine> result;
    result.reserve(lines_.size());
    for (const Stored& s : lines_) result.push_back({s.number, pool_.data() + s.offset, s.size});
    return result;
  }

 private:
  struct Stored {
    unsigned number;
    std::size_t offset, size;
  };
  std::vector<Stored>::iterator find(unsigned number) {
    return std::lower_bound(lines_.begin(), lines_.end(), number,
                            [](const Stored& s, unsigned n) { return s.number < n; });
  }
  std::vector<uint8_t> pool_;
  std::vector<Stored> lines_;
};

}  // namespace

namespace {

// The start of a typed line: spaces, then its number, leading zeros and
// all (0010 is line 10).
struct Numbered {
  bool hasNumber = false;
  const uint8_t* digits = nullptr;  // the number's own digits
  const uint8_t* text = nullptr;    // what follows them
  unsigned number = 0;              // over 32767 when too big
};

Numbered numberOf(const uint8_t* c, const uint8_t* end) {
  Numbered result;
  while (c < end && *c == ' ') ++c;
  result.text = c;
  if (c == end || !isDigit(*c)) return result;
  result.hasNumber = true;
  while (c + 1 < end && *c == '0' && isDigit(c[1])) ++c;
  result.digits = c;
  for (; c < end && isDigit(*c); ++c)
    if (result.number <= basic::kHighestLineNumber) result.number = result.number * 10 + (*c - '0');
  result.text = c;
  return result;
}

}  // namespace

bool typesBackTo(const std::string& text, const ProgramLine& line, std::vector<uint8_t>& scratch) {
  const uint8_t* c = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* end = c + text.size();
  if (std::find_if(c, end, [](uint8_t b) { return b == '\n' || b == '\r'; }) != end) return false;
  Numbered numbered = numberOf(c, end);
  // A number alone deletes its line, so an empty line cannot be typed.
  if (!numbered.hasNumber || numbered.number != line.number || numbered.text == end) return false;
  scratch.clear();
  tokeniseLine(numbered.text, static_cast<std::size_t>(end - numbered.text), scratch);
  return scratch.size() == line.size && std::equal(scratch.begin(), scratch.end(), line.content);
}

Conversion tokenise(const std::vector<uint8_t>& text, const std::string& name, bool pc) {
  Conversion result;
  TypedLines typed;
  TextLines in(text);
  std::vector<uint8_t> content;
  const uint8_t* line;
  std::size_t size;
  for (std::size_t count = 1; in.next(line, size); ++count) {
    auto where = [&] { return "quenby: line " + std::to_string(count) + " of \"" + name + "\""; };
    const uint8_t* end = line + size;
    Numbered start = numberOf(line, end);
    const uint8_t* c = start.text;
    if (c == end && !start.hasNumber) continue;  // blank
    if (!start.hasNumber) {
      result.messages += where() + " has no line number\n";
      result.outcome = Outcome::Partial;
      continue;
    }
    unsigned number = start.number;
    if (number > basic::kHighestLineNumber) {
      result.messages += where() + ": line number " + std::string(start.digits, c) + " is over 32767\n";
      result.outcome = Outcome::Partial;
      continue;
    }
    std::string numbered = "line " + std::to_string(number);
    if (c == end) {
      typed.remove(number);
      result.messages += where() + ": " + numbered + " alone deletes that line\n";
      continue;
    }
    content.clear();
    tokeniseLine(c, static_cast<std::size_t>(end - c), content);
    if (content.size() > basic::kMaxContent) {
      result.messages += where() + " is too long: " + std::to_string(content.size()) + " bytes tokenised, " +
                         std::to_string(basic::kMaxContent) + " at most\n";
      result.outcome = Outcome::Partial;
      continue;
    }
    unsigned highest = typed.highest();
    switch (typed.add(number, content)) {
      case TypedLines::Result::Added:
        break;
      case TypedLines::Result::Replaced:
        result.messages += where() + ": " + numbered + " given again; the later one is kept\n";
        break;
      case TypedLines::Result::PutInOrder:
        result.messages += where() + ": " + numbered + " comes after line " + std::to_string(highest) +
                           "; it is put in its place\n";
        break;
    }
  }
  std::vector<ProgramLine> lines = typed.lines();
  result.output.reserve(text.size());
  if (pc)
    appendPc(lines, result.output);
  else
    appendBbc(lines, result.output);
  return result;
}
