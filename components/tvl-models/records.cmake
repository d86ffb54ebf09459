# The clipboard, capture, recording, sync result, cloud state, conversation,
# argument and payload records.
target_sources(tvl_models PRIVATE
  src/clipboard_item.cpp
  src/clipboard_hash.cpp
  src/clipboard_config.cpp)
target_link_libraries(tvl_models PRIVATE OpenSSL::Crypto)

if(TVL_BUILD_TESTS AND NOT TVL_FUZZ)
  tvl_add_test(tvl_models_records_tests LABEL unit
    SOURCES
      tests/clipboard_records_test.cpp
    DEPS tvl_models)
endif()
