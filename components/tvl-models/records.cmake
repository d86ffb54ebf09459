# The clipboard, capture, recording, sync result, cloud state, conversation,
# argument and payload records.
target_sources(tvl_models PRIVATE
  src/clipboard_item.cpp
  src/clipboard_hash.cpp
  src/clipboard_config.cpp
  src/capture_config.cpp
  src/exclude_processes.cpp
  src/recording_config.cpp
  src/background_config.cpp
  src/scroll_capture.cpp
  src/window_info.cpp
  src/cloud_state.cpp
  src/shared_group_meta.cpp
  src/ai_conversation.cpp
  src/ai_chat_wire.cpp
  src/feedback.cpp
  src/window_options.cpp
  src/sync_results.cpp
  src/usage_stats.cpp
  src/app_info.cpp
  src/cloud_events.cpp
  src/ai_chat_events.cpp
  src/voice_payloads.cpp
  src/npm_package.cpp
  src/code_host_bodies.cpp
  src/gif_editor_requests.cpp)
# ICU for the Unicode white space and case mapping of the capture settings'
# process-name clean-up.
pkg_check_modules(TVL_MODELS_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(tvl_models PRIVATE OpenSSL::Crypto PkgConfig::TVL_MODELS_ICU)

if(TVL_BUILD_TESTS AND NOT TVL_FUZZ)
  tvl_add_test(tvl_models_records_tests LABEL unit
    SOURCES
      tests/clipboard_records_test.cpp
      tests/capture_records_test.cpp
      tests/state_records_test.cpp
      tests/wire_records_test.cpp
      tests/argument_records_test.cpp
      tests/npm_documents_test.cpp
    DEPS tvl_models)
endif()

tvl_add_fuzzer(tvl_models_fuzz_records SOURCES fuzz/records_fuzz.cpp DEPS tvl_models RUNS 20000)
