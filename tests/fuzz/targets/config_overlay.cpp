// settings.local.json merged over config.yaml at start, then read by the settings' readers.
#include "config/config.h"
#include "config/paths.h"
#include "fuzz_support.h"
#include "fuzz_target.h"

ORLAVINE_FUZZ_TARGET(config_overlay) {
  using namespace orlavine;
  fuzz::fuzz_profile();
  // Rewritten with the same text on each run, so only the overlay varies between inputs.
  fuzz::write_bytes(config::config_yaml_path(), "mcp:\n  port: 9000\naudio:\n  capture_mic: true\n");
  fuzz::write_bytes(config::settings_local_path(), input);
  auto config = config::load_config();
  // Holds for any overlay bytes, even ones that are not JSON; it also guards the dereferences
  // below.
  ORLAVINE_FUZZ_CHECK(config.ok());
  (void)config::mcp_port(**config);
  (void)config::configured_input_device(**config);
  (void)config::silence_prompt_minutes(**config);
  (void)config::configured_transcription_language(**config);
}
