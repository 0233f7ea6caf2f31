// The calendar: weekday and month names for the date line, day numbers, and
// the date and time texts of the system clock (local time).
#pragma once

#include <cstdint>
#include <string>

namespace vorn {

// Today's date as mm-dd-yyyy and the time of day as hh:mm:ss (24-hour).
std::string DateText();
std::string TimeText();
// The log line that dates what follows it when the day has changed since the
// log's opening line: "Log continues on " + date (mm-dd-yyyy).
std::string NewDayLogLine(const std::string& date);

// The English weekday name ("Sunday" .. "Saturday") of a date; a month or day
// below 1 or a year below 0 means today.
std::string WEEKDAY1(int month, int day, int year);
// Writes the English name of month over the start of *name (grown when too
// short) and returns its length. Months wrap modulo 16; 13-16 give "X".
int MonthName(std::string* name, int month);
// Month, day and year from a date text such as 12-25-1994, 12/25/94 or
// 1 2-25-94: three numbers in turn, blanks skipped, any other character ends
// a number. A two-digit year 0-79 is 20xx, 80-100 is 1980-2000.
void ParseDate(const std::string& text, int* month, int* day, int* year);
// Days since 1 January 1899 (day 0, a Sunday). A year below 100 is 19xx.
int32_t DayNumber(int month, int day, int year);

}  // namespace vorn
