#include "platform/command/command_line.h"

#include <cctype>

#include "platform/dos/dos_names.h"

namespace command {
namespace {

constexpr std::size_t kLabelLength = 8;  // DOS compares labels on their first eight characters

bool IsRedirection(char c) { return c == '<' || c == '>' || c == '|'; }

}  // namespace

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsDelimiter(char c) { return IsBlank(c) || c == ',' || c == ';' || c == '='; }

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view SkipDelimiters(std::string_view text) {
  while (!text.empty() && IsDelimiter(text.front())) text.remove_prefix(1);
  return text;
}

std::string_view TrimTrailingBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Upper(std::string_view text) { return dos_names::UpperAscii(text); }

// An empty result means that the text is used up, since leading delimiters are skipped first;
// SplitArguments ends its loop on that. "A,,B" therefore gives two words, not three.
std::string TakeWord(std::string_view& text) {
  text = SkipDelimiters(text);
  std::size_t length = 0;
  while (length < text.size() && !IsDelimiter(text[length])) ++length;
  std::string word(text.substr(0, length));
  text.remove_prefix(length);
  return word;
}

std::vector<std::string> SplitArguments(std::string_view tail) {
  std::vector<std::string> words;
  for (std::string word = TakeWord(tail); !word.empty(); word = TakeWord(tail)) words.push_back(word);
  return words;
}

std::vector<std::string> SplitSwitches(std::string_view tail) {
  std::vector<std::string> words;
  for (const std::string& word : SplitArguments(tail)) {
    std::size_t start = 0;
    while (start < word.size()) {
      // The search starts one past the piece's own first character, so a leading "/" does not end
      // its own switch: "*.TXT/W/P" gives "*.TXT", "/W" and "/P". No piece is empty, which lets
      // callers read its first character.
      const std::size_t next = word.find('/', start + 1);
      const std::size_t end = next == std::string::npos ? word.size() : next;
      words.push_back(word.substr(start, end - start));
      start = end;
    }
  }
  return words;
}

bool FindVariable(const std::vector<std::string>& environment, std::string_view name, std::string& value) {
  // The "=" belongs to the comparison, so that PATH does not match an entry "PATHX=1". Only the
  // wanted name is put in upper case here; entries must already hold theirs that way, as
  // SetVariable stores them.
  const std::string wanted = Upper(name) + "=";
  for (const std::string& entry : environment) {
    if (entry.compare(0, wanted.size(), wanted) == 0) {
      value = entry.substr(wanted.size());
      return true;
    }
  }
  return false;
}

std::string ExpandBatchLine(std::string_view line, const std::vector<std::string>& parameters,
                            const std::vector<std::string>& environment) {
  std::string expanded;
  // One pass from left to right: text put in from a parameter or variable is not scanned again, so
  // a "%" inside a value stays as it is.
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != '%') {
      expanded += line[i];
      continue;
    }
    if (i + 1 == line.size()) break;  // a "%" at the end
    const char next = line[i + 1];
    if (next == '%') {
      expanded += '%';
      ++i;
    } else if (next >= '0' && next <= '9') {
      // A single digit is taken, so "%10" is parameter 1 followed by "0".
      const std::size_t index = static_cast<std::size_t>(next - '0');
      if (index < parameters.size()) expanded += parameters[index];
      ++i;
    } else if (const std::size_t close = line.find('%', i + 1); close != std::string_view::npos) {
      std::string value;
      if (FindVariable(environment, line.substr(i + 1, close - i - 1), value)) expanded += value;
      // Goes on after the closing "%", whether or not the variable was found. Without a closing
      // "%" only the sign itself is lost: "50% off" becomes "50 off".
      i = close;
    }
  }
  return expanded;
}

std::vector<std::string> SplitPipeline(std::string_view line) {
  std::vector<std::string> commands(1);
  bool quoted = false;
  for (const char c : line) {
    if (c == '"') quoted = !quoted;
    if (c == '|' && !quoted) {
      commands.emplace_back();
    } else {
      commands.back() += c;
    }
  }
  return commands;
}

std::string TakeRedirections(std::string_view line, Redirections& redirections) {
  // Clears what an earlier line left, so the caller may reuse the structure.
  redirections = Redirections{};
  std::string command;
  bool quoted = false;
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (c == '"') quoted = !quoted;
    // Quotes are copied along with the text they enclose; they only switch off the meaning of the
    // redirection characters.
    if (quoted || !IsRedirection(c)) {
      command += c;
      ++i;
      continue;
    }
    if (c == '|') {
      redirections.Pipe = true;
      break;
    }
    const bool append = c == '>' && i + 1 < line.size() && line[i + 1] == '>';
    i += append ? 2 : 1;
    while (i < line.size() && IsBlank(line[i])) ++i;
    // The name also ends at another redirection, so "SORT<A>B" gives Input "A" and Output "B".
    // When a direction is given twice, the later name wins.
    std::string name;
    while (i < line.size() && !IsBlank(line[i]) && !IsRedirection(line[i])) name += line[i++];
    if (name.empty()) redirections.MissingName = true;
    if (c == '>') {
      redirections.Output = name;
      redirections.Append = append;
    } else {
      redirections.Input = name;
    }
  }
  return command;
}

bool IsDriveChange(std::string_view text, char& letter) {
  text = TrimTrailingBlanks(SkipBlanks(text));
  if (text.size() < 2 || text.size() > 3 || text[1] != ':') return false;
  if (text.size() == 3 && text[2] != '\\') return false;
  // The cast matters because isalpha is undefined for negative values, which a plain char above
  // 127 can have. The letter is written only once every test has passed.
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  letter = Upper(text.substr(0, 1))[0];
  return true;
}

ProgramCall SplitProgram(std::string_view text) {
  text = SkipDelimiters(text);
  std::size_t length = 0;
  while (length < text.size() && !IsDelimiter(text[length]) && text[length] != '/' && text[length] != '+' &&
         text[length] != '"') {
    ++length;
  }
  return ProgramCall{std::string(text.substr(0, length)), std::string(text.substr(length))};
}

std::string LeadingWord(std::string_view text, std::string_view& rest) {
  std::size_t length = 0;
  while (length < text.size() && std::isalpha(static_cast<unsigned char>(text[length]))) ++length;
  rest = text.substr(length);
  return std::string(text.substr(0, length));
}

bool EndsCommandName(char c) {
  return IsDelimiter(c) || c == '.' || c == '/' || c == '\\' || c == '"' || c == '+' || c == '[' || c == ']';
}

std::string_view LastPart(std::string_view path) { return path.substr(DirectoryPart(path).size()); }

// The separator or colon stays with the directory, so this part and LastPart together make up the
// whole path: "C:X" splits into "C:" and "X".
std::string_view DirectoryPart(std::string_view path) {
  const std::size_t cut = path.find_last_of(":\\/");
  return cut == std::string_view::npos ? std::string_view() : path.substr(0, cut + 1);
}

bool HasWildcards(std::string_view path) { return path.find_first_of("*?") != std::string_view::npos; }

std::string DeviceName(std::string_view path) {
  std::string name = Upper(LastPart(path));
  name = name.substr(0, name.find('.'));
  for (const char* device :
       {"NUL", "CON", "PRN", "AUX", "LPT1", "LPT2", "LPT3", "COM1", "COM2", "COM3", "COM4", "CLOCK$"}) {
    if (name == device) return name;
  }
  return "";
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // No separator goes after a colon, because "C:X" lies in the current directory of C while "C:\X"
  // lies in its root. An empty directory leaves the name relative.
  if (!path.empty() && path.back() != '\\' && path.back() != '/' && path.back() != ':') path += '\\';
  return path + std::string(name);
}

namespace {

// Whether text begins with the keyword (any case) and then one of the
// characters that may end it; text is left after the keyword.
bool TakeKeyword(std::string_view& text, std::string_view keyword, std::string_view ends) {
  if (text.size() <= keyword.size() || Upper(text.substr(0, keyword.size())) != keyword) return false;
  const char next = text[keyword.size()];
  if (!IsDelimiter(next) && ends.find(next) == std::string_view::npos) return false;
  text.remove_prefix(keyword.size());
  return true;
}

}  // namespace

bool ParseFor(std::string_view tail, ForLoop& loop) {
  loop = ForLoop{};
  std::string_view text = SkipDelimiters(tail);
  if (text.size() < 3 || text[0] != '%' || text[1] == '%' || IsDelimiter(text[1]) || !IsDelimiter(text[2])) {
    return false;
  }
  loop.Variable = text[1];
  text = SkipDelimiters(text.substr(2));
  if (!TakeKeyword(text, "IN", "(")) return false;
  text = SkipDelimiters(text);
  const std::size_t close = text.find(')');
  if (text.empty() || text.front() != '(' || close == std::string_view::npos) return false;
  loop.Items = SplitArguments(text.substr(1, close - 1));
  text = SkipDelimiters(text.substr(close + 1));
  if (!TakeKeyword(text, "DO", "")) return false;
  text = SkipDelimiters(text);
  if (text.empty()) return false;
  loop.Command = std::string(text);
  return true;
}

std::string ForCommand(std::string_view command, char variable, std::string_view item) {
  std::string result;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '%' && i + 1 < command.size() && command[i + 1] == variable) {
      result += item;
      ++i;
    } else {
      result += command[i];
    }
  }
  return result;
}

bool IsLabelLine(std::string_view line, std::string& name) {
  line = SkipDelimiters(line);
  if (line.empty() || line.front() != ':') return false;
  line.remove_prefix(1);
  // TakeWord skips delimiters after the colon too, so ": END" names "END"; a colon alone gives an
  // empty name.
  name = TakeWord(line);
  return true;
}

bool SameLabel(std::string_view a, std::string_view b) {
  return Upper(a.substr(0, kLabelLength)) == Upper(b.substr(0, kLabelLength));
}

}  // namespace command
