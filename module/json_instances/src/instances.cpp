// The members declared compiled once in include/nlohmann/json.hpp.
#include <nlohmann/json.hpp>

TVL_JSON_INSTANCES()
