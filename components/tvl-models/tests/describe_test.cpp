// A record's TypeScript type, as pages see it, from its field table: the
// form the back end writes, the looser form it reads, and their names.

#include "tvl_models/json/describe.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tvl_models::describe_test {

namespace json = tvl_models::json;

enum class Shade { kLight, kDark };
constexpr std::array<std::string_view, 2> kShadeNames = {"light", "dark"};
std::string describe_json(json::TypeScript&, const Shade*) { return json::describe_enum(kShadeNames); }

struct Inner {
  std::string name;
  std::int32_t size = 0;
};
constexpr auto kInnerSchema = json::schema<Inner>(
    "Inner", json::required("name", &Inner::name), json::defaulted("size", &Inner::size));
std::string describe_json(json::TypeScript& ts, const Inner*) { return json::describe_record(ts, kInnerSchema); }

// Every key required: read as it is written.
struct Plain {
  std::string text;
  bool on = false;
};
constexpr auto kPlainSchema = json::schema<Plain>(
    "Plain", json::required("text", &Plain::text), json::required("on", &Plain::on));
std::string describe_json(json::TypeScript& ts, const Plain*) { return json::describe_record(ts, kPlainSchema); }

struct Outer {
  Inner inner;
  std::vector<Inner> more;
  std::optional<std::string> note;
  std::optional<std::string> label;
  Shade shade = Shade::kLight;
  std::vector<std::optional<std::string>> slots;
  Plain plain;
};
constexpr auto kOuterSchema = json::schema<Outer>(
    "Outer",
    json::required("inner", &Outer::inner),
    json::defaulted("more", &Outer::more),
    json::optional("note", &Outer::note),
    json::defaulted("label", &Outer::label).omitted_when_none(),
    json::required("shade", &Outer::shade),
    json::required("slots", &Outer::slots),
    json::required("the plain", &Outer::plain));
std::string describe_json(json::TypeScript& ts, const Outer*) { return json::describe_record(ts, kOuterSchema); }

// A second table that calls itself what Inner is called.
struct Impostor {
  std::string other;
};
constexpr auto kImpostorSchema = json::schema<Impostor>("Inner", json::required("other", &Impostor::other));
std::string describe_json(json::TypeScript& ts, const Impostor*) {
  return json::describe_record(ts, kImpostorSchema);
}

std::string written(json::TypeScript& ts, auto describe) {
  return ts.resolve(ts.in_form(json::TypeScript::Form::kWritten, describe));
}
std::string read(json::TypeScript& ts, auto describe) {
  return ts.resolve(ts.in_form(json::TypeScript::Form::kRead, describe));
}

TEST(DescribeRecord, WrittenFormHasEveryKeyAsTheWriterWritesIt) {
  json::TypeScript ts;
  EXPECT_EQ(written(ts, [&] { return json::type_of<Outer>(ts); }), "Outer");
  EXPECT_EQ(ts.declarations(),
            "export type Outer = {\n"
            "  inner: Inner;\n"
            "  more: Inner[];\n"
            "  note: string | null;\n"
            "  label?: string;\n"
            "  shade: \"light\" | \"dark\";\n"
            "  slots: (string | null)[];\n"
            "  \"the plain\": Plain;\n"
            "};\n"
            "\n"
            "export type Inner = {\n"
            "  name: string;\n"
            "  size: number;\n"
            "};\n"
            "\n"
            "export type Plain = {\n"
            "  text: string;\n"
            "  on: boolean;\n"
            "};\n");
}

// What a page may leave out is what the reader fills in: every key but a
// required one. A record read as it is written keeps its one name.
TEST(DescribeRecord, ReadFormLeavesOutWhatTheReaderFillsIn) {
  json::TypeScript ts;
  EXPECT_EQ(written(ts, [&] { return json::type_of<Outer>(ts); }), "Outer");
  EXPECT_EQ(read(ts, [&] { return json::type_of<std::vector<Outer>>(ts); }), "OuterSent[]");
  const std::string all = ts.declarations();
  EXPECT_NE(all.find("export type OuterSent = {\n"
                     "  inner: InnerSent;\n"
                     "  more?: InnerSent[];\n"
                     "  note?: string | null;\n"
                     "  label?: string | null;\n"
                     "  shade: \"light\" | \"dark\";\n"
                     "  slots: (string | null)[];\n"
                     "  \"the plain\": Plain;\n"
                     "};\n"),
            std::string::npos)
      << all;
  EXPECT_NE(all.find("export type InnerSent = {\n  name: string;\n  size?: number;\n};\n"), std::string::npos)
      << all;
  EXPECT_EQ(all.find("PlainSent"), std::string::npos) << all;
}

TEST(DescribeRecord, ARecordOnlyReadIsNamedAfterItsTable) {
  json::TypeScript ts;
  EXPECT_EQ(read(ts, [&] { return json::type_of<std::optional<Inner>>(ts); }), "Inner | null");
  EXPECT_EQ(ts.declarations(), "export type Inner = {\n  name: string;\n  size?: number;\n};\n");
}

TEST(DescribeRecord, TwoTablesOfOneNameAreRefused) {
  json::TypeScript ts;
  written(ts, [&] { return json::type_of<Inner>(ts); });
  EXPECT_THROW(written(ts, [&] { return json::type_of<Impostor>(ts); }), std::logic_error);
}

TEST(DescribeRecord, LibraryKindsMapToTheirTypes) {
  json::TypeScript ts;
  struct Case {
    std::string type;
    std::string expected;
  };
  const Case cases[] = {
      {json::type_of<std::string>(ts), "string"},
      {json::type_of<bool>(ts), "boolean"},
      {json::type_of<std::uint64_t>(ts), "number"},
      {json::type_of<double>(ts), "number"},
      {json::type_of<std::optional<std::vector<std::string>>>(ts), "string[] | null"},
      {json::type_of<std::map<std::string, std::int32_t>>(ts), "Record<string, number>"},
      {json::type_of<nlohmann::json>(ts), "unknown"},
      {json::type_of<std::optional<nlohmann::json>>(ts), "unknown"},
      {json::list_of("Record<string, A | null>"), "Record<string, A | null>[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.type, c.expected);
}

}  // namespace tvl_models::describe_test
