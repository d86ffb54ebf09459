#include "fillin_core/types.h"

#include <nlohmann/json.hpp>

#include "tvl_models/json/describe.h"
#include "tvl_models/json/io.h"
#include "tvl_models/json/record.h"
#include "tvl_models/json/tree.h"

namespace fillin_core {

namespace json = tvl_models::json;

namespace {

constexpr auto kVariableSchema = json::schema<FillInVariable>(  //
    "FillInVariable",                                           //
    json::required("varType", &FillInVariable::varType),        //
    json::required("raw", &FillInVariable::raw),                //
    json::required("start", &FillInVariable::start),            //
    json::required("end", &FillInVariable::end),                //
    json::required("row", &FillInVariable::row),                //
    json::required("colStart", &FillInVariable::colStart),      //
    json::required("colEnd", &FillInVariable::colEnd),          //
    json::required("name", &FillInVariable::name),              //
    json::optional("default", &FillInVariable::default_),       //
    json::optional("width", &FillInVariable::width),            //
    json::optional("rows", &FillInVariable::rows),              //
    json::optional("isCheck", &FillInVariable::isCheck),        //
    json::optional("options", &FillInVariable::options),        //
    json::optional("info", &FillInVariable::info),              //
    json::optional("format", &FillInVariable::format),          //
    json::optional("lang", &FillInVariable::lang),              //
    json::optional("calc", &FillInVariable::calc),              //
    json::optional("expr", &FillInVariable::expr),              //
    json::optional("key", &FillInVariable::key),                //
    json::optional("modifiers", &FillInVariable::modifiers),    //
    json::optional("value", &FillInVariable::value));

constexpr auto kCaseSchema = json::schema<FillInCase>(  //
    "FillInCase",                                       //
    json::required("opt", &FillInCase::opt),            //
    json::required("tokenStart", &FillInCase::tokenStart),
    json::required("tokenEnd", &FillInCase::tokenEnd),
    json::required("bodyStart", &FillInCase::bodyStart),
    json::required("bodyEnd", &FillInCase::bodyEnd));

constexpr auto kSwitchSchema = json::schema<FillInSwitch>(  //
    "FillInSwitch",                                         //
    json::required("name", &FillInSwitch::name),            //
    json::required("tokenStart", &FillInSwitch::tokenStart),
    json::required("tokenEnd", &FillInSwitch::tokenEnd),
    json::required("endTokenStart", &FillInSwitch::endTokenStart),
    json::required("endTokenEnd", &FillInSwitch::endTokenEnd),
    json::required("cases", &FillInSwitch::cases));

constexpr auto kRequestSchema = json::schema<FillInRequest>(  //
    "FillInRequest",                                          //
    json::required("requestId", &FillInRequest::requestId),   //
    json::required("content", &FillInRequest::content),       //
    json::required("env", &FillInRequest::env),               //
    json::required("variables", &FillInRequest::variables),   //
    json::required("switches", &FillInRequest::switches));

}  // namespace

std::string_view to_string(FillInType type) {
  return kFillInTypeNames[static_cast<std::size_t>(type)];
}

bool is_interactive(FillInType type) {
  switch (type) {
    case FillInType::text:
    case FillInType::area:
    case FillInType::note:
    case FillInType::check:
    case FillInType::menu:
    case FillInType::datePicker:
    case FillInType::switch_:
      return true;
    default:
      return false;
  }
}

bool needs_fillin(std::string_view text) {
  static constexpr std::array<std::string_view, 10> kMarks = {
      "%filltext", "%fillarea",       "%fillnote", "%fillcheck", "%fillmenu",
      "%fillswitch", "%filldatepicker", "%date&",    "%date%",     "%s:"};
  for (const auto mark : kMarks) {
    if (text.find(mark) != std::string_view::npos) return true;
  }
  return false;
}

json::Result<void> read_json(json::Reader& r, FillInType& out) {
  return json::read_enum(r, out, kFillInTypeNames);
}

void write_json(json::Writer& w, FillInType value) { json::write_enum(w, value, kFillInTypeNames); }
std::string describe_json(json::TypeScript&, const FillInType*) {
  return json::describe_enum(kFillInTypeNames);
}

json::Result<void> read_json(json::Reader& r, FillInVariable& out) {
  return json::read_record(r, out, kVariableSchema);
}

void write_json(json::Writer& w, const FillInVariable& value) {
  json::write_record(w, value, kVariableSchema);
}
std::string describe_json(json::TypeScript& ts, const FillInVariable*) {
  return json::describe_record(ts, kVariableSchema);
}

void write_json(json::Writer& w, const FillInCase& value) { json::write_record(w, value, kCaseSchema); }
void write_json(json::Writer& w, const FillInSwitch& value) {
  json::write_record(w, value, kSwitchSchema);
}
void write_json(json::Writer& w, const FillInRequest& value) {
  json::write_record(w, value, kRequestSchema);
}

json::Result<FillInVariable> FillInVariable::from_json(std::string_view text) {
  return json::read_text<FillInVariable>(text);
}

std::string FillInVariable::serialize() const { return json::write_text(*this); }
nlohmann::json FillInVariable::to_value() const { return json::write_tree(*this); }

json::Result<std::vector<FillInVariable>> variables_from_json(std::string_view text) {
  return json::read_text<std::vector<FillInVariable>>(text);
}

json::Result<std::vector<FillInVariable>> variables_from_value(const nlohmann::json& value) {
  return json::read_tree<std::vector<FillInVariable>>(value);
}

std::string FillInRequest::serialize() const { return json::write_text(*this); }
nlohmann::json FillInRequest::to_value() const { return json::write_tree(*this); }

}  // namespace fillin_core
