import { describe, expect, it } from "vitest";
import { convertMacros, plausibleDateFormat } from "./macros";

describe("macro conversion", () => {
  it.each([
    // doubled percent signs
    ["%% before a date code", "%%Y", "%%date&format=YYYY%"],
    ["%% before anything else is a literal sign", "50%%x off", "50%x off"],
    ["a field closed right before a date", "%filltext:name=a%%Y", "%filltext&name=a%%date&format=YYYY%"],
    // nested snippets, cursor, clipboard
    ["nested snippet", "Hi %snippet:sig% and %snippet:addr", "Hi %s:sig% and %s:addr%"],
    ["cursor, both spellings", "a%|%b%|c", "a%c%b%c%c"],
    ["clipboard in any case", "%clipboard% %CLIPBOARD", "%cv% %cv%"],
    // fill fields
    ["popup to menu token", "%fillpopup:name=size:small:large%", "%fillmenu&name=size&opt=small&opt=large%"],
    ["height becomes rows", "%fillarea:name=Notes:height=3:width=40%", "%fillarea&name=Notes&rows=3&width=40%"],
    ["percent and ampersand in a value", "%filltext:name=x:default=100% sure%", "%filltext&name=x&default=100%25 sure%"],
    ["hex escape stays in the parameters", "%filltext:name=a:default=b%20c%", "%filltext&name=a&default=b%2520c%"],
    ["bare parts dropped outside menus", "%fillcheck:name=ok:yes%", "%fillcheck&name=ok%"],
    ["a field without parameters is left", "%filltext:plain%", "%filltext:plain%"],
    ["a popup without key=value still converts", "%fillpopup:a:b%", "%fillmenu&opt=a&opt=b%"],
    ["a field already holding & is left", "%filltext:name=a&b%", "%filltext:name=a&b%"],
    ["date picker", "%filldatepicker:name=when:format=YYYY%", "%filldatepicker&name=when&format=YYYY%"],
    // optional parts
    ["plain optional part, on", "%fillpart:name=ps:default=yes%P.S.%fillpartend%", "%fillcheck&name=ps&default=P.S.&isCheck=1%"],
    ["unnamed optional part, off", "%fillpart%a&b%fillpartend%", "%fillcheck&name=optional&default=a%26b&isCheck=0%"],
    [
      "optional part holding a macro, off",
      "%fillpart:name=d%On %Y%fillpartend%",
      "%fillswitch&name=d%%fillcase&opt=omit%%fillcase&opt=include%On %date&format=YYYY%%fillend%",
    ],
    [
      "optional part holding a macro, on",
      "%fillpart:name=d:default=yes%%|x%fillpartend%",
      "%fillswitch&name=d%%fillcase&opt=include%%c%x%fillcase&opt=omit%%fillend%",
    ],
    [
      "nested optional parts, inner first",
      "%fillpart:name=o%A %fillpart:name=i%B%fillpartend%%fillpartend%",
      "%fillswitch&name=o%%fillcase&opt=omit%%fillcase&opt=include%A %fillcheck&name=i&default=B&isCheck=0%%fillend%",
    ],
    // conditionals
    [
      "conditional with a default index",
      "%fillconditional:name=tone:default=1%%fillbranch:name=formal%Dear%fillbranchend%%fillbranch%Hi%fillbranchend%%fillconditionalend%",
      "%fillswitch&name=tone&default=branch2%%fillcase&opt=formal%Dear%fillcase&opt=branch2%Hi%fillend%",
    ],
    [
      "unnamed conditionals in one pass",
      "%fillconditional%%fillbranch%a%fillbranchend%%fillconditionalend% %fillconditional:default=7%%fillbranch:name=x%b%fillbranchend%%fillconditionalend%",
      "%fillswitch&name=conditional&default=branch1%%fillcase&opt=branch1%a%fillend% %fillswitch&name=conditional_2&default=x%%fillcase&opt=x%b%fillend%",
    ],
    ["conditional without branches is left", "%fillconditional%x%fillconditionalend%", "%fillconditional%x%fillconditionalend%"],
    // keys
    ["keys", "%key:tab%%key:Return%%key:esc%%key:ENTER%", "%clavier&key=Tab%%clavier&key=Enter%%clavier&key=Escape%%clavier&key=Enter%"],
    // dates
    ["one-day offset, codes joined by -", "%@+1D%Y-%m-%d", "%date&format=YYYY-MM-DD&calc=1%"],
    ["one-month offset", "%@+1M%Y", "%date&format=YYYY&expr=%2B1m%"],
    ["mixed offsets in unit order", "%@-2d%@+1y%@+30m%H:%M", "%date&format=HH:mm&expr=%2B1y-2d%2B30min%"],
    ["zero resets the offsets", "%@+3D%@+0D%@-1D%d", "%date&format=DD&calc=-1%"],
    ["two-character codes win", "%1m/%1H/%1I/%1M/%1S", "%date&format=M/H/h/m/s%"],
    ["every single code", "%Y %y %B %b %m %A %a %d %e %H %I %M %S %p", "%date&format=YYYY YY MMMM MMM MM dddd ddd DD D HH hh mm ss A%"],
    ["codes without separators", "%Y%m%d", "%date&format=YYYYMMDD%"],
    ["explicit format", "%@+1D%date:YYYY-MM-DD%", "%date&format=YYYY-MM-DD&calc=1%"],
    ["a following block shares the offset", "%@+2D%date:EEE%%d", "%date&format=EEE&calc=2%%date&format=DD&calc=2%"],
    ["a later block after text does not", "%@+2D%d and %d", "%date&format=DD&calc=2% and %date&format=DD%"],
    ["a code after a letter is text", "abc%d and 5%d", "abc%d and 5%d"],
    ["a code followed by a letter is text", "%Yes", "%Yes"],
    ["an offset without a date stays", "%@+1D then", "%@+1D then"],
    ["%\\ removed", "a%\\b", "ab"],
    ["plain text unchanged", "100 % sure & done", "100 % sure & done"],
  ])("%s", (_name, input, expected) => {
    expect(convertMacros(input).content).toBe(expected);
  });

  it("lists each kind of macro left unconverted once", () => {
    expect(convertMacros("%snippet %key:f5% %key:f6% %@+1D then %date:QQQQ% x%fillpopup %Yes").unconverted).toEqual([
      "%snippet",
      "%key",
      "%@",
      "%date:",
      "%fillpopup",
    ]);
    expect(convertMacros("%@+1D%Y-%m-%d %filltext:name=a% %|").unconverted).toEqual([]);
  });
});

describe("date format plausibility", () => {
  it.each([
    ["YYYY-MM-DD HH:mm", true],
    ["EEE, d MMM ''YY", true],
    ["yyyy", false],
    ["", false],
    ["2024", false],
    ["QQQQ", false],
    ["yyyyy", false],
    ["GGGG", false],
    ["yyyy!", false],
    ["hello world", false],
  ])("%j is %s", (format, plausible) => {
    expect(plausibleDateFormat(format)).toBe(plausible);
  });
});
