// A failed sync's text turned into the sentence a person reads, by the
// words of the table the pages read too.

#include "tvl_sync/error_sentence.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <vector>

#include <nlohmann/json.hpp>

#include "orvane_utils/text.h"

namespace tvl_sync {
namespace {

// The table as read once: it is compiled in, so it always reads.
struct SentenceTable {
  std::map<std::string, std::string, std::less<>> servers;
  std::map<std::string, std::string, std::less<>> sentences;
  std::vector<std::string> status_leads;
  std::map<int, std::string> reasons;
  std::vector<std::string> unreachable;
  std::vector<std::string> sign_in;
  std::vector<std::string> markup;
};

const SentenceTable& table() {
  static const SentenceTable read = [] {
    const auto doc = nlohmann::json::parse(error_sentence_table());
    SentenceTable t;
    t.servers = doc.at("servers").get<std::map<std::string, std::string, std::less<>>>();
    t.sentences = doc.at("sentences").get<std::map<std::string, std::string, std::less<>>>();
    t.status_leads = doc.at("statusLeads").get<std::vector<std::string>>();
    for (const auto& [code, phrase] : doc.at("reasons").items()) t.reasons.emplace(std::stoi(code), phrase.get<std::string>());
    t.unreachable = doc.at("unreachable").get<std::vector<std::string>>();
    t.sign_in = doc.at("signIn").get<std::vector<std::string>>();
    t.markup = doc.at("markup").get<std::vector<std::string>>();
    return t;
  }();
  return read;
}

std::string_view lane_name(SyncLane lane) {
  switch (lane) {
    case SyncLane::WebDav: return "webdav";
    case SyncLane::Gist: return "gist";
    case SyncLane::Cloud: return "cloud";
    case SyncLane::None: return "none";
  }
  return "none";
}

// Where `word`, in lower case, stands in `text`, letter case aside.
std::size_t find_folded(std::string_view text, std::string_view word) {
  const auto at = std::ranges::search(text, word, [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) == b;
                  }).begin();
  return at == text.end() ? std::string_view::npos : static_cast<std::size_t>(at - text.begin());
}

// The status named after one of the leads: exactly three digits; 0 for none.
int status_in(std::string_view text) {
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  for (const auto& lead : table().status_leads) {
    const auto at = text.find(lead);
    if (at == std::string_view::npos) continue;
    const auto digits = text.substr(at + lead.size(), 4);
    if (digits.size() >= 3 && digit(digits[0]) && digit(digits[1]) && digit(digits[2]) &&
        (digits.size() == 3 || !digit(digits[3]))) {
      return (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
    }
  }
  return 0;
}

std::string filled(std::string_view name, std::string_view server, std::string_view status = {}) {
  std::string text = table().sentences.find(name)->second;
  for (const auto& [mark, value] : {std::pair<std::string_view, std::string_view>{"{{server}}", server},
                                    std::pair<std::string_view, std::string_view>{"{{status}}", status}}) {
    for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size())) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

}  // namespace

std::string error_sentence(std::string_view message, SyncLane lane) {
  const auto& t = table();
  const std::string& server = t.servers.find(lane_name(lane))->second;
  if (const int status = status_in(message); status != 0) {
    if (status == 507) return filled("diskFull", server);
    const auto reason = t.reasons.find(status);
    const std::string said = reason == t.reasons.end() ? std::to_string(status)
                                                        : std::to_string(status) + " " + reason->second;
    return filled(status == 401 ? "signInRefused" : "answered", server, said);
  }
  for (const auto& word : t.unreachable) {
    if (find_folded(message, word) != std::string_view::npos) return filled("unreachable", server);
  }
  for (const auto& word : t.sign_in) {
    if (find_folded(message, word) != std::string_view::npos) return filled("signIn", server);
  }
  std::string_view line = message.substr(0, message.find_first_of("\r\n"));
  for (const auto& markup : t.markup) line = line.substr(0, std::min(line.size(), find_folded(line, markup)));
  while (!line.empty() && std::string_view(" \t:;,-").find(line.back()) != std::string_view::npos) line.remove_suffix(1);
  line = orvane_utils::text::trim(line);
  if (line.empty()) return filled("unreadable", server);
  return std::string(line);
}

}  // namespace tvl_sync
