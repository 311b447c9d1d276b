// DATE and TIME: the machine's clock shown, and set for the run (the
// programs started afterwards and the files written follow it).
#include <cstdio>

#include "platform/command/command_line.h"
#include "platform/command/commands.h"

namespace command {
namespace {

// Digits of a number of at most `width` of them; false for none or more.
bool TakeNumber(std::string_view& text, std::size_t width, int& value) {
  std::size_t length = 0;
  value = 0;
  while (length < text.size() && text[length] >= '0' && text[length] <= '9') {
    value = value * 10 + (text[length] - '0');
    ++length;
  }
  text.remove_prefix(length);
  return length > 0 && length <= width;
}

bool TakeSeparator(std::string_view& text, std::string_view separators) {
  if (text.empty() || separators.find(text.front()) == std::string_view::npos) return false;
  text.remove_prefix(1);
  return true;
}

// "mm-dd-yy" (or "/" or "." between; the year in two digits, 80-99 for
// the 1900s, or four); the year may be left out.
bool ReadDate(std::string_view text, const dos::Date& today, dos::Date& date) {
  int month = 0;
  int day = 0;
  int year = today.Year;
  if (!TakeNumber(text, 2, month) || !TakeSeparator(text, "-/.") || !TakeNumber(text, 2, day)) return false;
  if (TakeSeparator(text, "-/.")) {
    const std::size_t digits = text.size();
    if (!TakeNumber(text, 4, year) || (digits != 2 && digits != 4)) return false;
    if (digits == 2) year += year >= 80 ? 1900 : 2000;
  }
  if (!TrimTrailingBlanks(text).empty()) return false;
  date.Year = static_cast<std::uint16_t>(year);
  date.Month = static_cast<std::uint8_t>(month);
  date.Day = static_cast<std::uint8_t>(day);
  return true;
}

// "hh[:mm[:ss[.hh]]]" with "a" or "p" for the twelve-hour clock.
bool ReadTime(std::string_view text, dos::TimeOfDay& time) {
  int parts[4] = {0, 0, 0, 0};
  if (!TakeNumber(text, 2, parts[0])) return false;
  for (int i = 1; i < 4 && TakeSeparator(text, i == 3 ? ".," : ":."); ++i) {
    if (!TakeNumber(text, 2, parts[i])) return false;
  }
  const std::string rest = Upper(TrimTrailingBlanks(SkipBlanks(text)));
  if (rest == "A" || rest == "AM" || rest == "P" || rest == "PM") {
    if (parts[0] < 1 || parts[0] > 12) return false;
    parts[0] = parts[0] % 12 + (rest.front() == 'P' ? 12 : 0);
  } else if (!rest.empty()) {
    return false;
  }
  time.Hour = static_cast<std::uint8_t>(parts[0]);
  time.Minute = static_cast<std::uint8_t>(parts[1]);
  time.Second = static_cast<std::uint8_t>(parts[2]);
  time.Hundredths = static_cast<std::uint8_t>(parts[3]);
  return parts[0] <= 23 && parts[1] <= 59 && parts[2] <= 59;
}

bool SetDate(std::string_view text) {
  dos::Date date;
  return ReadDate(text, dos::GetDate(), date) && dos::SetDate(date.Year, date.Month, date.Day) == dos::kOk;
}

bool SetTime(std::string_view text) {
  dos::TimeOfDay time;
  return ReadTime(text, time) && dos::SetTime(time) == dos::kOk;
}

// What DATE and TIME share: the value given, or the current one shown and
// a new one asked for (Enter keeps it), asked again until it is valid.
void SetClock(Session& session, std::string_view given, const std::string& current, std::string_view question,
              std::string_view invalid, bool (*set)(std::string_view)) {
  std::string text(TrimTrailingBlanks(SkipDelimiters(given)));
  if (text.empty()) {
    WriteLine(session, current);
  } else if (set(text)) {
    return;
  } else {
    WriteErrorLine(session, invalid);
  }
  for (;;) {
    if (!AskText(session, question, text)) return;
    text = TrimTrailingBlanks(SkipBlanks(text));
    if (text.empty() || set(text)) return;
    WriteErrorLine(session, invalid);
  }
}

}  // namespace

void Date(Session& session, const Invocation& invocation, Followup&) {
  SetClock(session, invocation.Tail, "Current date is " + DateText(dos::GetDate()), "Enter new date (mm-dd-yy): ",
           "Invalid date", SetDate);
}

void Time(Session& session, const Invocation& invocation, Followup&) {
  SetClock(session, invocation.Tail, "Current time is " + TimeText(dos::GetTime(), true), "Enter new time: ",
           "Invalid time", SetTime);
}

}  // namespace command
