// Where this build put the programs under test and the wave files, as the
// tarvick_e2e_run library's definitions name them (it builds them first).
#pragma once

#include <filesystem>

namespace tarvick::e2e {

// The shipped program.
inline const std::filesystem::path TarvickBinary { TARVICK_BINARY };
// Its test build: moods, seed and drawing mode as the environment says
// (TARVICK_MOOD_SCRIPT, TARVICK_RANDOM_SEED, TARVICK_DRAWING).
inline const std::filesystem::path TarvickScripted { TARVICK_SCRIPTED };
// mous.wav and prrr.wav, from the project's generator.
inline const std::filesystem::path WaveFileDir { TARVICK_WAVE_DIR };
// The tests' own XSMP session manager.
inline const std::filesystem::path SessionManager { TARVICK_TEST_SM };

} // namespace tarvick::e2e
