#pragma once

// The default of one member of a record: the member's value in a
// default-constructed record. Field tables use it where an absent key takes
// the record's own default, so that the value is written once, in the
// record's declaration.

namespace tvl_models::detail {

template <class R, class T>
R record_of(T R::*);

template <auto Member>
auto member_default() {
  using R = decltype(record_of(Member));
  return R{}.*Member;
}

}  // namespace tvl_models::detail
