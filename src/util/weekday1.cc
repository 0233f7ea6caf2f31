#include "util/weekday1.h"

#include <cctype>
#include <cstdio>

#include "platform/host.h"
#include "util/textops.h"

namespace vorn {

namespace {

constexpr int kDaysBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
// Every capital letter starts a name; the five X stand for months 13-16 (and 0).
constexpr char kMonthNames[] = "JanuaryFebruaryMarchAprilMayJuneJulyAugustSeptemberOctoberNovemberDecemberXXXXX";
// The weekday stems from Sunday, each found by a start letter (A = 1) and a length digit.
constexpr char kWeekdayStems[] = "SunMonTuesWednesThursFriSatur";
constexpr char kStemStarts[] = "ADGKQVY";
constexpr char kStemLengths[] = "3346535";
constexpr int kFirstYear = 1899;
constexpr int kCentury = 1900;
// Two-digit years before this one are read as the next century's.
constexpr int kPivotYear = 1980;

bool IsLeapYear(int y) { return y % 400 == 0 || (y % 4 == 0 && y % 100 != 0); }

// The number scanner of the date text: blanks and below are skipped, digits
// build a 16-bit value, any other character ends the number and is used up.
int ScanNumber(const std::string& text, size_t* pos) {
  int16_t value = 0;
  while (*pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[(*pos)++]);
    if (c <= ' ') continue;
    if (!std::isdigit(c)) break;
    value = static_cast<int16_t>(value * 10 + (c - '0'));
  }
  return value;
}

std::string Format(const char* pattern, int a, int b, int c) {
  char text[16];
  std::snprintf(text, sizeof text, pattern, a, b, c);
  return text;
}

}  // namespace

std::string DateText() {
  const LocalTime t = TheClock().Now();
  return Format("%02d-%02d-%04d", t.month, t.day, t.year);
}

std::string NewDayLogLine(const std::string& date) { return "Log continues on " + date; }

std::string TimeText() {
  const LocalTime t = TheClock().Now();
  return Format("%02d:%02d:%02d", t.hour, t.minute, t.second);
}

std::string WEEKDAY1(int month, int day, int year) {
  if (month < 1 || day < 1 || year < 0) ParseDate(DateText(), &month, &day, &year);
  const int32_t days = DayNumber(month, day, year);
  const int w = static_cast<int>((days % 7 + 7) % 7) + 1;
  const int start = CharCodeAt(kStemStarts, w) - 'A' + 1;
  const int length = CharCodeAt(kStemLengths, w) - '0';
  return std::string(kWeekdayStems).substr(start - 1, length) + "day";
}

int MonthName(std::string* name, int month) {
  const int k = ((month - 1) & 15) + 1;
  const std::string table = kMonthNames;
  size_t at = 0;
  for (int capitals = 0; at < table.size(); ++at)
    if (std::isupper(static_cast<unsigned char>(table[at])) && ++capitals == k) break;
  size_t end = at + 1;
  while (end < table.size() && std::islower(static_cast<unsigned char>(table[end]))) ++end;
  const size_t length = end - at;
  if (name->size() < length) name->resize(length, ' ');
  name->replace(0, length, table, at, length);
  return static_cast<int>(length);
}

void ParseDate(const std::string& text, int* month, int* day, int* year) {
  size_t pos = 0;
  *month = ScanNumber(text, &pos);
  *day = ScanNumber(text, &pos);
  *year = ScanNumber(text, &pos);
  if (*year <= 100) {
    *year += kCentury;
    if (*year < kPivotYear) *year += 100;
  }
}

int32_t DayNumber(int month, int day, int year) {
  const int m = month & 15;
  int32_t days = (m >= 1 && m <= 12 ? kDaysBefore[m - 1] : 0) + ((day - 1) & 31);
  if (year < 100) year += kCentury;
  if (IsLeapYear(year) && m > 2) ++days;
  for (int y = year - 1; y >= kFirstYear; --y) days += IsLeapYear(y) ? 366 : 365;
  return days;
}

}  // namespace vorn
