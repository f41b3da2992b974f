#pragma once
#include <filesystem>
#include <optional>

namespace pelto {

// The first ".env" in START or one of its parents.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Loads KEY=VALUE lines of the first ".env" found from the working directory
// upwards into the environment (variables already set are kept). Returns
// false when there is none or it cannot be read or parsed; callers ignore it.
bool load_dotenv();
bool load_dotenv_file(const std::filesystem::path& file);

}  // namespace pelto
