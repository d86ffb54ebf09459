#pragma once

// The dates and times a snippet's date token puts in its text. A date token
// asks the user nothing: it renders at once, with its "format" attribute or
// the default format, at the moment the snippet is expanded. The fill-in
// form's preview formats the same way (frontend/src/panels/fillin.ts).

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "fillin_core/types.h"

namespace fillin_core::dates {

// The format of a date token without a "format" attribute.
inline constexpr std::string_view kDefaultFormat = "YYYY-MM-DD";

// `when` written in `format`. A format with a "%" is a strftime(3) pattern
// ("%Y-%m-%d"); any other takes the tokens YYYY, YY, MMMM (January), MMM
// (Jan), MM, M, dddd (Monday), ddd (Mon), DD, D, HH, H, hh, h (12-hour),
// mm, m, ss, s, A (AM/PM), a (am/pm); "[text]" is written as it stands and
// every other character too. Month and day names are English.
std::string format_date(const std::tm& when, std::string_view format);

// Now, in the local time zone.
std::tm local_now();

// Gives every date token without a value or a default its date: `when` in
// the token's format, or the default one.
void fill_dates(std::vector<FillInVariable>& variables, const std::tm& when);

}  // namespace fillin_core::dates
