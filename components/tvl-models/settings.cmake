# The settings record and its entries: sources of tvl_models and their tests.

target_sources(tvl_models PRIVATE
  src/config.cpp
  src/config_defaults.cpp
  src/hotkey_defaults.cpp
  src/config_remote_backup.cpp
  src/locale.cpp
  src/ai_provider_config.cpp
  src/ai_skill_config.cpp
  src/custom_runtime.cpp
  src/app_paste_key.cpp
  src/image_host_config.cpp
  src/mcp_server_config.cpp
  src/ocr_model_config.cpp
  src/startup_config.cpp
  src/voice_asr_config.cpp)

if(TVL_BUILD_TESTS AND NOT TVL_FUZZ)
  tvl_add_test(tvl_models_settings_tests LABEL unit
    SOURCES
      tests/settings_reader_test.cpp
      tests/settings_writer_test.cpp
      tests/settings_entries_test.cpp
      tests/settings_defaults_test.cpp
      tests/settings_remote_backup_test.cpp
      tests/stored_nulls_test.cpp
      tests/padded_text_test.cpp
    DEPS tvl_models)
endif()
