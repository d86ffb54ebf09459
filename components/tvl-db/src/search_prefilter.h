#pragma once

// What a search passes over before it tests a snippet: the records, and
// the fields of each, whose trigram signatures tell they cannot match.

#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "search_matcher.h"
#include "search_view.h"
#include "trigram_signature.h"

namespace tvl_db {

// Beyond this many literals of a pattern, snippets are passed over by what
// the literals all hold, not by which of them each snippet may hold.
constexpr std::size_t kMostFilterLiterals = 12;
// Which fields of a record can match, from their signatures: a field that
// lacks the needle (or the literals the pattern requires of a text it
// matches) is not tested, and a record none of whose fields in scope can
// match is passed over. A pattern matches a snippet only where it matches
// one field alone, so it is weighed field by field. Group names are not in
// the signatures and are tested once per group.
class Prefilter {
 public:
  Prefilter(const SearchView& view, const SearchFilter& filter, const Matcher& matcher,
            std::string_view keyword, const std::string& pattern)
      : view_(view),
        folded_(matcher.wants_folded()),
        scope_(filter.fields()),
        needle_(std::string_view()) {
    if (filter.use_regex) {
      use_literals(pattern, filter.ignore_case);
    } else if (folded_) {
      // A field whose lower case holds a needle of ASCII alone holds it in
      // its fold too: the characters beyond ASCII whose lower case holds an
      // ASCII letter fold to that letter, and no other gives one. The
      // fold's signatures then serve, and the lower-case ones, as large
      // again, are made only for a needle beyond ASCII.
      const std::string& lowered = matcher.needle();
      lower_in_fold_ = std::ranges::none_of(lowered, [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      needle_ = TrigramNeedle(lower_in_fold_ ? fold_for_filter(lowered) : lowered);
    } else if (simdjson::validate_utf8(keyword.data(), keyword.size())) {
      // The fold keeps a needle's place in a text only where it starts and
      // ends on whole characters.
      needle_ = TrigramNeedle(fold_for_filter(keyword));
    }
    signatures_ = folded_ && !lower_in_fold_ ? &view.folded() : &view.exact;
    signatures_->rarest_first(needle_);
    for (auto& literal : literals_) signatures_->rarest_first(literal);
  }

  // Whether the signatures tell anything: without a needle or literals,
  // every field may match.
  bool informs() const { return filter_ || !needle_.empty(); }
  // Whether they tell which fields may match. Not for text ignoring case:
  // finding it in a field costs no more than a field's signature, and the
  // lower-case fields would need signatures of their own.
  bool by_field() const { return informs() && !folded_; }

  // Whether the record at `place` in the view may match, by its snippet's
  // signature in the view's block, which passes over most records without
  // reading them.
  bool snippet_may_match(std::size_t place) const {
    if (!informs()) return true;
    const TrigramSignatures& signatures = *signatures_;
    return filter_ ? passes([&](const TrigramNeedle& n) { return signatures.may_contain(place, n); })
                   : signatures.may_contain(place, needle_);
  }

  // What `snippet_may_match` reads first at `place`, for the caller to
  // prefetch (TrigramSignatures::word_ahead); null when nothing.
  const std::uint64_t* ahead(std::size_t place) const {
    return informs() ? signatures_->word_ahead(place, filter_ ? literals_.front() : needle_) : nullptr;
  }

  // Whether one of the fields in scope of the record at `place`, which
  // `snippet_may_match` let through, may match, by its fields' signatures
  // in the view's block; `may` (while `by_field`) is then by place which.
  bool fields_may_match(std::size_t place) const {
    if (!by_field()) return true;
    const std::uint64_t* fields = view_.exact_fields.at(place);
    may_.assign(FieldSignatures::count_of(fields), 0);
    bool any = false;
    FieldSignatures::each_field_of(fields, [&](std::size_t i, const TrigramField& field) {
      // As `SearchRecord::each_field` meets them.
      const std::size_t kind = i == 0 ? 0 : 1 + (i - 1) % 3;
      const bool in_scope = kind == 0   ? scope_.description
                            : kind == 1 ? scope_.filename
                            : kind == 2 ? scope_.abbr
                                        : scope_.content;
      const auto contains = [&](const TrigramNeedle& n) { return field.may_contain(n); };
      if (in_scope && (filter_ ? passes(contains) : contains(needle_))) {
        may_[i] = 1;
        any = true;
      }
    });
    return any;
  }
  // Whether the name of the group at `group` in the view's order may
  // match, by its title's signature: as `by_field`, for the same needle or
  // literals.
  bool name_may_match(std::size_t group) const {
    if (!by_field()) return true;
    const TrigramSignatures& titles = view_.order->title_signatures();
    return filter_ ? passes([&](const TrigramNeedle& n) { return titles.may_contain(group, n); })
                   : titles.may_contain(group, needle_);
  }

  // None of a record's fields may match.
  void none_may_match() const { may_.clear(); }
  const std::vector<char>& may() const { return may_; }

 private:
  // Whether texts of which `may_contain` tells whether they may hold a
  // literal may hold what the pattern needs.
  template <class MayContain>
  bool passes(MayContain may_contain) const {
    // The pattern's verdict depends only on which literals a text may hold.
    std::size_t present = 0;
    for (std::size_t i = 0; i < literals_.size(); ++i) {
      if (may_contain(literals_[i])) present |= std::size_t{1} << i;
    }
    signed char& verdict = verdicts_[present];
    if (verdict < 0) {
      std::vector<int> atoms;
      for (std::size_t i = 0; i < literals_.size(); ++i) {
        if (present & (std::size_t{1} << i)) atoms.push_back(static_cast<int>(i));
      }
      std::vector<int> passed;
      filter_->AllPotentials(atoms, &passed);
      verdict = passed.empty() ? 0 : 1;
    }
    return verdict != 0;
  }

  // The engine's required literals of the pattern, compiled as the search
  // compiles it. They are in lower case, so they are looked for in the
  // records' `fold_for_filter` signatures; a pattern with a literal beyond
  // ASCII, or with none, lets every record through.
  void use_literals(const std::string& pattern, bool ignore_case) {
    RE2::Options options;
    options.set_log_errors(false);
    options.set_case_sensitive(!ignore_case);
    auto filter = std::make_unique<re2::FilteredRE2>(3);
    int id = 0;
    if (filter->Add("(?m)" + pattern, options, &id) != RE2::NoError) return;
    std::vector<std::string> atoms;
    filter->Compile(&atoms);
    if (atoms.empty()) return;
    for (const auto& atom : atoms) {
      if (std::any_of(atom.begin(), atom.end(),
                      [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        return;
      }
    }
    if (atoms.size() > kMostFilterLiterals) {
      // Too many to weigh one by one (a class repeated, as in `1[0-9]{2}`,
      // gives one per string it spells). A match holds one of them at the
      // least, so it holds what they all hold.
      needle_ = TrigramNeedle::common_to(atoms);
      folded_ = false;
      return;
    }
    for (const auto& atom : atoms) literals_.emplace_back(atom);
    verdicts_.assign(std::size_t{1} << literals_.size(), -1);
    filter_ = std::move(filter);
    folded_ = false;
  }

  const SearchView& view_;
  bool folded_;
  // Ignoring case, the needle is looked for in the fold's signatures.
  bool lower_in_fold_ = false;
  SearchFilter::Fields scope_;
  const TrigramSignatures* signatures_ = nullptr;  // the view's, of the fields as tested
  TrigramNeedle needle_;
  std::unique_ptr<re2::FilteredRE2> filter_;
  std::vector<TrigramNeedle> literals_;
  mutable std::vector<signed char> verdicts_;  // by the set of literals present; -1 unknown
  mutable std::vector<char> may_;                // the last record's, by place
};

}  // namespace tvl_db
