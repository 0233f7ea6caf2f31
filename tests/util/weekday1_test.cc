/*
 * Checks calendar arithmetic and date text against tables of known answers. Day counts, weekday
 * names, month names and parsing depend only on their arguments. The tests for today's weekday and
 * the date and time texts first install a simulated host, whose start time fixes the result.
 */
#include "util/weekday1.h"

#include <gtest/gtest.h>

#include "platform/simhost.h"

namespace vorn {
namespace {

// 1 March 1900 is 365 + 31 + 28 = 424; a wrongly counted leap day would give 425.
TEST(DayNumber, CountsDaysSinceTheFirstOfJanuary1899) {
  struct Case {
    int month, day, year;
    int32_t days;
  } cases[] = {
      {1, 1, 1899, 0},
      {1, 1, 1900, 365},
      {12, 21, 2026, 46740},
      {2, 29, 2000, 36948},
      {3, 1, 2000, 36949},
      {3, 1, 1900, 424},  // 1900 is no leap year
      {12, 31, 1899, 364},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DayNumber(c.month, c.day, c.year), c.days) << c.month << "/" << c.day << "/" << c.year;
  EXPECT_EQ(DayNumber(7, 4, 94), DayNumber(7, 4, 1994));
}

// Day 0 is a Sunday, so new rows can be checked by remainder: 23 December 2026 is day 46742, which
// leaves 3 after division by 7, a Wednesday.
TEST(WEEKDAY1, NamesTheDayOfTheWeek) {
  struct Case {
    int month, day, year;
    const char* name;
  } cases[] = {
      {1, 1, 1899, "Sunday"},   {7, 4, 1994, "Monday"},    {1, 1, 2000, "Saturday"},
      {2, 29, 2000, "Tuesday"}, {12, 23, 2026, "Wednesday"}, {12, 24, 2026, "Thursday"},
      {12, 25, 2026, "Friday"},
  };
  for (const Case& c : cases) EXPECT_EQ(WEEKDAY1(c.month, c.day, c.year), c.name);
}

TEST(WEEKDAY1, ZeroDateMeansToday) {
  SimHost sim;  // Wednesday 23 December 2026
  SetHost(&sim);
  EXPECT_EQ(WEEKDAY1(0, 0, 0), "Wednesday");
  // A zero day alone selects today, even with month and year set.
  EXPECT_EQ(WEEKDAY1(12, 0, 2026), "Wednesday");
  sim.SetStartTime(LocalTime{1995, 3, 5, 12, 0, 0, 0});
  EXPECT_EQ(WEEKDAY1(0, 0, -1), "Sunday");
}

TEST(MonthName, WritesTheNameOverTheStartOfTheField) {
  struct Case {
    int month;
    const char* name;
  } cases[] = {{2, "February"}, {9, "September"}, {12, "December"}, {0, "X"}, {13, "X"}, {17, "January"}};
  for (const Case& c : cases) {
    std::string field(11, ' ');
    const int n = MonthName(&field, c.month);
    EXPECT_EQ(field.substr(0, n), c.name) << c.month;
    EXPECT_EQ(n, static_cast<int>(std::string(c.name).size()));
    // The name must overwrite blanks in place, so the field keeps its length.
    EXPECT_EQ(field.size(), 11u);
  }
}

TEST(ParseDate, ReadsMonthDayAndYearWithTheCenturyRule) {
  struct Case {
    const char* text;
    int month, day, year;
  } cases[] = {
      {"12-25-1994", 12, 25, 1994}, {"12/25/94", 12, 25, 1994}, {"1 2-25-94", 12, 25, 1994},
      {"01-05-05", 1, 5, 2005},     {"01-05-80", 1, 5, 1980},   {"01-05-100", 1, 5, 2000},
      {"01-05-1899", 1, 5, 1899},   {"01-05-79", 1, 5, 2079},   {"--", 0, 0, 2000},
  };
  for (const Case& c : cases) {
    // Starting at -1 proves that "--" really stores zeros.
    int month = -1, day = -1, year = -1;
    ParseDate(c.text, &month, &day, &year);
    EXPECT_EQ(month, c.month) << c.text;
    EXPECT_EQ(day, c.day) << c.text;
    EXPECT_EQ(year, c.year) << c.text;
  }
}

TEST(DateAndTimeTexts, AreTheLocalDateAndTimeOfDay) {
  SimHost sim;
  SetHost(&sim);
  sim.SetStartTime(LocalTime{2027, 1, 5, 9, 7, 3, 0});
  EXPECT_EQ(DateText(), "01-05-2027");
  EXPECT_EQ(TimeText(), "09:07:03");
}

}  // namespace
}  // namespace vorn
